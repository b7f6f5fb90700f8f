/*
 * Builds a registry option that loads a CA key pair from two PEM files and has it sign a new
 * certificate for host, valid 24 hours. The option writes that certificate and its key into dir
 * and points the configuration's TLS certificate and key at them.
 */
#include <chrono>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "localregistry/registry.h"
#include "mtls/mtls.h"

namespace drovo::localregistry {

RegistryOption WithTLS(std::string host, std::string ca_cert, std::string ca_key, std::string dir) {
  return [=](RegistryConfig& config) -> Error {
    auto load = [&]() -> Result<mtls::Certificate> {
      Result<std::string> cert_pem = fs::ReadFile(ca_cert);
      if (!cert_pem.ok()) return cert_pem.error();
      Result<std::string> key_pem = fs::ReadFile(ca_key);
      if (!key_pem.ok()) return key_pem.error();
      return mtls::X509KeyPair(*cert_pem, *key_pem);
    };
    Result<mtls::Certificate> ca = load();
    // Read and parse errors alike get this prefix.
    if (!ca.ok()) return Errorf("while loading CA certificate: %s", ca.error());

    mtls::CertRequestConfig request;
    request.CN = host;
    request.Validity = std::chrono::system_clock::now() + std::chrono::hours(24);
    request.KeyAlg = mtls::KeyAlg::ECDSAKey;  // the CA's key algorithm takes precedence
    request.CA = std::move(*ca);
    Result<mtls::PEMPair> pair = mtls::GenerateKeyPair(request);
    if (!pair.ok()) return Errorf("while generating registry certificate: %s", pair.error());

    std::string cert_path = path::Join(dir, "registry.crt");
    std::string key_path = path::Join(dir, "registry.key");
    // The directory is made 0700 and both files 0600; the certificate is written only once the
    // directory exists, and config changes only after both writes succeed.
    Error err = fs::MkdirAll(dir, 0700);
    if (!err) err = fs::WriteFile(cert_path, pair->cert, 0600);
    if (err) return Errorf("while creating certificate: %s", err);
    if (Error key_err = fs::WriteFile(key_path, pair->key, 0600)) {
      return Errorf("while creating key: %s", key_err);
    }
    config.tls_certificate = cert_path;
    config.tls_key = key_path;
    return Error();
  };
}

}  // namespace drovo::localregistry
