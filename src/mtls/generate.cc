// Key generation and certificate issuing.
#include <openssl/ec.h>
#include <openssl/pem.h>

#include <ctime>

#include "base/gofmt.h"
#include "mtls/mtls.h"
#include "openssl_util.h"

namespace drovo::mtls {
namespace {

using detail::BasicConstraintsPtr;
using detail::BignumPtr;
using detail::BioPtr;
using detail::BitStringPtr;
using detail::ExtendedKeyUsagePtr;
using detail::GeneralNamePtr;
using detail::GeneralNamesPtr;
using detail::OctetStringPtr;
using detail::OpensslError;
using detail::PkeyPtr;
using detail::X509NamePtr;
using detail::X509Ptr;

constexpr int kCARSABits = 4096;
constexpr int kRSABits = 2048;

// Key usage bit positions (RFC 5280, 4.2.1.3).
constexpr int kDigitalSignature = 0;
constexpr int kKeyEncipherment = 2;
constexpr int kKeyCertSign = 5;
constexpr int kCRLSign = 6;

// The issuer of a certificate that is not self-signed.
struct Issuer {
  X509Ptr cert;
  PkeyPtr key;
};

Result<PkeyPtr> GenerateKey(KeyAlg alg, bool is_ca) {
  EVP_PKEY* key = nullptr;
  switch (alg) {
    case KeyAlg::RSAKey:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA",
                              static_cast<size_t>(is_ca ? kCARSABits : kRSABits));
      break;
    case KeyAlg::ECDSAKey:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
  }
  if (key == nullptr) return OpensslError("while generating private key");
  return PkeyPtr(key);
}

Result<Issuer> LoadIssuer(const Certificate& ca) {
  BioPtr bio(BIO_new_mem_buf(ca.private_key.data(), static_cast<int>(ca.private_key.size())));
  PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return OpensslError("while reading CA private key");
  if (ca.chain.empty()) return Error::New("x509: CA certificate chain is empty");
  const auto* der = reinterpret_cast<const unsigned char*>(ca.chain[0].data());
  X509Ptr cert(d2i_X509(nullptr, &der, static_cast<long>(ca.chain[0].size())));
  if (!cert) return OpensslError("x509: malformed certificate");
  return Issuer{std::move(cert), std::move(key)};
}

// Go's choice of ASN.1 string type: PrintableString when every character allows it.
int StringType(std::string_view s) {
  for (unsigned char c : s) {
    bool printable =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view(" '()+,-./:=?").find(static_cast<char>(c)) != std::string_view::npos;
    if (!printable) return V_ASN1_UTF8STRING;
  }
  return V_ASN1_PRINTABLESTRING;
}

Result<X509NamePtr> Subject(const std::string& cn) {
  X509NamePtr name(X509_NAME_new());
  if (!name) return OpensslError("while building subject");
  const std::pair<int, std::string_view> entries[] = {
      {NID_countryName, "United States"},
      {NID_stateOrProvinceName, "CA"},
      {NID_localityName, ""},
      {NID_streetAddress, ""},
      {NID_postalCode, ""},
      {NID_organizationName, "Velmora Inc"},
      {NID_commonName, cn},
  };
  for (const auto& [nid, value] : entries) {
    // An explicit string type bypasses OpenSSL's size table, which would reject a country name
    // longer than two letters.
    if (X509_NAME_add_entry_by_NID(name.get(), nid, StringType(value),
                                   reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0) != 1) {
      return OpensslError("while building subject");
    }
  }
  return name;
}

Error AddKeyUsage(X509* cert, std::initializer_list<int> bits) {
  BitStringPtr usage(ASN1_BIT_STRING_new());
  if (!usage) return OpensslError("while building key usage");
  for (int bit : bits) {
    if (ASN1_BIT_STRING_set_bit(usage.get(), bit, 1) != 1)
      return OpensslError("while building key usage");
  }
  if (X509_add1_ext_i2d(cert, NID_key_usage, usage.get(), 1, X509V3_ADD_DEFAULT) != 1) {
    return OpensslError("while adding key usage");
  }
  return Error();
}

Error AddExtendedKeyUsage(X509* cert, bool client_auth) {
  ExtendedKeyUsagePtr usage(sk_ASN1_OBJECT_new_null());
  if (!usage) return OpensslError("while building extended key usage");
  std::vector<int> nids = {NID_server_auth};
  if (client_auth) nids.push_back(NID_client_auth);
  for (int nid : nids) {
    if (sk_ASN1_OBJECT_push(usage.get(), OBJ_nid2obj(nid)) <= 0) {
      return OpensslError("while building extended key usage");
    }
  }
  if (X509_add1_ext_i2d(cert, NID_ext_key_usage, usage.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return OpensslError("while adding extended key usage");
  }
  return Error();
}

Error AddBasicConstraints(X509* cert, bool is_root) {
  BasicConstraintsPtr constraints(BASIC_CONSTRAINTS_new());
  if (!constraints) return OpensslError("while building basic constraints");
  constraints->ca = 0xff;
  if (is_root) {
    constraints->pathlen = ASN1_INTEGER_new();
    if (constraints->pathlen == nullptr || ASN1_INTEGER_set(constraints->pathlen, 1) != 1) {
      return OpensslError("while building basic constraints");
    }
  }
  if (X509_add1_ext_i2d(cert, NID_basic_constraints, constraints.get(), 1, X509V3_ADD_DEFAULT) !=
      1) {
    return OpensslError("while adding basic constraints");
  }
  return Error();
}

// RFC 5280 method 1: the SHA-1 hash of the subject public key bit string.
Error AddSubjectKeyId(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  OctetStringPtr id(ASN1_OCTET_STRING_new());
  if (!id || X509_pubkey_digest(cert, EVP_sha1(), digest, &len) != 1 ||
      ASN1_OCTET_STRING_set(id.get(), digest, static_cast<int>(len)) != 1) {
    return OpensslError("while computing subject key identifier");
  }
  if (X509_add1_ext_i2d(cert, NID_subject_key_identifier, id.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return OpensslError("while adding subject key identifier");
  }
  return Error();
}

Error AddAuthorityKeyId(X509* cert, const ASN1_OCTET_STRING* issuer_key_id) {
  detail::AuthorityKeyIdPtr aki(AUTHORITY_KEYID_new());
  if (!aki || (aki->keyid = ASN1_OCTET_STRING_dup(issuer_key_id)) == nullptr) {
    return OpensslError("while building authority key identifier");
  }
  if (X509_add1_ext_i2d(cert, NID_authority_key_identifier, aki.get(), 0, X509V3_ADD_DEFAULT) !=
      1) {
    return OpensslError("while adding authority key identifier");
  }
  return Error();
}

Error AddAltNames(X509* cert, const std::vector<std::string>& dns,
                  const std::vector<std::string>& ips) {
  GeneralNamesPtr names(GENERAL_NAMES_new());
  if (!names) return OpensslError("while building subject alternative names");
  for (const auto& host : dns) {
    for (unsigned char c : host) {
      if (c >= 0x80) return Errorf("x509: %q cannot be encoded as an IA5String", host);
    }
    GeneralNamePtr name(GENERAL_NAME_new());
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (!name || text == nullptr ||
        ASN1_STRING_set(text, host.data(), static_cast<int>(host.size())) != 1) {
      ASN1_IA5STRING_free(text);
      return OpensslError("while building subject alternative names");
    }
    GENERAL_NAME_set0_value(name.get(), GEN_DNS, text);
    if (sk_GENERAL_NAME_push(names.get(), name.get()) <= 0) {
      return OpensslError("while building subject alternative names");
    }
    name.release();
  }
  for (const auto& ip : ips) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(ip.c_str());
    if (address == nullptr) {
      ERR_clear_error();
      return Errorf("invalid IP address %q", ip);
    }
    GeneralNamePtr name(GENERAL_NAME_new());
    if (!name) {
      ASN1_OCTET_STRING_free(address);
      return OpensslError("while building subject alternative names");
    }
    GENERAL_NAME_set0_value(name.get(), GEN_IPADD, address);
    if (sk_GENERAL_NAME_push(names.get(), name.get()) <= 0) {
      return OpensslError("while building subject alternative names");
    }
    name.release();
  }
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return OpensslError("while adding subject alternative names");
  }
  return Error();
}

// SHA-256 for RSA and P-256; the larger curves get the digest of their size.
const EVP_MD* SignatureDigest(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
    int bits = EVP_PKEY_get_bits(key);
    if (bits > 384) return EVP_sha512();
    if (bits > 256) return EVP_sha384();
  }
  return EVP_sha256();
}

