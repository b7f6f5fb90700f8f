/*
 * Checks FileSystem against images built with Mksquashfs. ImageTest builds one host tree per suite
 * and packs it with a dozen option sets. It compares every entry's names, modes, times, owners,
 * user xattrs, file contents and link targets, and ParallelTest repeats the reads from four
 * threads on one file system. RequestTest uses a small gzip image with uncompressed inodes and
 * directories, so single requests, error messages and byte-patched corruptions can be checked.
 * SmallImages and SparseImages cover minimal images and a hand-built inode table listing 2^26
 * sparse blocks.
 */
#include "squashfs/filesystem.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "detail/le.h"
#include "test_util.h"

namespace drovo::squashfs {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::MemorySource;
using testing::Mksquashfs;
using testing::ReadAll;
using testing::TempDir;

// Returns n deterministic bytes from seed. A linear congruential step advances x for every byte.
// Even 4096-byte runs take a letter pattern and odd runs take the top byte of x, so bytes 0 to
// 4095 are text and 4096 to 8191 are noise.
std::string Content(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525 + 1013904223;
    // Half text, half noise, so that blocks compress to varied sizes.
    out[i] = (i / 4096) % 2 ? static_cast<char>(x >> 24)
                            : static_cast<char>('a' + (i * 7 + i / 100) % 26);
  }
  return out;
}

// One write call must write everything; an ASSERT failure in this void helper ends only the
// helper, and the caller keeps going.
void WriteFile(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fd);
}

// ftruncate first gives the file its full size as a hole, then pwrite places data at offset at;
// with empty data the whole file stays a hole, as for /zeros.
void WriteSparse(const std::string& path, size_t size, size_t at, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ASSERT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)),
            static_cast<ssize_t>(data.size()));
  ::close(fd);
}

// Sets the attribute on the path itself without following a symlink; the host file system must
// support user attributes.
void SetXattr(const std::string& path, const std::string& name, const std::string& value) {
  ASSERT_EQ(::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
      << path << " " << name;
}

// The tree every image is made from.
void BuildTree(const std::string& root) {
  WriteFile(root + "/empty", "");
  // Sizes straddle block edges: exactly 1 MiB, 1 MiB plus a 777-byte tail, five 131072-byte blocks
  // plus 1000, and 2 MiB plus 123.
  WriteFile(root + "/exact-1m", Content(1 << 20, 1));
  WriteFile(root + "/tail-1m", Content((1 << 20) + 777, 3));
  WriteFile(root + "/five-and-tail", Content(5 * 131072 + 1000, 4));
  WriteFile(root + "/large", Content((2 << 20) + 123, 5));
  // A 3 MiB file with 100000 bytes written 5 bytes past 1.5 MiB and holes elsewhere.
  WriteSparse(root + "/sparse", 3 << 20, (3 << 19) + 5, Content(100000, 6));
  WriteSparse(root + "/zeros", 512 << 10, 0, "");
  fs::create_directories(root + "/small");
  // Forty small files of 1 to 5344 bytes, each with its own seed.
  for (int i = 0; i < 40; ++i)
    WriteFile(root + "/small/s" + std::to_string(i), Content(1 + i * 137, 100 + i));
  std::string deep = root;
  // Forty nested directories, d0 to d39, with one file at the bottom.
  for (int i = 0; i < 40; ++i) deep += "/d" + std::to_string(i);
  fs::create_directories(deep);
  WriteFile(deep + "/leaf.txt", "deep leaf\n");
  fs::create_directories(root + "/many");
  // 300 entries in one directory, more than the 256 that one directory header may hold according
  // to CorruptDirectoryHeader.
  for (int i = 0; i < 300; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/many/entry-%04d", i);
    WriteFile(root + name, std::to_string(i));
  }
  fs::create_directories(root + "/emptydir");
  // A 255-character file name, then a 254-character directory that holds another 255-character
  // name.
  std::string long_name(255, 'n');
  WriteFile(root + "/" + long_name, "long name");
  fs::create_directories(root + "/" + std::string(254, 'D'));
  WriteFile(root + "/" + std::string(254, 'D') + "/" + std::string(255, 'f'),
            "in a long directory");
  fs::create_symlink("small/s1", root + "/link-rel");
  fs::create_symlink("/etc/hosts", root + "/link-abs");
  // A symlink whose target is 501 characters long.
  fs::create_symlink(std::string(300, 'x') + "/" + std::string(200, 'y'), root + "/link-long");
  // A hard link, so two names share the inode of small/s3.
  fs::create_hard_link(root + "/small/s3", root + "/hardlink");
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
  {
    // Binding a Unix socket creates a socket file; closing the descriptor leaves the file in
    // place.
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = root + "/sock";
    // sun_path has a fixed size, so the temporary path must fit in it.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);
  }
  // User attributes of several kinds: two on one file, one on a directory, one 200-byte value
  // repeated on three files, and a 3000-byte value.
  SetXattr(root + "/small/s5", "user.one", "1");
  SetXattr(root + "/small/s5", "user.two", "second value");
  SetXattr(root + "/emptydir", "user.dir", "on a directory");
  std::string shared(200, 'S');
  for (int i : {6, 7, 8}) SetXattr(root + "/small/s" + std::to_string(i), "user.shared", shared);
  SetXattr(root + "/small/s9", "user.big", Content(3000, 9));
  // Changing the owner needs root; otherwise s10 keeps the caller's ids, and the comparison still
  // holds because it reads them back with lstat.
  if (geteuid() == 0) {
    ASSERT_EQ(::lchown((root + "/small/s10").c_str(), 1234, 5678), 0);
  }
  // 04751 also sets the setuid bit, which the image must keep in Mode() & 07777.
  ASSERT_EQ(::chmod((root + "/small/s11").c_str(), 04751), 0);
}

// Lists the NUL-separated names without following links and keeps only user. ones, the namespace
// BuildTree writes. A failed list gives n < 0, so the loop is skipped and the map is empty.
std::map<std::string, std::string> HostXattrs(const std::string& path) {
  std::map<std::string, std::string> out;
  char names[65536];
  ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t i = 0; i < n;) {
    std::string name(names + i);
    i += static_cast<ssize_t>(name.size()) + 1;
    if (name.rfind("user.", 0) != 0) continue;
    std::string value(65536, '\0');
    ssize_t v = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(v < 0 ? 0 : static_cast<size_t>(v));
    out[name] = value;
  }
  return out;
}

