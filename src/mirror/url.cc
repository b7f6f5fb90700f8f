#include "url.h"

#include <algorithm>
#include <cctype>

#include "base/gofmt.h"
#include "base/text.h"
#include "ociregistry/route.h"

namespace drovo::mirror::detail {
namespace {

// Userinfo keeps only unreserved bytes; a path also keeps its separators and sub-delimiters.
std::string Escape(std::string_view s, bool userinfo) {
  return text::PercentEncode(s, userinfo ? "" : "/:@+,");
}

std::string Render(const Url& u, bool redact) {
  std::string out;
  if (!u.scheme.empty()) out += u.scheme + ":";
  if (!u.scheme.empty() || !u.host.empty() || u.username) {
    out += "//";
    if (u.username) {
      out += Escape(*u.username, true);
      if (u.password) out += ":" + (redact ? std::string("xxxxx") : Escape(*u.password, true));
      out += "@";
    }
    out += u.host;
  }
  if (!u.path.empty() && u.path[0] != '/' && !u.host.empty()) out += "/";
  out += Escape(u.path, false);
  if (!u.raw_query.empty()) out += "?" + u.raw_query;
  if (!u.fragment.empty()) out += "#" + u.fragment;
  return out;
}

// The text with a password between "//user:" and "@" hidden, for messages about text that may
// not even parse.
std::string HidePassword(std::string_view text) {
  std::string s(text);
  size_t start = s.find("//");
  if (start == std::string::npos) return s;
  start += 2;
  size_t end = s.find_first_of("/?#", start);
  size_t at = s.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return s;
  size_t colon = s.find(':', start);
  if (colon == std::string::npos || colon > at) return s;
  return s.substr(0, colon + 1) + "xxxxx" + s.substr(at);
}

Error ParseError(std::string_view text, std::string_view reason) {
  return Error::New(Sprintf("parse %q: %s", HidePassword(text), reason));
}

bool ValidScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::string Url::Hostname() const {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  size_t colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

std::string Url::Port() const {
  size_t close = host.rfind(']');
  size_t colon = host.rfind(':');
  if (colon == std::string::npos || (close != std::string::npos && colon < close)) return "";
  return host.substr(colon + 1);
}

std::optional<std::string> Url::Query(std::string_view key) const {
  std::string_view q = raw_query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    size_t eq = pair.find('=');
    std::string k, v;
    if (!ociregistry::PercentDecode(pair.substr(0, eq), true, k)) continue;
    if (k != key) continue;
    if (eq != std::string_view::npos && !ociregistry::PercentDecode(pair.substr(eq + 1), true, v)) {
      continue;
    }
    return v;
  }
  return std::nullopt;
}

std::string Url::String() const { return Render(*this, false); }
std::string Url::Redacted() const { return Render(*this, true); }

Result<Url> ParseUrl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return ParseError(text, "net/url: invalid control character in URL");
  }
  Url u;
  std::string_view rest = text;
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  size_t colon = rest.find(':');
  size_t slash = rest.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    std::string_view scheme = rest.substr(0, colon);
    if (colon == 0) return ParseError(text, "missing protocol scheme");
    if (!ValidScheme(scheme))
      return ParseError(text, "first path segment in URL cannot contain colon");
    u.scheme = text::AsciiLower(scheme);
    rest = rest.substr(colon + 1);
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      size_t c = info.find(':');
      std::string user, password;
      if (!ociregistry::PercentDecode(info.substr(0, c), false, user)) {
        return ParseError(text, "net/url: invalid userinfo");
      }
      u.username = user;
      if (c != std::string_view::npos) {
        if (!ociregistry::PercentDecode(info.substr(c + 1), false, password)) {
          return ParseError(text, "net/url: invalid userinfo");
        }
        u.password = password;
      }
    }
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return ParseError(text, "missing ']' in host");
      std::string_view after = authority.substr(close + 1);
      if (!after.empty() && after[0] != ':') {
        return ParseError(text, Sprintf("invalid port %q after host", after));
      }
    }
    size_t port_colon = authority.rfind(':');
    size_t close = authority.rfind(']');
    if (port_colon != std::string_view::npos &&
        (close == std::string_view::npos || port_colon > close)) {
      std::string_view port = authority.substr(port_colon + 1);
      if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return ParseError(text,
                          Sprintf("invalid port %q after host", authority.substr(port_colon)));
      }
    }
    u.host = std::string(authority);
  }
  if (!ociregistry::PercentDecode(rest, false, u.path)) {
    return ParseError(text, "invalid URL escape");
  }
  return u;
}

Error SplitHostPort(std::string_view address, std::string& host, std::string& port) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return Error::New(Sprintf("address %s: missing port in address", address));
  }
  std::string_view h = address.substr(0, colon);
  if (!h.empty() && h[0] == '[') {
    if (h.back() != ']') return Error::New(Sprintf("address %s: missing ']' in address", address));
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    return Error::New(Sprintf("address %s: too many colons in address", address));
  }
  host = std::string(h);
  port = std::string(address.substr(colon + 1));
  return {};
}

}  // namespace drovo::mirror::detail
