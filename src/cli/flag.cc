/*
 * Operations on the Flag variant: name lookups, help-line rendering, and internal parsers that
 * fill flag values from environment variables and from command-line arguments. The per-flag
 * helpers dispatch with std::visit, so one generic lambda serves every alternative. ParseArgs and
 * ApplyEnv write parsed values into the flags in place, using ParseBool and ParseInt for typed
 * values. FlagHelpLine emits a tab-separated row that AlignColumns later pads into columns.
 */
#include "cli/flag.h"

#include <cstdlib>
#include <limits>

#include "base/gofmt.h"
#include "base/text.h"
#include "internal.h"

namespace drovo::cli {
namespace {

// decltype(auto) keeps a reference result as a reference, which lets FlagName return the stored
// name instead of a copy.
template <typename F>
decltype(auto) Visit(const Flag& flag, F&& f) {
  return std::visit([&](const auto& v) -> decltype(auto) { return f(v); }, flag);
}

// A back-quoted word in the usage text names the value placeholder: "Load from `FILE`" shows
// "--config FILE" and the usage "Load from FILE".
std::pair<std::string, std::string> UnquoteUsage(const std::string& usage) {
  // Only the first pair of back quotes counts: "a `X` b `Y`" gives name X and usage "a X b `Y`". A
  // lone quote leaves the usage as it is, with no name.
  size_t open = usage.find('`');
  if (open == std::string::npos) return {"", usage};
  size_t close = usage.find('`', open + 1);
  if (close == std::string::npos) return {"", usage};
  std::string name = usage.substr(open + 1, close - open - 1);
  return {name, usage.substr(0, open) + name + usage.substr(close + 1)};
}

// Empty text for an empty string or slice makes FlagHelpLine drop "(default: ...)". Bools and ints
// always produce text, so false and 0 defaults still show.
std::string DefaultText(const Flag& flag) {
  struct {
    std::string operator()(const BoolFlag& f) const { return f.value ? "true" : "false"; }
    std::string operator()(const StringFlag& f) const {
      return f.value.empty() ? "" : Quote(f.value);
    }
    std::string operator()(const IntFlag& f) const { return std::to_string(f.value); }
    std::string operator()(const StringSliceFlag& f) const {
      std::string out;
      for (const auto& item : f.value) {
        if (!out.empty()) out += ", ";
        out += Quote(item);
      }
      return out;
    }
  } text;
  return std::visit(text, flag);
}

}  // namespace

std::vector<std::string> FlagNames(const Flag& flag) {
  return Visit(flag, [](const auto& f) {
    std::vector<std::string> names{f.name};
    names.insert(names.end(), f.aliases.begin(), f.aliases.end());
    return names;
  });
}

const std::string& FlagName(const Flag& flag) {
  return Visit(flag, [](const auto& f) -> const std::string& { return f.name; });
}

bool FlagHasName(const Flag& flag, std::string_view name) {
  return Visit(flag, [&](const auto& f) {
    if (f.name == name) return true;
    for (const auto& alias : f.aliases) {
      if (alias == name) return true;
    }
    return false;
  });
}

bool FlagIsHidden(const Flag& flag) {
  return Visit(flag, [](const auto& f) { return f.hidden; });
}

bool FlagIsRequired(const Flag& flag) {
  return Visit(flag, [](const auto& f) { return f.required; });
}

// Returns "names<TAB>usage (default: ...) [$VARS]" for FlagListing; the tab is where AlignColumns
// later splits the row into columns.
std::string FlagHelpLine(const Flag& flag) {
  return Visit(flag, [&](const auto& f) {
    auto [placeholder, usage] = UnquoteUsage(f.usage);
    // Bool flags show no placeholder, even a back-quoted one, because ParseArgs never takes a
    // separate value for them. Other types fall back to "value".
    const bool takes_value = !std::holds_alternative<BoolFlag>(flag);
    if (takes_value && placeholder.empty()) placeholder = "value";
    if (!takes_value) placeholder.clear();

    std::string names;
    for (const auto& name : FlagNames(flag)) {
      if (!names.empty()) names += ", ";
      names += (name.size() == 1 ? "-" : "--") + name;
      if (!placeholder.empty()) names += " " + placeholder;
    }
    // Slice flags repeat the whole names text in brackets to show that the flag may be given
    // again: "--tag value [ --tag value ]".
    if (std::holds_alternative<StringSliceFlag>(flag)) names += " [ " + names + " ]";

    std::string default_text;
    if (!f.required && !f.hide_default) {
      std::string value = DefaultText(flag);
      if (!value.empty()) default_text = " (default: " + value + ")";
    }
    std::string line = names + "\t" + std::string(text::TrimSpace(usage + default_text));
    if (!f.env_vars.empty()) {
      line += " [";
      for (size_t i = 0; i < f.env_vars.size(); ++i) {
        if (i > 0) line += ", ";
        line += "$" + f.env_vars[i];
      }
      line += "]";
    }
    return line;
  });
}

namespace internal {

std::optional<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" ||
      text == "False") {
    return false;
  }
  return std::nullopt;
}

