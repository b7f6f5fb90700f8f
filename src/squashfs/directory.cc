// Directory listings and the path operations built on them.
#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "base/gofmt.h"
#include "detail/le.h"
#include "detail/metadata.h"

namespace drovo::squashfs {
namespace {

using detail::Le16;
using detail::Le32;

// Fixed sizes in a listing: a 12-byte header opens each run of entries, then each entry has 8
// fixed bytes followed by its name.
constexpr size_t kDirHeaderSize = 12;
constexpr size_t kDirEntrySize = 8;
// A header may announce at most 256 entries. A name is its stored size plus one, so it can be up
// to 257 bytes, which is why the name buffer has one extra byte.
constexpr uint32_t kMaxDirEntries = 256;
constexpr uint32_t kMaxNameSize = 256;

// Joins path elements with single slashes and no leading slash; an empty span gives an empty
// string.
std::string JoinElems(std::span<const std::string> elems) {
  std::string out;
  for (size_t i = 0; i < elems.size(); ++i) {
    if (i) out += '/';
    out += elems[i];
  }
  return out;
}

// Maps an inode type to the file-mode type bits that Complete ORs into the permission bits;
// regular files and unknown types add nothing.
FileMode TypeMarker(uint16_t type) {
  switch (type) {
    case kBasicDirectory:
    case kExtendedDirectory:
      return kModeDir;
    case kBasicSymlink:
    case kExtendedSymlink:
      return kModeSymlink;
    case kBasicBlockDevice:
    case kExtendedBlockDevice:
      return kModeDevice;
    case kBasicCharDevice:
    case kExtendedCharDevice:
      return kModeDevice | kModeCharDevice;
    case kBasicFifo:
    case kExtendedFifo:
      return kModeNamedPipe;
    case kBasicSocket:
    case kExtendedSocket:
      return kModeSocket;
    default:
      return 0;
  }
}

// Major comes from bits 8 to 19, and minor from bits 0 to 7 plus bits 20 to 31. They are repacked
// with major's low 12 bits at 8 to 19, minor's low 8 bits at 0 to 7, and minor's higher bits
// shifted left by 12. For 0x801, major is 8 and minor is 1, giving 0x801 again.
uint64_t LinuxDevice(uint32_t value) {
  uint64_t major = (value & 0xfff00) >> 8;
  uint64_t minor = (value & 0xff) | ((value >> 12) & 0xfff00);
  return ((major & 0xfff) << 8) | ((major & ~uint64_t{0xfff}) << 32) | (minor & 0xff) |
         ((minor & ~uint64_t{0xff}) << 12);
}

// Treats every type numbered at or above kExtendedDirectory as one that carries an xattr index.
bool HasXattrIndex(uint16_t type) { return type >= kExtendedDirectory; }

}  // namespace

// Splits on '/' and drops empty pieces, so "/a//b/" gives {a, b}, and both "" and "/" give no
// elements.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (i > start) out.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The listing is parsed as it streams out of the metadata blocks: a lookup stops at its match
// and never holds more than the block at hand, and a listing that claims far more bytes than
// its blocks really hold costs no memory beyond the entries actually present.
Result<std::vector<FileSystem::RawEntry>> FileSystem::ReadListing(const MetadataReader& meta,
                                                                  const Inode& dir,
                                                                  const std::string* only) const {
  // ListFrom screens out this case first and returns an empty listing instead of this error.
  const size_t size = dir.listing_size;
  if (size < kDirHeaderSize) {
    return Errorf("could not parse directory header: %v",
                  Errorf("header was %d bytes, less than minimum %d", size, kDirHeaderSize));
  }
  // The listing starts in the block at dir_start_block, relative to the directory table, at
  // dir_offset within that block's content.
  MetadataCursor cursor(meta, sb_.directory_table + dir.dir_start_block, dir.dir_offset);
  auto read = [&](std::span<uint8_t> out) -> Error {
    Error err = cursor.Read(out);
    if (err) return Errorf("error reading block at position %d: %v", dir.dir_start_block, err);
    return Error();
  };
  std::vector<RawEntry> entries;
  uint8_t header[kDirHeaderSize];
  uint8_t fixed[kDirEntrySize];
  char name[kMaxNameSize + 1];
  size_t pos = 0;
  // pos counts the bytes consumed against the inode's size. Another header is read only while more
  // than 12 bytes remain, so a remainder of 12 bytes or fewer is not parsed.
  while (pos + kDirHeaderSize < size) {
    if (Error err = read(header)) return err;
    // The header stores the count minus one. A stored 0xffffffff wraps count to 0, which is caught
    // below and reported as 4294967296 through the 64-bit sum.
    uint32_t count = Le32(header) + 1;
    uint32_t inode_block = Le32(header + 4);
    if (count == 0 || count > kMaxDirEntries) {
      return Errorf("corrupted directory, had %d entries instead of max %d",
                    Le32(header) + uint64_t{1}, kMaxDirEntries);
    }
    pos += kDirHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
      // Each entry is checked against the bytes the size still allows before it is read, so
      // parsing never runs past the claimed size.
      size_t left = size - pos;
      if (left < kDirEntrySize) {
        return Errorf(
            "unable to parse entry at position %d: %v", pos,
            Errorf("directory entry was %d bytes, less than minimum %d", left, kDirEntrySize));
      }
      if (Error err = read(fixed)) return err;
      // Like the count, the stored name size is one less than the name's real length.
      uint16_t name_size = Le16(fixed + 6);
      if (name_size > kMaxNameSize) {
        return Errorf(
            "unable to parse entry at position %d: %v", pos,
            Errorf("name size was %d bytes, greater than maximum %d", name_size, kMaxNameSize));
      }
      size_t total = kDirEntrySize + name_size + 1;
      if (total > left) {
        return Errorf("unable to parse entry at position %d: %v", pos,
                      Errorf("dir entry plus size of name is %d, larger than available bytes %d",
                             total, left));
      }
      const size_t name_len = name_size + size_t{1};
      if (Error err = read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(name), name_len)))
        return err;
      pos += total;
      // With a filter, entries with a different name are skipped only after their bytes are read,
      // so the cursor stays in step with the stream.
      if (only && (only->size() != name_len || std::memcmp(only->data(), name, name_len) != 0)) {
        continue;
      }
      RawEntry e;
      e.offset = Le16(fixed);
      e.type = Le16(fixed + 4);
      e.inode_block = inode_block;
      e.name.assign(name, name_len);
      entries.push_back(std::move(e));
      if (only) return entries;  // the first match wins
    }
  }
  return entries;
}

