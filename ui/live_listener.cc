/*
 * Drives a live pass from the window. A menu click asks where to listen, starts a LiveRecording
 * into the chosen log, then creates a KissTcpClient and connects. A QSocketNotifier on the
 * client's descriptor calls OnSocketReady, which hands the received bytes to the recording. The
 * recording is given this object as its beacon sink and notifications, so Write and
 * ShowScannedFrame are called back while it decodes. A failed or lost connection sets down_ and
 * starts the one-second single-shot retry_ timer, whose timeout calls Connect again; Stop
 * Listening or the destructor tears it all down.
 */
#include "ui/live_listener.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QStringList>

#include "decoder/kiss_timestamp.h"
#include "live/kiss_tcp_client.h"
#include "live/live_recording.h"
#include "ui/form1.h"
#include "ui/last_folder.h"
#include "ui/window_activity.h"

namespace tz4 {

namespace {

// Joins the problem texts one per line for a single message; an empty list gives an empty string.
QString Lines(const std::vector<std::string>& texts) {
  QStringList lines;
  for (const std::string& text : texts) lines << QString::fromStdString(text);
  return lines.join('\n');
}

}  // namespace

// The default chooser asks with the dialog, opening in the folder last remembered;
// SetListenChooser can replace it.
LiveListener::LiveListener(LiveWindow& window, WindowActivity& activity, LastFolder& last_folder,
                           QMenu* file_menu, QAction* before)
    : window_(window),
      activity_(activity),
      last_folder_(last_folder),
      chooser_([this](QWidget* parent) { return AskWhereToListen(parent, last_folder_.path()); }) {
  listen_ = new QAction("Listen to TNC…", file_menu);
  listen_->setObjectName("MenuFileListen");
  stop_ = new QAction("Stop Listening", file_menu);
  stop_->setObjectName("MenuFileStopListening");
  file_menu->insertAction(before, listen_);
  file_menu->insertAction(before, stop_);
  connect(listen_, &QAction::triggered, this, &LiveListener::MenuListen_Click);
  connect(stop_, &QAction::triggered, this, &LiveListener::MenuStopListening_Click);
  // The menu actions follow the window activity, and are set once here so they start in the right
  // state.
  connect(&activity_, &WindowActivity::Changed, this, &LiveListener::UpdateActions);
  UpdateActions();
  // Single shot: each failure restarts it in ConnectionDown, so attempts repeat one second apart
  // only while the connection stays down.
  retry_.setSingleShot(true);
  retry_.setInterval(1000);
  connect(&retry_, &QTimer::timeout, this, &LiveListener::Connect);
}

LiveListener::~LiveListener() { Stop(); }

void LiveListener::UpdateActions() {
  listen_->setEnabled(activity_.Allows(WindowActivity::Command::kListen));
  stop_->setEnabled(activity_.Allows(WindowActivity::Command::kStopListening));
}

// A client whose last attempt failed counts as not connected until a kConnected event clears
// down_.
bool LiveListener::connected() const { return client_ && client_->connected() && !down_; }

// Refused before the dialog while a log decodes or a pass is recorded: both
// would fill the one frame store.
void LiveListener::MenuListen_Click() {
  if (const std::optional<QString> refusal = activity_.Refusal(WindowActivity::Command::kListen)) {
    window_.TellProblem(*refusal);
    return;
  }
  const std::optional<ListenRequest> request = chooser_(window_.DialogParent());
  if (!request) return;
  // The folder is remembered before the recording starts, so it is offered again even if the start
  // fails.
  last_folder_.Remember(request->log_path);

  const std::string log_path = QFile::encodeName(request->log_path).toStdString();
  recording_ =
      std::make_unique<LiveRecording>(window_.LiveState(), *this, StoreOrder::kNewestBeacons);
  std::vector<std::string> problems;
  RunFiles files;
  files.log_path = log_path;
  files.report = WriteTlmFileOn();
  // Only the recording exists yet, so dropping it undoes the attempt; the client is made only once
  // the log is open.
  if (!recording_->Start(files, problems, this)) {
    recording_.reset();
    window_.TellProblem(Lines(problems));
    return;
  }

  client_ = std::make_unique<KissTcpClient>(
      TncAddress{request->host.toStdString(), static_cast<std::uint16_t>(request->port)});
  // A fresh pass starts as not down, so its first failure is reported in the title.
  down_ = false;
  new_beacons_ = 0;
  activity_.StartListening(
      LogNameText(log_path),
      QString::fromStdString(PrintableText(TncAddressText(client_->address()))));
  // The log's earlier contents are shown before the first attempt, so they appear even while no
  // TNC answers.
  window_.ShowLiveStart(log_path);
  Connect();
}

void LiveListener::MenuStopListening_Click() {
  if (!listening()) return;
  std::vector<std::string> problems;
  // The notifier goes before the client so nothing watches a closed descriptor; the recording
  // finishes after no more data can arrive.
  notifier_.reset();
  client_.reset();
  retry_.stop();
  recording_->Finish(problems);
  recording_.reset();
  activity_.EndListening();
  if (!problems.empty()) window_.TellProblem(Lines(problems));
}

// Leaving the program ends the recording with whole frames and blocks.
void LiveListener::Stop() {
  // The same teardown without telling the activity or showing problems; when not listening only
  // the resets run.
  notifier_.reset();
  client_.reset();
  retry_.stop();
  if (recording_) {
    std::vector<std::string> ignored;
    recording_->Finish(ignored);
    recording_.reset();
  }
}

void LiveListener::Connect() {
  // Guards a timeout that fires after the client was dropped.
  if (!client_) return;
  if (client_->Connect() == KissTcpClient::Event::kConnectFailed) {
    ConnectionDown("no TNC answers");
    return;
  }
  WatchSocket();
}

void LiveListener::WatchSocket() {
  // Rebuilding the notifier lets the watched direction switch from write to read.
  notifier_.reset();
  if (client_->fd() < 0) return;
  // A non-blocking connect reports completion by becoming writable; once connected, arriving
  // frames make it readable.
  const auto type = client_->connecting() ? QSocketNotifier::Write : QSocketNotifier::Read;
  notifier_ = std::make_unique<QSocketNotifier>(client_->fd(), type);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &LiveListener::OnSocketReady);
}

