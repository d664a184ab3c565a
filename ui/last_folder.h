// The folder of the last file the operator chose in any of the window's file
// dialogs (a log, an archive, a limits file, a chart or table saved, a log
// to record into): every dialog starts there. It starts in the folder the
// program was started from, or, where the program keeps it between runs,
// in the folder of the last run while that still exists.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

#include "ui/program_settings.h"

namespace tz4 {

class LastFolder {
 public:
  const QString& path() const { return path_; }
  // Remembers the folder of a chosen file; an empty choice (a cancelled
  // dialog) changes nothing.
  void Remember(const QString& chosen_file) {
    if (chosen_file.isEmpty()) return;
    path_ = QFileInfo(chosen_file).absolutePath();
    if (kept_) ProgramSettings().setValue(kSettingsKey, path_);
  }
  // `name` in the last folder: what a save dialog proposes.
  QString Proposed(const QString& name) const { return QDir(path_).filePath(name); }
  // From now on the folder is kept in the program's settings, and the one
  // kept by an earlier run is taken up (one since removed is not).
  void KeepBetweenRuns() {
    kept_ = true;
    const QString kept = ProgramSettings().value(kSettingsKey).toString();
    if (!kept.isEmpty() && QFileInfo(kept).isDir()) path_ = kept;
  }

 private:
  static constexpr const char* kSettingsKey = "window/last_folder";
  QString path_ = QDir::currentPath();
  bool kept_ = false;
};

}  // namespace tz4
