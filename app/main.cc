// The TZ-4 telemetry decoder's window program: creates the main window,
// shows it and runs until its last window closes or File, Exit is chosen.

#include <QApplication>

#include "report/output_file.h"
#include "ui/form1.h"
#include "ui/satellite_picture.h"

int main(int argc, char* argv[]) {
  tz4::PrepareProcessForWriting();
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

  tz4::Form1 form1;
  form1.show();
  return QApplication::exec();
}
