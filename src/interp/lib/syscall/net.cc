// The socket calls of syscall. Addresses cross as (family, raw address bytes or Unix path,
// port, IPv6 zone); every call that may wait runs with the interpreter lock released.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib/stdlib.h"
#include "runtime/native.h"

namespace drovo::interp {

namespace {

// Narrows a Value's integer field to int. It is used for descriptors and also for the other small
// integer arguments: domain, type, level, option, flags and backlog.
int Fd(const Value& v) { return static_cast<int>(v.a.i); }

// Builds a sockaddr from (family, addr, port, zone) at args; false for a malformed one.
bool ToSockaddr(const Value* args, sockaddr_storage* ss, socklen_t* len) {
  // Zeroing first leaves the unused fields at zero. The zeroed tail of sun_path also supplies the
  // terminating NUL that *len counts for a path name.
  std::memset(ss, 0, sizeof *ss);
  auto family = static_cast<int>(args[0].a.i);
  std::string_view addr = StrView(args[1]);
  auto port = static_cast<uint16_t>(args[2].a.i);
  // The address length picks the form: IPv4 needs exactly 4 bytes and IPv6 exactly 16. Any other
  // length, or any other family, falls through to false.
  if (family == AF_INET && addr.size() == 4) {
    auto* in = reinterpret_cast<sockaddr_in*>(ss);
    in->sin_family = AF_INET;
    // The port arrives in host order and is stored in network order.
    in->sin_port = htons(port);
    std::memcpy(&in->sin_addr, addr.data(), 4);
    *len = sizeof *in;
    return true;
  }
  if (family == AF_INET6 && addr.size() == 16) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    // The zone at args[3] is read only for IPv6.
    in6->sin6_scope_id = static_cast<uint32_t>(args[3].a.i);
    std::memcpy(&in6->sin6_addr, addr.data(), 16);
    *len = sizeof *in6;
    return true;
  }
  if (family == AF_UNIX) {
    auto* un = reinterpret_cast<sockaddr_un*>(ss);
    // Room for the terminating NUL, except for an abstract name (leading NUL), which has none.
    if (addr.size() >= sizeof un->sun_path || addr.empty()) return false;
    // For "/tmp/s" (6 bytes), *len is offsetof(sun_path) + 7, which counts the NUL. For an
    // abstract "\0ab" (3 bytes), *len is offsetof(sun_path) + 3.
    un->sun_family = AF_UNIX;
    std::memcpy(un->sun_path, addr.data(), addr.size());
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + addr.size() +
                                  (addr[0] == '\0' ? 0 : 1));
    return true;
  }
  return false;
}

// Stores (family, addr, port, zone) at results.
void FromSockaddr(const sockaddr_storage& ss, socklen_t len, Value* r) {
  // Only the fields the family defines are written. Both IP families set the port, only IPv6 sets
  // the zone, and Unix sets just the address string. Any other family sets only r[0].
  r[0] = Value::Int(ss.ss_family);
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    r[1] = MakeString(std::string(reinterpret_cast<const char*>(&in->sin_addr), 4));
    r[2] = Value::Int(ntohs(in->sin_port));
  } else if (ss.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    r[1] = MakeString(std::string(reinterpret_cast<const char*>(&in6->sin6_addr), 16));
    r[2] = Value::Int(ntohs(in6->sin6_port));
    r[3] = Value::Int(in6->sin6_scope_id);
  } else if (ss.ss_family == AF_UNIX) {
    const auto* un = reinterpret_cast<const sockaddr_un*>(&ss);
    // The path length comes from len, not from a NUL. An unnamed socket reports len no larger than
    // the header, which gives an empty path, and the min keeps a too-large len inside sun_path.
    size_t n = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
    std::string path(un->sun_path, std::min(n, sizeof un->sun_path));
    // A pathname is cut at its first NUL, which drops the terminator the kernel counts. An
    // abstract name (leading NUL) keeps every byte, embedded NULs included.
    if (!path.empty() && path[0] != '\0') path.resize(std::strlen(path.c_str()));
    r[1] = MakeString(std::move(path));
  }
}

// errno means something only after a failing call, so success maps to 0. Call this straight after
// the syscall, before anything else can overwrite errno.
int Errno(int rc) { return rc < 0 ? errno : 0; }

