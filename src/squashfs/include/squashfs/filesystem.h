// A read-only SquashFS 4.0 file system.
//
// Everything is read on demand from the byte source: opening keeps only the superblock, the
// fragment table, the id table, the extended-attribute tables and the root inode. Decoded
// metadata blocks (inodes, listings) and fragment blocks go through a small bounded cache shared
// by all requests and threads, so reading a tree file by file decodes each block once; data
// blocks are decoded straight into the caller's buffer.
//
// Paths are separated by '/' only (a backslash is an ordinary name byte); empty elements are
// dropped, so a relative path is taken from the root. Names match byte for byte, the first match
// wins, symbolic links are never followed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "squashfs/byte_source.h"
#include "squashfs/compressor.h"

namespace drovo::squashfs {
namespace detail {
class BlockCache;
}

// The platform's standard error values; callers test them by identity with Error::Is.
const Error& ErrNotExist();  // "file does not exist"
const Error& ErrInvalid();   // "invalid argument"
const Error& ErrClosed();    // "file already closed"
const Error& ErrEOF();       // "EOF"

// Mode bits with the meaning of Go's os.FileMode: the low bits hold the 16-bit mode as stored
// in the inode, the type markers sit in the high bits.
using FileMode = uint32_t;
inline constexpr FileMode kModeDir = 1u << 31;
inline constexpr FileMode kModeSymlink = 1u << 27;
inline constexpr FileMode kModeDevice = 1u << 26;
inline constexpr FileMode kModeNamedPipe = 1u << 25;
inline constexpr FileMode kModeSocket = 1u << 24;
inline constexpr FileMode kModeCharDevice = 1u << 21;
inline constexpr FileMode kModeType =
    kModeDir | kModeSymlink | kModeDevice | kModeNamedPipe | kModeSocket | kModeCharDevice;

// File-system kinds.
enum FileSystemType { TypeFat32 = 0, TypeISO9660 = 1, TypeSquashfs = 2 };

// Inode types as stored.
enum InodeType : uint16_t {
  kBasicDirectory = 1,
  kBasicFile = 2,
  kBasicSymlink = 3,
  kBasicBlockDevice = 4,
  kBasicCharDevice = 5,
  kBasicFifo = 6,
  kBasicSocket = 7,
  kExtendedDirectory = 8,
  kExtendedFile = 9,
  kExtendedSymlink = 10,
  kExtendedBlockDevice = 11,
  kExtendedCharDevice = 12,
  kExtendedFifo = 13,
  kExtendedSocket = 14,
};

inline constexpr uint32_t kNoXattrs = 0xFFFFFFFF;
inline constexpr uint32_t kNoFragment = 0xFFFFFFFF;

// A parsed inode; which fields are meaningful depends on `type`.
struct Inode {
  uint16_t type = 0;
  uint16_t mode = 0;  // as stored
  uint16_t uid_index = 0;
  uint16_t gid_index = 0;
  uint32_t mtime = 0;
  uint32_t number = 0;
  uint32_t link_count = 0;
  uint32_t xattr_index = kNoXattrs;  // only for the extended types
  // Directories: listing start block (directory table) and offset, listing size.
  uint32_t dir_start_block = 0;
  uint16_t dir_offset = 0;
  uint32_t listing_size = 0;
  // Regular files.
  uint64_t file_start = 0;
  uint64_t file_size = 0;
  uint64_t sparse = 0;
  uint32_t fragment_index = kNoFragment;
  uint32_t fragment_offset = 0;
  // The block list (one 32-bit stored size per block; bit 24 = stored uncompressed, 0 = a sparse
  // block of zeros) stays in the inode table and is read as the file is read: a sparse file can
  // list far more blocks than the image has bytes. Here: its length and where it starts (the
  // absolute position of its first metadata block and the offset in that block's content).
  uint64_t block_count = 0;
  uint64_t block_list = 0;
  uint32_t block_list_offset = 0;
  // Devices.
  uint32_t device = 0;
  // Symbolic links.
  std::string target;
  // Where the inode is: block position in the inode table << 16 | offset in that block.
  uint64_t reference = 0;

