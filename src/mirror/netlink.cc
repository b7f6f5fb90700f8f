// The source address the kernel picks for a destination, asked of the routing table: one
// RTM_GETROUTE request with RTA_DST over a NETLINK_ROUTE socket, answered by the route's
// RTA_PREFSRC.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "base/fd.h"
#include "base/gofmt.h"
#include "mirror/mirror.h"

namespace drovo::mirror {
namespace {

struct Destination {
  int family = AF_INET;
  std::array<unsigned char, 16> bytes{};
  size_t length = 4;
};

Result<Destination> Resolve(std::string_view host) {
  Destination d;
  std::string h(host);
  if (::inet_pton(AF_INET, h.c_str(), d.bytes.data()) == 1) return d;
  if (::inet_pton(AF_INET6, h.c_str(), d.bytes.data()) == 1) {
    d.family = AF_INET6;
    d.length = 16;
    return d;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(h.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    return Error::New(Sprintf("host lookup failed for %s: %s", host,
                              rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, ::freeaddrinfo);
  if (found->ai_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(found->ai_addr);
    std::memcpy(d.bytes.data(), &in->sin_addr, 4);
    return d;
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(found->ai_addr);
  d.family = AF_INET6;
  d.length = 16;
  std::memcpy(d.bytes.data(), &in6->sin6_addr, 16);
  return d;
}

}  // namespace

Result<std::string> SourceAddressFor(std::string_view host) {
  Result<Destination> dest = Resolve(host);
  if (!dest.ok()) return dest.error();
  UniqueFd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!sock) return Errorf("while getting netlink handle: %s", Error::FromErrno(errno));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return Errorf("while getting netlink handle: %s", Error::FromErrno(errno));
  }
  struct {
    nlmsghdr header;
    rtmsg route;
    char attributes[64];
  } request{};
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = static_cast<unsigned char>(dest->family);
  request.route.rtm_dst_len = static_cast<unsigned char>(dest->length * 8);
  auto* attr = reinterpret_cast<rtattr*>(request.attributes);
  attr->rta_type = RTA_DST;
  attr->rta_len = static_cast<unsigned short>(RTA_LENGTH(dest->length));
  std::memcpy(RTA_DATA(attr), dest->bytes.data(), dest->length);
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_ALIGN(attr->rta_len);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  auto route_error = [&](const Error& cause) {
    return Errorf("while getting route to destination %s: %s", host, cause);
  };
  if (::sendto(sock.get(), &request, request.header.nlmsg_len, 0,
               reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return route_error(Error::FromErrno(errno));
  }
  std::array<char, 16384> buffer;
  while (true) {
    ssize_t n = ::recv(sock.get(), buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return route_error(Error::FromErrno(errno));
    // Walked by hand: NLMSG_OK mixes signed and unsigned lengths.
    size_t offset = 0;
    const size_t received = static_cast<size_t>(n);
    while (offset + sizeof(nlmsghdr) <= received) {
      auto* msg = reinterpret_cast<nlmsghdr*>(buffer.data() + offset);
      if (msg->nlmsg_len < sizeof(nlmsghdr) || msg->nlmsg_len > received - offset) break;
      offset += NLMSG_ALIGN(msg->nlmsg_len);
      if (msg->nlmsg_seq != request.header.nlmsg_seq) continue;
      if (msg->nlmsg_type == NLMSG_ERROR) {
        auto* err = static_cast<nlmsgerr*>(NLMSG_DATA(msg));
        if (err->error == 0) continue;
        return route_error(Error::FromErrno(-err->error));
      }
      if (msg->nlmsg_type == NLMSG_DONE) {
        return Error::New(Sprintf("could not determine source IP address to reach %s", host));
      }
      if (msg->nlmsg_type != RTM_NEWROUTE) continue;
      auto* route = static_cast<rtmsg*>(NLMSG_DATA(msg));
      int attr_left = static_cast<int>(RTM_PAYLOAD(msg));
      for (auto* a = RTM_RTA(route); RTA_OK(a, attr_left); a = RTA_NEXT(a, attr_left)) {
        if (a->rta_type != RTA_PREFSRC) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (::inet_ntop(route->rtm_family, RTA_DATA(a), text, sizeof text) == nullptr) break;
        return std::string(text);
      }
      // The first route answers; without a preferred source there is nothing to tell.
      return Error::New(Sprintf("could not determine source IP address to reach %s", host));
    }
  }
}

}  // namespace drovo::mirror
