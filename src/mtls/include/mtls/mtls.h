// A small X.509 issuer: root and intermediate certificate authorities and end-entity certificates,
// returned as PEM texts (certificate, private key).
//
// Keys: RSA (4096 bits for a CA, 2048 otherwise) or ECDSA on P-256. When an issuer is given, its
// key algorithm decides the new key's. Serial numbers are uniformly random in [0, 2^128) from the
// cryptographically secure generator. Nothing is written anywhere; callers store the texts.
//
// Thread safety: the functions may be called concurrently (they share no state).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace drovo::mtls {

enum class KeyAlg : uint8_t {
  RSAKey = 0,
  ECDSAKey = 1,
};

// A certificate chain with its private key, as a TLS endpoint presents it.
struct Certificate {
  std::vector<std::string> chain;  // DER certificates, leaf first
  std::string private_key;         // PEM: PKCS #1, SEC 1 or PKCS #8
};

// Reads a PEM certificate chain and the PEM private key that belongs to its first certificate.
// Errors: "tls: failed to find any PEM data in certificate input", "tls: failed to find any PEM
// data in key input", "tls: private key does not match public key", or the parse error.
Result<Certificate> X509KeyPair(std::string_view cert_pem, std::string_view key_pem);

// What to issue. Field names are those plugin code sees.
struct CertRequestConfig {
  std::string CN;  // subject common name; required
  // End of validity; required. The default (the clock's epoch) counts as "not set".
  std::chrono::system_clock::time_point Validity{};
  std::vector<std::string> IP;    // IP subject alternative names, in text form
  std::vector<std::string> DNS;   // DNS subject alternative names; empty: the CN alone
  std::optional<Certificate> CA;  // the issuer; none: a self-signed root CA
  bool IntermediateCA = false;    // with a CA: issue a CA certificate instead of an end entity
  mtls::KeyAlg KeyAlg = mtls::KeyAlg::RSAKey;  // overridden by the issuer's algorithm
  bool ClientAuth = false;                     // end entity also usable for client authentication
};

struct PEMPair {
  std::string cert;  // one "CERTIFICATE" block
  std::string key;   // one "RSA PRIVATE KEY" (PKCS #1) or "EC PRIVATE KEY" (SEC 1) block
};

// A self-signed root CA valid until `validity` (path-length limit 1).
Result<PEMPair> GenerateCA(std::string_view cn, std::chrono::system_clock::time_point validity,
                           KeyAlg alg);

// Issues what `config` asks for. `config` is updated in place: KeyAlg takes the issuer's
// algorithm and an empty DNS list receives the CN. Errors: "CA private key is not a RSA or ECDSA
// key", "a CN must be provided", "a validity period must be provided", "unknown key algorithm %d",
// "invalid IP address %q", and failures of parsing the issuer, key generation and signing.
Result<PEMPair> GenerateKeyPair(CertRequestConfig& config);

}  // namespace drovo::mtls
