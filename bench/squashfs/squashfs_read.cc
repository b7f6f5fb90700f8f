// squashfs-read [-p N] IMAGE: reads every regular file of a SquashFS image (raw, or the root or
// first data partition of a SIF file) and prints "sha256 <hex>": the SHA-256 over, for each
// regular file in byte order of its absolute path, the path, a NUL byte and the contents.
// With -p N (default: every core) N threads read the files in parallel through the one shared
// file system while the main thread hashes in order; -p 1 reads and hashes in one thread.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/image.h"
#include "squashfs/filesystem.h"

namespace {

using drovo::Error;
using drovo::squashfs::DirectoryEntry;
using drovo::squashfs::FileSystem;

int Fail(const std::string& message) {
  std::fprintf(stderr, "squashfs-read: %s\n", message.c_str());
  return 1;
}

bool IsSif(int fd) {
  char magic[10];
  return ::pread(fd, magic, sizeof magic, 32) == sizeof magic &&
         std::memcmp(magic, "SIF_MAGIC", 10) == 0;
}

struct FileInfo {
  std::string path;
  uint64_t size = 0;
};

// A piece of one file: big files are read in chunks so that memory stays bounded and their
// blocks spread over the readers.
struct Chunk {
  size_t file = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  bool last = false;
};

// Reads one chunk into the start of `out` (grown as needed, never shrunk, so that it is not
// cleared again for every chunk). The last chunk of a file is read with a buffer one byte
// larger than what is left, as the plugin loader reads whole files, and must end the file.
Error ReadChunk(const FileSystem& fs, const FileInfo& info, const Chunk& c,
                std::vector<uint8_t>& out) {
  size_t want = c.length + (c.last ? 1 : 0);
  if (out.size() < want) out.resize(want);
  auto file = fs.Open(info.path);
  if (!file.ok()) return file.error();
  if (c.offset != 0) {
    auto at = (*file)->Seek(static_cast<int64_t>(c.offset), SEEK_SET);
    if (!at.ok()) return at.error();
  }
  auto r = (*file)->Read(std::span<uint8_t>(out.data(), want));
  if (r.err && !r.err.Is(drovo::squashfs::ErrEOF())) return Error::Wrap(info.path, r.err);
  if (r.n != c.length || (c.last && !r.err)) return Error::New(info.path + ": short read");
  return Error();
}

// Hands out chunks in order to the readers and gives their contents back in order, holding no
// more than `window` chunks at a time.
class Pipeline {
 public:
  Pipeline(const FileSystem& fs, const std::vector<FileInfo>& files,
           const std::vector<Chunk>& chunks, size_t window)
      : fs_(fs), files_(files), chunks_(chunks), slots_(window) {}

