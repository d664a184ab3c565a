// The program's picture: a small cube satellite with its solar panels and a
// whip antenna against the night sky, drawn in code so that no image file has
// to travel with the program. The main window and the info dialog show it;
// the same drawing, on a square, is the window and desktop icon.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace tz4 {

// 150 x 155 pixels.
QPixmap SatellitePicture();

// Square renderings from 16 to 256 pixels.
QIcon ApplicationIcon();

}  // namespace tz4
