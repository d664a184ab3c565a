#include "ui/info_dialog.h"

#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>

#include "ui/satellite_picture.h"

namespace tz4 {
namespace {

constexpr char kProgramVersion[] = "1.0.2";
constexpr char kReleaseDate[] = "Oct 3, 2012";

// The dialog was drawn for "MS Sans Serif", which Linux desktops lack; the
// style hint picks the desktop's sans-serif at the same point size instead.
QFont DialogFont(double point_size, bool bold) {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(point_size);
  font.setBold(bold);
  return font;
}

// The fallback face is wider than the one the dialog was drawn for; rather
// than clip the text, narrow the face until the text fits its label.
void FitTextToWidth(QLabel* label) {
  QFont font = label->font();
  const int room = label->contentsRect().width();
  for (int stretch = 95;
       stretch >= 70 && QFontMetrics(font).horizontalAdvance(label->text()) > room; stretch -= 5) {
    font.setStretch(stretch);
  }
  label->setFont(font);
}

}  // namespace

Form2::Form2(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral(" Info"));
  setFixedSize(445, 169);

  auto* title = new QLabel(QStringLiteral("BRENMOOR TZ-4 Telemetry Decoder"), this);
  title->setObjectName(QStringLiteral("Label1"));
  title->setFont(DialogFont(9.75, true));
  title->setGeometry(24, 24, 249, 17);
  FitTextToWidth(title);

  auto* version = new QLabel(this);
  version->setObjectName(QStringLiteral("Label2"));
  version->setFont(DialogFont(8.25, false));
  version->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  version->setGeometry(56, 48, 185, 17);
  version->setText(QStringLiteral("Version ") + QLatin1String(kProgramVersion) +
                   QStringLiteral("    (") + QLatin1String(kReleaseDate) + QStringLiteral(")"));
  FitTextToWidth(version);

  // A one-pixel rule under the texts, from the left edge to x = 272.
  auto* rule = new QFrame(this);
  rule->setObjectName(QStringLiteral("Line1"));
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Plain);
  rule->setLineWidth(1);
  rule->setGeometry(0, 72, 273, 1);

  // The picture at its own size inside a single-line border, not stretched.
  auto* image = new QLabel(this);
  image->setObjectName(QStringLiteral("Image1"));
  image->setFrameShape(QFrame::Box);
  image->setFrameShadow(QFrame::Plain);
  image->setLineWidth(1);
  image->setAlignment(Qt::AlignCenter);
  image->setScaledContents(false);
  image->setPixmap(SatellitePicture());
  image->setGeometry(288, 8, 154, 159);
}

void Form2::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog with a parent opens over its parent; this one opens in the
  // middle of the screen, once, and stays where the user moves it.
  if (centred_ || event->spontaneous()) return;
  centred_ = true;
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

}  // namespace tz4