Result<std::vector<FileSystem::RawEntry>> FileSystem::ListRaw(const MetadataReader& meta,
                                                              std::span<const std::string> elems,
                                                              const std::string* only) const {
  return ListFrom(meta, elems, root_, only);
}

Result<std::vector<FileSystem::RawEntry>> FileSystem::ListFrom(const MetadataReader& meta,
                                                               std::span<const std::string> elems,
                                                               const Inode& dir,
                                                               const std::string* only) const {
  if (!dir.IsDirectory())
    return Errorf("inode is of type %d, neither basic nor extended directory", dir.type);
  // An undersized listing counts as an empty directory here, not as an error.
  if (dir.listing_size < kDirHeaderSize) return std::vector<RawEntry>();
  // On the way down only the next element is looked for; no listing is built.
  auto listing = ReadListing(meta, dir, elems.empty() ? only : &elems[0]);
  if (!listing.ok()) return Errorf("unable to read directory from table: %v", listing.error());
  if (elems.empty()) return std::move(*listing);
  // The filtered listing holds at most the entry named elems[0]. Its inode becomes the next
  // directory, so the recursion depth equals the number of elements.
  for (const RawEntry& e : *listing) {
    if (e.name != elems[0]) continue;
    auto inode = ReadInode(meta, e.inode_block, e.offset);
    if (!inode.ok())
      return Errorf("error finding inode for %s: %v", JoinElems(elems), inode.error());
    auto deeper = ListFrom(meta, elems.subspan(1), *inode, only);
    if (!deeper.ok()) return Errorf("could not get entries: %v", deeper.error());
    return deeper;
  }
  return Errorf("could not find path %s", JoinElems(elems));
}

