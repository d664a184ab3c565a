#include "live/kiss_tcp_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace tz4 {

namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

// getaddrinfo's failures have their own numbers; they are told as text.
class ResolverCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "resolver"; }
  std::string message(int code) const override { return ::gai_strerror(code); }
};

const std::error_category& Resolver() {
  static const ResolverCategory category;
  return category;
}

}  // namespace

std::optional<TncAddress> ParseTncAddress(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  unsigned port = 0;
  const auto [end, error] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() ||
      port == 0 || port > 65535) {
    return std::nullopt;
  }
  return TncAddress{std::string(host), static_cast<std::uint16_t>(port)};
}

std::string TncAddressText(const TncAddress& address) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

KissTcpClient::Event KissTcpClient::Connect() {
  Close();
  error_.clear();
  candidates_.clear();
  candidate_sizes_.clear();
  next_candidate_ = 0;

  // The name is looked up anew for every attempt: a TNC on another machine
  // may come back under a new address. A lookup of a name blocks; TNCs are
  // on this machine or the station's network, named in /etc/hosts.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address_.port);
  if (const int status = ::getaddrinfo(address_.host.c_str(), port.c_str(), &hints, &found)) {
    error_ = status == EAI_SYSTEM ? LastError() : std::error_code(status, Resolver());
    return Event::kConnectFailed;
  }
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    sockaddr_storage storage{};
    std::memcpy(&storage, a->ai_addr, a->ai_addrlen);
    candidates_.push_back(storage);
    candidate_sizes_.push_back(a->ai_addrlen);
  }
  ::freeaddrinfo(found);
  return TryNextAddress();
}

// Starts a connection to the next address of the name ("localhost" is ::1
// and 127.0.0.1, and a TNC may listen on only one of them).
KissTcpClient::Event KissTcpClient::TryNextAddress() {
  while (next_candidate_ < candidates_.size()) {
    const sockaddr_storage& address = candidates_[next_candidate_];
    const socklen_t size = candidate_sizes_[next_candidate_];
    ++next_candidate_;
    fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      error_ = LastError();
      continue;
    }
    // Frames are small and rare; nothing is gained by holding them back.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
      connected_ = true;
      return Event::kNothing;  // OnReady tells the connection on the next wake-up
    }
    if (errno == EINPROGRESS) return Event::kNothing;
    error_ = LastError();
    ::close(fd_);
    fd_ = -1;
  }
  if (!error_) error_ = std::make_error_code(std::errc::address_not_available);
  return Event::kConnectFailed;
}

void KissTcpClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  connected_ = false;
  connection_told_ = false;
}

short KissTcpClient::PollEvents() const {
  if (fd_ < 0) return 0;
  // A socket that is connected is writable at once, so the first wake-up
  // after the connection tells it.
  return connected_ && connection_told_ ? POLLIN : POLLOUT;
}

KissTcpClient::Event KissTcpClient::OnReady(std::vector<std::uint8_t>& data) {
  if (fd_ < 0) return Event::kNothing;
  if (!connected_ || !connection_told_) {
    if (!connected_) {
      int status = 0;
      socklen_t size = sizeof status;
      if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &status, &size) != 0) status = errno;
      if (status == EINPROGRESS || status == EALREADY) return Event::kNothing;
      if (status != 0) {
        error_ = {status, std::generic_category()};
        ::close(fd_);
        fd_ = -1;
        return TryNextAddress() == Event::kConnectFailed ? Event::kConnectFailed : Event::kNothing;
      }
      connected_ = true;
    }
    connection_told_ = true;
    return Event::kConnected;
  }
  // At most kMaxReadBytes a call: a TNC that floods the socket must not
  // keep its owner here, away from a signal and with the bytes piling up;
  // what is left is read on the next wake-up.
  std::uint8_t buffer[4096];
  for (std::size_t taken = 0;;) {
    if (taken >= kMaxReadBytes) return Event::kData;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      data.insert(data.end(), buffer, buffer + n);
      taken += static_cast<std::size_t>(n);
      if (static_cast<std::size_t>(n) < sizeof buffer) return Event::kData;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return data.empty() ? Event::kNothing : Event::kData;
    }
    // The TNC closing its end (n == 0) is told as a reset: either way the
    // frames it sends meanwhile are not ours.
    error_ = n == 0 ? std::error_code(ECONNRESET, std::generic_category()) : LastError();
    Close();
    return Event::kLost;
  }
}

}  // namespace tz4
