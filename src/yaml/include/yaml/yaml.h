// YAML reading and writing on the reflection layer, with go-yaml v3's behaviour.
//
// Decoding maps a document onto any described value: record fields by their `yaml` tag (or the
// lower-cased field name), `omitempty`, `inline` and `-` honoured; plain scalars resolved as
// go-yaml resolves them (only true/false spellings are booleans; quoted scalars stay text);
// problems of one document collected into one error
//     yaml: unmarshal errors:
//       line 3: cannot unmarshal !!str `abc` into int
// Syntax errors read "yaml: line N: <message>". Decoding fills an existing value in place:
// existing pointers are followed, nil ones allocated. Into dynamic values, mappings become
// map[string]interface{} when every key is text, else map[interface{}]interface{}
// (std::map<rt::Any, rt::Any>); !!binary scalars are decoded into text (a string or a dynamic
// value; other targets get a type error, as in go-yaml); timestamps stay text, as there is no
// time type. Keys that differ in their resolved tag only (1 and "1") are different keys, not a
// repeated one as go-yaml says.
//
// Encoding writes go-yaml's block style with four-space indentation: record fields in
// declaration order, map keys sorted, text that would read back as another type quoted,
// multi-line text as literal blocks, text that is not UTF-8 as !!binary base64. Where go-yaml's
// text would not read back, it differs: a float key of a map[interface{}]V that reads like an
// integer is tagged !!float, and a !!binary block our reader cannot read is double-quoted.
//
// Types may have their own decoder or encoder (go-yaml's Unmarshaler/Marshaler), registered
// process-wide with SetDecoder/SetEncoder.
//
// Thread safety: the functions may be called from several threads at once on different values;
// the custom codec registry is internally locked.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "rt/native.h"
#include "rt/value.h"

namespace drovo::yaml {

// One node of a parsed document (go-yaml's yaml.Node). Nodes are owned by the parsed document
// and valid for the duration of the call that hands them out.
struct Node {
  enum class Kind { kScalar, kMapping, kSequence, kAlias };
  // How the node was written (go-yaml's Style without TaggedStyle: an explicit tag shows in
  // `tag`). Scalars are plain, quoted or block scalars; collections are flow or block.
  enum class Style { kPlain, kSingleQuoted, kDoubleQuoted, kLiteral, kFolded, kFlow, kBlock };

  Kind kind = Kind::kScalar;
  Style style = Style::kPlain;
  // The tag as written in short form ("!!str", "!custom"), empty when the node has none or only
  // the non-specific "!".
  std::string tag;
  // Scalar text; alias and anchor name for aliases.
  std::string value;
  std::string anchor;
  int line = 0;    // 1-based
  int column = 0;  // 1-based
  // Mapping: key, value, key, value, ...; sequence: the items.
  std::vector<const Node*> content;
  // Aliases: the node the alias refers to.
  const Node* alias = nullptr;

  // The node's resolved short tag: "!!str", "!!int", "!!float", "!!bool", "!!null",
  // "!!timestamp", "!!merge", "!!map", "!!seq", or the explicit tag.
  std::string ShortTag() const;
  // A scalar that is text whatever it reads like: tagged !!str, or quoted or a block scalar
  // without a tag (go-yaml's indicatedString).
  bool IndicatedString() const;

  // Decodes this node into `target` with a fresh decoder that ignores unknown keys (go-yaml's
  // Node.Decode). Problems come back as one "yaml: unmarshal errors:" error.
  Error Decode(rt::Value target) const;
};

struct DecodeOptions {
  // Unknown mapping keys of records are errors: "line %d: field %s not found in type %s".
  bool known_fields = false;
};

// Decodes the first document of `text` into `target`. An empty document leaves it unchanged.
Error Unmarshal(std::string_view text, rt::Value target, const DecodeOptions& options = {});
template <typename T>
Error Unmarshal(std::string_view text, T& out, const DecodeOptions& options = {}) {
  return Unmarshal(text, rt::ValueOf(out), options);
}

// Reads the documents of one stream in turn (go-yaml's Decoder).
class Decoder {
 public:
  explicit Decoder(std::string text, DecodeOptions options = {});
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes the next document into `target`. At the end of the stream returns an error whose
  // message is "EOF" (Error::Is(kEOF)).
  Error Decode(rt::Value target);

  static const Error kEOF;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One YAML document (ending with a newline) for `value`.
Result<std::string> Marshal(rt::Value value);
template <typename T>
Result<std::string> Marshal(const T& value) {
  return Marshal(rt::ValueOf(value));
}

// A decoder of one type: fills `target` (a view of that type) from `node`. Returning an error
// made by Node::Decode adds its problems to the document's list; any other error ends the whole
// decoding with that error.
using DecodeFn = std::function<Error(const Node& node, rt::Value target)>;
// An encoder of one type: the value to write in place of `value`.
using EncodeFn = std::function<Result<rt::Any>(rt::Value value)>;

// Registers (or, with an empty function, removes) the decoder/encoder of `type`.
void SetDecoder(const rt::Type* type, DecodeFn fn);
void SetEncoder(const rt::Type* type, EncodeFn fn);

}  // namespace drovo::yaml
