/*
 * Implements the handles as chains of immutable nodes, each holding a path, an optional error and
 * a pointer to its parent node. Every disk operation first walks the chain with ChainError, so an
 * error stored anywhere above fails it. TopDir and FromPath make top handles, whose ancestors are
 * built only when there is no error. Subdir and File only join paths and link to the node they
 * came from. Reading pushes 32 KiB chunks to a Writer; writing pulls chunks from a Reader, and
 * Create and Append share Write, which makes the file's directory first.
 */
#include "drovofs/handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/gofmt.h"
#include "base/path.h"

namespace drovo::drovofs {
namespace {

// Passed to mkdir and open, so the umask can only remove bits from these.
constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

// Go's os.MkdirAll: creates `path` and its missing parents; an existing directory is fine, an
// existing non-directory is "mkdir <path>: not a directory".
Error MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return Error::PathError("mkdir", path, ENOTDIR);
  }
  // Finds the parent by dropping trailing slashes, then the last component: for "/a/b/", i stops
  // at 4, j at 3, and the parent is "/a".
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  // For "/a", j is 1 and the parent would be the empty string, so the root is never created.
  if (j > 1) {
    if (Error err = MkdirAll(path.substr(0, j - 1), mode)) return err;
  }
  // errno is saved first because lstat may overwrite it. A failed mkdir still counts as success if
  // a directory now stands at the path, for example one created between the stat above and this
  // call.
  if (::mkdir(path.c_str(), mode) != 0) {
    int saved = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return Error::PathError("mkdir", path, saved);
  }
  return Error();
}

// write may accept only part of the data, so the loop repeats until the view is empty and retries
// on EINTR.
Error WriteAll(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::PathError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

}  // namespace

// Returns 0 at end of file, which Write takes as the end of data; an interrupted read is retried.
Reader FdReader(int fd) {
  return [fd](std::span<char> buffer) -> Result<size_t> {
    while (true) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Error::FromErrno(errno);
    }
  };
}

Reader StringReader(std::string_view text) {
  // mutable lets the captured view shrink on each call, so the calls walk through the text and
  // return 0 once it is used up.
  return [text](std::span<char> buffer) mutable -> Result<size_t> {
    size_t n = std::min(buffer.size(), text.size());
    std::memcpy(buffer.data(), text.data(), n);
    text.remove_prefix(n);
    return n;
  };
}

Result<std::string> Getwd() {
  struct stat dot;
  if (::stat(".", &dot) != 0) return Error::PathError("stat", ".", errno);
  if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
    struct stat st;
    // Device and inode are compared, so a PWD that reaches the same directory through a symbolic
    // link is kept. A stale PWD falls through to getcwd.
    if (::stat(pwd, &st) == 0 && st.st_dev == dot.st_dev && st.st_ino == dot.st_ino) {
      return std::string(pwd);
    }
  }
  std::vector<char> buf(4096);
  // The buffer doubles on ERANGE until the path fits; any other errno becomes "getwd: <message>".
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE)
      return Error::Wrap("getwd: " + Error::FromErrno(errno).message(), Error::FromErrno(errno));
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

const std::string& Dir::Path() const {
  // A static empty string, so the reference stays valid for an empty handle.
  static const std::string kEmpty;
  return node_ ? node_->path : kEmpty;
}

const Error& Dir::OwnError() const {
  static const Error kNil;
  return node_ ? node_->err : kNil;
}

Dir Dir::Parent() const { return node_ ? Dir(node_->parent) : Dir(); }
bool Dir::HasParent() const { return node_ && node_->parent; }

// The nearest error wins. Subdir never sets an error, so the error found is one given to TopDir.
Error Dir::ChainError() const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->err) return n->err;
  }
  return Error();
}

