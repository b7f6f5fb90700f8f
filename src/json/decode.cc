// Decoding of checked JSON text into rt values, after encoding/json's decoder.
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/gofmt.h"
#include "base/utf8.h"
#include "fields.h"
#include "json/json.h"
#include "registry.h"
#include "rt/base64.h"

namespace drovo::json {

namespace {

using GenericMap = std::map<std::string, rt::Any>;
using GenericList = std::vector<rt::Any>;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Letters are folded to lower case by setting bit 0x20, so 'F' and 'f' both give 15; only the hex
// digits that checked input holds are expected here.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c - 'a' + 10;
}

// The text of a (checked) JSON string literal including its quotes, with Go's unquoting:
// invalid UTF-8 and lone surrogates become U+FFFD.
std::string Unquote(std::string_view lit) {
  std::string out;
  std::string_view s = lit.substr(1, lit.size() - 2);
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\\') {
      char e = s[i + 1];
      i += 2;
      switch (e) {
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto read4 = [&](size_t at) {
            char32_t r = 0;
            for (size_t k = 0; k < 4; ++k) r = r * 16 + static_cast<char32_t>(Hex(s[at + k]));
            return r;
          };
          char32_t r = read4(i);
          i += 4;
          if (r >= 0xD800 && r < 0xDC00) {
            if (i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
              char32_t r2 = read4(i + 2);
              if (r2 >= 0xDC00 && r2 < 0xE000) {
                utf8::Append(out, 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00));
                i += 6;
                break;
              }
            }
            r = utf8::kRuneError;
          } else if (r >= 0xDC00 && r < 0xE000) {
            r = utf8::kRuneError;
          }
          utf8::Append(out, r);
          break;
        }
        default:
          out.push_back(e);
          break;  // " \ /
      }
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    // Each invalid byte becomes U+FFFD one at a time; valid multi-byte sequences are copied
    // unchanged.
    auto [r, w] = utf8::Decode(s.substr(i));
    if (r == utf8::kRuneError && w == 1) {
      utf8::Append(out, utf8::kRuneError);
    } else {
      out.append(s.substr(i, w));
    }
    i += w;
  }
  return out;
}

// ASCII-only case folding, used as the fallback when a key does not exactly match a struct field
// name; bytes outside A-Z must match exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Only a complete decimal integer in range is accepted: "1.5", "1e3" or a value past int64 return
// nullopt, which callers report as a type error.
std::optional<int64_t> ParseInt10(std::string_view s) {
  int64_t v;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}
std::optional<uint64_t> ParseUint10(std::string_view s) {
  uint64_t v;
  // A leading minus is rejected up front.
  if (!s.empty() && s[0] == '-') return std::nullopt;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}
// With bits 32 the text is parsed as a float, so the result is rounded to single precision before
// it is widened to double.
std::optional<double> ParseFloat(std::string_view s, int bits) {
  if (bits == 32) {
    float f;
    auto r = std::from_chars(s.data(), s.data() + s.size(), f);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return f;
  }
  double d;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return d;
}

// Ends the whole decoding with an error of a type's own decoder.
struct Fatal {
  Error error;
};

// Walks already validated text with pos_ as its only cursor; each method consumes exactly one
// value and leaves pos_ just past it. A type mismatch does not stop decoding: the first one is
// kept in saved and the rest of the text is still decoded, while a Fatal thrown from a type's own
// decoder ends everything.
class Decoder {
 public:
  explicit Decoder(std::string_view s) : s_(s) {}

  // The first non-fatal error; every place that sets it checks that it is still empty, so later
  // errors are dropped.
  Error saved;

  void Value(rt::Value v) {
    SkipSpace();
    // An invalid value, such as an unknown struct key or an element past a fixed array's length,
    // has its text consumed and discarded.
    if (!v.valid()) return Skip();
    // Custom decoders are looked up only when some are registered.
    if (!detail::Codecs().empty() && Hooked(v)) return;
    char c = s_[pos_];
    if (c == '{') return Object(v);
    if (c == '[') return Array(v);
    Literal(v, Token(), false);
  }