// Builds a DirectoryEntry from a raw entry by reading its inode, deriving mode and size, and
// resolving xattrs and owner ids. Any failure discards the whole entry.
Result<DirectoryEntry> FileSystem::Complete(const MetadataReader& meta, const RawEntry& raw) const {
  auto inode = ReadInode(meta, raw.inode_block, raw.offset);
  if (!inode.ok()) return Errorf("error finding inode for %s: %v", raw.name, inode.error());
  DirectoryEntry e;
  e.name_ = raw.name;
  e.inode_ = std::move(*inode);
  const Inode& in = e.inode_;
  // IsDir comes from the type recorded in the listing, while mode and size come from the inode's
  // own type.
  e.is_dir_ = raw.type == kBasicDirectory || raw.type == kExtendedDirectory;
  e.mode_ = FileMode{in.mode} | TypeMarker(in.type);
  e.mtime_ = in.mtime;
  // Size is set only for regular files (file size) and directories (listing size); other types
  // keep the default.
  if (in.IsRegular()) {
    e.size_ = static_cast<int64_t>(in.file_size);
  } else if (in.IsDirectory()) {
    e.size_ = in.listing_size;
  }
  if (HasXattrIndex(in.type) && in.xattr_index != kNoXattrs) {
    auto xattrs = Xattrs(in.xattr_index);
    if (!xattrs.ok()) return Errorf("error reading xattrs for %s: %v", raw.name, xattrs.error());
    e.stat_.Xattrs = std::move(*xattrs);
  }
  // Owners are indexes into the id table, and an index past its end is an error here.
  if (in.uid_index >= ids_.size() || in.gid_index >= ids_.size()) {
    return Errorf("uid index %d or gid index %d of %s lies beyond the id table of %d entries",
                  in.uid_index, in.gid_index, raw.name, ids_.size());
  }
  e.stat_.UID = ids_[in.uid_index];
  e.stat_.GID = ids_[in.gid_index];
  if (in.type == kBasicBlockDevice || in.type == kBasicCharDevice ||
      in.type == kExtendedBlockDevice || in.type == kExtendedCharDevice) {
    e.stat_.Rdev = LinuxDevice(in.device);
  }
  return e;
}

// Lists a directory in full and completes each entry. The first entry that fails stops the
// listing, and no partial result is returned.
Result<std::vector<DirectoryEntry>> FileSystem::ReadDir(std::string_view path) const {
  std::vector<std::string> elems = SplitPath(path);
  MetadataReader meta = Metadata();
  auto raw = ListRaw(meta, elems);
  Error err;
  std::vector<DirectoryEntry> out;
  if (!raw.ok()) {
    err = raw.error();
  } else {
    out.reserve(raw->size());
    for (const RawEntry& r : *raw) {
      auto e = Complete(meta, r);
      if (!e.ok()) {
        err = Errorf("could not populate directory entries for %s with properties: %v", path,
                     e.error());
        break;
      }
      out.push_back(std::move(*e));
    }
  }
  if (err) {
    return Errorf("error reading directory %s: %v", path,
                  Errorf("could not read directory at path %s: %v", path, err));
  }
  return out;
}

// Finds the last element in its parent's listing, so elems must not be empty. listing_error is set
// only when the parent path itself cannot be listed, which lets callers tell that case from an
// absent name; both return ErrNotExist.
Result<DirectoryEntry> FileSystem::Lookup(const MetadataReader& meta,
                                          std::span<const std::string> elems,
                                          Error* listing_error) const {
  // Only the final name is asked for, so the parent's listing holds at most that entry.
  auto raw = ListRaw(meta, elems.first(elems.size() - 1), &elems.back());
  if (!raw.ok()) {
    if (listing_error) *listing_error = raw.error();
    return ErrNotExist();
  }
  for (const RawEntry& r : *raw) {
    if (r.name == elems.back()) return Complete(meta, r);
  }
  return ErrNotExist();
}

Result<DirectoryEntry> FileSystem::Stat(std::string_view path) const {
  std::vector<std::string> elems = SplitPath(path);
  // The root has no listing entry, so its entry is built from root_. Only "/" exactly takes this
  // branch; "" and "//" split to no elements and give ErrNotExist.
  if (path == "/") {
    DirectoryEntry e;
    e.name_ = "/";
    e.is_dir_ = true;
    e.inode_ = root_;
    e.size_ = root_.listing_size;
    e.mtime_ = root_.mtime;
    e.mode_ = FileMode{root_.mode} | kModeDir;
    // Unlike Complete, an out-of-range id index here leaves the owner at its default instead of
    // failing.
    if (root_.uid_index < ids_.size()) e.stat_.UID = ids_[root_.uid_index];
    if (root_.gid_index < ids_.size()) e.stat_.GID = ids_[root_.gid_index];
    return e;
  }
  if (elems.empty()) return ErrNotExist();
  MetadataReader meta = Metadata();
  return Lookup(meta, elems, nullptr);
}

Result<std::string> FileSystem::Readlink(std::string_view path) const {
  std::vector<std::string> elems = SplitPath(path);
  if (elems.empty()) return ErrNotExist();
  MetadataReader meta = Metadata();
  auto entry = Lookup(meta, elems, nullptr);
  if (!entry.ok()) return entry.error();
  if (!entry->inode().IsSymlink()) return ErrInvalid();
  return entry->inode().target;
}

Error FileSystem::Mkdir(std::string_view) const {
  return Error::New("cannot write to read-only filesystem");
}