// Reads an int64 with an optional sign and a base taken from the prefix: 0b, 0o, 0x, or a bare
// leading 0 for octal, else decimal. Error texts follow Go's strconv.ParseInt wording.
// range_error, when given, tells an out-of-range failure from bad syntax.
Result<int64_t> ParseInt(std::string_view text, bool* range_error) {
  if (range_error) *range_error = false;
  auto syntax = [&] { return Errorf("strconv.ParseInt: parsing %s: invalid syntax", Quote(text)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax();
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix letter counts only when at least one more character follows it, so "0x" is read as
    // octal "x" and fails. OR-ing with 0x20 lowercases the letter, so "0X1F" is hex.
    char second = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    if (second == 'b' || second == 'o' || second == 'x') {
      base = second == 'b' ? 2 : second == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      // "017" is 15, and "0" leaves no digits and yields 0. "08" fails because 8 is not an octal
      // digit.
      base = 8;
      s.remove_prefix(1);
    }
  }
  // A negative result may reach magnitude 2^63, a positive one only 2^63-1, so the magnitude is
  // built unsigned against this limit.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t n = 0;
  for (char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return syntax();
    }
    if (digit >= base) return syntax();
    // Comparing n with (limit - digit) / base keeps n * base + digit from passing limit without
    // overflowing. For "9223372036854775808" the last step has n = 922337203685477580 and digit 8
    // against a bound of 922337203685477579, so it is out of range. With a leading minus the bound
    // is 922337203685477580 and the value fits.
    if (digit > limit || n > (limit - digit) / base) {
      if (range_error) *range_error = true;
      return Errorf("strconv.ParseInt: parsing %s: value out of range", Quote(text));
    }
    n = n * base + digit;
  }
  if (negative)
    return n == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                    : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

// Uses the first listed variable that is set and non-empty and returns true. Later variables are
// ignored even when that value fails to parse, which returns an error instead. Returns false, with
// the value untouched, when no variable qualifies.
Result<bool> ApplyEnv(Flag& flag) {
  return std::visit(
      [&](auto& f) -> Result<bool> {
        for (const auto& var : f.env_vars) {
          const char* raw = std::getenv(var.c_str());
          if (raw == nullptr || *raw == '\0') continue;
          std::string text = raw;
          using T = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<T, BoolFlag>) {
            auto parsed = ParseBool(text);
            if (!parsed) {
              return Errorf("could not parse %q as bool value for flag %s: %s", text, f.name,
                            Sprintf("strconv.ParseBool: parsing %q: invalid syntax", text));
            }
            f.value = *parsed;
          } else if constexpr (std::is_same_v<T, IntFlag>) {
            auto parsed = ParseInt(text);
            if (!parsed.ok()) {
              return Errorf("could not parse %q as int value for flag %s: %s", text, f.name,
                            parsed.error());
            }
            if (f.min && *parsed < *f.min) {
              return Errorf("invalid value %q for flag %s from $%s: must be at least %d", text,
                            f.name, var, *f.min);
            }
            f.value = *parsed;
          } else if constexpr (std::is_same_v<T, StringFlag>) {
            f.value = text;
          } else {
            // An environment list replaces the slice's default. Items are split on commas and
            // trimmed, so "a, b,c" gives a, b, c, while "a,,b" keeps an empty middle item.
            f.value.clear();
            size_t start = 0;
            while (true) {
              size_t comma = text.find(',', start);
              f.value.emplace_back(::drovo::text::TrimSpace(std::string_view(text).substr(
                  start, comma == std::string::npos ? std::string::npos : comma - start)));
              if (comma == std::string::npos) break;
              start = comma + 1;
            }
          }
          return true;
        }
        return false;
      },
      flag);
}

