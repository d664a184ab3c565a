// File, Listen to TNC…: where the TNC is and which log to record into.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

class QWidget;

namespace tz4 {

struct ListenRequest {
  QString host;
  int port = 0;
  QString log_path;
};

// "tz4-2026-12-13T0930Z.kss": the pass's UTC start, to the minute, so that
// the logs of a day sort in order and never meet.
QString DatedLogName(const QDateTime& utc);

// Asks for host, port and log, offering localhost, 8001 (Dire Wolf's KISS
// TCP port) and a dated log in `folder`. Empty when the user cancelled.
std::optional<ListenRequest> AskWhereToListen(QWidget* parent, const QString& folder);

}  // namespace tz4
