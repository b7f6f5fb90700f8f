/*
 * Registers every built-in package with the interpreter; std::call_once makes repeated or
 * concurrent calls run the registrations only once, in the listed order.
 */
#include "stdlib.h"

#include <mutex>

namespace drovo::interp {

void RegisterStdlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterRuntimePackages();
    RegisterFmt();
    RegisterStrings();
    RegisterMath();
    RegisterReflect();
    RegisterMisc();
    RegisterContext();
    RegisterFlag();
    RegisterTabwriter();
    RegisterRegexp();
    RegisterOs();
    RegisterExec();
    RegisterPath();
  });
}

}  // namespace drovo::interp
