/*
 * Parses image reference text into a Reference and applies the host's registries configuration to
 * it. ParseReferenceWith peels off a digest after '@', then a tag after the last ':' with no '/'
 * after it, and then decides whether the first path component is a registry. It normalises Docker
 * Hub names and validates each part. ParseReference loads the configuration on every call and
 * takes the first unqualified-search registry as the default. It parses once, finds the entry with
 * the longest matching prefix, and parses the rewritten text again with that entry's insecure mark
 * added.
 */
#include "registryclient/reference.h"

#include <algorithm>
#include <cctype>

#include "base/gofmt.h"

namespace drovo::registryclient {

namespace {

bool IsTagChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
}

// At most 128 characters, beginning with an alphanumeric or '_': "v1.2" and "_x" pass, ".x" and
// "-x" fail.
bool ValidTag(std::string_view tag) {
  if (tag.empty() || tag.size() > 128) return false;
  if (!(std::isalnum(static_cast<unsigned char>(tag[0])) || tag[0] == '_')) return false;
  return std::all_of(tag.begin(), tag.end(), IsTagChar);
}

// Only sha256 with 64 hex digits and sha512 with 128 are accepted, and the hex must be lower-case.
bool ValidDigest(std::string_view digest) {
  size_t colon = digest.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view algorithm = digest.substr(0, colon), hex = digest.substr(colon + 1);
  size_t want = algorithm == "sha256" ? 64 : algorithm == "sha512" ? 128 : 0;
  if (want == 0 || hex.size() != want) return false;
  return std::all_of(hex.begin(), hex.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Path components: lower-case alphanumerics separated by one '.', one or two '_', or any '-'.
bool ValidRepository(std::string_view repo) {
  // The 255-character limit covers the whole repository, including any "library/" prefix added by
  // the caller.
  if (repo.empty() || repo.size() > 255) return false;
  size_t start = 0;
  // The '<=' lets a trailing slash produce an empty last component, which is then rejected, as are
  // "a//b" and a leading '/'.
  while (start <= repo.size()) {
    size_t slash = repo.find('/', start);
    if (slash == std::string_view::npos) slash = repo.size();
    std::string_view part = repo.substr(start, slash - start);
    if (part.empty()) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // Because the last character is alphanumeric, part[i + 1] is always in range whenever a
    // separator is examined.
    if (!alnum(part.front()) || !alnum(part.back())) return false;
    for (size_t i = 0; i < part.size(); ++i) {
      char c = part[i];
      if (alnum(c)) continue;
      if (c != '.' && c != '_' && c != '-') return false;
      if (c == '.' && !alnum(part[i + 1])) return false;
      // Rejects three underscores in a row: "a__b" passes, "a___b" fails. Runs of '-' of any
      // length pass.
      if (c == '_' && part[i + 1] == '_' && i + 2 < part.size() && part[i + 2] == '_') return false;
      // A single '_' must be followed by an alphanumeric or a second '_', so "a_-b" fails.
      if (c == '_' && !alnum(part[i + 1]) && part[i + 1] != '_') return false;
    }
    start = slash + 1;
  }
  return true;
}

// Checks only the characters, not the host:port structure; upper-case letters are allowed.
bool ValidRegistry(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
           c == '[' || c == ']' || c == '_';
  });
}

}  // namespace

// A digest takes precedence, so a reference holding both prints only the digest.
std::string Reference::Name() const {
  std::string name = Context();
  if (!digest.empty()) return name + "@" + digest;
  return name + ":" + tag;
}

