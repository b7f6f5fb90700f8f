// Registry credentials from the Docker client configuration.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace drovo::registryclient::detail {

struct Credentials {
  std::string username;
  std::string password;
  std::string identity_token;  // a refresh token for the token service
  bool empty() const { return username.empty() && password.empty() && identity_token.empty(); }
};

// Credentials for `registry` (host[:port]): from $DOCKER_CONFIG/config.json or
// $HOME/.docker/config.json when either exists (the DOCKER_CONFIG directory when that variable is
// set), else $XDG_RUNTIME_DIR/containers/auth.json; `auths` entries and credential helpers
// (`credHelpers`, `credsStore`). No file or no entry: empty credentials (anonymous).
Result<Credentials> LookupCredentials(const Context& ctx, std::string_view registry);

std::string Base64Encode(std::string_view data);
Result<std::string> Base64Decode(std::string_view text);

}  // namespace drovo::registryclient::detail
