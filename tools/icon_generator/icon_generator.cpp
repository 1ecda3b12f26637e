// Draws the application icon at every size the program looks for and writes
// assets/quillmere_{size}.png. Run scripts/generate-icons.sh to rebuild them.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>

namespace {

constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};
const QColor kAccentLight(0x8E, 0x72, 0xFF);
const QColor kAccent(0x6D, 0x4C, 0xFF);
const QColor kAccentDeep(0x4B, 0x2B, 0xD9);

// Everything is drawn in a 512-unit square and scaled, so every size is
// rendered from the vector shapes rather than shrunk from a bitmap.
void paint_icon(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing, true);

  // Tile: rounded square with a diagonal violet gradient.
  const QRectF tile(24, 24, 464, 464);
  QLinearGradient fill(tile.topLeft(), tile.bottomRight());
  fill.setColorAt(0.0, kAccentLight);
  fill.setColorAt(0.55, kAccent);
  fill.setColorAt(1.0, kAccentDeep);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(tile, 112, 112);

  // Soft light on the upper half.
  QLinearGradient shine(QPointF(0, 24), QPointF(0, 300));
  shine.setColorAt(0.0, QColor(255, 255, 255, 56));
  shine.setColorAt(1.0, QColor(255, 255, 255, 0));
  p.setBrush(shine);
  p.drawRoundedRect(tile, 112, 112);

  const QColor white(255, 255, 255);

  // Quill feather, leaning right, its quill running into the arrow's shaft.
  // Drawn upright around its base and turned.
  p.save();
  p.translate(256, 300);
  p.rotate(16);
  QPainterPath vane;
  vane.moveTo(4, -236);
  vane.cubicTo(62, -196, 66, -96, 14, -16);
  vane.lineTo(-12, -16);
  vane.cubicTo(-56, -84, -50, -186, 4, -236);
  p.setBrush(white);
  p.drawPath(vane);
  // Barb notches cut in from the edges, and the spine, in the tile colour;
  // clipped to the vane so that they only bite into it.
  p.setClipPath(vane);
  QPen cut(kAccent, 11, Qt::SolidLine, Qt::RoundCap);
  p.setPen(cut);
  p.drawLine(QPointF(70, -164), QPointF(22, -136));
  p.drawLine(QPointF(64, -100), QPointF(20, -76));
  p.drawLine(QPointF(-62, -150), QPointF(-18, -122));
  p.drawLine(QPointF(-60, -84), QPointF(-16, -60));
  QPen spine(kAccent, 9, Qt::SolidLine, Qt::RoundCap);
  p.setPen(spine);
  QPainterPath spine_path;
  spine_path.moveTo(4, -196);
  spine_path.quadTo(6, -100, 0, -8);
  p.setBrush(Qt::NoBrush);
  p.drawPath(spine_path);
  p.setClipping(false);
  p.restore();

  // Shaft and arrow head pointing down.
  QPen stroke(white, 34, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(stroke);
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(256, 286), QPointF(256, 372));
  QPainterPath head;
  head.moveTo(190, 318);
  head.lineTo(256, 384);
  head.lineTo(322, 318);
  p.drawPath(head);

  // Landing tray.
  QPen tray(white, 30, Qt::SolidLine, Qt::RoundCap);
  p.setPen(tray);
  p.drawLine(QPointF(150, 432), QPointF(362, 432));
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QString out_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("assets");
  int failures = 0;
  for (int size : kSizes) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.scale(size / 512.0, size / 512.0);
      paint_icon(painter);
    }
    const QString file = out_dir + QStringLiteral("/quillmere_%1.png").arg(size);
    if (!image.save(file, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
