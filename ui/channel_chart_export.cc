// The chart's exports as the operator asks for them: the name proposed, the
// dialog, and the message when a save failed. What is written is
// chart_exports'.

#include <QFile>
#include <QFileInfo>
#include <string>

#include "ui/channel_chart.h"
#include "ui/chart_exports.h"
#include "ui/export_names.h"
#include "ui/last_folder.h"
#include "ui/time_chart_view.h"

namespace tz4 {
namespace {

// The name typed without an extension gets the kind's own.
QString WithExtension(const QString& path, const QString& extension) {
  if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
  return path + "." + extension;
}

}  // namespace

QString ChannelChart::ProposedFileName(const QString& extension) const {
  QString name = description_.file_stem;
  if (RowCount() > 0) {
    const std::optional<qint64> first = RowTime(1);
    const std::optional<qint64> last = RowTime(RowCount());
    if (first && last && *first >= 0 && *last >= 0) {
      name += "-" + UtcRangeFileText(static_cast<std::uint64_t>(*first),
                                     static_cast<std::uint64_t>(*last));
    } else {
      name += "-seq" + RowLabel(1);
      if (RowCount() > 1) name += "-" + RowLabel(RowCount());
    }
  }
  return name + "." + extension;
}

// The dialogs propose "<log>-<channel>-<range>.png" (or .csv) in the last
// folder used.
QString ChannelChart::ChooseSavePath(const QString& caption, const QString& filter,
                                     const QString& extension) {
  const QString name = ProposedFileName(extension);
  const QString proposed = last_folder_ != nullptr ? last_folder_->Proposed(name) : name;
  const QString path = WithExtension(save_chooser_(this, caption, filter, proposed), extension);
  if (last_folder_ != nullptr) last_folder_->Remember(path);
  return path;
}

void ChannelChart::ChooseAndSavePng() {
  const QString path = ChooseSavePath(QStringLiteral("Save Chart as PNG"),
                                      QStringLiteral("PNG Images (*.png)"), QStringLiteral("png"));
  if (!path.isEmpty()) SaveChartPng(path);
}

void ChannelChart::ChooseAndSaveCsv() {
  const QString path = ChooseSavePath(QStringLiteral("Save Data as CSV"),
                                      QStringLiteral("CSV Files (*.csv)"), QStringLiteral("csv"));
  if (!path.isEmpty()) SaveDataCsv(path);
}

// The picture as it stands, zoom and ring included, without the readout of
// a mouse that has since gone to the menu.
bool ChannelChart::SaveChartPng(const QString& path) {
  HideReadout();
  return Saved(SaveChartPicture(QFile::encodeName(path).toStdString(), view_->grab(),
                                description_.caption, description_.log_name));
}

bool ChannelChart::SaveDataCsv(const QString& path) {
  return Saved(
      SaveChartTable(QFile::encodeName(path).toStdString(), rows_, description_.value_column));
}

bool ChannelChart::Saved(const std::string& problem) {
  if (problem.empty()) return true;
  problem_notice_(this, QString::fromStdString(problem));
  return false;
}

}  // namespace tz4
