// Library variables initialised on first reference, over a small package loaded as the
// embedded library is (lazy), in two run times of one program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/checker.h"
#include "compile/compiler.h"
#include "runtime/runtime.h"

namespace drovo::interp {
namespace {

// L and N qualify; E's initialiser calls, so it stays eager and takes Go's order, and with it
// everything it reaches: L and M, which copies L after E changed it. N, its copy and its
// address wait.
constexpr std::string_view kLib = R"(package lz

var L = [2]int{1, 2}

var E = mutate()

var M = L

var N = [2]int{5, 6}

var Copy = N

var P = &N

var Z [3]int

func mutate() int { L[0] = 9; return 1 }
)";

class LazyVarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_.files.push_back(PackageFile::Embedded("lz/lz.go", kLib));
    src_.import_path = "lz";
    src_.lazy_bodies = true;
    static const PackageResolver kNone = [](const std::string&, const Package&) {
      return ResolvedImport{};
    };
    std::vector<CheckError> errors;
    pkg_ = prog_.Load("lz", src_, kNone, &errors);
    ASSERT_TRUE(pkg_ && errors.empty()) << (errors.empty() ? "" : errors[0].message);
    compiler_.CompileAll();
  }

  // Cells live as long as their run time, which an embedding never frees; these do.
  void TearDown() override {
    for (auto& rt : runtimes_)
      for (ArrObj* cell : rt->globals) Release(cell);
  }

  // A run time using the package, initialised.
  Runtime* Start() {
    runtimes_.push_back(std::make_unique<Runtime>(&prog_, prog_.types(), prog_.file_names()));
    Runtime* rt = runtimes_.back().get();
    SetRuntime(rt);
    compiler_.Attach(*rt, pkg_);
    Thread th;
    compiler_.RunInit(th);
    SetRuntime(nullptr);
    return rt;
  }

  Object* Var(const std::string& name) { return pkg_->scope->LookupLocal(name); }

  // The elements of array variable `name` in `rt`, empty when its cell holds none.
  std::vector<int64_t> Array(Runtime* rt, const std::string& name) {
    const Value& v = rt->globals[static_cast<size_t>(Var(name)->slot)]->v[0];
    std::vector<int64_t> out;
    if (!v.o) return out;
    for (size_t i = 0; i < Arr(v)->v.size(); ++i) out.push_back(Arr(v)->v[i].a.i);
    return out;
  }

  Program prog_;
  PackageSource src_;
  Package* pkg_ = nullptr;
  Compiler compiler_{&prog_};
  std::vector<std::unique_ptr<Runtime>> runtimes_;
};

TEST_F(LazyVarsTest, InitialisedOnDemandInEveryRunTimeInGoOrder) {
  for (const char* name : {"L", "M", "N", "Copy", "P", "Z"}) EXPECT_TRUE(Var(name)->lazy_var);
  EXPECT_FALSE(Var("E")->lazy_var);
  Runtime* a = Start();
  EXPECT_EQ(Array(a, "L"), (std::vector<int64_t>{9, 2}));
  EXPECT_EQ(Array(a, "M"), (std::vector<int64_t>{9, 2}));
  for (const char* name : {"N", "Copy", "P", "Z"}) {
    EXPECT_FALSE(Var(name)->demanded) << name;
    EXPECT_EQ(Array(a, name), std::vector<int64_t>{}) << name;
  }

  // The host names Copy: N, which it copies, comes with it, in the run time already going.
  // Code holding a copy of N cannot change N, so P (which names N) still waits.
  std::vector<CheckError> errors;
  ASSERT_TRUE(prog_.ResolveDeclared(Var("Copy"), &errors));
  for (const char* name : {"N", "Copy"}) EXPECT_TRUE(Var(name)->demanded) << name;
  for (const char* name : {"P", "Z"}) EXPECT_FALSE(Var(name)->demanded) << name;
  EXPECT_EQ(Array(a, "N"), (std::vector<int64_t>{5, 6}));
  EXPECT_EQ(Array(a, "Copy"), (std::vector<int64_t>{5, 6}));
  // Naming N itself, which code may then change, brings every initialiser naming it: P.
  ASSERT_TRUE(prog_.ResolveDeclared(Var("N"), &errors));
  EXPECT_TRUE(Var("P")->demanded);
  const Value& p = a->globals[static_cast<size_t>(Var("P")->slot)]->v[0];
  EXPECT_EQ(p.o, a->globals[static_cast<size_t>(Var("N")->slot)]);  // &N: N's own cell

  // A run time started afterwards initialises what was demanded with the package.
  Runtime* b = Start();
  EXPECT_EQ(Array(b, "Copy"), (std::vector<int64_t>{5, 6}));
  EXPECT_EQ(Array(b, "M"), (std::vector<int64_t>{9, 2}));
  ASSERT_TRUE(prog_.ResolveDeclared(Var("Z"), &errors));
  for (Runtime* rt : {a, b}) EXPECT_EQ(Array(rt, "Z"), (std::vector<int64_t>{0, 0, 0}));
}

}  // namespace
}  // namespace drovo::interp
