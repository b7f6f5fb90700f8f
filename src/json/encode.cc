// Encoding of rt values as JSON, after encoding/json's encoder.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "base/gofmt.h"
#include "base/utf8.h"
#include "fields.h"
#include "json/json.h"
#include "registry.h"
#include "rt/base64.h"
#include "rt/strconv.h"

namespace drovo::json {

namespace {

// Pointer nesting after which cycles are looked for, as encoding/json does.
constexpr int kStartDetectingCyclesAfter = 1000;

// Carries an error out of any depth of the encoder; Marshal catches it and discards the partial
// output.
struct Fatal {
  Error error;
};
[[noreturn]] void Fail(Error error) { throw Fatal{std::move(error)}; }

// A JSON string with encoding/json's escapes (HTML-safe).
void AppendString(std::string& out, std::string_view s) {
  // Bytes that need no escape are copied in runs from start to i rather than one at a time.
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (b) {
        case '\\':
        case '"':
          out.push_back('\\');
          out.push_back(static_cast<char>(b));
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          out.append("\\u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    auto [r, w] = utf8::Decode(s.substr(i));
    if (r == utf8::kRuneError && w == 1) {
      out.append(s.substr(start, i - start));
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 are always escaped; the last hex digit comes from the rune's low nibble.
    if (r == 0x2028 || r == 0x2029) {
      out.append(s.substr(start, i - start));
      out.append("\\u202");
      out.push_back(kHex[r & 0xF]);
      i += w;
      start = i;
      continue;
    }
    i += w;
  }
  out.append(s.substr(start));
  out.push_back('"');
}

// encoding/json's isEmptyValue: arrays of length 0 too; records are never empty.
bool IsEmpty(const rt::Value& v) {
  return v.kind() == rt::Kind::kArray ? v.Len() == 0 : v.IsEmpty();
}

// Appends to out while walking the value; unsupported values throw Fatal, so out is complete only
// when Value returns normally.
class Encoder {
 public:
  std::string out;

  void Value(rt::Value v, bool quoted) {
    // A registered encoder for the value's type takes precedence over every kind handled below.
    if (!detail::Codecs().empty() && v.valid()) {
      if (EncodeFn fn = detail::Codecs().EncoderOf(v.type())) return Marshaler(fn, v);
    }
    rt::Kind k = v.kind();
    switch (k) {
      case rt::Kind::kInvalid:
        out.append("null");
        return;
      case rt::Kind::kBool:
        return Scalar(v.Bool() ? "true" : "false", quoted);
      case rt::Kind::kString:
        // With ,string a string is encoded twice, so ab is written as a JSON string whose content
        // is the quoted "ab".
        if (quoted) {
          std::string inner;
          AppendString(inner, v.String());
          return AppendString(out, inner);
        }
        return AppendString(out, v.String());
      case rt::Kind::kFloat32:
      case rt::Kind::kFloat64:
        return Float(v.Float(), k == rt::Kind::kFloat32 ? 32 : 64, quoted);
      case rt::Kind::kStruct:
        return Record(v);
      case rt::Kind::kMap:
        return Map(v);
      case rt::Kind::kSlice:
        if (v.IsNil()) {
          out.append("null");
          return;
        }
        if (v.type()->elem()->kind() == rt::Kind::kUint8) return Bytes(v);
        return Sequence(v);
      case rt::Kind::kArray:
        return Sequence(v);
      case rt::Kind::kPointer:
        return Pointer(v, quoted);
      case rt::Kind::kInterface:
        if (v.IsNil()) {
          out.append("null");
          return;
        }
        // The dynamic value inside an interface is encoded without the ,string option.
        return Value(v.Elem(), false);
      default:
        if (rt::IsSignedInt(k)) return Scalar(std::to_string(v.Int()), quoted);
        if (rt::IsUnsignedInt(k)) return Scalar(std::to_string(v.Uint()), quoted);
        Fail(Error::New("json: unsupported type: " + v.type()->String()));
    }
  }

 private:
  // encoding/json's marshalerEncoder.
  void Marshaler(const EncodeFn& fn, rt::Value v) {
    // A nil pointer with its own encoder writes null without calling it.
    if (v.kind() == rt::Kind::kPointer && v.IsNil()) {
      out.append("null");
      return;
    }
    Result<std::string> text = fn(v);
    // The custom encoder's output must itself be valid JSON; it is compacted before being
    // appended.
    Error err = text.ok() ? Validate(*text) : text.error();
    if (err) {
      Fail(Errorf("json: error calling MarshalJSON for type %s: %s", v.type()->String(),
                  err.message()));
    }
    out.append(detail::Compact(*text));
  }

  void Scalar(const std::string& text, bool quoted) {
    if (quoted) out.push_back('"');
    out.append(text);
    if (quoted) out.push_back('"');
  }

  void Float(double f, int bits, bool quoted) {
    if (std::isnan(f) || std::isinf(f)) {
      Fail(Error::New("json: unsupported value: " + rt::FormatFloat(f, 'g', bits)));
    }
    double a = std::fabs(f);
    char fmt = 'f';
    if (a != 0) {
      // Exponent form is used only outside [1e-6, 1e21); for float32 the bounds are compared at
      // single precision.
      if (bits == 64 && (a < 1e-6 || a >= 1e21)) fmt = 'e';
      if (bits == 32 && (static_cast<float>(a) < 1e-6f || static_cast<float>(a) >= 1e21f))
        fmt = 'e';
    }
    std::string s = rt::FormatFloat(f, fmt, bits);
    if (fmt == 'e') {
      // e-09 -> e-9
      size_t n = s.size();
      // A two-digit negative exponent loses its leading zero, e.g. 1e-07 becomes 1e-7; positive
      // exponents are kept as formatted.
      if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    }
    Scalar(s, quoted);
  }

  void Pointer(rt::Value v, bool quoted) {
    if (v.IsNil()) {
      out.append("null");
      return;
    }
    rt::Value target = v.Elem();
    bool tracked = false;
    // Cycle tracking starts only past 1000 nested pointers; from then on, each target address
    // stays in seen_ while it is being encoded, and meeting it again fails.
    if (++pointer_depth_ > kStartDetectingCyclesAfter) {
      if (!seen_.insert(target.ptr()).second) {
        Fail(Error::New("json: unsupported value: encountered a cycle via " + v.type()->String()));
      }
      tracked = true;
    }
    Value(target, quoted);
    if (tracked) seen_.erase(target.ptr());
    --pointer_depth_;
  }

  void Record(rt::Value v) {
    auto fields = detail::FieldsOf(v.type());
    out.push_back('{');
    bool first = true;
    for (const detail::JsonField& f : fields->list) {
      rt::Value fv = v;
      bool reachable = true;
      for (size_t n = 0; n < f.index.size(); ++n) {
        // A nil embedded pointer on the path hides the promoted field; the first step never
        // dereferences because v is the record itself.
        if (n > 0 && fv.kind() == rt::Kind::kPointer) {
          if (fv.IsNil()) {
            reachable = false;
            break;
          }
          fv = fv.Elem();
        }
        fv = fv.Field(f.index[n]);
      }
      if (!reachable || (f.omit_empty && IsEmpty(fv))) continue;
      if (!first) out.push_back(',');
      first = false;
      AppendString(out, f.name);
      out.push_back(':');
      Value(fv, f.quoted);
    }
    out.push_back('}');
  }

  void Map(rt::Value v) {
    if (v.IsNil()) {
      out.append("null");
      return;
    }
    rt::Kind kk = v.type()->key()->kind();
    if (kk != rt::Kind::kString && !rt::IsSignedInt(kk) && !rt::IsUnsignedInt(kk)) {
      Fail(Error::New("json: unsupported type: " + v.type()->String()));
    }
    std::vector<std::pair<std::string, rt::Value>> entries;
    v.MapRange([&](const rt::Value& k, const rt::Value& e) {
      std::string key = kk == rt::Kind::kString ? std::string(k.String())
                        : rt::IsSignedInt(kk)   ? std::to_string(k.Int())
                                                : std::to_string(k.Uint());
      entries.emplace_back(std::move(key), e);
      return true;
    });
    // Entries are sorted by their string form, so integer keys sort as text: 10 comes before 9.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    out.push_back('{');
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i) out.push_back(',');
      AppendString(out, entries[i].first);
      out.push_back(':');
      Value(entries[i].second, false);
    }
    out.push_back('}');
  }

  void Sequence(rt::Value v) {
    out.push_back('[');
    for (size_t i = 0; i < v.Len(); ++i) {
      if (i) out.push_back(',');
      Value(v.Index(i), false);
    }
    out.push_back(']');
  }

  void Bytes(rt::Value v) {
    std::string raw(v.Len(), '\0');
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(v.Index(i).Uint());
    out.push_back('"');
    out.append(rt::Base64Encode(raw));
    out.push_back('"');
  }

  // Counts pointers currently being encoded, nested ones included; seen_ holds only the targets
  // entered after the threshold.
  int pointer_depth_ = 0;
  std::set<const void*> seen_;
};

}  // namespace

// Returns either the complete text or the first error thrown, never partial output.
Result<std::string> Marshal(rt::Value value) {
  Encoder e;
  try {
    e.Value(value, false);
  } catch (const Fatal& fatal) {
    return fatal.error;
  }
  return std::move(e.out);
}

}  // namespace drovo::json
