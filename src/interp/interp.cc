// The driver: loads a main package with its imports, compiles it and runs it.
#include "interp/interp.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "check/checker.h"
#include "compile/compiler.h"
#include "load/std_loader.h"

namespace drovo::interp {

namespace {

bool LoadProgram(Program* prog, StdLoader* loader, const std::vector<SourceFile>& files,
                 std::vector<std::string>* messages) {
  PackageResolver resolver = [loader](const std::string& path) { return loader->Resolve(path); };
  std::vector<CheckError> errors;
  const PackageSource* rt_src = loader->Resolve("runtime");
  if (!rt_src || !prog->Load("runtime", *rt_src, resolver, &errors)) {
    for (auto& e : errors) messages->push_back(prog->PosString(e.pos) + ": " + e.message);
    return false;
  }
  PackageSource main_src;
  for (const auto& f : files) main_src.files.emplace_back(f.name, f.text);
  Package* main = prog->Load("main", main_src, resolver, &errors);
  if (!main || !errors.empty()) {
    for (auto& e : errors) messages->push_back(prog->PosString(e.pos) + ": " + e.message);
    if (messages->empty()) messages->push_back("package main: errors in imported packages");
    return false;
  }
  if (main->name != "main") {
    messages->push_back("package " + main->name + " is not a main package");
    return false;
  }
  return true;
}

struct MainArgs {
  Compiler* compiler;
  FuncCode* main;
  int status = 0;
};

void* MainGoroutine(void* p) {
  auto* ma = static_cast<MainArgs*>(p);
  Rt().Lock();
  Thread th;
  th.id = 1;
  try {
    ma->compiler->RunInit(th);
    CallCode(th, ma->main, nullptr, nullptr, nullptr);
    ma->status = 0;
  } catch (GoPanic& gp) {
    if (gp.goexit) {
      Rt().write_err("fatal error: no goroutines (main called runtime.Goexit) - deadlock!\n");
    } else {
      Rt().write_err(PanicReport(th, gp));
    }
    ma->status = 2;
  }
  // The lock stays held: other goroutines must not run while the process exits.
  return nullptr;
}

}  // namespace

std::vector<std::string> Check(const std::vector<SourceFile>& files) {
  static StdLoader* loader = new StdLoader;
  Program prog;
  std::vector<std::string> messages;
  LoadProgram(&prog, loader, files, &messages);
  return messages;
}

int RunMain(const std::vector<SourceFile>& files, const RunOptions& options) {
  static StdLoader* loader = new StdLoader;
  auto* prog = new Program;  // lives until the process exits (goroutines may still refer to it)
  std::vector<std::string> messages;
  if (!LoadProgram(prog, loader, files, &messages)) {
    std::string out;
    for (auto& m : messages) out += m + "\n";
    (void)!::write(2, out.data(), out.size());
    return 1;
  }
  auto* rt = new Runtime(prog, prog->types(), prog->file_names());
  SetRuntime(rt);
  rt->args = options.args;
  if (char* cwd = ::getcwd(nullptr, 0)) {
    rt->work_dir = cwd;
    std::free(cwd);
  }
  Package* rpkg = prog->Find("runtime");
  rt->runtime_error = rpkg->scope->LookupLocal("errorString")->type;
  rt->plain_error = rpkg->scope->LookupLocal("plainError")->type;
  auto* compiler = new Compiler(prog, rt);
  compiler->CompileAll();
  MainArgs ma{compiler, compiler->MainCode()};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{1} << 30);
  pthread_t tid;
  if (pthread_create(&tid, &attr, MainGoroutine, &ma) != 0) {
    pthread_attr_destroy(&attr);
    MainGoroutine(&ma);
  } else {
    pthread_attr_destroy(&attr);
    pthread_join(tid, nullptr);
  }
  return ma.status;
}

}  // namespace drovo::interp
