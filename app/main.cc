// The TZ-4 telemetry decoder's window program: creates the main window,
// shows it and runs until its last window closes or File, Exit is chosen.

#include <QApplication>

#include "ui/form1.h"
#include "ui/satellite_picture.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("tz4-telemetry");
  QApplication::setApplicationVersion("1.0.2");
  QApplication::setWindowIcon(tz4::ApplicationIcon());
  // The desktop entry's name, so that the window joins its launcher icon.
  QGuiApplication::setDesktopFileName("tz4-telemetry");

  tz4::Form1 form1;
  form1.show();
  return QApplication::exec();
}
