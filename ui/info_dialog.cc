#include "ui/info_dialog.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QShowEvent>

#include "ui/satellite_picture.h"
#include "ui/toolkit.h"

namespace tz4 {
namespace {

constexpr char kProgramVersion[] = TZ4_VERSION;  // the project's version, from CMake
constexpr char kReleaseDate[] = "Oct 3, 2012";

}  // namespace

Form2::Form2(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral(" Info"));
  setFixedSize(445, 169);

  auto* title = new QLabel(this);
  title->setObjectName(QStringLiteral("Label1"));
  title->setFont(DialogFont(9.75, /*bold=*/true));
  title->setGeometry(24, 24, 249, 17);
  SetLabelText(title, QStringLiteral("BRENMOOR TZ-4 Telemetry Decoder"));

  auto* version = new QLabel(this);
  version->setObjectName(QStringLiteral("Label2"));
  version->setFont(DialogFont(kDialogPointSize));
  version->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  version->setGeometry(56, 48, 185, 17);
  SetLabelText(version, QStringLiteral("Version ") + QLatin1String(kProgramVersion) +
                            QStringLiteral("    (") + QLatin1String(kReleaseDate) +
                            QStringLiteral(")"));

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

void Form2::mouseReleaseEvent(QMouseEvent* event) {
  QDialog::mouseReleaseEvent(event);
  close();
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
