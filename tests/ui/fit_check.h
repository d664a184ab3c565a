// Checks that a text is shown whole in its field. Every message names the
// face the font database actually resolved and the stretch it was drawn at:
// a failure on one machine and not on another is nearly always a face that
// one of them lacks.
#pragma once

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QStyle>
#include <QStyleOptionFrame>

namespace tz4::test {

// "Liberation Sans 8.25 pt, stretch 87".
inline QString FaceText(const QFont& font) {
  const QFontInfo resolved(font);
  return QStringLiteral("%1 %2 pt%3, stretch %4")
      .arg(resolved.family())
      .arg(resolved.pointSizeF())
      .arg(resolved.bold() ? QStringLiteral(" bold") : QString())
      .arg(font.stretch() > 0 ? font.stretch() : int{QFont::Unstretched});
}

// The width a single-line field has for its text: inside its frame, less the
// two pixels the field keeps free on each side.
inline int TextRoom(const QLineEdit& field) {
  QStyleOptionFrame option;
  option.initFrom(&field);
  option.lineWidth = field.hasFrame()
                         ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field)
                         : 0;
  option.state |= QStyle::State_Sunken;
  return field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field).width() - 4;
}

// An empty text when `text` fits `room` in `font`; otherwise what failed.
inline QString NotWhole(const QString& what, const QString& text, const QFont& font, int room) {
  const int width = QFontMetrics(font).horizontalAdvance(text);
  if (width <= room) return {};
  return QStringLiteral("%1: \"%2\" is %3 px wide in %4, but has %5 px")
      .arg(what, text)
      .arg(width)
      .arg(FaceText(font))
      .arg(room);
}

inline QString NotWhole(const QLineEdit& field) {
  return NotWhole(field.objectName(), field.text(), field.font(), TextRoom(field));
}

inline QString NotWhole(const QLabel& label) {
  return NotWhole(label.objectName(), label.text(), label.font(), label.contentsRect().width());
}

}  // namespace tz4::test

// QVERIFY2 with the message of a NotWhole check.
#define TZ4_VERIFY_WHOLE(check)                               \
  do {                                                        \
    const QString tz4_failure = (check);                      \
    QVERIFY2(tz4_failure.isEmpty(), qPrintable(tz4_failure)); \
  } while (false)
