/*
 * Relays bytes both ways for a CONNECT tunnel. Start registers with ServerState, sends the
 * established reply, writes any early bytes to the target and then runs an upstream and a
 * downstream read-write loop. Every async callback holds a shared_ptr, so the Tunnel and its
 * Direction buffers, captured by reference, live until both loops stop.
 */
#include "tunnel.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

namespace drovo::httpsproxy::detail {
namespace {

constexpr std::string_view kEstablished = "HTTP/1.0 200 Connection established\r\n\r\n";

}  // namespace

Tunnel::Tunnel(ServerState& state, tcp::socket client, tcp::socket target, std::string early_bytes)
    : state_(state),
      client_(std::move(client)),
      target_(std::move(target)),
      early_bytes_(std::move(early_bytes)),
      upstream_{&client_, &target_, std::vector<char>(kInitialBuffer)},
      downstream_{&target_, &client_, std::vector<char>(kInitialBuffer)} {}

Tunnel::~Tunnel() {
  // id_ is still 0 when Start never ran, so there is nothing to unregister.
  if (id_ != 0) state_.Unregister(id_);
}

void Tunnel::Start() {
  id_ = state_.Register(weak_from_this());
  asio::async_write(client_, asio::buffer(kEstablished),
                    [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                      if (ec) return self->CloseNow();
                      // Upstream reading waits until the early bytes are written, so the target
                      // gets them before anything read later; downstream starts at once.
                      if (self->early_bytes_.empty()) {
                        self->Read(self->upstream_);
                      } else {
                        asio::async_write(self->target_, asio::buffer(self->early_bytes_),
                                          [self](const boost::system::error_code& ec, size_t) {
                                            self->early_bytes_.clear();
                                            // Closing the target makes the pending downstream read
                                            // fail, which then closes the client.
                                            if (ec) return Close(*self->upstream_.to);
                                            self->Read(self->upstream_);
                                          });
                      }
                      self->Read(self->downstream_);
                    });
}

void Tunnel::Read(Direction& d) {
  d.from->async_read_some(
      asio::buffer(d.buffer),
      [self = shared_from_this(), &d](const boost::system::error_code& ec, size_t n) {
        if (ec) return Close(*d.to);
        self->Write(d, n);
      });
}

void Tunnel::Write(Direction& d, size_t n) {
  asio::async_write(
      *d.to, asio::buffer(d.buffer.data(), n),
      [self = shared_from_this(), &d, n](const boost::system::error_code& ec, size_t) {
        if (ec) return Close(*d.to);
        // Grows only after the write has finished, because the buffer held the bytes being
        // written: 16 KiB doubles to 32, 64 and so on up to 512 KiB, where n equals kMaxBuffer and
        // growth stops.
        if (n == d.buffer.size() && n < kMaxBuffer) d.buffer.resize(n * 2);
        self->Read(d);
      });
}

void Tunnel::Close(tcp::socket& socket) {
  boost::system::error_code ignored;
  // Errors are ignored; closing cancels pending operations on the socket.
  socket.close(ignored);
}

void Tunnel::CloseNow() {
  Close(client_);
  Close(target_);
}

}  // namespace drovo::httpsproxy::detail
