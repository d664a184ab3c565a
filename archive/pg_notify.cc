// Following a server archive: a connection of its own that LISTENs for the
// notification every import sends with its commit.
#include "archive/libpq_on_demand.h"
#include "archive/pg_archive.h"
#include "archive/pg_server.h"
#include "archive/server_name.h"
#include "decoder/printable_text.h"

namespace tz4 {
namespace {

// Wraps a connection that has already run LISTEN. The caller waits on socket() and calls Drain
// when it is readable. Notifications only say that something changed, so their payloads are never
// read.
class PgNotifications final : public ArchiveNotifications {
 public:
  explicit PgNotifications(std::unique_ptr<pg::Connection> conn) : conn_(std::move(conn)) {}
  int socket() const override { return pq::PQsocket(conn_->get()); }
  bool Drain(bool& added) override {
    added = false;
    // PQconsumeInput returns 0 when the connection has failed. Otherwise it moves whatever the
    // server has sent into libpq's queue, where PQnotifies can find it.
    if (pq::PQconsumeInput(conn_->get()) == 0) {
      problem_ = "The connection to the archive was lost: " + conn_->Message() + ".";
      return false;
    }
    // Empties the queue so the next wait starts clean. Several commits since the last drain still
    // yield one `added`.
    while (PGnotify* notify = pq::PQnotifies(conn_->get())) {
      added = true;
      pq::PQfreemem(notify);
    }
    return true;
  }
  const std::string& problem() const override { return problem_; }

 private:
  std::unique_ptr<pg::Connection> conn_;
  std::string problem_;
};

}  // namespace

std::unique_ptr<ArchiveNotifications> ListenToArchive(const std::string& conninfo,
                                                      std::string& problem) {
  // Built before connecting, so that both failure messages below can name the server.
  const std::string name = QuotedPath(ServerNameForDisplay(conninfo));
  std::string why;
  std::unique_ptr<pg::Connection> conn = pg::Connection::Open(conninfo, why);
  if (!conn) {
    problem = "The archive " + name + " cannot be reached: " + why + ".";
    return nullptr;
  }
  const std::string listen = std::string("LISTEN ") + pg::kNotifyChannel;
  if (!conn->Exec(listen.c_str()).ok()) {
    problem = "The archive " + name + " cannot be followed: " + conn->Message() + ".";
    return nullptr;
  }
  return std::make_unique<PgNotifications>(std::move(conn));
}

}  // namespace tz4
