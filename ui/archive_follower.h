// Following a server archive as stations add to it: a connection that
// LISTENs for the notification every commit of beacons sends, watched by a
// socket notifier on the window's own event loop, so that the Trends window
// reloads when there is something new and never asks the table in vain.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <memory>
#include <string>

#include "archive/pg_archive.h"

namespace tz4 {

class ArchiveFollower : public QObject {
  Q_OBJECT

 public:
  // Listens on the server archive `conninfo`; `problem()` says why not.
  ArchiveFollower(const std::string& conninfo, QObject* parent = nullptr);
  ~ArchiveFollower() override;

  bool following() const { return notifications_ != nullptr; }
  const QString& problem() const { return problem_; }

 signals:
  // Beacons were committed by some station. Notifications that come close
  // together (a burst of live beacons) are told once.
  void BeaconsAdded();
  // The connection was lost: no more is followed.
  void Lost(const QString& problem);

 private:
  void OnReadable();

  std::unique_ptr<ArchiveNotifications> notifications_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer settle_;
  QString problem_;
};

}  // namespace tz4
