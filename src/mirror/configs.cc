// The mirror configurations handed to container tools, the Docker daemon and BuildKit.
#include "base/gofmt.h"
#include "mirror/mirror.h"

namespace drovo::mirror {
namespace {

// A JSON/TOML basic string: quotes, backslashes and control characters escaped.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += Sprintf("\\u%04x", static_cast<int>(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

Result<std::string> WriteRegistriesConfig(const Mirrors& mirrors, std::string_view host_suffix) {
  // Short image names with no registry host are searched on Docker Hub's short name.
  std::string out = "unqualified-search-registries = [" + Quoted(kDockerHubShortName) + "]\n";
  for (const Mirror& m : mirrors) {
    for (const std::string& alias : m.Aliases) {
      // Each alias gets its own [[registry]] table whose location is the mirror's own host name,
      // "<Name>.<host_suffix>".
      out += "\n[[registry]]\n";
      out += "prefix = " + Quoted(alias) + "\n";
      out += "insecure = true\n";
      out += "location = " + Quoted(m.Name + "." + std::string(host_suffix)) + "\n";
    }
  }
  out += "\n";
  return out;
}

Result<std::string> WriteBuildKitdConfig(const Mirrors& mirrors, std::string_view host_suffix) {
  std::string out;
  for (const Mirror& m : mirrors) {
    std::string location = Quoted(m.Name + "." + std::string(host_suffix));
    for (size_t i = 0; i < m.Aliases.size(); ++i) {
      out += "\n[registry." + Quoted(m.Aliases[i]) + "]\n";
      out += "    mirrors = [" + location + "]\n";
      // The mirror's own host table is written once, beside its first alias, so a mirror with two
      // aliases yields three tables: alias one, the mirror host marked http, then alias two.
      if (i == 0) {
        out += "\n[registry." + location + "]\n";
        out += "    http = true\n";
      }
    }
  }
  out += "\n";
  return out;
}

Result<std::string> WriteDockerDaemonConfig(const Mirrors& mirrors, std::string_view host_suffix) {
  // With no mirrors the key is written as JSON null rather than as an empty list.
  if (mirrors.empty()) return std::string("{\n    \"registry-mirrors\": null\n}\n");
  std::string out = "{\n    \"registry-mirrors\": [\n";
  for (size_t i = 0; i < mirrors.size(); ++i) {
    out += "        " + Quoted(Sprintf("http://%s.%s", mirrors[i].Name, host_suffix));
    // Every entry but the last is followed by a comma.
    out += i + 1 < mirrors.size() ? ",\n" : "\n";
  }
  out += "    ]\n}\n";
  return out;
}

}  // namespace drovo::mirror
