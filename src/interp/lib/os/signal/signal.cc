// The run-time hooks of os/signal. A signal the program asked for is caught by a handler that
// records it and writes to a pipe; signal_recv waits on that pipe with the lock released. Stopping
// restores the action that was installed before (the default, or the embedding program's own
// handler), so signals the program does not ask for keep their usual behaviour.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>

#include "lib/stdlib.h"
#include "runtime/native.h"

namespace drovo::interp {

namespace {

void Signal(int efd) {
  uint64_t one = 1;
  while (::write(efd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

constexpr int kNumSig = 65;

struct SignalState {
  std::mutex mu;
  int pipe[2] = {-1, -1};
  std::atomic<uint64_t> pending[2] = {0, 0};  // bit per signal number
  bool saved[kNumSig] = {};
  struct sigaction original[kNumSig];
};

SignalState& Signals() {
  static auto* s = [] {
    auto* st = new SignalState;
    if (::pipe2(st->pipe, O_NONBLOCK | O_CLOEXEC) != 0) st->pipe[0] = st->pipe[1] = -1;
    return st;
  }();
  return *s;
}

void OnSignal(int sig) {
  SignalState& s = Signals();
  int saved = errno;
  s.pending[sig / 64].fetch_or(uint64_t{1} << (sig % 64));
  char b = static_cast<char>(sig);
  [[maybe_unused]] ssize_t n = ::write(s.pipe[1], &b, 1);
  errno = saved;
}

// The signal numbers Go programs may take over: not the ones the interpreter itself depends on.
bool Catchable(int sig) {
  return sig > 0 && sig < kNumSig && sig != SIGKILL && sig != SIGSTOP && sig != SIGSEGV &&
         sig != SIGBUS && sig != SIGFPE && sig != SIGILL;
}

void SetAction(int sig, void (*handler)(int)) {
  SignalState& s = Signals();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.saved[sig]) {
    ::sigaction(sig, nullptr, &s.original[sig]);
    s.saved[sig] = true;
  }
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}

void SignalEnable(Thread&, Value* a, Value*) {
  int sig = static_cast<int>(a[0].a.i);
  if (Catchable(sig) && Signals().pipe[1] >= 0) SetAction(sig, OnSignal);
}

void SignalIgnore(Thread&, Value* a, Value*) {
  int sig = static_cast<int>(a[0].a.i);
  if (Catchable(sig)) SetAction(sig, SIG_IGN);
}

void SignalDisable(Thread&, Value* a, Value*) {
  int sig = static_cast<int>(a[0].a.i);
  if (!Catchable(sig)) return;
  SignalState& s = Signals();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.saved[sig]) ::sigaction(sig, &s.original[sig], nullptr);
}

void SignalIgnored(Thread&, Value* a, Value* r) {
  int sig = static_cast<int>(a[0].a.i);
  struct sigaction cur {};
  r[0] = Value::Bool(sig > 0 && sig < kNumSig && ::sigaction(sig, nullptr, &cur) == 0 &&
                     cur.sa_handler == SIG_IGN);
}

// The next signal caught, waiting for one with the lock released.
void SignalRecv(Thread& th, Value*, Value* r) {
  SignalState& s = Signals();
  int efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::function<void()> interrupt = [efd] { Signal(efd); };
  for (;;) {
    for (int w = 0; w < 2; ++w) {
      uint64_t bits = s.pending[w].load();
      while (bits != 0) {
        uint64_t bit = bits & (~bits + 1);
        if (s.pending[w].fetch_and(~bit) & bit) {
          ::close(efd);
          r[0] = Value::Int(w * 64 + __builtin_ctzll(bit));
          return;
        }
        bits &= ~bit;
      }
    }
    pollfd fds[2] = {{s.pipe[0], POLLIN, 0}, {efd, POLLIN, 0}};
    try {
      th.Blocking(
          [&] {
            ::poll(fds, efd >= 0 ? 2 : 1, -1);
            char buf[64];
            while (::read(s.pipe[0], buf, sizeof buf) > 0) {
            }
          },
          efd >= 0 ? &interrupt : nullptr);
    } catch (...) {
      ::close(efd);
      throw;
    }
  }
}

// Stop has already taken the channel out of the handlers the loop consults, so nothing is left
// to wait for.
void SignalWaitUntilIdle(Thread&, Value*, Value*) {}

}  // namespace

void RegisterSignal() {
  RegisterNativePackage({"os/signal",
                         {{"signal_enable", {SignalEnable}},
                          {"signal_disable", {SignalDisable}},
                          {"signal_ignore", {SignalIgnore}},
                          {"signal_ignored", {SignalIgnored}},
                          {"signal_recv", {SignalRecv}},
                          {"signalWaitUntilIdle", {SignalWaitUntilIdle}}}});
}

}  // namespace drovo::interp
