#include "ui/satellite_picture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <algorithm>
#include <array>

namespace tz4 {
namespace {

// The drawing is laid out on a 150 x 155 canvas and scaled from there.
constexpr double kCanvasWidth = 150.0;
constexpr double kCanvasHeight = 155.0;

struct Star {
  double x;
  double y;
  double radius;
  int alpha;
};

// Fixed, so that the picture is the same on every run.
constexpr std::array<Star, 16> kStars{{
    {12, 10, 0.9, 220},
    {34, 26, 0.6, 150},
    {61, 8, 0.7, 180},
    {96, 15, 1.0, 230},
    {128, 9, 0.6, 160},
    {141, 33, 0.8, 200},
    {118, 40, 0.5, 130},
    {22, 47, 0.7, 170},
    {8, 92, 0.6, 140},
    {140, 95, 0.7, 180},
    {131, 118, 0.5, 120},
    {45, 112, 0.6, 150},
    {104, 110, 0.8, 190},
    {72, 128, 0.5, 120},
    {19, 131, 0.6, 110},
    {84, 31, 0.5, 140},
}};

void DrawSky(QPainter& painter, bool with_stars) {
  QLinearGradient sky(0, 0, 0, kCanvasHeight);
  sky.setColorAt(0.0, QColor(6, 10, 32));
  sky.setColorAt(1.0, QColor(16, 34, 82));
  painter.fillRect(QRectF(0, 0, kCanvasWidth, kCanvasHeight), sky);

  if (with_stars) {
    painter.setPen(Qt::NoPen);
    for (const Star& star : kStars) {
      painter.setBrush(QColor(255, 255, 255, star.alpha));
      painter.drawEllipse(QPointF(star.x, star.y), star.radius, star.radius);
    }
  }

  // The limb of the Earth below, with a thin band of atmosphere.
  const QPointF earth_centre(40, 395);
  const double earth_radius = 265;
  QRadialGradient glow(earth_centre, earth_radius + 10);
  glow.setColorAt(0.95, QColor(90, 170, 255, 150));
  glow.setColorAt(1.0, QColor(90, 170, 255, 0));
  painter.setBrush(glow);
  painter.drawEllipse(earth_centre, earth_radius + 10, earth_radius + 10);
  QRadialGradient ocean(QPointF(110, 150), 140);
  ocean.setColorAt(0.0, QColor(40, 110, 190));
  ocean.setColorAt(1.0, QColor(10, 40, 100));
  painter.setBrush(ocean);
  painter.drawEllipse(earth_centre, earth_radius, earth_radius);
}

// A wing of solar cells, `columns` x 2, with its frame.
void DrawPanel(QPainter& painter, const QRectF& area, int columns) {
  painter.setPen(QPen(QColor(200, 205, 215), 1.2));
  painter.setBrush(QColor(24, 44, 110));
  painter.drawRect(area);

  const double cell_width = area.width() / columns;
  const double cell_height = area.height() / 2;
  painter.setPen(Qt::NoPen);
  for (int column = 0; column < columns; ++column) {
    for (int row = 0; row < 2; ++row) {
      const QRectF cell(area.left() + column * cell_width + 1.2,
                        area.top() + row * cell_height + 1.2, cell_width - 2.4, cell_height - 2.4);
      QLinearGradient shine(cell.topLeft(), cell.bottomRight());
      shine.setColorAt(0.0, QColor(70, 110, 200));
      shine.setColorAt(1.0, QColor(30, 55, 140));
      painter.setBrush(shine);
      painter.drawRect(cell);
    }
  }
}

void DrawSatellite(QPainter& painter) {
  // A 1U cube seen a little from above and from the right (front, top and
  // right faces), with a wing of cells on a short boom at either side.
  constexpr double kPanelWidth = 36;
  constexpr double kPanelHeight = 22;
  constexpr double kBoom = 7;
  constexpr double size = 32;
  constexpr double depth_x = 10;
  constexpr double depth_y = -8;
  constexpr double left = (kCanvasWidth - size - depth_x) / 2;
  constexpr double top = 52;
  constexpr double boom_y = top + size / 2;
  // The far wing hangs off the right face, half a depth further up.
  constexpr double far_boom_y = boom_y + depth_y / 2;
  constexpr double right = left + size + depth_x;

  // Booms first, so that the body and the wings cover their ends.
  painter.setPen(QPen(QColor(170, 175, 185), 2.0));
  painter.drawLine(QPointF(left - kBoom, boom_y), QPointF(left, boom_y));
  painter.drawLine(QPointF(right - depth_x / 2, far_boom_y), QPointF(right + kBoom, far_boom_y));

  DrawPanel(
      painter,
      QRectF(left - kBoom - kPanelWidth, boom_y - kPanelHeight / 2, kPanelWidth, kPanelHeight), 4);
  DrawPanel(painter,
            QRectF(right + kBoom, far_boom_y - kPanelHeight / 2, kPanelWidth, kPanelHeight), 4);

  // Whip antennas from the top face.
  painter.setPen(QPen(QColor(225, 225, 230), 1.2));
  painter.drawLine(QPointF(left + 8, top + depth_y / 2), QPointF(left - 10, top - 32));
  painter.drawLine(QPointF(left + size + 2, top + depth_y / 2 + 1),
                   QPointF(left + size + 22, top - 34));

  const QPen edge(QColor(210, 214, 222), 1.0);
  painter.setPen(edge);

  QPolygonF top_face;
  top_face << QPointF(left, top) << QPointF(left + depth_x, top + depth_y)
           << QPointF(left + size + depth_x, top + depth_y) << QPointF(left + size, top);
  painter.setBrush(QColor(160, 166, 178));
  painter.drawPolygon(top_face);

  QPolygonF side_face;
  side_face << QPointF(left + size, top) << QPointF(left + size + depth_x, top + depth_y)
            << QPointF(left + size + depth_x, top + size + depth_y)
            << QPointF(left + size, top + size);
  painter.setBrush(QColor(70, 76, 92));
  painter.drawPolygon(side_face);

  const QRectF front(left, top, size, size);
  painter.setBrush(QColor(120, 126, 140));
  painter.drawRect(front);
  // Body-mounted cells on the front face, inside the rails.
  DrawPanel(painter, front.adjusted(4, 4, -4, -4), 2);

  // Sunlight catching the upper left rail.
  painter.setPen(QPen(QColor(255, 250, 230, 200), 1.0));
  painter.drawLine(QPointF(left, top + size), QPointF(left, top));
  painter.drawLine(QPointF(left, top), QPointF(left + depth_x, top + depth_y));
}

// Draws the part `source` of the canvas into `target`, scaled evenly, centred
// and filling the target.
void DrawScene(QPainter& painter, const QRectF& target, const QRectF& source, bool with_stars) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double scale = std::max(target.width() / source.width(), target.height() / source.height());
  painter.translate(target.center());
  painter.scale(scale, scale);
  painter.translate(-source.center());
  DrawSky(painter, with_stars);
  DrawSatellite(painter);
  painter.restore();
}

QPixmap IconPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF square(0, 0, size, size);
  QPainterPath rounded;
  rounded.addRoundedRect(square, size * 0.18, size * 0.18);
  painter.setClipPath(rounded);
  // The icon closes in on the satellite so that it keeps some size on a
  // panel or in a task bar; stars would only be noise at the small sizes.
  DrawScene(painter, square, QRectF(8, 12, 134, 134), size >= 48);
  return pixmap;
}

}  // namespace

QPixmap SatellitePicture() {
  QPixmap pixmap(static_cast<int>(kCanvasWidth), static_cast<int>(kCanvasHeight));
  QPainter painter(&pixmap);
  const QRectF canvas(0, 0, kCanvasWidth, kCanvasHeight);
  DrawScene(painter, canvas, canvas, true);
  return pixmap;
}

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(IconPixmap(size));
  return icon;
}

}  // namespace tz4
