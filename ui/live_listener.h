// Listening to a TNC from the window: File, Listen to TNC… connects to its
// KISS TCP port, records every frame into a log and decodes each as it
// arrives, through the same recording as `tz4-decode --kiss-tcp`. The window
// follows the pass: the counter and the scroll range grow, the newest beacon
// is shown unless the operator has gone back to an older one, the chart of
// the selected channel grows and Source Call follows each frame. The store
// keeps the newest 200 beacons. A lost connection is shown in the title and
// tried again every second; File, Stop Listening ends it.
//
// The Qt-free client is driven by a socket notifier and a timer, so that the
// window and the command line share one client, one reconnection rule and
// one recording.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "decoder/beacon_sink.h"
#include "decoder/decode_log_file.h"
#include "ui/listen_dialog.h"

class QAction;
class QMenu;

namespace tz4 {

class KissTcpClient;
class LastFolder;
class LiveRecording;
class WindowActivity;

// What a live pass needs of the window: the frame store it fills, and the
// fields it follows. The main window implements it.
class LiveWindow {
 public:
  virtual DecoderState& LiveState() = 0;
  virtual bool WriteTlmFileOn() const = 0;
  // The recording of `log_path` has started with what the log held already
  // decoded into the store: the newest of it is shown, or no beacon.
  virtual void ShowLiveStart(const std::string& log_path) = 0;
  // `added` beacons were stored, the store holding `count_before` before.
  virtual void ShowLiveBeacons(int count_before, int added) = 0;
  virtual void ShowLiveSource(const CallsignField& source) = 0;
  virtual void TellProblem(const QString& text) = 0;
  virtual QWidget* DialogParent() = 0;

 protected:
  ~LiveWindow() = default;
};

class LiveListener : public QObject, public DecodeNotifications, public BeaconSink {
  Q_OBJECT

 public:
  using ListenChooser = std::function<std::optional<ListenRequest>(QWidget* parent)>;

  // Adds Listen to TNC… and Stop Listening to `file_menu`, before `before`;
  // `activity` says when they may run, and hears of the pass.
  LiveListener(LiveWindow& window, WindowActivity& activity, LastFolder& last_folder,
               QMenu* file_menu, QAction* before);
  ~LiveListener() override;

  void MenuListen_Click();
  void MenuStopListening_Click();

  void SetListenChooser(ListenChooser chooser) { chooser_ = std::move(chooser); }
  bool listening() const { return recording_ != nullptr; }
  bool connected() const;

  // The decode's side, for the frames of the pass.
  void ShowDecodeBusy() override {}
  void ShowScannedFrame(const CallsignField& source) override;
  void YieldToWindow() override {}
  bool WriteTlmFileOn() const override;
  // Every beacon, after the store has it.
  bool Write(const ReceivedBeacon& beacon) override;

 private:
  void Connect();
  void WatchSocket();
  void OnSocketReady();
  void ConnectionDown(const QString& what);
  void UpdateActions();
  void Stop();

  LiveWindow& window_;
  WindowActivity& activity_;
  QAction* listen_ = nullptr;
  QAction* stop_ = nullptr;
  LastFolder& last_folder_;
  ListenChooser chooser_;

  std::unique_ptr<KissTcpClient> client_;
  std::unique_ptr<LiveRecording> recording_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer retry_;
  bool down_ = false;
  int new_beacons_ = 0;
};

}  // namespace tz4
