// The window toolkit: the few window operations the decoder's window needs,
// on Qt Widgets, with the behaviour the window code relies on where Qt's own
// widgets behave differently:
//  - turning an option button on from code raises its click when it was off
//    (QAbstractButton::setChecked raises no click at all);
//  - option buttons are exclusive only within their own group box, and a
//    click on a button that is already on leaves it on;
//  - the frame browser's scroll bar reports a new position only when the
//    user lets go of a dragged thumb, never while the thumb moves, and its
//    maximum may be 0 (an empty log) without losing the minimum of 1; it
//    takes the keyboard focus, and its arrow keys step as it is drawn; its
//    thumb stands out from the track and it shows when it has the focus;
//  - the busy pointer is set and restored in balance, whatever the order of
//    the calls;
//  - yielding lets pending events run and returns; ending the program closes
//    every window and leaves the event loop.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QRadioButton>
#include <QScrollBar>
#include <QString>
#include <vector>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPaintEvent;
class QWidget;

namespace tz4 {

// Colours of the value fields: white, and light yellow for the charted one.
inline const QColor kFieldWhite{255, 255, 255};
inline const QColor kFieldHighlight{255, 255, 192};
inline const QColor kCaptionGrey{128, 128, 128};
inline const QColor kSourceCallBlue{0, 0, 192};

// The window's fonts. The layout was drawn in pixels around the station PCs'
// 8.25 pt dialog font and 9 pt typewriter face; Liberation Sans and
// Liberation Mono share the metrics of the faces it was drawn with, and the
// program carries them, so the window looks the same on every desktop.
// Liberation Sans runs a little wider than the dialog font, so it is drawn
// semi-condensed: that keeps the longest channel names inside their 97-pixel
// labels. The families after the first ones only stand in when the program's
// own faces could not be registered.
inline constexpr double kDialogPointSize = 8.25;
QFont DialogFont(double point_size = kDialogPointSize, bool bold = false);
// A bare bool would silently become a point size of 1.
QFont DialogFont(bool) = delete;
QFont TypewriterFont();

// Registers the faces the program carries with the application's font
// database, once; call it after the QApplication is made and before the
// first window is built. Returns false, after a warning, when a face could
// not be registered: the window then draws with the desktop's nearest faces.
bool RegisterWindowFonts();

// Returns `face`, or `face` narrowed step by step, so that `text` fits in
// `room` pixels. A value cut at the field's edge would read as another,
// plausible number ("-29196.2"), so the text is drawn narrower rather than
// cut; below a stretch of 60 it is no longer legible and is cut after all.
QFont FitToWidth(QFont face, const QString& text, int room);

// Sets the text of a single-line field, showing its beginning. A text too
// long for the field is drawn in a narrower face so that no character is
// cut; the next text that fits gets the field's own face back.
void SetFieldText(QLineEdit* field, const QString& text);

// The same for a label: its text in its own face, narrowed where it would
// not fit the label.
void SetLabelText(QLabel* label, const QString& text);

// An option button that stays on when clicked again: one user click, one
// `clicked` signal, and the button is on when the signal arrives.
// It has no caption, so the style's focus frame (drawn around a caption)
// would never show: the button draws its own around the indicator.
class OptionButton : public QRadioButton {
  Q_OBJECT

 public:
  explicit OptionButton(QWidget* parent = nullptr);

 protected:
  void nextCheckState() override;
  void paintEvent(QPaintEvent* event) override;
};

// The option buttons of the channel rows, indexed by channel. The buttons
// stand in several group boxes; only those of one group box are kept
// exclusive here, as the window's own click handling takes care of the rest.
//
// The keyboard chooses a channel as the mouse does: on a focused button, Up
// and Down choose the channel above and below (on into the next group box),
// Left and Right the nearest row of the group box beside it; each raises
// `Click` as a click would. Space chooses the focused button itself.
class OptionButtonArray : public QObject {
  Q_OBJECT

 public:
  explicit OptionButtonArray(QObject* parent = nullptr) : QObject(parent) {}

  // The button an arrow `key` leads to from `index`; `index` itself when
  // there is none that way.
  int Neighbour(int index, int key) const;

  // Adds the button of the next index.
  void Add(OptionButton* button);
  int size() const { return static_cast<int>(buttons_.size()); }
  OptionButton* at(int index) const { return buttons_[static_cast<std::size_t>(index)]; }

  bool Value(int index) const { return at(index)->isChecked(); }
  // Turning an off button on raises `Click` with its index; turning a
  // button off, or on when it is already on, raises nothing.
  void SetValue(int index, bool on);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void Click(int index);

 private:
  void TurnOn(int index);

  std::vector<OptionButton*> buttons_;
};

// The frame browser's horizontal scroll bar: minimum 1, steps of 1, and a
// change notice (`Change`) after an arrow click, a track click, a keyboard
// step or the release of a dragged thumb.
class BrowserScrollBar : public QScrollBar {
  Q_OBJECT

 public:
  explicit BrowserScrollBar(QWidget* parent = nullptr);

  // Sets the maximum; a value above it moves down to it. A maximum of 0 (an
  // empty log) leaves nothing to choose: the bar then stands at 0 until the
  // next maximum brings it back to 1. Raises no change notice: the caller
  // calls the change handler itself.
  void SetMaximum(int maximum);

 signals:
  void Change();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

// The busy pointer over the application, set and restored in balance.
class BusyPointer {
 public:
  BusyPointer() = default;
  BusyPointer(const BusyPointer&) = delete;
  BusyPointer& operator=(const BusyPointer&) = delete;
  ~BusyPointer() { Restore(); }

  void Show();
  void Restore();
  bool shown() const { return shown_; }

 private:
  bool shown_ = false;
};

// Lets the pending user-interface events (menus, scroll bar, option buttons,
// repaint) run, then returns.
void Yield();

// Closes every window and leaves the event loop once control gets back to
// it. Outside a running event loop (a test) only the windows close.
void EndProgram();

// Background of a single-line field.
void SetFieldBackground(QWidget* field, const QColor& colour);
QColor FieldBackground(const QWidget* field);

}  // namespace tz4
