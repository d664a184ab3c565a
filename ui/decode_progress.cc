#include "ui/decode_progress.h"

#include <QProgressDialog>
#include <QWidget>
#include <algorithm>

namespace tz4 {

namespace {

// The dialog's bar counts in thousandths of the log: a QProgressDialog counts
// in int, and a log may be larger than 2 GB.
constexpr int kBarSteps = 1000;

QString Megabytes(std::uint64_t bytes) {
  return QString::number(static_cast<double>(bytes) / 1e6, 'f', 1) + " MB";
}

}  // namespace

DecodeProgress::~DecodeProgress() { delete dialog_.data(); }

QString DecodeProgress::BytesText(std::uint64_t bytes_read, std::uint64_t log_size) {
  if (log_size == 0) return Megabytes(bytes_read);
  return Megabytes(bytes_read) + " of " + Megabytes(log_size);
}

void DecodeProgress::Start(const QString& log_name, std::uint64_t log_size) {
  Finish();
  log_name_ = log_name;
  log_size_ = log_size;
  bytes_read_ = 0;
  beacons_ = 0;
  cancelled_ = false;
  since_start_.start();
}

void DecodeProgress::Update() {
  if (!since_start_.isValid() || cancelled_) return;
  if (!dialog_) {
    if (since_start_.elapsed() < delay_ms_) return;
    dialog_ = new QProgressDialog(window_);
    dialog_->setObjectName("DecodeProgress");
    dialog_->setWindowTitle(window_->windowTitle());
    dialog_->setWindowModality(Qt::NonModal);
    // Closed and reset here, at the end of the decode, not when the bar is
    // full: the last frames still follow the last byte read.
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumDuration(0);
    dialog_->setCancelButtonText("Cancel");
    // A log of unknown size shows a busy bar.
    dialog_->setRange(0, log_size_ > 0 ? kBarSteps : 0);
    // Cancel, Escape and the dialog's close button all cancel.
    connect(dialog_, &QProgressDialog::canceled, this, &DecodeProgress::Cancel);
    dialog_->show();
  }
  // The window's title follows the decode's share; the dialog's with it.
  if (dialog_->windowTitle() != window_->windowTitle()) {
    dialog_->setWindowTitle(window_->windowTitle());
  }
  dialog_->setLabelText(QStringLiteral("Decoding %1\n%2 read, %3 beacons so far")
                            .arg(log_name_, BytesText(bytes_read_, log_size_))
                            .arg(beacons_));
  if (log_size_ > 0) {
    const double share = static_cast<double>(bytes_read_) / static_cast<double>(log_size_);
    dialog_->setValue(static_cast<int>(std::min(share, 1.0) * kBarSteps));
  }
}

void DecodeProgress::Finish() {
  since_start_.invalidate();
  if (!dialog_) return;
  // Deleted later: Finish may run inside the dialog's own cancel signal.
  dialog_->hide();
  dialog_->deleteLater();
  dialog_.clear();
}

void DecodeProgress::Cancel() { cancelled_ = true; }

}  // namespace tz4
