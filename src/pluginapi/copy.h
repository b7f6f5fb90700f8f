// Copies between the tool's records and their Go declarations.
#pragma once

#include "base/error.h"
#include "rt/value.h"

namespace drovo::pluginapi {

// A deep copy of `src` into `dst` for two descriptors of the same record shape that need not
// match field for field: record fields are matched by name and those that only one side has are
// left alone; funcs, channels and dynamic values are not copied (they are the plugin's own or
// the tool's own). Scalars must be of one class (integers of any width, range-checked).
Error CopyByName(rt::Value dst, rt::Value src);

}  // namespace drovo::pluginapi
