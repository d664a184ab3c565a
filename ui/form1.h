// The main window `Form1`: every field of one decoded beacon, grouped by the
// satellite's subsystems, the chart of one channel over all beacons of the
// log, the frame browser and the menus.
//
// The window owns the program-wide decoder state and is the decode's window
// side: it shows the busy pointer and each frame's source callsign, lets
// events run between frames, and answers the Write TLM File setting and
// whether the program is closing.
//
// The member functions are grouped by concern over several files:
// form1.cc (start-up, notifications, closing), frame_browser.cc (the scroll
// bar and the value display), channel_selection.cc (option buttons and the
// chart), commands.cc (the menu commands), archive_commands.cc (the Archive
// menu) and live_view.cc (the fields during a live pass).
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "limits/limits.h"
#include "ui/channel_chart.h"
#include "ui/decode_progress.h"
#include "ui/decoder_headers.h"
#include "ui/form1_widgets.h"
#include "ui/last_folder.h"
#include "ui/live_listener.h"
#include "ui/toolkit.h"
#include "ui/window_activity.h"

class QAction;
class QCloseEvent;
class QFileDialog;
class QFileSystemWatcher;
class QDragEnterEvent;
class QDropEvent;

namespace tz4 {

class ArchiveStep;
class BeaconSink;
class Form2;
class LimitsDialog;

// The window's caption; after a decode the log's file name stands before it.
inline constexpr char kWindowCaption[] = "Brenmoor TZ-4 Telemetry Decoder";
inline constexpr char kAllFilesFilter[] = "All Files (*.*)";

// Sets up the File, Open dialog: its filters, the logs' first.
void SetUpLogDialog(QFileDialog& dialog);

// The file name of a log as the title shows it: bytes outside printable
// ASCII as \xHH.
QString LogNameText(std::string_view log_path);

class Form1 : public QMainWindow, public DecodeNotifications, private LiveWindow {
  Q_OBJECT

 public:
  // Asks the user for a log; an empty text when the user cancelled.
  using FileChooser = std::function<QString(QWidget* parent)>;
  // Tells the user what went wrong, or (as a notice) what was done, in one
  // message.
  using ProblemNotice = std::function<void(QWidget* parent, const QString& text)>;
  using InformationNotice = ProblemNotice;

  explicit Form1(QWidget* parent = nullptr);
  ~Form1() override;

  // The decode's window side.
  void ShowDecodeBusy() override;
  void ShowScannedFrame(const CallsignField& source) override;
  void YieldToWindow() override;
  bool WriteTlmFileOn() const override;
  bool StopRequested() const override { return stop_requested_ || progress_.cancelled(); }
  void FrameHandled(const ScannedFrame& frame) override;

  // Frame browser.
  void HScroll1_Change();
  void ShowRecord(int slot);

  // Channel selection and chart.
  void Option2_Click(int channel);
  void ChartChannel(int channel);
  // The chart gains the points of the `added` newest beacons (live_view.cc).
  void ChartNewBeacons(int channel, int count_before, int added);
  void ShowChartedBeacon(int row);

  // Menu commands.
  void MenuFileOpen_Click();
  void MenuFileExit_Click();
  void MnuInfo_Click();
  // Limits (window_limits.cc): the operator's limits file, the marks of the
  // fields outside their limits, and Settings, "Limits…".
  // Reads the limits at `path`. A missing file is an ordinary state unless
  // the file was `named` by the operator (--limits); a file with mistakes
  // is told in one message and nothing of it is used. False then.
  bool UseLimitsFile(const std::string& path, bool named);
  const LimitSet& limits() const { return limits_; }
  const std::string& limits_path() const { return limits_path_; }
  void MnuLimits_Click();
  // Settings, "Open Limits…" and "Reload Limits".
  void MnuOpenLimits_Click();
  void MnuReloadLimits_Click();
  // The limits file changed on disk (or appeared): read it again.
  void RecheckLimitsFile();
  LimitsDialog* limits_dialog() const;
  // Archive menu (archive_commands.cc).
  void MenuArchiveTrends_Click();
  void MenuArchiveServerTrends_Click();
  void MenuArchiveAddLog_Click();

  // Decodes the log at `path` as File, Open does once a log is chosen: from
  // the command line and for a log dropped on the window. Refused, with a
  // message, while a log decodes or a pass is recorded.
  void OpenLog(const QString& path);

