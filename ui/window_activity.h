// What the window is busy with: nothing, decoding a log (File, Open, a log
// dropped on the window or named at start, Add Open Log to Archive), or
// listening to a TNC. A decode and a live pass both fill the one frame
// store and scanner, and each yields to the window between frames, so
// every command can be chosen while one runs. This is the one place that
// says which may: each command asks it before it touches any file, field,
// title or archive, and the menus grey out what it refuses.
//
// It also makes the window's title, which must name the log whose values
// are shown, and say which log is being decoded or recorded meanwhile.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace tz4 {

class WindowActivity : public QObject {
  Q_OBJECT

 public:
  enum class Kind { kIdle, kDecoding, kListening };
  // Every command of the window that a decode or a live pass may bar.
  // Info, Write TLM File, Open Archive / Trends (a file or a server archive)
  // and Exit always run.
  enum class Command { kOpen, kListen, kStopListening, kAddToArchive };

  Kind kind() const { return kind_; }
  bool Decoding() const { return kind_ == Kind::kDecoding; }
  bool Listening() const { return kind_ == Kind::kListening; }

  // The sentence that tells why `command` cannot run now; none when it can.
  std::optional<QString> Refusal(Command command) const;
  bool Allows(Command command) const { return !Refusal(command).has_value(); }

  // A decode of the log `log_name` (as the title shows it) has started; its
  // share read so far, in whole percent (none while unknown), and its end.
  void StartDecoding(const QString& log_name);
  void SetDecodedShare(std::optional<int> percent);
  void EndDecoding();

  // Listening to `tnc` (host:port), recording into `log_name`; a connection
  // problem (empty: connected) and the end.
  void StartListening(const QString& log_name, const QString& tnc);
  void SetConnectionProblem(const QString& problem);
  void EndListening();

  // The window's title over the values of `shown_log` (empty before any log):
  //   midnight.kss — decoding big.kss (29 %) — Brenmoor TZ-4 Telemetry Decoder
  //   pass1.kss — listening to localhost:8001 — Brenmoor TZ-4 Telemetry Decoder
  QString Title(const QString& shown_log) const;

 signals:
  // The activity, the decode's share or the connection changed.
  void Changed();

 private:
  Kind kind_ = Kind::kIdle;
  QString log_name_;  // the log being decoded or recorded
  QString tnc_;
  QString connection_problem_;
  std::optional<int> percent_;
};

}  // namespace tz4
