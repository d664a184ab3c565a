#include "ui/archive_follower.h"

namespace tz4 {

// The time notifications are gathered before the window is told: a live
// pass commits a beacon at a time, and several stations may commit at once.
constexpr int kSettleMs = 100;
// How often a file archive's data version is asked: one cheap query.
constexpr int kPollMs = 1000;

ArchiveFollower::ArchiveFollower(const std::string& name, QObject* parent) : QObject(parent) {
  std::string problem;
  notifications_ = FollowArchive(name, problem);
  if (!notifications_) {
    problem_ = QString::fromStdString(problem);
    return;
  }
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  connect(&settle_, &QTimer::timeout, this, &ArchiveFollower::BeaconsAdded);
  if (notifications_->socket() < 0) {
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &ArchiveFollower::OnReadable);
    poll_.start();
    return;
  }
  notifier_ = new QSocketNotifier(static_cast<qintptr>(notifications_->socket()),
                                  QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &ArchiveFollower::OnReadable);
}

ArchiveFollower::~ArchiveFollower() {
  // The notifier goes before the socket it watches is closed.
  delete notifier_;
}

void ArchiveFollower::OnReadable() {
  bool added = false;
  if (!notifications_->Drain(added)) {
    problem_ = QString::fromStdString(notifications_->problem());
    if (notifier_ != nullptr) notifier_->setEnabled(false);
    poll_.stop();
    emit Lost(problem_);
    return;
  }
  if (added && !settle_.isActive()) settle_.start();
}

}  // namespace tz4
