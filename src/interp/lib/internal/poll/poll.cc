// The run-time poller under internal/poll, and the kernel's random numbers for crypto/rand.
//
// A goroutine waiting for a socket runs poll(2) on its descriptor with the interpreter lock
// released, so the rest of the program keeps running. Each poll descriptor has one eventfd per
// direction (internal/poll lets at most one reader and one writer wait at a time): a deadline
// change, an unblock on close and the instance's cancellation write to it, and the waiter then
// re-reads the descriptor's state.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "lib/stdlib.h"
#include "runtime/native.h"

namespace drovo::interp {

namespace {

// internal/poll's results of runtime_pollWait/Reset.
constexpr int kPollOK = 0;
constexpr int kPollClosing = 1;
constexpr int kPollTimeout = 2;

int64_t Nanotime() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Signal(int efd) {
  uint64_t one = 1;
  while (::write(efd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Drain(int efd) {
  uint64_t v;
  while (::read(efd, &v, sizeof v) > 0) {
  }
}

struct PollDesc {
  explicit PollDesc(int fd)
      : fd(fd),
        wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)} {}
  ~PollDesc() {
    for (int w : wake)
      if (w >= 0) ::close(w);
  }
  PollDesc(const PollDesc&) = delete;
  PollDesc& operator=(const PollDesc&) = delete;
  bool ok() const { return wake[0] >= 0 && wake[1] >= 0; }

  const int fd;
  const int wake[2];  // [0] the reader's, [1] the writer's
  std::mutex mu;
  bool closing = false;
  int64_t deadline[2] = {0, 0};  // 0: none; <0: expired; else a monotonic time in ns

  // kPollOK when a wait may go on (with the time left in ns, -1 for none), else why not.
  int State(int dir, int64_t* left) {
    std::lock_guard<std::mutex> lock(mu);
    if (closing) return kPollClosing;
    int64_t d = deadline[dir];
    if (d < 0) return kPollTimeout;
    *left = -1;
    if (d > 0) {
      *left = d - Nanotime();
      if (*left <= 0) return kPollTimeout;
    }
    return kPollOK;
  }
};

// Poll descriptors by the handle Go holds (a uintptr).
struct PollTable {
  std::mutex mu;
  uintptr_t next = 1;
  std::map<uintptr_t, std::shared_ptr<PollDesc>> descs;

  std::shared_ptr<PollDesc> Find(uintptr_t h) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = descs.find(h);
    return it == descs.end() ? nullptr : it->second;
  }
};

PollTable& Polls() {
  static auto* table = new PollTable;  // waiters on other threads may outlive static teardown
  return *table;
}

int Dir(const Value& mode) { return mode.a.i == 'w' ? 1 : 0; }

void PollServerInit(Thread&, Value*, Value*) {}

void PollOpen(Thread&, Value* a, Value* r) {
  auto pd = std::make_shared<PollDesc>(static_cast<int>(a[0].a.i));
  if (!pd->ok()) {
    r[1] = Value::Int(errno);
    return;
  }
  PollTable& t = Polls();
  std::lock_guard<std::mutex> lock(t.mu);
  uintptr_t h = t.next++;
  t.descs[h] = std::move(pd);
  r[0].a.u = h;
}

void PollClose(Thread&, Value* a, Value*) {
  PollTable& t = Polls();
  std::lock_guard<std::mutex> lock(t.mu);
  t.descs.erase(a[0].a.u);
}

void PollReset(Thread&, Value* a, Value* r) {
  std::shared_ptr<PollDesc> pd = Polls().Find(a[0].a.u);
  if (!pd) {
    r[0] = Value::Int(kPollClosing);
    return;
  }
  int64_t left;
  r[0] = Value::Int(pd->State(Dir(a[1]), &left));
}

// Waits until the descriptor is ready in the mode's direction, its deadline passes or it is
// being closed.
void PollWait(Thread& th, Value* a, Value* r) {
  std::shared_ptr<PollDesc> pd = Polls().Find(a[0].a.u);
  if (!pd) {
    r[0] = Value::Int(kPollClosing);
    return;
  }
  int dir = Dir(a[1]);
  int wake = pd->wake[dir];
  std::function<void()> interrupt = [wake] { Signal(wake); };
  for (;;) {
    Drain(wake);
    int64_t left = -1;
    if (int state = pd->State(dir, &left); state != kPollOK) {
      r[0] = Value::Int(state);
      return;
    }
    pollfd fds[2] = {{pd->fd, static_cast<short>(dir ? POLLOUT : POLLIN), 0}, {wake, POLLIN, 0}};
    // Round up so a wait never ends just before its deadline and spins.
    int timeout =
        left < 0 ? -1 : static_cast<int>(std::min<int64_t>((left + 999999) / 1000000, 1 << 30));
    int n = 0;
    th.Blocking([&] { n = ::poll(fds, 2, timeout); }, &interrupt);
    if (n > 0 && fds[0].revents != 0) {
      r[0] = Value::Int(kPollOK);
      return;
    }
  }
}

void PollSetDeadline(Thread&, Value* a, Value*) {
  std::shared_ptr<PollDesc> pd = Polls().Find(a[0].a.u);
  if (!pd) return;
  // Relative to now as internal/poll passes it: 0 for none, negative for already expired.
  int64_t d = a[1].a.i;
  if (d > 0) d += Nanotime();
  int mode = static_cast<int>(a[2].a.i);
  {
    std::lock_guard<std::mutex> lock(pd->mu);
    if (mode == 'r' || mode == 'r' + 'w') pd->deadline[0] = d;
    if (mode == 'w' || mode == 'r' + 'w') pd->deadline[1] = d;
  }
  Signal(pd->wake[0]);
  Signal(pd->wake[1]);
}

void PollUnblock(Thread&, Value* a, Value*) {
  std::shared_ptr<PollDesc> pd = Polls().Find(a[0].a.u);
  if (!pd) return;
  {
    std::lock_guard<std::mutex> lock(pd->mu);
    pd->closing = true;
  }
  Signal(pd->wake[0]);
  Signal(pd->wake[1]);
}

void IsPollServerDescriptor(Thread&, Value*, Value* r) { r[0] = Value::Bool(false); }

// fcntl with an integer argument.
void Fcntl(Thread&, Value* a, Value* r) {
  int rc =
      ::fcntl(static_cast<int>(a[0].a.i), static_cast<int>(a[1].a.i), static_cast<int>(a[2].a.i));
  r[0] = Value::Int(rc);
  r[1] = Value::Int(rc < 0 ? errno : 0);
}

// crypto/rand's source: getrandom(2), waiting for the pool with the lock released.
void GetRandom(Thread& th, Value* a, Value* r) {
  std::string buf(static_cast<size_t>(SliceLen(a[0])), '\0');
  ssize_t n = 0;
  int err = 0;
  th.Blocking([&] {
    do n = ::getrandom(buf.data(), buf.size(), static_cast<unsigned>(a[1].a.i));
    while (n < 0 && errno == EINTR);
    err = n < 0 ? errno : 0;
  });
  if (n < 0) {
    r[1] = Value::Int(err);
    return;
  }
  Value* data = SliceData(a[0]);
  for (ssize_t i = 0; i < n; ++i) data[i].a.i = static_cast<unsigned char>(buf[size_t(i)]);
  r[0] = Value::Int(n);
}

// crypto's buffer-overlap checks compare addresses; here two byte slices overlap when they
// share a backing array and their index ranges meet.
bool Overlap(const Value& x, const Value& y) {
  int64_t xl = SliceLen(x), yl = SliceLen(y);
  return xl > 0 && yl > 0 && x.o == y.o && x.a.i < y.a.i + yl && y.a.i < x.a.i + xl;
}

void AnyOverlap(Thread&, Value* a, Value* r) { r[0] = Value::Bool(Overlap(a[0], a[1])); }

void InexactOverlap(Thread&, Value* a, Value* r) {
  r[0] = Value::Bool(Overlap(a[0], a[1]) && a[0].a.i != a[1].a.i);
}

}  // namespace

void RegisterNet() {
  RegisterSignal();
  RegisterNativePackage({"internal/poll",
                         {{"runtime_pollServerInit", {PollServerInit}},
                          {"runtime_pollOpen", {PollOpen}},
                          {"runtime_pollClose", {PollClose}},
                          {"runtime_pollWait", {PollWait}},
                          {"runtime_pollWaitCanceled", {PollWait}},
                          {"runtime_pollReset", {PollReset}},
                          {"runtime_pollSetDeadline", {PollSetDeadline}},
                          {"runtime_pollUnblock", {PollUnblock}},
                          {"runtime_isPollServerDescriptor", {IsPollServerDescriptor}},
                          {"sysFcntl", {Fcntl}},
                          {"semwait", {SemWait}},
                          {"semwake", {SemWake}}}});
  for (const char* path : {"crypto/internal/subtle", "vendor/golang.org/x/crypto/internal/subtle"})
    RegisterNativePackage(
        {path, {{"AnyOverlap", {AnyOverlap}}, {"InexactOverlap", {InexactOverlap}}}});
  RegisterNativePackage(
      {"internal/syscall/unix", {{"getrandom", {GetRandom}}, {"fcntl", {Fcntl}}}});
}

}  // namespace drovo::interp
