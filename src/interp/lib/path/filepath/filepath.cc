// The native of path/filepath: resolving symbolic links.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "lib/stdlib.h"

namespace drovo::interp {

namespace {

// Resolves every symbolic link, `.` and `..` in the path; on success r[0] gets the absolute
// result, and on failure r[1] gets the error text.
void FilepathRealpath(Thread& th, Value* a, Value* r) {
  std::string path = GoString(a[0]);
  // A NUL byte would end the C string early, so realpath would resolve a shorter path than the one
  // given.
  if (path.find('\0') != std::string::npos) {
    r[1] = MakeString("invalid argument");
    return;
  }
  char buf[PATH_MAX];
  const char* resolved = nullptr;
  int err = 0;
  // errno is captured inside the blocking section, right after realpath, before anything else can
  // overwrite it.
  th.Blocking([&] {
    resolved = ::realpath(path.c_str(), buf);
    err = resolved ? 0 : errno;
  });
  if (!resolved) {
    r[1] = MakeString(ErrnoText(err));
    return;
  }
  r[0] = MakeString(resolved);
}

}  // namespace

void RegisterFilepath() {
  RegisterNativePackage({"path/filepath", {{"realpath", {FilepathRealpath}}}});
}

}  // namespace drovo::interp