// Results: the new descriptor (or -1) in r[0], and the errno (0 on success) in r[1].
void SysSocket(Thread&, Value* a, Value* r) {
  int fd = ::socket(Fd(a[0]), Fd(a[1]), Fd(a[2]));
  r[0] = Value::Int(fd);
  r[1] = Value::Int(Errno(fd));
}

// One wrapper serves bind and connect. a[0] is the descriptor and a[1..4] the address tuple. A
// malformed address returns EINVAL without making any call.
template <int (*Call)(int, const sockaddr*, socklen_t)>
void SysAddrCall(Thread& th, Value* a, Value* r) {
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!ToSockaddr(a + 1, &ss, &len)) {
    r[0] = Value::Int(EINVAL);
    return;
  }
  int err = 0;
  // errno is read inside the lambda, right after the call, so nothing that runs after the lock is
  // retaken can change it.
  th.Blocking([&] { err = Errno(Call(Fd(a[0]), reinterpret_cast<sockaddr*>(&ss), len)); });
  r[0] = Value::Int(err);
}

void SysListen(Thread&, Value* a, Value* r) {
  r[0] = Value::Int(Errno(::listen(Fd(a[0]), Fd(a[1]))));
}

// a[1] holds the accept4 flags. Results: the new descriptor in r[0], the peer address in r[1..4]
// and the errno in r[5]. On failure only r[5] is written.
void SysAccept4(Thread& th, Value* a, Value* r) {
  sockaddr_storage ss{};
  // len goes in as the buffer size and comes back as the real size of the peer address, which
  // FromSockaddr needs for Unix paths.
  socklen_t len = sizeof ss;
  int fd = -1;
  th.Blocking([&] { fd = ::accept4(Fd(a[0]), reinterpret_cast<sockaddr*>(&ss), &len, Fd(a[1])); });
  if (fd < 0) {
    r[5] = Value::Int(errno);
    return;
  }
  r[0] = Value::Int(fd);
  FromSockaddr(ss, len, r + 1);
}

// A nonzero a[1] asks for the peer's address, zero for the local one. The address goes to r[0..3]
// and the errno to r[4].
void SysSockname(Thread&, Value* a, Value* r) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  int rc = a[1].a.i ? ::getpeername(Fd(a[0]), sa, &len) : ::getsockname(Fd(a[0]), sa, &len);
  if (rc < 0) {
    r[4] = Value::Int(errno);
    return;
  }
  FromSockaddr(ss, len, r);
}

// For options whose value is one int. r[0] holds the value (0 if the call failed) and r[1] the
// errno.
void SysGetsockoptInt(Thread&, Value* a, Value* r) {
  int value = 0;
  socklen_t len = sizeof value;
  int rc = ::getsockopt(Fd(a[0]), Fd(a[1]), Fd(a[2]), &value, &len);
  r[0] = Value::Int(value);
  r[1] = Value::Int(Errno(rc));
}

void SysSetsockoptInt(Thread&, Value* a, Value* r) {
  int value = Fd(a[3]);
  r[0] = Value::Int(Errno(::setsockopt(Fd(a[0]), Fd(a[1]), Fd(a[2]), &value, sizeof value)));
}

// The string's bytes are the option value and its length is optlen, for options that take a struct
// or a byte buffer.
void SysSetsockoptBytes(Thread&, Value* a, Value* r) {
  std::string_view v = StrView(a[3]);
  r[0] = Value::Int(Errno(
      ::setsockopt(Fd(a[0]), Fd(a[1]), Fd(a[2]), v.data(), static_cast<socklen_t>(v.size()))));
}

// a[3] is l_onoff and a[4] is l_linger in seconds.
void SysSetsockoptLinger(Thread&, Value* a, Value* r) {
  linger l{Fd(a[3]), Fd(a[4])};
  r[0] = Value::Int(Errno(::setsockopt(Fd(a[0]), Fd(a[1]), Fd(a[2]), &l, sizeof l)));
}

void SysShutdown(Thread&, Value* a, Value* r) {
  r[0] = Value::Int(Errno(::shutdown(Fd(a[0]), Fd(a[1]))));
}

