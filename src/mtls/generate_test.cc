#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "mtls/mtls.h"
#include "run_program.h"

namespace drovo::mtls {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL_free>>;

X509Ptr ParseCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return cert;
}

PkeyPtr ParseKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  PkeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

Certificate Issuer(const PEMPair& pair) {
  auto cert = X509KeyPair(pair.cert, pair.key);
  EXPECT_TRUE(cert.ok()) << cert.error().message();
  return *cert;
}

std::vector<std::pair<std::string, std::string>> SubjectEntries(X509* cert) {
  std::vector<std::pair<std::string, std::string>> entries;
  X509_NAME* name = X509_get_subject_name(cert);
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    entries.emplace_back(OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry))),
                         std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                     static_cast<size_t>(ASN1_STRING_length(data))));
  }
  return entries;
}

std::vector<std::string> AltNames(X509* cert) {
  std::vector<std::string> out;
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS) {
      out.push_back("DNS:" + std::string(reinterpret_cast<const char*>(
                                 ASN1_STRING_get0_data(name->d.dNSName))));
    } else if (name->type == GEN_IPADD) {
      out.push_back("IP:" + std::to_string(ASN1_STRING_length(name->d.iPAddress)) + "bytes");
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

// Basic constraints as "CA" / "CA pathlen=N" / "none".
std::string Constraints(X509* cert) {
  int crit = 0;
  auto* bc = static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(cert, NID_basic_constraints, &crit, nullptr));
  if (bc == nullptr) return "none";
  std::string out = bc->ca ? "CA" : "not CA";
  if (bc->pathlen != nullptr) out += " pathlen=" + std::to_string(ASN1_INTEGER_get(bc->pathlen));
  if (crit) out += " critical";
  BASIC_CONSTRAINTS_free(bc);
  return out;
}

std::string Hex(const ASN1_OCTET_STRING* s) {
  if (s == nullptr) return "";
  std::string out;
  char buf[3];
  for (int i = 0; i < ASN1_STRING_length(s); ++i) {
    snprintf(buf, sizeof buf, "%02x", ASN1_STRING_get0_data(s)[i]);
    out += buf;
  }
  return out;
}

std::string ExpectedKeyId(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  X509_pubkey_digest(cert, EVP_sha1(), md, &len);
  ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(s, md, static_cast<int>(len));
  std::string hex = Hex(s);
  ASN1_OCTET_STRING_free(s);
  return hex;
}

bool SignedBy(X509* cert, X509* issuer) {
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  return X509_verify(cert, key) == 1;
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/mtls_test.XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& text) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file) << text;
    return file;
  }

 private:
  std::string path_;
};

// Runs the openssl command with `args`.
drovo::testing::ProgramResult Openssl(const std::vector<std::string>& args) {
  return drovo::testing::RunProgram("openssl", args);
}

TEST(GenerateTest, RootCA) {
  auto validity = Clock::now() + 24h * 3650;
  auto ca = GenerateCA("drovo-registry.local", validity, KeyAlg::ECDSAKey);
  ASSERT_TRUE(ca.ok()) << ca.error().message();
  EXPECT_TRUE(ca->cert.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(ca->cert.ends_with("-----END CERTIFICATE-----\n"));
  EXPECT_TRUE(ca->key.starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_TRUE(ca->key.ends_with("-----END EC PRIVATE KEY-----\n"));

  X509Ptr cert = ParseCert(ca->cert);
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);
  EXPECT_TRUE(SignedBy(cert.get(), cert.get()));
  EXPECT_EQ(Constraints(cert.get()), "CA pathlen=1 critical");
  EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()),
            static_cast<uint32_t>(XKU_SSL_SERVER | XKU_SSL_CLIENT));
  EXPECT_EQ(Hex(X509_get0_subject_key_id(cert.get())), ExpectedKeyId(cert.get()));
  EXPECT_EQ(X509_get0_authority_key_id(cert.get()), nullptr);
  EXPECT_EQ(AltNames(cert.get()), std::vector<std::string>{"DNS:drovo-registry.local"});
  EXPECT_EQ(SubjectEntries(cert.get()),
            (std::vector<std::pair<std::string, std::string>>{{"C", "United States"},
                                                              {"ST", "CA"},
                                                              {"L", ""},
                                                              {"street", ""},
                                                              {"postalCode", ""},
                                                              {"O", "Velmora Inc"},
                                                              {"CN", "drovo-registry.local"}}));
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(cert.get()), Clock::to_time_t(validity)), 0);
  EXPECT_LE(ASN1_TIME_cmp_time_t(X509_get0_notBefore(cert.get()), time(nullptr)), 0);
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
  EXPECT_LE(BN_num_bits(serial), 128);
  BN_free(serial);

  PkeyPtr key = ParseKey(ca->key);
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_EC);
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);

  // The openssl command agrees.
  TempDir dir;
  std::string file = dir.Write("ca.pem", ca->cert);
  auto verify = Openssl({"verify", "-CAfile", file, file});
  EXPECT_TRUE(verify.success()) << verify.output();
  auto text = Openssl({"x509", "-noout", "-text", "-in", file});
  EXPECT_NE(text.out.find("CA:TRUE, pathlen:1"), std::string::npos) << text.output();
  EXPECT_NE(text.out.find("Certificate Sign, CRL Sign"), std::string::npos);
  EXPECT_NE(text.out.find("ASN1 OID: prime256v1"), std::string::npos);

  auto other = GenerateCA("drovo-registry.local", validity, KeyAlg::ECDSAKey);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(cert.get()),
                             X509_get0_serialNumber(ParseCert(other->cert).get())),
            0);
}

