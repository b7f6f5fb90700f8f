// Cancellation contexts: a tree of cancellable scopes, as Go's context package.
//
// A Context is a cheap copyable handle. Cancelling a scope cancels every scope derived from it;
// callbacks registered with OnCancel run once, on the cancelling thread (or at once when the scope
// is already cancelled). Contexts also carry values keyed by address, looked up towards the root.
// All operations are thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "base/error.h"

namespace drovo {

namespace context_detail {
struct State;
}

// Unregisters its callback when destroyed (or on Reset); movable, not copyable.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(std::shared_ptr<context_detail::State> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}
  CancelRegistration(CancelRegistration&& other) noexcept
      : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() { Reset(); }
  void Reset();

 private:
  std::shared_ptr<context_detail::State> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // The root: never cancelled, no values.
  static Context Background();

  bool Done() const;
  // Nil until cancelled; then "context canceled" or "context deadline exceeded" (the same error
  // values as Canceled()/DeadlineExceeded(), so callers may compare with Error::Is).
  Error Err() const;
  static const Error& Canceled();
  static const Error& DeadlineExceeded();

  // Blocks until cancelled.
  void Wait() const;
  // Blocks until cancelled or `timeout` passed; true when cancelled.
  bool WaitFor(std::chrono::nanoseconds timeout) const;

  // Runs `callback` once when this scope is cancelled (at once, on this thread, when it already
  // is). The callback must not block for long: it runs on the cancelling thread.
  [[nodiscard]] CancelRegistration OnCancel(std::function<void()> callback) const;

  // The value stored under `key` by WithValue on this scope or an ancestor, or null.
  std::shared_ptr<const void> Value(const void* key) const;

 private:
  friend std::pair<Context, std::function<void()>> WithCancel(const Context&);
  friend std::pair<Context, std::function<void()>> WithTimeout(const Context&,
                                                               std::chrono::nanoseconds);
  friend Context WithValue(const Context&, const void*, std::shared_ptr<const void>);
  explicit Context(std::shared_ptr<context_detail::State> state) : state_(std::move(state)) {}

  std::shared_ptr<context_detail::State> state_;
};

// A child scope and the function that cancels it (idempotent; safe from any thread). The child is
// also cancelled when `parent` is.
std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
// As WithCancel, and cancelled with DeadlineExceeded once `timeout` has passed.
std::pair<Context, std::function<void()>> WithTimeout(const Context& parent,
                                                      std::chrono::nanoseconds timeout);
// A scope that shares `parent`'s cancellation and adds one value.
Context WithValue(const Context& parent, const void* key, std::shared_ptr<const void> value);

}  // namespace drovo
