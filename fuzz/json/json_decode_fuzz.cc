// Decodes arbitrary text into a state-shaped record and into a dynamic value; what decodes must
// encode, and the encoding must decode back to the same encoding.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "named_types.h"
#include "round_trip.h"
#include "rt/native.h"

namespace fuzz {

// A type with its own JSON form: an object {"t": text}, registered below.
struct Labelled {
  std::string Text;
};
DROVO_RT_RECORD(Labelled)
void DescribeRt(drovo::rt::RecordDescriber<Labelled>& d) {
  d.Named("example.com/fuzz", "Labelled");
  d.Field("Text", &Labelled::Text);
}

// The initializer runs during static initialization, so Labelled's codec is registered before any
// input is decoded.
const bool kLabelledRegistered = [] {
  const drovo::rt::Type* type = drovo::rt::TypeOf<Labelled>();
  drovo::json::SetEncoder(type, [](drovo::rt::Value v) -> drovo::Result<std::string> {
    std::map<std::string, std::string> m = {{"t", std::string(v.Field(0).String())}};
    return drovo::json::Marshal(m);
  });
  // A missing "t" key yields an empty Text, because m["t"] inserts a default value.
  drovo::json::SetDecoder(type, [](std::string_view text, drovo::rt::Value v) -> drovo::Error {
    std::map<std::string, std::string> m;
    if (drovo::Error err = drovo::json::Unmarshal(text, m)) return err;
    v.Field(0).SetString(m["t"]);
    return drovo::Error();
  });
  return true;
}();

// Step gives the decoder one field of each kind: bool, integer, float, bytes, an integer-keyed
// map, a self-referencing pointer, a fixed array, a string-quoted integer, the named Level and
// Role types, and the custom-coded Labelled both directly and through a pointer.
struct Step {
  std::string Name;
  bool Done = false;
  long Count = 0;
  float Ratio = 0;
  std::vector<unsigned char> Blob;
  std::map<long, std::string> ByNumber;
  std::shared_ptr<Step> Next;
  std::array<unsigned, 3> Triple{};
  long Quoted = 0;
  Level Grade = Level::kLow;
  std::vector<Role> Roles;
  Labelled Label;
  std::shared_ptr<Labelled> LabelPtr;
};
DROVO_RT_RECORD(Step)
void DescribeRt(drovo::rt::RecordDescriber<Step>& d) {
  d.Named("example.com/fuzz", "Step");
  d.Field("Name", &Step::Name, R"(json:"name")");
  d.Field("Done", &Step::Done, R"(json:"done,omitempty")");
  d.Field("Count", &Step::Count);
  d.Field("Ratio", &Step::Ratio);
  d.Field("Blob", &Step::Blob);
  d.Field("ByNumber", &Step::ByNumber);
  d.Field("Next", &Step::Next);
  d.Field("Triple", &Step::Triple);
  // The empty name before the comma keeps the default key and applies only the string option.
  d.Field("Quoted", &Step::Quoted, R"(json:",string")");
  // Registered under the name Level although the member is Grade.
  d.Field("Level", &Step::Grade);
  d.Field("Roles", &Step::Roles);
  d.Field("Label", &Step::Label, R"(json:"label")");
  d.Field("LabelPtr", &Step::LabelPtr, R"(json:"label_ptr")");
}

struct State {
  std::map<std::string, std::vector<Step>> Steps;
  drovo::rt::Any Plugin;
};
DROVO_RT_RECORD(State)
void DescribeRt(drovo::rt::RecordDescriber<State>& d) {
  d.Named("example.com/fuzz", "State");
  d.Field("Steps", &State::Steps, R"(json:"steps")");
  d.Field("Plugin", &State::Plugin, R"(json:"plugin_states")");
}

// A fresh decoding target, set up as the caller's was.
template <typename T>
T Fresh() {
  return T{};
}
template <>
State Fresh<State>() {
  State state;
  state.Plugin = drovo::rt::MakeAny(std::make_shared<Step>());
  return state;
}

template <typename T>
void RoundTrip(const T& value) {
  CheckRoundTrip(
      value, [](drovo::rt::Value v) { return drovo::json::Marshal(v); },
      [](std::string_view text, drovo::rt::Value v) { return drovo::json::Unmarshal(text, v); },
      Fresh<T>, 0);
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  fuzz::State state = fuzz::Fresh<fuzz::State>();
  // A falsy Error means the decode succeeded, and only then is the value round-tripped.
  if (!drovo::json::Unmarshal(text, state)) fuzz::RoundTrip(state);
  drovo::rt::Any any;
  // The same text is also decoded into an untyped Any, exercising the dynamic path.
  if (!drovo::json::Unmarshal(text, drovo::rt::ValueOf(any))) fuzz::RoundTrip(any);
  return 0;
}
