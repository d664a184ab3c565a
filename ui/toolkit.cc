#include "ui/toolkit.h"

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QThread>
#include <QWidget>
#include <algorithm>

namespace tz4 {

namespace {

// The dialog font first, then faces of about its height. The dialog font is
// narrower than all of them, so a stand-in is narrowed by an eighth: that
// keeps the longest channel names inside their 97-pixel labels.
const QStringList kDialogFamilies = {"MS Sans Serif",   "Microsoft Sans Serif", "Arial",
                                     "Liberation Sans", "Nimbus Sans",          "Helvetica"};
const QStringList kNarrowFamilies = {"MS Sans Serif", "Microsoft Sans Serif"};
const QStringList kTypewriterFamilies = {"Courier New", "Liberation Mono", "Nimbus Mono PS",
                                         "Courier"};

// Font matching reports a family with its foundry, as in "Nimbus Sans [urw]".
bool ResolvesToOneOf(const QFont& font, const QStringList& families) {
  QString resolved = QFontInfo(font).family();
  if (const qsizetype foundry = resolved.indexOf(" ["); foundry >= 0) resolved.truncate(foundry);
  return std::any_of(families.begin(), families.end(), [&](const QString& family) {
    return resolved.compare(family, Qt::CaseInsensitive) == 0;
  });
}

}  // namespace

QFont DialogFont(bool bold) {
  QFont font;
  font.setFamilies(kDialogFamilies);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(8.25);
  font.setBold(bold);
  if (!ResolvesToOneOf(font, kNarrowFamilies)) font.setStretch(QFont::SemiCondensed);
  return font;
}

QFont TypewriterFont() {
  QFont font;
  font.setFamilies(kTypewriterFamilies);
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPointSizeF(9.0);
  return font;
}

// --- Option buttons --------------------------------------------------------

OptionButton::OptionButton(QWidget* parent) : QRadioButton(parent) {
  // Exclusivity is kept by OptionButtonArray, per group box.
  setAutoExclusive(false);
}

void OptionButton::nextCheckState() { setChecked(true); }

void OptionButtonArray::Add(OptionButton* button) {
  const int index = size();
  buttons_.push_back(button);
  connect(button, &QAbstractButton::clicked, this, [this, index] {
    TurnOn(index);
    emit Click(index);
  });
}

void OptionButtonArray::SetValue(int index, bool on) {
  OptionButton* button = at(index);
  if (!on) {
    button->setChecked(false);
    return;
  }
  if (button->isChecked()) return;
  TurnOn(index);
  emit Click(index);
}

void OptionButtonArray::TurnOn(int index) {
  OptionButton* button = at(index);
  button->setChecked(true);
  for (OptionButton* other : buttons_) {
    if (other != button && other->parentWidget() == button->parentWidget()) {
      other->setChecked(false);
    }
  }
}

// --- Scroll bar ------------------------------------------------------------

BrowserScrollBar::BrowserScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
  setRange(1, 1);
  setValue(1);
  setSingleStep(1);
  setPageStep(1);
  // No notice while the thumb is dragged: valueChanged comes on release, and
  // for arrow clicks, track clicks and keys as they happen.
  setTracking(false);
  // Qt's scroll bars never take the focus, which would leave the browser
  // without its keyboard steps: this one is reached with Tab or a click, and
  // then the arrow, page, Home and End keys step through the beacons.
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QAbstractSlider::valueChanged, this, &BrowserScrollBar::Change);
}

// Qt's scroll bars run their arrow keys the other way round (they are built
// for vertical bars, where Down moves on), so a horizontal bar would step back
// on Right. Here Left steps back and Right on, as the bar is drawn.
void BrowserScrollBar::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
      triggerAction(event->key() == Qt::Key_Left ? SliderSingleStepSub : SliderSingleStepAdd);
      event->accept();
      return;
    }
  }
  QScrollBar::keyPressEvent(event);
}

// Fusion draws the thumb in nearly the grey of the track, and a scroll bar
// with the focus like one without: on the small browser bar an operator could
// tell neither where it stands nor that the arrow keys now step through the
// beacons. The thumb is drawn over in a mid grey with a dark edge, and the
// focus as a frame in the highlight colour around the bar.
void BrowserScrollBar::paintEvent(QPaintEvent* event) {
  QScrollBar::paintEvent(event);
  QStyleOptionSlider option;
  initStyleOption(&option);
  QPainter painter(this);
  if (isEnabled()) {
    const QRect thumb =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    if (!thumb.isEmpty()) {
      const QPalette& colours = palette();
      painter.fillRect(thumb, colours.color(isSliderDown() ? QPalette::Dark : QPalette::Mid));
      painter.setPen(colours.color(QPalette::Shadow));
      painter.drawRect(thumb.adjusted(0, 0, -1, -1));
    }
  }
  if (hasFocus()) {
    // Drawn for any focus, however it came: the style's own focus frame
    // shows only after a Tab, and a click also gives the arrow keys to the
    // bar.
    QPen pen(palette().color(QPalette::Highlight));
    pen.setWidth(2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
}

void BrowserScrollBar::SetMaximum(int maximum) {
  const QSignalBlocker quiet(this);
  setRange(std::min(1, maximum), maximum);
}

// --- Busy pointer, yield, end ----------------------------------------------

void BusyPointer::Show() {
  if (shown_) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  shown_ = true;
}

void BusyPointer::Restore() {
  if (!shown_) return;
  QApplication::restoreOverrideCursor();
  shown_ = false;
}

void Yield() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void EndProgram() {
  QApplication::closeAllWindows();
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

// --- Field colours ---------------------------------------------------------

void SetFieldBackground(QWidget* field, const QColor& colour) {
  QPalette palette = field->palette();
  palette.setColor(QPalette::Base, colour);
  field->setPalette(palette);
}

QColor FieldBackground(const QWidget* field) { return field->palette().color(QPalette::Base); }

}  // namespace tz4
