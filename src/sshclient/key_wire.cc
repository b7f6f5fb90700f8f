#include "detail/key_wire.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <utility>

#include "base/gofmt.h"

namespace drovo::sshclient::detail {

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : data_(std::move(other.data_)) {
  other.data_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    OPENSSL_cleanse(data_.data(), data_.size());
    data_ = std::move(other.data_);
    other.data_.clear();
  }
  return *this;
}

SecretBytes::~SecretBytes() { OPENSSL_cleanse(data_.data(), data_.size()); }

void SecretBytes::AppendU32(uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
  data_.append(bytes, 4);
}

void SecretBytes::AppendString(std::string_view bytes) {
  AppendU32(static_cast<uint32_t>(bytes.size()));
  data_.append(bytes);
}

namespace {

constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};

// Reads SSH wire values from a byte range; a read past the end fails.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  bool U32(uint32_t& v) {
    if (data_.size() - pos_ < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(data_.data() + pos_);
    v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    pos_ += 4;
    return true;
  }
  bool String(std::string_view& s) {
    uint32_t n;
    if (!U32(n)) return false;
    if (data_.size() - pos_ < n) return false;
    s = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// How many private fields follow the type name, by key type.
int FieldCount(std::string_view type) {
  if (type == "ssh-ed25519") return 2;                // public key, private||public
  if (type == "ssh-rsa") return 6;                    // n, e, d, iqmp, p, q
  if (type == "ssh-dss") return 5;                    // p, q, g, y, x
  if (type.substr(0, 11) == "ecdsa-sha2-") return 3;  // curve, point, scalar
  return 0;
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BnClearFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnClearFree>;

// A PEM block's name and decoded body.
struct PemBlock {
  std::string name;
  SecretBytes body;
};

Result<PemBlock> ReadPem(std::string_view text) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return Error::New("out of memory");
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    return Error::New("not a PEM private key");
  }
  PemBlock block;
  block.name = name;
  block.body.Append(std::string_view(reinterpret_cast<char*>(data), static_cast<size_t>(len)));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_clear_free(data, static_cast<size_t>(len));
  return block;
}

void AppendMpint(SecretBytes& out, const BIGNUM* bn) {
  int n = BN_num_bytes(bn);
  SecretBytes bytes;
  std::string raw(static_cast<size_t>(n) + 1, '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(raw.data()) + 1);
  // A leading zero keeps a set high bit from reading as negative; zero itself is empty.
  bool pad = n > 0 && (static_cast<unsigned char>(raw[1]) & 0x80) != 0;
  bytes.Append(std::string_view(raw).substr(pad ? 0 : 1, static_cast<size_t>(n) + (pad ? 1 : 0)));
  OPENSSL_cleanse(raw.data(), raw.size());
  out.AppendString(bytes.data());
}

Result<BnPtr> BnParam(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return Errorf("key lacks %s", name);
  return BnPtr(bn);
}

Result<SecretBytes> RsaFields(EVP_PKEY* key) {
  SecretBytes out;
  out.AppendString("ssh-rsa");
  for (const char* name : {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
                           OSSL_PKEY_PARAM_RSA_COEFFICIENT1, OSSL_PKEY_PARAM_RSA_FACTOR1,
                           OSSL_PKEY_PARAM_RSA_FACTOR2}) {
    auto bn = BnParam(key, name);
    if (!bn.ok()) return bn.error();
    AppendMpint(out, bn->get());
  }
  return out;
}

Result<SecretBytes> EcFields(EVP_PKEY* key) {
  char group[64] = {};
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     nullptr) != 1) {
    return Error::New("key lacks its curve");
  }
  std::string curve;
  std::string_view g = group;
  if (g == "prime256v1" || g == "P-256") curve = "nistp256";
  if (g == "secp384r1" || g == "P-384") curve = "nistp384";
  if (g == "secp521r1" || g == "P-521") curve = "nistp521";
  if (curve.empty()) return Errorf("unsupported curve %s", group);
  unsigned char point[256];
  size_t point_len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                      &point_len) != 1) {
    return Error::New("key lacks its public point");
  }
  auto scalar = BnParam(key, OSSL_PKEY_PARAM_PRIV_KEY);
  if (!scalar.ok()) return scalar.error();
  SecretBytes out;
  out.AppendString("ecdsa-sha2-" + curve);
  out.AppendString(curve);
  out.AppendString(std::string_view(reinterpret_cast<char*>(point), point_len));
  AppendMpint(out, scalar->get());
  return out;
}

