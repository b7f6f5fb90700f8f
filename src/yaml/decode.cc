// Decoding of parsed YAML nodes into rt values, after go-yaml v3's decoder.
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/gofmt.h"
#include "fields.h"
#include "parse.h"
#include "registry.h"
#include "resolve.h"
#include "rt/base64.h"
#include "yaml/yaml.h"

namespace drovo::yaml {

namespace detail {
namespace {

// Collected joins entries after this prefix, and CallDecoder splits a custom decoder's message
// that starts with it back into entries of the current document.
constexpr std::string_view kTypeErrorPrefix = "yaml: unmarshal errors:\n  ";
// This bound counts nested Unmarshal calls on the decoder, including those made through aliases
// and merges.
constexpr int kMaxDepth = 10000;

using StringMap = std::map<std::string, rt::Any>;
using GeneralMap = std::map<rt::Any, rt::Any>;
using GenericList = std::vector<rt::Any>;

// Ends the whole decoding with `error` (go-yaml's failf); caught at the entry points below.
struct Fatal {
  // Thrown by Fail and caught only in DecodeNode, so a fatal error discards any type errors
  // collected so far.
  Error error;
};
[[noreturn]] void Fail(Error error) { throw Fatal{std::move(error)}; }

bool IsMerge(const Node* n) {
  // Only a plain untagged "<<" or one tagged !!merge is a merge key, so a quoted '<<' stays an
  // ordinary key.
  return n->kind == Node::Kind::kScalar && n->value == "<<" &&
         (n->tag == "!!merge" || (n->tag.empty() && n->style == Node::Style::kPlain));
}

// go-yaml's isStringMap: every key is text (or a merge), so a dynamic value gets
// map[string]interface{} rather than map[interface{}]interface{}.
bool IsStringMap(const Node* n) {
  // Only the even positions are keys; each value sits in the slot after its key.
  for (size_t i = 0; i < n->content.size(); i += 2) {
    std::string tag = n->content[i]->ShortTag();
    if (tag != "!!str" && tag != "!!merge") return false;
  }
  return true;
}

const Node* Target(const Node* n) {
  // An alias whose anchor is unknown is returned unchanged, so callers see an alias node rather
  // than a target.
  return n->kind == Node::Kind::kAlias && n->alias ? n->alias : n;
}

// go-yaml's ratio of alias expansions allowed for a number of decoded nodes.
double AllowedAliasRatio(int decode_count) {
  // Worked values: 400000 nodes allow 0.99; 2200000 allow 0.99 - 0.89 * 0.5 = 0.545; 4000000 or
  // more allow 0.10.
  constexpr double kLow = 400000, kHigh = 4000000;
  if (decode_count <= kLow) return 0.99;
  if (decode_count >= kHigh) return 0.10;
  return 0.99 - 0.89 * ((decode_count - kLow) / (kHigh - kLow));
}

class Decoder {
 public:
  explicit Decoder(bool known_fields) : known_fields_(known_fields) {}

  std::vector<std::string> errors;

  bool Unmarshal(const Node* n, rt::Value out) {
    ++decode_count_;
    if (alias_depth_ > 0) ++alias_count_;
    // The check applies only once more than 100 nodes were reached through aliases and more than
    // 1000 in total, so small documents with many aliases are never refused.
    if (alias_count_ > 100 && decode_count_ > 1000 &&
        static_cast<double>(alias_count_) / decode_count_ > AllowedAliasRatio(decode_count_)) {
      Fail(Error::New("yaml: document contains excessive aliasing"));
    }
    if (depth_ >= kMaxDepth) Fail(Errorf("yaml: exceeded max depth of %d", kMaxDepth));
    ++depth_;
    bool good = UnmarshalNode(n, out);
    --depth_;
    return good;
  }