// The environment's root CA and the registry's certificate share their common name (the registry
// host name), so their subject and issuer names are equal; OpenSSL must still see the leaf as
// issued by the CA, not as a self-signed certificate of its own.
TEST(GenerateTest, ALeafNamedLikeItsCAVerifies) {
  auto validity = Clock::now() + 24h;
  auto root = GenerateCA("registry.example", validity, KeyAlg::ECDSAKey);
  ASSERT_TRUE(root.ok()) << root.error().message();
  CertRequestConfig leaf_req;
  leaf_req.CN = "registry.example";
  leaf_req.Validity = validity;
  leaf_req.CA = Issuer(*root);
  auto leaf = GenerateKeyPair(leaf_req);
  ASSERT_TRUE(leaf.ok()) << leaf.error().message();
  TempDir dir;
  auto verify = Openssl({"verify", "-CAfile", dir.Write("root.pem", root->cert), "-purpose",
                         "sslserver", dir.Write("leaf.pem", leaf->cert)});
  EXPECT_TRUE(verify.success()) << verify.output();
}

TEST(GenerateTest, RSAChainOfRootIntermediateAndLeaf) {
  auto validity = Clock::now() + 24h;
  auto root = GenerateCA("root", validity, KeyAlg::RSAKey);
  ASSERT_TRUE(root.ok()) << root.error().message();
  EXPECT_TRUE(root->key.starts_with("-----BEGIN RSA PRIVATE KEY-----\n"));
  EXPECT_TRUE(root->key.ends_with("-----END RSA PRIVATE KEY-----\n"));
  X509Ptr root_cert = ParseCert(root->cert);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(root_cert.get())), 4096);
  EXPECT_EQ(X509_get_signature_nid(root_cert.get()), NID_sha256WithRSAEncryption);

  CertRequestConfig inter_req;
  inter_req.CN = "intermediate";
  inter_req.Validity = validity;
  inter_req.CA = Issuer(*root);
  inter_req.IntermediateCA = true;
  inter_req.KeyAlg = KeyAlg::ECDSAKey;
  auto inter = GenerateKeyPair(inter_req);
  ASSERT_TRUE(inter.ok()) << inter.error().message();
  EXPECT_EQ(inter_req.KeyAlg, KeyAlg::RSAKey);
  X509Ptr inter_cert = ParseCert(inter->cert);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(inter_cert.get())), 4096);
  EXPECT_EQ(Constraints(inter_cert.get()), "CA critical");
  EXPECT_EQ(X509_get_key_usage(inter_cert.get()),
            static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  EXPECT_TRUE(SignedBy(inter_cert.get(), root_cert.get()));
  EXPECT_EQ(
      X509_NAME_cmp(X509_get_issuer_name(inter_cert.get()), X509_get_subject_name(root_cert.get())),
      0);
  EXPECT_EQ(Hex(X509_get0_authority_key_id(inter_cert.get())),
            Hex(X509_get0_subject_key_id(root_cert.get())));
  EXPECT_EQ(Hex(X509_get0_subject_key_id(inter_cert.get())), ExpectedKeyId(inter_cert.get()));

  CertRequestConfig leaf_req;
  leaf_req.CN = "svc.cluster";
  leaf_req.DNS = {"svc.cluster", "svc"};
  leaf_req.IP = {"10.1.2.3"};
  leaf_req.Validity = validity;
  leaf_req.CA = Issuer(*inter);
  auto leaf = GenerateKeyPair(leaf_req);
  ASSERT_TRUE(leaf.ok()) << leaf.error().message();
  X509Ptr leaf_cert = ParseCert(leaf->cert);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(leaf_cert.get())), 2048);
  EXPECT_EQ(Constraints(leaf_cert.get()), "none");
  EXPECT_EQ(X509_get_key_usage(leaf_cert.get()),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  EXPECT_EQ(X509_get_extended_key_usage(leaf_cert.get()), static_cast<uint32_t>(XKU_SSL_SERVER));
  EXPECT_EQ(Hex(X509_get0_subject_key_id(leaf_cert.get())), ExpectedKeyId(leaf_cert.get()));
  EXPECT_EQ(Hex(X509_get0_authority_key_id(leaf_cert.get())),
            Hex(X509_get0_subject_key_id(inter_cert.get())));
  EXPECT_EQ(AltNames(leaf_cert.get()),
            (std::vector<std::string>{"DNS:svc.cluster", "DNS:svc", "IP:4bytes"}));

  TempDir dir;
  auto verify = Openssl({"verify", "-CAfile", dir.Write("root.pem", root->cert), "-untrusted",
                         dir.Write("inter.pem", inter->cert), "-purpose", "sslserver",
                         dir.Write("leaf.pem", leaf->cert)});
  EXPECT_TRUE(verify.success()) << verify.output();
  auto rsa = Openssl({"rsa", "-check", "-noout", "-in", dir.Write("leaf.key", leaf->key)});
  EXPECT_TRUE(rsa.success()) << rsa.output();
}

