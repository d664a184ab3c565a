// Helpers for the main window's tests: KISS logs of beacons with chosen
// sequence numbers and bytes, and a window whose open dialog and problem
// message are answered by the test.
#pragma once

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>
#include <functional>
#include <map>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_frames.h"
#include "tools/kiss_builder.h"
#include "ui/channel_chart.h"
#include "ui/form1.h"

namespace tz4::test {

using ::tz4::BeaconInfo;
using ::tz4::InfoBytes;
using ::tz4::kSequenceHigh;
using ::tz4::kSequenceLow;

// The window's caption, and the dash between the parts of its title.
inline const QString kCaption = QStringLiteral("Brenmoor TZ-4 Telemetry Decoder");
inline const QString kDash = QStringLiteral(" \u2014 ");

// A file's bytes; empty when it cannot be read.
inline QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The sequence numbers first, first + 1, ...
inline std::vector<int> Sequences(int first, int n) {
  std::vector<int> numbers;
  for (int i = 0; i < n; ++i) numbers.push_back(first + i);
  return numbers;
}

// Beacons first.. as a TNC sends them, each followed by another station's
// frame as on the air; byte 30 is 5 so that a chart has a value to draw.
inline kiss::Bytes PassFrames(int first, int n) {
  kiss::Bytes stream;
  for (int sequence = first; sequence < first + n; ++sequence) {
    for (const kiss::Bytes& framed : {kiss::Framed(kiss::Beacon(BeaconInfo(sequence, {{30, 5}}))),
                                      kiss::Framed(OtherStation())}) {
      stream.insert(stream.end(), framed.begin(), framed.end());
    }
  }
  return stream;
}

// Logs in a temporary folder; each beacon is followed by a frame of another
// station, as on the air.
class LogFolder {
 public:
  QString Path(const QString& name) const {
    return QFile::decodeName(dir_.Path(QFile::encodeName(name).toStdString()).c_str());
  }

  QString Write(const QString& name, const std::vector<int>& sequences,
                const InfoBytes& bytes = {}) const {
    kiss::LogBuilder log;
    for (int sequence : sequences) {
      log.Frame(kiss::Beacon(BeaconInfo(sequence, bytes))).Frame(OtherStation());
    }
    const QString path = Path(name);
    log.WriteTo(QFile::encodeName(path).toStdString());
    return path;
  }

 private:
  ScratchDir dir_{"tz4-window"};
};

// The sequence numbers of the report's frame blocks, in file order.
inline std::vector<int> ReportSequences(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  std::vector<int> numbers;
  static const QRegularExpression kHeader(R"(Seq No: (\d+)\r$)");
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QRegularExpressionMatch match = kHeader.match(QString::fromLatin1(line));
    if (match.hasMatch()) numbers.push_back(match.captured(1).toInt());
  }
  return numbers;
}

// The main window with the open dialog answered by `next_log` (empty: the
// user cancels), the problem messages collected in `problems` and the
// notices of what was done in `notes`.
struct Window {
  Form1 form;
  QString next_log;
  int dialogs_shown = 0;
  QStringList problems;
  QStringList notes;

  Window() {
    form.SetFileChooser([this](QWidget*) {
      ++dialogs_shown;
      return next_log;
    });
    form.SetProblemNotice([this](QWidget*, const QString& text) { problems << text; });
    form.SetInformationNotice([this](QWidget*, const QString& text) { notes << text; });
  }

  QAction* Action(const char* name) { return form.findChild<QAction*>(name); }
  void Open(const QString& log) {
    next_log = log;
    Action("MenuFileOpen")->trigger();
  }
  QLineEdit* Field(const QString& name) { return form.findChild<QLineEdit*>(name); }
  QString Text1(int index) { return Field(QStringLiteral("Text1_%1").arg(index))->text(); }
  QString Counter() { return Field("Text2")->text(); }
};

// The window's chart, the option button of `channel`, and the caption of
// the chart's frame (which names the channel shown).
inline ChannelChart& Chart(Window& window) {
  return *window.form.findChild<ChannelChart*>("MSChart1");
}
inline QRadioButton* Option(Window& window, int channel) {
  return window.form.findChild<QRadioButton*>(QStringLiteral("Option2_%1").arg(channel));
}
inline QString Caption(Window& window) {
  return window.form.findChild<QGroupBox*>("Frame11")->title();
}

// Runs `action` inside the first yield of the decode that is about to start.
inline void DuringFirstYield(std::function<void()> action) {
  QTimer::singleShot(0, qApp, std::move(action));
}

}  // namespace tz4::test
