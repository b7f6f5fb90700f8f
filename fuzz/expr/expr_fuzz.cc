// Parses and compiles arbitrary expression text, unchecked and type-checked against a small fixed
// environment, and runs what compiles. Nothing may crash, hang or leak; errors are fine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "expr/expr.h"
#include "rt/native.h"

namespace expr_fuzz {

struct Leaf {
  std::string Name;
  long Port = 0;
  std::vector<std::string> Tags;
};
DROVO_RT_RECORD(Leaf)
void DescribeRt(drovo::rt::RecordDescriber<Leaf>& d) {
  d.Named("example.com/fuzz", "Leaf");
  d.Field("Name", &Leaf::Name);
  d.Field("Port", &Leaf::Port);
  d.Field("Tags", &Leaf::Tags);
}

// Root gives expressions one field of each shape to walk: a slice, a map, a set and a null shared
// pointer, a dynamic Any, a narrow unsigned char holding 200, and the lower-case field hidden.
struct Root {
  std::vector<Leaf> Leaves;
  std::map<std::string, Leaf> ByName;
  std::shared_ptr<Leaf> Ptr;
  std::shared_ptr<Leaf> Nil;
  drovo::rt::Any Dyn;
  unsigned char Small = 200;
  std::string hidden;
};
DROVO_RT_RECORD(Root)
void DescribeRt(drovo::rt::RecordDescriber<Root>& d) {
  d.Named("example.com/fuzz", "Root");
  d.Field("Leaves", &Root::Leaves);
  d.Field("ByName", &Root::ByName);
  d.Field("Ptr", &Root::Ptr);
  d.Field("Nil", &Root::Nil);
  d.Field("Dyn", &Root::Dyn);
  d.Field("Small", &Root::Small);
  d.Field("hidden", &Root::hidden);
}

// Built once, because it is a function-local static in the entry point, and shared by every input.
struct Fixture {
  Root root;
  drovo::expr::Env env;
  Fixture() {
    using drovo::expr::Value;
    root.Leaves = {{"a", 22, {"x", "y"}}, {"b", 0, {}}};
    // The map entry and Ptr hold copies of the leaves, not references into Leaves.
    root.ByName["a"] = root.Leaves[0];
    root.Ptr = std::make_shared<Leaf>(root.Leaves[1]);
    root.Dyn = drovo::rt::MakeAny(long{5});
    env.Set("value", Value::FromRt(drovo::rt::ValueOf(root.Leaves[0].Name)));
    env.Set("struct", Value::FromRt(drovo::rt::ValueOf(root.Leaves[0])));
    env.Set("global", Value::FromRt(drovo::rt::ValueOf(root)));
    env.Set("n", Value::Int(-3));
    // u is the largest 64-bit unsigned value and n a negative int, so mixed-sign and overflowing
    // arithmetic have operands.
    env.Set("u", Value::Uint(18446744073709551615u));
    env.Set("f", Value::Float(0.5));
    env.Set("list", Value::List({Value::Int(1), Value::String("two"), Value()}));
    // Echoes its first argument and returns an error when called with none.
    env.Set("fn", Value::Func([](std::span<const Value> args) -> drovo::Result<Value> {
              if (args.empty()) return drovo::Error::New("no arguments");
              return args[0];
            }));
  }
};

// Nested predicates multiply run time; inputs with many of them only go through the compiler.
bool CheapToRun(std::string_view text) {
  // Counts both '{' and ','. For example, "f({a},{b})" scores 3 and runs, while seven or more
  // marks mean the input is only compiled.
  size_t braces = 0;
  for (char c : text) braces += c == '{' || c == ',';
  return braces <= 6;
}

}  // namespace expr_fuzz

using expr_fuzz::CheapToRun;
using expr_fuzz::Fixture;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  // Inputs over 4096 bytes are skipped entirely, not even compiled.
  if (size > 4096) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Compiled twice: once without an environment and once type-checked against the fixture's env.
  auto unchecked = drovo::expr::Compile(text);
  auto checked = drovo::expr::Compile(text, &fixture.env);
  if (!CheapToRun(text)) return 0;
  // Both compiled forms run against the same env, including the one compiled without it.
  if (unchecked.ok()) (void)drovo::expr::Run(**unchecked, fixture.env);
  if (checked.ok()) (void)drovo::expr::Run(**checked, fixture.env);
  return 0;
}