  bool IsDirectory() const { return type == kBasicDirectory || type == kExtendedDirectory; }
  bool IsRegular() const { return type == kBasicFile || type == kExtendedFile; }
  bool IsSymlink() const { return type == kBasicSymlink || type == kExtendedSymlink; }
};

// Ownership and attributes of an entry.
struct FileStat {
  uint32_t UID = 0;
  uint32_t GID = 0;
  std::map<std::string, std::string> Xattrs;
  uint64_t Rdev = 0;  // Linux device number for block and character devices, else 0
};

// One entry of a directory listing, also the result of Stat.
class DirectoryEntry {
 public:
  const std::string& Name() const { return name_; }
  // Regular file: its size; directory: its listing size; anything else: 0.
  int64_t Size() const { return size_; }
  FileMode Mode() const { return mode_; }
  int64_t ModTime() const { return mtime_; }  // Unix seconds
  bool IsDir() const { return is_dir_; }
  FileMode Type() const { return mode_ & kModeType; }
  const FileStat& Sys() const { return stat_; }
  const DirectoryEntry& Info() const { return *this; }
  const Inode& inode() const { return inode_; }

 private:
  friend class FileSystem;
  std::string name_;
  int64_t size_ = 0;
  FileMode mode_ = 0;
  int64_t mtime_ = 0;
  bool is_dir_ = false;
  Inode inode_;
  FileStat stat_;
};

// Result of File::Read: the bytes delivered and an error, which is ErrEOF() when the end of the
// file was reached (possibly together with the last bytes).
struct ReadResult {
  size_t n = 0;
  Error err;
};

class FileSystem;

// An open regular file. Not thread-safe: one thread at a time.
class File {
 public:
  // Reads at the current offset. See ReadResult. Errors wrap the block that failed ("error
  // reading data block %d from squashfs: %v", "error reading fragment block %d from squashfs:
  // %v"); a closed file gives ErrClosed().
  ReadResult Read(std::span<uint8_t> buf);
  // Moves the offset: origin 0 from the start, 1 from the current offset, 2 from the end (size
  // plus offset, as lseek). A negative result fails ("cannot set offset %d before start of
  // file") and leaves the offset unchanged. Returns the new offset.
  Result<int64_t> Seek(int64_t offset, int origin);
  // Always fails: "cannot write to a read-only squashfs filesystem".
  Result<size_t> Write(std::span<const uint8_t> buf);
  const DirectoryEntry& Stat() const { return entry_; }
  int64_t Size() const { return static_cast<int64_t>(size_); }
  FileMode Mode() const { return entry_.Mode(); }
  // Final: later reads and seeks give ErrClosed().
  Error Close();

 private:
  friend class FileSystem;
  // A block of the file whose place is known: its index, the position of its stored bytes and
  // where its block-list entry is in the inode table.
  struct BlockSpot {
    uint64_t index = 0;
    uint64_t position = 0;
    uint64_t list_block = 0;
    uint32_t list_offset = 0;
  };
  // Walks the block list to block `index`; gives its block-list entry and position.
  Error Locate(uint64_t index, uint32_t* entry, uint64_t* position);
  Error ReadBlock(uint64_t index, uint64_t within, std::span<uint8_t> out);
  Error ReadFragment(uint64_t within, std::span<uint8_t> out);

  std::shared_ptr<const FileSystem> fs_;
  DirectoryEntry entry_;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;
  BlockSpot spot_;                      // the block list is read on from here
  std::vector<BlockSpot> checkpoints_;  // every few thousand blocks, to seek backwards quickly
  std::vector<uint8_t> stored_;         // scratch: stored bytes of one block
  std::vector<uint8_t> content_;        // scratch: decoded block when not read in place
};

// An opened file system. Immutable after Read, so any number of threads may use it at once.
class FileSystem : public std::enable_shared_from_this<FileSystem> {
 public:
  struct Superblock {
    uint32_t magic = 0, inode_count = 0, mtime = 0, block_size = 0, fragment_count = 0;
    uint16_t compression = 0, block_log = 0, flags = 0, id_count = 0, major = 0, minor = 0;
    uint64_t root_inode = 0, bytes_used = 0, id_table = 0, xattr_table = 0, inode_table = 0,
             directory_table = 0, fragment_table = 0, export_table = 0;
  };

  // Opens the file system in `source` of `size` bytes; the superblock is read at `start`, every
  // table position counts from position 0 of the source. Fails as a whole with the messages of
  // the format checks ("error parsing superblock: %v", "unable to create compressor",
  // "error reading fragments: %v", ...).
  static Result<std::shared_ptr<const FileSystem>> Read(std::shared_ptr<const ByteSource> source,
                                                        int64_t size, int64_t start);

  FileSystemType Type() const { return TypeSquashfs; }
  std::string Label() const { return ""; }
  // Always fails: "cannot write to read-only filesystem".
  Error Mkdir(std::string_view path) const;