// Fills flags from the leading flag arguments and marks set[i] for each one seen; set needs at
// least flags.size() entries. Parsing stops at the first argument not starting with "-", at a lone
// "-", or after "--", and the rest is returned. One or two dashes work alike, and a repeated
// scalar flag keeps its last value.
Result<std::vector<std::string>> ParseArgs(std::vector<Flag>& flags, std::vector<bool>& set,
                                           const std::vector<std::string>& args) {
  // The first occurrence of a slice flag in this call discards its default; later occurrences
  // append.
  std::vector<bool> slice_started(flags.size(), false);
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is dropped
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Errorf("bad flag syntax: %s", arg);
    }
    ++i;
    std::optional<std::string> value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    size_t index = 0;
    while (index < flags.size() && !FlagHasName(flags[index], name)) ++index;
    if (index == flags.size()) return Errorf("flag provided but not defined: -%s", name);
    Flag& flag = flags[index];

    // A bool takes a value only after "=": in "-f x" the "x" stays positional and ends the flags.
    if (auto* b = std::get_if<BoolFlag>(&flag)) {
      if (value) {
        auto parsed = ParseBool(*value);
        if (!parsed) return Errorf("invalid boolean value %q for -%s: parse error", *value, name);
        b->value = *parsed;
      } else {
        b->value = true;
      }
    } else {
      if (!value) {
        // The next argument is taken even if it starts with a dash, so "--dir -f" sets dir to
        // "-f".
        if (i == args.size()) return Errorf("flag needs an argument: -%s", name);
        value = args[i++];
      }
      if (auto* s = std::get_if<StringFlag>(&flag)) {
        s->value = *value;
      } else if (auto* n = std::get_if<IntFlag>(&flag)) {
        bool range = false;
        auto parsed = ParseInt(*value, &range);
        if (!parsed.ok()) {
          return Errorf("invalid value %q for flag -%s: %s", *value, name,
                        range ? "value out of range" : "parse error");
        }
        if (n->min && *parsed < *n->min) {
          return Errorf("invalid value %q for flag -%s: must be at least %d", *value, name,
                        *n->min);
        }
        n->value = *parsed;
      } else {
        auto& list = std::get<StringSliceFlag>(flag).value;
        if (!slice_started[index]) list.clear();
        slice_started[index] = true;
        list.push_back(*value);
      }
    }
    set[index] = true;
  }
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
}

// Pads the text before each line's first tab so the rest lines up within each run of consecutive
// tabbed lines; a line without a tab ends the run. The column is the widest first cell in runes
// plus two: "  ab" and "  abcd" give 8, producing "  ab    x" and "  abcd  y".
std::string AlignColumns(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The <= keeps the empty piece after a final newline, so the output ends with a newline exactly
  // when the input does.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  auto width = [](std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;  // runes, not bytes
    return n;
  };
  std::string out;
  for (size_t i = 0; i < lines.size();) {
    if (lines[i].find('\t') == std::string_view::npos) {
      out.append(lines[i]);
      if (i + 1 < lines.size()) out += '\n';
      ++i;
      continue;
    }
    size_t end = i;
    size_t column = 0;
    while (end < lines.size() && lines[end].find('\t') != std::string_view::npos) {
      column = std::max(column, width(lines[end].substr(0, lines[end].find('\t'))) + 2);
      ++end;
    }
    for (; i < end; ++i) {
      size_t tab = lines[i].find('\t');
      std::string_view cell = lines[i].substr(0, tab);
      out.append(cell);
      out.append(column - width(cell), ' ');
      out.append(lines[i].substr(tab + 1));
      if (i + 1 < lines.size()) out += '\n';
    }
  }
  return out;
}

}  // namespace internal
}  // namespace drovo::cli
