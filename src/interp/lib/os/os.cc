// The natives of os and syscall (files, directories, environment, processes). File
// operations are plain system calls on descriptors, made with the interpreter lock released.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/process.h"
#include "lib/stdlib.h"
#include "runtime/native.h"

namespace drovo::interp {

namespace {

// Builds a new array with one Go string per item, and returns a slice over all of it with offset 0
// and len equal to cap.
Value StringSlice(const std::vector<std::string>& items) {
  ArrObj* arr = NewArr(items.size());
  for (size_t i = 0; i < items.size(); ++i) arr->v[i] = MakeString(items[i]);
  auto n = static_cast<int64_t>(items.size());
  return MakeSliceValue(arr, 0, n, n);
}

// Each byte is stored as an integer in its own Value. The cast through unsigned char makes bytes
// at or above 0x80 come out as 128..255 instead of negative numbers.
Value ByteSlice(std::string_view s) {
  ArrObj* arr = NewArr(s.size());
  for (size_t i = 0; i < s.size(); ++i) arr->v[i].a.i = static_cast<unsigned char>(s[i]);
  auto n = static_cast<int64_t>(s.size());
  return MakeSliceValue(arr, 0, n, n);
}

// Descriptor 1 goes to the runtime's output writer. Every other descriptor, including 0, goes to
// its error writer; no system call is made.
void OsWriteFd(Thread&, Value* a, Value*) {
  std::string_view s = StrView(a[1]);
  if (a[0].a.i == 1)
    Rt().write_out(s);
  else
    Rt().write_err(s);
}

// Go programs may rely on os.Args[0] (flag does): a host that passes no arguments gets "main".
void OsArgs(Thread&, Value*, Value* r) {
  r[0] = StringSlice(Rt().args.empty() ? std::vector<std::string>{"main"} : Rt().args);
}

// Flushes all C stdio streams first, because _exit skips atexit handlers and stdio flushing.
// Deferred Go code and C++ destructors do not run.
void OsExit(Thread&, Value* a, Value*) {
  std::fflush(nullptr);
  ::_exit(static_cast<int>(a[0].a.i));
}

// An unset variable and an empty one both yield "". LookupEnv below tells them apart.
void OsGetenv(Thread&, Value* a, Value* r) {
  const char* v = std::getenv(GoString(a[0]).c_str());
  r[0] = MakeString(v ? v : "");
}

void OsLookupEnv(Thread&, Value* a, Value* r) {
  const char* v = std::getenv(GoString(a[0]).c_str());
  r[0] = MakeString(v ? v : "");
  r[1] = Value::Bool(v != nullptr);
}

// The key is rejected with EINVAL when it is empty or contains '=' or NUL, because setenv takes a
// C string with no '=' and would cut the key at a NUL. An existing value is overwritten, and the
// result is 0 or errno.
void OsSetenv(Thread&, Value* a, Value* r) {
  std::string key = GoString(a[0]);
  if (key.empty() || key.find_first_of("=") != std::string::npos ||
      key.find('\0') != std::string::npos) {
    r[0] = Value::Int(EINVAL);
    return;
  }
  r[0] = Value::Int(::setenv(key.c_str(), GoString(a[1]).c_str(), 1) == 0 ? 0 : errno);
}

// unsetenv's result is dropped; this native returns nothing.
void OsUnsetenv(Thread&, Value* a, Value*) { ::unsetenv(GoString(a[0]).c_str()); }

void OsEnviron(Thread&, Value*, Value* r) { r[0] = StringSlice(Environ()); }

void OsGetpid(Thread&, Value*, Value* r) { r[0] = Value::Int(::getpid()); }
void OsGetppid(Thread&, Value*, Value* r) { r[0] = Value::Int(::getppid()); }
void OsGetuid(Thread&, Value*, Value* r) { r[0] = Value::Int(::getuid()); }
void OsGetgid(Thread&, Value*, Value* r) { r[0] = Value::Int(::getgid()); }
void OsGeteuid(Thread&, Value*, Value* r) { r[0] = Value::Int(::geteuid()); }
void OsGetegid(Thread&, Value*, Value* r) { r[0] = Value::Int(::getegid()); }
void OsClearenv(Thread&, Value*, Value*) { ::clearenv(); }

// The first getgroups call only asks for the count, and the second fills the vector. If either
// fails, errno goes to r[1] and r[0] is left unset. The slice length is the count from the second
// call.
void OsGetgroups(Thread&, Value*, Value* r) {
  int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<size_t>(n < 0 ? 0 : n));
  if (n < 0 || (n = ::getgroups(n, groups.data())) < 0) {
    r[1] = Value::Int(errno);
    return;
  }
  ArrObj* arr = NewArr(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    arr->v[static_cast<size_t>(i)] = Value::Int(groups[static_cast<size_t>(i)]);
  r[0] = MakeSliceValue(arr, 0, n, n);
}

void OsHostname(Thread&, Value*, Value* r) {
  // The buffer starts zeroed and one byte less is passed, so the last byte stays NUL even if the
  // kernel truncates the name.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    r[1] = Value::Int(errno);
    return;
  }
  r[0] = MakeString(buf);
}

void OsErrnoText(Thread&, Value* a, Value* r) {
  r[0] = MakeString(ErrnoText(static_cast<int>(a[0].a.i)));
}

// Go's names of Linux's signals; others are "signal N".
void OsSignalText(Thread&, Value* a, Value* r) {
  // Indexed by signal number: entry 0 is never read because of the sig > 0 test, and entries 1..31
  // are names. Signal 2 gives "interrupt", while 0, 32 and negative numbers give "signal N".
  static const char* const kNames[] = {nullptr,
                                       "hangup",
                                       "interrupt",
                                       "quit",
                                       "illegal instruction",
                                       "trace/breakpoint trap",
                                       "aborted",
                                       "bus error",
                                       "floating point exception",
                                       "killed",
                                       "user defined signal 1",
                                       "segmentation fault",
                                       "user defined signal 2",
                                       "broken pipe",
                                       "alarm clock",
                                       "terminated",
                                       "stack fault",
                                       "child exited",
                                       "continued",
                                       "stopped (signal)",
                                       "stopped",
                                       "stopped (tty input)",
                                       "stopped (tty output)",
                                       "urgent I/O condition",
                                       "CPU time limit exceeded",
                                       "file size limit exceeded",
                                       "virtual timer expired",
                                       "profiling timer expired",
                                       "window changed",
                                       "I/O possible",
                                       "power failure",
                                       "bad system call"};
  int64_t sig = a[0].a.i;
  r[0] =
      MakeString(sig > 0 && sig < 32 ? std::string(kNames[sig]) : "signal " + std::to_string(sig));
}

// A path argument: Go strings may hold NUL bytes, which the kernel would silently cut.
bool PathArg(const Value& v, std::string* out) {
  *out = GoString(v);
  // Callers turn a false result into EINVAL without making the system call.
  return out->find('\0') == std::string::npos;
}

void OsOpen(Thread& th, Value* a, Value* r) {
  std::string name;
  if (!PathArg(a[0], &name)) {
    r[1] = Value::Int(EINVAL);
    return;
  }
  // O_CLOEXEC is always added, so descriptors opened here are closed in any program the process
  // later executes.
  int flags = static_cast<int>(a[1].a.i) | O_CLOEXEC;
  auto mode = static_cast<mode_t>(a[2].a.i);
  int fd = -1;
  int err = 0;
  // The open runs with the interpreter lock released and is retried on EINTR. errno is captured
  // inside the lambda, right after the failing call.
  th.Blocking([&] {
    do fd = ::open(name.c_str(), flags, mode);
    while (fd < 0 && errno == EINTR);
    err = fd < 0 ? errno : 0;
  });
  r[0] = Value::Int(fd);
  r[1] = Value::Int(err);
}

// Reads into the byte slice a[1] with `op` (read or pread on the buffer given), the interpreter
// released meanwhile; results (n, errno).
template <typename Op>
void ReadIntoSlice(Thread& th, Value* a, Value* r, Op op) {
  // Reads into a temporary byte buffer the length of the slice, because the slice holds one Value
  // per byte; the bytes are copied in afterwards. An empty slice reads 0 bytes.
  std::string buf(static_cast<size_t>(SliceLen(a[1])), '\0');
  ssize_t n = 0;
  int err = 0;
  th.Blocking([&] {
    do n = op(buf.data(), buf.size());
    while (n < 0 && errno == EINTR);
    err = n < 0 ? errno : 0;
  });
  // On error only the error slot is set, and the slice is untouched.
  if (n < 0) {
    r[1] = Value::Int(err);
    return;
  }
  Value* data = SliceData(a[1]);
  // Only the first n elements are overwritten; the rest keep their old values.
  for (ssize_t i = 0; i < n; ++i)
    data[i].a.i = static_cast<unsigned char>(buf[static_cast<size_t>(i)]);
  r[0] = Value::Int(n);
}

void OsRead(Thread& th, Value* a, Value* r) {
  int fd = static_cast<int>(a[0].a.i);
  ReadIntoSlice(th, a, r, [fd](char* p, size_t len) { return ::read(fd, p, len); });
}

// pread: reads at an offset without moving the file position.
void OsPread(Thread& th, Value* a, Value* r) {
  int fd = static_cast<int>(a[0].a.i);
  auto off = static_cast<off_t>(a[2].a.i);
  ReadIntoSlice(th, a, r, [fd, off](char* p, size_t len) { return ::pread(fd, p, len, off); });
}

// Reads to end of file in 64 KiB chunks, retrying on EINTR. On an error the partial data is
// discarded and only errno is returned.
void OsReadWhole(Thread& th, Value* a, Value* r) {
  int fd = static_cast<int>(a[0].a.i);
  std::string data;
  int err = 0;
  th.Blocking([&] {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        return;
      }
      if (n == 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
  });
  if (err != 0) {
    r[1] = Value::Int(err);
    return;
  }
  r[0] = ByteSlice(data);
}

void OsWriteRaw(Thread& th, Value* a, Value* r) {
  int fd = static_cast<int>(a[0].a.i);
  // The data is copied into a std::string before the lock is released, so the loop touches only
  // this local copy.
  std::string data = GoString(a[1]);
  size_t done = 0;
  int err = 0;
  th.Blocking([&] {
    // Short writes continue from `done`. On an error, r[0] still reports the bytes written before
    // the failure, together with errno.
    while (done < data.size()) {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        return;
      }
      done += static_cast<size_t>(n);
    }
  });
  r[0] = Value::Int(static_cast<int64_t>(done));
  r[1] = Value::Int(err);
}

