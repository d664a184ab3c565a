/*
 * Builds the names that export dialogs propose: a channel's group short name and catalogue name,
 * and a UTC time range, with folder separators and control characters replaced.
 */
#include "ui/export_names.h"

#include <QDateTime>
#include <QTimeZone>

namespace tz4 {

QString FileNameSafe(QString name) {
  for (QChar& c : name) {
    // Only '/', '\', codes below 0x20 and DEL become '_'; everything else is kept.
    if (c == '/' || c == '\\' || c.unicode() < 0x20 || c.unicode() == 0x7F) c = '_';
  }
  return name;
}

QString ChannelFileName(const ChannelCatalogue& catalogue, int channel) {
  const std::string_view group = GroupOf(channel).short_name;
  return FileNameSafe(QString::fromUtf8(group.data(), static_cast<qsizetype>(group.size())) + " " +
                      QString::fromStdString(catalogue[channel].Name));
}

QString UtcRangeFileText(std::uint64_t first_ms, std::uint64_t last_ms) {
  const auto text = [](std::uint64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), QTimeZone::utc())
        .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  };
  const QString first = text(first_ms);
  const QString last = text(last_ms);
  // Times are compared at whole seconds, so 12:15:00.2 and 12:15:00.9 give one text.
  return first == last ? first : first + "-" + last;
}

}  // namespace tz4
