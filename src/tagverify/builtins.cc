// Functions placed in every instance's function table: ip, file, abspath, deref, mapkey, strjoin.
#include <arpa/inet.h>
#include <sys/stat.h>

#include "base/gofmt.h"
#include "expr/value.h"
#include "state.h"

namespace drovo::tagverify {

namespace {

bool IsIPv4(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) {
      value = value * 10 + (s[i] - '0');
      ++i;
    }
    size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && s[start] == '0')) return false;
    ++parts;
    if (i == s.size()) return parts == 4;
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
}

// The returned view points into args[0], so it is valid only while the arguments are.
Result<std::string_view> TextArg(std::string_view fn, std::span<const expr::Value> args) {
  if (args.size() != 1) {
    return Errorf("%s expects 1 argument, got %d", fn, args.size());
  }
  if (args[0].kind() != expr::Value::Kind::kString) {
    return Errorf("%s expects a string argument, got %s", fn, args[0].TypeName());
  }
  return args[0].AsString();
}

std::string KeyText(const rt::Value& key) {
  // String keys are used as they are; every other key kind is formatted with %v.
  if (key.kind() == rt::Kind::kString) return std::string(key.String());
  return Sprintf("%v", rt::ToFmtValue(key));
}

}  // namespace

bool IsIP(std::string_view text) {
  // Text without a colon can only be IPv4; zones, prefixes, brackets and text longer than 64
  // characters are rejected before parsing.
  if (text.find(':') == std::string_view::npos) return IsIPv4(text);
  if (text.find_first_of("%/[]") != std::string_view::npos || text.size() > 64) return false;
  // A dotted tail must follow the IPv4 rules too (no leading zeros).
  size_t colon = text.rfind(':');
  std::string_view tail = text.substr(colon + 1);
  if (tail.find('.') != std::string_view::npos && !IsIPv4(tail)) return false;
  unsigned char buf[16];
  // The parsed bytes in buf are discarded; only a return of 1, meaning valid, matters.
  return inet_pton(AF_INET6, std::string(text).c_str(), buf) == 1;
}

bool IsFile(const std::string& path) {
  struct stat st;
  // Any stat failure, such as permission denied, gives false just as a missing path does.
  return ::stat(path.c_str(), &st) == 0;
}

bool IsAbsPath(std::string_view path) { return !path.empty() && path[0] == '/'; }

Result<expr::Value> Deref(const expr::Value& v) {
  if (v.is_nil()) return Error::New("deref: nil value");
  // Anything that is not a pointer is returned unchanged.
  if (v.kind() != expr::Value::Kind::kRt || v.AsRt().kind() != rt::Kind::kPointer) return v;
  rt::Value target = v.AsRt().Elem();
  if (!target.valid()) return Errorf("deref: nil pointer of type %s", v.TypeName());
  // The result keeps the owner of the original value.
  return expr::Value::FromRt(target, v.owner());
}

std::vector<std::string> MapKey(const expr::Value& v) {
  std::vector<std::string> keys;
  if (v.kind() == expr::Value::Kind::kMap) {
    for (const auto& entry : v.AsMap()) keys.push_back(entry.first);
    return keys;
  }
  if (v.kind() != expr::Value::Kind::kRt) return keys;
  rt::Value r = v.AsRt();
  // Only one level of pointer is followed.
  if (r.kind() == rt::Kind::kPointer) r = r.Elem();
  if (r.kind() != rt::Kind::kMap) return keys;
  // Returning true keeps the iteration going over every entry.
  r.MapRange([&](const rt::Value& key, const rt::Value&) {
    keys.push_back(KeyText(key));
    return true;
  });
  return keys;
}

// Assigning by name replaces any entry already present under these names.
void AddBuiltins(std::map<std::string, expr::Value>& functions) {
  using expr::Value;
  using Args = std::span<const Value>;
  functions["ip"] = Value::Func([](Args args) -> Result<Value> {
    auto text = TextArg("ip", args);
    if (!text.ok()) return text.error();
    return Value::Bool(IsIP(*text));
  });
  functions["file"] = Value::Func([](Args args) -> Result<Value> {
    auto text = TextArg("file", args);
    if (!text.ok()) return text.error();
    return Value::Bool(IsFile(std::string(*text)));
  });
  functions["abspath"] = Value::Func([](Args args) -> Result<Value> {
    auto text = TextArg("abspath", args);
    if (!text.ok()) return text.error();
    return Value::Bool(IsAbsPath(*text));
  });
  functions["deref"] = Value::Func([](Args args) -> Result<Value> {
    if (args.size() != 1) return Errorf("deref expects 1 argument, got %d", args.size());
    return Deref(args[0]);
  });
  functions["mapkey"] = Value::Func([](Args args) -> Result<Value> {
    if (args.size() != 1) return Errorf("mapkey expects 1 argument, got %d", args.size());
    std::vector<Value> keys;
    for (std::string& k : MapKey(args[0])) keys.push_back(Value::String(std::move(k)));
    return Value::List(std::move(keys));
  });
  functions["strjoin"] = Value::Func([](Args args) -> Result<Value> {
    // The separator must be a string; checking it here makes the AsString call in the loop below
    // valid.
    if (args.size() != 2 || args[1].kind() != Value::Kind::kString) {
      return Error::New("strjoin expects a list of strings and a separator");
    }
    std::vector<Value> items;
    if (args[0].kind() == Value::Kind::kList) {
      items = args[0].AsList();
    } else if (args[0].kind() == Value::Kind::kRt) {
      rt::Value r = args[0].AsRt();
      if (r.kind() != rt::Kind::kSlice && r.kind() != rt::Kind::kArray) {
        return Errorf("strjoin expects a list of strings, got %s", args[0].TypeName());
      }
      for (size_t i = 0; i < r.Len(); ++i) items.push_back(Value::FromRt(r.Index(i)));
    } else if (!args[0].is_nil()) {
      return Errorf("strjoin expects a list of strings, got %s", args[0].TypeName());
    }
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += args[1].AsString();
      // Strings are joined as they are and any other item is formatted with %v, e.g. a list of "a"
      // and "b" with "," gives "a,b".
      if (items[i].kind() == Value::Kind::kString) {
        out += items[i].AsString();
      } else {
        out += Sprintf("%v", items[i]);
      }
    }
    return Value::String(std::move(out));
  });
}

}  // namespace drovo::tagverify
