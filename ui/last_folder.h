// The folder of the last file the operator chose in any of the window's file
// dialogs (a log, an archive, a chart or table saved, a log to record into):
// every dialog starts there, for as long as the program runs. It starts in
// the folder the program was started from.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace tz4 {

class LastFolder {
 public:
  const QString& path() const { return path_; }
  // Remembers the folder of a chosen file; an empty choice (a cancelled
  // dialog) changes nothing.
  void Remember(const QString& chosen_file) {
    if (!chosen_file.isEmpty()) path_ = QFileInfo(chosen_file).absolutePath();
  }
  // `name` in the last folder: what a save dialog proposes.
  QString Proposed(const QString& name) const { return QDir(path_).filePath(name); }

 private:
  QString path_ = QDir::currentPath();
};

}  // namespace tz4