TEST(GenerateTest, IssuerAlgorithmOverridesRequestAndDNSDefaultsToCN) {
  auto ca = GenerateCA("ca", Clock::now() + 24h, KeyAlg::ECDSAKey);
  ASSERT_TRUE(ca.ok());
  CertRequestConfig req;
  req.CN = "registry.test";
  req.Validity = Clock::now() + 24h;
  req.IP = {"127.0.0.1", "::1"};
  req.CA = Issuer(*ca);
  req.KeyAlg = KeyAlg::RSAKey;
  req.ClientAuth = true;
  auto pair = GenerateKeyPair(req);
  ASSERT_TRUE(pair.ok()) << pair.error().message();
  EXPECT_EQ(req.KeyAlg, KeyAlg::ECDSAKey);
  EXPECT_EQ(req.DNS, std::vector<std::string>{"registry.test"});
  EXPECT_TRUE(pair->key.starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
  X509Ptr cert = ParseCert(pair->cert);
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  char curve[64] = {};
  EVP_PKEY_get_group_name(key, curve, sizeof curve, nullptr);
  EXPECT_STREQ(curve, "prime256v1");
  EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()),
            static_cast<uint32_t>(XKU_SSL_SERVER | XKU_SSL_CLIENT));
  EXPECT_EQ(AltNames(cert.get()),
            (std::vector<std::string>{"DNS:registry.test", "IP:4bytes", "IP:16bytes"}));
}

TEST(GenerateTest, Errors) {
  auto ec_ca = GenerateCA("ca", Clock::now() + 24h, KeyAlg::ECDSAKey);
  ASSERT_TRUE(ec_ca.ok());
  auto other_ca = GenerateCA("other", Clock::now() + 24h, KeyAlg::ECDSAKey);
  ASSERT_TRUE(other_ca.ok());
  PkeyPtr ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, ed.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string ed_pem(data, static_cast<size_t>(len));
  BIO_free(bio);

  Certificate ed_ca = Issuer(*ec_ca);
  ed_ca.private_key = ed_pem;
  Certificate bad_der = Issuer(*ec_ca);
  bad_der.chain[0] = "not a certificate";
  Certificate mismatched = Issuer(*ec_ca);
  mismatched.private_key = other_ca->key;

  auto later = Clock::now() + 1h;
  struct Case {
    const char* name;
    CertRequestConfig req;
    std::string error;  // prefix of the message
  };
  std::vector<Case> cases = {
      {"empty CN wins over zero validity", {.CN = ""}, "a CN must be provided"},
      {"zero validity", {.CN = "x"}, "a validity period must be provided"},
      {"unknown algorithm",
       {.CN = "x", .Validity = later, .KeyAlg = static_cast<KeyAlg>(7)},
       "unknown key algorithm 7"},
      {"Ed25519 issuer",
       {.CN = "x", .Validity = later, .CA = ed_ca},
       "CA private key is not a RSA or ECDSA key"},
      {"issuer not DER",
       {.CN = "x", .Validity = later, .CA = bad_der},
       "x509: malformed certificate"},
      {"issuer key mismatch",
       {.CN = "x", .Validity = later, .CA = mismatched},
       "x509: provided PrivateKey doesn't match parent's PublicKey"},
      {"bad IP", {.CN = "x", .Validity = later, .IP = {"1.2.3"}}, "invalid IP address \"1.2.3\""},
  };
  for (auto& c : cases) {
    auto result = GenerateKeyPair(c.req);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_TRUE(result.error().message().starts_with(c.error))
        << c.name << ": " << result.error().message();
  }
  EXPECT_EQ(GenerateCA("", {}, KeyAlg::RSAKey).error().message(), "a CN must be provided");

  EXPECT_EQ(X509KeyPair("", ec_ca->key).error().message(),
            "tls: failed to find any PEM data in certificate input");
  EXPECT_EQ(X509KeyPair(ec_ca->cert, "junk").error().message(),
            "tls: failed to find any PEM data in key input");
  EXPECT_EQ(X509KeyPair(ec_ca->cert, other_ca->key).error().message(),
            "tls: private key does not match public key");
}