Result<std::string> CertificatePEM(X509* cert) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), cert) != 1)
    return OpensslError("while encoding certificate");
  return detail::BioText(out.get());
}

// PKCS #1 for RSA ("RSA PRIVATE KEY"), SEC 1 for EC ("EC PRIVATE KEY").
Result<std::string> PrivateKeyPEM(EVP_PKEY* key) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_PrivateKey_traditional(out.get(), key, nullptr, nullptr, 0, nullptr,
                                                   nullptr) != 1) {
    return OpensslError("while encoding private key");
  }
  return detail::BioText(out.get());
}

}  // namespace

Result<PEMPair> GenerateCA(std::string_view cn, std::chrono::system_clock::time_point validity,
                           KeyAlg alg) {
  CertRequestConfig config;
  config.CN = std::string(cn);
  config.Validity = validity;
  config.KeyAlg = alg;
  return GenerateKeyPair(config);
}

Result<PEMPair> GenerateKeyPair(CertRequestConfig& config) {
  // Kind of certificate, and the key algorithm the issuer imposes.
  std::optional<Issuer> issuer;
  bool is_ca = true;
  if (config.CA) {
    auto loaded = LoadIssuer(*config.CA);
    if (!loaded.ok()) return loaded.error();
    issuer = std::move(*loaded);
    switch (EVP_PKEY_get_base_id(issuer->key.get())) {
      case EVP_PKEY_RSA:
        config.KeyAlg = KeyAlg::RSAKey;
        break;
      case EVP_PKEY_EC:
        config.KeyAlg = KeyAlg::ECDSAKey;
        break;
      default:
        return Error::New("CA private key is not a RSA or ECDSA key");
    }
    is_ca = config.IntermediateCA;
  }
  if (config.KeyAlg != KeyAlg::RSAKey && config.KeyAlg != KeyAlg::ECDSAKey) {
    return Errorf("unknown key algorithm %d", static_cast<int>(config.KeyAlg));
  }
  if (config.CN.empty()) return Error::New("a CN must be provided");
  if (config.DNS.empty()) config.DNS = {config.CN};
  if (config.Validity == std::chrono::system_clock::time_point{}) {
    return Error::New("a validity period must be provided");
  }
  for (const auto& ip : config.IP) {
    OctetStringPtr address(a2i_IPADDRESS(ip.c_str()));
    if (!address) {
      ERR_clear_error();
      return Errorf("invalid IP address %q", ip);
    }
  }
  if (issuer && X509_check_private_key(issuer->cert.get(), issuer->key.get()) != 1) {
    ERR_clear_error();
    return Error::New("x509: provided PrivateKey doesn't match parent's PublicKey");
  }

  auto key = GenerateKey(config.KeyAlg, is_ca);
  if (!key.ok()) return key.error();

  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) {
    return OpensslError("while creating certificate");
  }
  BignumPtr serial(BN_new());
  if (!serial || BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) {
    return OpensslError("while generating serial number");
  }
  if (BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return OpensslError("while setting serial number");
  }
  auto subject = Subject(config.CN);
  if (!subject.ok()) return subject.error();
  X509_NAME* issuer_name = issuer ? X509_get_subject_name(issuer->cert.get()) : subject->get();
  time_t not_after = std::chrono::system_clock::to_time_t(config.Validity);
  if (X509_set_subject_name(cert.get(), subject->get()) != 1 ||
      X509_set_issuer_name(cert.get(), issuer_name) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(cert.get()), not_after) == nullptr ||
      X509_set_pubkey(cert.get(), key->get()) != 1) {
    return OpensslError("while creating certificate");
  }

  bool rsa = config.KeyAlg == KeyAlg::RSAKey;
  Error err;
  if (is_ca) {
    err = AddKeyUsage(cert.get(), {kKeyCertSign, kCRLSign});
  } else if (rsa) {
    err = AddKeyUsage(cert.get(), {kDigitalSignature, kKeyEncipherment});
  } else {
    err = AddKeyUsage(cert.get(), {kDigitalSignature});
  }
  // A CA also lists client authentication: verifiers intersect the usages along the chain, so a
  // CA limited to server authentication could never vouch for a client certificate.
  if (!err) err = AddExtendedKeyUsage(cert.get(), is_ca || config.ClientAuth);
  if (!err && is_ca) err = AddBasicConstraints(cert.get(), !issuer);
  // Every certificate names its own key: the root CA carries the registry host name as its common
  // name, like the registry's certificate, and OpenSSL takes a certificate whose subject equals
  // its issuer for self-issued unless the key identifiers tell it apart.
  if (!err) err = AddSubjectKeyId(cert.get());
  if (!err && issuer) {
    const ASN1_OCTET_STRING* issuer_key_id = X509_get0_subject_key_id(issuer->cert.get());
    if (issuer_key_id != nullptr) err = AddAuthorityKeyId(cert.get(), issuer_key_id);
  }
  if (!err) err = AddAltNames(cert.get(), config.DNS, config.IP);
  if (err) return err;

  EVP_PKEY* signer = issuer ? issuer->key.get() : key->get();
  if (X509_sign(cert.get(), signer, SignatureDigest(signer)) <= 0) {
    return OpensslError("while signing certificate");
  }

  auto cert_pem = CertificatePEM(cert.get());
  if (!cert_pem.ok()) return cert_pem.error();
  auto key_pem = PrivateKeyPEM(key->get());
  if (!key_pem.ok()) return key_pem.error();
  return PEMPair{std::move(*cert_pem), std::move(*key_pem)};
}

}  // namespace drovo::mtls
