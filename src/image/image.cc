/*
 * Opens an image path as either a directory sandbox or a SIF file, and lists its partitions and
 * JSON sections. Load resolves symlinks first, so Path is canonical and Name comes from the
 * resolved path. A SIF image yields at most one root partition, taken from the primary system
 * descriptor and always placed first, then every used squashfs data partition in table order; each
 * one is checked against the file size and the host architecture. ConvertPrimaryToData rewrites
 * the primary descriptor's type fields in place, and ReadSquashfs opens a squashfs from a
 * descriptor, optionally through a window over part of the file.
 */
#include "image/image.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fs.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "detail/sif.h"
#include "image/window.h"

namespace drovo::image {
namespace {

// Indexed by the two-digit architecture code minus one; see ArchName.
constexpr std::string_view kArchNames[] = {"386",    "amd64",    "arm",  "arm64",
                                           "ppc64",  "ppc64le",  "mips", "mipsle",
                                           "mips64", "mips64le", "s390x"};

// Checks shared by the primary and the data partitions.
Error CheckPartition(const detail::Descriptor& d, const detail::SifFile& sif, uint64_t file_size,
                     const std::string& file_name) {
  uint64_t end;
  // The overflow check stops a huge offset from wrapping below the bound: offset 2^64-11 plus a
  // size of 11 or more fails here. Offset 4096 with size 100 in a 4000-byte file also fails,
  // because 4196 > 4000.
  if (__builtin_add_overflow(d.offset, d.size, &end) || end > file_size) {
    return Errorf("SIF image %s is corrupted: wrong partition size", file_name);
  }
  // The comparison uses the descriptor's own arch code, while the message names the header's arch.
  if (d.arch != HostArchCode()) {
    return Errorf("the image's architecture (%s) could not run on the host's (%s)",
                  ArchName(sif.header.arch), HostArchName());
  }
  return Error();
}

Error ReadSifImage(Image& img, const std::string& opened_name) {
  img.Type = SIF;
  auto sif = detail::ReadSif(img.File.get());
  // Errors from ReadSif are passed up without wrapping.
  if (!sif.ok()) return sif.error();
  struct stat st;
  if (::fstat(img.File.get(), &st) != 0) return Error::FromErrno(errno);
  uint64_t file_size = static_cast<uint64_t>(st.st_size);

  auto primary = detail::FindPrimary(*sif);
  // A missing primary is allowed and leaves a data-only image; any other lookup error, such as
  // several primaries, fails the load.
  if (!primary.ok() && primary.error().message() != "object not found") {
    return Errorf("while looking at root partition: %s", primary.error());
  }
  if (primary.ok()) {
    if (primary->fstype != kSifFsSquash)
      return Error::New("root primary partition is not a squashfs filesystem");
    // The root partition is checked and added before any data partition, so when it exists it is
    // Partitions[0].
    if (Error err = CheckPartition(*primary, *sif, file_size, opened_name)) return err;
    img.Partitions.push_back({std::string(RootFs), primary->size, primary->offset, primary->id,
                              kSifFsSquash, RootFsUsage});
  }
  for (const detail::Descriptor& d : sif->descriptors) {
    // Only used partition descriptors whose partition type is data qualify here.
    if (!d.used || d.datatype != kSifPartition || d.parttype != kSifPartData) continue;
    if (d.fstype != kSifFsSquash)
      return Error::New("a data partition is not a squashfs filesystem");
    if (Error err = CheckPartition(d, *sif, file_size, opened_name)) return err;
    img.Partitions.push_back({d.name, d.size, d.offset, d.id, kSifFsSquash, DataUsage});
    // The image's usage gains DataUsage only when at least one data partition exists.
    img.usage |= DataUsage;
  }
  for (const detail::Descriptor& d : sif->descriptors) {
    // JSON objects become Sections rather than Partitions, and they get no bounds or architecture
    // check.
    if (!d.used || d.datatype != kSifGenericJSON) continue;
    img.Sections.push_back(
        {d.name, d.size, d.offset, d.id, static_cast<uint32_t>(kSifGenericJSON), DataUsage});
  }
  return Error();
}

}  // namespace

std::string_view ArchName(std::string_view code) {
  // Decodes only exactly two ASCII digits: "02" gives n = 2 and kArchNames[1], "amd64"; "00",
  // "99", "2" and "x1" all give "unknown".
  if (code.size() == 2 && code[0] >= '0' && code[0] <= '9' && code[1] >= '0' && code[1] <= '9') {
    int n = (code[0] - '0') * 10 + (code[1] - '0');
    if (n >= 1 && n <= 11) return kArchNames[n - 1];
  }
  return "unknown";
}

std::string_view HostArchCode() {
#if defined(__x86_64__)
  return "02";
#elif defined(__aarch64__)
  return "04";
#elif defined(__i386__)
  return "01";
#elif defined(__s390x__)
  return "11";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return "06";
#else
  // Hosts not listed get "00", which ArchName reports as "unknown".
  return "00";
#endif
}

std::string_view HostArchName() { return ArchName(HostArchCode()); }

Result<Section> Image::GetRootFsPartition() const {
  for (const Section& s : Partitions) {
    // The first partition that allows root use wins: for a SIF image that is the primary, and for
    // a directory it is the single sandbox partition.
    if (s.AllowedUsage & RootFsUsage) return s;
  }
  return Error::New("no root filesystem found");
}

std::vector<Section> Image::PartitionsFor(Usage wanted) const {
  std::vector<Section> out;
  // The image-level usage gates the search. A directory image keeps usage RootFsUsage, so asking
  // for DataUsage returns nothing even though its partition allows data use.
  if (!(usage & wanted)) return out;
  for (const Section& s : Partitions) {
    if (s.AllowedUsage & wanted) out.push_back(s);
  }
  return out;
}

Result<std::string> ResolvePath(std::string_view path) {
  // Abs makes the path absolute, then realpath resolves symlinks and fails when the path does not
  // exist; that failure is reported as an lstat path error.
  auto abs = path::Abs(path);
  if (!abs.ok()) return Errorf("failed to get absolute path: %s", abs.error());
  char resolved[PATH_MAX];
  if (!::realpath(abs->c_str(), resolved)) {
    return Errorf("failed to retrieve path for %s: %s", path,
                  Error::PathError("lstat", *abs, errno));
  }
  return std::string(resolved);
}

Result<Image> Load(std::string_view path) {
  auto resolved = ResolvePath(path);
  if (!resolved.ok()) return resolved.error();
  Image img;
  img.Path = *resolved;
  img.Name = path::Base(img.Path);
  // Every image starts with root use; ReadSifImage adds DataUsage when it finds data partitions.
  img.usage = RootFsUsage;
  int fd = ::open(img.Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return Errorf("while opening %s: %s", path, Error::PathError("open", img.Path, errno));
  img.File.reset(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return Errorf("while getting information for %s: %s", img.Path,
                  Error::PathError("stat", img.Path, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    img.Type = SANDBOX;
    // A directory gets one partition with both usages, size and offset 0, and ID 1.
    img.Partitions.push_back({std::string(RootFs), 0, 0, 1, SANDBOX, RootFsUsage | DataUsage});
    // The descriptor is not kept for directories, so File ends up empty, and a failing close fails
    // the load.
    if (::close(img.File.release()) != 0) return Error::PathError("close", img.Path, errno);
    return img;
  }
  if (Error err = ReadSifImage(img, img.Path)) return err;
  return img;
}

Error ConvertPrimaryToData(std::string_view target) {
  std::string name(target);
  // Writes go through this read-write descriptor, while ReadSif parses through a separate
  // read-only one.
  int rw = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (rw < 0) return Error::PathError("open", name, errno);
  UniqueFd file(rw);
  UniqueFd reader(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!reader) return Error::PathError("open", name, errno);
  auto sif = detail::ReadSif(reader.get());
  if (!sif.ok()) return sif.error();
  auto primary = detail::FindPrimary(*sif);
  if (!primary.ok())
    return Errorf("while getting primary partition from %s: %s", target, primary.error());
  if (primary->datatype != kSifPartition) {
    return Errorf("while getting filesystem type for the primary partition: %s", "not a partition");
  }
  if (primary->fstype != kSifFsSquash)
    return Error::New("root partition is not a squashfs filesystem");

  // The header's counts are outside input: a free count that makes the difference overflow or
  // leave the table is as corrupt as a short table.
  int64_t n = 0;
  // Checked before anything is allocated or written, so a rejected count leaves the file
  // untouched: free = INT64_MIN overflows, and free = -1 gives n = total + 1.
  if (__builtin_sub_overflow(sif->header.total_descriptors, sif->header.free_descriptors, &n) ||
      n < 0 || n > sif->header.total_descriptors) {
    return Error::New("unexpected EOF");
  }
  // Only the first n descriptors are read and written back. A primary stored beyond them is not
  // found; the table is then written back unchanged and the call still succeeds.
  std::vector<uint8_t> table(static_cast<size_t>(n) * detail::kDescriptorSize);
  auto got = fs::PreadFull(file.get(), table, static_cast<uint64_t>(sif->header.table_offset));
  if (!got.ok()) return Error::PathError("read", name, got.error().errnum());
  if (*got != table.size()) return Error::New("unexpected EOF");
  for (int64_t i = 0; i < n; ++i) {
    uint8_t* d = table.data() + i * detail::kDescriptorSize;
    // Bytes 5 to 8 of a descriptor hold its id in little-endian order: bytes 02 00 00 00 read as
    // 2.
    uint32_t id =
        uint32_t{d[5]} | uint32_t{d[6]} << 8 | uint32_t{d[7]} << 16 | uint32_t{d[8]} << 24;
    if (id != primary->id) continue;
    uint8_t* extra = d + detail::kExtraOffset;
    // fstype is written back with its current value, already known to be squashfs, so only the
    // partition-type bytes can change.
    uint32_t fs = static_cast<uint32_t>(primary->fstype),
             part = static_cast<uint32_t>(kSifPartData);
    for (int b = 0; b < 4; ++b) {
      // Both fields are stored little-endian: fstype in extra[0..3] and the partition type in
      // extra[4..7].
      extra[b] = static_cast<uint8_t>(fs >> (8 * b));
      extra[4 + b] = static_cast<uint8_t>(part >> (8 * b));
    }
    break;
  }
  size_t done = 0;
  while (done < table.size()) {
    ssize_t w = ::pwrite(file.get(), table.data() + done, table.size() - done,
                         static_cast<off_t>(sif->header.table_offset + static_cast<int64_t>(done)));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return Error::PathError("write", name, errno);
    done += static_cast<size_t>(w);
  }
  // Closed explicitly so that a failing close is reported.
  if (::close(file.release()) != 0) return Error::PathError("close", name, errno);
  return Error();
}

Result<std::shared_ptr<const squashfs::FileSystem>> ReadSquashfs(int fd, int64_t size,
                                                                 int64_t start) {
  // Negative values cannot describe a byte range.
  if (start < 0 || size < 0) return Error::New("invalid argument");
  // The source owns a duplicate descriptor, so the caller keeps fd and still has to close it.
  UniqueFd dup(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!dup) return Error::FromErrno(errno);
  std::shared_ptr<const squashfs::ByteSource> source;
  if (start != 0) {
    // A nonzero start reads through a ReadOnlyWindow over [start, start+size) whose offsets begin
    // at 0, which is why Read below is given offset 0.
    source = std::make_shared<ReadOnlyWindow>(std::move(dup), static_cast<uint64_t>(start),
                                              static_cast<uint64_t>(size));
  } else {
    // Start 0 reads the descriptor directly, as for a raw squashfs file.
    source = std::make_shared<squashfs::FdByteSource>(std::move(dup));
  }
  return squashfs::FileSystem::Read(std::move(source), size, 0);
}

}  // namespace drovo::image