// Handshakes over a socket pair: the server presents `server`, the client trusts `ca` and checks
// the host name; with `client` set the server asks for and verifies a client certificate.
bool Handshake(const PEMPair& ca, const PEMPair& server, const PEMPair* client) {
  signal(SIGPIPE, SIG_IGN);  // the peer may close while a handshake message is on its way
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
  auto use_pair = [](SSL_CTX* ctx, const PEMPair& pair) {
    X509Ptr cert = ParseCert(pair.cert);
    PkeyPtr key = ParseKey(pair.key);
    return SSL_CTX_use_certificate(ctx, cert.get()) == 1 &&
           SSL_CTX_use_PrivateKey(ctx, key.get()) == 1;
  };
  auto trust = [&](SSL_CTX* ctx) {
    X509Ptr cert = ParseCert(ca.cert);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert.get());
  };

  SslCtxPtr server_ctx(SSL_CTX_new(TLS_server_method()));
  EXPECT_TRUE(use_pair(server_ctx.get(), server));
  if (client != nullptr) {
    trust(server_ctx.get());
    SSL_CTX_set_verify(server_ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       nullptr);
  }
  SslCtxPtr client_ctx(SSL_CTX_new(TLS_client_method()));
  trust(client_ctx.get());
  SSL_CTX_set_verify(client_ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (client != nullptr) {
    EXPECT_TRUE(use_pair(client_ctx.get(), *client));
  }

  bool server_ok = false;
  std::thread server_thread([&] {
    SslPtr ssl(SSL_new(server_ctx.get()));
    SSL_set_fd(ssl.get(), fds[0]);
    server_ok = SSL_accept(ssl.get()) == 1;
    if (server_ok) {
      char byte;
      server_ok = SSL_read(ssl.get(), &byte, 1) == 1 && byte == 'x';
    }
    ::shutdown(fds[0], SHUT_RDWR);
  });
  SslPtr ssl(SSL_new(client_ctx.get()));
  SSL_set_fd(ssl.get(), fds[1]);
  SSL_set_tlsext_host_name(ssl.get(), "registry.test");
  SSL_set1_host(ssl.get(), "registry.test");
  bool client_ok = SSL_connect(ssl.get()) == 1 && SSL_write(ssl.get(), "x", 1) == 1;
  if (!client_ok) ::shutdown(fds[1], SHUT_RDWR);
  server_thread.join();
  ERR_clear_error();
  close(fds[0]);
  close(fds[1]);
  return client_ok && server_ok;
}

TEST(GenerateTest, TLSHandshakeWithGeneratedCertificates) {
  auto ca = GenerateCA("drovo CA", Clock::now() + 24h, KeyAlg::ECDSAKey);
  auto stranger_ca = GenerateCA("drovo CA", Clock::now() + 24h, KeyAlg::ECDSAKey);
  ASSERT_TRUE(ca.ok() && stranger_ca.ok());
  auto issue = [&](std::string cn, bool client_auth) {
    CertRequestConfig req{.CN = std::move(cn),
                          .Validity = Clock::now() + 1h,
                          .CA = Issuer(*ca),
                          .ClientAuth = client_auth};
    auto pair = GenerateKeyPair(req);
    EXPECT_TRUE(pair.ok());
    return *pair;
  };
  PEMPair server = issue("registry.test", false);
  PEMPair client = issue("node1", true);
  PEMPair server_only = issue("node2", false);
  PEMPair wrong_name = issue("other.test", false);

  EXPECT_TRUE(Handshake(*ca, server, nullptr));
  EXPECT_TRUE(Handshake(*ca, server, &client));
  EXPECT_FALSE(Handshake(*stranger_ca, server, nullptr));  // untrusted issuer
  EXPECT_FALSE(Handshake(*ca, wrong_name, nullptr));       // host name mismatch
  EXPECT_FALSE(Handshake(*ca, server, &server_only));      // no client authentication usage
}

}  // namespace
}  // namespace drovo::mtls
