#include "ui/live_listener.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSignalBlocker>
#include <QStringList>

#include "decoder/kiss_timestamp.h"
#include "live/kiss_tcp_client.h"
#include "live/live_recording.h"
#include "ui/form1.h"

namespace tz4 {

LiveListener::LiveListener(Form1& form, QMenu* file_menu, QAction* before)
    : form_(form),
      chooser_([this](QWidget* parent) { return AskWhereToListen(parent, last_folder_); }),
      last_folder_(QDir::homePath()) {
  listen_ = new QAction("Listen to TNC…", file_menu);
  listen_->setObjectName("MenuFileListen");
  stop_ = new QAction("Stop Listening", file_menu);
  stop_->setObjectName("MenuFileStopListening");
  stop_->setEnabled(false);
  file_menu->insertAction(before, listen_);
  file_menu->insertAction(before, stop_);
  connect(listen_, &QAction::triggered, this, &LiveListener::MenuListen_Click);
  connect(stop_, &QAction::triggered, this, &LiveListener::MenuStopListening_Click);
  retry_.setSingleShot(true);
  retry_.setInterval(1000);
  connect(&retry_, &QTimer::timeout, this, &LiveListener::Connect);
}

LiveListener::~LiveListener() { Stop(); }

bool LiveListener::connected() const { return client_ && client_->connected() && !down_; }

void LiveListener::MenuListen_Click() {
  if (listening() || form_.decoding_) return;
  const std::optional<ListenRequest> request = chooser_(&form_);
  if (!request) return;
  last_folder_ = QFileInfo(request->log_path).absolutePath();

  const std::string log_path = QFile::encodeName(request->log_path).toStdString();
  recording_ = std::make_unique<LiveRecording>(*form_.state_, *this, StoreOrder::kNewestBeacons);
  std::vector<std::string> problems;
  LiveFiles files;
  files.log_path = log_path;
  files.report = WriteTlmFileOn();
  if (!recording_->Start(files, problems, this)) {
    recording_.reset();
    QStringList lines;
    for (const std::string& problem : problems) lines << QString::fromStdString(problem);
    form_.problem_notice_(&form_, lines.join('\n'));
    return;
  }
  if (files.report) form_.report_path_ = recording_->report_path();

  client_ = std::make_unique<KissTcpClient>(
      TncAddress{request->host.toStdString(), static_cast<std::uint16_t>(request->port)});
  tnc_text_ = QString::fromStdString(PrintableText(TncAddressText(client_->address())));
  base_title_ = form_.windowTitle();
  form_.menu_file_open_->setEnabled(false);
  listen_->setEnabled(false);
  stop_->setEnabled(true);
  down_ = false;
  // What the log held already is on show, the newest beacon first.
  new_beacons_ = 0;
  form_.widgets_.hscroll1->setEnabled(true);
  form_.widgets_.hscroll1->SetMaximum(form_.state_->store.count);
  {
    const QSignalBlocker quiet(form_.widgets_.hscroll1);
    form_.widgets_.hscroll1->setValue(form_.state_->store.count);
  }
  ShowBeacons();
  Connect();
}

void LiveListener::MenuStopListening_Click() {
  if (!listening()) return;
  std::vector<std::string> problems;
  notifier_.reset();
  client_.reset();
  retry_.stop();
  recording_->Finish(problems);
  recording_.reset();
  form_.setWindowTitle(base_title_);
  form_.menu_file_open_->setEnabled(true);
  listen_->setEnabled(true);
  stop_->setEnabled(false);
  if (!problems.empty()) {
    QStringList lines;
    for (const std::string& problem : problems) lines << QString::fromStdString(problem);
    form_.problem_notice_(&form_, lines.join('\n'));
  }
}

// Leaving the program ends the recording with whole frames and blocks.
void LiveListener::Stop() {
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
  if (!client_) return;
  if (client_->Connect() == KissTcpClient::Event::kConnectFailed) {
    ConnectionDown("no TNC answers");
    return;
  }
  WatchSocket();
}

void LiveListener::WatchSocket() {
  notifier_.reset();
  if (client_->fd() < 0) return;
  const auto type = client_->connecting() ? QSocketNotifier::Write : QSocketNotifier::Read;
  notifier_ = std::make_unique<QSocketNotifier>(client_->fd(), type);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &LiveListener::OnSocketReady);
}

void LiveListener::OnSocketReady() {
  if (!client_ || !recording_) return;
  std::vector<std::uint8_t> data;
  const bool was_connecting = client_->connecting() || !connected();
  const KissTcpClient::Event event = client_->OnReady(data);
  if (!data.empty()) {
    new_beacons_ = 0;
    const int count_before = form_.state_->store.count;
    const int value_before = form_.widgets_.hscroll1->value();
    const bool ok = recording_->Receive(data, NowUnixMs());
    if (new_beacons_ > 0) {
      // The operator who stands on the newest beacon follows the pass;
      // one who went back keeps the beacon he looks at, which moves down
      // a slot for every beacon that pushed the oldest out of the store.
      BrowserScrollBar& bar = *form_.widgets_.hscroll1;
      const int count = form_.state_->store.count;
      const int pushed_out = count_before + new_beacons_ - count;
      const bool following = count_before == 0 || value_before >= count_before;
      bar.setEnabled(true);
      bar.SetMaximum(count);
      const QSignalBlocker quiet(&bar);
      bar.setValue(following ? count : std::max(1, value_before - pushed_out));
      ShowBeacons();
    }
    if (!ok) {
      const std::string reason = recording_->log_error().message();
      MenuStopListening_Click();
      form_.problem_notice_(&form_, "Recording stopped: the log could not be written (" +
                                        QString::fromStdString(reason) + ").");
      return;
    }
  }
  switch (event) {
    case KissTcpClient::Event::kConnected:
      down_ = false;
      UpdateTitle();
      WatchSocket();
      break;
    case KissTcpClient::Event::kLost:
      recording_->ConnectionLost();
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
    down_reason_ = what + " (" + QString::fromStdString(client_->error().message()) + ")";
    UpdateTitle();
  }
  retry_.start();
}

void LiveListener::UpdateTitle() {
  QString title = base_title_ + " — listening to " + tnc_text_;
  if (down_) title += " — " + down_reason_ + ", retrying every second";
  form_.setWindowTitle(title);
}

void LiveListener::ShowScannedFrame(const CallsignField& field) {
  const std::string_view source = field.text();
  SetFieldText(form_.widgets_.SourceCallField(),
               QString::fromLatin1(source.data(), static_cast<qsizetype>(source.size())));
}

bool LiveListener::WriteTlmFileOn() const { return form_.WriteTlmFileOn(); }

bool LiveListener::Write(const ReceivedBeacon&) {
  ++new_beacons_;
  return true;
}

// The beacon on show, the counter and the chart of the selected channel.
void LiveListener::ShowBeacons() {
  form_.HScroll1_Change();
  int channel = 0;
  for (int k = 0; k < kChannelCount; ++k) {
    if (form_.widgets_.option2->Value(k)) channel = k;
  }
  form_.ChartChannel(channel);
}

}  // namespace tz4
