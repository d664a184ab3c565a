// A KISS TCP server of the tests' own on the loopback, standing in for a
// TNC: bound to a port the system picks, listening only when told (a TNC
// that is not up yet refuses connections), sending given bytes in random
// pieces. Every wait is bounded, so a test that goes wrong ends by itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace tz4::test {

class TestTnc {
 public:
  TestTnc() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~TestTnc() {
    CloseClient();
    ::close(fd_);
  }

  std::uint16_t port() const { return port_; }
  void Listen() { ::listen(fd_, 4); }

  // Whether a connection waits to be accepted, without waiting for one: a
  // window test looks at it from its event loop, which must go on running
  // for the window to connect at all.
  bool Calling() const {
    pollfd wait{fd_, POLLIN, 0};
    return ::poll(&wait, 1, 0) > 0;
  }

  // Waits (at most 20 s) for the decoder to connect.
  bool Accept() {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, 20000) <= 0) return false;
    client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
  }

  // Sends `bytes` in pieces of 1 to `max_piece` bytes with short pauses, as
  // a network delivers them.
  void Send(const std::vector<std::uint8_t>& bytes, unsigned seed, std::size_t max_piece = 300) {
    std::mt19937 random(seed);
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min<std::size_t>(1 + random() % max_piece, bytes.size() - at);
      ::send(client_, bytes.data() + at, n, MSG_NOSIGNAL);
      at += n;
      if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  }

  // Sends bytes that are never a FEND as fast as the decoder takes them,
  // until `stop` is set: a TNC gone mad, or something else on its port.
  void Flood(const std::atomic<bool>& stop) {
    std::vector<std::uint8_t> garbage(64 * 1024);
    std::mt19937 random(9);
    for (std::uint8_t& b : garbage) b = static_cast<std::uint8_t>(random() % 0xC0);
    pollfd wait{client_, POLLOUT, 0};
    while (!stop) {
      if (::poll(&wait, 1, 100) > 0)
        ::send(client_, garbage.data(), garbage.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  }

  void CloseClient() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }

 private:
  int fd_ = -1;
  int client_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tz4::test
