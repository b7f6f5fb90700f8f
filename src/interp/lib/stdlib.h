// The standard-library subset: Go sources plus native functions, registered through the same
// binding mechanism host packages use.
#pragma once

#include <string>

#include "base/process.h"
#include "runtime/runtime.h"

namespace drovo::interp {

// Registers every standard package (idempotent, thread-safe).
void RegisterStdlib();

// Natives per area (lib/<package>/*.cc). Packages written only in Go need no registration: the
// loader finds their embedded source.
void RegisterRuntimePackages();  // runtime, errors, sync, time
void RegisterFmt();
void RegisterStrings();  // strings, unicode/utf8
void RegisterMath();     // math, internal/reflectlite
void RegisterReflect();
void RegisterOs();               // os, syscall
void RegisterExec();             // os/exec
void RegisterBytealg();          // internal/bytealg
void RegisterNet();              // internal/poll, internal/syscall/unix, crypto's overlap checks
void RegisterSignal();           // os/signal
void RegisterNistFields();       // crypto/internal/nistec/fiat
void RegisterCurve25519Field();  // edwards25519's and x/crypto/curve25519's field
// The socket natives of syscall (lib/syscall/net.cc), registered with the rest of syscall.
void AddSyscallNetNatives(std::unordered_map<std::string, NativeFuncEntry>* natives);

// runtime.Caller and friends (lib/runtime/callers.cc).
void RtCaller(Thread& th, Value* a, Value* r);
void RtCallers(Thread& th, Value* a, Value* r);
void RtStackText(Thread& th, Value* a, Value* r);
void RtPcName(Thread& th, Value* a, Value* r);
void RtPcFileLine(Thread& th, Value* a, Value* r);
// Waits on / wakes every waiter of the semaphore a pointer argument names (sync's primitive).
void SemWait(Thread& th, Value* a, Value* r);
void SemWake(Thread& th, Value* a, Value* r);
// errors.As's assignment (lib/reflect/reflect.cc).
void ErrorsAssignTo(Thread& th, Value* a, Value* r);
// The pc handle reflect reports for a function (FuncForPC finds its name).
uintptr_t FuncPC(FuncCode* code);

// A child process started by os/exec, as held by an os.Process (see MakeHostValue).
struct ChildProcess {
  explicit ChildProcess(drovo::Process p) : process(std::move(p)) {}
  drovo::Process process;
  bool reaped = false;  // Wait succeeded: signals no longer reach it
};

// Helpers for native functions.
// The C library's text for an errno with Go's lower-case first letter ("no such file or
// directory").
std::string ErrnoText(int err);
std::string GoString(const Value& v);
// fmt-style formatting of interface values (used by fmt and by panics).
std::string FormatValues(Thread& th, std::string_view format, const Value* args, size_t n);
std::string SprintValues(Thread& th, const Value* args, size_t n, bool spaces_always, bool newline);

}  // namespace drovo::interp