// lseek runs with the lock held. A failure reports position 0 and errno.
void OsSeek(Thread&, Value* a, Value* r) {
  off_t pos =
      ::lseek(static_cast<int>(a[0].a.i), static_cast<off_t>(a[1].a.i), static_cast<int>(a[2].a.i));
  r[0] = Value::Int(pos < 0 ? 0 : pos);
  r[1] = Value::Int(pos < 0 ? errno : 0);
}

// close is not retried on EINTR.
void OsClose(Thread&, Value* a, Value* r) {
  r[0] = Value::Int(::close(static_cast<int>(a[0].a.i)) == 0 ? 0 : errno);
}

// Writes through three pointer arguments: the size, the mode, and the modification time in
// nanoseconds. tv_sec 2 with tv_nsec 5 stores 2000000005.
void StoreStat(const struct stat& st, Value* a) {
  Deref(a[0])->a.i = st.st_size;
  Deref(a[1])->a.i = st.st_mode;
  Deref(a[2])->a.i = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Only the error result is written, and only on failure. The output pointers start at a[1].
void OsFstat(Thread&, Value* a, Value* r) {
  struct stat st {};
  if (::fstat(static_cast<int>(a[0].a.i), &st) != 0) {
    r[0] = Value::Int(errno);
    return;
  }
  StoreStat(st, a + 1);
}

void OsStat(Thread&, Value* a, Value* r) {
  std::string name;
  if (!PathArg(a[0], &name)) {
    r[0] = Value::Int(EINVAL);
    return;
  }
  struct stat st {};
  // A nonzero a[1] follows symbolic links with stat; zero uses lstat and describes the link
  // itself. The output pointers start at a[2].
  int rc = a[1].a.i ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st);
  if (rc != 0) {
    r[0] = Value::Int(errno);
    return;
  }
  StoreStat(st, a + 2);
}