Result<SecretBytes> Ed25519Fields(EVP_PKEY* key) {
  unsigned char priv[32], pub[32];
  size_t priv_len = sizeof priv, pub_len = sizeof pub;
  if (EVP_PKEY_get_raw_private_key(key, priv, &priv_len) != 1 ||
      EVP_PKEY_get_raw_public_key(key, pub, &pub_len) != 1 || priv_len != 32 || pub_len != 32) {
    return Error::New("bad ed25519 key");
  }
  SecretBytes both;
  both.Append(std::string_view(reinterpret_cast<char*>(priv), 32));
  both.Append(std::string_view(reinterpret_cast<char*>(pub), 32));
  OPENSSL_cleanse(priv, sizeof priv);
  SecretBytes out;
  out.AppendString("ssh-ed25519");
  out.AppendString(std::string_view(reinterpret_cast<char*>(pub), 32));
  out.AppendString(both.data());
  return out;
}

}  // namespace

Result<SecretBytes> OpenSshPrivateFields(std::string_view file_text) {
  auto pem = ReadPem(file_text);
  if (!pem.ok()) return pem.error();
  if (pem->name != "OPENSSH PRIVATE KEY") return Error::New("not an OpenSSH private key");
  std::string_view body = pem->body.data();
  if (body.substr(0, kOpenSshMagic.size()) != kOpenSshMagic) {
    return Error::New("not an OpenSSH private key");
  }
  WireReader r(body.substr(kOpenSshMagic.size()));
  std::string_view cipher, kdf, kdf_options, public_key, private_section;
  uint32_t count = 0;
  if (!r.String(cipher) || !r.String(kdf) || !r.String(kdf_options) || !r.U32(count)) {
    return Error::New("malformed OpenSSH private key");
  }
  if (cipher != "none") return Error::New("the key is encrypted");
  if (count < 1) return Error::New("the key file holds no key");
  for (uint32_t i = 0; i < count; ++i) {
    if (!r.String(public_key)) return Error::New("malformed OpenSSH private key");
  }
  if (!r.String(private_section)) return Error::New("malformed OpenSSH private key");
  WireReader p(private_section);
  uint32_t check1 = 0, check2 = 0;
  std::string_view type;
  if (!p.U32(check1) || !p.U32(check2) || check1 != check2 || !p.String(type)) {
    return Error::New("malformed OpenSSH private key");
  }
  int fields = FieldCount(type);
  if (fields == 0) return Errorf("unsupported key type %s", type);
  SecretBytes out;
  out.AppendString(type);
  for (int i = 0; i < fields; ++i) {
    std::string_view field;
    if (!p.String(field)) return Error::New("malformed OpenSSH private key");
    out.AppendString(field);
  }
  return out;
}

Result<SecretBytes> PrivateFields(ssh_key key) {
  char* exported = nullptr;
  if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &exported) != SSH_OK ||
      exported == nullptr) {
    return Errorf("libssh cannot export this %s key", ssh_key_type_to_char(ssh_key_type(key)));
  }
  SecretBytes text;
  text.Append(exported);
  OPENSSL_cleanse(exported, text.data().size());
  ssh_string_free_char(exported);
  if (text.data().find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string::npos) {
    return OpenSshPrivateFields(text.data());
  }
  const std::string& pem = text.data();
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return Error::New("out of memory");
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!pkey) return Error::New("cannot read the exported key");
  switch (EVP_PKEY_get_base_id(pkey.get())) {
    case EVP_PKEY_RSA:
      return RsaFields(pkey.get());
    case EVP_PKEY_EC:
      return EcFields(pkey.get());
    case EVP_PKEY_ED25519:
      return Ed25519Fields(pkey.get());
    default:
      return Errorf("unsupported key type %s", ssh_key_type_to_char(ssh_key_type(key)));
  }
}

}  // namespace drovo::sshclient::detail
