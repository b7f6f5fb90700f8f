// Packages math and sort.
#include "stdlib.h"

namespace drovo::interp {

void RegisterMath() {}

}  // namespace drovo::interp
