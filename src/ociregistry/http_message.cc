// The request and response types and the listening helpers of the HTTP server.
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "base/gofmt.h"
#include "ociregistry/http.h"

namespace drovo::ociregistry {

Result<size_t> StringBody::Read(char* buffer, size_t size) {
  // Because offset_ only grows by what was copied, n reaches 0 once the data is used up, which
  // signals the end: 10 bytes read 4 at a time give 4, 4, 2, then 0.
  size_t n = std::min(size, data_.size() - offset_);
  std::memcpy(buffer, data_.data() + offset_, n);
  offset_ += n;
  return n;
}

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Names compare without regard to case and the first match wins; an absent header returns an
    // empty view, which cannot be told from an empty value.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return {};
}

void Response::SetHeader(std::string name, std::string value) {
  for (auto& [key, old] : headers) {
    // An existing header with the same name, in any case, is replaced in place; only a new name is
    // appended.
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      old = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

const Error& ErrServerClosed() {
  // Built once and returned by reference on every call.
  static const Error kErr = Error::New("http: Server closed");
  return kErr;
}

Result<UniqueFd> ListenTcp(std::string_view address) {
  // Splitting at the last colon keeps IPv6 hosts whole: "[::1]:5000" gives host "::1" after the
  // brackets are stripped, and ":5000" gives an empty host, passed as null so AI_PASSIVE binds the
  // wildcard address.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Errorf("listen %s: missing port", address);
  std::string host(address.substr(0, colon));
  std::string port(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV makes service names such as "http" fail; the port must be a number.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return Errorf("listen %s: %s", address, std::string(gai_strerror(rc)));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
  int last_errno = 0;
  // Each resolved address is tried in order and the first that binds and listens wins; if all
  // fail, the last errno is reported.
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd) {
      last_errno = errno;
      continue;
    }
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd.get(), 1024) == 0) {
      return fd;
    }
    last_errno = errno;
  }
  return Errorf("listen tcp %s: %s", address, Error::FromErrno(last_errno).message());
}

Result<std::string> LocalAddress(int socket_fd) {
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  if (::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
    return Errorf("getsockname: %s", Error::FromErrno(errno).message());
  }
  char host[NI_MAXHOST], port[NI_MAXSERV];
  int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&storage), len, host, sizeof host, port,
                         sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
  if (rc != 0) return Errorf("getnameinfo: %s", std::string(gai_strerror(rc)));
  // IPv6 hosts are bracketed so the result splits at its last colon like ListenTcp's input.
  if (storage.ss_family == AF_INET6) return Sprintf("[%s]:%s", host, port);
  return Sprintf("%s:%s", host, port);
}

}  // namespace drovo::ociregistry
