// Errors as values.
//
// `Error` is Go's `error`: a cheap, copyable handle that is either nil (success) or carries a
// message and, optionally, the error it wraps. `Result<T>` holds a value or an error.
// `MultiError` accumulates an ordered list of errors and renders the tool's accumulated-error text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace drovo {

class Error {
 public:
  // A nil error: success.
  Error() = default;

  // A new error with the given text and no cause (Go's errors.New).
  static Error New(std::string message);
  // An error whose text is `message` and which wraps `cause`, as fmt.Errorf with %w does. The
  // message is the full text, cause included; the cause stays reachable through Unwrap/Is.
  static Error Wrap(std::string message, Error cause);
  // An error from a system error number, with the system's text in Go's spelling (lower-case
  // first letter: "no such file or directory"). Callers prefix what they were doing.
  static Error FromErrno(int errnum);
  // "<op> <path>: <strerror>" — the form of Go's *os.PathError.
  static Error PathError(std::string_view op, std::string_view path, int errnum);

  explicit operator bool() const { return data_ != nullptr; }
  bool ok() const { return data_ == nullptr; }

  // The text of the error; empty for a nil error.
  const std::string& message() const;
  // The wrapped error, nil when there is none.
  Error Unwrap() const;
  // The errno the error was made from (directly or through its wrap chain), 0 when none.
  int errnum() const;

  // True when this error or one it wraps is `target` (identity of the same New/Wrap call), as
  // Go's errors.Is with sentinel errors.
  bool Is(const Error& target) const;

  friend bool operator==(const Error& a, const Error& b) { return a.data_ == b.data_; }

 private:
  struct Data {
    std::string message;
    std::shared_ptr<const Data> cause;
    int errnum = 0;
    std::vector<Error> parts;  // set by MultiError::ToError
  };
  friend class MultiError;
  explicit Error(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

  std::shared_ptr<const Data> data_;
};

// A value or an error. Accessing the value of a failed result is a programming error (checked).
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const Error& error() const {
    static const Error kNil;
    return ok() ? kNil : std::get<1>(state_);
  }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> state_;
};

// Accumulates errors in order (go-multierror). A nested MultiError's errors are flattened one
// level when appended through Append(const Error&) if that error came from MultiError::ToError.
class MultiError {
 public:
  void Append(Error err);
  bool empty() const { return errors_.empty(); }
  size_t size() const { return errors_.size(); }
  const std::vector<Error>& errors() const { return errors_; }

  // "1 error occurred:\n\t* %s\n\n" or "%d errors occurred:\n\t%s\n\n" with the items written as
  // "* %s" and joined by "\n\t". Empty text when no error was appended.
  std::string Text() const;
  // Nil when empty; otherwise an error whose message is Text() and that remembers its parts so
  // that appending it to another MultiError flattens it.
  Error ToError() const;
  // The parts of an error made by ToError (empty for any other error).
  static std::vector<Error> PartsOf(const Error& err);

 private:
  std::vector<Error> errors_;
};

}  // namespace drovo