  // The entries of a directory in listing order. Errors: "error reading directory %s: %v".
  Result<std::vector<DirectoryEntry>> ReadDir(std::string_view path) const;
  // The entry of a path; ErrNotExist() when it or its parent cannot be found.
  Result<DirectoryEntry> Stat(std::string_view path) const;
  // The target of a symbolic link; ErrInvalid() for another kind of entry, ErrNotExist() when
  // missing.
  Result<std::string> Readlink(std::string_view path) const;
  // Opens a regular file for reading; any write flag (O_WRONLY, O_RDWR, O_APPEND, O_CREAT,
  // O_TRUNC, O_EXCL) fails with "cannot write to read-only filesystem".
  Result<std::unique_ptr<File>> OpenFile(std::string_view path, int flags) const;
  Result<std::unique_ptr<File>> Open(std::string_view path) const { return OpenFile(path, 0); }

  // Visits every entry below the directory `root`, depth first in listing order, with its path
  // ("/a/b"); a directory is visited before its contents. An error from `visit` ends the walk
  // and is returned. A directory that contains itself (a corrupt image) fails with "directory
  // loop at %s" instead of being walked for ever.
  using WalkFn = std::function<Error(const std::string& path, const DirectoryEntry& entry)>;
  Error Walk(std::string_view root, const WalkFn& visit) const;

  const Superblock& superblock() const { return sb_; }
  uint32_t BlockSize() const { return sb_.block_size; }
  const Compressor* compressor() const { return compressor_.get(); }

  // Internal pieces, public for the file and the parsing helpers.
  struct Fragment {
    uint64_t start = 0;
    uint32_t size = 0;
    bool compressed = false;
  };
  struct XattrId {
    uint64_t ref = 0;
    uint32_t count = 0;
    uint32_t size = 0;
  };
  struct RawEntry {
    std::string name;
    uint32_t inode_block = 0;
    uint16_t offset = 0;
    uint16_t type = 0;
  };
  class MetadataReader;
  class MetadataCursor;

  ~FileSystem();

 private:
  friend class File;
  FileSystem();

  MetadataReader Metadata() const;
  Result<Inode> ReadInode(const MetadataReader& meta, uint32_t block, uint16_t offset) const;
  // The listing of `dir`; with `only`, just the first entry of that name (or none).
  Result<std::vector<RawEntry>> ReadListing(const MetadataReader& meta, const Inode& dir,
                                            const std::string* only = nullptr) const;
  // Lists the directory at path elements `elems` without completing the entries (with `only`,
  // just the first entry of that name).
  Result<std::vector<RawEntry>> ListRaw(const MetadataReader& meta,
                                        std::span<const std::string> elems,
                                        const std::string* only = nullptr) const;
  Result<std::vector<RawEntry>> ListFrom(const MetadataReader& meta,
                                         std::span<const std::string> elems, const Inode& dir,
                                         const std::string* only = nullptr) const;
  Result<DirectoryEntry> Complete(const MetadataReader& meta, const RawEntry& raw) const;
  Result<std::map<std::string, std::string>> Xattrs(uint32_t index) const;
  // Finds `name` in the parent listing of `elems`, completing only that entry; ErrNotExist()
  // when the listing fails or has no such name.
  Result<DirectoryEntry> Lookup(const MetadataReader& meta, std::span<const std::string> elems,
                                Error* listing_error) const;
  Error WalkDir(const MetadataReader& meta, const std::string& path, const Inode& dir,
                std::vector<uint64_t>& open_dirs, const WalkFn& visit) const;
  Error LoadFragments();
  Error LoadXattrs();
  Error LoadIds();

  std::shared_ptr<const ByteSource> source_;
  uint64_t size_ = 0;
  Superblock sb_;
  std::unique_ptr<Compressor> compressor_;
  std::vector<Fragment> fragments_;
  std::vector<uint32_t> ids_;
  bool has_xattrs_ = false;
  std::vector<XattrId> xattr_ids_;
  std::vector<uint8_t> xattr_data_;                          // concatenated key/value content
  std::vector<std::pair<uint64_t, uint64_t>> xattr_blocks_;  // block position -> content start
  Inode root_;
  // Decoded metadata and fragment blocks shared by all requests (thread-safe).
  std::unique_ptr<detail::BlockCache> metadata_cache_;
  std::unique_ptr<detail::BlockCache> fragment_cache_;
};

// Splits a path into its non-empty elements (only '/' separates).
std::vector<std::string> SplitPath(std::string_view path);

}  // namespace drovo::squashfs
