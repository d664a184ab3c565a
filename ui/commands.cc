// The menu commands: File, Open decodes a chosen log and brings its beacons
// up; File, Exit ends the program, also in the middle of a decode; Info shows
// the info dialog. Settings, Write TLM File needs no code: its check mark is
// the report setting, which the decode reads at its start and for every
// beacon.

#include <QFile>
#include <QString>
#include <QStringList>
#include <string>

#include "ui/form1.h"
#include "ui/info_dialog.h"

namespace tz4 {

// The decode runs inside this command and lets the window's events run after
// every frame. Meanwhile Open stays disabled: a second decode would work on
// the same frame store, scanner and report as the one waiting in its yield.
void Form1::MenuFileOpen_Click() {
  if (decoding_) return;
  const QString path = file_chooser_(this);

  // The labels are written again whether or not a log was chosen, which also
  // empties the first four value fields.
  BuildChannelCatalogue(state_->catalogue);
  WriteCatalogueLabels();
  if (path.isEmpty()) return;

  decoding_ = true;
  menu_file_open_->setEnabled(false);
  const DecodeOutcome outcome =
      DecodeLogFile(QFile::encodeName(path).toStdString(), *state_, *this);
  decoding_ = false;
  ShowPendingSource();  // the last frame's source, whatever the last yield did

  if (stop_requested_ || outcome.stopped) {
    // The program is ending: nothing is brought up.
    busy_.Restore();
    return;
  }
  menu_file_open_->setEnabled(true);

  // A log that could not be opened decoded nothing, and the window does not
  // pretend it did: the browser and the chart stay as they were.
  if (outcome.log_opened) {
    RunEndOfDecodeUpdates();
  } else {
    busy_.Restore();
  }

  const std::vector<std::string> problems = DescribeProblems(outcome);
  if (!problems.empty()) {
    QStringList lines;
    for (const std::string& problem : problems) lines << QString::fromStdString(problem);
    problem_notice_(this, lines.join('\n'));
  }
}

// After a decode: the browser on the slot it stood on (or the last one), and
// channel 0 selected and charted over the whole log, whatever was selected
// before.
void Form1::RunEndOfDecodeUpdates() {
  const int count = state_->store.count;
  widgets_.hscroll1->setEnabled(true);
  busy_.Restore();
  widgets_.hscroll1->SetMaximum(count);
  HScroll1_Change();
  // Raises the option click when the button was off, which charts too.
  widgets_.option2->SetValue(0, true);
  ChartChannel(0);
}

void Form1::MenuFileExit_Click() { EndProgramNow(); }

// One info dialog at a time, not modal. It deletes itself when closed, and
// the next Info builds it anew. A dialog closed inside a decode's yield is
// deleted only when a later yield runs; until then it is hidden, and showing
// it again would bring up a window about to vanish.
void Form1::MnuInfo_Click() {
  if (!info_dialog_ || info_dialog_->isHidden()) info_dialog_ = new Form2();
  info_dialog_->show();
  info_dialog_->raise();
  info_dialog_->activateWindow();
}

}  // namespace tz4
