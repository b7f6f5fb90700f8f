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
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The YYYY-M-D prefix of go-yaml's timestamp formats, followed by nothing or a time part.
bool LooksLikeTimestamp(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsDigit(s[i])) ++i;
  if (i != 4 || i == s.size() || s[i] != '-') return false;
  auto part = [&](size_t& j) {
    size_t start = j;
    while (j < s.size() && IsDigit(s[j]) && j - start < 2) ++j;
    return j > start;
  };
  ++i;
  if (!part(i) || i >= s.size() || s[i] != '-') return false;
  ++i;
  if (!part(i)) return false;
  if (i == s.size()) return true;
  if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return false;
  ++i;
  // hh:mm:ss
  if (!part(i) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!part(i) || i >= s.size() || s[i] != ':') return false;
  ++i;
  return part(i);
}

bool ResolveMap(std::string_view in, Resolved* r) {
  auto set = [&](Resolved::Kind kind, const char* tag) {
    r->kind = kind;
    r->tag = tag;
    return true;
  };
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
  if (in == "<<") return set(Resolved::Kind::kString, "!!merge");
  return false;
}

Resolved ResolvePlain(std::string_view tag, std::string_view in) {
  Resolved r;
  r.tag = "!!str";
  if (tag == "!!str" || tag == "!!binary") return r;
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
  if (hint == '.') {
    if (IsYamlStyleFloat(in) && ParseFloat(in, &r.f)) {
      r.kind = Resolved::Kind::kFloat;
      r.tag = "!!float";
    }
    return r;
  }
  if (hint == 'D' || hint == 'S') {
    if ((tag.empty() || tag == "!!timestamp") && LooksLikeTimestamp(in)) {
      r.kind = Resolved::Kind::kTimestamp;
      r.tag = "!!timestamp";
      return r;
    }
    std::string plain;
    for (char c : in) {
      if (c != '_') plain.push_back(c);
    }
    if (auto i = rt::ParseInt(plain)) {
      r.kind = Resolved::Kind::kInt;
      r.tag = "!!int";
      r.i = *i;
      return r;
    }
    if (plain.empty() || plain[0] != '+') {
      if (auto u = rt::ParseUint(plain)) {
        r.kind = Resolved::Kind::kUint;
        r.tag = "!!int";
        r.u = *u;
        return r;
      }
    }
    if (IsYamlStyleFloat(plain) && ParseFloat(plain, &r.f)) {
      r.kind = Resolved::Kind::kFloat;
      r.tag = "!!float";
      return r;
    }
  }
  return r;
}

}  // namespace

std::string ShortTag(std::string_view tag) {
  static constexpr std::string_view kPrefix = "tag:yaml.org,2002:";
  if (tag.substr(0, kPrefix.size()) == kPrefix)
    return "!!" + std::string(tag.substr(kPrefix.size()));
  return std::string(tag);
}

Resolved Resolve(std::string_view tag, std::string_view in, std::string* error) {
  bool resolvable = tag.empty() || tag == "!!str" || tag == "!!bool" || tag == "!!int" ||
                    tag == "!!float" || tag == "!!timestamp" || tag == "!!null";
  if (!resolvable) {
    Resolved r;
    r.tag = std::string(tag);
    return r;
  }
  Resolved r = ResolvePlain(tag, in);
  if (tag.empty() || tag == r.tag || tag == "!!str") return r;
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
  if (error) *error = Sprintf("cannot decode %s `%s` as a %s", r.tag, in, tag);
  return r;
}

bool IsOldBool(std::string_view s) {
  for (std::string_view b : {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "n", "N", "no", "No",
                             "NO", "off", "Off", "OFF"}) {
    if (s == b) return true;
  }
  return false;
}

// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$
bool IsBase60Float(std::string_view s) {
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
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (IsDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == s.size();
}

}  // namespace drovo::yaml::detail
