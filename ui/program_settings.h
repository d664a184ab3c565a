// The window program's settings between runs (the server archive last
// opened, the folder of the last file chosen): one file,
// ~/.config/tz4-telemetry/tz4-telemetry.conf, beside the limits file.
#pragma once

#include <QSettings>

namespace tz4 {

inline QSettings ProgramSettings() { return QSettings("tz4-telemetry", "tz4-telemetry"); }

}  // namespace tz4