// The buffer is one byte longer than expected, so a file longer than expected shows up as a larger
// count. A single Read call must return the whole file together with ErrEOF.
std::string ReadWhole(const FileSystem& fsys, const std::string& path, int64_t expected) {
  auto file = fsys.OpenFile(path, O_RDONLY);
  EXPECT_TRUE(file.ok()) << path << ": " << file.error().message();
  if (!file.ok()) return "";
  std::string buf(static_cast<size_t>(expected) + 1, '\0');
  ReadResult r =
      (*file)->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf.data()), buf.size()));
  EXPECT_EQ(static_cast<int64_t>(r.n), expected) << path << ": " << r.err.message();
  EXPECT_TRUE(r.err.Is(ErrEOF())) << path << ": " << r.err.message();
  buf.resize(r.n);
  return buf;
}

// One image layout: name becomes the test-name suffix, options go to Mksquashfs, and xattrs is
// false when the options drop attributes, so CompareDir then expects empty maps.
struct Layout {
  const char* name;
  const char* options;
  bool xattrs = true;
};

class ImageTest : public ::testing::TestWithParam<Layout> {
 protected:
  // The host tree is built once per suite and shared by every layout; each test writes only its
  // own image, in its own dir_.
  static void SetUpTestSuite() {
    tree_ = new TempDir();
    source_ = tree_->path() + "/src";
    fs::create_directories(source_);
    BuildTree(source_);
  }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
  }

  // The two extra definitions add a character device and a block device at the image root with the
  // given modes, owners and major/minor numbers; no host file backs them. Returns nullptr when
  // building or opening fails, after recording the failure.
  std::shared_ptr<const FileSystem> MakeImage(const std::string& options) {
    std::string image = dir_.path() + "/image.sqfs";
    std::string out;
    int rc = Mksquashfs(source_, image, options, &out,
                        {"/chr c 644 0 0 259 300000", "/blk b 640 0 0 8 1"});
    EXPECT_EQ(rc, 0) << out;
    auto src = OpenByteSource(image);
    EXPECT_TRUE(src.ok());
    int64_t size = static_cast<int64_t>(fs::file_size(image));
    auto fsys = FileSystem::Read(std::shared_ptr<const ByteSource>(std::move(*src)), size, 0);
    EXPECT_TRUE(fsys.ok()) << fsys.error().message();
    return fsys.ok() ? *fsys : nullptr;
  }

  // Compares the image's view of `rel` (a directory) with the host tree, recursively.
  void CompareDir(const FileSystem& fsys, const std::string& rel, bool xattrs, int* files) {
    // rel is empty for the root and otherwise starts with '/', so it can be appended directly to
    // the host path.
    std::string host = source_ + rel;
    auto entries = fsys.ReadDir(rel.empty() ? "/" : rel);
    ASSERT_TRUE(entries.ok()) << rel << ": " << entries.error().message();
    std::set<std::string> expected;
    for (const auto& e : fs::directory_iterator(host))
      expected.insert(e.path().filename().string());
    // Only the root holds the two device nodes added through MakeImage.
    if (rel.empty()) expected.insert({"chr", "blk"});
    std::vector<std::string> names;
    for (const DirectoryEntry& e : *entries) names.push_back(e.Name());
    // ReadDir must list entries sorted by name.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << rel;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected) << rel;
    for (const DirectoryEntry& e : *entries) {
      std::string path = rel + "/" + e.Name();
      SCOPED_TRACE(path);
      // Device nodes have no host file, so they are checked against the values given to
      // Mksquashfs.
      if (e.Name() == "chr" || e.Name() == "blk") {
        bool chr = e.Name() == "chr";
        EXPECT_EQ(e.Sys().Rdev, chr ? makedev(259, 300000) : makedev(8, 1));
        EXPECT_EQ(e.Type(), chr ? (kModeDevice | kModeCharDevice) : kModeDevice);
        EXPECT_EQ(e.Mode() & 07777, chr ? 0644u : 0640u);
        continue;
      }
      struct stat st;
      ASSERT_EQ(::lstat((source_ + path).c_str(), &st), 0);
      EXPECT_EQ(e.Mode() & 07777, st.st_mode & 07777);
      EXPECT_EQ(e.ModTime(), st.st_mtime);
      EXPECT_EQ(e.Sys().UID, st.st_uid);
      EXPECT_EQ(e.Sys().GID, st.st_gid);
      std::map<std::string, std::string> want_xattrs;
      // Without xattrs in the image, every entry must report an empty map.
      if (xattrs) want_xattrs = HostXattrs(source_ + path);
      EXPECT_EQ(e.Sys().Xattrs, want_xattrs);
      EXPECT_EQ(e.IsDir(), S_ISDIR(st.st_mode));
      // Stat by path must agree with the directory entry on name and mode.
      auto stat = fsys.Stat(path);
      ASSERT_TRUE(stat.ok()) << stat.error().message();
      EXPECT_EQ(stat->Name(), e.Name());
      EXPECT_EQ(stat->Mode(), e.Mode());
      // Directories recurse; regular files are read whole and counted in *files.
      if (S_ISDIR(st.st_mode)) {
        EXPECT_EQ(e.Type(), kModeDir);
        CompareDir(fsys, path, xattrs, files);
      } else if (S_ISREG(st.st_mode)) {
        EXPECT_EQ(e.Type(), 0u);
        EXPECT_EQ(e.Size(), st.st_size);
        std::vector<uint8_t> want = ReadAll(source_ + path);
        std::string got = ReadWhole(fsys, path, st.st_size);
        EXPECT_TRUE(got == std::string(want.begin(), want.end()));
        ++*files;
      } else if (S_ISLNK(st.st_mode)) {
        EXPECT_EQ(e.Type(), kModeSymlink);
        auto target = fsys.Readlink(path);
        ASSERT_TRUE(target.ok()) << target.error().message();
        EXPECT_EQ(*target, fs::read_symlink(source_ + path).string());
      } else if (S_ISFIFO(st.st_mode)) {
        EXPECT_EQ(e.Type(), kModeNamedPipe);
      } else if (S_ISSOCK(st.st_mode)) {
        EXPECT_EQ(e.Type(), kModeSocket);
      }
    }
  }

  // Suite-wide state shared by every test in the suite; dir_ belongs to each test.
  static TempDir* tree_;
  static std::string source_;
  TempDir dir_;
};

