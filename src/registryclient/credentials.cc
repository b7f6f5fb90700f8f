/*
 * Finds registry credentials for one host from a container client config file. LookupCredentials
 * picks the file, then tries a matching credHelpers entry, then a matching auths entry, then the
 * default credsStore. Helpers run as docker-credential-<name> get, receiving the server name as
 * input, and their JSON answer is mapped into Credentials. Keys are compared after dropping scheme
 * and path, with the Docker Hub names treated as one registry. The base64 functions wrap OpenSSL's
 * block codec.
 */
#include "credentials.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "base/process.h"

namespace drovo::registryclient::detail {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// "https://host/v1/" and "host" name the same registry.
std::string NormalizeKey(std::string_view key) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (key.substr(0, scheme.size()) == scheme) key.remove_prefix(scheme.size());
  }
  size_t slash = key.find('/');
  return std::string(key.substr(0, slash));
}

// Only the key is normalized; registry is compared as given. The three Docker Hub host names match
// one another in any pairing.
bool SameRegistry(std::string_view key, std::string_view registry) {
  std::string k = NormalizeKey(key);
  if (k == registry) return true;
  auto hub = [](std::string_view h) {
    return h == "index.docker.io" || h == "docker.io" || h == "registry-1.docker.io";
  };
  return hub(k) && hub(registry);
}

Result<Credentials> RunHelper(const Context& ctx, const std::string& helper,
                              std::string_view registry) {
  std::string program = "docker-credential-" + helper;
  // Docker Hub is asked for under its https v1 URL form; other registries by bare host.
  std::string server =
      registry == "index.docker.io" ? "https://index.docker.io/v1/" : std::string(registry);
  ProcessOptions options;
  options.argv = {program, "get"};
  options.stdin_mode = options.stdout_mode = options.stderr_mode = Stdio::kPipe;
  auto run = RunProgram(ctx, options, server);
  if (!run.ok()) return Errorf("while running credential helper %s: %s", program, run.error());
  if (!run->status.success()) {
    std::string out = run->stdout_text + run->stderr_text;
    // Helpers answer "credentials not found in native keychain" when they have nothing.
    if (out.find("credentials not found") != std::string::npos) return Credentials{};
    return Errorf("credential helper %s failed: %s: %s", program, run->status.String(), out);
  }
  auto json = nlohmann::json::parse(run->stdout_text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return Errorf("credential helper %s answered with invalid JSON", program);
  }
  Credentials creds;
  creds.username = json.value("Username", "");
  std::string secret = json.value("Secret", "");
  // A username of "<token>" marks the secret as an identity token rather than a password.
  if (creds.username == "<token>") {
    creds.username.clear();
    creds.identity_token = secret;
  } else {
    creds.password = secret;
  }
  return creds;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  // Four characters per started 3-byte group, so 5 bytes give 8 characters. EVP_EncodeBlock
  // returns the length written, padding included.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  // Only whole 4-character groups are accepted. EVP_DecodeBlock counts padding as zero bytes and
  // returns 3 per group, so trailing '=' characters are subtracted: "YWI=" decodes to 3, minus pad
  // 1, leaving 2 bytes. Empty input yields an empty string.
  if (text.size() % 4 != 0) return Error::New("illegal base64 data");
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return Error::New("illegal base64 data");
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// A non-empty DOCKER_CONFIG selects its config.json whenever either config file exists; otherwise
// ~/.docker/config.json is used. XDG_RUNTIME_DIR/containers/auth.json is tried only when neither
// exists. No usable file gives empty Credentials, not an error.
Result<Credentials> LookupCredentials(const Context& ctx, std::string_view registry) {
  std::string docker_config = Env("DOCKER_CONFIG");
  std::string home = Env("HOME");
  std::string file;
  bool home_has = !home.empty() && fs::IsRegular(path::Join(home, ".docker/config.json"));
  bool env_has = !docker_config.empty() && fs::IsRegular(path::Join(docker_config, "config.json"));
  if (home_has || env_has) {
    file = docker_config.empty() ? path::Join(home, ".docker/config.json")
                                 : path::Join(docker_config, "config.json");
  } else if (std::string xdg = Env("XDG_RUNTIME_DIR"); !xdg.empty()) {
    file = path::Join(xdg, "containers/auth.json");
  }
  if (file.empty() || !fs::IsRegular(file)) return Credentials{};
  auto text = fs::ReadFile(file);
  if (!text.ok()) return Errorf("while reading %s: %s", file, text.error());
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return Errorf("while reading %s: invalid JSON", file);

  // A matching credHelpers entry decides the result outright, even when auths also lists the host.
  if (auto helpers = json.find("credHelpers"); helpers != json.end() && helpers->is_object()) {
    for (auto it = helpers->begin(); it != helpers->end(); ++it) {
      if (SameRegistry(it.key(), registry) && it->is_string()) {
        return RunHelper(ctx, it->get<std::string>(), registry);
      }
    }
  }
  if (auto auths = json.find("auths"); auths != json.end() && auths->is_object()) {
    for (auto it = auths->begin(); it != auths->end(); ++it) {
      // An auth field is split at its first colon, so the password may itself contain colons.
      // Otherwise the separate username and password fields are read. An entry that yields nothing
      // is passed over, and the search continues.
      if (!SameRegistry(it.key(), registry) || !it->is_object()) continue;
      Credentials creds;
      const auto& entry = *it;
      if (auto auth = entry.find("auth");
          auth != entry.end() && auth->is_string() && !auth->get<std::string>().empty()) {
        auto decoded = Base64Decode(auth->get<std::string>());
        if (!decoded.ok()) return Errorf("while reading %s: invalid auth for %s", file, it.key());
        size_t colon = decoded->find(':');
        if (colon == std::string::npos)
          return Errorf("while reading %s: invalid auth for %s", file, it.key());
        creds.username = decoded->substr(0, colon);
        creds.password = decoded->substr(colon + 1);
      } else {
        creds.username = entry.value("username", "");
        creds.password = entry.value("password", "");
      }
      creds.identity_token = entry.value("identitytoken", "");
      if (!creds.empty()) return creds;
    }
  }
  // The default credential store is consulted only when no helper or auths entry matched.
  if (auto store = json.find("credsStore");
      store != json.end() && store->is_string() && !store->get<std::string>().empty()) {
    return RunHelper(ctx, store->get<std::string>(), registry);
  }
  return Credentials{};
}

}  // namespace drovo::registryclient::detail