// Entry names (without "." and "..") and their st_mode type bits.
void OsReadDirNames(Thread& th, Value* a, Value* r) {
  std::string name;
  if (!PathArg(a[0], &name)) {
    r[2] = Value::Int(EINVAL);
    return;
  }
  // names and modes are parallel: index k of each describes the same entry.
  std::vector<std::string> names;
  std::vector<int64_t> modes;
  int err = 0;
  th.Blocking([&] {
    DIR* dir = ::opendir(name.c_str());
    if (!dir) {
      err = errno;
      return;
    }
    // fstatat on the directory's descriptor resolves each entry name relative to the open
    // directory, without building a full path. AT_SYMLINK_NOFOLLOW reports a link's own mode.
    int dfd = ::dirfd(dir);
    while (struct dirent* e = ::readdir(dir)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st {};
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      names.push_back(std::move(n));
      modes.push_back(st.st_mode);
    }
    ::closedir(dir);
  });
  if (err != 0) {
    r[2] = Value::Int(err);
    return;
  }
  r[0] = StringSlice(names);
  ArrObj* arr = NewArr(modes.size());
  for (size_t i = 0; i < modes.size(); ++i) arr->v[i].a.i = modes[i];
  auto n = static_cast<int64_t>(modes.size());
  r[1] = MakeSliceValue(arr, 0, n, n);
}

