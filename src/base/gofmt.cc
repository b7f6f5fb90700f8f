/*
 * Reproduces Go's fmt.Sprintf over FmtValue, a tagged value that static factories build from
 * scalars, strings, errors, lists, maps, records and pointers. SprintfValues scans the format,
 * reads each directive's flags, width, precision and explicit [n] operand indexes into a
 * VerbState, and passes the chosen operand to a Printer that appends to the one output string.
 * Printer dispatches on the value's kind to the string, integer, float or Go-syntax formatters. It
 * recurses into composites with a depth counter, so only a top-level pointer to a composite prints
 * as &{...}. Mistakes in the format or the operands never stop formatting; Go's %!verb(...)
 * markers are written inline instead.
 */
#include "base/gofmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"

namespace drovo {

// The type name is fixed to "bool" here, while the other scalar factories take the caller's type
// name, which later appears in %T, %#v and %!verb(type=value) output.
FmtValue FmtValue::Bool(bool b) {
  FmtValue v;
  v.kind_ = Kind::kBool;
  v.type_name_ = "bool";
  v.u_.b = b;
  return v;
}

FmtValue FmtValue::Int(int64_t i, std::string type_name) {
  FmtValue v;
  v.kind_ = Kind::kInt;
  v.type_name_ = std::move(type_name);
  v.u_.i = i;
  return v;
}

FmtValue FmtValue::Uint(uint64_t u, std::string type_name) {
  FmtValue v;
  v.kind_ = Kind::kUint;
  v.type_name_ = std::move(type_name);
  v.u_.u = u;
  return v;
}

FmtValue FmtValue::Float(double f, std::string type_name) {
  FmtValue v;
  v.kind_ = Kind::kFloat;
  v.type_name_ = std::move(type_name);
  v.u_.f = f;
  return v;
}

// The value is widened to a double but marked as float32, so ShortestG later picks the shortest
// digits that read back as the float32; 3.14f then prints "3.14" rather than the longer digits of
// the widened double.
FmtValue FmtValue::Float32(float f, std::string type_name) {
  FmtValue v = Float(f, std::move(type_name));
  v.float32_ = true;
  return v;
}

FmtValue FmtValue::String(std::string s, std::string type_name) {
  FmtValue v;
  v.kind_ = Kind::kString;
  v.type_name_ = std::move(type_name);
  v.text_ = std::move(s);
  return v;
}

// A null error gives the default FmtValue, which the tests show formatting as <nil>. A non-null
// error keeps only its message text and a fixed type name.
FmtValue FmtValue::FromError(const Error& err) {
  if (!err) return FmtValue();
  FmtValue v;
  v.kind_ = Kind::kError;
  v.type_name_ = "*errors.errorString";
  v.text_ = err.message();
  return v;
}

FmtValue FmtValue::List(std::vector<FmtValue> items, std::string type_name) {
  FmtValue v;
  v.kind_ = Kind::kList;
  v.type_name_ = std::move(type_name);
  v.items_ = std::move(items);
  return v;
}

// Entries are flattened into items_ as alternating key and value, so entry k has its key at 2k and
// its value at 2k+1. Both printers sort only the even indexes and read the value at i + 1.
FmtValue FmtValue::Map(std::vector<std::pair<FmtValue, FmtValue>> entries, std::string type_name) {
  FmtValue v;
  v.kind_ = Kind::kMap;
  v.type_name_ = std::move(type_name);
  v.items_.reserve(entries.size() * 2);
  for (auto& [key, value] : entries) {
    v.items_.push_back(std::move(key));
    v.items_.push_back(std::move(value));
  }
  return v;
}

// names_ and items_ stay parallel, so field i is named names_[i]. Both printers index
// field_names() by the item index.
FmtValue FmtValue::Record(std::vector<std::pair<std::string, FmtValue>> fields,
                          std::string type_name) {
  FmtValue v;
  v.kind_ = Kind::kRecord;
  v.type_name_ = std::move(type_name);
  for (auto& [name, value] : fields) {
    v.names_.push_back(std::move(name));
    v.items_.push_back(std::move(value));
  }
  return v;
}

// The address shares the unsigned slot of u_. The target, when given, becomes items_[0]; the
// printers read items()[0] only after is_nil_pointer() has returned false.
FmtValue FmtValue::Pointer(std::optional<FmtValue> target, std::string type_name,
                           uintptr_t address) {
  FmtValue v;
  v.kind_ = Kind::kPointer;
  v.type_name_ = std::move(type_name);
  v.u_.u = address;
  if (target) v.items_.push_back(std::move(*target));
  return v;
}

namespace {

// Digit tables indexed by a nibble value, 0 to 15.
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Go's strconv.IsPrint, approximated: the ASCII rule exactly, and outside ASCII everything but
// the C1 controls, soft hyphen, line/paragraph separators, the BOM and the private/unassigned
// planes' specials. Exact for all text this tool prints.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7f;
  if (r < 0xa0) return false;
  if (r == 0xad) return false;
  if (r >= 0x2028 && r <= 0x202e) return false;
  if (r >= 0x2060 && r <= 0x206f) return false;
  if (r == 0xfeff) return false;
  if (r >= 0xfff9 && r <= 0xfffb) return false;
  if (r >= 0xe000 && r <= 0xf8ff) return false;
  if (r >= 0xf0000) return false;
  return true;
}

void AppendQuotedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (ascii_only ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
    utf8::Append(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  auto hex = [&](char32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      out += kLowerHex[(value >> shift) & 0xf];
  };
  if (r < ' ' || r == 0x7f) {
    out += "\\x";
    hex(r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    hex(r, 4);
  } else {
    out += "\\U";
    hex(r, 8);
  }
}

// Each rune is decoded in turn. A byte that fails to decode (width 1 with RuneError) is written as
// a \x escape of the raw byte, so "\xff" quotes as "\xff" and no input byte is dropped. A
// well-formed U+FFFD decodes with width 3 and is handled as an ordinary rune.
std::string QuoteWith(std::string_view s, char quote, bool ascii_only) {
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  size_t i = 0;
  while (i < s.size()) {
    auto [r, width] = utf8::Decode(s.substr(i));
    if (width == 1 && r == utf8::kRuneError) {
      out += "\\x";
      auto byte = static_cast<unsigned char>(s[i]);
      out += kLowerHex[byte >> 4];
      out += kLowerHex[byte & 0xf];
      ++i;
      continue;
    }
    AppendQuotedRune(out, r, quote, ascii_only);
    i += width;
  }
  out += quote;
  return out;
}

// Returns false for a BOM, an undecodable byte, any control character except tab, a backtick or
// DEL. %#q then falls back to double quotes, as the "back`tick" test expects.
bool CanBackquote(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto [r, width] = utf8::Decode(s.substr(i));
    i += width;
    if (width > 1) {
      if (r == 0xfeff) return false;
      continue;
    }
    if (r == utf8::kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7f) return false;
  }
  return true;
}

// The state of one verb: flags, width and precision, as Go's fmt.fmt.
struct VerbState {
  // plus_v and sharp_v are set only by SprintfValues for %v, which also clears plus and sharp.
  // That way + means "show field names" and # means "Go syntax" only under v.
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  bool plus_v = false, sharp_v = false;
  // A value of -1 means the width or precision was not given; 0 is a real value.
  int width = -1;
  int precision = -1;
};

class Printer {
 public:
  // Only a reference to the output is held, so the string must outlive the Printer.
  explicit Printer(std::string& out) : out_(out) {}

  void PrintArg(const FmtValue& arg, char32_t verb, const VerbState& state) {
    PrintValue(arg, verb, state, 0);
  }

  // Writes Go's bad-verb marker, rendering the operand with a plain %v; %d of "hi" gives
  // %!d(string=hi). It is also reached from inside composites, so the marker appears in place of
  // that one element.
  void BadVerb(const FmtValue& arg, char32_t verb) {
    out_ += "%!";
    utf8::Append(out_, verb);
    out_ += '(';
    if (arg.kind() == FmtValue::Kind::kNil) {
      out_ += "<nil>";
    } else {
      out_ += arg.type_name();
      out_ += '=';
      VerbState plain;
      PrintValue(arg, 'v', plain, 0);
    }
    out_ += ')';
  }

 private:
  // Width is measured in runes, not bytes, so multibyte text pads correctly. zero_allowed is false
  // for <nil>, booleans and pointers, so the 0 flag pads them with spaces. For example, %05s of
  // "ab" gives "000ab".
  void Pad(std::string_view body, const VerbState& state, bool zero_allowed = true) {
    int runes = static_cast<int>(utf8::RuneCount(body));
    if (state.width < 0 || runes >= state.width) {
      out_ += body;
      return;
    }
    size_t padding = static_cast<size_t>(state.width - runes);
    if (state.minus) {
      out_ += body;
      out_.append(padding, ' ');
    } else {
      out_.append(padding, state.zero && zero_allowed ? '0' : ' ');
      out_ += body;
    }
  }

  void FormatString(std::string_view s, char32_t verb, const VerbState& state) {
    // Truncation happens before quoting or hex conversion, so %.2q of "abc" quotes just "ab".
    // Padding then measures the formatted text.
    if (state.precision >= 0 &&
        (verb == 's' || verb == 'v' || verb == 'q' || verb == 'x' || verb == 'X')) {
      // Precision truncates to that many runes (bytes for %x, as Go counts input bytes there).
      if (verb == 'x' || verb == 'X') {
        s = s.substr(0, std::min<size_t>(s.size(), static_cast<size_t>(state.precision)));
      } else {
        size_t i = 0;
        for (int n = 0; n < state.precision && i < s.size(); ++n)
          i += utf8::Decode(s.substr(i)).second;
        s = s.substr(0, i);
      }
    }
    switch (verb) {
      case 'v':
      case 's':
        Pad(s, state);
        return;
      case 'q':
        // %#q uses backquotes only when CanBackquote allows it. Otherwise, and for %+q, the text
        // is double-quoted, with the plus flag forcing ASCII-only escapes.
        if (state.sharp && CanBackquote(s)) {
          Pad("`" + std::string(s) + "`", state);
        } else {
          Pad(QuoteWith(s, '"', state.plus), state);
        }
        return;
      case 'x':
      case 'X': {
        const char* digits = verb == 'x' ? kLowerHex : kUpperHex;
        std::string body;
        // The space flag separates bytes. With # as well, every byte gets 0x; without space, only
        // the first does. For example, "% x" of "hi" gives "68 69", and "%#x" gives "0x6869".
        for (size_t i = 0; i < s.size(); ++i) {
          if (state.space && i > 0) body += ' ';
          if (state.sharp && (state.space || i == 0)) body += verb == 'x' ? "0x" : "0X";
          auto byte = static_cast<unsigned char>(s[i]);
          body += digits[byte >> 4];
          body += digits[byte & 0xf];
        }
        Pad(body, state);
        return;
      }
      default:
        // Verbs that strings do not support are reported through the bad-verb marker.
        BadVerb(FmtValue::String(std::string(s)), verb);
    }
  }

  // The magnitude and the sign arrive separately, so the most negative int64 (whose magnitude fits
  // only in uint64) formats correctly. arg is used only for bad-verb reports.
  void FormatInteger(uint64_t magnitude, bool negative, char32_t verb, const VerbState& state,
                     const FmtValue& arg) {
    int base = 10;
    const char* digits = kLowerHex;
    switch (verb) {
      case 'v':
      case 'd':
        break;
      case 'b':
        base = 2;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'x':
        base = 16;
        break;
      case 'X':
        base = 16;
        digits = kUpperHex;
        break;
      case 'c': {
        std::string body;
        // %c of a negative value prints the replacement rune instead of wrapping it to a code
        // point.
        utf8::Append(body, negative ? utf8::kRuneError : static_cast<char32_t>(magnitude));
        Pad(body, state);
        return;
      }
      case 'q': {
        // Negative or out-of-range values become the replacement rune. The rune is quoted as a
        // one-rune string with single quotes, and those outer quotes are trimmed and written
        // again, so an apostrophe comes out as '\'' and a double quote comes out bare.
        char32_t r =
            negative || magnitude > 0x10ffff ? utf8::kRuneError : static_cast<char32_t>(magnitude);
        std::string body = "'";
        if (r == '\'') {
          body += "\\'";
        } else if (r == '"') {
          body += '"';
        } else {
          std::string quoted = QuoteWith(std::string(utf8::Encode(r)), '\'', state.plus);
          body += quoted.substr(1, quoted.size() - 2);
        }
        body += '\'';
        Pad(body, state);
        return;
      }
      case 'U': {
        std::string body = "U+";
        char buf[32];
        // At least four uppercase hex digits are printed: 0x41 gives U+0041, and 0x1F600 gives
        // U+1F600.
        std::snprintf(buf, sizeof buf, "%04llX", static_cast<unsigned long long>(magnitude));
        body += buf;
        // %#U adds the character when it is printable: U+0078 'x'.
        if (state.sharp && !negative && magnitude <= 0x10FFFF && magnitude >= 0x20 &&
            magnitude != 0x7F && !(magnitude >= 0x80 && magnitude < 0xA0) &&
            !(magnitude >= 0xD800 && magnitude < 0xE000)) {
          body += " '";
          utf8::Append(body, static_cast<char32_t>(magnitude));
          body += '\'';
        }
        Pad(body, state);
        return;
      }
      default:
        BadVerb(arg, verb);
        return;
    }
    std::string digits_text;
    // Digits are produced least significant first and then reversed; 5 in base 2 yields 1, 0, 1,
    // which reads "101".
    if (magnitude == 0) {
      digits_text = "0";
    } else {
      for (uint64_t m = magnitude; m > 0; m /= static_cast<uint64_t>(base)) {
        digits_text += digits[m % static_cast<uint64_t>(base)];
      }
      std::reverse(digits_text.begin(), digits_text.end());
    }
    if (state.precision >= 0) {
      // Following Go, precision 0 with a zero value prints no digits at all. Otherwise precision
      // pads with leading zeros, so %.3d of 7 gives "007".
      if (state.precision == 0 && magnitude == 0) digits_text.clear();
      if (static_cast<int>(digits_text.size()) < state.precision) {
        digits_text.insert(0, static_cast<size_t>(state.precision) - digits_text.size(), '0');
      }
    }
    std::string prefix;
    if (negative) {
      prefix = "-";
    } else if (state.plus) {
      prefix = "+";
    } else if (state.space) {
      prefix = " ";
    }
    // Zero padding goes between the prefix and the digits, and only without a precision; as in
    // Go, the width it fills counts the sign but not the base prefix (%#04x of 1000 is 0x03e8).
    if (state.zero && !state.minus && state.precision < 0 && state.width > 0) {
      // The sign is counted in total. For %+05x of 255, the prefix is "+" and the digits are "ff",
      // so total is 3 and two zeros are added, giving "+00ff".
      int total = static_cast<int>(prefix.size() + digits_text.size());
      if (total < state.width) digits_text.insert(0, static_cast<size_t>(state.width - total), '0');
    }
    if (state.sharp) {
      if (base == 16) prefix += verb == 'x' ? "0x" : "0X";
      // The octal 0 is added only when the digits do not already start with one. %#05o of 8 is
      // zero-padded to "00010" and gets no extra 0.
      if (base == 8 && (digits_text.empty() || digits_text[0] != '0')) prefix += "0";
      if (base == 2) prefix += "0b";
    }
    // %O always adds 0o, whatever the # flag says.
    if (verb == 'O') prefix += "0o";
    // Zero padding has already been placed after the prefix, so Pad must pad only with spaces.
    // Otherwise zeros would go in front of the sign or 0x.
    VerbState no_zero = state;
    no_zero.zero = false;
    Pad(prefix + digits_text, no_zero);
  }

  // Shortest round-trip digits (of the float32 when `float32` is set), then Go's %g choice of
  // form: exponent form when exp < -4 || exp >= 21 for %v ... Go uses precision 6 for the decision
  // when shortest. (strconv.FormatFloat 'g' -1)
  static std::string ShortestG(double f, bool float32) {
    // to_chars in scientific form with no precision gives the shortest digits that round-trip. The
    // mantissa's sign and point are then stripped to leave the bare digit string and a decimal
    // exponent.
    char buf[64];
    auto res = float32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(f),
                                       std::chars_format::scientific)
                       : std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    size_t e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    int exp = std::stoi(sci.substr(e + 1));
    bool negative = !mantissa.empty() && mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa) {
      if (c != '.') digits += c;
    }
    int eprec = 6;
    std::string out = negative ? "-" : "";
    // The choice of form follows the exponent. 1e6 has exponent 6 and prints "1e+06". 123456 has
    // exponent 5 and prints "123456". 0.000012 has exponent -5 and prints "1.2e-05".
    if (exp < -4 || exp >= eprec) {
      out += digits[0];
      if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
      }
      out += 'e';
      out += exp < 0 ? '-' : '+';
      int a = std::abs(exp);
      // The exponent always has at least two digits, as in "1e+06".
      if (a < 10) out += '0';
      out += std::to_string(a);
      return out;
    }
    // For 0.1 the digits are "1" with exponent -1, giving "0." and no padding zeros before "1".
    // For 0.012 one zero is added, giving "0.012".
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
      return out;
    }
    // The integer part has exp + 1 digits, and missing ones are filled with zeros. 1200 has digits
    // "12" and exponent 3, so it prints "1200".
    size_t int_len = static_cast<size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
    } else {
      out += digits.substr(0, int_len);
      out += '.';
      out += digits.substr(int_len);
    }
    return out;
  }

  void FormatFloat(double f, char32_t verb, const VerbState& state, const FmtValue& arg) {
    std::string body;
    if (std::isnan(f)) {
      // Go drops the sign of NaN unless a sign or a space was asked for.
      body = state.plus ? "+NaN" : state.space ? " NaN" : "NaN";
    } else if (std::isinf(f)) {
      // Infinities keep their sign ("+Inf"), a space replaces the plus when asked.
      body = f < 0 ? "-Inf" : (state.space && !state.plus) ? " Inf" : "+Inf";
    } else {
      char buf[512];
      switch (verb) {
        case 'v':
        case 'g':
        case 'G':
          if (state.precision < 0) {
            body = ShortestG(f, arg.is_float32());
            // Uppercasing turns the exponent's e into E; NaN and Inf were handled earlier and
            // never reach this line.
            if (verb == 'G') std::transform(body.begin(), body.end(), body.begin(), ::toupper);
          } else {
            std::snprintf(buf, sizeof buf, verb == 'G' ? "%.*G" : "%.*g", state.precision, f);
            body = buf;
          }
          break;
        case 'f':
        case 'F':
          std::snprintf(buf, sizeof buf, "%.*f", state.precision < 0 ? 6 : state.precision, f);
          body = buf;
          break;
        case 'e':
        case 'E':
          std::snprintf(buf, sizeof buf, verb == 'e' ? "%.*e" : "%.*E",
                        state.precision < 0 ? 6 : state.precision, f);
          body = buf;
          break;
        default:
          BadVerb(arg, verb);
          return;
      }
      // snprintf emits only a minus sign, so the plus and space flags are applied here, after
      // formatting.
      if (state.plus && body[0] != '-')
        body.insert(0, "+");
      else if (state.space && body[0] != '-')
        body.insert(0, " ");
      // Zeros go after any sign. Width 8 of -3.5 inserts four zeros at position 1, giving
      // "-00003.5". NaN and Inf skip this step and pad with spaces.
      if (state.zero && !state.minus && state.width > static_cast<int>(body.size())) {
        size_t sign = (body[0] == '-' || body[0] == '+' || body[0] == ' ') ? 1 : 0;
        body.insert(sign, static_cast<size_t>(state.width) - body.size(), '0');
      }
    }
    VerbState no_zero = state;
    no_zero.zero = false;
    Pad(body, no_zero);
  }

  // Keys are ordered by kind first, then by value within the scalar kinds. Other kinds compare as
  // equal, so stable_sort keeps their input order. Integer keys sort numerically, giving map[2:y
  // 10:x].
  static bool KeyLess(const FmtValue& a, const FmtValue& b) {
    if (a.kind() != b.kind()) return a.kind() < b.kind();
    switch (a.kind()) {
      case FmtValue::Kind::kBool:
        return !a.bool_value() && b.bool_value();
      case FmtValue::Kind::kInt:
        return a.int_value() < b.int_value();
      case FmtValue::Kind::kUint:
        return a.uint_value() < b.uint_value();
      case FmtValue::Kind::kFloat:
        return a.float_value() < b.float_value();
      case FmtValue::Kind::kString:
        return a.string_value() < b.string_value();
      default:
        return false;
    }
  }

  // %#v: the value in Go syntax (main.T{Name:"x", N:1}, []int{1, 2}, (*T)(nil)).
  void PrintGoSyntax(const FmtValue& arg, int depth) {
    using K = FmtValue::Kind;
    char buf[32];
    switch (arg.kind()) {
      case K::kNil:
        // A nil at the top level prints <nil>; a nil nested inside a composite prints as Go's nil
        // interface value.
        out_ += depth == 0 ? "<nil>" : "interface {}(nil)";
        return;
      case K::kBool:
        out_ += arg.bool_value() ? "true" : "false";
        return;
      case K::kInt:
        out_ += std::to_string(arg.int_value());
        return;
      case K::kUint:
        // Unsigned values print in hex in Go syntax, so 255 gives 0xff.
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(arg.uint_value()));
        out_ += buf;
        return;
      case K::kFloat:
        if (std::isnan(arg.float_value()))
          out_ += "NaN";
        else if (std::isinf(arg.float_value()))
          out_ += arg.float_value() < 0 ? "-Inf" : "+Inf";
        else
          out_ += ShortestG(arg.float_value(), arg.is_float32());
        return;
      case K::kString:
        out_ += QuoteWith(arg.string_value(), '"', false);
        return;
      case K::kError:  // a GoString method's text
        out_ += arg.string_value();
        return;
      case K::kList:
        out_ += arg.type_name();
        out_ += '{';
        for (size_t i = 0; i < arg.items().size(); ++i) {
          if (i > 0) out_ += ", ";
          PrintGoSyntax(arg.items()[i], depth + 1);
        }
        out_ += '}';
        return;
      case K::kMap: {
        std::vector<size_t> order;
        // Only the even (key) indexes are sorted, so each key carries its value at i + 1.
        for (size_t i = 0; i < arg.items().size(); i += 2) order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
          return KeyLess(arg.items()[a], arg.items()[b]);
        });
        out_ += arg.type_name();
        out_ += '{';
        bool first = true;
        for (size_t i : order) {
          if (!first) out_ += ", ";
          first = false;
          PrintGoSyntax(arg.items()[i], depth + 1);
          out_ += ':';
          PrintGoSyntax(arg.items()[i + 1], depth + 1);
        }
        out_ += '}';
        return;
      }
      case K::kRecord:
        out_ += arg.type_name();
        out_ += '{';
        for (size_t i = 0; i < arg.items().size(); ++i) {
          if (i > 0) out_ += ", ";
          out_ += arg.field_names()[i];
          out_ += ':';
          PrintGoSyntax(arg.items()[i], depth + 1);
        }
        out_ += '}';
        return;
      case K::kPointer:
        if (arg.is_nil_pointer()) {
          out_ += "(" + arg.type_name() + ")(nil)";
          return;
        }
        // Only a top-level pointer to a record, list or map prints as &T{...}. Nested pointers and
        // pointers to scalars print as (T)(0xaddress).
        if (depth == 0) {
          const FmtValue& target = arg.items()[0];
          if (target.kind() == K::kRecord || target.kind() == K::kList ||
              target.kind() == K::kMap) {
            out_ += '&';
            PrintGoSyntax(target, depth + 1);
            return;
          }
        }
        std::snprintf(buf, sizeof buf, ")(0x%llx)", static_cast<unsigned long long>(arg.address()));
        out_ += "(" + arg.type_name() + buf;
        return;
    }
  }

  void PrintValue(const FmtValue& arg, char32_t verb, const VerbState& state, int depth) {
    using K = FmtValue::Kind;
    // Once %#v is chosen, the whole subtree is printed by PrintGoSyntax, which recurses only into
    // itself; flags and width do not apply there.
    if (verb == 'v' && state.sharp_v) {
      PrintGoSyntax(arg, depth);
      return;
    }
    switch (arg.kind()) {
      case K::kNil:
        if (verb == 'v') {
          Pad("<nil>", state, false);
        } else {
          BadVerb(arg, verb);
        }
        return;
      case K::kBool:
        if (verb == 'v' || verb == 't') {
          Pad(arg.bool_value() ? "true" : "false", state, false);
        } else {
          BadVerb(arg, verb);
        }
        return;
      case K::kInt: {
        int64_t v = arg.int_value();
        // The negation is done in unsigned arithmetic, so INT64_MIN gives the magnitude
        // 9223372036854775808 without signed overflow.
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        FormatInteger(magnitude, v < 0, verb, state, arg);
        return;
      }
      case K::kUint:
        FormatInteger(arg.uint_value(), false, verb, state, arg);
        return;
      case K::kFloat:
        FormatFloat(arg.float_value(), verb, state, arg);
        return;
      case K::kString:
        FormatString(arg.string_value(), verb, state);
        return;
      case K::kError:
        // Go calls Error() for the verbs that accept a string and formats that text.
        if (verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X' ||
            verb == 'w') {
          // %w formats the message exactly as %v would.
          FormatString(arg.string_value(), verb == 'w' ? 'v' : verb, state);
        } else {
          BadVerb(arg, verb);
        }
        return;
      case K::kList:
        out_ += '[';
        for (size_t i = 0; i < arg.items().size(); ++i) {
          if (i > 0) out_ += ' ';
          // Each element is formatted with the same verb, flags and width. %q therefore quotes
          // every element, giving ["a" "b c"], and a width pads each element rather than the whole
          // list.
          PrintValue(arg.items()[i], verb, state, depth + 1);
        }
        out_ += ']';
        return;
      case K::kMap: {
        std::vector<size_t> order;
        for (size_t i = 0; i < arg.items().size(); i += 2) order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
          return KeyLess(arg.items()[a], arg.items()[b]);
        });
        out_ += "map[";
        bool first = true;
        for (size_t i : order) {
          if (!first) out_ += ' ';
          first = false;
          PrintValue(arg.items()[i], verb, state, depth + 1);
          out_ += ':';
          PrintValue(arg.items()[i + 1], verb, state, depth + 1);
        }
        out_ += ']';
        return;
      }
      case K::kRecord:
        out_ += '{';
        for (size_t i = 0; i < arg.items().size(); ++i) {
          if (i > 0) out_ += ' ';
          // The field name is shown only under %+v, giving {Name:node1 Port:22}.
          if (state.plus_v) {
            out_ += arg.field_names()[i];
            out_ += ':';
          }
          PrintValue(arg.items()[i], verb, state, depth + 1);
        }
        out_ += '}';
        return;
      case K::kPointer:
        if (arg.is_nil_pointer()) {
          if (verb == 'v') {
            Pad("<nil>", state, false);
          } else if (verb == 'p') {
            Pad("0x0", state, false);
          } else {
            BadVerb(arg, verb);
          }
          return;
        }
        if (depth == 0) {
          const FmtValue& target = arg.items()[0];
          if (target.kind() == K::kRecord || target.kind() == K::kList ||
              target.kind() == K::kMap) {
            out_ += '&';
            PrintValue(target, verb, state, depth + 1);
            return;
          }
        }
        {
          char buf[32];
          std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(arg.address()));
          // Every other non-nil pointer prints its address in lowercase hex, padded with spaces,
          // whatever the verb.
          Pad(buf, state, false);
        }
        return;
    }
  }

  std::string& out_;
};

}  // namespace

