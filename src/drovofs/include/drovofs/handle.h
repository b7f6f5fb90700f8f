// Directory and file handles of a deployment environment.
//
// A handle names a path and carries a deferred error: when the base path of a handle could not be
// determined (no working directory, no HOME, ...), the error is kept in the handle that failed and
// every operation on that handle, or on any handle derived from it, returns it. Making handles
// never touches the disk; directories are created only by `Create` (mode 0700) and files by the
// file `Create`/`Append` (new files mode 0600), both before the process umask.
//
// Handles are immutable and cheap to copy; they may be shared between threads. File operations
// take no locks: callers writing the same file from several threads coordinate themselves.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fd.h"

namespace drovo::drovofs {

// Receives the data a file operation reads, chunk by chunk; an error stops the copy.
using Writer = std::function<Error(std::string_view chunk)>;
// Fills `buffer` with up to buffer.size() bytes and returns the count; 0 means end of data.
using Reader = std::function<Result<size_t>(std::span<char> buffer)>;

// A reader over `fd` (not owned; it must outlive the reader) and one over a text (which must
// outlive the reader too).
Reader FdReader(int fd);
Reader StringReader(std::string_view text);

class File;

class Dir {
 public:
  // An empty handle (empty path, no error, no parent).
  Dir() = default;

  const std::string& Path() const;
  const std::string& String() const { return Path(); }
  // The handle's own error (not its parents'); nil for nearly every handle.
  const Error& OwnError() const;
  // The parent directory handle; an empty handle at the top ("/") and for handles made with an
  // error.
  Dir Parent() const;
  bool HasParent() const;

  // True when no handle from this one up carries an error and the path is a directory (symbolic
  // links followed).
  bool Exist() const;
  // The first error from this handle up; else creates the directory and its missing parents with
  // mode 0700. An existing directory is no error.
  Error Create() const;

  // A handle for this path joined with `name` (cleaned, so "a/b" and ".." are allowed), whose
  // parent is this handle.
  Dir Subdir(std::string_view name) const;
  class File File(std::string_view name) const;

  // The first error met walking from this handle up to the top.
  Error ChainError() const;

 private:
  friend Dir FromPath(std::string_view path);
  friend Dir TopDir(std::string path, Error err);
  struct Node {
    std::string path;
    Error err;
    std::shared_ptr<const Node> parent;
  };
  explicit Dir(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  // The parents of `path` from "/" down to its directory: the chain of a top handle.
  static std::shared_ptr<const Node> BuildChain(const std::string& path);

  std::shared_ptr<const Node> node_;
};

class File {
 public:
  File() = default;

  const std::string& Path() const { return path_; }
  const std::string& String() const { return path_; }
  const Dir& Parent() const { return parent_; }

  // True when no handle from the parent up carries an error and the path is a regular file
  // (symbolic links followed, so a link to a regular file counts).
  bool Exist() const;
  // Copies the whole file to `writer`. Returns the chain error, or the open, read, write or close
  // error.
  Error Read(const Writer& writer) const;
  // The whole content (same errors as Read).
  Result<std::string> ReadAll() const;
  // The file opened for reading; the caller owns (and so closes) the descriptor.
  Result<UniqueFd> ReadCloser() const;
  // Creates the file's directory with its missing parents (0700), then creates or truncates the
  // file (a new file gets mode 0600, an existing one keeps its mode) and copies `reader` into it.
  Error Create(const Reader& reader) const;
  Error Create(std::string_view content) const;
  // As Create, but appends to an existing file: a missing file is an error (the open error), even
  // though its directory has been created by then.
  Error Append(const Reader& reader) const;
  Error Append(std::string_view content) const;

 private:
  friend class Dir;
  File(std::string path, Dir parent) : path_(std::move(path)), parent_(std::move(parent)) {}
  Error Write(const Reader& reader, bool append) const;

  std::string path_;
  Dir parent_;
};

// A directory handle for any path: an absolute path is taken as it is; any other (empty included)
// is made absolute against the working directory of the moment, and when that fails the handle's
// own error is "while getting absolute path for %s: %s" and its path is empty. A handle without
// error gets its chain of parents up to "/".
Dir FromPath(std::string_view path);

// A top handle with the given path and own error (the chain of parents is built only when `err`
// is nil). For the layout's computation; other code uses FromPath.
Dir TopDir(std::string path, Error err);

// The working directory, preferring $PWD when it names the same directory (so paths keep the
// symbolic links the user went through), as Go's os.Getwd. Error: "getwd: <system error>".
Result<std::string> Getwd();

}  // namespace drovo::drovofs