// fcntl with an integer argument (the commands syscall uses: flags, close-on-exec, dup).
void SysFcntl(Thread&, Value* a, Value* r) {
  // r[0] is fcntl's own result: the flags for a get command, the new descriptor for a dup, or -1
  // on failure.
  int rc = ::fcntl(Fd(a[0]), Fd(a[1]), Fd(a[2]));
  r[0] = Value::Int(rc);
  r[1] = Value::Int(Errno(rc));
}

// a[1] is a byte slice whose length bounds the read. Data lands in a temporary buffer and is
// copied into the slice only after the lock is retaken. Results: the count in r[0], the sender in
// r[1..4] and the errno in r[5].
void SysRecvfrom(Thread& th, Value* a, Value* r) {
  std::string buf(static_cast<size_t>(SliceLen(a[1])), '\0');
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ssize_t n = -1;
  int err = 0;
  th.Blocking([&] {
    // On EINTR the call is retried inside the same unlocked section, so a signal does not surface
    // as an error.
    do
      n = ::recvfrom(Fd(a[0]), buf.data(), buf.size(), Fd(a[2]), reinterpret_cast<sockaddr*>(&ss),
                     &len);
    while (n < 0 && errno == EINTR);
    err = Errno(static_cast<int>(n));
  });
  if (n < 0) {
    r[5] = Value::Int(err);
    return;
  }
  Value* data = SliceData(a[1]);
  // Each slice element holds one byte as 0..255. The unsigned char cast stops bytes above 127 from
  // becoming negative.
  for (ssize_t i = 0; i < n; ++i) data[i].a.i = static_cast<unsigned char>(buf[size_t(i)]);
  r[0] = Value::Int(n);
  // A len of 0 means the kernel gave no sender address, and the address results are left unset.
  if (len > 0) FromSockaddr(ss, len, r + 1);
}

// a[3..6] is an optional destination; family 0 means none, so sendto gets a null address, as on a
// connected socket. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
void SysSendto(Thread& th, Value* a, Value* r) {
  std::string_view data = StrView(a[1]);
  sockaddr_storage ss;
  socklen_t len = 0;
  if (a[3].a.i != 0 && !ToSockaddr(a + 3, &ss, &len)) {
    r[1] = Value::Int(EINVAL);
    return;
  }
  ssize_t n = -1;
  int err = 0;
  th.Blocking([&] {
    do
      n = ::sendto(Fd(a[0]), data.data(), data.size(), Fd(a[2]) | MSG_NOSIGNAL,
                   len ? reinterpret_cast<sockaddr*>(&ss) : nullptr, len);
    while (n < 0 && errno == EINTR);
    err = Errno(static_cast<int>(n));
  });
  // The bytes-sent count is never negative: a failure gives 0, with the errno in r[1].
  r[0] = Value::Int(n < 0 ? 0 : n);
  r[1] = Value::Int(err);
}

// a[0] holds the pipe2 flags. r[0] is the read end and r[1] the write end; r[2] gets the errno on
// failure.
void SysPipe2(Thread&, Value* a, Value* r) {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, Fd(a[0])) < 0) {
    r[2] = Value::Int(errno);
    return;
  }
  r[0] = Value::Int(fds[0]);
  r[1] = Value::Int(fds[1]);
}

void SysGetrlimit(Thread&, Value* a, Value* r) {
  rlimit rl{};
  if (::getrlimit(static_cast<__rlimit_resource>(a[0].a.i), &rl) != 0) {
    r[2] = Value::Int(errno);
    return;
  }
  // The limits are stored raw in the unsigned field, so RLIM_INFINITY keeps its all-ones value.
  r[0].a.u = rl.rlim_cur;
  r[1].a.u = rl.rlim_max;
}

void SysUname(Thread&, Value*, Value* r) {
  utsname u{};
  if (::uname(&u) != 0) {
    r[1] = Value::Int(errno);
    return;
  }
  // Six strings in utsname order, the last being the GNU domainname field, returned as a slice of
  // length and capacity 6.
  ArrObj* arr = NewArr(6);
  const char* fields[] = {u.sysname, u.nodename, u.release, u.version, u.machine, u.domainname};
  for (int i = 0; i < 6; ++i) arr->v[i] = MakeString(fields[i]);
  r[0] = MakeSliceValue(arr, 0, 6, 6);
}

