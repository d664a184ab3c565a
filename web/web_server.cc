// tz4-web's server on cpp-httplib. See web_server.h.
//
// Threads: httplib serves each connection on a worker of one pool, sized
// for the live followers plus a few requests at once; the archive, one
// reader, is used by one worker at a time under `archive_lock_`; a watcher
// thread of its own notices new beacons and hands their JSON, made once,
// to every follower. A table export opens a reader of its own, so that a
// long download does not hold up the page.
#include "web/web_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "decoder/channel_catalogue.h"
#include "web/web_assets.h"
#include "web/web_data.h"
#include "web/web_page.h"

namespace tz4 {
namespace {

// Only this server's scripts and styles, only requests back to it, no
// frames, no forms, no plugins. The charting library sets styles through
// the DOM, which this allows; no inline script or handler can run.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

constexpr std::size_t kMaxChartChannels = 8;
constexpr int kMaxChartColumns = 4000;
constexpr int kMaxPassDays = 31;  // a month of passes is a few thousand receptions
constexpr int kPageDays = 7;      // the passes the page opens with
// The chart the page opens with: the first channel over the last day,
// thinned to about a wide window's width (a zoom reads its points again at
// the chart's own width).
constexpr int kPageChartChannel = 0;
constexpr std::uint64_t kPageChartSpanMs = 86'400'000;
constexpr int kPageChartColumns = 1200;
constexpr std::size_t kMaxPassLines = 500;
constexpr int kMaxTableExports = 2;  // at once: each reads the archive end to end
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);

void SendText(httplib::Response& res, int status, const std::string& sentence) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(sentence + "\n", "text/plain; charset=utf-8");
}

void SendJson(httplib::Response& res, std::string json) {
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(json), "application/json");
}

// The latest beacons as the followers get them: each new one once, with a
// generation count that tells a follower which it has sent. The last few
// are kept, so that a follower busy sending (a slow client), or two
// beacons close together, lose nothing.
class LiveFeed {
 public:
  enum class Wait { kNew, kQuiet, kStopped };

