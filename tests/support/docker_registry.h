// Starts the reference registry (`docker-registry` from Debian) on a loopback port for tests.
#pragma once

#include <optional>
#include <string>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "base/process.h"
#include "test_ports.h"

namespace drovo::testing {

struct DockerRegistryOptions {
  std::string root;           // storage directory; a fresh temporary one when empty
  std::string htpasswd_file;  // basic authentication when set
  std::string tls_cert_file;  // TLS when set (with the key)
  std::string tls_key_file;
  std::string host = "127.0.0.1";  // a loopback address to listen on
  int port = 0;                    // 0: one that is free now
  std::string extra_config;        // appended to the configuration document (e.g. an auth section)
};

class DockerRegistry {
 public:
  // Empty when the registry could not be started (the error says why).
  static Result<DockerRegistry> Start(DockerRegistryOptions options = {}) {
    auto dir = fs::TempDir::Make("drovo-docker-registry-");
    if (!dir.ok()) return dir.error();
    if (options.root.empty()) options.root = path::Join(dir->path(), "storage");
    int port = options.port != 0 ? options.port : FreeLoopbackPort();
    std::string config = Sprintf(
        "version: 0.1\nlog:\n  level: error\n  accesslog:\n    disabled: true\nstorage:\n  "
        "filesystem:\n"
        "    rootdirectory: %s\n  delete:\n    enabled: true\nhttp:\n  addr: %s:%d\n",
        options.root, options.host, port);
    if (!options.tls_cert_file.empty()) {
      config += Sprintf("  tls:\n    certificate: %s\n    key: %s\n", options.tls_cert_file,
                        options.tls_key_file);
    }
    if (!options.htpasswd_file.empty()) {
      config += Sprintf("auth:\n  htpasswd:\n    realm: test-realm\n    path: %s\n",
                        options.htpasswd_file);
    }
    config += options.extra_config;
    std::string config_file = path::Join(dir->path(), "config.yml");
    if (Error err = fs::WriteFile(config_file, config)) return err;
    ProcessOptions process_options;
    process_options.argv = {"docker-registry", "serve", config_file};
    process_options.stdout_mode = Stdio::kNull;
    process_options.stderr_mode = Stdio::kNull;
    auto process = Process::Start(Context::Background(), process_options);
    if (!process.ok()) return process.error();
    if (!WaitForPort(port, std::chrono::seconds(20), options.host.c_str())) {
      return Error::New("docker-registry did not start");
    }
    return DockerRegistry(std::move(*dir), std::move(*process), port, options.root, options.host);
  }

  std::string host() const { return Sprintf("%s:%d", address_, port_); }
  int port() const { return port_; }
  const std::string& root() const { return root_; }

 private:
  DockerRegistry(fs::TempDir dir, Process process, int port, std::string root, std::string address)
      : dir_(std::move(dir)),
        process_(std::move(process)),
        port_(port),
        root_(std::move(root)),
        address_(std::move(address)) {}

  fs::TempDir dir_;
  Process process_;  // killed when the object goes
  int port_;
  std::string root_;
  std::string address_;
};

}  // namespace drovo::testing
