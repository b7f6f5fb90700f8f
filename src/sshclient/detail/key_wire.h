// Private keys in the SSH wire form the agent takes: the key type name followed by the type's
// private fields, each an SSH string or mpint (the same form OpenSSH's own key files use).
#pragma once

#include <libssh/libssh.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace drovo::sshclient::detail {

// Bytes that are wiped when they go away.
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  void Append(std::string_view bytes) { data_.append(bytes); }
  void AppendU32(uint32_t v);
  void AppendString(std::string_view bytes);  // length-prefixed
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

// The key type name and private fields of the first key of an unencrypted OpenSSH private key
// file ("-----BEGIN OPENSSH PRIVATE KEY-----"). Errors for other files, encrypted ones, and
// malformed content.
Result<SecretBytes> OpenSshPrivateFields(std::string_view file_text);

// The same for a key libssh has decoded (for files in other formats or encrypted ones).
Result<SecretBytes> PrivateFields(ssh_key key);

}  // namespace drovo::sshclient::detail