  void Publish(std::string json) {
    {
      std::lock_guard lock(mutex_);
      recent_.push_back(std::make_shared<const std::string>(std::move(json)));
      if (recent_.size() > kKept) recent_.pop_front();
      ++generation_;
    }
    changed_.notify_all();
  }
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }
  // Waits up to `timeout` for beacons newer than generation `seen`; gives
  // them in order. A new follower (`seen` 0) is given the latest only.
  Wait Next(std::uint64_t& seen, std::vector<std::shared_ptr<const std::string>>& events,
            std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return stopping_ || generation_ > seen; });
    if (stopping_) return Wait::kStopped;
    if (generation_ <= seen) return Wait::kQuiet;
    const std::uint64_t missing = seen == 0 ? 1 : generation_ - seen;
    const auto count =
        static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(missing, recent_.size()));
    events.assign(recent_.end() - count, recent_.end());
    seen = generation_;
    return Wait::kNew;
  }
  // How many beacons were published: moves on whenever the archive changed.
  std::uint64_t generation() {
    std::lock_guard lock(mutex_);
    return generation_;
  }
  // The latest beacon published; null before the first.
  std::shared_ptr<const std::string> latest() {
    std::lock_guard lock(mutex_);
    return recent_.empty() ? nullptr : recent_.back();
  }
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }
  // Sleeps `period` unless stopped meanwhile; false when stopped.
  bool Sleep(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, period, [&] { return stopping_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  static constexpr std::size_t kKept = 32;
  std::deque<std::shared_ptr<const std::string>> recent_;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};

// A place taken among a bounded number; given back when the last copy of
// the handle goes (httplib copies the providers that hold it).
class Slot {
 public:
  static std::shared_ptr<Slot> Take(std::atomic<int>& taken, int most) {
    if (taken.fetch_add(1) >= most) {
      taken.fetch_sub(1);
      return nullptr;
    }
    return std::shared_ptr<Slot>(new Slot(taken));
  }
  ~Slot() { taken_.fetch_sub(1); }

 private:
  explicit Slot(std::atomic<int>& taken) : taken_(taken) {}
  std::atomic<int>& taken_;
};

// A reading of the archive kept until the archive changes.
struct CachedReading {
  bool read = false;
  std::uint64_t generation = 0;  // the live feed's when read
  std::string json;
};

std::optional<int> WholeNumber(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

class WebServer::Impl {
 public:
  Impl(Archive& archive, const LimitSet& limits, UtcTimeParser parse_time,
       WebServerSettings settings)
      : archive_(archive),
        limits_(limits),
        parse_time_(std::move(parse_time)),
        settings_(std::move(settings)),
        page_(PageHtml(), WebAssets()) {
    for (const WebAsset& asset : WebAssets()) {
      if (asset.path != "/") files_.emplace(asset.path, &asset);
    }
    BuildChannelCatalogue(catalogue_);
    catalogue_json_ = CatalogueJson(catalogue_, limits_);
    Configure();
  }

  bool Bind(std::string& problem) {
    port_ = settings_.port;
    if (settings_.port == 0) port_ = server_.bind_to_any_port(settings_.host);
    if (port_ < 0 || (settings_.port != 0 && !server_.bind_to_port(settings_.host, port_))) {
      problem = "cannot listen on " + settings_.host + ":" + std::to_string(settings_.port) +
                ": the port is in use or the address is not one of this machine's.";
      return false;
    }
    return true;
  }
  int port() const { return port_; }

  bool Run(std::string& problem) {
    // The latest beacon is read before the first page asks for it: every
    // page's first view then finds it ready.
    {
      std::string json;
      if (LatestBeaconJson(archive_, limits_, json) && json != "null")
        feed_.Publish(std::move(json));
    }
    // And the passes and the chart the page opens with.
    {
      std::string ignored;
      CachedPasses(kPageDays, ignored);
      CachedPageChart(ignored);
    }
    std::thread watcher([this] { Watch(); });
    const bool served = server_.listen_after_bind();
    feed_.Stop();
    watcher.join();
    if (!served) problem = "the server stopped on an error.";
    return served;
  }

  void Stop() {
    feed_.Stop();
    server_.stop();
  }

  httplib::Server server_;

 private:
  void Configure() {
    const std::size_t threads =
        static_cast<std::size_t>(settings_.max_live_clients + settings_.request_threads);
    server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // A request is a line and a few headers (httplib bounds each at 8 KiB);
    // nothing here takes a body.
    server_.set_payload_max_length(1024);
    // httplib's default also sets SO_REUSEPORT, with which a second server
    // on a port in use would share it silently instead of being refused.
    // TCP_NODELAY (which accepted connections inherit): an answer's header
    // and body, or a live event, leave at once instead of waiting for the
    // client's delayed acknowledgement.
    server_.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    server_.set_read_timeout(5, 0);
    server_.set_write_timeout(5, 0);
    server_.set_keep_alive_timeout(5);
    server_.set_keep_alive_max_count(100);
    server_.set_default_headers({{"Content-Security-Policy", kContentSecurityPolicy},
                                 {"X-Content-Type-Options", "nosniff"},
                                 {"Referrer-Policy", "no-referrer"},
                                 {"X-Frame-Options", "DENY"}});
    server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return;
      const char* sentence = res.status == 404   ? "There is nothing at this address."
                             : res.status == 405 ? "Only GET is answered here."
                             : res.status == 413 ? "The request is too large."
                             : res.status == 414 ? "The address is too long."
                                                 : "The request could not be answered.";
      SendText(res, res.status, sentence);
    });
    server_.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          SendText(res, 500, "The request could not be answered.");
        });
    // Nothing here writes: whatever the method, only GET and HEAD are
    // served.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.method != "GET" && req.method != "HEAD") {
        res.set_header("Allow", "GET, HEAD");
        SendText(res, 405, "Only GET is answered here.");
        return httplib::Server::HandlerResponse::Handled;
      }
      // Debian's httplib compresses every text answer with brotli at its
      // best (and slowest) quality when the client accepts it: most of a
      // second for the charting library, and a table's export made many
      // times slower. The page's files are sent as compressed at build
      // time; nothing else is compressed here (on the loopback it gains
      // nothing; a proxy in front compresses for the world). The request is
      // httplib's own (never const), so the header can be taken from it.
      const std::string accept_encoding = req.get_header_value("Accept-Encoding");
      const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
      const auto file = files_.find(req.path);
      if (file == files_.end()) return httplib::Server::HandlerResponse::Unhandled;
      SendFile(*file->second, accept_encoding, req, res);
      return httplib::Server::HandlerResponse::Handled;
    });

    server_.Get("/", [this](const httplib::Request&, httplib::Response& res) { Page(res); });
    server_.Get("/api/channels", [this](const httplib::Request&, httplib::Response& res) {
      SendJson(res, catalogue_json_);
    });
    server_.Get("/api/latest", [this](const httplib::Request&, httplib::Response& res) {
      // What the watcher read last (it looks five times a second): one
      // reading of the beacon for every page that opens, not one each.
      if (const auto published = feed_.latest()) {
        SendJson(res, *published);
        return;
      }
      std::string json;
      if (!Read([&] { return LatestBeaconJson(archive_, limits_, json); }, res)) return;
      SendJson(res, std::move(json));
    });
    server_.Get("/api/passes",
                [this](const httplib::Request& req, httplib::Response& res) { Passes(req, res); });
    server_.Get("/api/points",
                [this](const httplib::Request& req, httplib::Response& res) { Points(req, res); });
    server_.Get("/api/events",
                [this](const httplib::Request&, httplib::Response& res) { Events(res); });
    server_.Get("/beacons.csv",
                [this](const httplib::Request& req, httplib::Response& res) { Table(req, res); });
  }

  static std::string_view PageHtml() {
    for (const WebAsset& asset : WebAssets()) {
      if (asset.path == "/") return asset.body;
    }
    return {};
  }

  static void SendFile(const WebAsset& file, const std::string& accept_encoding,
                       const httplib::Request& req, httplib::Response& res) {
    const AssetAnswer answer = AnswerAsset(
        file, accept_encoding, req.get_header_value("If-None-Match"), req.get_param_value("v"));
    res.status = answer.status;
    res.set_header("Cache-Control", std::string(answer.cache_control));
    res.set_header("ETag", answer.etag);
    res.set_header("Vary", "Accept-Encoding");
    if (answer.status == 304) return;
    if (answer.gzip) res.set_header("Content-Encoding", "gzip");
    res.set_content(answer.body.data(), answer.body.size(), std::string(file.content_type));
  }

  // The page, with what its first view shows written into it: the channel
  // table, the latest beacon, the passes and the chart it opens with. Its
  // scripts then draw all of it at once, with no request for data.
  void Page(httplib::Response& res) {
    std::shared_ptr<const std::string> latest = feed_.latest();
    if (!latest) {
      std::string json;
      if (!Read([&] { return LatestBeaconJson(archive_, limits_, json); }, res)) return;
      latest = std::make_shared<const std::string>(std::move(json));
    }
    std::string passes;
    std::string chart;
    if (!CachedPasses(kPageDays, passes) || !CachedPageChart(chart)) {
      SendText(res, 503, "The archive could not be read now.");
      return;
    }
    const PageData blocks[] = {{"channels-data", catalogue_json_},
                               {"latest-data", *latest},
                               {"passes-data", passes},
                               {"chart-data", chart}};
    res.set_header("Cache-Control", "no-store");
    res.set_content(page_.Render(blocks), "text/html; charset=utf-8");
  }

  // The passes of the archive's last `days`: every page opens with them,
  // and a month of a busy network's receptions takes a tenth of a second to
  // gather.
  bool CachedPasses(int days, std::string& json) {
    return ReadOncePerChange(
        passes_[static_cast<std::size_t>(days)],
        [&](std::string& fresh) { return ReadPasses(days, fresh); }, json);
  }

  // The chart the page opens with, with the time it covers:
  // {"since_unix_ms":S,"until_unix_ms":U,"points":<as /api/points>}. The
  // page's script draws it when it wants that channel over that time.
  bool CachedPageChart(std::string& json) {
    return ReadOncePerChange(
        page_chart_,
        [&](std::string& fresh) {
          ArchiveTotals totals;
          if (!archive_.Totals(totals)) return false;
          if (!totals.last_unix_ms) {
            fresh = "null";
            return true;
          }
          const std::uint64_t last = *totals.last_unix_ms;
          const TimeRange range{last > kPageChartSpanMs ? last - kPageChartSpanMs : 0, last};
          std::string points;
          if (!ChannelPointsJson(archive_, {kPageChartChannel}, range, kPageChartColumns, points))
            return false;
          fresh = "{\"since_unix_ms\":" + std::to_string(*range.since_unix_ms) +
                  ",\"until_unix_ms\":" + std::to_string(last) + ",\"points\":" + points + "}";
          return true;
        },
        json);
  }

  // What `read` gives, read again only when the archive has changed since
  // it was last read (the live feed's count moved on).
  template <typename Reading>
  bool ReadOncePerChange(CachedReading& cached, const Reading& read, std::string& json) {
    const std::uint64_t generation = feed_.generation();
    {
      std::lock_guard lock(cache_lock_);
      if (cached.read && cached.generation == generation) {
        json = cached.json;
        return true;
      }
    }
    std::string fresh;
    {
      std::lock_guard lock(archive_lock_);
      if (!read(fresh)) return false;
    }
    std::lock_guard lock(cache_lock_);
    // Read at `generation` or later: a change that came meanwhile is read
    // again by the next request.
    cached = {true, generation, fresh};
    json = std::move(fresh);
    return true;
  }

  // The last days of the archive, up to its latest beacon: an archive whose
  // satellite went quiet still shows its last passes.
  bool ReadPasses(int days, std::string& json) {
    ArchiveTotals totals;
    if (!archive_.Totals(totals)) return false;
    if (!totals.last_unix_ms) {
      json = "[]";
      return true;
    }
    const std::uint64_t span = static_cast<std::uint64_t>(days) * 86'400'000u;
    const std::uint64_t last = *totals.last_unix_ms;
    const TimeRange range{last > span ? last - span : 0, last};
    return PassesJson(archive_, range, kMaxPassLines, json);
  }

  // Runs `read` on the archive, one worker at a time; false with a 503
  // answer when it could not be read.
  template <typename Reading>
  bool Read(const Reading& read, httplib::Response& res) {
    std::lock_guard lock(archive_lock_);
    if (read()) return true;
    SendText(res, 503, "The archive could not be read now.");
    return false;
  }

  // `since` and `until` of a request; false with a 400 answer.
  bool RangeOf(const httplib::Request& req, httplib::Response& res, TimeRange& range) {
    for (const char* name : {"since", "until"}) {
      if (!req.has_param(name)) continue;
      const std::string value = req.get_param_value(name);
      const auto time = parse_time_(value);
      if (!time) {
        SendText(res, 400, std::string(name) + " needs an ISO 8601 UTC time.");
        return false;
      }
      (name[0] == 's' ? range.since_unix_ms : range.until_unix_ms) = time;
    }
    if (range.since_unix_ms && range.until_unix_ms && *range.since_unix_ms > *range.until_unix_ms) {
      SendText(res, 400, "since is after until.");
      return false;
    }
    return true;
  }

  void Passes(const httplib::Request& req, httplib::Response& res) {
    int days = 7;
    if (req.has_param("days")) {
      const auto given = WholeNumber(req.get_param_value("days"));
      if (!given || *given < 1 || *given > kMaxPassDays) {
        SendText(res, 400, "days needs a whole number from 1 to 31.");
        return;
      }
      days = *given;
    }
    std::string json;
    if (!CachedPasses(days, json)) {
      SendText(res, 503, "The archive could not be read now.");
      return;
    }
    SendJson(res, std::move(json));
  }

  void Points(const httplib::Request& req, httplib::Response& res) {
    const std::size_t count = req.get_param_value_count("channel");
    if (count == 0 || count > kMaxChartChannels) {
      SendText(res, 400, "channel is needed, at most 8 times.");
      return;
    }
    std::vector<int> channels;
    for (std::size_t i = 0; i < count; ++i) {
      const auto channel = WholeNumber(req.get_param_value("channel", i));
      if (!channel || *channel < 0 || *channel >= kChannelCount) {
        SendText(res, 400, "channel needs a channel number from 0 to 92.");
        return;
      }
      channels.push_back(*channel);
    }
    int columns = 800;
    if (req.has_param("width")) {
      const auto width = WholeNumber(req.get_param_value("width"));
      if (!width || *width < 1 || *width > kMaxChartColumns) {
        SendText(res, 400, "width needs a whole number from 1 to 4000.");
        return;
      }
      columns = *width;
    }
    TimeRange range;
    if (!RangeOf(req, res, range)) return;
    std::string json;
    if (!Read([&] { return ChannelPointsJson(archive_, channels, range, columns, json); }, res)) {
      return;
    }
    SendJson(res, std::move(json));
  }

  void Events(httplib::Response& res) {
    auto slot = Slot::Take(live_clients_, settings_.max_live_clients);
    if (!slot) {
      res.set_header("Retry-After", "10");
      SendText(res, 503, "Too many pages follow the archive now; try again later.");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    // A proxy must pass each event on as it comes.
    res.set_header("X-Accel-Buffering", "no");
    auto seen = std::make_shared<std::uint64_t>(0);
    res.set_chunked_content_provider("text/event-stream",
                                     [this, slot, seen](std::size_t, httplib::DataSink& sink) {
                                       return SendEvents(*seen, sink);
                                     });
  }

  // Sends a follower the beacons after generation `seen`, or a comment
  // after a quiet while; false when the follower has gone.
  bool SendEvents(std::uint64_t& seen, httplib::DataSink& sink) {
    std::vector<std::shared_ptr<const std::string>> events;
    std::string text;
    switch (feed_.Next(seen, events, kKeepAliveEvery)) {
      case LiveFeed::Wait::kStopped:
        sink.done();
        return true;
      case LiveFeed::Wait::kQuiet:
        // A comment line keeps proxies from closing a quiet stream.
        text = ": still here\n\n";
        break;
      case LiveFeed::Wait::kNew:
        for (const auto& json : events) text += "event: beacon\ndata: " + *json + "\n\n";
        break;
    }
    return sink.write(text.data(), text.size());
  }

  void Table(const httplib::Request& req, httplib::Response& res) {
    TimeRange range;
    if (!RangeOf(req, res, range)) return;
    auto slot = Slot::Take(table_exports_, kMaxTableExports);
    if (!slot) {
      res.set_header("Retry-After", "10");
      SendText(res, 503, "Other tables are being sent now; try again later.");
      return;
    }
    auto opening = std::make_shared<ArchiveOpening>(
        OpenArchive(settings_.archive_name, ArchiveAccess::kExisting));
    if (!opening->archive) {
      SendText(res, 503, "The archive could not be read now.");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", "attachment; filename=\"beacons.csv\"");
    res.set_chunked_content_provider(
        "text/csv; charset=utf-8",
        [this, slot, opening, range](std::size_t, httplib::DataSink& sink) {
          bool sent = true;
          const bool read =
              WriteBeaconsCsv(*opening->archive, catalogue_, range, [&](std::string_view piece) {
                sent = sink.write(piece.data(), piece.size());
                return sent;
              });
          // A table cut short by a read error ends without its last chunk,
          // so that no client takes it for whole.
          if (!read || !sent) return false;
          sink.done();
          return true;
        });
  }

  // Publishes the latest beacon whenever the archive has new ones, as the
  // archive's follower tells: a server's LISTEN socket, a file's data
  // version asked a few times a second. Without a follower (it could not
  // be made, or was lost) the totals are asked instead.
  void Watch() {
    std::string ignored;
    std::unique_ptr<ArchiveNotifications> notifications =
        FollowArchive(settings_.archive_name, ignored);
    const auto period = std::chrono::milliseconds(settings_.poll_ms);
    // What the last look found: beacons, and the latest reception time.
    bool known = false;
    std::uint64_t known_beacons = 0;
    std::uint64_t known_last = 0;
    while (!feed_.stopping()) {
      bool check = !known || !notifications;
      if (notifications && notifications->socket() >= 0) {
        pollfd fd{notifications->socket(), POLLIN, 0};
        if (::poll(&fd, 1, settings_.poll_ms) <= 0) {
          if (!check) continue;
        }
      } else if (!feed_.Sleep(period)) {
        break;
      }
      if (notifications) {
        bool added = false;
        if (!notifications->Drain(added)) {
          notifications.reset();  // lost: ask the totals from here on
          added = true;
        }
        check = check || added;
      }
      if (!check) continue;
      {
        std::string json;
        std::lock_guard lock(archive_lock_);
        ArchiveTotals totals;
        if (!notifications) {
          if (!archive_.Totals(totals)) continue;
          const std::uint64_t last = totals.last_unix_ms.value_or(0);
          if (known && known_beacons == totals.beacons && known_last == last) continue;
          known_beacons = totals.beacons;
          known_last = last;
        }
        known = true;
        if (!LatestBeaconJson(archive_, limits_, json) || json == "null") continue;
        feed_.Publish(std::move(json));
      }
      // The next page to open finds its passes and chart read already.
      std::string unused;
      CachedPasses(kPageDays, unused);
      CachedPageChart(unused);
    }
  }

  Archive& archive_;
  const LimitSet& limits_;
  UtcTimeParser parse_time_;
  WebServerSettings settings_;
  ChannelCatalogue catalogue_;
  std::string catalogue_json_;
  std::mutex archive_lock_;
  LiveFeed feed_;
  PageTemplate page_;
  std::unordered_map<std::string_view, const WebAsset*> files_;  // by address, the page aside
  std::mutex cache_lock_;
  std::array<CachedReading, kMaxPassDays + 1> passes_;  // by days
  CachedReading page_chart_;
  std::atomic<int> live_clients_{0};
  std::atomic<int> table_exports_{0};
  int port_ = 0;
};

WebServer::WebServer(Archive& archive, const LimitSet& limits, UtcTimeParser parse_time,
                     WebServerSettings settings)
    : impl_(std::make_unique<Impl>(archive, limits, std::move(parse_time), std::move(settings))) {}

WebServer::~WebServer() = default;

bool WebServer::Bind(std::string& problem) { return impl_->Bind(problem); }
int WebServer::port() const { return impl_->port(); }
bool WebServer::Run(std::string& problem) { return impl_->Run(problem); }
void WebServer::Stop() { impl_->Stop(); }

}  // namespace tz4
