// Encoding of rt values as YAML, after go-yaml v3's encoder.
#include <algorithm>
#include <string>
#include <vector>

#include "base/gofmt.h"
#include "base/utf8.h"
#include "emit.h"
#include "fields.h"
#include "registry.h"
#include "resolve.h"
#include "rt/base64.h"
#include "rt/strconv.h"
#include "yaml/yaml.h"

namespace drovo::yaml {

namespace detail {
namespace {

// Turns a reflected rt value into a tree of OutNode scalars, sequences and mappings, then hands
// the root to EmitDocument for the text. Encoder walks the value recursively and dispatches on
// kind to MapNode, RecordNode, StringNode or plain scalar text. A custom encoder registered for
// the exact type replaces the value before its kind is looked at. Errors at any depth are thrown
// as Fatal and caught once in the top-level Marshal, which turns them into the Result. kMaxDepth
// bounds the recursion, so very deep or cyclic pointer structures end in an error instead of
// unbounded recursion.
constexpr int kMaxDepth = 10000;

// Carries an Error out of any depth of the walk; only the top-level Marshal catches it, so every
// Fail must run inside that try block.
struct Fatal {
  Error error;
};
[[noreturn]] void Fail(Error error) { throw Fatal{std::move(error)}; }

// go-yaml's encodeBase64: lines of 70 characters, each followed by a line break when there is
// more than one.
std::string Base64Lines(std::string_view in) {
  constexpr size_t kLineLen = 70;
  std::string encoded = rt::Base64Encode(in);
  // lines is 1 only when the encoding is shorter than 70 characters; that text is returned
  // unbroken. Example: 60 bytes encode to 80 characters, lines = 2, giving 70 characters, a break,
  // 10 characters and a break. An encoding of exactly 70 characters also gives 2 and is written as
  // one line plus a break.
  size_t lines = encoded.size() / kLineLen + 1;
  if (lines == 1) return encoded;
  std::string out;
  for (size_t i = 0; i < encoded.size(); i += kLineLen) {
    // The last chunk may be shorter; append clamps the count to what remains.
    out.append(encoded, i, kLineLen);
    out.push_back('\n');
  }
  return out;
}

OutNode Plain(std::string text) {
  OutNode n;
  n.text = std::move(text);
  return n;
}

// go-yaml's stringv: quote what would read back as another type, literal blocks for
// multi-line text, base64 for text that is not UTF-8.
OutNode StringNode(std::string_view s, bool flow) {
  OutNode n;
  bool can_use_plain = true;
  if (!utf8::Valid(s)) {
    n.tag = "!!binary";
    n.text = Base64Lines(s);
  } else {
    n.text = std::string(s);
    // Reads the text as if it were written plain; any tag other than !!str (for example "123" or
    // "true") forces quoting.
    Resolved r = Resolve("", s, nullptr);
    // "<<" is quoted too: go-yaml writes it plain, and then reads it back as a merge key.
    can_use_plain = r.tag == "!!str" && !IsBase60Float(s) && !IsOldBool(s) && s != "<<";
  }
  // Tested on n.text, so base64 output of more than one line also becomes a literal block, or
  // double-quoted in flow. Line breaks take precedence over the plain-or-quoted choice.
  if (n.text.find('\n') != std::string::npos) {
    n.style = flow ? OutNode::Style::kDoubleQuoted : OutNode::Style::kLiteral;
  } else if (can_use_plain) {
    n.style = OutNode::Style::kPlain;
  } else {
    n.style = OutNode::Style::kDoubleQuoted;
  }
  return n;
}

// Strips interfaces and pointers down to the value they hold, stopping at a nil one, so keys are
// ordered by what they point to.
rt::Value Indirect(rt::Value v) {
  while ((v.kind() == rt::Kind::kInterface || v.kind() == rt::Kind::kPointer) && !v.IsNil())
    v = v.Elem();
  return v;
}

// go-yaml's ordering of map keys: numbers by value, text in natural order (digit runs compared
// as numbers), otherwise by kind.
bool KeyFloat(const rt::Value& v, double* f) {
  rt::Kind k = v.kind();
  if (rt::IsSignedInt(k))
    *f = static_cast<double>(v.Int());
  else if (rt::IsUnsignedInt(k))
    *f = static_cast<double>(v.Uint());
  else if (rt::IsFloat(k))
    *f = v.Float();
  else if (k == rt::Kind::kBool)
    *f = v.Bool() ? 1 : 0;
  else
    return false;
  return true;
}

// Every code point from 0xAA up counts as a letter, so non-ASCII text sorts with letters, and
// ASCII punctuation does not.
bool IsLetter(char32_t r) { return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r >= 0xAA; }
bool IsDigit(char32_t r) { return r >= '0' && r <= '9'; }

// A step of zero width is taken as one byte, so invalid UTF-8 still advances and cannot loop
// forever.
std::vector<char32_t> Runes(std::string_view s) {
  std::vector<char32_t> out;
  while (!s.empty()) {
    auto [r, w] = utf8::Decode(s);
    out.push_back(r);
    s.remove_prefix(w ? w : 1);
  }
  return out;
}

// Example: "a2" against "a10": the 'a's match, with digits false; then '2' and '1' are not
// letters, the runs read 2 and 10, and "a2" sorts first. "B" against "a1" compares code points, so
// "B" comes first.
bool KeyLess(rt::Value a, rt::Value b) {
  a = Indirect(a);
  b = Indirect(b);
  double af, bf;
  bool aok = KeyFloat(a, &af), bok = KeyFloat(b, &bf);
  if (aok && bok) {
    if (af != bf) return af < bf;
    // Equal numbers of different kinds fall back to kind order, so the comparison stays strict.
    if (a.kind() != b.kind()) return a.kind() < b.kind();
    return false;
  }
  // Unless both are text, order is by kind alone. This also covers a number against a string.
  if (a.kind() != rt::Kind::kString || b.kind() != rt::Kind::kString) return a.kind() < b.kind();
  std::vector<char32_t> ar = Runes(a.String()), br = Runes(b.String());
  bool digits = false;
  for (size_t i = 0; i < ar.size() && i < br.size(); ++i) {
    if (ar[i] == br[i]) {
      digits = IsDigit(ar[i]);
      continue;
    }
    bool al = IsLetter(ar[i]), bl = IsLetter(br[i]);
    if (al && bl) return ar[i] < br[i];
    // Exactly one is a letter. Right after equal digits the letter sorts first; otherwise the
    // non-letter does.
    if (al || bl) return digits ? al : bl;
    // Digit runs are compared as numbers; long runs wrap around as in go-yaml (int64).
    uint64_t an = 0, bn = 0;
    // A differing run that begins with '0' is seeded with 1 when the equal digits before it
    // include a nonzero digit, so those zeros keep their weight. With no such digit they are
    // leading zeros worth nothing, and equal values fall to run length: "7" sorts before "007".
    if (ar[i] == '0' || br[i] == '0') {
      for (size_t j = i; j-- > 0 && IsDigit(ar[j]);) {
        if (ar[j] != '0') {
          an = bn = 1;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    for (; ai < ar.size() && IsDigit(ar[ai]); ++ai) an = an * 10 + (ar[ai] - '0');
    for (; bi < br.size() && IsDigit(br[bi]); ++bi) bn = bn * 10 + (br[bi] - '0');
    if (an != bn) return static_cast<int64_t>(an) < static_cast<int64_t>(bn);
    if (ai != bi) return ai < bi;
    return ar[i] < br[i];
  }
  // One text is a prefix of the other, so the shorter one sorts first.
  return ar.size() < br.size();
}

// go-yaml's isZero for omitempty: records are empty when all exported fields are; arrays never.
bool IsEmpty(const rt::Value& v) {
  if (v.kind() != rt::Kind::kStruct) return v.IsEmpty();
  for (size_t i = 0; i < v.NumFields(); ++i) {
    if (v.FieldInfo(i).exported && !IsEmpty(v.Field(i))) return false;
  }
  return true;
}

// Holds only the current nesting depth; a fresh instance serves each top-level Marshal call.
class Encoder {
 public:
  // Each nested value passes through here, including pointer and interface hops and custom-encoder
  // replacements, so each counts toward the depth limit. A Fail skips the decrement; the encoder
  // is discarded afterwards.
  OutNode Marshal(rt::Value in, bool flow) {
    if (depth_ >= kMaxDepth) Fail(Errorf("yaml: value nested deeper than %d levels", kMaxDepth));
    ++depth_;
    OutNode n = MarshalValue(in, flow);
    --depth_;
    return n;
  }

 private:
  OutNode MarshalValue(rt::Value in, bool flow) {
    // An invalid value or nil pointer is handled before the codec lookup, so a registered encoder
    // never sees a nil pointer.
    if (!in.valid() || (in.kind() == rt::Kind::kPointer && in.IsNil())) return Plain("null");
    // The replacement goes back through Marshal, so it may have its own encoder or kind dispatch,
    // and a chain of replacements is bounded by the depth check.
    if (EncodeFn fn = detail::Codecs().EncoderOf(in.type())) {
      Result<rt::Any> replacement = fn(in);
      if (!replacement.ok()) Fail(replacement.error());
      if (replacement->IsNil()) return Plain("null");
      return Marshal(replacement->value(), flow);
    }
    rt::Kind k = in.kind();
    switch (k) {
      case rt::Kind::kInterface:
        return Marshal(in.Elem(), flow);
      case rt::Kind::kPointer:
        return Marshal(in.Elem(), flow);
      case rt::Kind::kMap:
        return MapNode(in, flow);
      case rt::Kind::kStruct:
        return RecordNode(in, flow);
      case rt::Kind::kSlice:
      case rt::Kind::kArray: {
        OutNode n;
        n.kind = OutNode::Kind::kSequence;
        n.flow = flow;
        // Only the sequence itself takes the flow flag; its items are marshalled with flow off.
        for (size_t i = 0; i < in.Len(); ++i) n.items.push_back(Marshal(in.Index(i), false));
        return n;
      }
      case rt::Kind::kString:
        return StringNode(in.String(), flow);
      case rt::Kind::kBool:
        return Plain(in.Bool() ? "true" : "false");
      case rt::Kind::kFloat32:
      case rt::Kind::kFloat64: {
        // Bit size 32 prints float32 values at their own precision: 0.1f is written "0.1". 1e6
        // comes out "1e+06". The infinity and NaN spellings are then mapped to YAML's.
        std::string s = rt::FormatFloat(in.Float(), 'g', k == rt::Kind::kFloat32 ? 32 : 64);
        if (s == "+Inf")
          s = ".inf";
        else if (s == "-Inf")
          s = "-.inf";
        else if (s == "NaN")
          s = ".nan";
        return Plain(s);
      }
      default:
        // Any kind not handled above fails, naming the type.
        if (rt::IsSignedInt(k)) return Plain(std::to_string(in.Int()));
        if (rt::IsUnsignedInt(k)) return Plain(std::to_string(in.Uint()));
        Fail(Error::New("cannot marshal type: " + in.type()->String()));
    }
  }

  // Entries are copied out and stable-sorted with KeyLess, so the output order does not depend on
  // the map's iteration order. items alternates key, value.
  OutNode MapNode(rt::Value in, bool flow) {
    OutNode n;
    n.kind = OutNode::Kind::kMapping;
    n.flow = flow;
    std::vector<std::pair<rt::Value, rt::Value>> entries;
    in.MapRange([&](const rt::Value& k, const rt::Value& v) {
      entries.emplace_back(k, v);
      return true;
    });
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return KeyLess(a.first, b.first); });
    // Tagging applies only when the map's key type is an interface, where float and integer keys
    // can coexist.
    bool dynamic_keys = in.type()->key()->kind() == rt::Kind::kInterface;
    for (const auto& [k, v] : entries) {
      OutNode key = Marshal(k, false);
      // A float key that would read back as an integer (go-yaml writes 1.0 as 1) keeps its
      // type with an explicit tag; otherwise the keys 1 and 1.0 of one map[interface{}]V would
      // be written alike and not read back.
      if (dynamic_keys && rt::IsFloat(Indirect(k).kind()) && key.tag.empty() &&
          Resolve("", key.text, nullptr).tag == "!!int") {
        key.tag = "!!float";
      }
      n.items.push_back(std::move(key));
      n.items.push_back(Marshal(v, false));
    }
    return n;
  }

  // Fields come in RecordInfo order, with inlined records' fields in place. FieldAt without
  // allocation yields an invalid value below a nil inlined pointer, and such fields are skipped.
  // Keys go through StringNode so that text such as "true" is quoted.
  OutNode RecordNode(rt::Value in, bool flow) {
    auto info_or = InfoOf(in.type());
    if (!info_or.ok()) Fail(info_or.error());
    const RecordInfo& info = **info_or;
    OutNode n;
    n.kind = OutNode::Kind::kMapping;
    n.flow = flow;
    for (const FieldInfo& f : info.fields) {
      rt::Value value = FieldAt(in, f.path, false);
      if (!value.valid()) continue;
      if (f.omit_empty && IsEmpty(value)) continue;
      n.items.push_back(StringNode(f.key, false));
      n.items.push_back(Marshal(value, f.flow));
    }
    // Entries of the ,inline map follow the fields in KeyLess order. A key whose emitted text
    // equals a field key fails the whole call.
    if (info.inline_map >= 0) {
      rt::Value m = in.Field(static_cast<size_t>(info.inline_map));
      OutNode extra = MapNode(m, false);
      for (size_t i = 0; i + 1 < extra.items.size(); i += 2) {
        if (info.by_key.count(extra.items[i].text)) {
          Fail(Errorf("cannot have key %q in inlined map: conflicts with struct field",
                      extra.items[i].text));
        }
        n.items.push_back(std::move(extra.items[i]));
        n.items.push_back(std::move(extra.items[i + 1]));
      }
    }
    return n;
  }

  int depth_ = 0;
};

}  // namespace
}  // namespace detail

// A new Encoder per call keeps depth at zero at the start and shares no state between concurrent
// calls.
Result<std::string> Marshal(rt::Value value) {
  detail::Encoder encoder;
  try {
    return detail::EmitDocument(encoder.Marshal(value, false));
  } catch (const detail::Fatal& fatal) {
    return fatal.error;
  }
}

}  // namespace drovo::yaml
