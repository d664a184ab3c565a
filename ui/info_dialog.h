// The info dialog `Form2`: the program's name, its version and its picture.
//
// It is not modal and deletes itself when closed, so that the next Info
// command builds and loads it anew. It centres itself on the screen the first
// time it is shown. Escape closes it, and so does a click anywhere in it.
#pragma once

#include <QDialog>

class QMouseEvent;
class QShowEvent;

namespace tz4 {

class Form2 : public QDialog {
  Q_OBJECT

 public:
  explicit Form2(QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool centred_ = false;
};

}  // namespace tz4
