// What the charts save: the picture of a chart as shown under a caption that
// says what it shows, the main window's chart's beacons as a table, and the
// Trends window's channels over their shown range as a table. Each is a
// function of what it saves, written through output/'s ExportFile: only
// over a file of the same kind, never through a link, whole or not at all.
// Each returns the sentence that tells the user why the file could not be
// written, or an empty text.
#pragma once

#include <QPixmap>
#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "chart/time_chart.h"

namespace tz4 {

// `plot` as a PNG picture, with the chart's caption (channel and unit) and
// the log's name above it.
std::string SaveChartPicture(const std::string& path, const QPixmap& plot, const QString& caption,
                             const QString& log_name);

// Every sample in row order, the value at full precision (the shortest text
// that reads back to the same double), under a header whose last column is
// `value_column` ("value" when empty).
std::string SaveChartTable(const std::string& path, std::span<const chart::Sample> samples,
                           const QString& value_column);

// One channel of a trend table: its column's name and every beacon's value
// in time order.
struct TrendColumn {
  std::string name;
  std::shared_ptr<const std::vector<TrendPoint>> points;  // null: no value yet
};

// Every beacon of `columns` received from `from_ms` to `to_ms`, a row per
// reception time, a channel without a value at that time left empty.
std::string SaveTrendTable(const std::string& path, std::span<const TrendColumn> columns,
                           std::uint64_t from_ms, std::uint64_t to_ms);

}  // namespace tz4