bool Dir::Exist() const {
  if (ChainError()) return false;
  struct stat st;
  return ::stat(Path().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Error Dir::Create() const {
  if (Error err = ChainError()) return err;
  return MkdirAll(Path(), kDirMode);
}

Dir Dir::Subdir(std::string_view name) const {
  auto node = std::make_shared<Node>();
  node->path = path::Join(Path(), name);
  node->parent = node_;
  return Dir(std::move(node));
}

// The file's parent is this handle, even when the name climbs with ".."; it serves the error
// chain, not the file's real directory.
File Dir::File(std::string_view name) const {
  return drovofs::File(path::Join(Path(), name), *this);
}

// Ancestors are collected nearest first and linked from the farthest down. For "/srv/env" that is
// ["/srv", "/"]; "/" is built first, then "/srv" with "/" as its parent. For "/" the loop does not
// run and the result is null.
std::shared_ptr<const Dir::Node> Dir::BuildChain(const std::string& path) {
  std::vector<std::string> ancestors;  // nearest first
  std::string current = path;
  while (current != "/") {
    std::string up = path::Dir(current);
    if (up == current) break;  // a relative path ends at "." rather than "/"
    ancestors.push_back(up);
    current = up;
  }
  std::shared_ptr<const Dir::Node> parent;
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    auto node = std::make_shared<Dir::Node>();
    node->path = *it;
    node->parent = std::move(parent);
    parent = std::move(node);
  }
  return parent;
}

Dir TopDir(std::string path, Error err) {
  auto node = std::make_shared<Dir::Node>();
  node->path = std::move(path);
  node->err = std::move(err);
  // An errored top gets no parents, so HasParent is false for it.
  if (!node->err) node->parent = Dir::BuildChain(node->path);
  return Dir(std::move(node));
}

Dir FromPath(std::string_view path) {
  if (path::IsAbs(path)) return TopDir(std::string(path), Error());
  auto wd = Getwd();
  if (!wd.ok()) {
    return TopDir("", Errorf("while getting absolute path for %s: %w", path, wd.error()));
  }
  // An empty path joins to the working directory itself.
  return TopDir(path::Join(*wd, path), Error());
}

bool File::Exist() const {
  if (parent_.ChainError()) return false;
  struct stat st;
  // stat follows links, so a dangling link or a directory gives false.
  return ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<UniqueFd> File::ReadCloser() const {
  if (Error err = parent_.ChainError()) return err;
  // O_CLOEXEC keeps the descriptor out of programs started with exec.
  UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error::PathError("open", path_, errno);
  return fd;
}

Error File::Read(const Writer& writer) const {
  auto fd = ReadCloser();
  if (!fd.ok()) return fd.error();
  std::array<char, 32 * 1024> buffer;
  while (true) {
    ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::PathError("read", path_, errno);
    }
    if (n == 0) return Error();
    // The writer's error is returned unchanged, not wrapped in a path error.
    if (Error err = writer(std::string_view(buffer.data(), static_cast<size_t>(n)))) return err;
  }
}

Result<std::string> File::ReadAll() const {
  std::string content;
  Error err = Read([&](std::string_view chunk) {
    content.append(chunk);
    return Error();
  });
  if (err) return err;
  return content;
}

Error File::Write(const Reader& reader, bool append) const {
  if (Error err = parent_.ChainError()) return err;
  // The directory comes from the file's own path, not from parent_, which may differ after "..".
  if (Error err = MkdirAll(path::Dir(path_), kDirMode)) return err;
  // Append omits O_CREAT, so a missing file fails at open after its directories exist. The mode
  // argument applies only when O_CREAT makes a new file, so an existing file keeps its mode.
  int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_CREAT | O_TRUNC);
  UniqueFd fd(::open(path_.c_str(), flags, kFileMode));
  if (!fd) return Error::PathError("open", path_, errno);
  std::array<char, 32 * 1024> buffer;
  while (true) {
    auto n = reader(std::span<char>(buffer));
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    if (Error err = WriteAll(fd.get(), path_, std::string_view(buffer.data(), *n))) return err;
  }
  // release() takes the descriptor from the UniqueFd so the result of close can be checked and
  // reported.
  if (::close(fd.release()) != 0) return Error::PathError("close", path_, errno);
  return Error();
}

Error File::Create(const Reader& reader) const { return Write(reader, false); }
Error File::Create(std::string_view content) const { return Write(StringReader(content), false); }
Error File::Append(const Reader& reader) const { return Write(reader, true); }
Error File::Append(std::string_view content) const { return Write(StringReader(content), true); }

}  // namespace drovo::drovofs
