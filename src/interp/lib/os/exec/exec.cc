// Package os/exec on base's process module: programs start from an argument vector through
// posix_spawn, never through a shell; the interpreter copies between pipes and Go readers and
// writers in goroutines, as Go does.
#include <vector>

#include "base/context.h"
#include "base/process.h"
#include "lib/stdlib.h"
#include "runtime/native.h"

namespace drovo::interp {

namespace {

std::vector<std::string> Strings(const Value& slice) {
  std::vector<std::string> out;
  const Value* data = SliceData(slice);
  for (int64_t i = 0; i < SliceLen(slice); ++i) out.push_back(GoString(data[i]));
  return out;
}

Stdio StreamMode(int64_t mode) {
  switch (mode) {
    case 0:
      return Stdio::kInherit;
    case 2:
      return Stdio::kPipe;
    default:
      return Stdio::kNull;
  }
}

// start(p *os.Process, path, argv, env, inheritEnv, dir, modes) (fds []int, errText string)
void ExecStart(Thread& th, Value* a, Value* r) {
  ProcessOptions options;
  options.argv = Strings(a[2]);
  std::string path = GoString(a[1]);
  if (options.argv.empty()) options.argv.push_back(path);
  options.argv[0] = path;  // Args[0] is only the name the program sees in Go; we start Path
  if (!a[4].a.i) options.env = Strings(a[3]);
  options.dir = GoString(a[5]);
  const Value* modes = SliceData(a[6]);
  options.stdin_mode = StreamMode(modes[0].a.i);
  options.stdout_mode = StreamMode(modes[1].a.i);
  options.stderr_mode = StreamMode(modes[2].a.i);
  for (const std::string& s : options.argv) {
    if (s.find('\0') != std::string::npos) {
      r[1] = MakeString("invalid argument");
      return;
    }
  }
  Result<Process> started = Error::New("unset");
  th.Blocking([&] { started = Process::Start(Context::Background(), std::move(options)); });
  if (!started) {
    r[1] = MakeString(started.error().message());
    return;
  }
  Process& proc = *started;
  ArrObj* fds = NewArr(3);
  UniqueFd* pipes[3] = {&proc.stdin_pipe(), &proc.stdout_pipe(), &proc.stderr_pipe()};
  for (size_t i = 0; i < 3; ++i)
    fds->v[i] = Value::Int(pipes[i]->valid() ? pipes[i]->release() : -1);
  r[0] = MakeSliceValue(fds, 0, 3, 3);
  ArrObj* fields = Arr(*Deref(a[0]));  // os.Process{Pid, h}
  fields->v[0] = Value::Int(proc.pid());
  fields->v[1] = MakeHostValue(ChildProcess(std::move(proc)));
}

void ExecLookPath(Thread& th, Value* a, Value* r) {
  std::string name = GoString(a[0]);
  Result<std::string> found = Error::New("unset");
  th.Blocking([&] { found = LookPath(name); });
  if (found)
    r[0] = MakeString(*found);
  else
    r[1] = MakeString(found.error().message());
}

}  // namespace

void RegisterExec() {
  RegisterNativePackage({"os/exec", {{"start", {ExecStart}}, {"lookPath", {ExecLookPath}}}});
}

}  // namespace drovo::interp
