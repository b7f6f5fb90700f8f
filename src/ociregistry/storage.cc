/*
 * Maps repositories, blobs, layer links, manifest revisions, tags and upload directories onto a
 * file tree under root_/docker/registry/v2. Blobs are stored once by digest; each repository only
 * holds small "link" files naming a digest, so presence checks require both a link that names the
 * digest and the blob file. Writers create parent directories first and write each link
 * atomically; tag updates write history before the current pointer. Listing repositories walks the
 * tree, skipping any entry starting with '_'.
 */
#include "ociregistry/storage.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"

namespace drovo::ociregistry {
namespace {

// False when nothing (or no regular file) is at `path`; an error when the look-up itself failed.
Result<bool> IsFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Only ENOENT means absence; any other stat failure such as EACCES is passed up as an error.
    if (errno == ENOENT) return false;
    return Error::PathError("stat", path, errno);
  }
  // A directory or other non-regular file at the path counts as absent.
  return S_ISREG(st.st_mode);
}

// A link that names `want`: false when the link is missing or names other content.
Result<bool> LinkNames(const Result<Digest>& linked, const Digest& want) {
  if (!linked.ok()) {
    // A missing link file is a plain "no"; other read or parse failures are passed up.
    if (IsAbsent(linked.error())) return false;
    return linked.error();
  }
  return *linked == want;
}

}  // namespace

// True only for a set error whose errno is ENOENT.
bool IsAbsent(const Error& err) { return err && err.errnum() == ENOENT; }

// base_ is built from root_, so root_ must be declared before base_ for it to be initialized
// first.
Storage::Storage(std::string root) : root_(std::move(root)), base_(root_ + "/docker/registry/v2") {}

std::string Storage::BlobPath(const Digest& d) const {
  // Blobs are sharded by the first two hex digits: sha256:abcd… lands in
  // <base>/blobs/sha256/ab/abcd…/data.
  return base_ + "/blobs/" + d.algorithm + "/" + d.hex.substr(0, 2) + "/" + d.hex + "/data";
}

std::string Storage::RepositoryPath(std::string_view name) const {
  return base_ + "/repositories/" + std::string(name);
}

std::string Storage::UploadPath(std::string_view name, std::string_view id) const {
  return RepositoryPath(name) + "/_uploads/" + std::string(id);
}

std::string Storage::LinkPath(std::string_view name, std::string_view kind, const Digest& d) const {
  // For name "a/b", kind "_layers" and sha256:abcd… this gives
  // <base>/repositories/a/b/_layers/sha256/abcd…/link.
  return RepositoryPath(name) + "/" + std::string(kind) + "/" + d.algorithm + "/" + d.hex + "/link";
}

Result<Digest> Storage::ReadLink(const std::string& path) const {
  Result<std::string> text = fs::ReadFile(path);
  if (!text.ok()) return text.error();
  std::string_view content = *text;
  // Trailing newlines and spaces are stripped so a link file ending in a newline still parses.
  while (!content.empty() && (content.back() == '\n' || content.back() == ' ')) {
    content.remove_suffix(1);
  }
  Result<Digest> d = ParseDigest(content);
  // A parse failure is reported with the link's path in front of the digest error.
  if (!d.ok()) return Errorf("%s: %s", path, d.error().message());
  return d;
}

bool Storage::RepositoryExists(std::string_view name) const {
  return fs::IsDir(RepositoryPath(name));
}

Result<bool> Storage::HasBlob(const Digest& d) const { return IsFile(BlobPath(d)); }

Result<bool> Storage::HasLayer(std::string_view name, const Digest& d) const {
  // A layer counts only when its link names exactly this digest and the shared blob file exists.
  Result<bool> linked = LinkNames(ReadLink(LinkPath(name, "_layers", d)), d);
  if (!linked.ok() || !*linked) return linked;
  return HasBlob(d);
}

Error Storage::LinkLayer(std::string_view name, const Digest& d) {
  std::string path = LinkPath(name, "_layers", d);
  if (Error err = fs::MkdirAll(path::Dir(path))) return err;
  // Writing atomically means a reader sees either the old link or the full new digest text.
  return fs::WriteFileAtomic(path, d.String());
}

Error Storage::UnlinkLayer(std::string_view name, const Digest& d) {
  // Removes the whole <hex> directory holding the link, not just the link file.
  return fs::RemoveAll(path::Dir(LinkPath(name, "_layers", d)));
}

Error Storage::PublishBlob(const std::string& verified_file, const Digest& d) {
  std::string path = BlobPath(d);
  Result<bool> exists = IsFile(path);
  if (!exists.ok()) return exists.error();
  // Blobs are addressed by content, so an existing file with the same digest is kept and the newly
  // verified copy is discarded.
  if (*exists) {
    std::remove(verified_file.c_str());
    return Error();
  }
  if (Error err = fs::MkdirAll(path::Dir(path))) return err;
  // rename moves the file in one step within one file system, so the blob path never shows a
  // partial file; upload data lives under the same base.
  if (::rename(verified_file.c_str(), path.c_str()) != 0) {
    return Error::PathError("rename", verified_file, errno);
  }
  return Error();
}

