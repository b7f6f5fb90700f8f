// Image references ([registry/]repository[:tag] or [registry/]repository@digest) and the host's
// containers registries configuration that rewrites them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace drovo::registryclient {

// The registry assumed for references that name none, unless the registries configuration lists
// unqualified-search registries.
inline constexpr std::string_view kDefaultRegistry = "index.docker.io";
inline constexpr std::string_view kDefaultTag = "latest";

// Reference options: only "insecure" exists (plain HTTP allowed after HTTPS fails).
enum class ReferenceOption { kInsecure };

struct Reference {
  std::string original;    // the text as given
  std::string registry;    // host[:port], "index.docker.io" for Docker Hub
  std::string repository;  // "library/alpine" for Docker Hub's official images
  std::string tag;         // empty when `digest` is set
  std::string digest;      // "sha256:<hex>", empty for a tag reference
  bool insecure = false;

  // The tag or the digest.
  const std::string& Identifier() const { return digest.empty() ? tag : digest; }
  // registry/repository
  std::string Context() const { return registry + "/" + repository; }
  // The fully qualified name: registry/repository:tag or registry/repository@digest.
  std::string Name() const;
  // The text as given (what messages quote).
  const std::string& String() const { return original; }
};

// Parses without consulting any configuration. Errors read "could not parse reference: <text>".
Result<Reference> ParseReferenceWith(std::string_view text, std::string_view default_registry,
                                     bool insecure);

// One [[registry]] entry of the registries configuration.
struct RegistryEntry {
  std::string prefix;
  std::string location;
  bool insecure = false;
};

struct RegistriesConfig {
  std::vector<std::string> unqualified_search_registries;
  std::vector<RegistryEntry> registries;

  // The entry whose prefix matches `name` (a fully qualified reference name) at a component
  // boundary, the longest prefix winning; null when none does.
  const RegistryEntry* Match(std::string_view name) const;
};

// Reads the host's configuration: $HOME/.config/containers/registries.conf and its drop-in
// directory when that file exists, else /etc/containers/registries.conf and
// /etc/containers/registries.conf.d. A missing file is an empty configuration.
Result<RegistriesConfig> LoadRegistriesConfig();
// Reads one main file (missing: empty) and then the *.conf files of `dropin_dir` in name order;
// later files replace the search list when they set one and replace entries of the same prefix.
Result<RegistriesConfig> LoadRegistriesConfigFrom(const std::string& file,
                                                  const std::string& dropin_dir);

// The reference for `text` after the registries configuration has been applied: the default
// registry from the unqualified-search list, then rewriting by the longest matching entry's
// location and its insecure mark.
Result<Reference> ParseReference(std::string_view text,
                                 const std::vector<ReferenceOption>& options = {});

}  // namespace drovo::registryclient
