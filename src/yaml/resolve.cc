/*
 * Resolves scalar text to typed values the way go-yaml does. ResolvePlain sorts plain text by its
 * first character, then tries the fixed words of ResolveMap, then timestamps, signed and unsigned
 * integers and floats, in that order. Resolve wraps it: tags outside the core set pass through
 * untouched, and a result that does not match an explicit tag becomes an error, except that
 * integers are widened when !!float is asked for. IsOldBool and IsBase60Float answer separate
 * questions about YAML 1.1 forms.
 */
#include "resolve.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/gofmt.h"
#include "rt/strconv.h"

namespace drovo::yaml::detail {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool IsYamlStyleFloat(std::string_view s) {
  // Accepts "1.", ".5", "1e3" and "-2.5E-1", but not ".", "1e" or a lone sign, since each digit
  // run is checked against its start.
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == start) return false;
  } else {
    size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == start) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && IsDigit(s[i])) ++i;
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

bool ParseFloat(std::string_view s, double* out) {
  // std::from_chars rejects a leading '+', so it is dropped here; "+1.5" parses as 1.5. The ptr
  // check requires the whole text to be consumed.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year, 1900 is not.
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // month must already be within 1..12, since it indexes kDays; ParsesAsTimestamp checks the month
  // before it gets here.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Go's time.Parse with one of go-yaml's timestamp layouts:
//   "2006-1-2T15:4:5.999999999Z07:00", the same with a lower-case "t",
//   "2006-1-2 15:4:5.999999999" and "2006-1-2".
// `separator` is 'T', 't', ' ' or 0 for the date alone.
bool ParsesAsTimestamp(std::string_view s, char separator) {
  size_t i = 0;
  // Bounds-checked, so looking past the end reads as "not a digit".
  auto digit = [&](size_t k) { return k < s.size() && IsDigit(s[k]); };
  // Go's getnum: one or two digits.
  auto number = [&](int* out) {
    if (!digit(i)) return false;
    // Greedy one or two digits: "2006-1-2" reads 1 and then 2, "2006-12-25" reads 12. In "123" it
    // takes 12 and leaves the 3 for the next literal to reject.
    if (!digit(i + 1)) {
      *out = s[i++] - '0';
      return true;
    }
    *out = (s[i] - '0') * 10 + (s[i + 1] - '0');
    i += 2;
    return true;
  };
  auto literal = [&](char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  };
  // The year is exactly the first four digits. The loop advances the shared index i, which leaves
  // i at 4 for the lambdas.
  for (; i < 4; ++i) {
    if (!digit(i)) return false;
  }
  int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The month is range-checked right away. The day is checked only at the end, against that
  // month's length.
  if (!literal('-') || !number(&month) || month < 1 || month > 12) return false;
  if (!literal('-') || !number(&day)) return false;
  if (separator != 0) {
    if (separator == ' ') {
      // The space layout needs one space and then skips any further spaces, so "2006-1-2   15:4:5"
      // matches.
      if (!literal(' ')) return false;
      while (i < s.size() && s[i] == ' ') ++i;
    } else if (!literal(separator)) {
      return false;
    }
    // Hours go up to 23, minutes and seconds up to 59, so a seconds value of 60 is rejected.
    if (!number(&hour) || hour > 23) return false;
    if (!literal(':') || !number(&minute) || minute > 59) return false;
    if (!literal(':') || !number(&second) || second > 59) return false;
    // A fraction, introduced by '.' or ',', needs at least one digit. In "12:00:00." the dot is
    // left unread, so the final length check fails.
    if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && IsDigit(s[i + 1])) {
      ++i;
      while (digit(i)) ++i;
    }
    // The 'T' and 't' layouts need a zone, either "Z" or a six-character "+hh:mm" or "-hh:mm". The
    // space layout has no zone.
    if (separator != ' ') {
      // Z07:00
      if (!literal('Z')) {
        // The size test comes first so that indexing up to i + 5 stays in range. The hour may be
        // up to 24 and the minutes up to 60.
        if (s.size() - i < 6 || s[i + 3] != ':' || (s[i] != '+' && s[i] != '-')) return false;
        if (!digit(i + 1) || !digit(i + 2) || !digit(i + 4) || !digit(i + 5)) return false;
        int zh = (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
        int zm = (s[i + 4] - '0') * 10 + (s[i + 5] - '0');
        if (zh > 24 || zm > 60) return false;
        i += 6;
      }
    }
  }
  // The whole text must be used. For example "2023-2-29" fails because 2023 is not a leap year.
  return i == s.size() && day >= 1 && day <= DaysIn(month, year);
}

// go-yaml's parseTimestamp: text starting with four digits and "-" in one of its layouts.
bool IsTimestamp(std::string_view s) {
  // A fast pre-check: exactly four leading digits followed by '-', so "12345-1-1" and "2023" are
  // rejected without trying any layout.
  size_t i = 0;
  while (i < s.size() && IsDigit(s[i])) ++i;
  if (i != 4 || i == s.size() || s[i] != '-') return false;
  // The layouts are tried in order. '\0' stands for the date-only layout.
  for (char separator : {'T', 't', ' ', '\0'}) {
    if (ParsesAsTimestamp(s, separator)) return true;
  }
  return false;
}

bool ResolveMap(std::string_view in, Resolved* r) {
  auto set = [&](Resolved::Kind kind, const char* tag) {
    r->kind = kind;
    r->tag = tag;
    return true;
  };
  // Empty text resolves to null, as does "~".
  if (in.empty() || in == "~" || in == "null" || in == "Null" || in == "NULL") {
    return set(Resolved::Kind::kNull, "!!null");
  }
  if (in == "true" || in == "True" || in == "TRUE") {
    r->b = true;
    return set(Resolved::Kind::kBool, "!!bool");
  }
  if (in == "false" || in == "False" || in == "FALSE") {
    r->b = false;
    return set(Resolved::Kind::kBool, "!!bool");
  }
  if (in == ".nan" || in == ".NaN" || in == ".NAN") {
    r->f = std::numeric_limits<double>::quiet_NaN();
    return set(Resolved::Kind::kFloat, "!!float");
  }
  for (std::string_view inf : {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"}) {
    if (in == inf) {
      r->f = std::numeric_limits<double>::infinity();
      return set(Resolved::Kind::kFloat, "!!float");
    }
  }
  for (std::string_view inf : {"-.inf", "-.Inf", "-.INF"}) {
    if (in == inf) {
      r->f = -std::numeric_limits<double>::infinity();
      return set(Resolved::Kind::kFloat, "!!float");
    }
  }
  // The merge key "<<" keeps the string kind but carries the !!merge tag.
  if (in == "<<") return set(Resolved::Kind::kString, "!!merge");
  return false;
}

Resolved ResolvePlain(std::string_view tag, std::string_view in) {
  Resolved r;
  r.tag = "!!str";
  // Text tagged !!str or !!binary is never resolved and stays a string.
  if (tag == "!!str" || tag == "!!binary") return r;
  // The hint records the first character: 'S' a sign, 'D' a digit, 'M' a letter that can start a
  // fixed word, '.' a dot, 0 anything else. 'N' is left only for empty text, which ResolveMap then
  // makes null.
  char hint = 'N';
  if (!in.empty()) {
    char c = in[0];
    if (c == '+' || c == '-')
      hint = 'S';
    else if (IsDigit(c))
      hint = 'D';
    else if (std::string_view("yYnNtTfFoO~").find(c) != std::string_view::npos)
      hint = 'M';
    else if (c == '.')
      hint = '.';
    else
      hint = 0;
  }
  if (hint == 0) return r;
  if (ResolveMap(in, &r)) return r;
  // After the fixed words, text starting with a dot can only be a float: ".5" becomes 0.5, while
  // ".x" stays a string.
  if (hint == '.') {
    if (IsYamlStyleFloat(in) && ParseFloat(in, &r.f)) {
      r.kind = Resolved::Kind::kFloat;
      r.tag = "!!float";
    }
    return r;
  }
  if (hint == 'D' || hint == 'S') {
    // Dates resolve as timestamps only when untagged or tagged !!timestamp. Under any other tag
    // they fall through to the numeric attempts.
    if ((tag.empty() || tag == "!!timestamp") && IsTimestamp(in)) {
      r.kind = Resolved::Kind::kTimestamp;
      r.tag = "!!timestamp";
      return r;
    }
    // Underscores are removed before parsing numbers, so "1_000" gives 1000.
    std::string plain;
    for (char c : in) {
      if (c != '_') plain.push_back(c);
    }
    // The signed parse is tried first, so only text it rejects reaches the unsigned and float
    // attempts.
    if (auto i = rt::ParseInt(plain)) {
      r.kind = Resolved::Kind::kInt;
      r.tag = "!!int";
      r.i = *i;
      return r;
    }
    // The unsigned parse is skipped for text starting with '+'.
    if (plain.empty() || plain[0] != '+') {
      if (auto u = rt::ParseUint(plain)) {
        r.kind = Resolved::Kind::kUint;
        r.tag = "!!int";
        r.u = *u;
        return r;
      }
    }
    // The float check also runs on the stripped text: "1_0.5" gives 10.5.
    if (IsYamlStyleFloat(plain) && ParseFloat(plain, &r.f)) {
      r.kind = Resolved::Kind::kFloat;
      r.tag = "!!float";
      return r;
    }
  }
  // Hint 'M' text that is none of the fixed words, such as "yes", ends here as a !!str string.
  return r;
}

}  // namespace

std::string ShortTag(std::string_view tag) {
  // Only the standard tag prefix is shortened. Any other tag is returned unchanged.
  static constexpr std::string_view kPrefix = "tag:yaml.org,2002:";
  if (tag.substr(0, kPrefix.size()) == kPrefix)
    return "!!" + std::string(tag.substr(kPrefix.size()));
  return std::string(tag);
}

Resolved Resolve(std::string_view tag, std::string_view in, std::string* error) {
  // Tags outside this list, such as custom tags or !!binary, skip resolution entirely. They come
  // back with the string kind and the tag kept as given.
  bool resolvable = tag.empty() || tag == "!!str" || tag == "!!bool" || tag == "!!int" ||
                    tag == "!!float" || tag == "!!timestamp" || tag == "!!null";
  if (!resolvable) {
    Resolved r;
    r.tag = std::string(tag);
    return r;
  }
  Resolved r = ResolvePlain(tag, in);
  // Untagged text keeps whatever it resolved to. A !!str tag always matches, because ResolvePlain
  // returned a string early.
  if (tag.empty() || tag == r.tag || tag == "!!str") return r;
  // "!!float 3" arrives as an int and is widened here to 3.0.
  if (tag == "!!float" && r.kind == Resolved::Kind::kInt) {
    r.kind = Resolved::Kind::kFloat;
    r.f = static_cast<double>(r.i);
    r.tag = "!!float";
    return r;
  }
  if (tag == "!!float" && r.kind == Resolved::Kind::kUint) {
    r.kind = Resolved::Kind::kFloat;
    r.f = static_cast<double>(r.u);
    r.tag = "!!float";
    return r;
  }
  // For example, "!!int abc" gives "cannot decode !!str `abc` as a !!int". The error pointer may
  // be null, and the resolved value is returned in either case.
  if (error) *error = Sprintf("cannot decode %s `%s` as a %s", r.tag, in, tag);
  return r;
}

// Matching is exact-case against this list, so "yEs" is not an old boolean.
bool IsOldBool(std::string_view s) {
  for (std::string_view b : {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "n", "N", "no", "No",
                             "NO", "off", "Off", "OFF"}) {
    if (s == b) return true;
  }
  return false;
}

// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$
bool IsBase60Float(std::string_view s) {
  // Matches forms such as "1:30" or "-190:20:30.15". Each group after ':' is a 0-5 digit followed
  // by a digit, or a single digit. In "1:75" the group takes only the 7, the 5 is left over, and
  // the text fails.
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i >= s.size() || !IsDigit(s[i])) return false;
  ++i;
  while (i < s.size() && (IsDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    if (i + 1 < s.size() && s[i] >= '0' && s[i] <= '5' && IsDigit(s[i + 1])) {
      i += 2;
    } else if (i < s.size() && IsDigit(s[i])) {
      ++i;
    } else {
      return false;
    }
    ++groups;
  }
  // Text with no ':' group, such as "12", is not base-60.
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (IsDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == s.size();
}

}  // namespace drovo::yaml::detail
