// Named types the codec fuzz targets put into their records: a named integer and a strong typedef.
#pragma once

#include <string>

#include "rt/native.h"

namespace fuzz {

enum class Level : unsigned char { kLow, kHigh };
DROVO_RT_NAMED(Level)
inline void DescribeRt(drovo::rt::NamedDescriber<Level>& d) {
  d.Named("example.com/fuzz", "Level");
}

struct Role {
  std::string value;
};
DROVO_RT_NAMED(Role)
inline void DescribeRt(drovo::rt::NamedDescriber<Role>& d) {
  d.Named("example.com/fuzz", "Role");
  d.Underlying(&Role::value);
}

}  // namespace fuzz
