// Draws the fleet window's pictures into PNG files: the eighteen pictures of
// the battery tree (tree01 ... tree18), the grid's cell pictures (selrow,
// vgood-green, vgood-red, notsel) and the faces of the Ziravav Uvudoz and
// delete buttons (doctor, removerow).
//
// Usage: make_pictures <output folder>. The build's target "fleet_pictures"
// runs it into fleet/pictures/; the PNGs are committed, so a normal build does
// not need it.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

QString gOut;

QImage Canvas(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

bool Save(const QImage& image, const QString& name) {
  const QString path = gOut + "/" + name + ".png";
  if (!image.save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

QFont Font(int pixels, bool bold) {
  QFont f("Liberation Sans Narrow");
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

// A battery pack seen from the side: a body with a terminal cap. The earlier
// look is upright with a flat top, the later one lies on its side with a
// rounded body and a stripe.
QImage Battery(QColor body, bool late, int bars) {
  QImage img = Canvas(24, 24);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(body.darker(170), 1));
  if (!late) {
    p.setBrush(body.darker(130));
    p.drawRect(QRectF(9, 1.5, 6, 3));
    QLinearGradient g(5, 0, 19, 0);
    g.setColorAt(0, body.lighter(140));
    g.setColorAt(1, body.darker(120));
    p.setBrush(g);
    p.drawRect(QRectF(5.5, 4.5, 13, 18));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 200));
    for (int i = 0; i < bars; ++i) p.drawRect(QRectF(8, 18 - i * 4, 8, 2.5));
  } else {
    p.setBrush(body.darker(130));
    p.drawRect(QRectF(20.5, 9, 3, 6));
    QLinearGradient g(0, 5, 0, 19);
    g.setColorAt(0, body.lighter(150));
    g.setColorAt(1, body.darker(120));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1.5, 5.5, 19, 13), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 200));
    for (int i = 0; i < bars; ++i) p.drawRect(QRectF(4 + i * 4, 9, 2.5, 6));
  }
  return img;
}

QImage Placeholder() {
  QImage img = Canvas(24, 24);
  QPainter p(&img);
  p.setPen(QPen(QColor(120, 120, 120), 1, Qt::DashLine));
  p.setBrush(QColor(235, 235, 235));
  p.drawRect(QRectF(0.5, 0.5, 23, 23));
  p.setPen(QColor(90, 90, 90));
  p.setFont(Font(8, true));
  p.drawText(QRectF(0, 1, 24, 11), Qt::AlignCenter, "NO");
  p.drawText(QRectF(0, 11, 24, 11), Qt::AlignCenter, "IMAGE");
  return img;
}

QImage QuestionBox() {
  QImage img = Canvas(24, 24);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(140, 100, 40), 1));
  p.setBrush(QColor(222, 184, 120));
  p.drawRect(QRectF(2.5, 6.5, 19, 15));
  p.drawPolygon(QPolygonF({QPointF(2.5, 6.5), QPointF(6.5, 2.5), QPointF(21.5, 2.5), QPointF(21.5, 6.5)}));
  p.setPen(QColor(40, 40, 40));
  p.setFont(Font(13, true));
  p.drawText(QRectF(2, 6, 20, 16), Qt::AlignCenter, "?");
  return img;
}

QImage Logo() {
  QImage img = Canvas(24, 24);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 24);
  g.setColorAt(0, QColor(70, 150, 200));
  g.setColorAt(1, QColor(22, 65, 98));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(QRectF(1, 1, 22, 22));
  // A lightning bolt.
  p.setBrush(QColor(255, 214, 0));
  p.drawPolygon(QPolygonF({QPointF(13, 3), QPointF(6, 13), QPointF(11, 13), QPointF(9, 21),
                           QPointF(18, 10), QPointF(13, 10), QPointF(15, 3)}));
  return img;
}

QImage RedDisc() {
  QImage img = Canvas(24, 24);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 24);
  g.setColorAt(0, QColor(255, 110, 110));
  g.setColorAt(1, QColor(170, 0, 0));
  p.setPen(QPen(QColor(120, 0, 0), 1));
  p.setBrush(g);
  p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
  return img;
}

