// Registers the natives of every library package.
#include "lib/stdlib.h"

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
    RegisterOs();
    RegisterExec();
    RegisterBytealg();
    RegisterNet();
    RegisterNistFields();
    RegisterCurve25519Field();
  });
}

}  // namespace drovo::interp
