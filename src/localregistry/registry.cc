/*
 * Builds a registry from a YAML default document changed by caller options and serves it through
 * the OCI request engine. NewRegistry parses kDefaultConfig, applies each option in order, forces
 * the storage root to the given directory, and builds an engine plus a handler that answers the
 * root path itself. One HTTP server is made by the first successful Serve and shared by every
 * later Serve; a mutex guards it together with the shut-down flag, so Shutdown before any Serve
 * makes later Serve calls return ErrServerClosed.
 */
#include "localregistry/registry.h"

#include <yaml-cpp/yaml.h>

#include <mutex>

#include "base/gofmt.h"
#include "ociregistry/engine.h"
#include "ociregistry/http.h"

namespace drovo::localregistry {

const char kDefaultConfig[] = R"(version: 0.1
storage:
  cache:
    blobdescriptor: inmemory
  filesystem:
    rootdirectory: /drovo/registry
  delete:
    enabled: false
  redirect:
    disable: true
http:
  addr: 127.0.0.1:5005
  headers:
    X-Content-Type-Options: [nosniff]
)";

namespace {

// Missing keys take the fallback given to as<T>; a value of the wrong shape, such as a header
// whose values are not a list, throws and becomes an error carrying yaml-cpp's message.
Result<RegistryConfig> ParseConfig(const char* document) {
  try {
    YAML::Node root = YAML::Load(document);
    RegistryConfig config;
    config.version = root["version"].as<std::string>("");
    YAML::Node storage = root["storage"];
    config.blob_descriptor_cache = storage["cache"]["blobdescriptor"].as<std::string>("");
    config.root_directory = storage["filesystem"]["rootdirectory"].as<std::string>("");
    config.delete_enabled = storage["delete"]["enabled"].as<bool>(false);
    config.redirect_disable = storage["redirect"]["disable"].as<bool>(false);
    YAML::Node http = root["http"];
    config.http_addr = http["addr"].as<std::string>("");
    for (const auto& header : http["headers"]) {
      config.http_headers.emplace_back(header.first.as<std::string>(),
                                       header.second.as<std::vector<std::string>>());
    }
    config.tls_certificate = http["tls"]["certificate"].as<std::string>("");
    config.tls_key = http["tls"]["key"].as<std::string>("");
    return config;
  } catch (const YAML::Exception& e) {
    return Error::New(e.what());
  }
}

}  // namespace

struct Registry::Impl {
  Context ctx = Context::Background();
  RegistryConfig config;
  std::shared_ptr<ociregistry::Engine> engine;
  ociregistry::Handler handler;

  std::mutex mu;
  bool shut_down = false;
  std::unique_ptr<ociregistry::HttpServer> server;  // made by the first Serve
};

Registry::Registry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Registry::~Registry() = default;

const RegistryConfig& Registry::config() const { return impl_->config; }

Result<std::unique_ptr<Registry>> NewRegistry(const Context& ctx, const std::string& dir,
                                              const std::vector<RegistryOption>& options) {
  Result<RegistryConfig> config = ParseConfig(kDefaultConfig);
  if (!config.ok()) return config.error();
  // The first option error is returned unchanged; root_directory is set to dir after all options,
  // overriding whatever they chose.
  for (const RegistryOption& option : options) {
    if (Error err = option(*config)) return err;
  }
  // The engine logs nothing of its own, so there is nothing to silence.
  config->root_directory = dir;

  auto impl = std::make_unique<Registry::Impl>();
  impl->ctx = ctx;
  impl->config = *config;
  ociregistry::EngineConfig engine_config;
  engine_config.root = dir;
  engine_config.delete_enabled = config->delete_enabled;
  // A header name with n values becomes n name/value pairs.
  for (const auto& [name, values] : config->http_headers) {
    for (const std::string& value : values) engine_config.extra_headers.emplace_back(name, value);
  }
  impl->engine = std::make_shared<ociregistry::Engine>(std::move(engine_config));
  // The handler holds its own shared reference to the engine. "/" with any query string gets an
  // empty 200 with Cache-Control: no-cache; every other target goes to the engine.
  impl->handler = [engine = impl->engine](ociregistry::Request& req, ociregistry::Response& res) {
    std::string_view target = req.target;
    if (target.substr(0, target.find('?')) == "/") {
      res.status = 200;
      res.SetHeader("Cache-Control", "no-cache");
      return;
    }
    engine->Handle(req, res);
  };
  return std::unique_ptr<Registry>(new Registry(std::move(impl)));
}

Error Registry::Serve(UniqueFd listener) {
  ociregistry::HttpServer* server;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shut_down) return ociregistry::ErrServerClosed();
    // TLS files and limits are read from the configuration here, on the first Serve; if making the
    // server fails, for example on an unloadable certificate, server stays unset and a later Serve
    // tries again.
    if (!impl_->server) {
      std::optional<ociregistry::TlsFiles> tls;
      if (!impl_->config.tls_certificate.empty()) {
        tls = ociregistry::TlsFiles{impl_->config.tls_certificate, impl_->config.tls_key};
      }
      const HttpLimits& limits = impl_->config.http_limits;
      ociregistry::ServerOptions options;
      options.max_workers = limits.max_workers;
      options.max_connections = limits.max_connections;
      options.header_timeout = limits.header_timeout;
      options.body_timeout = limits.body_timeout;
      options.write_timeout = limits.write_timeout;
      options.idle_timeout = limits.idle_timeout;
      options.linger_timeout = limits.linger_timeout;
      Result<std::unique_ptr<ociregistry::HttpServer>> made =
          ociregistry::HttpServer::New(impl_->handler, tls, options);
      if (!made.ok()) return made.error();
      impl_->server = std::move(*made);
    }
    // The lock is released before the blocking Serve, so Shutdown and further Serve calls can
    // proceed.
    server = impl_->server.get();
  }
  return server->Serve(std::move(listener));
}

Error Registry::Shutdown() {
  ociregistry::HttpServer* server;
  {
    std::lock_guard lock(impl_->mu);
    // Set under the same lock that Serve checks, so a Serve that has not yet made the server
    // returns ErrServerClosed.
    impl_->shut_down = true;
    server = impl_->server.get();
  }
  if (server == nullptr) return Error();
  // The wait for requests in flight is bounded by the context given to NewRegistry.
  return server->Shutdown(impl_->ctx);
}

RegistryOption WithHttpLimits(HttpLimits limits) {
  return [limits](RegistryConfig& config) {
    config.http_limits = limits;
    return Error();
  };
}

// The files are only recorded here; the first Serve loads them.
RegistryOption WithTLSFiles(std::string certificate, std::string key) {
  return [certificate = std::move(certificate), key = std::move(key)](RegistryConfig& config) {
    config.tls_certificate = certificate;
    config.tls_key = key;
    return Error();
  };
}

}  // namespace drovo::localregistry
