/*
 * Reads the whole manifest file into memory in 32 KiB chunks, then decodes its first YAML document
 * into the reflected value, prefixing any open, read or decode failure with the file's path.
 */
#include "parse.h"

#include <unistd.h>

#include <array>

#include "base/gofmt.h"
#include "yaml/yaml.h"

namespace drovo::manifest::detail {

Error DecodeFile(const drovofs::File& file, rt::Value target) {
  Result<UniqueFd> fd = file.ReadCloser();
  if (!fd.ok()) return Errorf("while opening %s: %w", file.Path(), fd.error());
  std::string text;
  std::array<char, 32 * 1024> buffer;
  for (;;) {
    ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A read interrupted by a signal is retried instead of being reported.
      if (errno == EINTR) continue;
      return Errorf("while parsing %s: %w", file.Path(),
                    Error::PathError("read", file.Path(), errno));
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<size_t>(n));
  }
  // known_fields makes a key with no matching field an error.
  yaml::Decoder decoder(std::move(text), yaml::DecodeOptions{.known_fields = true});
  if (Error err = decoder.Decode(target)) return Errorf("while parsing %s: %w", file.Path(), err);
  return Error();
}

}  // namespace drovo::manifest::detail