 private:
  bool UnmarshalNode(const Node* n, rt::Value out) {
    if (n->kind == Node::Kind::kAlias) return Alias(n, out);
    // A null node skips pointer following and custom decoders, so Null can reset the pointer
    // itself instead of allocating a target for it.
    if (n->ShortTag() != "!!null") {
      // Follow (allocating) pointers; a type with its own decoder takes over at any level.
      for (;;) {
        if (out.kind() == rt::Kind::kPointer) {
          rt::Value target = out.Elem();
          // An existing pointee is reused and a nil pointer gets a new one, which is how values
          // already in a record are filled in place.
          out = target.valid() ? target : out.AllocElem();
          continue;
        }
        // The codec lookup runs at every pointer level and at the final type, so a registered type
        // takes over wherever it appears.
        if (DecodeFn fn = detail::Codecs().DecoderOf(out.type())) return CallDecoder(fn, n, out);
        break;
      }
    }
    switch (n->kind) {
      case Node::Kind::kScalar:
        return Scalar(n, out);
      case Node::Kind::kMapping:
        return Mapping(n, out);
      case Node::Kind::kSequence:
        return Sequence(n, out);
      case Node::Kind::kAlias:
        break;
    }
    return false;
  }

  bool CallDecoder(const DecodeFn& fn, const Node* n, rt::Value out) {
    Error err = fn(*n, out);
    if (!err) return true;
    const std::string& msg = err.message();
    if (msg.compare(0, kTypeErrorPrefix.size(), kTypeErrorPrefix) == 0) {
      size_t start = kTypeErrorPrefix.size();
      for (;;) {
        size_t end = msg.find("\n  ", start);
        errors.push_back(
            msg.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 3;
      }
      return false;
    }
    Fail(err);
  }

  bool Alias(const Node* n, rt::Value out) {
    if (n->alias == nullptr) Fail(Errorf("yaml: unknown anchor '%s' referenced", n->value));
    // in_progress_ holds the anchors being expanded, so "a: &a [*a]" fails as soon as the alias is
    // reached inside its own anchor.
    if (in_progress_.count(n->alias))
      Fail(Errorf("yaml: anchor '%s' value contains itself", n->value));
    in_progress_.insert(n->alias);
    ++alias_depth_;
    bool good = Unmarshal(n->alias, out);
    --alias_depth_;
    in_progress_.erase(n->alias);
    return good;
  }

  void TypeError(const Node* n, std::string tag, rt::Value out) {
    // An explicit tag on the node replaces the resolved one in the message.
    if (!n->tag.empty()) tag = n->tag;
    std::string value;
    if (tag != "!!seq" && tag != "!!map") {
      // Values longer than 10 characters keep their first 7 plus "...": "a long text here" prints
      // as `a long ...`; sequences and mappings print no value.
      value = n->value.size() > 10 ? " `" + n->value.substr(0, 7) + "...`" : " `" + n->value + "`";
    }
    errors.push_back(Sprintf("line %d: cannot unmarshal %s%s into %s", n->line, ShortTag(tag),
                             value, out.type()->String()));
  }

  // For any other kind a null returns false without adding an entry, so a null given to an int
  // leaves the int unchanged and reports nothing.
  static bool Null(rt::Value out) {
    switch (out.kind()) {
      case rt::Kind::kInterface:
      case rt::Kind::kPointer:
      case rt::Kind::kMap:
      case rt::Kind::kSlice:
        out.SetZero();
        return true;
      default:
        return false;
    }
  }

  static rt::Any Generic(const Resolved& r, const std::string& text) {
    switch (r.kind) {
      case Resolved::Kind::kNull:
        return rt::Any();
      case Resolved::Kind::kBool:
        return rt::MakeAny(r.b);
      case Resolved::Kind::kInt:
        // Dynamic integers are held as long and the unsigned ones as unsigned long long.
        return rt::MakeAny(static_cast<long>(r.i));
      case Resolved::Kind::kUint:
        return rt::MakeAny(static_cast<unsigned long long>(r.u));
      case Resolved::Kind::kFloat:
        return rt::MakeAny(r.f);
      case Resolved::Kind::kString:
      case Resolved::Kind::kTimestamp:
        // Timestamps stay as their text, since no time type is produced.
        return rt::MakeAny(text);
    }
    return rt::Any();
  }

  bool Scalar(const Node* n, rt::Value out) {
    Resolved r;
    std::string binary;  // the decoded bytes of a !!binary scalar
    // Quoted, block and !!str scalars skip resolution, so "12" in quotes can never become an int.
    if (n->IndicatedString()) {
      r.tag = "!!str";
    } else {
      std::string error;
      r = Resolve(ShortTag(n->tag), n->value, &error);
      if (!error.empty()) Fail(Error::New("yaml: " + error));
      if (r.tag == "!!binary") {
        size_t bad = 0;
        auto data = rt::Base64Decode(n->value, &bad);
        if (!data) Fail(Error::New("yaml: !!binary value contains invalid base64 data"));
        binary = std::move(*data);
      }
    }
    if (r.kind == Resolved::Kind::kNull) return Null(out);
    rt::Kind kind = out.kind();
    bool is_binary = r.tag == "!!binary";
    if (kind == rt::Kind::kString) {
      // A string target takes the raw text, so "012" and "1.10" keep their spelling, or it takes
      // the decoded bytes of a !!binary.
      out.SetString(is_binary ? binary : n->value);
      return true;
    }
    if (kind == rt::Kind::kInterface) {
      out.SetDynamic(is_binary ? rt::MakeAny(std::move(binary)) : Generic(r, n->value));
      return true;
    }
    if (rt::IsSignedInt(kind)) {
      constexpr double kTwo63 = 9223372036854775808.0;
      // OverflowInt measures against the target's width, so 128 fails into int8 but fits int.
      if (r.kind == Resolved::Kind::kInt && !out.OverflowInt(r.i)) {
        out.SetInt(r.i);
        return true;
      }
      // The guard keeps the cast to int64 defined for unsigned values above INT64_MAX, which then
      // fall through to a type error.
      if (r.kind == Resolved::Kind::kUint && r.u <= static_cast<uint64_t>(INT64_MAX) &&
          !out.OverflowInt(static_cast<int64_t>(r.u))) {
        out.SetInt(static_cast<int64_t>(r.u));
        return true;
      }
      // go-yaml truncates a fraction; a value that loses part of itself silently is a fault,
      // so only whole floats fit an integer.
      if (r.kind == Resolved::Kind::kFloat && r.f >= -kTwo63 && r.f < kTwo63 &&
          r.f == std::trunc(r.f) && !out.OverflowInt(static_cast<int64_t>(r.f))) {
        out.SetInt(static_cast<int64_t>(r.f));
        return true;
      }
    } else if (rt::IsUnsignedInt(kind)) {
      constexpr double kTwo64 = 18446744073709551616.0;
      // A negative integer never fits an unsigned field: -1 into uint32 is a type error.
      if (r.kind == Resolved::Kind::kInt && r.i >= 0 &&
          !out.OverflowUint(static_cast<uint64_t>(r.i))) {
        out.SetUint(static_cast<uint64_t>(r.i));
        return true;
      }
      if (r.kind == Resolved::Kind::kUint && !out.OverflowUint(r.u)) {
        out.SetUint(r.u);
        return true;
      }
      if (r.kind == Resolved::Kind::kFloat && r.f >= 0 && r.f < kTwo64 && r.f == std::trunc(r.f) &&
          !out.OverflowUint(static_cast<uint64_t>(r.f))) {
        out.SetUint(static_cast<uint64_t>(r.f));
        return true;
      }
    } else if (kind == rt::Kind::kBool) {
      if (r.kind == Resolved::Kind::kBool) {
        out.SetBool(r.b);
        return true;
      }
      if (r.kind == Resolved::Kind::kString) {
        // YAML 1.1 spellings, accepted only into a typed boolean.
        for (std::string_view t : {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"}) {
          if (n->value == t) {
            out.SetBool(true);
            return true;
          }
        }
        for (std::string_view f : {"n", "N", "no", "No", "NO", "off", "Off", "OFF"}) {
          if (n->value == f) {
            out.SetBool(false);
            return true;
          }
        }
      }
    } else if (rt::IsFloat(kind)) {
      // Integers widen into float fields, so "f: 7" gives 7.
      if (r.kind == Resolved::Kind::kInt) {
        out.SetFloat(static_cast<double>(r.i));
        return true;
      }
      if (r.kind == Resolved::Kind::kUint) {
        out.SetFloat(static_cast<double>(r.u));
        return true;
      }
      if (r.kind == Resolved::Kind::kFloat) {
        out.SetFloat(r.f);
        return true;
      }
    }
    // A mismatch adds one entry and returns false; it does not stop the rest of the document.
    TypeError(n, r.tag, out);
    return false;
  }

  bool Sequence(const Node* n, rt::Value out) {
    size_t l = n->content.size();
    switch (out.kind()) {
      case rt::Kind::kSlice:
        // Shrinking to zero and then growing drops the old elements, so a sequence replaces a
        // slice instead of appending to it.
        out.Resize(0);
        out.Resize(l);
        break;
      case rt::Kind::kArray:
        // An array needs exactly as many elements as the sequence, and a mismatch is fatal.
        if (l != out.Len())
          Fail(Errorf("yaml: invalid array: want %d elements but got %d", out.Len(), l));
        break;
      case rt::Kind::kInterface: {
        rt::Any list = rt::MakeAny(GenericList());
        // A dynamic target gets a fresh generic list, filled by the slice case of this same
        // method.
        Sequence(n, list.value());
        out.SetDynamic(list);
        return true;
      }
      default:
        TypeError(n, "!!seq", out);
        return false;
    }
    // j counts the elements that decoded; a failed one is overwritten by the next, so [1, x, 3]
    // into a list of ints gives [1, 3] plus one type error.
    size_t j = 0;
    for (size_t i = 0; i < l; ++i) {
      rt::Value e = out.Index(j);
      e.SetZero();
      if (Unmarshal(n->content[i], e)) ++j;
    }
    if (out.kind() == rt::Kind::kSlice) out.Resize(j);
    return true;
  }

  // Text of a mapping key for the checks on keys (duplicates, merged fields).
  static bool KeyText(const Node* k, std::string* text) {
    // Aliases are followed to their scalar text; keys that are sequences or mappings have no text
    // and are left out of these checks.
    const Node* t = Target(k);
    if (t->kind != Node::Kind::kScalar) return false;
    *text = t->value;
    return true;
  }

  bool Mapping(const Node* n, rt::Value out) {
    size_t l = n->content.size();
    size_t before = errors.size();
    // go-yaml's check of repeated keys compares kind and text only; the tags must agree too,
    // or a map whose keys differ only in type (1 and "1", a !!binary key and its base64 text)
    // could be written but not read back.
    std::vector<std::string> tags(l / 2);
    // Tags are computed once per key; every key is then compared with each later one. 1 (!!int)
    // and "1" (!!str) stay distinct, while 'a' and a (both !!str) are reported as a repeat.
    for (size_t i = 0; i + 1 < l; i += 2) tags[i / 2] = n->content[i]->ShortTag();
    for (size_t i = 0; i + 1 < l; i += 2) {
      const Node* ni = n->content[i];
      for (size_t j = i + 2; j + 1 < l; j += 2) {
        const Node* nj = n->content[j];
        if (ni->kind == nj->kind && ni->value == nj->value && tags[i / 2] == tags[j / 2]) {
          errors.push_back(Sprintf("line %d: mapping key %s already defined at line %d", nj->line,
                                   Quote(nj->value), ni->line));
        }
      }
    }
    // Repeated keys make only this mapping fail, with entries added; the rest of the document
    // still decodes.
    if (errors.size() > before) return false;
    switch (out.kind()) {
      case rt::Kind::kStruct:
        return MappingRecord(n, out);
      case rt::Kind::kMap:
        return MappingMap(n, out);
      case rt::Kind::kInterface: {
        // Keys that are all text or merges give a string-keyed map; one other key, such as 1 or ~,
        // gives a map keyed by dynamic values.
        rt::Any map = IsStringMap(n) ? rt::MakeAny(StringMap()) : rt::MakeAny(GeneralMap());
        MappingMap(n, map.value());
        out.SetDynamic(map);
        return true;
      }
      default:
        TypeError(n, "!!map", out);
        return false;
    }
  }

  // Takes the keys set by a merging parent (they win over merged ones) for this mapping only.
  std::set<std::string>* TakeMerged() { return std::exchange(merged_fields_, nullptr); }

  bool MappingMap(const Node* n, rt::Value out) {
    std::set<std::string>* merged = TakeMerged();
    const rt::Type* key_type = out.type()->key();
    const rt::Type* elem_type = out.type()->elem();
    // is_new records whether the map held no entries before decoding, which decides below whether
    // a null may add an entry.
    bool is_new = out.Len() == 0;
    const Node* merge = nullptr;
    for (size_t i = 0; i + 1 < n->content.size(); i += 2) {
      const Node* kn = n->content[i];
      const Node* vn = n->content[i + 1];
      if (IsMerge(kn)) {
        merge = vn;
        continue;
      }
      rt::Any key = rt::Any::New(key_type);
      if (!Unmarshal(kn, key.value())) continue;
      if (merged) {
        std::string text;
        if (KeyText(kn, &text)) {
          // The first writer wins: the parent's own keys and earlier merged keys block later ones,
          // and each key taken is added so later merges skip it.
          if (merged->count(text)) continue;
          merged->insert(text);
        }
      }
      rt::Value k = key.value();
      if (k.kind() == rt::Kind::kInterface) k = k.Elem();
      // A key that decoded into a map or a list is fatal, since it cannot be used as a map key.
      if (k.valid() && (k.kind() == rt::Kind::kMap || k.kind() == rt::Kind::kSlice)) {
        Fail(Errorf("yaml: invalid map key: %v", k));
      }
      rt::Any elem = rt::Any::New(elem_type);
      bool null_value = vn->ShortTag() == "!!null";
      // A null that leaves the element unset still stores a zero entry, but only when the map
      // started empty or lacks the key, so it never wipes out an existing value.
      if (Unmarshal(vn, elem.value()) ||
          (null_value && (is_new || !out.MapIndex(key.value()).valid()))) {
        out.SetMapIndex(key.value(), elem.value());
      }
    }
    // Only the last "<<" of a mapping is kept and is applied after all its own keys.
    if (merge) Merge(n, merge, out);
    return true;
  }

  bool MappingRecord(const Node* n, rt::Value out) {
    std::set<std::string>* merged = TakeMerged();
    auto info_or = InfoOf(out.type());
    if (!info_or.ok()) Fail(info_or.error());
    const RecordInfo& info = **info_or;
    rt::Value inline_map;
    if (info.inline_map >= 0) inline_map = out.Field(static_cast<size_t>(info.inline_map));
    // One flag per field catches a second key that lands on a field already set.
    std::vector<bool> done(info.fields.size());
    for (size_t i = 0; i + 1 < n->content.size(); i += 2) {
      const Node* kn = n->content[i];
      const Node* vn = n->content[i + 1];
      if (IsMerge(kn)) {
        Merge(n, vn, out);
        continue;
      }
      std::string name;
      // A key that is not text adds a type error and its entry is skipped.
      if (!Unmarshal(kn, rt::ValueOf(name))) continue;
      if (merged) {
        if (merged->count(name)) continue;
        merged->insert(name);
      }
      auto it = info.by_key.find(name);
      if (it != info.by_key.end()) {
        const FieldInfo& f = info.fields[static_cast<size_t>(it->second)];
        if (done[static_cast<size_t>(f.id)]) {
          errors.push_back(Sprintf("line %d: field %s already set in type %s", kn->line, name,
                                   out.type()->String()));
          continue;
        }
        done[static_cast<size_t>(f.id)] = true;
        // The field's own result is ignored; any type error it hit is already in the list.
        Unmarshal(vn, FieldAt(out, f.path, true));
      } else if (inline_map.valid()) {
        rt::Any value = rt::Any::New(inline_map.type()->elem());
        Unmarshal(vn, value.value());
        rt::Any key = rt::Any::New(inline_map.type()->key());
        key.value().SetString(name);
        inline_map.SetMapIndex(key.value(), value.value());
      } else if (known_fields_) {
        errors.push_back(Sprintf("line %d: field %s not found in type %s", kn->line, name,
                                 out.type()->String()));
      }
    }
    return true;
  }

  void Merge(const Node* parent, const Node* merge, rt::Value out) {
    // The set starts with the parent's own keys and is shared by every merged item, so own keys
    // beat merged ones and earlier items of a sequence beat later ones.
    std::set<std::string> fields;
    for (size_t i = 0; i + 1 < parent->content.size(); i += 2) {
      std::string text;
      if (!IsMerge(parent->content[i]) && KeyText(parent->content[i], &text)) fields.insert(text);
    }
    auto want_map = [] {
      Fail(Error::New("yaml: map merge requires map or sequence of maps as the value"));
    };
    auto is_map = [](const Node* m) { return Target(m)->kind == Node::Kind::kMapping; };
    // Only a sequence written directly after "<<" is taken item by item; an alias to a sequence
    // reaches the else branch and fails the mapping check.
    if (Target(merge)->kind == Node::Kind::kSequence && merge->kind == Node::Kind::kSequence) {
      for (const Node* item : merge->content) {
        if (!is_map(item)) want_map();
        // The set is handed over again before each item because the receiving mapping takes it and
        // clears it.
        merged_fields_ = &fields;
        Unmarshal(item, out);
      }
    } else {
      if (!is_map(merge)) want_map();
      merged_fields_ = &fields;
      Unmarshal(merge, out);
    }
    // Clearing here ensures a target that never took the set, such as a type with its own decoder,
    // leaves nothing behind for a later mapping.
    merged_fields_ = nullptr;
  }

  bool known_fields_;
  int decode_count_ = 0;
  int alias_count_ = 0;
  int alias_depth_ = 0;
  int depth_ = 0;
  std::set<const Node*> in_progress_;
  // Points at the set local to Merge and does not own it; it is valid only during that call.
  std::set<std::string>* merged_fields_ = nullptr;
};

// Entries are joined after the shared prefix in the same format that CallDecoder splits.
Error Collected(const std::vector<std::string>& errors) {
  if (errors.empty()) return Error();
  std::string text(kTypeErrorPrefix);
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i) text += "\n  ";
    text += errors[i];
  }
  return Error::New(std::move(text));
}

Error DecodeNode(const Node* root, rt::Value target, bool known_fields) {
  // With no root there is no error and the target is left untouched.
  if (root == nullptr) return Error();
  Decoder d(known_fields);
  try {
    d.Unmarshal(root, target);
  } catch (const Fatal& fatal) {
    // A fatal error is returned alone; type errors collected before it are dropped.
    return fatal.error;
  }
  return Collected(d.errors);
}

}  // namespace
}  // namespace detail

std::string Node::ShortTag() const {
  if (!tag.empty()) return detail::ShortTag(tag);
  switch (kind) {
    case Kind::kMapping:
      return "!!map";
    case Kind::kSequence:
      return "!!seq";
    case Kind::kAlias:
      // An alias with no known anchor has an empty short tag.
      return alias ? alias->ShortTag() : "";
    case Kind::kScalar:
      if (IndicatedString()) return "!!str";
      // Untagged plain scalars are resolved from their text, so "1" is !!int and "plain" is !!str.
      return detail::Resolve("", value, nullptr).tag;
  }
  return "";
}

bool Node::IndicatedString() const {
  if (kind != Kind::kScalar) return false;
  if (!tag.empty()) return detail::ShortTag(tag) == "!!str";
  return style == Style::kSingleQuoted || style == Style::kDoubleQuoted ||
         style == Style::kLiteral || style == Style::kFolded;
}

// Decoding from a node is never strict, so unknown keys inside a custom decoder's section are
// ignored.
Error Node::Decode(rt::Value target) const { return detail::DecodeNode(this, target, false); }

Error Unmarshal(std::string_view text, rt::Value target, const DecodeOptions& options) {
  detail::Stream stream{std::string(text)};
  auto doc = stream.Next();
  if (!doc.ok()) return doc.error();
  // An empty stream has no document and yields no error, leaving the target unchanged.
  if (!*doc) return Error();
  return detail::DecodeNode((*doc)->root, target, options.known_fields);
}

// A sentinel that callers compare against with Is once the stream is exhausted.
const Error Decoder::kEOF = Error::New("EOF");

struct Decoder::State {
  State(std::string text, DecodeOptions opts) : stream(std::move(text)), options(opts) {}
  detail::Stream stream;
  DecodeOptions options;
};

Decoder::Decoder(std::string text, DecodeOptions options)
    : state_(std::make_unique<State>(std::move(text), options)) {}
Decoder::~Decoder() = default;

Error Decoder::Decode(rt::Value target) {
  auto doc = state_->stream.Next();
  if (!doc.ok()) return doc.error();
  // Each call consumes the next document from the shared stream; after the last one, every call
  // returns kEOF.
  if (!*doc) return kEOF;
  return detail::DecodeNode((*doc)->root, target, state_->options.known_fields);
}

}  // namespace drovo::yaml