// Writes at offset a[2] without moving the file position. r[0] is the bytes written (0 on failure)
// and r[1] the errno.
void SysPwrite(Thread& th, Value* a, Value* r) {
  std::string_view data = StrView(a[1]);
  ssize_t n = -1;
  int err = 0;
  th.Blocking([&] {
    do n = ::pwrite(Fd(a[0]), data.data(), data.size(), static_cast<off_t>(a[2].a.i));
    while (n < 0 && errno == EINTR);
    err = Errno(static_cast<int>(n));
  });
  r[0] = Value::Int(n < 0 ? 0 : n);
  r[1] = Value::Int(err);
}

// The descriptor calls with one integer argument: fsync, fchdir, fchmod, ftruncate, fchown.
void SysFdCall(Thread& th, Value* a, Value* r) {
  int fd = Fd(a[0]);
  // a[2] is the single argument. For fchown it packs the uid in the high 32 bits and the gid in
  // the low 32: (1000 << 32) | 100 gives uid 1000 and gid 100.
  int64_t arg = a[2].a.i;
  int rc = 0;
  th.Blocking([&] {
    // The selector a[1] picks the call: 0 fsync, 1 fchdir, 2 fchmod, 3 ftruncate, and any other
    // value fchown.
    switch (a[1].a.i) {
      case 0:
        rc = ::fsync(fd);
        break;
      case 1:
        rc = ::fchdir(fd);
        break;
      case 2:
        rc = ::fchmod(fd, static_cast<mode_t>(arg));
        break;
      case 3:
        rc = ::ftruncate(fd, static_cast<off_t>(arg));
        break;
      default:
        rc = ::fchown(fd, static_cast<uid_t>(static_cast<uint64_t>(arg) >> 32),
                      static_cast<gid_t>(arg & 0xFFFFFFFF));
    }
  });
  r[0] = Value::Int(Errno(rc));
}

// write(2), but a socket whose peer has gone gives EPIPE instead of raising SIGPIPE, which
// would end the whole process.
void SysWrite(Thread& th, Value* a, Value* r) {
  int fd = Fd(a[0]);
  std::string_view data = StrView(a[1]);
  ssize_t n = -1;
  int err = 0;
  th.Blocking([&] {
    do {
      // send is tried first so that MSG_NOSIGNAL applies. A descriptor that is not a socket fails
      // with ENOTSOCK and is retried with plain write, and EINTR from either call repeats the
      // loop.
      n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    err = Errno(static_cast<int>(n));
  });
  r[0] = Value::Int(n < 0 ? 0 : n);
  r[1] = Value::Int(err);
}

void SysUnlink(Thread& th, Value* a, Value* r) {
  // The path is copied into a NUL-terminated std::string before the lock is released.
  std::string path = GoString(a[0]);
  int rc = 0;
  th.Blocking([&] { rc = ::unlink(path.c_str()); });
  r[0] = Value::Int(Errno(rc));
}

}  // namespace

void AddSyscallNetNatives(std::unordered_map<std::string, NativeFuncEntry>* natives) {
  // insert leaves untouched any entry already stored under one of these names. The writeFd
  // assignment below replaces an existing entry.
  natives->insert({{"socket", {SysSocket}},
                   {"bind", {SysAddrCall<::bind>}},
                   {"connect", {SysAddrCall<::connect>}},
                   {"listen", {SysListen}},
                   {"accept4", {SysAccept4}},
                   {"sockname", {SysSockname}},
                   {"getsockoptInt", {SysGetsockoptInt}},
                   {"setsockoptInt", {SysSetsockoptInt}},
                   {"setsockoptBytes", {SysSetsockoptBytes}},
                   {"setsockoptLinger", {SysSetsockoptLinger}},
                   {"shutdown", {SysShutdown}},
                   {"fcntl", {SysFcntl}},
                   {"recvfrom", {SysRecvfrom}},
                   {"sendto", {SysSendto}},
                   {"pipe2", {SysPipe2}},
                   {"getrlimit", {SysGetrlimit}},
                   {"uname", {SysUname}},
                   {"pwrite", {SysPwrite}},
                   {"fdCall", {SysFdCall}},
                   {"unlink", {SysUnlink}}});
  (*natives)["writeFd"] = {SysWrite};
}

}  // namespace drovo::interp