// Adapts a one-path system call that returns 0 or -1 into a native whose result is 0 or errno. The
// function is fixed at compile time, so each registered use is a distinct plain function.
template <int (*Fn)(const char*)>
void PathCall(Thread&, Value* a, Value* r) {
  std::string name;
  if (!PathArg(a[0], &name)) {
    r[0] = Value::Int(EINVAL);
    return;
  }
  r[0] = Value::Int(Fn(name.c_str()) == 0 ? 0 : errno);
}

template <int (*Fn)(const char*, mode_t)>
void PathModeCall(Thread&, Value* a, Value* r) {
  std::string name;
  if (!PathArg(a[0], &name)) {
    r[0] = Value::Int(EINVAL);
    return;
  }
  r[0] = Value::Int(Fn(name.c_str(), static_cast<mode_t>(a[1].a.i)) == 0 ? 0 : errno);
}

// Both paths pass the NUL check before the call. The order is kept: for symlink, a[0] is the
// link's target and a[1] is the new link's path.
template <int (*Fn)(const char*, const char*)>
void TwoPathCall(Thread&, Value* a, Value* r) {
  std::string from, to;
  if (!PathArg(a[0], &from) || !PathArg(a[1], &to)) {
    r[0] = Value::Int(EINVAL);
    return;
  }
  r[0] = Value::Int(Fn(from.c_str(), to.c_str()) == 0 ? 0 : errno);
}

void OsRemove(Thread&, Value* a, Value* r) {
  std::string name;
  if (!PathArg(a[0], &name)) {
    r[0] = Value::Int(EINVAL);
    return;
  }
  // As Go: try both unlink and rmdir, report the error that fits the path.
  if (::unlink(name.c_str()) == 0) return;
  int unlink_err = errno;
  if (::rmdir(name.c_str()) == 0) return;
  int rmdir_err = errno;
  // ENOTDIR from rmdir means the path is not a directory, so unlink's error is the relevant one;
  // otherwise rmdir's error is reported. For a non-empty directory on Linux, unlink fails with
  // EISDIR and rmdir with ENOTEMPTY, so ENOTEMPTY is returned.
  r[0] = Value::Int(rmdir_err == ENOTDIR ? unlink_err : rmdir_err);
}

void OsChown(Thread&, Value* a, Value* r) {
  std::string name;
  if (!PathArg(a[0], &name)) {
    r[0] = Value::Int(EINVAL);
    return;
  }
  auto uid = static_cast<uid_t>(a[1].a.i);
  auto gid = static_cast<gid_t>(a[2].a.i);
  // A nonzero a[3] follows links with chown; zero changes the link itself with lchown.
  int rc = a[3].a.i ? ::chown(name.c_str(), uid, gid) : ::lchown(name.c_str(), uid, gid);
  r[0] = Value::Int(rc == 0 ? 0 : errno);
}

