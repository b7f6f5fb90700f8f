/*
 * Validates "algorithm:hex" digest strings and computes digests through OpenSSL's EVP interface. A
 * Digester owns an EVP context inside a heap State: New selects the algorithm, Update feeds bytes,
 * and Sum finalises a copy of the context. Hashing can therefore continue after a Sum, and Clone
 * can fork a partial hash. Sha256 is a one-shot helper over the same path.
 */
#include "ociregistry/digest.h"

#include <openssl/evp.h>

#include "base/gofmt.h"

namespace drovo::ociregistry {
namespace {

// The hex length of each accepted algorithm.
size_t HexLength(std::string_view algorithm) {
  // The value is twice the digest's byte length, for example 32 bytes for sha256 giving 64
  // characters. Zero marks any other name, which ParseDigest and Digester::New both reject as
  // unsupported; the comparison is case-sensitive.
  if (algorithm == "sha256") return 64;
  if (algorithm == "sha384") return 96;
  if (algorithm == "sha512") return 128;
  return 0;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

Result<Digest> ParseDigest(std::string_view text) {
  // The text is split at the first colon. For example, "sha256:" followed by 64 lower-case hex
  // characters passes, while a 63-character or upper-case hex part fails.
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return Error::New("invalid digest format");
  std::string_view algorithm = text.substr(0, colon);
  std::string_view hex = text.substr(colon + 1);
  size_t want = HexLength(algorithm);
  if (want == 0) return Errorf("unsupported digest algorithm %q", algorithm);
  if (hex.size() != want) return Errorf("invalid %s digest length", algorithm);
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return Error::New("invalid digest: hex must be lower case");
    }
  }
  return Digest{std::string(algorithm), std::string(hex)};
}

struct Digester::State {
  std::string algorithm;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx;
};

Digester::Digester(std::unique_ptr<State> state) : state_(std::move(state)) {}
Digester::Digester(Digester&&) noexcept = default;
Digester& Digester::operator=(Digester&&) noexcept = default;
Digester::~Digester() = default;

Result<Digester> Digester::New(std::string_view algorithm) {
  if (HexLength(algorithm) == 0) return Errorf("unsupported digest algorithm %q", algorithm);
  // EVP_get_digestbyname needs a NUL-terminated name, hence the std::string copy. The HexLength
  // check above keeps other OpenSSL digests out.
  const EVP_MD* md = EVP_get_digestbyname(std::string(algorithm).c_str());
  if (md == nullptr) return Errorf("unsupported digest algorithm %q", algorithm);
  auto state = std::make_unique<State>();
  state->algorithm = std::string(algorithm);
  state->ctx.reset(EVP_MD_CTX_new());
  if (!state->ctx || EVP_DigestInit_ex(state->ctx.get(), md, nullptr) != 1) {
    return Error::New("cannot initialise digest");
  }
  return Digester(std::move(state));
}

void Digester::Update(std::string_view data) {
  EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size());
}

Digester Digester::Clone() const {
  auto state = std::make_unique<State>();
  state->algorithm = state_->algorithm;
  state->ctx.reset(EVP_MD_CTX_new());
  EVP_MD_CTX_copy_ex(state->ctx.get(), state_->ctx.get());
  return Digester(std::move(state));
}

Digest Digester::Sum() const {
  // Finalising a copy leaves the running context untouched, so Sum can be called repeatedly and
  // Update can continue afterwards.
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> copy(EVP_MD_CTX_new());
  EVP_MD_CTX_copy_ex(copy.get(), state_->ctx.get());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(copy.get(), out, &len);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // Each byte gives two lower-case hex digits, high nibble first; 0xa5 becomes "a5", the form
    // ParseDigest accepts.
    hex.push_back(kHex[out[i] >> 4]);
    hex.push_back(kHex[out[i] & 15]);
  }
  return Digest{state_->algorithm, std::move(hex)};
}

const std::string& Digester::algorithm() const { return state_->algorithm; }

Digest Sha256(std::string_view data) {
  Digester d = std::move(*Digester::New("sha256"));
  d.Update(data);
  return d.Sum();
}

}  // namespace drovo::ociregistry
