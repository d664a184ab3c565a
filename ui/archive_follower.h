// Following an archive as stations and programs add to it, whichever back
// end: a server's notifications watched by a socket notifier on the
// window's own event loop, a file's data version asked every second, so
// that the Trends window reloads when there is something new and never
// reads the archive in vain.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <memory>
#include <string>

#include "archive/archive.h"

namespace tz4 {

class ArchiveFollower : public QObject {
  Q_OBJECT

 public:
  // Follows the archive `name`; `problem()` says why not.
  ArchiveFollower(const std::string& name, QObject* parent = nullptr);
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
  QTimer poll_;  // for an archive with no socket to watch
  QString problem_;
};

}  // namespace tz4