 private:
  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }

  // The next scalar token (string with quotes, number, true, false, null).
  std::string_view Token() {
    size_t start = pos_;
    if (s_[pos_] == '"') {
      ++pos_;
      while (s_[pos_] != '"') pos_ += s_[pos_] == '\\' ? 2 : 1;
      ++pos_;
    } else {
      // A bare token ends at whitespace, a comma, a closing bracket or the end of the text.
      while (pos_ < s_.size() && !IsSpace(s_[pos_]) && s_[pos_] != ',' && s_[pos_] != ']' &&
             s_[pos_] != '}') {
        ++pos_;
      }
    }
    return s_.substr(start, pos_ - start);
  }

  // Skips one (checked) value.
  void Skip() {
    SkipSpace();
    if (s_[pos_] != '{' && s_[pos_] != '[') {
      Token();
      return;
    }
    // Braces and brackets are counted together; strings are consumed whole, so brackets inside
    // them do not count.
    int depth = 0;
    for (;;) {
      char c = s_[pos_];
      if (c == '"') {
        Token();
        continue;
      }
      ++pos_;
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return;
    }
  }

  // Inside a struct the message joins the innermost struct type with the dotted names of every
  // field from the outermost, e.g. key A.B of T where A is of type S gives "S.A.B".
  void TypeError(const std::string& what, const rt::Type* type) {
    if (saved) return;
    if (context_struct_ != nullptr || !field_stack_.empty()) {
      std::string path;
      for (size_t i = 0; i < field_stack_.size(); ++i) path += (i ? "." : "") + field_stack_[i];
      saved = Error::New("json: cannot unmarshal " + what + " into Go struct field " +
                         (context_struct_ ? context_struct_->name() : "") + "." + path +
                         " of type " + type->String());
    } else {
      saved =
          Error::New("json: cannot unmarshal " + what + " into Go value of type " + type->String());
    }
  }

  // Go's indirect looking for an Unmarshaler: when `v` or what it leads to has a decoder of
  // its own, hands it the text of the next value and returns true.
  bool Hooked(rt::Value v) {
    // For null, pointers are not followed, so a decoder is found only on the value's own type or
    // through interfaces, and a pointer is left for Literal to set to nil.
    bool null = s_[pos_] == 'n';
    DecodeFn fn;
    for (;;) {
      if ((fn = detail::Codecs().DecoderOf(v.type()))) break;
      if (v.kind() == rt::Kind::kInterface && !v.IsNil()) {
        rt::Value e = v.Elem();
        if (e.kind() == rt::Kind::kPointer && !e.IsNil() &&
            (!null || e.Elem().kind() == rt::Kind::kPointer)) {
          v = e;
          continue;
        }
      }
      if (v.kind() != rt::Kind::kPointer || null) return false;
      rt::Value target = v.Elem();
      // Nil pointers allocated here stay allocated even when no decoder turns up; Indirect later
      // follows them.
      v = target.valid() ? target : v.AllocElem();
    }
    // The decoder receives the raw text of the whole next value, and pos_ moves past it.
    size_t start = pos_;
    Skip();
    if (Error err = fn(s_.substr(start, pos_ - start), v)) throw Fatal{std::move(err)};
    return true;
  }

  // Go's indirect: follows pointers (allocating nil ones) and dynamic values holding non-nil
  // pointers. Decoding null stops at the last pointer so that it can be set to nil.
  static rt::Value Indirect(rt::Value v, bool decoding_null) {
    for (;;) {
      if (v.kind() == rt::Kind::kInterface && !v.IsNil()) {
        rt::Value e = v.Elem();
        if (e.kind() == rt::Kind::kPointer && !e.IsNil() &&
            (!decoding_null || e.Elem().kind() == rt::Kind::kPointer)) {
          v = e;
          continue;
        }
      }
      if (v.kind() != rt::Kind::kPointer || decoding_null) break;
      rt::Value target = v.Elem();
      v = target.valid() ? target : v.AllocElem();
    }
    return v;
  }

  void Object(rt::Value v) {
    v = Indirect(v, false);
    // An interface that Indirect could not see through is replaced by a generic map of the whole
    // object.
    if (v.kind() == rt::Kind::kInterface) return v.SetDynamic(rt::MakeAny(ObjectInterface()));
    std::shared_ptr<const detail::RecordFields> fields;
    if (v.kind() == rt::Kind::kMap) {
      rt::Kind k = v.type()->key()->kind();
      // Only string and integer key kinds are accepted; any other records a type error and skips
      // the object.
      if (k != rt::Kind::kString && !rt::IsSignedInt(k) && !rt::IsUnsignedInt(k)) {
        TypeError("object", v.type());
        return Skip();
      }
    } else if (v.kind() == rt::Kind::kStruct) {
      fields = detail::FieldsOf(v.type());
    } else {
      TypeError("object", v.type());
      return Skip();
    }
    ++pos_;  // {
    for (;;) {
      SkipSpace();
      if (s_[pos_] == '}') {
        ++pos_;
        return;
      }
      std::string key = Unquote(Token());
      SkipSpace();
      ++pos_;  // :
      // Saved and restored around each member so that a nested struct's context does not leak into
      // the error messages of later sibling keys.
      const rt::Type* saved_struct = context_struct_;
      size_t saved_depth = field_stack_.size();
      if (v.kind() == rt::Kind::kMap) {
        // Each map value is decoded into a fresh zero element and then stored, so an existing
        // entry is replaced rather than merged.
        rt::Any elem = rt::Any::New(v.type()->elem());
        Value(elem.value());
        StoreMapEntry(v, key, elem);
      } else {
        const detail::JsonField* f = nullptr;
        // Exact name first, then the first field in table order that matches case-insensitively;
        // an unknown key leaves sub invalid, so its value is skipped.
        auto it = fields->by_name.find(key);
        if (it != fields->by_name.end()) {
          f = &fields->list[it->second];
        } else {
          for (const auto& candidate : fields->list) {
            if (EqualFold(candidate.name, key)) {
              f = &candidate;
              break;
            }
          }
        }
        rt::Value sub;
        if (f != nullptr) {
          sub = v;
          for (size_t n = 0; n < f->index.size(); ++n) {
            // Nil embedded pointers on the index path are allocated so that a promoted field can
            // be set through them.
            if (sub.kind() == rt::Kind::kPointer) {
              rt::Value target = sub.Elem();
              sub = target.valid() ? target : sub.AllocElem();
            }
            sub = sub.Field(f->index[n]);
          }
          field_stack_.push_back(f->name);
          context_struct_ = v.type();
        }
        if (f != nullptr && f->quoted) {
          Quoted(sub);
        } else {
          Value(sub);
        }
      }
      field_stack_.resize(saved_depth);
      context_struct_ = saved_struct;
      SkipSpace();
      // Separators are guaranteed by the checked text, so a missing comma just means the closing
      // brace comes next.
      if (s_[pos_] == ',') ++pos_;
    }
  }

  // Converts the object key to the map's key type; an integer key that does not parse or does not
  // fit, e.g. "300" for an int8 key, records a type error and the entry is not stored.
  void StoreMapEntry(rt::Value map, const std::string& key, rt::Any& elem) {
    const rt::Type* kt = map.type()->key();
    rt::Any k = rt::Any::New(kt);
    if (kt->kind() == rt::Kind::kString) {
      k.value().SetString(key);
    } else if (rt::IsSignedInt(kt->kind())) {
      auto n = ParseInt10(key);
      if (!n || k.value().OverflowInt(*n)) return TypeError("number " + key, kt);
      k.value().SetInt(*n);
    } else {
      auto n = ParseUint10(key);
      if (!n || k.value().OverflowUint(*n)) return TypeError("number " + key, kt);
      k.value().SetUint(*n);
    }
    map.SetMapIndex(k.value(), elem.value());
  }

  // A ,string field: the JSON string holds the literal of the value.
  void Quoted(rt::Value v) {
    SkipSpace();
    char c = s_[pos_];
    auto misuse = [&](const std::string& what) {
      if (!saved) {
        saved = Error::New("json: invalid use of ,string struct tag, trying to unmarshal " + what +
                           " into " + v.type()->String());
      }
    };
    if (c == '{' || c == '[') {
      Skip();
      return misuse("unquoted value");
    }
    std::string_view token = Token();
    // A null in a ,string field decodes as a plain null.
    if (token == "null") return Literal(v, token, false);
    if (c != '"') return misuse("unquoted value");
    std::string inner = Unquote(token);
    // The unquoted text must be a non-empty scalar that validates as JSON, e.g. "12" holds 12; an
    // object or array inside the string is misuse.
    bool valid = !inner.empty() && inner[0] != '{' && inner[0] != '[' && !Validate(inner);
    if (!valid) return misuse(Quote(inner));
    Literal(v, inner, true);
  }

  void Array(rt::Value v) {
    v = Indirect(v, false);
    if (v.kind() == rt::Kind::kInterface) return v.SetDynamic(rt::MakeAny(ArrayInterface()));
    if (v.kind() != rt::Kind::kSlice && v.kind() != rt::Kind::kArray) {
      TypeError("array", v.type());
      return Skip();
    }
    ++pos_;  // [
    size_t i = 0;
    for (;;) {
      SkipSpace();
      if (s_[pos_] == ']') {
        ++pos_;
        break;
      }
      // A slice grows one element at a time as the text needs; extra elements for a fixed array go
      // to an invalid value and are skipped.
      if (v.kind() == rt::Kind::kSlice && i >= v.Len()) v.Resize(i + 1);
      Value(i < v.Len() ? v.Index(i) : rt::Value());
      ++i;
      SkipSpace();
      if (s_[pos_] == ',') ++pos_;
    }
    // A shorter input zeroes the rest of an array or truncates a slice, e.g. [1] into a [3]int
    // gives 1, 0, 0.
    if (i < v.Len()) {
      if (v.kind() == rt::Kind::kArray) {
        for (; i < v.Len(); ++i) v.Index(i).SetZero();
      } else {
        v.Resize(i);
      }
    }
  }

  // from_quoted marks text unwrapped from a ,string field, which changes the error for kinds that
  // take no number.
  void Literal(rt::Value v, std::string_view item, bool from_quoted) {
    char c = item[0];
    v = Indirect(v, c == 'n');
    rt::Kind k = v.kind();
    if (c == 'n') {
      // Null zeroes only the kinds that can be nil; for any other kind the value is left
      // unchanged.
      if (k == rt::Kind::kInterface || k == rt::Kind::kPointer || k == rt::Kind::kMap ||
          k == rt::Kind::kSlice) {
        v.SetZero();
      }
      return;
    }
    if (c == 't' || c == 'f') {
      bool b = c == 't';
      if (k == rt::Kind::kBool) return v.SetBool(b);
      if (k == rt::Kind::kInterface) return v.SetDynamic(rt::MakeAny(b));
      return TypeError("bool", v.type());
    }
    if (c == '"') {
      std::string s = Unquote(item);
      if (k == rt::Kind::kString) return v.SetString(s);
      if (k == rt::Kind::kInterface) return v.SetDynamic(rt::MakeAny(std::move(s)));
      // A byte slice takes base64 text; on bad data the error gets the offset of the bad byte and
      // the slice is left as it was.
      if (k == rt::Kind::kSlice && v.type()->elem()->kind() == rt::Kind::kUint8) {
        size_t bad = 0;
        auto bytes = rt::Base64Decode(s, &bad);
        if (!bytes) {
          if (!saved) saved = Errorf("illegal base64 data at input byte %d", bad);
          return;
        }
        // Resizing to zero first discards the old contents before the slice is sized to the
        // decoded length.
        v.Resize(0);
        v.Resize(bytes->size());
        for (size_t i = 0; i < bytes->size(); ++i)
          v.Index(i).SetUint(static_cast<unsigned char>((*bytes)[i]));
        return;
      }
      return TypeError("string", v.type());
    }
    std::string s(item);
    // A number stored into an interface becomes a float64; one that float64 cannot hold records an
    // error and leaves the interface nil.
    if (k == rt::Kind::kInterface) {
      auto f = ParseFloat(s, 64);
      if (!f) {
        TypeError("number " + s, rt::TypeOf<double>());
        return v.SetDynamic(rt::Any());
      }
      return v.SetDynamic(rt::MakeAny(*f));
    }
    // Integer targets need plain decimal text, so "1e2" into an int is a type error even though
    // its value is whole.
    if (rt::IsSignedInt(k)) {
      auto n = ParseInt10(s);
      if (!n || v.OverflowInt(*n)) return TypeError("number " + s, v.type());
      return v.SetInt(*n);
    }
    if (rt::IsUnsignedInt(k)) {
      auto n = ParseUint10(s);
      if (!n || v.OverflowUint(*n)) return TypeError("number " + s, v.type());
      return v.SetUint(*n);
    }
    if (rt::IsFloat(k)) {
      auto f = ParseFloat(s, k == rt::Kind::kFloat32 ? 32 : 64);
      if (!f) return TypeError("number " + s, v.type());
      return v.SetFloat(*f);
    }
    // A number from a ,string field bound for a non-numeric kind such as bool reports misuse of
    // the tag instead of a type error.
    if (from_quoted && !saved) {
      saved = Errorf("json: invalid use of ,string struct tag, trying to unmarshal %q into %s", s,
                     v.type()->String());
      return;
    }
    TypeError("number", v.type());
  }

  // Builds generic values for interface targets: maps, lists, bools, strings and float64 numbers,
  // with an empty Any for null.
  rt::Any ValueInterface() {
    SkipSpace();
    char c = s_[pos_];
    if (c == '{') return rt::MakeAny(ObjectInterface());
    if (c == '[') return rt::MakeAny(ArrayInterface());
    std::string_view item = Token();
    switch (item[0]) {
      case 'n':
        return rt::Any();
      case 't':
        return rt::MakeAny(true);
      case 'f':
        return rt::MakeAny(false);
      case '"':
        return rt::MakeAny(Unquote(item));
      default: {
        auto f = ParseFloat(item, 64);
        if (!f) {
          TypeError("number " + std::string(item), rt::TypeOf<double>());
          return rt::Any();
        }
        return rt::MakeAny(*f);
      }
    }
  }

  GenericMap ObjectInterface() {
    GenericMap m;
    ++pos_;
    for (;;) {
      SkipSpace();
      if (s_[pos_] == '}') {
        ++pos_;
        return m;
      }
      std::string key = Unquote(Token());
      SkipSpace();
      ++pos_;
      // A repeated key keeps its last value.
      m[key] = ValueInterface();
      SkipSpace();
      if (s_[pos_] == ',') ++pos_;
    }
  }

  GenericList ArrayInterface() {
    GenericList list;
    ++pos_;
    for (;;) {
      SkipSpace();
      if (s_[pos_] == ']') {
        ++pos_;
        return list;
      }
      list.push_back(ValueInterface());
      SkipSpace();
      if (s_[pos_] == ',') ++pos_;
    }
  }

  // The text is not owned and must outlive the decoder.
  std::string_view s_;
  size_t pos_ = 0;
  // The struct and field names of the member being decoded, used only by TypeError.
  const rt::Type* context_struct_ = nullptr;
  std::vector<std::string> field_stack_;
};

}  // namespace

// Validates the whole text first, so the decoder can assume well-formed input and a syntax error
// returns before target is touched; a non-fatal type error comes back only after the entire value
// has been decoded.
Error Unmarshal(std::string_view text, rt::Value target, size_t* error_offset) {
  if (Error err = Validate(text, error_offset)) return err;
  Decoder d(text);
  try {
    d.Value(target);
  } catch (const Fatal& fatal) {
    return fatal.error;
  }
  return d.saved;
}

}  // namespace drovo::json
