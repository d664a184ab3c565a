// Start-up of the main window, its menus, the decode's notifications and
// what happens when the window closes.

#include "ui/form1.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeySequence>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include "ui/channel_chart.h"
#include "ui/info_dialog.h"
#include "ui/live_listener.h"
#include "ui/satellite_picture.h"

namespace tz4 {

namespace {

constexpr QSize kClientSize{1088, 832};

QString AskForLog(QWidget* parent, const QString& folder) {
  QFileDialog dialog(parent);
  SetUpLogDialog(dialog);
  dialog.setDirectory(folder);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles().value(0);
}

void ShowProblemBox(QWidget* parent, const QString& text) {
  QMessageBox::warning(parent, parent->windowTitle(), text);
}

void ShowInformationBox(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, parent->windowTitle(), text);
}

}  // namespace

// The open dialog: three filters with the logs first. The chosen name need
// not exist: a name that cannot be opened is reported after the decode like
// any other unreadable log.
//
// "All Files (*.*)" is the filter's name as the station's operators know it,
// but as a pattern "*.*" needs a "." in the name, and on Linux many captures
// have none (a recorder's "pass-0314"). Chosen, that filter lists every
// file. This needs Qt's own dialog, whose list the window can reach: a
// desktop's dialog would apply "*.*" as it stands.
void SetUpLogDialog(QFileDialog& dialog) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  const QStringList filters = {"Log Files (*.kss)", "Text Files (*.txt)", kAllFilesFilter};
  dialog.setNameFilters(filters);
  dialog.selectNameFilter(filters.front());
  dialog.selectFile(QString());
  // The dialog applies the chosen filter's patterns first, then tells of
  // the choice; every file is let through after it.
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                   [&dialog](const QString& filter) {
                     if (filter != kAllFilesFilter) return;
                     if (auto* files = dialog.findChild<QFileSystemModel*>())
                       files->setNameFilters({});
                   });
}