// Double-quotes s with Go escapes, keeping printable non-ASCII runes as they are.
std::string Quote(std::string_view s) { return QuoteWith(s, '"', false); }

namespace {

// An explicit operand index "[n]" at format[i] (one-based in the format): moves `arg` to it.
// Returns whether an index was there; `good` turns false for a malformed or out-of-range one.
bool ArgNumber(std::string_view format, size_t& i, size_t& arg, size_t nargs, bool& good,
               bool& reordered) {
  // On return, i is past the bracketed text. A missing ']' skips only the '[' and returns false
  // with good cleared. A malformed index such as [x] also returns false. A well-formed but
  // out-of-range index such as [3] with two operands returns true with good cleared. Any '[' sets
  // reordered.
  if (i >= format.size() || format[i] != '[') return false;
  reordered = true;
  size_t close = format.find(']', i + 1);
  if (close == std::string_view::npos) {
    ++i;
    good = false;
    return false;
  }
  std::string_view digits = format.substr(i + 1, close - i - 1);
  i = close + 1;
  size_t n = 0;
  // Limiting the index to six digits keeps n from overflowing.
  bool ok = !digits.empty() && digits.size() <= 6;
  for (char c : digits) {
    if (c < '0' || c > '9') ok = false;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  if (ok && n >= 1 && n <= nargs) {
    arg = n - 1;
    return true;
  }
  good = false;
  return ok;
}

}  // namespace

// arg_index walks the operands in order. An explicit index moves it, and later verbs continue from
// that point, so "%[1]d %d" of 1, 2 gives "1 2", and "%d %d %[1]d" reuses operand 1.
std::string SprintfValues(std::string_view format, std::span<const FmtValue> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  Printer printer(out);
  size_t arg_index = 0;
  size_t i = 0;
  const size_t end = format.size();
  bool reordered = false;  // an explicit index was used: no EXTRA report
  while (i < end) {
    size_t next = format.find('%', i);
    if (next == std::string_view::npos) next = end;
    // Literal text up to the next percent sign is copied through unchanged.
    out.append(format.substr(i, next - i));
    if (next >= end) break;
    i = next + 1;
    VerbState state;
    bool good_index = true;
    // Flags.
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#')
        state.sharp = true;
      else if (c == '0')
        state.zero = !state.minus;
      else if (c == '+')
        state.plus = true;
      else if (c == '-') {
        state.minus = true;
        state.zero = false;
      } else if (c == ' ')
        state.space = true;
      else
        break;
    }
    // An index may come before the width, as in %[2]*[1]d, where operand 2 supplies the width.
    bool after_index = ArgNumber(format, i, arg_index, args.size(), good_index, reordered);
    // Width: digits or '*'.
    if (i < end && format[i] == '*') {
      ++i;
      after_index = false;
      // A '*' takes the width from an int operand; -5 means left-justify in 5 columns. A non-int
      // or missing operand writes BADWIDTH, and the operand slot is consumed either way.
      if (arg_index < args.size() && args[arg_index].kind() == FmtValue::Kind::kInt) {
        state.width = static_cast<int>(args[arg_index].int_value());
        if (state.width < 0) {
          state.minus = true;
          state.zero = false;
          state.width = -state.width;
        }
      } else {
        out += "%!(BADWIDTH)";
      }
      ++arg_index;
    } else {
      int w = -1;
      while (i < end && format[i] >= '0' && format[i] <= '9') {
        w = (w < 0 ? 0 : w) * 10 + (format[i] - '0');
        // The clamp stops a very long digit run from overflowing int.
        if (w > 1000000) w = 1000000;
        ++i;
      }
      state.width = w;
      // An index followed directly by width digits, as in %[1]5d, is marked bad, matching Go; an
      // index followed by '*' is allowed.
      if (after_index && w >= 0) good_index = false;
    }
    // Precision.
    if (i < end && format[i] == '.') {
      ++i;
      // An index placed just before '.' is marked bad in the same way.
      if (after_index) good_index = false;
      after_index = ArgNumber(format, i, arg_index, args.size(), good_index, reordered);
      if (i < end && format[i] == '*') {
        ++i;
        after_index = false;
        if (arg_index < args.size() && args[arg_index].kind() == FmtValue::Kind::kInt &&
            args[arg_index].int_value() >= 0) {
          state.precision = static_cast<int>(args[arg_index].int_value());
        } else {
          out += "%!(BADPREC)";
        }
        ++arg_index;
      } else {
        // A '.' with no digits means precision 0.
        int p = 0;
        while (i < end && format[i] >= '0' && format[i] <= '9') {
          p = p * 10 + (format[i] - '0');
          if (p > 1000000) p = 1000000;
          ++i;
        }
        state.precision = p;
      }
    }
    // An index may also come just before the verb, unless one was already read right before this
    // point.
    if (!after_index)
      after_index = ArgNumber(format, i, arg_index, args.size(), good_index, reordered);
    // A format that ends in the middle of a directive, such as "%" or "%[1", writes NOVERB and
    // stops.
    if (i >= end) {
      out += "%!(NOVERB)";
      break;
    }
    auto [verb, width] = utf8::Decode(format.substr(i));
    i += width;
    // "%%" writes one percent sign and consumes no operand.
    if (verb == '%') {
      out += '%';
      continue;
    }
    // A bad index is reported before any missing operand, and neither consumes an operand.
    if (!good_index) {
      out += "%!";
      utf8::Append(out, verb);
      out += "(BADINDEX)";
      continue;
    }
    if (arg_index >= args.size()) {
      out += "%!";
      utf8::Append(out, verb);
      out += "(MISSING)";
      continue;
    }
    if (verb == 'v') {
      if (state.plus) {
        state.plus = false;
        state.plus_v = true;
      }
      if (state.sharp) {
        state.sharp = false;
        state.sharp_v = true;
      }
    }
    // The operand is consumed only here, after every error check has passed.
    const FmtValue& arg = args[arg_index++];
    if (verb == 'T') {
      // %T writes the type name with no padding and ignores all flags.
      out += arg.kind() == FmtValue::Kind::kNil ? "<nil>" : arg.type_name();
      continue;
    }
    printer.PrintArg(arg, verb, state);
  }
  // Leftover operands are listed as type=value only when no explicit index was used, because
  // reordering can leave operands unused on purpose.
  if (!reordered && arg_index < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = arg_index; k < args.size(); ++k) {
      if (k > arg_index) out += ", ";
      if (args[k].kind() == FmtValue::Kind::kNil) {
        out += "<nil>";
      } else {
        out += args[k].type_name();
        out += '=';
        VerbState plain;
        printer.PrintArg(args[k], 'v', plain);
      }
    }
    out += ')';
  }
  return out;
}

}  // namespace drovo
