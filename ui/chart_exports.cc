/*
 * Writes the three chart exports, each by handing ExportFile a signature for its kind of file and
 * a callback that puts the bytes into the OutputFile. The picture is painted, encoded and held in
 * memory before ExportFile is called, and so is the chart table. The trend table is built inside
 * the callback instead, and written out in parts as it grows. Each function returns whatever
 * ExportFile returns.
 */
#include "ui/chart_exports.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <limits>

#include "output/whole_file.h"
#include "report/csv_writer.h"
#include "ui/frame_browser.h"
#include "ui/toolkit.h"

namespace tz4 {
namespace {

// The signature ExportFile checks an existing file at the path against; sizeof minus one leaves
// out the literal's terminating NUL.
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
// What tells a chart table of ours from any other file at the chosen path;
// the value column's name follows.
constexpr char kChartCsvSignature[] = "row,sequence,received_utc,";
// The first line of an exported trend table, for the same purpose.
constexpr std::string_view kTrendCsvSignature = "received_utc,";

// A trend table of a million beacons is written a megabyte at a time, each
// part whole rows.
constexpr std::size_t kTablePart = std::size_t{1} << 20;

}  // namespace

std::string SaveChartPicture(const std::string& path, const QPixmap& plot, const QString& caption,
                             const QString& log_name) {
  const QFont font = DialogFont(9.0);
  const QFontMetrics metrics(font);
  const int line = metrics.height();
  // The header band is two text lines plus 8 pixels of margin: with a font 15 pixels high, top is
  // 38 and the picture is 38 rows taller than the plot.
  const int top = 2 * line + 8;
  QPixmap picture(plot.width(), plot.height() + top);
  picture.fill(Qt::white);
  {
    // The painter lives in its own block, so it has ended before the finished picture is saved
    // below.
    QPainter painter(&picture);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Both text rows are inset 6 pixels on each side. An empty log name leaves the second row
    // blank, but its space stays reserved.
    painter.drawText(QRect(6, 4, plot.width() - 12, line), Qt::AlignLeft | Qt::AlignVCenter,
                     caption);
    painter.drawText(QRect(6, 4 + line, plot.width() - 12, line), Qt::AlignLeft | Qt::AlignVCenter,
                     log_name.isEmpty() ? QString() : QStringLiteral("Log: ") + log_name);
    painter.drawPixmap(0, top, plot);
  }
  // Encoding into memory first lets the callback hand the file the whole PNG in one WriteWhole.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return ExportFile(path, std::string_view(kPngSignature, sizeof kPngSignature - 1), "chart",
                    [&bytes](OutputFile& file) {
                      return file.WriteWhole(std::string_view(bytes.constData(), bytes.size()));
                    });
}

std::string SaveChartTable(const std::string& path, std::span<const chart::Sample> samples,
                           const QString& value_column) {
  std::string text;
  CsvWriter csv(text);
  csv.Field("row");
  csv.Field("sequence");
  csv.Field("received_utc");
  csv.Field(value_column.isEmpty() ? std::string("value") : value_column.toStdString());
  csv.EndRow();
  // Rows are numbered from 1 by position in `samples`, not by store slot.
  std::int64_t row = 0;
  for (const chart::Sample& sample : samples) {
    csv.Number(++row);
    csv.Field(WholeNumberText(sample.sequence).toStdString());
    // A missing or negative time leaves the cell empty; the cast to unsigned only happens after
    // that check.
    csv.Field(sample.time && *sample.time >= 0
                  ? UtcMillisText(static_cast<std::uint64_t>(*sample.time))
                  : "");
    csv.Number(sample.value);
    csv.EndRow();
  }
  return ExportFile(path, kChartCsvSignature, "chart data",
                    [&text](OutputFile& file) { return file.WriteWhole(text); });
}

std::string SaveTrendTable(const std::string& path, std::span<const TrendColumn> columns,
                           std::uint64_t from_ms, std::uint64_t to_ms) {
  return ExportFile(path, kTrendCsvSignature, "trend table", [&](OutputFile& file) {
    std::string rows;
    CsvWriter csv(rows);
    csv.Field("received_utc");
    for (const TrendColumn& column : columns) csv.Field(column.name);
    csv.EndRow();
    // The channels' points share their beacons' times: walked side by side,
    // a row per time.
    std::vector<std::vector<TrendPoint>::const_iterator> at, end;
    // Binary searches need each column's points sorted by unix_ms. at[i] is the first point at or
    // after from_ms, and end[i] is one past the last point at or before to_ms.
    for (const TrendColumn& column : columns) {
      // A column with no points yet gets an empty range, so each of its cells is written empty.
      static const std::vector<TrendPoint> kNone;
      const std::vector<TrendPoint>& points = column.points ? *column.points : kNone;
      at.push_back(
          std::lower_bound(points.begin(), points.end(), from_ms,
                           [](const TrendPoint& p, std::uint64_t t) { return p.unix_ms < t; }));
      end.push_back(
          std::upper_bound(points.begin(), points.end(), to_ms,
                           [](std::uint64_t t, const TrendPoint& p) { return t < p.unix_ms; }));
    }
    // The merge takes the smallest time among the column heads on each pass. For example, A at 10
    // and 20 with B at 20 gives row 10 (A's value, B empty), then row 20 (both).
    for (;;) {
      std::uint64_t time = std::numeric_limits<std::uint64_t>::max();
      for (std::size_t i = 0; i < at.size(); ++i) {
        if (at[i] != end[i]) time = std::min(time, at[i]->unix_ms);
      }
      // Only when every range is used up does time stay at the maximum, which ends the table.
      if (time == std::numeric_limits<std::uint64_t>::max()) break;
      csv.Field(UtcMillisText(time));
      for (std::size_t i = 0; i < at.size(); ++i) {
        // Only the heads at this time advance. Two points with the same time in one column
        // therefore land in two rows.
        if (at[i] != end[i] && at[i]->unix_ms == time) {
          csv.Number((at[i]++)->value);
        } else {
          csv.Field("");
        }
      }
      csv.EndRow();
      // The check runs after a whole row, so each part written ends on a row boundary. The first
      // write error stops the table and is returned.
      if (rows.size() >= kTablePart) {
        if (const std::error_code error = file.WriteWhole(rows)) return error;
        rows.clear();
      }
    }
    // The last partial buffer is written; when the final flush left nothing, no error is reported.
    return rows.empty() ? std::error_code() : file.WriteWhole(rows);
  });
}

}  // namespace tz4
