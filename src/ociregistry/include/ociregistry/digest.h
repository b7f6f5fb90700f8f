// Content digests ("<algorithm>:<hex>") and streamed hashing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace drovo::ociregistry {

// A parsed digest. Only the algorithms the registry can verify are accepted: sha256, sha384 and
// sha512, each with its exact lower-case hex length.
struct Digest {
  std::string algorithm;
  std::string hex;

  std::string String() const { return algorithm + ":" + hex; }
  friend bool operator==(const Digest&, const Digest&) = default;
};

// Parses "<algorithm>:<hex>"; an error names what is wrong.
Result<Digest> ParseDigest(std::string_view text);

// Streams bytes into a hash of one algorithm. Movable; not thread-safe.
class Digester {
 public:
  // Fails for an algorithm ParseDigest would refuse.
  static Result<Digester> New(std::string_view algorithm);
  Digester(Digester&&) noexcept;
  Digester& operator=(Digester&&) noexcept;
  ~Digester();

  void Update(std::string_view data);
  // A copy of the current state, so that a caller can roll back a failed append.
  Digester Clone() const;
  // The digest of everything fed so far; the state stays usable.
  Digest Sum() const;
  const std::string& algorithm() const;

 private:
  struct State;
  explicit Digester(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The sha256 digest of `data`.
Digest Sha256(std::string_view data);

}  // namespace drovo::ociregistry
