// tz4-web's HTTP server: the page, its scripts and styles, the data
// addresses for scripts, and the live stream of new beacons, over one
// archive opened for reading. Nothing it serves writes: only GET (and
// HEAD) are answered.
//
// Made to stand behind a reverse proxy that faces the world: requests,
// headers, query values, time ranges and the number of clients are bounded
// here, whatever the proxy does; errors say what was wrong in a sentence,
// never with a path or a stack; every answer carries a Content-Security-
// Policy that lets the page run only the scripts this server serves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "limits/limits.h"

namespace tz4 {

struct WebServerSettings {
  std::string host = "127.0.0.1";
  int port = 8080;
  // The archive's name as given: a reader of its own is opened on it for
  // each table export, and a server archive is followed by LISTEN.
  std::string archive_name;
  // Followers of the live stream at once; one more is told to come back.
  int max_live_clients = 200;
  // Requests served at once besides the live stream.
  int request_threads = 8;
  // How often a file archive is asked whether beacons were added.
  int poll_ms = 200;
};

// "2024-03-14T09:26:53Z" and its shorter forms as Unix milliseconds; empty
// when the text is not a time.
using UtcTimeParser = std::function<std::optional<std::uint64_t>(std::string_view)>;

class WebServer {
 public:
  // `archive` is opened for reading and stays the caller's; the server
  // reads it from one thread at a time.
  WebServer(Archive& archive, const LimitSet& limits, UtcTimeParser parse_time,
            WebServerSettings settings);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Takes the address; false with a sentence in `problem` when it cannot
  // (in use, not an address of this machine).
  bool Bind(std::string& problem);
  // The port bound (the one chosen by the system for port 0).
  int port() const;
  // Serves until `Stop`; false with `problem` when following the archive
  // failed for good.
  bool Run(std::string& problem);
  // Ends `Run` from any thread: live streams are closed, the port freed.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tz4
