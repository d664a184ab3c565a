/*
 * Marks a value field with a child widget that `MarkOf` finds again among the field's direct
 * children, so a field has one mark at most and `LimitMarkOf` reads its level back from that
 * widget. `SetLimitMark` makes the widget only when a level other than kNone is asked for, and
 * afterwards only changes its level. The text functions turn decoded values, limits and breaches
 * into the field's tooltip lines, giving values in full rather than as the field's two decimals.
 */
#include "ui/limit_marks.h"

#include <QPainter>
#include <QPen>
#include <QPolygon>

#include "report/number_text.h"
#include "ui/chart_limit_lines.h"

namespace tz4 {
namespace {

// Drawn over the field, letting every mouse event through to it.
class LimitMark final : public QWidget {
 public:
  // A child of the field, covering its whole rect. Mouse events pass through it and it paints no
  // background, so the field stays usable and visible beneath the frame.
  explicit LimitMark(QLineEdit* field) : QWidget(field) {
    setObjectName("LimitMark");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(field->rect());
  }

  AlarmLevel level() const { return level_; }
  void SetLevel(AlarmLevel level) {
    level_ = level;
    // The size is taken from the field again at each change of level, because a child widget does
    // not follow its parent's later resizes by itself.
    setGeometry(parentWidget()->rect());
    // At kNone the mark is hidden, not deleted, so the next `SetLimitMark` reuses it.
    setVisible(level != AlarmLevel::kNone);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const bool red = level_ == AlarmLevel::kRed;
    // Two pixels wide, so that the mark stays plain on the light yellow of
    // the selected field; the yellow one dashed, told from red by its form
    // as well as its colour.
    QPen pen(red ? kRedLimitColour : kYellowMarkColour);
    pen.setWidth(2);
    if (!red) pen.setDashPattern({3, 1.5});
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Inset by one pixel on each side: the two-pixel pen is centred on the rectangle's edge, so it
    // then covers pixels 0 to 2 and stays inside the widget.
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
    if (red) {
      // The corner is capped at half the height: a 17-pixel field gets 7, a 10-pixel one gets 5.
      const int corner = std::min(7, height() / 2);
      painter.setPen(Qt::NoPen);
      painter.setBrush(kRedLimitColour);
      painter.drawPolygon(QPolygon({QPoint(0, 0), QPoint(corner, 0), QPoint(0, corner)}));
    }
  }

 private:
  AlarmLevel level_ = AlarmLevel::kNone;
};

LimitMark* MarkOf(const QLineEdit* field) {
  return field->findChild<LimitMark*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace

void SetLimitMark(QLineEdit* field, AlarmLevel level) {
  LimitMark* mark = MarkOf(field);
  if (mark == nullptr) {
    // With no mark and nothing to show, no widget is made.
    if (level == AlarmLevel::kNone) return;
    mark = new LimitMark(field);
  }
  mark->SetLevel(level);
}

AlarmLevel LimitMarkOf(const QLineEdit* field) {
  const LimitMark* mark = MarkOf(field);
  return mark == nullptr ? AlarmLevel::kNone : mark->level();
}

QString FullValueText(double value, bool status_byte) {
  if (!status_byte) return QString::fromStdString(FormatShortest(value));
  const std::uint8_t byte = StatusByteOf(value);
  QString bits;
  // Bit 7 comes first, so byte 5 gives "00000101".
  for (int bit = 7; bit >= 0; --bit) bits += (byte >> bit) & 1 ? '1' : '0';
  return bits;
}

QString BreachText(const LimitBreach& breach, const LimitSet& set) {
  return QStringLiteral("%1: outside %2 %3")
      .arg(QString::fromUtf8(AlarmLevelName(breach.level).data()),
           QString::fromUtf8(LimitKindName(breach.limit).data()),
           QString::fromStdString(set.LimitText(breach.channel, breach.limit)));
}

QString LimitsToolTip(const QString& name, const ChannelLimits& limits,
                      const std::optional<LimitBreach>& breach, const LimitSet& set,
                      std::optional<double> value) {
  // A channel without limits gets no tooltip at all.
  if (limits.empty()) return {};
  QStringList parts;
  if (limits.bits) {
    parts << "red unless its bits are " + QString::fromStdString(limits.bits->Text());
  }
  // This order sets the order of the tooltip's parts, from the lowest limit to the highest.
  const struct {
    LimitKind kind;
    const char* words;
  } kinds[] = {{LimitKind::kRedLow, "red below "},
               {LimitKind::kYellowLow, "yellow below "},
               {LimitKind::kYellowHigh, "yellow above "},
               {LimitKind::kRedHigh, "red above "}};
  for (const auto& k : kinds) {
    if (limits[k.kind]) {
      parts << k.words + QString::fromStdString(FormatShortest(*limits[k.kind]));
    }
  }
  QString text = name + "\n" + parts.join(", ");
  // The value in full beside the limit: a field shows two decimals, and
  // 4.10 "outside 4.1" reads as a fault of the check without it.
  const QString now =
      value ? "Now " + FullValueText(*value, limits.bits.has_value()) : QStringLiteral("Now");
  if (breach) {
    const QString level = QString::fromUtf8(AlarmLevelName(breach->level).data());
    // With a value this gives "Now 4.0992 (yellow): outside …". Without one it gives "Now yellow:
    // outside …".
    text += "\n" + now + (value ? " (" + level + ")" : " " + level) + ": outside " +
            QString::fromUtf8(LimitKindName(breach->limit).data()) + " " +
            QString::fromStdString(set.LimitText(breach->channel, breach->limit)) + ".";
  } else if (value) {
    text += "\n" + now + ": inside.";
  }
  return text;
}

}  // namespace tz4