Form1::Form1(QWidget* parent)
    : QMainWindow(parent),
      state_(std::make_unique<DecoderState>()),
      file_chooser_([this](QWidget* owner) { return AskForLog(owner, last_folder_.path()); }),
      problem_notice_(ShowProblemBox),
      information_notice_(ShowInformationBox) {
  // The layout is drawn for the program's own faces; they must be known to
  // the font database before the first label asks for them.
  RegisterWindowFonts();
  setWindowTitle(kWindowCaption);
  // A log dropped on the window is opened as File, Open would.
  setAcceptDrops(true);
  setWindowIcon(ApplicationIcon());
  // A fixed border with a minimise button and no maximise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);

  // The catalogue comes first: the display kinds decide the widths of the
  // value fields, and the names and units go into the labels.
  BuildChannelCatalogue(state_->catalogue);

  auto* client = new QWidget(this);
  client->setObjectName("Form1Client");
  client->setFixedSize(kClientSize);
  setCentralWidget(client);
  BuildForm1Layout(client, state_->catalogue, widgets_);
  BuildMenus();
  WriteCatalogueLabels();

  // The window's own wiring: the browser, the option buttons, the chart.
  connect(widgets_.hscroll1, &BrowserScrollBar::Change, this, &Form1::HScroll1_Change);
  connect(widgets_.option2, &OptionButtonArray::Click, this, &Form1::Option2_Click);
  connect(widgets_.chart, &ChannelChart::RowClicked, this, &Form1::ShowChartedBeacon);
  widgets_.chart->SetLastFolder(&last_folder_);
  SetUpLimitsWatch();
  connect(&activity_, &WindowActivity::Changed, this, &Form1::UpdateTitleAndMenus);
  UpdateTitleAndMenus();

  setFixedSize(sizeHint());
  if (const QScreen* screen = this->screen()) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

Form1::~Form1() {
  // The info dialog is a window of its own (it may outlive a closed main
  // window); it goes with the program.
  delete info_dialog_.data();
}

void Form1::BuildMenus() {
  QMenuBar* bar = menuBar();
  // The menus in the window's own face as well, whatever the desktop's.
  bar->setFont(DialogFont());

  QMenu* file = bar->addMenu("File");
  file->setObjectName("MnuFile");
  file->setFont(DialogFont());
  menu_file_open_ = file->addAction("Open");
  menu_file_open_->setObjectName("MenuFileOpen");
  menu_file_open_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  menu_file_exit_ = file->addAction("Exit");
  menu_file_exit_->setObjectName("MenuFileExit");
  menu_file_exit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  LiveWindow& live_window = *this;
  live_ =
      std::make_unique<LiveListener>(live_window, activity_, last_folder_, file, menu_file_exit_);

  QMenu* settings = bar->addMenu("Settings");
  settings->setObjectName("MnuSettings");
  settings->setFont(DialogFont());
  // The check mark is the report setting itself: the decode reads it here.
  write_tlm_file_ = settings->addAction("Write TLM File");
  write_tlm_file_->setObjectName("WriteTLMFile");
  write_tlm_file_->setCheckable(true);
  write_tlm_file_->setChecked(true);
  mnu_limits_ = settings->addAction("Limits\u2026");
  mnu_limits_->setObjectName("MnuLimits");
  mnu_open_limits_ = settings->addAction("Open Limits\u2026");
  mnu_open_limits_->setObjectName("MnuOpenLimits");
  mnu_reload_limits_ = settings->addAction("Reload Limits");
  mnu_reload_limits_->setObjectName("MnuReloadLimits");

  QMenu* archive = bar->addMenu("Archive");
  archive->setObjectName("MnuArchive");
  archive->setFont(DialogFont());
  menu_archive_trends_ = archive->addAction("Open Archive / Trends...");
  menu_archive_trends_->setObjectName("MenuArchiveTrends");
  menu_archive_server_trends_ = archive->addAction("Open Server Archive / Trends...");
  menu_archive_server_trends_->setObjectName("MenuArchiveServerTrends");
  menu_archive_add_ = archive->addAction("Add Open Log to Archive...");
  menu_archive_add_->setObjectName("MenuArchiveAddLog");

  // Info is a command on the menu bar itself, with no menu under it.
  mnu_info_ = bar->addAction("Info");
  mnu_info_->setObjectName("MnuInfo");

  // Menu commands.
  connect(menu_file_open_, &QAction::triggered, this, &Form1::MenuFileOpen_Click);
  connect(menu_file_exit_, &QAction::triggered, this, &Form1::MenuFileExit_Click);
  connect(mnu_info_, &QAction::triggered, this, &Form1::MnuInfo_Click);
  connect(mnu_limits_, &QAction::triggered, this, &Form1::MnuLimits_Click);
  connect(mnu_open_limits_, &QAction::triggered, this, &Form1::MnuOpenLimits_Click);
  connect(mnu_reload_limits_, &QAction::triggered, this, &Form1::MnuReloadLimits_Click);
  connect(menu_archive_trends_, &QAction::triggered, this, &Form1::MenuArchiveTrends_Click);
  connect(menu_archive_server_trends_, &QAction::triggered, this,
          &Form1::MenuArchiveServerTrends_Click);
  connect(menu_archive_add_, &QAction::triggered, this, &Form1::MenuArchiveAddLog_Click);
}

// The catalogue's names and units into the labels. The first four value
// fields are emptied with them, each time: after a File, Open they stay empty
// until a beacon is shown again.
void Form1::WriteCatalogueLabels() {
  const ChannelCatalogue& catalogue = state_->catalogue;
  for (int i = 0; i < kCatalogueSize; ++i) {
    widgets_.label1[static_cast<std::size_t>(i)]->setText(
        QString::fromStdString(catalogue[i].Name));
  }
  for (int i = 0; i < kChannelCount; ++i) {
    widgets_.label2[static_cast<std::size_t>(i)]->setText(
        QString::fromStdString(catalogue[i].Unit));
  }
  for (std::size_t i = 0; i <= 3; ++i) widgets_.text1[i]->clear();
}

// --- The decode's window side ----------------------------------------------

void Form1::ShowDecodeBusy() {
  busy_.Show();
  since_events_.invalidate();  // the decode's first yield lets events run
}

// The user sees the "Source Call" field only when the window's events run,
// so the text is set then: a log of a million frames would otherwise spend
// most of its decode laying out texts that are never drawn.
void Form1::ShowScannedFrame(const CallsignField& source) {
  pending_source_ = source.address();
  source_pending_ = true;
}

void Form1::ShowPendingSource() {
  if (!source_pending_) return;
  source_pending_ = false;
  ShowSourceCall(pending_source_);
}

// A callsign is six bytes from the air: any of them may be a control byte
// (a damaged or foreign frame), which a field would draw as a box or not at
// all. They are shown as \xHH, as the command line lists frames, whether
// the frame comes from a log or from a TNC.
void Form1::ShowSourceCall(const CallsignField::Address& address) {
  const CallsignText text = CallsignTextOf(address.data());
  SetFieldText(widgets_.SourceCallField(), QString::fromStdString(PrintableText(text.view())));
}

// Runs for every frame: the progress only notes where the decode is.
void Form1::FrameHandled(const ScannedFrame& frame) {
  progress_.Frame(frame.bytes_read, frame.accepted);
}

// The decode yields after every frame; the events run at most every few
// milliseconds, which no one can tell from every frame and which lets a
// large log decode at nearly the speed of the command line. The first yield
// of a decode always runs them.
//
// Even asking the clock costs as much as scanning a short frame, so it is
// asked every 256 yields only: a frame takes well under a microsecond
// (a beacon with its report block and table row a few), so the events
// still run within a few milliseconds of being due.
void Form1::YieldToWindow() {
  constexpr qint64 kEventInterval = 10'000'000;  // ns
  constexpr int kYieldsPerClockCheck = 256;
  if (since_events_.isValid()) {
    if (++yields_since_clock_ < kYieldsPerClockCheck) return;
    yields_since_clock_ = 0;
    if (since_events_.nsecsElapsed() < kEventInterval) return;
  }
  yields_since_clock_ = 0;
  ShowPendingSource();
  progress_.Update();
  activity_.SetDecodedShare(progress_.Percent());
  Yield();
  since_events_.start();
}

bool Form1::WriteTlmFileOn() const { return write_tlm_file_->isChecked(); }

// --- Closing ----------------------------------------------------------------

// Closing the window in the middle of a decode ends the program as Exit does:
// the decode stops at its yield with the log closed and the report holding
// whole blocks, and no result is brought up. Otherwise the window just
// closes, and the program ends with its last window.
void Form1::closeEvent(QCloseEvent* event) {
  if (activity_.Decoding()) EndProgramNow();
  event->accept();
}

// A file dropped from a file manager: one local file, opened once the drop
// has finished, so that the file manager is not kept waiting for the decode.
namespace {

QString DroppedLog(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
  return urls.front().toLocalFile();
}

}  // namespace

// While a log decodes or a pass is recorded the window takes no drop, as
// File, Open is greyed out then.
void Form1::dragEnterEvent(QDragEnterEvent* event) {
  if (activity_.Allows(WindowActivity::Command::kOpen) &&
      !DroppedLog(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  }
}

void Form1::dropEvent(QDropEvent* event) {
  const QString path = DroppedLog(event->mimeData());
  if (path.isEmpty()) return;
  if (Refused(activity_.Refusal(WindowActivity::Command::kOpen))) return;
  event->acceptProposedAction();
  QTimer::singleShot(0, this, [this, path] { OpenLog(path); });
}

// The title names the log whose values are shown, and what runs meanwhile;
// each command the activity bars is greyed out.
void Form1::UpdateTitleAndMenus() {
  setWindowTitle(activity_.Title(shown_log_));
  menu_file_open_->setEnabled(activity_.Allows(WindowActivity::Command::kOpen));
  menu_archive_add_->setEnabled(activity_.Allows(WindowActivity::Command::kAddToArchive));
}

bool Form1::Refused(const std::optional<QString>& refusal) {
  if (!refusal) return false;
  problem_notice_(this, *refusal);
  return true;
}

void Form1::EndProgramNow() {
  stop_requested_ = true;
  if (ending_) return;
  ending_ = true;
  EndProgram();
}

}  // namespace tz4