  // The open dialog and the problem message, replaceable so that a test can
  // answer the one and read the other.
  // The folder of the last file chosen is kept between runs (the program;
  // a test keeps it only where it asks to).
  void KeepLastFolderBetweenRuns() { last_folder_.KeepBetweenRuns(); }
  const LastFolder& last_folder() const { return last_folder_; }
  void SetFileChooser(FileChooser chooser) { file_chooser_ = std::move(chooser); }
  void SetLimitsChooser(FileChooser chooser) { limits_chooser_ = std::move(chooser); }
  void SetProblemNotice(ProblemNotice notice) { problem_notice_ = std::move(notice); }
  void SetInformationNotice(InformationNotice notice) { information_notice_ = std::move(notice); }
  // Asks for an archive: an existing one, or (`adding`) one that may be new.
  using ArchiveChooser = std::function<QString(QWidget* parent, bool adding)>;
  void SetArchiveChooser(ArchiveChooser chooser) { archive_chooser_ = std::move(chooser); }
  // How long a decode runs before its progress dialog comes up.
  void SetProgressDelay(int milliseconds) { progress_.SetDelay(milliseconds); }

  const DecoderState& state() const { return *state_; }
  LiveListener& live() { return *live_; }
  const Form1Widgets& widgets() const { return widgets_; }
  const WindowActivity& activity() const { return activity_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildMenus();
  void WriteCatalogueLabels();
  // True when the log was read and decoded to its end; `archive`, when
  // given, takes every beacon besides the window's own outputs, with the
  // checks of any log added to an archive.
  bool DecodeChosenLog(const std::string& log_path, ArchiveStep* archive = nullptr);
  void RunEndOfDecodeUpdates();
  void ClearRecordFields();
  void ShowLimitMarks(const TlmRecord& record);
  void ClearLimitMarks();
  void ApplyLimits(const LimitSet& limits, const std::string& text);
  // Watches the limits file and its folder, so that an edit, a replacement
  // or a file put where there was none is noticed.
  void WatchLimitsFile();
  void SetUpLimitsWatch();
  void EndProgramNow();
  // Asks for an archive where the last file dialog left off.
  QString ChooseArchive(bool adding);
  // Opens the Trends window of the archive `name`, or tells why it cannot.
  bool ShowTrends(const std::string& name);
  void ShowPendingSource();
  void ShowSourceCall(const CallsignField::Address& address);
  // The title and the menus after the activity or the shown log changed.
  void UpdateTitleAndMenus();
  // Tells `refusal` and gives true when there is one.
  bool Refused(const std::optional<QString>& refusal);
  // The selected channel (0 when none is).
  int SelectedChannel() const;
  ChannelChart::Description ChartDescription(int channel, const QString& caption) const;

  // The live pass's window side.
  DecoderState& LiveState() override { return *state_; }
  void ShowLiveStart(const std::string& log_path) override;
  void ShowLiveBeacons(int count_before, int added) override;
  void ShowLiveSource(const CallsignField& source) override;
  void TellProblem(const QString& text) override { problem_notice_(this, text); }
  QWidget* DialogParent() override { return this; }

  // Large (200 decoded beacons): on the heap.
  std::unique_ptr<DecoderState> state_;
  // Whether a log decodes or a pass is recorded: asked by every command.
  WindowActivity activity_;
  LastFolder last_folder_;
  Form1Widgets widgets_;
  BusyPointer busy_;
  DecodeProgress progress_{this};
  // The zone of the "RTC Time (PDT)" field: the station's reception times
  // are shown in US Pacific time, as its operators keep them.
  QTimeZone pacific_{"America/Los_Angeles"};

  QAction* menu_file_open_ = nullptr;
  QAction* menu_file_exit_ = nullptr;
  QAction* write_tlm_file_ = nullptr;
  QAction* mnu_limits_ = nullptr;
  QAction* mnu_open_limits_ = nullptr;
  QAction* mnu_reload_limits_ = nullptr;
  QAction* mnu_info_ = nullptr;
  QAction* menu_archive_trends_ = nullptr;
  QAction* menu_archive_server_trends_ = nullptr;
  QAction* menu_archive_add_ = nullptr;
  ArchiveChooser archive_chooser_;
  // The log whose beacons are shown (decoded, or recorded from a TNC);
  // empty until then. Its name, as the title shows it.
  std::string log_path_;
  QString shown_log_;
  QPointer<Form2> info_dialog_;
  std::unique_ptr<LiveListener> live_;

  FileChooser file_chooser_;
  FileChooser limits_chooser_;
  ProblemNotice problem_notice_;
  InformationNotice information_notice_;

  // The operator's limits (none until a file is read), where they are
  // saved, and the file's text, kept so that saving keeps its comments.
  LimitSet limits_;
  std::string limits_path_;
  std::string limits_text_;
  QPointer<LimitsDialog> limits_dialog_;
  QFileSystemWatcher* limits_watcher_ = nullptr;
  // An editor writes a file in steps; it is read once they have settled.
  QTimer limits_recheck_;
  // The mistakes last told of a changed file, so that each is told once.
  QString limits_problem_told_;

  bool stop_requested_ = false;
  bool ending_ = false;

  // The decode's yields: the source callsign of the latest frame, put into
  // its field when the window's events next run, and the time they last ran.
  CallsignField::Address pending_source_{};
  bool source_pending_ = false;
  QElapsedTimer since_events_;
  int yields_since_clock_ = 0;
};

}  // namespace tz4