TempDir* ImageTest::tree_ = nullptr;
std::string ImageTest::source_;

TEST_P(ImageTest, ReadsBackTheWholeTree) {
  auto fsys = MakeImage(GetParam().options);
  ASSERT_NE(fsys, nullptr);
  int files = 0;
  CompareDir(*fsys, "", GetParam().xattrs, &files);
  // More than 300 regular files: the 300 in /many plus the rest of the tree.
  EXPECT_GT(files, 300);
}

// Several threads reading the same file system at once share its block cache; each must see
// exactly the host's files.
class ParallelTest : public ImageTest {};

TEST_P(ParallelTest, ReadersSeeTheSameTree) {
  auto fsys = MakeImage(GetParam().options);
  ASSERT_NE(fsys, nullptr);
  std::vector<std::pair<std::string, int64_t>> files;
  // Walk collects every regular file with its size before any thread starts, so the threads only
  // read.
  ASSERT_FALSE(fsys->Walk("/", [&](const std::string& path, const DirectoryEntry& e) {
    if (e.Type() == 0) files.emplace_back(path, e.Size());
    return Error();
  }));
  ASSERT_GT(files.size(), 300u);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // Threads record mismatches in an atomic counter instead of asserting.
    readers.emplace_back([&, t] {
      // Each thread starts elsewhere, so threads meet on the same blocks in varied orders.
      for (size_t i = 0; i < files.size(); ++i) {
        // Thread t starts t quarters of the way through the list: with 400 files, at 0, 100, 200
        // and 300.
        const auto& [path, size] = files[(i + t * files.size() / 4) % files.size()];
        auto file = fsys->Open(path);
        std::string got(static_cast<size_t>(size) + 1, '\0');
        // A failed Open leaves an empty result, which counts as a mismatch below.
        ReadResult r = file.ok() ? (*file)->Read(std::span<uint8_t>(
                                       reinterpret_cast<uint8_t*>(got.data()), got.size()))
                                 : ReadResult{};
        got.resize(r.n);
        std::vector<uint8_t> want = ReadAll(source_ + path);
        if (!file.ok() || got != std::string(want.begin(), want.end())) ++mismatches;
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Layouts cover each compressor, fully and partly uncompressed tables, fragments disabled or
// forced, no xattrs, and both the smallest and a large block size.
INSTANTIATE_TEST_SUITE_P(Layouts, ImageTest,
                         ::testing::Values(Layout{"gzip", "-comp gzip"},
                                           Layout{"lzma", "-comp lzma"}, Layout{"xz", "-comp xz"},
                                           Layout{"lz4", "-comp lz4"},
                                           Layout{"uncompressed", "-noI -noD -noF -noX"},
                                           Layout{"noD_lz4hc", "-noD -comp lz4 -Xhc"},
                                           Layout{"noI_noF", "-noI -noF -comp xz"},
                                           Layout{"nofragments", "-no-fragments"},
                                           Layout{"alwaysfragments", "-always-use-fragments"},
                                           Layout{"noxattrs", "-no-xattrs", false},
                                           Layout{"block4k", "-b 4K"},
                                           Layout{"block1m", "-b 1M -comp lz4"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Small blocks: many files per fragment block, so readers meet on the same blocks often.
INSTANTIATE_TEST_SUITE_P(Layouts, ParallelTest, ::testing::Values(Layout{"block4k", "-b 4K"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Behaviour of single requests, on one small gzip image.
class RequestTest : public ::testing::Test {
 protected:
  // The file is five 4096-byte blocks plus a 1234-byte tail. -noI -noD keep inodes and directories
  // uncompressed, so tests can patch them in place. A name containing a backslash tests separator
  // handling.
  void SetUp() override {
    std::string src = dir_.path() + "/src";
    fs::create_directories(src + "/sub/emptydir");
    fs::create_directories(src + "/dir");
    data_ = Content(5 * 4096 + 1234, 77);
    WriteFile(src + "/file", data_);
    WriteFile(src + "/dir/inner", "inner");
    WriteFile(src + "/back\\slash", "back");
    fs::create_symlink("file", src + "/link");
    image_ = dir_.path() + "/image.sqfs";
    std::string out;
    ASSERT_EQ(Mksquashfs(src, image_, "-b 4K -noI -noD", &out), 0) << out;
    bytes_ = ReadAll(image_);
    fsys_ = Open(bytes_);
    ASSERT_NE(fsys_, nullptr);
  }

  // Takes the bytes by value so callers can pass patched copies; err, when given, receives the
  // error or an empty one.
  static std::shared_ptr<const FileSystem> Open(std::vector<uint8_t> bytes, Error* err = nullptr) {
    int64_t size = static_cast<int64_t>(bytes.size());
    auto fsys = FileSystem::Read(std::make_shared<MemorySource>(std::move(bytes)), size, 0);
    if (err) *err = fsys.ok() ? Error() : fsys.error();
    return fsys.ok() ? *fsys : nullptr;
  }

  // Little-endian writers for patching superblock and metadata fields.
  static void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = v & 0xff;
    b[at + 1] = v >> 8;
  }
  static void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xff;
  }

  TempDir dir_;
  std::string image_;
  std::string data_;
  std::vector<uint8_t> bytes_;
  std::shared_ptr<const FileSystem> fsys_;
};

// Patches block_size at offset 12 and block_log at offset 22, the offsets ParseSuperblock reads.
// The order of checks in Read decides which message appears. A log of 13 for 4096 fails in
// CheckSuperblock, while 2048 with log 11 passes it and then fails the range check.
TEST_F(RequestTest, SuperblockChecks) {
  struct Case {
    uint32_t block_size;
    uint16_t block_log;
    const char* message;
  } cases[] = {
      {4096, 12, nullptr},
      {2048, 11, "blocksize 2048 too small, must be at least 4096"},
      {6144, 12, "blocksize 6144 is not a power of 2"},
      {4096, 13, "error parsing superblock: superblock block log mismatch, actual 13 expected 12"},
      {4194304, 22, "blocksize 4194304 too large, must be no more than 2097152"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = bytes_;
    Put32(b, 12, c.block_size);
    Put16(b, 22, c.block_log);
    Error err;
    auto fsys = Open(b, &err);
    if (!c.message) {
      EXPECT_NE(fsys, nullptr) << err.message();
    } else {
      EXPECT_EQ(err.message(), c.message);
    }
  }
  // Each of these compression ids at offset 20 makes NewCompressor fail, and the wrapped error's
  // message shows only the outer text.
  for (uint16_t id : {3, 6, 9}) {
    std::vector<uint8_t> b = bytes_;
    Put16(b, 20, id);
    Error err;
    EXPECT_EQ(Open(b, &err), nullptr);
    EXPECT_EQ(err.message(), "unable to create compressor");
  }
  std::vector<uint8_t> b = bytes_;
  // Flipping the low bit of the first, least significant byte raises the magic by one, from
  // 1936814952 to 1936814953.
  b[0] ^= 1;
  Error err;
  Open(b, &err);
  EXPECT_EQ(err.message(),
            "error parsing superblock: superblock had magic of 1936814953 instead of expected "
            "1936814952");
  b = bytes_;
  // Sets the major version at offset 28 to 3.
  Put16(b, 28, 3);
  Open(b, &err);
  EXPECT_EQ(err.message(),
            "error parsing superblock: superblock version mismatch, received 3.0 instead of "
            "expected 4.0");
  // A 50-byte image gives a short superblock read.
  Open(std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + 50), &err);
  EXPECT_EQ(err.message(), "Read 50 bytes instead of expected 96 for superblock");
}

TEST_F(RequestTest, PathOperations) {
  auto root = fsys_->Stat("/");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->Name(), "/");
  EXPECT_TRUE(root->IsDir());
  EXPECT_EQ(root->Type(), kModeDir);

  EXPECT_TRUE(fsys_->Stat("/missing").error().Is(ErrNotExist()));
  EXPECT_TRUE(fsys_->Stat("/nodir/missing").error().Is(ErrNotExist()));
  // Repeated and trailing slashes are ignored, and a path without a leading slash is taken from
  // the root.
  EXPECT_EQ(fsys_->Stat("dir//inner/")->Name(), "inner");
  // Only '/' separates: a backslash belongs to the name.
  EXPECT_TRUE(fsys_->Stat("\\dir\\inner").error().Is(ErrNotExist()));
  auto back = fsys_->Open("/back\\slash");
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ((*back)->Size(), 4);
  EXPECT_EQ(fsys_->Stat("dir/inner")->Size(), 5);

  // OpenFile refuses directories, and refuses any flags that ask to write or create, each with its
  // own message.
  EXPECT_EQ(fsys_->OpenFile("/", O_RDONLY).error().message(), "cannot open directory / as file");
  EXPECT_EQ(fsys_->OpenFile("/dir", O_RDONLY).error().message(),
            "cannot open directory /dir as file");
  EXPECT_EQ(fsys_->OpenFile("/file", O_RDONLY | O_CREAT).error().message(),
            "cannot write to read-only filesystem");
  EXPECT_EQ(fsys_->OpenFile("/file", O_RDWR).error().message(),
            "cannot write to read-only filesystem");
  EXPECT_EQ(fsys_->OpenFile("/nothing", O_RDONLY).error().message(),
            "target file /nothing does not exist");
  EXPECT_EQ(fsys_->OpenFile("/nodir/x", O_RDONLY).error().message(),
            "could not read directory entries for /nodir");
  // OpenFile does not follow a symlink; the link's inode type appears in the error.
  EXPECT_THAT(fsys_->OpenFile("/link", O_RDONLY).error().message(), HasSubstr("type 3"));
  EXPECT_EQ(fsys_->Mkdir("/x").message(), "cannot write to read-only filesystem");

  EXPECT_EQ(*fsys_->Readlink("/link"), "file");
  EXPECT_TRUE(fsys_->Readlink("/file").error().Is(ErrInvalid()));
  EXPECT_TRUE(fsys_->Readlink("/nope").error().Is(ErrNotExist()));

  auto empty = fsys_->ReadDir("/sub/emptydir");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // A path below an empty directory lists as empty instead of failing.
  auto through_empty = fsys_->ReadDir("/sub/emptydir/below/further");
  ASSERT_TRUE(through_empty.ok()) << through_empty.error().message();
  EXPECT_TRUE(through_empty->empty());
  // A regular file used as a directory fails with its inode type 2 in the message.
  EXPECT_EQ(fsys_->ReadDir("/file/x").error().message(),
            "error reading directory /file/x: could not read directory at path /file/x: could not "
            "get entries: "
            "inode is of type 2, neither basic nor extended directory");
  EXPECT_EQ(fsys_->ReadDir("/dir/missing").error().message(),
            "error reading directory /dir/missing: could not read directory at path /dir/missing: "
            "could not get "
            "entries: could not find path missing");
}

TEST_F(RequestTest, FileReadSeekClose) {
  auto file = fsys_->OpenFile("/file", O_RDONLY);
  ASSERT_TRUE(file.ok());
  File& f = **file;
  EXPECT_EQ(f.Size(), static_cast<int64_t>(data_.size()));
  // Small reads return consecutive parts; end of file comes exactly with the last byte.
  std::string got;
  uint8_t buf[1000];
  while (true) {
    ReadResult r = f.Read(buf);
    got.append(reinterpret_cast<char*>(buf), r.n);
    if (got.size() < data_.size()) {
      ASSERT_FALSE(r.err) << r.err.message();
    } else {
      EXPECT_TRUE(r.err.Is(ErrEOF()));
      break;
    }
  }
  EXPECT_EQ(got, data_);
  // Reading again at end of file gives zero bytes and ErrEOF.
  ReadResult after = f.Read(buf);
  EXPECT_EQ(after.n, 0u);
  EXPECT_TRUE(after.err.Is(ErrEOF()));

  // Seeking into the middle of a block, and into the fragment tail.
  for (int64_t at : {int64_t{6000}, int64_t{4096 * 5 + 100}, int64_t{4095}}) {
    ASSERT_EQ(*f.Seek(at, SEEK_SET), at);
    ReadResult r = f.Read(std::span<uint8_t>(buf, 500));
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.n),
              data_.substr(static_cast<size_t>(at), 500));
  }
  // SEEK_END -10 followed by SEEK_CUR +3 lands 7 bytes before the end; a seek before the start
  // fails and leaves the offset unchanged.
  EXPECT_EQ(*f.Seek(-10, SEEK_END), static_cast<int64_t>(data_.size()) - 10);
  EXPECT_EQ(*f.Seek(3, SEEK_CUR), static_cast<int64_t>(data_.size()) - 7);
  EXPECT_EQ(f.Seek(-5, SEEK_SET).error().message(), "cannot set offset -5 before start of file");
  EXPECT_EQ(*f.Seek(0, SEEK_CUR), static_cast<int64_t>(data_.size()) - 7);
  EXPECT_EQ(f.Write(std::span<const uint8_t>()).error().message(),
            "cannot write to a read-only squashfs filesystem");
  // Close returns an empty error; after it, Read and Seek fail with ErrClosed.
  EXPECT_FALSE(f.Close());
  EXPECT_TRUE(f.Read(buf).err.Is(ErrClosed()));
  EXPECT_TRUE(f.Seek(0, SEEK_SET).error().Is(ErrClosed()));
}

TEST_F(RequestTest, CorruptDirectoryHeader) {
  // Metadata is stored uncompressed here, so the root listing can be patched in place.
  auto root_entry = fsys_->Stat("/");
  ASSERT_TRUE(root_entry.ok());
  const Inode& root = root_entry->inode();
  // Both low flag bits must be set for the in-place patch to work; the test relies on them meaning
  // uncompressed inodes and directories.
  ASSERT_EQ(fsys_->superblock().flags & 0x0003, 0x0003);
  // Position of the root listing's first header: table start, plus the block's position, plus the
  // 2-byte metadata block header, plus the offset within that block. The header's first field is
  // the entry count.
  size_t at = fsys_->superblock().directory_table + root.dir_start_block + 2 + root.dir_offset;
  std::vector<uint8_t> b = bytes_;
  // Storing 256 reads as 257 entries, one more than a header allows, so ReadDir must fail while
  // Read still succeeds.
  Put32(b, at, 256);
  auto fsys = Open(b);
  ASSERT_NE(fsys, nullptr);
  EXPECT_EQ(fsys->ReadDir("/").error().message(),
            "error reading directory /: could not read directory at path /: unable to read "
            "directory from table: "
            "corrupted directory, had 257 entries instead of max 256");
}

// A damaged image fails requests with errors; it never crashes or hangs.
TEST_F(RequestTest, DamagedImagesFailCleanly) {
  std::string compressed = dir_.path() + "/gz.sqfs";
  ASSERT_EQ(Mksquashfs(dir_.path() + "/src", compressed, "-b 4K"), 0);
  for (const std::vector<uint8_t>& original : {bytes_, ReadAll(compressed)}) {
    // walk reads every reachable file and ignores failures; the test only requires that nothing
    // crashes or hangs.
    auto walk = [](const FileSystem& fsys) {
      for (const char* dir : {"/", "/dir", "/sub", "/sub/emptydir"}) {
        auto entries = fsys.ReadDir(dir);
        if (!entries.ok()) continue;
        for (const auto& e : *entries) {
          std::string p = std::string(dir) + "/" + e.Name();
          auto f = fsys.OpenFile(p, O_RDONLY);
          if (!f.ok()) continue;
          uint8_t buf[40000];
          (void)(*f)->Read(buf);
        }
      }
    };
    // Truncations every 97 bytes, from an empty image up to one just short of full.
    for (size_t cut = 0; cut < original.size(); cut += 97) {
      auto fsys = Open(
          std::vector<uint8_t>(original.begin(), original.begin() + static_cast<ptrdiff_t>(cut)));
      if (fsys) walk(*fsys);
    }
    uint32_t x = 99;
    // 400 rounds, each XOR-ing four LCG-chosen bytes with a value from 1 to 128, so every chosen
    // byte changes.
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> b = original;
      for (int k = 0; k < 4; ++k) {
        x = x * 1664525 + 1013904223;
        b[(x >> 8) % b.size()] ^= static_cast<uint8_t>(1 + (x & 0x7f));
      }
      auto fsys = Open(std::move(b));
      if (fsys) walk(*fsys);
    }
  }
}

TEST_F(RequestTest, WalkVisitsEveryEntryAndStopsAtLoops) {
  std::vector<std::string> seen;
  ASSERT_FALSE(fsys_->Walk("/", [&](const std::string& path, const DirectoryEntry&) {
    seen.push_back(path);
    return Error();
  }));
  // Paths come depth first in name order, each directory before its contents, and the starting
  // directory itself is not reported.
  EXPECT_EQ(seen, (std::vector<std::string>{"/back\\slash", "/dir", "/dir/inner", "/file", "/link",
                                            "/sub", "/sub/emptydir"}));
  seen.clear();
  ASSERT_FALSE(fsys_->Walk("/sub", [&](const std::string& path, const DirectoryEntry&) {
    seen.push_back(path);
    return Error();
  }));
  EXPECT_EQ(seen, std::vector<std::string>{"/sub/emptydir"});

  // Point /dir's one entry at the root directory: /dir/inner is then the root again.
  auto dir = fsys_->Stat("/dir");
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(fsys_->superblock().flags & 0x0003, 0x0003);  // metadata stored uncompressed
  // Same position rule as in CorruptDirectoryHeader. The header holds count, inode block and inode
  // number, 4 bytes each, and the entry follows with its offset at 12 and its type at 16.
  size_t at = fsys_->superblock().directory_table + dir->inode().dir_start_block + 2 +
              dir->inode().dir_offset;
  uint64_t root = fsys_->superblock().root_inode;
  std::vector<uint8_t> b = bytes_;
  Put32(b, at + 4, static_cast<uint32_t>(root >> 16));      // header: inode block
  Put16(b, at + 12, static_cast<uint16_t>(root & 0xffff));  // entry: offset
  Put16(b, at + 16, 1);                                     // entry: type directory
  // The patched entry now names the root directory, so /dir/inner is the root again; Walk must
  // report a loop after only a few visits.
  auto looped = Open(b);
  ASSERT_NE(looped, nullptr);
  int visits = 0;
  Error err = looped->Walk("/", [&](const std::string&, const DirectoryEntry&) {
    ++visits;
    return Error();
  });
  EXPECT_EQ(err.message(), "directory loop at /dir/inner");
  EXPECT_LT(visits, 10);
}

// Small images whose last inode ends right at the end of the inode table.
TEST(SmallImages, OpenAndRead) {
  // Each case builds its own image: an empty root, or one file with fragments, exports or
  // compression turned off.
  struct Case {
    const char* name;
    const char* options;
    bool with_file;
  } cases[] = {
      {"empty directory", "", false},
      {"one file, no fragments, no exports", "-no-fragments -no-exports", true},
      {"one file, no exports, uncompressed", "-no-exports -noI -noD -noF", true},
      {"one file", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string src = dir.path() + "/src";
    fs::create_directories(src);
    if (c.with_file) WriteFile(src + "/only", "the only file\n");
    std::string image = dir.path() + "/image.sqfs";
    std::string out;
    ASSERT_EQ(Mksquashfs(src, image, c.options, &out), 0) << out;
    std::vector<uint8_t> bytes = ReadAll(image);
    int64_t size = static_cast<int64_t>(bytes.size());
    auto fsys = FileSystem::Read(std::make_shared<MemorySource>(std::move(bytes)), size, 0);
    ASSERT_TRUE(fsys.ok()) << fsys.error().message();
    auto entries = (*fsys)->ReadDir("/");
    ASSERT_TRUE(entries.ok()) << entries.error().message();
    ASSERT_EQ(entries->size(), c.with_file ? 1u : 0u);
    if (c.with_file) {
      EXPECT_EQ(ReadWhole(**fsys, "/only", 14), "the only file\n");
    }
  }
}

// A file may list far more (sparse) blocks than the image has bytes: 2^26 blocks of 4 KiB in an
// image of about 1 MiB. Listing and reading it must not hold its block list in memory.
TEST(SparseImages, HugeBlockListIsReadAsTheFileIsRead) {
  TempDir dir;
  std::string src = dir.path() + "/src";
  fs::create_directories(src);
  WriteFile(src + "/f", "x");
  std::string image = dir.path() + "/image.sqfs";
  ASSERT_EQ(Mksquashfs(src, image, "-b 4K -noI -no-exports"), 0);
  std::vector<uint8_t> bytes = ReadAll(image);
  // Root reference and inode table position, read from superblock offsets 32 and 64.
  uint64_t root_ref = detail::Le64(bytes.data() + 32);
  uint64_t inode_table = detail::Le64(bytes.data() + 64);
  {
    // The file's inode must come first in the table, so its directory entry points at (0, 0).
    auto fsys = FileSystem::Read(std::make_shared<MemorySource>(bytes),
                                 static_cast<int64_t>(bytes.size()), 0);
    ASSERT_TRUE(fsys.ok());
    // The root directory's entry for /f is left unchanged, so the new file inode must sit where
    // the old one did, at reference 0.
    ASSERT_EQ((*fsys)->Stat("/f")->inode().reference, 0u);
    ASSERT_EQ(root_ref >> 16, 0u);
  }
  // The old table is one uncompressed block ending with the root inode.
  size_t old_content = detail::Le16(bytes.data() + inode_table) & 0x7fff;
  auto table_at = [&](size_t offset) {
    return bytes.begin() + static_cast<ptrdiff_t>(inode_table + 2 + offset);
  };
  std::vector<uint8_t> root_inode(table_at(root_ref & 0xffff), table_at(old_content));
  const uint64_t kBlocks = uint64_t{1} << 26;
  // A 56-byte extended file inode; its block list follows at 4 bytes per block, and a zero size
  // marks a sparse block.
  std::vector<uint8_t> file_inode(56, 0);
  auto put = [](std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(file_inode, 0, 9, 2);                // extended file
  put(file_inode, 2, 0644, 2);             // mode
  put(file_inode, 12, 2, 4);               // inode number
  put(file_inode, 16, 96, 8);              // blocks start
  put(file_inode, 24, kBlocks * 4096, 8);  // size
  // The sparse byte count equals the size, so every block is a hole.
  put(file_inode, 32, kBlocks * 4096, 8);  // sparse bytes
  put(file_inode, 40, 1, 4);               // links
  put(file_inode, 44, 0xffffffff, 4);      // no fragment
  put(file_inode, 52, 0xffffffff, 4);      // no xattrs
  // The new table: file inode, 2^26 zero block sizes, root inode, in compressed 8 KiB blocks.
  const uint64_t list_end = 56 + kBlocks * 4;
  const uint64_t total = list_end + root_inode.size();
  auto byte_at = [&](uint64_t i) -> uint8_t {
    if (i < 56) return file_inode[i];
    if (i >= list_end) return root_inode[i - list_end];
    return 0;
  };
  auto compress = [](const std::vector<uint8_t>& in) {
    uLongf n = compressBound(in.size());
    std::vector<uint8_t> out(n);
    EXPECT_EQ(compress2(out.data(), &n, in.data(), in.size(), 9), Z_OK);
    out.resize(n);
    return out;
  };
  const std::vector<uint8_t> zeros = compress(std::vector<uint8_t>(8192, 0));
  uint64_t table = bytes.size();
  uint64_t new_root_ref = 0;
  // Splits the table content into 8192-byte metadata blocks. For the block that holds list_end,
  // the new root reference is that block's header position from the table start, shifted left by
  // 16, plus the offset of list_end within the block.
  for (uint64_t start = 0; start < total; start += 8192) {
    uint64_t end = std::min(total, start + 8192);
    if (list_end >= start && list_end < end)
      new_root_ref = (bytes.size() - table) << 16 | (list_end - start);
    std::vector<uint8_t> packed;
    if (start >= 56 && end <= list_end) {
      packed = zeros;
    } else {
      std::vector<uint8_t> chunk(end - start);
      for (uint64_t i = start; i < end; ++i) chunk[i - start] = byte_at(i);
      packed = compress(chunk);
    }
    // Each block gets a 2-byte little-endian header holding its compressed size; bit 15 is clear,
    // which marks it compressed.
    bytes.push_back(static_cast<uint8_t>(packed.size()));
    bytes.push_back(static_cast<uint8_t>(packed.size() >> 8));
    bytes.insert(bytes.end(), packed.begin(), packed.end());
  }
  // The superblock now points at the new table, placed after the old image, and at the new root
  // reference.
  put(bytes, 32, new_root_ref, 8);
  put(bytes, 64, table, 8);
  EXPECT_LT(bytes.size(), 2u << 20);

  int64_t size = static_cast<int64_t>(bytes.size());
  auto fsys = FileSystem::Read(std::make_shared<MemorySource>(std::move(bytes)), size, 0);
  ASSERT_TRUE(fsys.ok()) << fsys.error().message();
  auto entries = (*fsys)->ReadDir("/");
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].Size(), static_cast<int64_t>(kBlocks * 4096));
  auto file = (*fsys)->Open("/f");
  ASSERT_TRUE(file.ok()) << file.error().message();
  std::vector<uint8_t> buf(1 << 16, 0xff);
  // Offsets: the start, the middle of the file, 100 bytes before the end (a short read of 100),
  // and back near the start.
  for (int64_t at :
       {int64_t{0}, int64_t{3000} * 4096 + 5, int64_t(kBlocks * 4096) - 100, int64_t{10}}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(*(*file)->Seek(at, SEEK_SET), at);
    ReadResult r = (*file)->Read(buf);
    EXPECT_TRUE(!r.err || r.err.Is(ErrEOF())) << r.err.message();
    // A full buffer, except near the end, where only the remaining bytes come back.
    EXPECT_EQ(r.n, std::min<size_t>(buf.size(), kBlocks * 4096 - at));
    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n),
                            [](uint8_t c) { return c == 0; }));
    // Refilled with 0xff, so zeros in the next check can only come from Read.
    std::fill(buf.begin(), buf.end(), 0xff);
  }
}

}  // namespace
}  // namespace drovo::squashfs
