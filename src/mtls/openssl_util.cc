/*
 * Turns the oldest queued OpenSSL error into an Error prefixed by the caller's context, and copies
 * a memory BIO's bytes into a string, which is empty when it holds none.
 */
#include "openssl_util.h"

#include <openssl/err.h>

#include "base/gofmt.h"

namespace drovo::mtls::detail {

Error OpensslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error::New(std::string(what));
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return Errorf("%s: %s", what, text);
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

}  // namespace drovo::mtls::detail