Result<std::unique_ptr<File>> FileSystem::OpenFile(std::string_view path, int flags) const {
  std::vector<std::string> elems = SplitPath(path);
  if (elems.empty()) return Errorf("cannot open directory %s as file", path);
  // Any flag that writes, creates or truncates is refused before any lookup happens.
  if (flags & (O_WRONLY | O_RDWR | O_APPEND | O_CREAT | O_TRUNC | O_EXCL)) {
    return Error::New("cannot write to read-only filesystem");
  }
  MetadataReader meta = Metadata();
  Error listing_error;
  auto entry = Lookup(meta, elems, &listing_error);
  // A failure to list the parent is reported against the parent path, so "a/b/c" reports "/a/b",
  // not a missing file.
  if (listing_error) {
    std::string parent =
        "/" + JoinElems(std::span<const std::string>(elems).first(elems.size() - 1));
    return Error::Wrap(Sprintf("could not read directory entries for %s", parent), listing_error);
  }
  if (!entry.ok()) {
    if (entry.error() == ErrNotExist()) return Errorf("target file %s does not exist", path);
    return entry.error();
  }
  if (entry->IsDir()) return Errorf("cannot open directory %s as file", path);
  const Inode& in = entry->inode();
  if (!in.IsRegular()) return Errorf("cannot open inode of type %d as a regular file", in.type);

  auto file = std::unique_ptr<File>(new File());
  file->size_ = in.file_size;
  // Block 0 starts at file_start, and its size entry is at the start of the block list. This spot
  // is also the first checkpoint, which File::Locate relies on when it seeks back.
  file->spot_ = {0, in.file_start, in.block_list, in.block_list_offset};
  file->checkpoints_.push_back(file->spot_);
  file->entry_ = std::move(*entry);
  file->fs_ = shared_from_this();
  return file;
}

// Descends to root by single-name lookups, then visits everything beneath it depth first. Paths
// given to visit start with "/" and include the walk root, and an empty root walks the whole file
// system.
Error FileSystem::Walk(std::string_view root, const WalkFn& visit) const {
  std::vector<std::string> elems = SplitPath(root);
  MetadataReader meta = Metadata();
  Inode dir = root_;
  std::string path;
  for (const std::string& name : elems) {
    auto listing = ListFrom(meta, {}, dir, &name);
    if (!listing.ok()) return Errorf("error reading directory %s: %v", root, listing.error());
    const RawEntry* found = nullptr;
    for (const RawEntry& e : *listing) {
      if (e.name == name) {
        found = &e;
        break;
      }
    }
    if (!found) return Errorf("error reading directory %s: %v", root, ErrNotExist());
    auto inode = ReadInode(meta, found->inode_block, found->offset);
    if (!inode.ok()) return Errorf("error finding inode for %s: %v", root, inode.error());
    dir = std::move(*inode);
    path += "/" + name;
  }
  if (!dir.IsDirectory())
    return Errorf("inode is of type %d, neither basic nor extended directory", dir.type);
  std::vector<uint64_t> open_dirs;
  return WalkDir(meta, path, dir, open_dirs, visit);
}

// open_dirs is the chain of directories from the walk root down to this one. An error from
// Complete, visit or a deeper call stops the walk and is returned unchanged.
Error FileSystem::WalkDir(const MetadataReader& meta, const std::string& path, const Inode& dir,
                          std::vector<uint64_t>& open_dirs, const WalkFn& visit) const {
  // Directories are found by their inode's place, so a loop shows as a place seen again on the
  // way down from the root.
  if (std::find(open_dirs.begin(), open_dirs.end(), dir.reference) != open_dirs.end())
    return Errorf("directory loop at %s", path.empty() ? "/" : path);
  auto listing = ListFrom(meta, {}, dir);
  if (!listing.ok()) {
    return Errorf("error reading directory %s: %v", path.empty() ? "/" : path, listing.error());
  }
  // Pushed only after the listing succeeds and popped after all children, so on a normal pass the
  // stack holds exactly the current ancestors.
  open_dirs.push_back(dir.reference);
  for (const RawEntry& raw : *listing) {
    auto entry = Complete(meta, raw);
    if (!entry.ok()) return entry.error();
    std::string child = path + "/" + raw.name;
    if (Error err = visit(child, *entry)) return err;
    // Each child is visited before the walk descends into it, so a directory is reported before
    // its contents.
    if (entry->inode().IsDirectory()) {
      if (Error err = WalkDir(meta, child, entry->inode(), open_dirs, visit)) return err;
    }
  }
  open_dirs.pop_back();
  return Error();
}

}  // namespace drovo::squashfs