  void Reader() {
    std::vector<uint8_t> buf;
    while (true) {
      size_t index;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] {
          // The slot of chunk next_ - window must be free: not the chunk being hashed.
          return stop_ || next_ == chunks_.size() || next_ + 1 < consumed_ + slots_.size();
        });
        if (stop_ || next_ == chunks_.size()) return;
        index = next_++;
      }
      const Chunk& c = chunks_[index];
      Error err = ReadChunk(fs_, files_[c.file], c, buf);
      std::lock_guard lock(mu_);
      Slot& slot = slots_[index % slots_.size()];
      slot.data.swap(buf);
      slot.err = err;
      slot.ready = true;
      cv_.notify_all();
    }
  }

  // The next chunk's contents in order; valid until the next call.
  drovo::Result<const std::vector<uint8_t>*> Next() {
    std::unique_lock lock(mu_);
    if (consumed_ > 0) {
      slots_[(consumed_ - 1) % slots_.size()].ready = false;
      cv_.notify_all();
    }
    Slot& slot = slots_[consumed_ % slots_.size()];
    cv_.wait(lock, [&] { return slot.ready; });
    ++consumed_;
    if (slot.err) return slot.err;
    return &slot.data;
  }

  void Stop() {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }

 private:
  struct Slot {
    std::vector<uint8_t> data;
    Error err;
    bool ready = false;
  };

  const FileSystem& fs_;
  const std::vector<FileInfo>& files_;
  const std::vector<Chunk>& chunks_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;
  size_t next_ = 0;      // next chunk to hand out
  size_t consumed_ = 0;  // chunks given back to the hashing thread
  bool stop_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  int arg = 1;
  if (argc == 4 && std::strcmp(argv[1], "-p") == 0) {
    threads = static_cast<unsigned>(std::max(1, std::atoi(argv[2])));
    arg = 3;
  }
  if (argc != arg + 1) return Fail("usage: squashfs-read [-p N] IMAGE");
  std::string path = argv[arg];
  drovo::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail("cannot open " + path);
  std::shared_ptr<const FileSystem> fs;
  drovo::image::Image img;
  if (IsSif(fd.get())) {
    auto loaded = drovo::image::Load(path);
    if (!loaded.ok()) return Fail(loaded.error().message());
    img = std::move(*loaded);
    auto part = img.GetRootFsPartition();
    if (!part.ok()) {
      auto data = img.GetDataPartitions();
      if (data.empty()) return Fail("no squashfs partition in " + path);
      part = data.front();
    }
    auto opened = drovo::image::ReadSquashfs(img.File.get(), static_cast<int64_t>(part->Size),
                                             static_cast<int64_t>(part->Offset));
    if (!opened.ok()) return Fail(opened.error().message());
    fs = *opened;
  } else {
    off_t size = ::lseek(fd.get(), 0, SEEK_END);
    auto opened = drovo::image::ReadSquashfs(fd.get(), size, 0);
    if (!opened.ok()) return Fail(opened.error().message());
    fs = *opened;
  }

  std::vector<FileInfo> files;
  Error walked = fs->Walk("/", [&](const std::string& name, const DirectoryEntry& e) {
    if (e.Type() == 0 && !e.IsDir()) files.push_back({name, static_cast<uint64_t>(e.Size())});
    return Error();
  });
  if (walked) return Fail(walked.message());
  std::sort(files.begin(), files.end(),
            [](const FileInfo& a, const FileInfo& b) { return a.path < b.path; });

  // Chunks are whole blocks, so that no block is decoded twice.
  const uint64_t chunk_size = std::max<uint64_t>(1 << 20, fs->BlockSize());
  std::vector<Chunk> chunks;
  for (size_t i = 0; i < files.size(); ++i) {
    uint64_t at = 0;
    do {
      uint64_t n = std::min(chunk_size, files[i].size - at);
      chunks.push_back({i, at, n, at + n == files[i].size});
      at += n;
    } while (at < files[i].size);
  }

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  auto hash = [&](const Chunk& c, const std::vector<uint8_t>& data) {
    if (c.offset == 0) {
      const std::string& name = files[c.file].path;
      EVP_DigestUpdate(ctx.get(), name.data(), name.size() + 1);  // the path and its NUL
    }
    EVP_DigestUpdate(ctx.get(), data.data(), c.length);
  };
  if (threads == 1) {
    std::vector<uint8_t> buf;
    for (const Chunk& c : chunks) {
      if (Error err = ReadChunk(*fs, files[c.file], c, buf)) return Fail(err.message());
      hash(c, buf);
    }
  } else {
    Pipeline pipeline(*fs, files, chunks, 4 * threads);
    std::vector<std::thread> readers;
    for (unsigned i = 0; i < threads; ++i) readers.emplace_back([&] { pipeline.Reader(); });
    Error failed;
    for (const Chunk& c : chunks) {
      auto data = pipeline.Next();
      if (!data.ok()) {
        failed = data.error();
        break;
      }
      hash(c, **data);
    }
    pipeline.Stop();
    for (auto& r : readers) r.join();
    if (failed) return Fail(failed.message());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  std::printf("sha256 ");
  for (unsigned int i = 0; i < len; ++i) std::printf("%02x", digest[i]);
  std::printf("\n");
  return 0;
}
