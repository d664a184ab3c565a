#include "ui/toolkit.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionSlider>
#include <QThread>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

// The resource's initialiser lives in the static window library, where the
// linker would drop it unless something calls it; Q_INIT_RESOURCE must be
// used outside any namespace.
static void InitWindowFontResource() { Q_INIT_RESOURCE(window_fonts); }

namespace tz4 {

namespace {

// The program's own faces first; the others are of about the same metrics,
// for a build whose faces could not be registered.
const QStringList kDialogFamilies = {"Liberation Sans", "Arial", "Nimbus Sans", "Helvetica"};
const QStringList kTypewriterFamilies = {"Liberation Mono", "Courier New", "Nimbus Mono PS",
                                         "Courier"};

// The faces embedded in the executable (see ui/CMakeLists.txt).
constexpr const char* kEmbeddedFaces[] = {
    ":/tz4/fonts/LiberationSans-Regular.ttf",
    ":/tz4/fonts/LiberationSans-Bold.ttf",
    ":/tz4/fonts/LiberationMono-Regular.ttf",
};

bool RegisterEmbeddedFaces() {
  InitWindowFontResource();
  bool all = true;
  for (const char* path : kEmbeddedFaces) {
    if (QFontDatabase::addApplicationFont(QString::fromLatin1(path)) < 0) {
      qWarning("Could not register the window's face %s; the desktop's nearest face stands in.",
               path);
      all = false;
    }
  }
  return all;
}

// The face a widget was built with, kept the first time its text is set, so
// that a narrowed face never becomes the starting point of the next fit.
constexpr char kOwnFaceProperty[] = "tz4OwnFace";

QFont OwnFace(QWidget* widget) {
  QVariant kept = widget->property(kOwnFaceProperty);
  if (!kept.isValid()) {
    kept = widget->font();
    widget->setProperty(kOwnFaceProperty, kept);
  }
  return kept.value<QFont>();
}

// Pixels QLineEdit keeps free on each side of its text, inside the frame.
constexpr int kLineEditTextMargin = 2;

// Narrower than this a text is no longer legible; it is cut instead.
constexpr int kNarrowestStretch = 60;
constexpr int kStretchStep = 2;

int TextRoom(const QLineEdit* field) {
  QStyleOptionFrame option;
  option.initFrom(field);
  option.rect = field->rect();
  option.lineWidth = field->hasFrame()
                         ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field)
                         : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  const QRect contents =
      field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
  const QMargins margins = field->textMargins();
  return contents.width() - margins.left() - margins.right() - 2 * kLineEditTextMargin;
}

}  // namespace

QFont DialogFont(double point_size, bool bold) {
  QFont font;
  font.setFamilies(kDialogFamilies);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(point_size);
  font.setBold(bold);
  font.setStretch(QFont::SemiCondensed);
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

bool RegisterWindowFonts() {
  // Once per process: registering a face twice would list its family twice.
  static const bool registered = RegisterEmbeddedFaces();
  return registered;
}

// --- Texts that fit their field --------------------------------------------

QFont FitToWidth(QFont face, const QString& text, int room) {
  int stretch = face.stretch() > 0 ? face.stretch() : int{QFont::Unstretched};
  while (stretch > kNarrowestStretch && QFontMetrics(face).horizontalAdvance(text) > room) {
    stretch = std::max(stretch - kStretchStep, kNarrowestStretch);
    face.setStretch(stretch);
  }
  return face;
}

void SetFieldText(QLineEdit* field, const QString& text) {
  const QFont face = FitToWidth(OwnFace(field), text, TextRoom(field));
  if (field->font() != face) field->setFont(face);
  field->setText(text);
  field->setCursorPosition(0);
}

void SetLabelText(QLabel* label, const QString& text) {
  const QFont face = FitToWidth(OwnFace(label), text, label->contentsRect().width());
  if (label->font() != face) label->setFont(face);
  label->setText(text);
}

// --- Option buttons --------------------------------------------------------

OptionButton::OptionButton(QWidget* parent) : QRadioButton(parent) {
  // Exclusivity is kept by OptionButtonArray, per group box.
  setAutoExclusive(false);
}

void OptionButton::nextCheckState() { setChecked(true); }

void OptionButton::paintEvent(QPaintEvent* event) {
  QRadioButton::paintEvent(event);
  if (!hasFocus()) return;
  QStyleOptionButton option;
  initStyleOption(&option);
  const QRect indicator = style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, this);
  QPainter painter(this);
  QPen pen(palette().color(QPalette::Highlight));
  pen.setWidth(2);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(indicator.adjusted(-1, -1, 1, 1).intersected(rect().adjusted(1, 1, -1, -1)));
}

void OptionButtonArray::Add(OptionButton* button) {
  const int index = size();
  buttons_.push_back(button);
  button->installEventFilter(this);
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

int OptionButtonArray::Neighbour(int index, int key) const {
  if (key == Qt::Key_Up) return std::max(0, index - 1);
  if (key == Qt::Key_Down) return std::min(size() - 1, index + 1);
  if (key != Qt::Key_Left && key != Qt::Key_Right) return index;
  // Across: the button in the nearest column that way, on the row nearest
  // in height, by where the buttons stand in the window.
  const auto centre = [this](int i) {
    const OptionButton* b = at(i);
    return b->mapTo(b->window(), b->rect().center());
  };
  const QPoint from = centre(index);
  const int direction = key == Qt::Key_Right ? 1 : -1;
  int best = index;
  std::pair<int, int> best_distance{std::numeric_limits<int>::max(), 0};
  for (int i = 0; i < size(); ++i) {
    const QPoint to = centre(i);
    const int across = (to.x() - from.x()) * direction;
    if (across <= at(index)->width()) continue;
    const std::pair<int, int> distance{across, std::abs(to.y() - from.y())};
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  return best;
}

bool OptionButtonArray::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier) return false;
  const auto found = std::find(buttons_.begin(), buttons_.end(), watched);
  if (found == buttons_.end()) return false;
  const int index = static_cast<int>(found - buttons_.begin());
  const int next = Neighbour(index, key->key());
  if (next == index) {
    // An arrow at the end of the buttons goes nowhere, and is used up.
    return key->key() == Qt::Key_Up || key->key() == Qt::Key_Down || key->key() == Qt::Key_Left ||
           key->key() == Qt::Key_Right;
  }
  at(next)->setFocus(Qt::OtherFocusReason);
  SetValue(next, true);
  return true;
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