// Times in nanoseconds since the epoch; a negative one is left unchanged.
void OsChtimes(Thread&, Value* a, Value* r) {
  std::string name;
  if (!PathArg(a[0], &name)) {
    r[0] = Value::Int(EINVAL);
    return;
  }
  timespec times[2];
  for (int i = 0; i < 2; ++i) {
    int64_t ns = a[1 + i].a.i;
    if (ns < 0) {
      times[i] = {0, UTIME_OMIT};
    } else {
      // The nanoseconds are split into seconds and remainder: 1500000000 becomes {1, 500000000}.
      // Access time comes from a[1] and modification time from a[2].
      times[i] = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    }
  }
  // Flags 0 makes utimensat follow a symbolic link at the path.
  r[0] = Value::Int(::utimensat(AT_FDCWD, name.c_str(), times, 0) == 0 ? 0 : errno);
}

void OsTruncate(Thread& th, Value* a, Value* r) {
  std::string name;
  if (!PathArg(a[0], &name)) {
    r[0] = Value::Int(EINVAL);
    return;
  }
  int err = 0;
  th.Blocking(
      [&] { err = ::truncate(name.c_str(), static_cast<off_t>(a[1].a.i)) == 0 ? 0 : errno; });
  r[0] = Value::Int(err);
}

// Removes a tree without following symbolic links; a missing path is not an error.
void OsRemoveTree(Thread& th, Value* a, Value* r) {
  std::string name;
  if (!PathArg(a[0], &name)) {
    r[0] = Value::Int(EINVAL);
    return;
  }
  std::error_code ec;
  // The error_code overload of remove_all reports failure through ec instead of throwing, and ec's
  // value is returned as the error number.
  th.Blocking([&] { std::filesystem::remove_all(name, ec); });
  r[0] = Value::Int(ec ? ec.value() : 0);
}

void OsGetwd(Thread&, Value*, Value* r) {
  std::error_code ec;
  // Runs with the lock held. On failure, r[1] receives the error_code's value.
  auto cwd = std::filesystem::current_path(ec);
  if (ec) {
    r[1] = Value::Int(ec.value());
    return;
  }
  r[0] = MakeString(cwd.string());
}

void OsReadlink(Thread&, Value* a, Value* r) {
  std::string name;
  if (!PathArg(a[0], &name)) {
    r[1] = Value::Int(EINVAL);
    return;
  }
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(name.c_str(), buf.data(), buf.size());
  if (n < 0) {
    r[1] = Value::Int(errno);
    return;
  }
  // readlink does not append a NUL, so the returned count n sets the string's length.
  buf.resize(static_cast<size_t>(n));
  r[0] = MakeString(std::move(buf));
}

// Go's temporary-name suffix: a random decimal number.
void OsRandomSuffix(Thread&, Value*, Value* r) {
  // A single static engine, seeded once from random_device, serves all calls. The modulo keeps the
  // result in 0..4294967295 before it is formatted in decimal.
  static std::mt19937_64 rng{std::random_device{}()};
  r[0] = MakeString(std::to_string(rng() % 4294967296u));
}

void OsSignalProcess(Thread&, Value* a, Value* r) {
  ChildProcess* child = HostValue<ChildProcess>(a[0]);
  // A value that is not a ChildProcess handle, or a process already reaped, returns without
  // setting r[0]. The result is true only when Signal was called, and Signal's own outcome is not
  // checked.
  if (!child || child->reaped) return;
  child->process.Signal(static_cast<int>(a[1].a.i));
  r[0] = Value::Bool(true);
}

void OsWaitProcess(Thread& th, Value* a, Value* r) {
  ChildProcess* child = HostValue<ChildProcess>(a[0]);
  if (!child) {
    r[2] = MakeString("os: process not initialized");
    return;
  }
  if (child->reaped) {
    r[2] = MakeString("waitid: no child processes");
    return;
  }
  // The handle stays alive while we wait: the Go value holding it is an argument.
  Result<ExitStatus> status = Error::New("unset");
  th.Blocking([&] { status = child->process.Wait(); });
  if (!status) {
    r[2] = MakeString(status.error().message());
    return;
  }
  // reaped is set only after a successful wait. A later wait then gets the "no child processes"
  // text, and signalProcess refuses to signal a reused pid.
  child->reaped = true;
  r[0] = Value::Int(status->code);
  r[1] = Value::Int(status->signal);
}

