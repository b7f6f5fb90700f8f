#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace drovo {
namespace context_detail {

struct State : std::enable_shared_from_this<State> {
  std::shared_ptr<State> parent;  // kept for value lookup
  // A value scope shares its cancellation with the scope it points at.
  std::shared_ptr<State> cancel_source;
  const void* key = nullptr;
  std::shared_ptr<const void> value;

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Background: nothing can cancel it, so cancel callbacks are never registered.
  bool never_cancelled = false;
  Error err;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  CancelRegistration parent_registration;

  State* Canceller() { return cancel_source ? cancel_source.get() : this; }

  void Cancel(const Error& why) {
    std::map<uint64_t, std::function<void()>> to_run;
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      err = why;
      to_run.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, callback] : to_run) callback();
  }
};

namespace {

// One thread serves all deadlines of the process.
class Timers {
 public:
  static Timers& Get() {
    static Timers* timers = new Timers();  // never destroyed: its thread outlives static teardown
    return *timers;
  }

  void Add(std::chrono::steady_clock::time_point when, std::weak_ptr<State> state) {
    {
      std::lock_guard lock(mu_);
      pending_.emplace(when, std::move(state));
      if (!thread_started_) {
        thread_started_ = true;
        std::thread([this] { Loop(); }).detach();
      }
    }
    cv_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (pending_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = pending_.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      std::weak_ptr<State> weak = std::move(first->second);
      pending_.erase(first);
      lock.unlock();
      if (auto state = weak.lock()) state->Cancel(Context::DeadlineExceeded());
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::weak_ptr<State>> pending_;
  bool thread_started_ = false;
};

std::shared_ptr<State> NewChild(const std::shared_ptr<State>& parent) {
  auto child = std::make_shared<State>();
  child->parent = parent;
  std::weak_ptr<State> weak = child;
  State* source = parent->Canceller();
  // Register on the parent's cancellation; the registration lives as long as the child.
  std::shared_ptr<State> source_ptr = parent->cancel_source ? parent->cancel_source : parent;
  if (source->never_cancelled) return child;
  uint64_t id;
  bool already = false;
  Error why;
  {
    std::lock_guard lock(source->mu);
    if (source->done) {
      already = true;
      why = source->err;
    } else {
      id = source->next_id++;
      source->callbacks.emplace(id, [weak] {
        if (auto c = weak.lock()) {
          std::shared_ptr<State> p = c->parent;
          Error e = p ? p->Canceller()->err : Context::Canceled();
          c->Cancel(e ? e : Context::Canceled());
        }
      });
    }
  }
  if (already) {
    child->done = true;
    child->err = why;
  } else {
    child->parent_registration = CancelRegistration(source_ptr, id);
  }
  return child;
}

}  // namespace
}  // namespace context_detail

using context_detail::State;

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void CancelRegistration::Reset() {
  if (state_ && id_ != 0) {
    std::function<void()> dropped;
    {
      std::lock_guard lock(state_->mu);
      auto it = state_->callbacks.find(id_);
      if (it != state_->callbacks.end()) {
        dropped = std::move(it->second);
        state_->callbacks.erase(it);
      }
    }
    // `dropped` is destroyed outside the lock: it may own the last reference to a child state.
  }
  state_.reset();
  id_ = 0;
}

Context Context::Background() {
  static const std::shared_ptr<State> root = [] {
    auto s = std::make_shared<State>();
    s->never_cancelled = true;
    return s;
  }();
  return Context(root);
}

const Error& Context::Canceled() {
  static const Error err = Error::New("context canceled");
  return err;
}

const Error& Context::DeadlineExceeded() {
  static const Error err = Error::New("context deadline exceeded");
  return err;
}

bool Context::Done() const {
  State* s = state_->Canceller();
  std::lock_guard lock(s->mu);
  return s->done;
}

Error Context::Err() const {
  State* s = state_->Canceller();
  std::lock_guard lock(s->mu);
  return s->err;
}

void Context::Wait() const {
  State* s = state_->Canceller();
  std::unique_lock lock(s->mu);
  s->cv.wait(lock, [s] { return s->done; });
}

bool Context::WaitFor(std::chrono::nanoseconds timeout) const {
  State* s = state_->Canceller();
  std::unique_lock lock(s->mu);
  return s->cv.wait_for(lock, timeout, [s] { return s->done; });
}

CancelRegistration Context::OnCancel(std::function<void()> callback) const {
  std::shared_ptr<State> s = state_->cancel_source ? state_->cancel_source : state_;
  if (s->never_cancelled) return {};
  {
    std::lock_guard lock(s->mu);
    if (!s->done) {
      uint64_t id = s->next_id++;
      s->callbacks.emplace(id, std::move(callback));
      return CancelRegistration(s, id);
    }
  }
  callback();
  return {};
}

std::shared_ptr<const void> Context::Value(const void* key) const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->key == key && key != nullptr) return s->value;
  }
  return nullptr;
}

std::pair<Context, std::function<void()>> WithCancel(const Context& parent) {
  auto child = context_detail::NewChild(parent.state_);
  std::weak_ptr<State> weak = child;
  return {Context(child), [weak] {
            if (auto s = weak.lock()) s->Cancel(Context::Canceled());
          }};
}

std::pair<Context, std::function<void()>> WithTimeout(const Context& parent,
                                                      std::chrono::nanoseconds timeout) {
  auto result = WithCancel(parent);
  context_detail::Timers::Get().Add(std::chrono::steady_clock::now() + timeout,
                                    std::weak_ptr<State>(result.first.state_));
  return result;
}

Context WithValue(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  auto child = std::make_shared<State>();
  child->parent = parent.state_;
  child->cancel_source =
      parent.state_->cancel_source ? parent.state_->cancel_source : parent.state_;
  child->key = key;
  child->value = std::move(value);
  return Context(child);
}

}  // namespace drovo
