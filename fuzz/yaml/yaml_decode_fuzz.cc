// Decodes arbitrary text into a configuration-shaped record (strict and lax) and into a dynamic
// value; what decodes must encode, and re-encoding a decoded encoding must be stable.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "named_types.h"
#include "round_trip.h"
#include "rt/native.h"
#include "yaml/yaml.h"

namespace fuzz {

struct Target {
  std::string Host;
  long Port = 0;
  std::shared_ptr<Target> Via;
};
DROVO_RT_RECORD(Target)
void DescribeRt(drovo::rt::RecordDescriber<Target>& d) {
  d.Named("example.com/fuzz", "Target");
  d.Field("Host", &Target::Host, R"(yaml:"host")");
  d.Field("Port", &Target::Port, R"(yaml:"port,omitempty")");
  d.Field("Via", &Target::Via, R"(yaml:"via,omitempty")");
}

struct Config {
  std::map<std::string, Target> Targets;
  std::vector<Target> Nodes;
  std::array<signed char, 2> Pair{};
  std::map<std::string, drovo::rt::Any> Extra;
  bool On = false;
  double Ratio = 0;
  unsigned short Small = 0;
  drovo::rt::Any Any;
  Level Grade = Level::kLow;
  std::vector<Role> Roles;
};
DROVO_RT_RECORD(Config)
void DescribeRt(drovo::rt::RecordDescriber<Config>& d) {
  d.Named("example.com/fuzz", "Config");
  d.Field("Targets", &Config::Targets, R"(yaml:"targets")");
  d.Field("Nodes", &Config::Nodes, R"(yaml:"nodes,flow")");
  d.Field("Pair", &Config::Pair, R"(yaml:"pair")");
  d.Field("Extra", &Config::Extra, R"(yaml:",inline")");
  d.Field("On", &Config::On);
  d.Field("Ratio", &Config::Ratio);
  d.Field("Small", &Config::Small);
  d.Field("Any", &Config::Any);
  d.Field("Grade", &Config::Grade);
  d.Field("Roles", &Config::Roles, R"(yaml:"roles,omitempty")");
}

// A value decoded from arbitrary input may change on its first round trip; from then on the
// encoding must be stable.
template <typename T>
void RoundTrip(const T& value) {
  CheckRoundTrip(
      value, [](drovo::rt::Value v) { return drovo::yaml::Marshal(v); },
      [](std::string_view text, drovo::rt::Value v) { return drovo::yaml::Unmarshal(text, v); },
      [] { return T{}; }, 1);
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  fuzz::Config strict;
  (void)drovo::yaml::Unmarshal(text, strict, {.known_fields = true});
  fuzz::Config lax;
  if (!drovo::yaml::Unmarshal(text, lax)) fuzz::RoundTrip(lax);
  drovo::rt::Any any;
  if (!drovo::yaml::Unmarshal(text, drovo::rt::ValueOf(any))) fuzz::RoundTrip(any);
  return 0;
}
