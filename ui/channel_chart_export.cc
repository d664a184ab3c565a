// The chart's exports: the picture as shown, under a caption that says
// what it shows, and the data as a table, both written through the
// program's one file writer.

#include <QBuffer>
#include <QChartView>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <string>

#include "report/csv_writer.h"
#include "ui/channel_chart.h"
#include "ui/export_names.h"
#include "ui/frame_browser.h"
#include "ui/last_folder.h"
#include "ui/toolkit.h"

namespace tz4 {
namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
// What tells a chart table of ours from any other file at the chosen path;
// the value column's name follows.
constexpr char kChartCsvSignature[] = "row,sequence,received_utc,";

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
// a mouse that has since gone to the menu; above it the chart's caption
// (channel and unit) and the log's name, so that the picture says what it
// shows.
bool ChannelChart::SaveChartPng(const QString& path) {
  HideReadout();
  const QPixmap plot = view_->grab();
  const QFont font = DialogFont(9.0);
  const QFontMetrics metrics(font);
  const int line = metrics.height();
  const int top = 2 * line + 8;
  QPixmap picture(plot.width(), plot.height() + top);
  picture.fill(Qt::white);
  {
    QPainter painter(&picture);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(6, 4, plot.width() - 12, line), Qt::AlignLeft | Qt::AlignVCenter,
                     description_.caption);
    painter.drawText(QRect(6, 4 + line, plot.width() - 12, line), Qt::AlignLeft | Qt::AlignVCenter,
                     description_.log_name.isEmpty()
                         ? QString()
                         : QStringLiteral("Log: ") + description_.log_name);
    painter.drawPixmap(0, top, plot);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return SaveBytes(path, bytes, std::string_view(kPngSignature, sizeof kPngSignature - 1), "chart");
}

// Every row, zoomed out of view or not, with the value at full precision:
// the shortest text that reads back to the same double. The value column is
// named after the channel and its unit, as the beacon table names it.
bool ChannelChart::SaveDataCsv(const QString& path) {
  std::string text;
  CsvWriter csv(text);
  csv.Field("row");
  csv.Field("sequence");
  csv.Field("received_utc");
  csv.Field(description_.value_column.isEmpty() ? std::string("value")
                                                : description_.value_column.toStdString());
  csv.EndRow();
  for (int row = 1; row <= RowCount(); ++row) {
    csv.Number(static_cast<std::int64_t>(row));
    csv.Field(RowLabel(row).toStdString());
    const std::optional<qint64> time = RowTime(row);
    csv.Field(time && *time >= 0 ? UtcMillisText(static_cast<std::uint64_t>(*time)) : "");
    csv.Number(RowValue(row));
    csv.EndRow();
  }
  return SaveBytes(path, QByteArray::fromStdString(text), kChartCsvSignature, "chart data");
}

bool ChannelChart::SaveBytes(const QString& path, const QByteArray& bytes,
                             std::string_view signature, std::string_view what) {
  OutputFile file = OutputFile::Open(QFile::encodeName(path).toStdString(),
                                     OutputFile::Mode::kReplace, signature);
  std::error_code error = file.error();
  if (!error) error = file.Begin();
  if (!error) error = file.WriteWhole(std::string_view(bytes.constData(), bytes.size()));
  if (error) {
    file.Abandon();
  } else {
    error = file.Finish();
  }
  if (!error) return true;
  problem_notice_(this, QString::fromStdString(DescribeOutputProblem(what, file)));
  return false;
}

}  // namespace tz4
