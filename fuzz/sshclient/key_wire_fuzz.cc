// Private key files are outside input: reading the agent's fields out of an OpenSSH key file
// must end with fields or an error, whatever the file holds. The input is the decoded key body;
// the target wraps it in the PEM armour the reader expects.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "detail/key_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string b64(4 * ((size + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), data, static_cast<int>(size));
  b64.resize(static_cast<size_t>(n));
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (size_t i = 0; i < b64.size(); i += 70) text += b64.substr(i, 70) + "\n";
  text += "-----END OPENSSH PRIVATE KEY-----\n";
  auto fields = drovo::sshclient::detail::OpenSshPrivateFields(text);
  if (fields.ok() && fields->data().size() < 4) std::abort();  // at least the type name
  return 0;
}