QImage Badge(QColor colour, const char* label) {
  QImage img = Canvas(24, 24);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shield;
  shield.moveTo(12, 1.5);
  shield.lineTo(21.5, 5);
  shield.lineTo(20, 15);
  shield.lineTo(12, 22.5);
  shield.lineTo(4, 15);
  shield.lineTo(2.5, 5);
  shield.closeSubpath();
  p.setPen(QPen(colour.darker(160), 1));
  p.setBrush(colour);
  p.drawPath(shield);
  p.setPen(Qt::white);
  p.setFont(Font(9, true));
  p.drawText(QRectF(2, 3, 20, 14), Qt::AlignCenter, label);
  return img;
}

QImage RowMarker() {
  QImage img = Canvas(16, 16);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(QRect(0, 0, 16, 16), QColor(255, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawPolygon(QPolygonF({QPointF(4, 3), QPointF(12, 8), QPointF(4, 13)}));
  return img;
}

QImage Tick(QColor colour) {
  QImage img = Canvas(16, 16);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(6, 12.5), QPointF(13.5, 3.5)}));
  return img;
}

QImage Dash() {
  QImage img = Canvas(16, 16);
  QPainter p(&img);
  p.setPen(QPen(QColor(160, 160, 160), 2));
  p.drawLine(4, 8, 12, 8);
  return img;
}

QImage DoctorFace() {
  QImage img = Canvas(32, 32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // A stethoscope over a battery.
  p.setPen(QPen(QColor(30, 30, 30), 1));
  p.setBrush(QColor(90, 170, 90));
  p.drawRect(QRectF(8.5, 12.5, 15, 18));
  p.setBrush(QColor(60, 120, 60));
  p.drawRect(QRectF(13.5, 9.5, 5, 3));
  p.setPen(QPen(QColor(40, 40, 40), 2));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(4, 1, 24, 20), 200 * 16, 140 * 16);
  p.setBrush(QColor(200, 200, 210));
  p.drawEllipse(QRectF(22, 16, 7, 7));
  return img;
}

QImage RemoveFace() {
  QImage img = Canvas(32, 32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // A waste bin.
  p.setPen(QPen(QColor(60, 60, 60), 1.5));
  p.setBrush(QColor(200, 205, 215));
  p.drawPolygon(QPolygonF({QPointF(8, 9), QPointF(24, 9), QPointF(22, 29), QPointF(10, 29)}));
  p.drawRect(QRectF(6, 6, 20, 3));
  p.drawRect(QRectF(13, 3, 6, 3));
  p.setPen(QPen(QColor(200, 0, 0), 2.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(12, 14), QPointF(20, 24));
  p.drawLine(QPointF(20, 14), QPointF(12, 24));
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_pictures <output folder>\n");
    return 2;
  }
  gOut = QString::fromLocal8Bit(argv[1]);
  const QColor blue(34, 104, 145), teal(20, 140, 140), slate(80, 90, 120), olive(120, 130, 40),
      red(200, 30, 30);
  QImage tree[19];
  tree[1] = Battery(blue, false, 1);
  tree[2] = Battery(teal, false, 2);
  tree[3] = Battery(slate, false, 3);
  tree[4] = Placeholder();
  tree[5] = QuestionBox();
  tree[6] = Logo();
  tree[7] = RedDisc();
  tree[8] = Battery(red, false, 2);
  tree[9] = Battery(olive, false, 4);
  tree[10] = Battery(blue, true, 1);
  tree[11] = Battery(slate, true, 3);
  tree[12] = Battery(teal, true, 2);
  tree[13] = Battery(olive, true, 4);
  tree[14] = Badge(QColor(40, 110, 180), "A");
  tree[15] = Badge(QColor(40, 150, 80), "B");
  tree[16] = Badge(QColor(190, 120, 20), "C");
  tree[17] = Badge(QColor(130, 60, 160), "D");
  tree[18] = Badge(QColor(170, 40, 60), "E");
  bool ok = true;
  for (int i = 1; i <= 18; ++i) ok &= Save(tree[i], QStringLiteral("tree%1").arg(i, 2, 10, QChar('0')));
  ok &= Save(RowMarker(), "selrow");
  ok &= Save(Tick(QColor(0, 160, 0)), "vgood-green");
  ok &= Save(Tick(QColor(210, 0, 0)), "vgood-red");
  ok &= Save(Dash(), "notsel");
  ok &= Save(DoctorFace(), "doctor");
  ok &= Save(RemoveFace(), "removerow");
  return ok ? 0 : 1;
}