void LiveListener::OnSocketReady() {
  if (!client_ || !recording_) return;
  std::vector<std::uint8_t> data;
  // Taken before OnReady changes the client, so the kNothing case can tell that an attempt was in
  // progress.
  const bool was_connecting = client_->connecting() || !connected();
  const KissTcpClient::Event event = client_->OnReady(data);
  if (!data.empty()) {
    // Write, called by the recording for each stored beacon, counts into this, so the window is
    // updated once per chunk.
    new_beacons_ = 0;
    const int count_before = window_.LiveState().store.count;
    const bool ok = recording_->Receive(data, NowUnixMs());
    if (new_beacons_ > 0) window_.ShowLiveBeacons(count_before, new_beacons_);
    // The reason is copied first because the stop destroys the recording; the menus are back to
    // idle before the message shows.
    if (!ok) {
      const std::string reason = recording_->log_error().message();
      MenuStopListening_Click();
      window_.TellProblem("Recording stopped: the log could not be written (" +
                          QString::fromStdString(reason) + ").");
      return;
    }
  }
  switch (event) {
    case KissTcpClient::Event::kConnected:
      down_ = false;
      activity_.SetConnectionProblem(QString());
      WatchSocket();
      break;
    case KissTcpClient::Event::kLost:
      recording_->ConnectionLost();
      // The dead descriptor is no longer watched; the next Connect makes a new notifier.
      notifier_.reset();
      ConnectionDown("connection lost");
      break;
    case KissTcpClient::Event::kConnectFailed:
      notifier_.reset();
      ConnectionDown("no TNC answers");
      break;
    case KissTcpClient::Event::kNothing:
      // A refused address of several: the next one is being tried.
      if (was_connecting && client_->fd() >= 0) WatchSocket();
      break;
    case KissTcpClient::Event::kData:
      break;
  }
}

void LiveListener::ConnectionDown(const QString& what) {
  // Said once per outage, in the title; the retries stay quiet.
  if (!down_) {
    down_ = true;
    activity_.SetConnectionProblem(what + " (" +
                                   QString::fromStdString(client_->error().message()) + ")");
  }
  // Every failure restarts the timer, so the next attempt comes one second later.
  retry_.start();
}

void LiveListener::ShowScannedFrame(const CallsignField& source) { window_.ShowLiveSource(source); }

bool LiveListener::WriteTlmFileOn() const { return window_.WriteTlmFileOn(); }

bool LiveListener::Write(const ReceivedBeacon&) {
  ++new_beacons_;
  return true;
}

}  // namespace tz4
