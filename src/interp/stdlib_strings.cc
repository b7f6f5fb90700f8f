// Packages strings, strconv, bytes, unicode and unicode/utf8.
#include "stdlib.h"

namespace drovo::interp {

void RegisterStrings() {}

}  // namespace drovo::interp