void SysKill(Thread&, Value* a, Value* r) {
  // pid is passed through unchanged, so kill's rules for 0 and negative pids (process groups)
  // apply.
  int rc = ::kill(static_cast<pid_t>(a[0].a.i), static_cast<int>(a[1].a.i));
  r[0] = Value::Int(rc < 0 ? errno : 0);
}

}  // namespace

// Lowercases the first letter when it is a capital not followed by another capital: "No such file
// or directory" becomes "no such file or directory", and "I/O error" becomes "i/o error". Text
// that starts with two capitals is left as is.
std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

void RegisterOs() {
  RegisterNativePackage({"os",
                         {{"writeFd", {OsWriteFd}},
                          {"runtimeArgs", {OsArgs}},
                          {"Exit", {OsExit}},
                          {"Getenv", {OsGetenv}},
                          {"LookupEnv", {OsLookupEnv}},
                          {"setenv", {OsSetenv}},
                          {"unsetenv", {OsUnsetenv}},
                          {"Environ", {OsEnviron}},
                          {"Getpid", {OsGetpid}},
                          {"Getppid", {OsGetppid}},
                          {"Getuid", {OsGetuid}},
                          {"Getgid", {OsGetgid}},
                          {"Geteuid", {OsGeteuid}},
                          {"Getegid", {OsGetegid}},
                          {"getgroups", {OsGetgroups}},
                          {"Clearenv", {OsClearenv}},
                          {"chownPath", {OsChown}},
                          {"chtimesPath", {OsChtimes}},
                          {"truncatePath", {OsTruncate}},
                          {"linkPath", {TwoPathCall<::link>}},
                          {"hostname", {OsHostname}},
                          {"errnoText", {OsErrnoText}},
                          {"signalText", {OsSignalText}},
                          {"openFd", {OsOpen}},
                          {"readFd", {OsRead}},
                          {"readWhole", {OsReadWhole}},
                          {"preadFd", {OsPread}},
                          {"writeRaw", {OsWriteRaw}},
                          {"seekFd", {OsSeek}},
                          {"closeFd", {OsClose}},
                          {"fstatFd", {OsFstat}},
                          {"statPath", {OsStat}},
                          {"readDirNames", {OsReadDirNames}},
                          {"mkdirPath", {PathModeCall<::mkdir>}},
                          {"chmodPath", {PathModeCall<::chmod>}},
                          {"removePath", {OsRemove}},
                          {"removeTree", {OsRemoveTree}},
                          {"renamePath", {TwoPathCall<::rename>}},
                          {"symlinkPath", {TwoPathCall<::symlink>}},
                          {"chdirPath", {PathCall<::chdir>}},
                          {"getwd", {OsGetwd}},
                          {"readlink", {OsReadlink}},
                          {"randomSuffix", {OsRandomSuffix}},
                          {"signalProcess", {OsSignalProcess}},
                          {"waitProcess", {OsWaitProcess}}}});
  // syscall reuses the os natives under other names. Its Getenv is OsLookupEnv and returns the
  // value plus a found flag. Its writeFd is OsWriteRaw, which writes to the real descriptor,
  // whereas os's writeFd goes to the runtime writers.
  NativePackageDef sys{"syscall",
                       {{"Getenv", {OsLookupEnv}},
                        {"fstat", {OsFstat}},
                        {"pread", {OsPread}},
                        {"Getpid", {OsGetpid}},
                        {"Getuid", {OsGetuid}},
                        {"Getgid", {OsGetgid}},
                        {"openFd", {OsOpen}},
                        {"readFd", {OsRead}},
                        {"writeFd", {OsWriteRaw}},
                        {"seekFd", {OsSeek}},
                        {"closeFd", {OsClose}},
                        {"kill", {SysKill}},
                        {"errnoText", {OsErrnoText}},
                        {"signalText", {OsSignalText}}}};
  // The network natives are appended to the same table before registration, which is why the
  // definition is built in a local and then moved.
  AddSyscallNetNatives(&sys.funcs);
  RegisterNativePackage(std::move(sys));
}

}  // namespace drovo::interp
