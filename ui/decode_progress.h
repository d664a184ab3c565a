// The progress of a long decode: a small dialog with how much of the log has
// been read, how many beacons were found so far, and a Cancel button. A log
// of a pass decodes faster than the eye can follow, so the dialog only comes
// up once a decode has run for a while (about half a second): a short decode
// shows no flashing window.
//
// The dialog is not modal: while it is up, the main window's menus stay in
// reach, so that File, Exit and closing the window still end the program.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <optional>

class QWidget;

namespace tz4 {

class DecodeProgress : public QObject {
  Q_OBJECT

 public:
  explicit DecodeProgress(QWidget* window) : window_(window) {}
  ~DecodeProgress() override;

  // How long a decode runs before the dialog comes up.
  void SetDelay(int milliseconds) { delay_ms_ = milliseconds; }

  // A decode of the log `log_name` (shown as it stands) of `log_size` bytes
  // (0 when unknown) starts.
  void Start(const QString& log_name, std::uint64_t log_size);
  // The decode's position after a frame: cheap, as it runs for every frame.
  void Frame(std::uint64_t bytes_read, bool beacon) {
    bytes_read_ = bytes_read;
    if (beacon) ++beacons_;
  }
  // Brings the dialog up when the decode has run long enough, and writes the
  // position into it. Called where the window lets its events run.
  void Update();
  // The decode has ended: the dialog goes.
  void Finish();

  // Cancel was chosen in this decode: it ends at its next yield.
  bool cancelled() const { return cancelled_; }
  std::uint64_t bytes_read() const { return bytes_read_; }
  std::uint64_t log_size() const { return log_size_; }
  // The share of the log read, in whole percent; none when its size is
  // unknown.
  std::optional<int> Percent() const {
    if (log_size_ == 0) return std::nullopt;
    return static_cast<int>(std::min<std::uint64_t>(100, bytes_read_ * 100 / log_size_));
  }
  QProgressDialog* dialog() const { return dialog_.data(); }

  // "12.3 MB of 200.0 MB", or only the first part when the size is unknown.
  static QString BytesText(std::uint64_t bytes_read, std::uint64_t log_size);

 private:
  void Cancel();

  QWidget* window_;
  QPointer<QProgressDialog> dialog_;
  QElapsedTimer since_start_;
  int delay_ms_ = 500;
  QString log_name_;
  std::uint64_t log_size_ = 0;
  std::uint64_t bytes_read_ = 0;
  std::uint64_t beacons_ = 0;
  bool cancelled_ = false;
};

}  // namespace tz4