Result<UniqueFd> Storage::OpenBlob(const Digest& d, uint64_t& size) const {
  std::string path = BlobPath(d);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error::PathError("open", path, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Error::PathError("stat", path, errno);
  // The size comes from the descriptor just opened, so it describes the same file the caller will
  // read.
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

Result<std::string> Storage::ReadBlob(const Digest& d) const { return fs::ReadFile(BlobPath(d)); }

Result<Digest> Storage::ResolveTag(std::string_view name, std::string_view tag) const {
  return ReadLink(RepositoryPath(name) + "/_manifests/tags/" + std::string(tag) + "/current/link");
}

Result<bool> Storage::HasManifest(std::string_view name, const Digest& d) const {
  Result<bool> linked = LinkNames(ReadLink(LinkPath(name, "_manifests/revisions", d)), d);
  if (!linked.ok() || !*linked) return linked;
  return HasBlob(d);
}

Error Storage::PutManifest(std::string_view name, const Digest& d, std::string_view content,
                           std::string_view tag) {
  // The blob is written first, then the revision link, then the tag history, and the tag's current
  // link last, so a tag is only moved once everything it points to exists.
  std::string blob = BlobPath(d);
  Result<bool> exists = IsFile(blob);
  if (!exists.ok()) return exists.error();
  if (!*exists) {
    if (Error err = fs::MkdirAll(path::Dir(blob))) return err;
    if (Error err = fs::WriteFileAtomic(blob, content)) return err;
  }
  std::string revision = LinkPath(name, "_manifests/revisions", d);
  if (Error err = fs::MkdirAll(path::Dir(revision))) return err;
  if (Error err = fs::WriteFileAtomic(revision, d.String())) return err;
  // A push by digest alone stops after the revision link.
  if (tag.empty()) return Error();
  std::string tag_dir = RepositoryPath(name) + "/_manifests/tags/" + std::string(tag);
  // The index keeps one link per digest the tag has ever named, while current/link is replaced on
  // each push.
  std::string index = tag_dir + "/index/" + d.algorithm + "/" + d.hex + "/link";
  if (Error err = fs::MkdirAll(path::Dir(index))) return err;
  if (Error err = fs::WriteFileAtomic(index, d.String())) return err;
  if (Error err = fs::MkdirAll(tag_dir + "/current")) return err;
  return fs::WriteFileAtomic(tag_dir + "/current/link", d.String());
}

Error Storage::DeleteManifest(std::string_view name, const Digest& d) {
  Result<std::vector<std::string>> tags = Tags(name);
  // When listing tags fails, as when the repository has no tags directory, tag cleanup is skipped
  // and only the revision is removed.
  if (tags.ok()) {
    for (const std::string& tag : *tags) {
      Result<Digest> current = ResolveTag(name, tag);
      if (current.ok() && *current == d) {
        // Each tag currently resolving to this digest is removed whole, history included; the blob
        // itself is left in place.
        if (Error err = fs::RemoveAll(RepositoryPath(name) + "/_manifests/tags/" + tag)) {
          return err;
        }
      }
    }
  }
  return fs::RemoveAll(path::Dir(LinkPath(name, "_manifests/revisions", d)));
}

Result<std::vector<std::string>> Storage::Tags(std::string_view name) const {
  return fs::ReadDirNames(RepositoryPath(name) + "/_manifests/tags");
}

Result<std::vector<std::string>> Storage::Repositories() const {
  std::vector<std::string> names;
  std::string top = base_ + "/repositories";
  // Depth-first walk; a directory with _manifests is a repository, directories starting with
  // '_' belong to a repository's internals.
  std::function<void(const std::string&, const std::string&, int)> walk =
      [&](const std::string& dir, const std::string& prefix, int depth) {
        // Caps recursion depth at 64 levels below the repositories directory.
        if (depth > 64) return;
        Result<std::vector<std::string>> entries = fs::ReadDirNames(dir);
        // Unreadable directories are skipped silently rather than failing the listing.
        if (!entries.ok()) return;
        for (const std::string& entry : *entries) {
          if (entry.empty() || entry[0] == '_') continue;
          std::string child = dir + "/" + entry;
          if (!fs::IsDir(child)) continue;
          std::string name = prefix.empty() ? entry : prefix + "/" + entry;
          // The walk continues below a repository, so nested names such as "a" and "a/b" can both
          // be listed.
          if (fs::IsDir(child + "/_manifests")) names.push_back(name);
          walk(child, name, depth + 1);
        }
      };
  walk(top, "", 0);
  // The depth-first walk follows directory listing order, so the names are sorted before
  // returning.
  std::sort(names.begin(), names.end());
  return names;
}

// Builds a random version-4 UUID in RFC 4122 text form from 16 bytes.
std::string NewUploadId() {
  unsigned char bytes[16];
  // Without randomness two uploads could share a name: no way to go on.
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  // The high nibble of byte 6 becomes 4, the version.
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  // The top two bits of byte 8 become binary 10, the variant.
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout of 36 characters that
    // ValidUploadId expects.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 15];
  }
  return id;
}

}  // namespace drovo::ociregistry
