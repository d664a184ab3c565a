// The TZ-4 telemetry decoder's window program: creates the main window,
// shows it and runs until its last window closes or File, Exit is chosen.
//
//   tz4-telemetry [--limits FILE] [LOG]
//
// A LOG given on the command line (as a desktop's "Open With" does) is
// opened once the window is up, as File, Open would open it.

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "limits/limits_file.h"
#include "output/output_file.h"
#include "ui/form1.h"
#include "ui/satellite_picture.h"

int main(int argc, char* argv[]) {
  tz4::PrepareProcessForWriting();
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Decodes the TZ-4 satellite's telemetry beacons from KISS logs.");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument("LOG", "A KISS log to open at start.", "[LOG]");
  const QCommandLineOption limits_option("limits",
                                         "Limits of the channels (TOML) instead of "
                                         "$XDG_CONFIG_HOME/tz4-telemetry/limits.toml.",
                                         "FILE");
  parser.addOption(limits_option);

  // --help and --version are answered without a display: a window program
  // that cannot reach one would end before it could print them.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  if (parser.parse(arguments) &&
      (parser.isSet("help") || parser.isSet("help-all") || parser.isSet("version"))) {
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName("tz4-telemetry");
    QCoreApplication::setApplicationVersion(TZ4_VERSION);
    parser.process(core);  // prints and ends the program
  }

  QApplication app(argc, argv);
  // The window is laid out in fixed pixels for compact, classic controls;
  // Fusion draws them the same on every desktop, where a desktop's own style
  // may pad its fields until the values no longer fit.
  QApplication::setStyle("Fusion");
  QApplication::setApplicationName("tz4-telemetry");
  QApplication::setApplicationVersion(TZ4_VERSION);
  QApplication::setWindowIcon(tz4::ApplicationIcon());
  // The desktop entry's name, so that the window joins its launcher icon.
  QGuiApplication::setDesktopFileName("tz4-telemetry");
  parser.process(app);
  const QStringList logs = parser.positionalArguments();
  if (logs.size() > 1) {
    fputs("tz4-telemetry: give one log at most.\n", stderr);
    parser.showHelp(2);
  }

  tz4::Form1 form1;
  form1.KeepLastFolderBetweenRuns();
  form1.show();
  // The operator's limits: the file named, or the usual one, which may well
  // not exist yet (Settings, Limits... saves it there).
  const bool limits_named = parser.isSet(limits_option);
  const std::string limits_path =
      limits_named ? QFile::encodeName(parser.value(limits_option)).toStdString()
                   : tz4::DefaultLimitsPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  QTimer::singleShot(0, &form1, [&form1, limits_path, limits_named] {
    form1.UseLimitsFile(limits_path, limits_named);
  });
  // Decoded from inside the event loop, which the decode's yields need.
  if (!logs.isEmpty()) {
    QTimer::singleShot(0, &form1, [&form1, log = logs.front()] { form1.OpenLog(log); });
  }
  return QApplication::exec();
}