Result<Reference> ParseReferenceWith(std::string_view text, std::string_view default_registry,
                                     bool insecure) {
  auto bad = [&] { return Error::New("could not parse reference: " + std::string(text)); };
  Reference ref;
  ref.original = std::string(text);
  ref.insecure = insecure;
  std::string_view rest = text;
  // The first '@' splits the text: "a@b@c" yields the digest "b@c", which fails validation.
  size_t at = rest.find('@');
  if (at != std::string_view::npos) {
    ref.digest = std::string(rest.substr(at + 1));
    rest = rest.substr(0, at);
    if (!ValidDigest(ref.digest)) return bad();
  }
  // A tag follows the last ':' when no '/' comes after it (else the ':' belonged to a port).
  size_t colon = rest.rfind(':');
  // In "localhost:5000/app" the last ':' has a '/' after it, so there is no tag;
  // "localhost:5000/app:1" gets the tag "1".
  if (colon != std::string_view::npos && rest.find('/', colon) == std::string_view::npos) {
    std::string_view tag = rest.substr(colon + 1);
    if (!ref.digest.empty()) {
      // name:tag@digest: the digest wins, the tag must still be well formed.
      if (!ValidTag(tag)) return bad();
    } else {
      if (!ValidTag(tag)) return bad();
      ref.tag = std::string(tag);
    }
    rest = rest.substr(0, colon);
  }
  if (ref.digest.empty() && ref.tag.empty()) ref.tag = std::string(kDefaultTag);

  size_t slash = rest.find('/');
  std::string_view first = rest.substr(0, slash);
  // The first component is a registry only if a '/' follows it and it contains '.' or ':' or is
  // "localhost": "ghcr.io/x" names ghcr.io, while "alpine" and "myorg/app" use the default.
  bool has_registry = slash != std::string_view::npos &&
                      (first.find('.') != std::string_view::npos ||
                       first.find(':') != std::string_view::npos || first == "localhost");
  std::string_view repo = rest;
  if (has_registry) {
    ref.registry = std::string(first);
    repo = rest.substr(slash + 1);
  } else {
    ref.registry = std::string(default_registry);
  }
  // Applies to a default registry taken from the search list as well as to one written in the
  // text.
  if (ref.registry == "docker.io") ref.registry = std::string(kDefaultRegistry);
  if (!ValidRegistry(ref.registry)) return bad();
  ref.repository = std::string(repo);
  // "alpine" becomes "index.docker.io/library/alpine", while "myorg/app" stays two components.
  if (ref.registry == kDefaultRegistry && ref.repository.find('/') == std::string::npos) {
    ref.repository = "library/" + ref.repository;
  }
  if (!ValidRepository(ref.repository)) return bad();
  return ref;
}

const RegistryEntry* RegistriesConfig::Match(std::string_view name) const {
  const RegistryEntry* best = nullptr;
  for (const auto& entry : registries) {
    std::string_view prefix = entry.prefix;
    // An entry with an empty prefix never matches.
    if (prefix.empty() || name.substr(0, prefix.size()) != prefix) continue;
    // The match must end at a component boundary: the prefix "reg.io/a" matches "reg.io/a/b:1" and
    // "reg.io/a:1" but not "reg.io/ab:1".
    if (name.size() > prefix.size()) {
      char next = name[prefix.size()];
      if (next != '/' && next != ':' && next != '@') continue;
    }
    // The comparison is strict, so among equally long prefixes the earliest entry wins.
    if (best == nullptr || prefix.size() > best->prefix.size()) best = &entry;
  }
  return best;
}

Result<Reference> ParseReference(std::string_view text,
                                 const std::vector<ReferenceOption>& options) {
  // A configuration read error makes every parse fail.
  auto config = LoadRegistriesConfig();
  if (!config.ok()) return config.error();
  bool insecure =
      std::find(options.begin(), options.end(), ReferenceOption::kInsecure) != options.end();
  std::string default_registry = config->unqualified_search_registries.empty()
                                     ? std::string(kDefaultRegistry)
                                     : config->unqualified_search_registries.front();
  auto parsed = ParseReferenceWith(text, default_registry, insecure);
  if (!parsed.ok()) return parsed.error();
  // Matched against the fully qualified name, after the default tag and "library/" are added, so
  // prefixes must be written in that form.
  const RegistryEntry* entry = config->Match(parsed->Name());
  if (entry == nullptr) return parsed;
  std::string again(text);
  // An entry without a location keeps the original text and contributes only its insecure mark.
  if (!entry->location.empty()) {
    // Only the leading prefix is the registry part; the same text later in the name (a
    // repository or tag that repeats it) is content and stays as written.
    again = entry->location + parsed->Name().substr(entry->prefix.size());
  }
  return ParseReferenceWith(again, default_registry, insecure || entry->insecure);
}

}  // namespace drovo::registryclient
