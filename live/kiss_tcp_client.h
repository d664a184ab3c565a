// A client of a TNC's KISS TCP port (Dire Wolf serves one on port 8001,
// gr-satellites with --kiss_server, software modems likewise): connects
// without blocking and reads what the TNC sends. It never waits itself: its
// owner waits for `fd()` (poll, or the window's event loop) and calls
// `OnReady`, and it decides when to try again after a failure.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tz4 {

struct TncAddress {
  std::string host;
  std::uint16_t port = 0;
};

// "HOST:PORT", "[IPv6]:PORT"; the port 1 to 65535. Empty when malformed.
std::optional<TncAddress> ParseTncAddress(std::string_view text);
// As the user wrote it, for messages (not yet made printable).
std::string TncAddressText(const TncAddress& address);

class KissTcpClient {
 public:
  enum class Event {
    kNothing,        // a spurious wake-up
    kConnected,      // the connection is up
    kData,           // bytes arrived
    kConnectFailed,  // no TNC answered: `error()` says why; now idle
    kLost,           // the TNC closed the connection or it broke; now idle
  };

  explicit KissTcpClient(TncAddress address) : address_(std::move(address)) {}
  ~KissTcpClient() { Close(); }
  KissTcpClient(const KissTcpClient&) = delete;
  KissTcpClient& operator=(const KissTcpClient&) = delete;

  // Starts a connection attempt. Returns kConnectFailed when it failed at
  // once (an unknown host, no address), else kNothing: wait for `fd()`.
  Event Connect();
  // Waits over, or the owner stops: the socket is closed, the client idle.
  void Close();

  // -1 while idle.
  int fd() const { return fd_; }
  bool connecting() const { return fd_ >= 0 && !connected_; }
  bool connected() const { return connected_; }
  // What to wait for on `fd()`: writable while connecting, readable after.
  short PollEvents() const;

  // The most bytes one `OnReady` takes from the socket.
  static constexpr std::size_t kMaxReadBytes = 64 * 1024;

  // `fd()` is ready. Received bytes are appended to `data`, at most
  // kMaxReadBytes; with kLost it may hold what arrived before the end, to
  // be taken first.
  Event OnReady(std::vector<std::uint8_t>& data);

  const TncAddress& address() const { return address_; }
  const std::error_code& error() const { return error_; }

 private:
  Event TryNextAddress();

  TncAddress address_;
  std::vector<sockaddr_storage> candidates_;
  std::vector<socklen_t> candidate_sizes_;
  std::size_t next_candidate_ = 0;
  int fd_ = -1;
  bool connected_ = false;
  bool connection_told_ = false;
  std::error_code error_;
};

}  // namespace tz4
