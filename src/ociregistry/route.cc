/*
 * Checks repository names and tags against their naming rules and turns a request target into a
 * Route. ParseTarget splits off the query, decodes its pairs with PercentDecode, then classifies
 * the path by its last components. It matches from the end because a repository name may itself
 * contain slashes. Names and references are copied into the Route but not validated there.
 */
#include "ociregistry/route.h"

#include <vector>

namespace drovo::ociregistry {
namespace {

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// One path component: [a-z0-9]+((\.|_|__|-+)[a-z0-9]+)*
bool ValidComponent(std::string_view c) {
  // "a__b" and "a---b" pass, while "a___b", "a.", ".a" and "a._b" fail, because each separator
  // must be followed by a lowercase letter or digit.
  size_t i = 0;
  auto alnum_run = [&] {
    size_t start = i;
    while (i < c.size() && IsLowerAlnum(c[i])) ++i;
    return i > start;
  };
  if (!alnum_run()) return false;
  while (i < c.size()) {
    if (c[i] == '.') {
      ++i;
    } else if (c[i] == '_') {
      ++i;
      if (i < c.size() && c[i] == '_') ++i;
    } else if (c[i] == '-') {
      while (i < c.size() && c[i] == '-') ++i;
    } else {
      return false;
    }
    if (!alnum_run()) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a/b/" gives a, b and an empty last part, which lets a trailing slash be told apart; an empty
// path gives one empty part.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string JoinName(const std::vector<std::string_view>& parts, size_t end) {
  std::string name;
  for (size_t i = 0; i < end; ++i) {
    if (i > 0) name += '/';
    name += parts[i];
  }
  return name;
}

}  // namespace

bool ValidRepositoryName(std::string_view name) {
  // The 255 limit applies to the whole name; an empty component from "a//b" or a trailing slash
  // fails ValidComponent.
  if (name.empty() || name.size() > 255) return false;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view component = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!ValidComponent(component)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool ValidTag(std::string_view tag) {
  if (tag.empty() || tag.size() > 128) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    char c = tag[i];
    bool word =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    // The first character must be a letter, digit or '_', and later ones may also be '.' or '-':
    // "v1.0-rc" passes, ".hidden" does not.
    if (!word && (i == 0 || (c != '.' && c != '-'))) return false;
  }
  return true;
}

bool PercentDecode(std::string_view in, bool plus_is_space, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // A truncated escape such as "%4" at the end is rejected; "%2F" decodes to "/".
      if (i + 2 >= in.size()) return false;
      int hi = HexValue(in[i + 1]);
      int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

Route ParseTarget(std::string_view target) {
  Route route;
  std::string_view path = target;
  size_t question = target.find('?');
  if (question != std::string_view::npos) {
    path = target.substr(0, question);
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
      size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      // Empty pairs from "a=1&&b=2" are skipped, pairs that fail to decode are dropped, and a key
      // with no '=' gets an empty value.
      if (pair.empty()) continue;
      size_t eq = pair.find('=');
      std::string key, value;
      if (!PercentDecode(pair.substr(0, eq), true, key)) continue;
      if (eq != std::string_view::npos && !PercentDecode(pair.substr(eq + 1), true, value)) {
        continue;
      }
      route.query.emplace(std::move(key), std::move(value));
    }
  }
  if (path == "/v2" || path == "/v2/") {
    route.endpoint = Endpoint::kBase;
    return route;
  }
  if (path == "/v2/_catalog") {
    route.endpoint = Endpoint::kCatalog;
    return route;
  }
  // Any other path outside /v2/ is returned with the default endpoint.
  if (path.substr(0, 4) != "/v2/") return route;
  std::vector<std::string_view> parts = SplitPath(path.substr(4));
  size_t n = parts.size();
  // For "/v2/library/ubuntu/manifests/latest" the parts are library, ubuntu, manifests, latest, so
  // n is 4, the name is library/ubuntu and the reference latest.
  if (n >= 3 && parts[n - 2] == "tags" && parts[n - 1] == "list") {
    route.endpoint = Endpoint::kTags;
    route.name = JoinName(parts, n - 2);
  } else if (n >= 3 && parts[n - 2] == "manifests" && !parts[n - 1].empty()) {
    route.endpoint = Endpoint::kManifest;
    route.name = JoinName(parts, n - 2);
    route.reference = std::string(parts[n - 1]);
  } else if (n >= 4 && parts[n - 3] == "blobs" && parts[n - 2] == "uploads") {
    route.endpoint = parts[n - 1].empty() ? Endpoint::kUploadStart : Endpoint::kUpload;
    route.name = JoinName(parts, n - 3);
    route.reference = std::string(parts[n - 1]);
  } else if (n >= 3 && parts[n - 2] == "blobs" && parts[n - 1] == "uploads") {
    route.endpoint = Endpoint::kUploadStart;
    route.name = JoinName(parts, n - 2);
  } else if (n >= 3 && parts[n - 2] == "blobs" && !parts[n - 1].empty()) {
    route.endpoint = Endpoint::kBlob;
    route.name = JoinName(parts, n - 2);
    route.reference = std::string(parts[n - 1]);
  }
  return route;
}

}  // namespace drovo::ociregistry
