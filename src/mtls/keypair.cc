// Reading a PEM certificate chain and its private key.
#include <openssl/pem.h>

#include "base/gofmt.h"
#include "mtls/mtls.h"
#include "openssl_util.h"

namespace drovo::mtls {

using detail::BioPtr;
using detail::PkeyPtr;
using detail::X509Ptr;

// Each PEM certificate in cert_pem is re-encoded to DER and appended to chain in input order. The
// key is checked only against the first of them, and private_key keeps key_pem verbatim.
Result<Certificate> X509KeyPair(std::string_view cert_pem, std::string_view key_pem) {
  Certificate cert;
  BioPtr certs(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  if (!certs) return detail::OpensslError("while reading certificate");
  for (;;) {
    X509Ptr x509(PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr));
    // A null read ends the loop both at the end of the input and at a block that fails to parse.
    if (!x509) break;
    unsigned char* der = nullptr;
    int n = i2d_X509(x509.get(), &der);
    if (n <= 0) return detail::OpensslError("while encoding certificate");
    cert.chain.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    // i2d_X509 allocated der because it was given a null pointer, so it is freed once its bytes
    // are copied into the string.
    OPENSSL_free(der);
  }
  ERR_clear_error();  // the end of the input is reported as an error
  if (cert.chain.empty()) {
    return Error::New("tls: failed to find any PEM data in certificate input");
  }

  BioPtr keys(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  if (!keys) return detail::OpensslError("while reading private key");
  PkeyPtr key(PEM_read_bio_PrivateKey(keys.get(), nullptr, nullptr, nullptr));
  if (!key) {
    ERR_clear_error();
    return Error::New("tls: failed to find any PEM data in key input");
  }
  // The X509 objects from the loop are already freed, so the leaf is decoded again from its stored
  // DER; d2i_X509 advances der past what it reads.
  const auto* der = reinterpret_cast<const unsigned char*>(cert.chain[0].data());
  X509Ptr leaf(d2i_X509(nullptr, &der, static_cast<long>(cert.chain[0].size())));
  if (!leaf || X509_check_private_key(leaf.get(), key.get()) != 1) {
    ERR_clear_error();
    return Error::New("tls: private key does not match public key");
  }
  cert.private_key = std::string(key_pem);
  return cert;
}

}  // namespace drovo::mtls
