// Draws the fleet window's pictures into PNG files: the eighteen pictures of
// the battery tree (tree01 ... tree18), the grid's cell pictures (selrow,
// vgood-green, vgood-red, notsel) and the faces of the Ziravav Uvudoz and
// delete buttons (doctor, removerow); the two options of the fleet-location
// dialog at their button's size, 289 x 209, each with its caption and greyed
// without it (location_local, location_local_off, location_server,
// location_server_off); and, into doctor/, the diagnosis
// window's 25 battery pictures (bat01 ... bat25, 100 x 80), its Analyze
// button (analyze), its icon (icon) and the looping progress animation
// (bat_run.gif, written with giflib).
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
#include <QFile>
#include <QHash>
#include <algorithm>
#include <cstdio>
#include <vector>

#include <gif_lib.h>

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

// ---- The fleet-location dialog ---------------------------------------------

// The option buttons' pictures fill the buttons: 4335 x 3135 twips.
constexpr int kOptionWidth = 289;
constexpr int kOptionHeight = 209;
// The caption's band at the bottom.
constexpr double kCaptionTop = 170;

QImage OptionCanvas() {
  QImage img(kOptionWidth, kOptionHeight, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&img);
  QLinearGradient sky(0, 0, 0, kOptionHeight);
  sky.setColorAt(0, QColor(250, 252, 255));
  sky.setColorAt(1, QColor(196, 216, 236));
  p.fillRect(img.rect(), sky);
  return img;
}

// A PC's monitor on its stand, a chart on its screen; r is the monitor.
void Monitor(QPainter& p, const QRectF& r) {
  const double stand = r.height() * 0.16;
  p.setPen(QPen(QColor(40, 40, 45), 1));
  p.setBrush(QColor(110, 110, 118));
  p.drawRect(QRectF(r.center().x() - r.width() * 0.08, r.bottom(), r.width() * 0.16, stand));
  p.drawRoundedRect(QRectF(r.center().x() - r.width() * 0.25, r.bottom() + stand, r.width() * 0.5,
                           stand * 0.5), 2, 2);
  QLinearGradient bezel(r.topLeft(), r.bottomLeft());
  bezel.setColorAt(0, QColor(80, 80, 88));
  bezel.setColorAt(1, QColor(35, 35, 40));
  p.setBrush(bezel);
  p.drawRoundedRect(r, 3, 3);
  const double m = std::max(2.0, r.width() * 0.06);
  const QRectF screen = r.adjusted(m, m, -m, -m * 1.4);
  QLinearGradient glass(screen.topLeft(), screen.bottomRight());
  glass.setColorAt(0, QColor(170, 215, 250));
  glass.setColorAt(1, QColor(60, 130, 200));
  p.setPen(Qt::NoPen);
  p.setBrush(glass);
  p.drawRect(screen);
  // A charge curve rising and levelling off.
  p.setPen(QPen(QColor(255, 240, 90), std::max(1.0, r.width() / 50)));
  QPainterPath curve;
  curve.moveTo(screen.left() + screen.width() * 0.08, screen.bottom() - screen.height() * 0.15);
  curve.cubicTo(screen.left() + screen.width() * 0.45, screen.bottom() - screen.height() * 0.25,
                screen.left() + screen.width() * 0.45, screen.top() + screen.height() * 0.2,
                screen.right() - screen.width() * 0.08, screen.top() + screen.height() * 0.2);
  p.setBrush(Qt::NoBrush);
  p.drawPath(curve);
}

// An upright case, lit from the left.
void Case(QPainter& p, const QRectF& r, QColor lit, QColor shaded, QColor outline, double radius) {
  QLinearGradient face(r.topLeft(), r.topRight());
  face.setColorAt(0, lit);
  face.setColorAt(1, shaded);
  p.setPen(QPen(outline, 1));
  p.setBrush(face);
  p.drawRoundedRect(r, radius, radius);
}

// A PC's tower: drive slot and power light.
void Tower(QPainter& p, const QRectF& r) {
  Case(p, r, QColor(225, 226, 232), QColor(160, 162, 172), QColor(70, 70, 80), 2);
  p.setBrush(QColor(90, 90, 100));
  p.drawRect(QRectF(r.left() + r.width() * 0.18, r.top() + r.height() * 0.12, r.width() * 0.64, 3));
  p.drawRect(QRectF(r.left() + r.width() * 0.18, r.top() + r.height() * 0.22, r.width() * 0.64, 3));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 200, 60));
  p.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.4), 2, 2);
}

// A server: a tall case of drive bays with their lights.
void Server(QPainter& p, const QRectF& r) {
  Case(p, r, QColor(70, 76, 90), QColor(30, 34, 42), QColor(15, 15, 20), 3);
  const int bays = 5;
  const double h = (r.height() - 12) / bays;
  for (int i = 0; i < bays; ++i) {
    const QRectF bay(r.left() + 5, r.top() + 6 + i * h, r.width() - 10, h - 3);
    p.setPen(QPen(QColor(20, 20, 25), 1));
    p.setBrush(QColor(105, 112, 128));
    p.drawRect(bay);
    p.setPen(Qt::NoPen);
    p.setBrush(i == 1 ? QColor(255, 170, 0) : QColor(60, 220, 80));
    p.drawEllipse(QPointF(bay.right() - 5, bay.center().y()), 1.8, 1.8);
  }
}

// The fleet database: a cylinder of stored records, golden.
void Database(QPainter& p, const QRectF& r) {
  const double lid = r.height() * 0.22;
  QLinearGradient body(r.topLeft(), r.topRight());
  body.setColorAt(0, QColor(250, 205, 60));
  body.setColorAt(0.5, QColor(255, 235, 140));
  body.setColorAt(1, QColor(200, 140, 20));
  p.setPen(QPen(QColor(120, 80, 0), 1.2));
  p.setBrush(body);
  QPainterPath cylinder;
  cylinder.moveTo(r.left(), r.top() + lid / 2);
  cylinder.lineTo(r.left(), r.bottom() - lid / 2);
  cylinder.arcTo(QRectF(r.left(), r.bottom() - lid, r.width(), lid), 180, 180);
  cylinder.lineTo(r.right(), r.top() + lid / 2);
  cylinder.arcTo(QRectF(r.left(), r.top(), r.width(), lid), 0, 180);
  p.drawPath(cylinder);
  p.setBrush(Qt::NoBrush);
  for (int i = 1; i <= 2; ++i) {
    const double y = r.top() + (r.height() - lid) * i / 3;
    p.drawArc(QRectF(r.left(), y, r.width(), lid), 180 * 16, 180 * 16);
  }
  p.setBrush(QColor(255, 240, 170));
  p.drawEllipse(QRectF(r.left(), r.top(), r.width(), lid));
}

// A charger: a display over its bays, a battery in each, a light under each.
void Charger(QPainter& p, const QRectF& r, int bays) {
  QLinearGradient body(r.topLeft(), r.bottomLeft());
  body.setColorAt(0, QColor(95, 100, 110));
  body.setColorAt(1, QColor(45, 48, 55));
  p.setPen(QPen(QColor(20, 20, 25), 1));
  p.setBrush(body);
  p.drawRoundedRect(r, 4, 4);
  const double m = r.width() * 0.08;
  p.setBrush(QColor(150, 200, 120));
  p.drawRect(QRectF(r.left() + m, r.top() + m, r.width() - 2 * m, r.height() * 0.18));
  const double bayW = (r.width() - 2 * m) / bays;
  const QColor packs[4] = {QColor(40, 120, 200), QColor(220, 120, 30), QColor(40, 160, 80),
                           QColor(180, 40, 60)};
  for (int i = 0; i < bays; ++i) {
    const QRectF bay(r.left() + m + i * bayW + 1, r.top() + m + r.height() * 0.25, bayW - 2,
                     r.height() * 0.5);
    p.setPen(QPen(QColor(15, 15, 18), 1));
    p.setBrush(QColor(25, 25, 30));
    p.drawRect(bay);
    p.setBrush(packs[i % 4]);
    p.drawRoundedRect(bay.adjusted(bayW * 0.15, bay.height() * 0.12, -bayW * 0.15, 0), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(i % 3 == 1 ? QColor(255, 170, 0) : QColor(70, 230, 90));
    p.drawEllipse(QPointF(bay.center().x(), r.bottom() - m * 0.9), std::max(1.5, bayW * 0.12),
                  std::max(1.5, bayW * 0.12));
  }
}

// A cable from a to b, sagging between them.
void Cable(QPainter& p, QPointF a, QPointF b, double sag, double width) {
  QPainterPath path(a);
  path.cubicTo(QPointF(a.x() + (b.x() - a.x()) * 0.3, std::max(a.y(), b.y()) + sag),
               QPointF(a.x() + (b.x() - a.x()) * 0.7, std::max(a.y(), b.y()) + sag), b);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(30, 30, 35), width, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(path);
}

void Caption(QPainter& p, const QString& text) {
  p.setPen(QColor(22, 65, 98));
  p.setFont(Font(19, true));
  p.drawText(QRectF(0, kCaptionTop, kOptionWidth, kOptionHeight - kCaptionTop - 4), Qt::AlignCenter, text);
}

// A charger on its cable to a PC; the fleet database lies in the PC.
QImage LocalInstallation(bool caption) {
  QImage img = OptionCanvas();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Cable(p, QPointF(118, 128), QPointF(238, 134), 22, 3);
  Charger(p, QRectF(14, 62, 104, 92), 4);
  Monitor(p, QRectF(126, 18, 108, 78));
  Tower(p, QRectF(238, 40, 36, 112));
  Database(p, QRectF(170, 112, 44, 48));
  if (caption) Caption(p, QStringLiteral("Local installation"));
  return img;
}

// PCs with their chargers on a network, the fleet database on its server.
QImage ServerInstallation(bool caption) {
  QImage img = OptionCanvas();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The network: the server's line down to a bus, a line up to every PC.
  const double bus = 96;
  const double pcs[3] = {44, 140, 236};
  p.setPen(QPen(QColor(20, 90, 170), 2.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(pcs[0] - 14, bus), QPointF(pcs[2] - 14, bus));
  // The server stands over the middle PC: one line from it down to that PC.
  p.drawLine(QPointF(pcs[1] - 14, 84), QPointF(pcs[1] - 14, bus));
  p.setBrush(QColor(20, 90, 170));
  for (double x : pcs) {
    p.setPen(QPen(QColor(20, 90, 170), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(x - 14, bus), QPointF(x - 14, 112));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(x - 14, bus), 3.5, 3.5);
  }
  Server(p, QRectF(pcs[1] - 34, 6, 40, 78));
  Database(p, QRectF(pcs[1] + 14, 34, 38, 44));
  for (double x : pcs) {
    Cable(p, QPointF(x + 10, 150), QPointF(x + 18, 150), 6, 2);
    Monitor(p, QRectF(x - 38, 112, 48, 36));
    Charger(p, QRectF(x + 16, 124, 30, 34), 2);
  }
  if (caption) Caption(p, QStringLiteral("Server installation"));
  return img;
}

// The picture of a button that cannot be pressed: grey, pale, flat.
QImage Greyed(const QImage& picture) {
  QImage grey = picture.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < grey.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
    for (int x = 0; x < grey.width(); ++x) {
      const int g = 255 - (255 - qGray(line[x])) * 40 / 100;
      line[x] = qRgba(g, g, g, qAlpha(line[x]));
    }
  }
  return grey;
}

// ---- The diagnosis window ------------------------------------------------

// How a pack of the battery pictures looks.
enum class Shape {
  Brick,     // a box seen from above the front: front, top and side faces
  Cells,     // round cells side by side in a shrink wrap
  Slim,      // a flat pack lying down, rounded, with a terminal nub
};
struct PackLook {
  Shape shape;
  QColor body;
  int cells;      // cells or segments shown
  double width;   // of the front face, pixels
  double height;
  QString label;  // printed on the front
};

void Terminals(QPainter& p, double x, double y, double w, QColor metal) {
  p.setPen(QPen(metal.darker(160), 1));
  p.setBrush(metal);
  p.drawRect(QRectF(x + w * 0.2, y - 4, 8, 4));
  p.drawRect(QRectF(x + w * 0.8 - 8, y - 4, 8, 4));
  p.setPen(QPen(QColor(200, 0, 0), 1.5));
  p.drawLine(QPointF(x + w * 0.2 + 2, y - 7.5), QPointF(x + w * 0.2 + 6, y - 7.5));
  p.drawLine(QPointF(x + w * 0.2 + 4, y - 9.5), QPointF(x + w * 0.2 + 4, y - 5.5));
  p.setPen(QPen(QColor(30, 30, 30), 1.5));
  p.drawLine(QPointF(x + w * 0.8 - 6, y - 7.5), QPointF(x + w * 0.8 - 2, y - 7.5));
}

void Label(QPainter& p, const QRectF& r, const QString& text, QColor colour, int pixels) {
  if (text.isEmpty()) return;
  p.setPen(colour);
  p.setFont(Font(pixels, true));
  p.drawText(r, Qt::AlignCenter, text);
}

QImage Pack(const PackLook& look) {
  QImage img = Canvas(100, 80);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QColor edge = look.body.darker(170), metal(190, 190, 200);
  // A soft shadow under every pack.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 40));
  p.drawEllipse(QRectF(50 - look.width / 2 - 2, 72, look.width + 14, 7));

  switch (look.shape) {
    case Shape::Brick: {
      const double d = 10;  // depth shown by the top and side faces
      const double x = 50 - (look.width + d) / 2, y = 76 - look.height;
      QPolygonF top({QPointF(x, y), QPointF(x + d, y - d), QPointF(x + d + look.width, y - d),
                     QPointF(x + look.width, y)});
      QPolygonF side({QPointF(x + look.width, y), QPointF(x + look.width + d, y - d),
                      QPointF(x + look.width + d, y - d + look.height),
                      QPointF(x + look.width, y + look.height)});
      p.setPen(QPen(edge, 1));
      p.setBrush(look.body.lighter(135));
      p.drawPolygon(top);
      p.setBrush(look.body.darker(125));
      p.drawPolygon(side);
      QLinearGradient g(x, y, x, y + look.height);
      g.setColorAt(0, look.body.lighter(115));
      g.setColorAt(1, look.body.darker(110));
      p.setBrush(g);
      const QRectF front(x, y, look.width, look.height);
      p.drawRect(front);
      // The cells show through as bands on the front.
      p.setPen(QPen(look.body.darker(140), 1, Qt::DotLine));
      for (int c = 1; c < look.cells; ++c) {
        const double cx = x + look.width * c / look.cells;
        p.drawLine(QPointF(cx, y + 3), QPointF(cx, y + look.height - 3));
      }
      p.save();
      p.translate(d / 2, -d / 2);
      Terminals(p, x, y, look.width, metal);
      p.restore();
      // A label strip across the front.
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(255, 255, 255, 215));
      const QRectF strip(x + 4, y + look.height / 2 - 7, look.width - 8, 14);
      p.drawRoundedRect(strip, 2, 2);
      Label(p, strip, look.label, look.body.darker(200), 11);
      break;
    }
    case Shape::Cells: {
      const double r = look.width / look.cells / 2;  // cell radius seen from the front
      const double x = 50 - look.width / 2, y = 76 - look.height;
      for (int c = 0; c < look.cells; ++c) {
        const double cx = x + r * (2 * c + 1);
        QLinearGradient g(cx - r, 0, cx + r, 0);
        g.setColorAt(0, look.body.darker(130));
        g.setColorAt(0.35, look.body.lighter(150));
        g.setColorAt(1, look.body.darker(150));
        p.setPen(QPen(edge, 1));
        p.setBrush(g);
        p.drawRect(QRectF(cx - r, y + r * 0.4, 2 * r, look.height - r * 0.8));
        p.drawEllipse(QRectF(cx - r, y + look.height - r * 0.8, 2 * r, r * 0.8));
        p.setBrush(look.body.lighter(125));
        p.drawEllipse(QRectF(cx - r, y, 2 * r, r * 0.8));
        p.setBrush(metal);
        p.drawEllipse(QRectF(cx - r * 0.35, y + r * 0.22, r * 0.7, r * 0.36));
      }
      // The shrink wrap band holding the cells.
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(20, 20, 20, 150));
      const QRectF band(x - 1, y + look.height * 0.45, look.width + 2, look.height * 0.3);
      p.drawRect(band);
      Label(p, band, look.label, QColor(255, 255, 255), 10);
      break;
    }
    case Shape::Slim: {
      const double x = 50 - look.width / 2 - 3, y = 76 - look.height;
      const QRectF body(x, y, look.width, look.height);
      QLinearGradient g(0, y, 0, y + look.height);
      g.setColorAt(0, look.body.lighter(160));
      g.setColorAt(0.4, look.body);
      g.setColorAt(1, look.body.darker(140));
      p.setPen(QPen(edge, 1));
      p.setBrush(metal);
      p.drawRoundedRect(QRectF(x + look.width - 1, y + look.height * 0.3, 7, look.height * 0.4), 2, 2);
      p.setBrush(g);
      p.drawRoundedRect(body, look.height * 0.25, look.height * 0.25);
      // Charge segments in a window of the case.
      const QRectF window(x + 6, y + look.height * 0.2, look.width * 0.45, look.height * 0.6);
      p.setBrush(QColor(30, 40, 40));
      p.drawRect(window);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(120, 230, 90));
      const double seg = (window.width() - 2) / look.cells;
      for (int c = 0; c < look.cells; ++c)
        p.drawRect(QRectF(window.x() + 1.5 + c * seg, window.y() + 1.5, seg - 2, window.height() - 3));
      Label(p, QRectF(window.right() + 2, y, x + look.width - window.right() - 6, look.height),
            look.label, QColor(255, 255, 255), 11);
      break;
    }
  }
  return img;
}

// A grey pack with a question mark: a battery without smart-battery data.
QImage UnknownPack() {
  QImage img = Pack({Shape::Brick, QColor(150, 150, 150), 1, 62, 42, QString()});
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  Label(p, QRectF(14, 30, 62, 44), QStringLiteral("?"), QColor(60, 60, 60), 34);
  return img;
}

// A generic pack: plain, with its poles marked.
QImage GenericPack() {
  QImage img = Pack({Shape::Slim, QColor(70, 80, 95), 4, 80, 34, QString()});
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  Label(p, QRectF(52, 42, 28, 34), QStringLiteral("+ -"), QColor(255, 255, 255), 14);
  return img;
}

// The Analyze button: a magnifier over a battery, 48 x 48.
QImage AnalyzeFace() {
  QImage img = Canvas(48, 48);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 14, 0, 40);
  g.setColorAt(0, QColor(130, 220, 120));
  g.setColorAt(1, QColor(30, 130, 40));
  p.setPen(QPen(QColor(20, 70, 20), 1.5));
  p.setBrush(QColor(150, 150, 160));
  p.drawRect(QRectF(38.5, 21.5, 5, 10));
  p.setBrush(g);
  p.drawRoundedRect(QRectF(3.5, 14.5, 35, 24), 3, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 190));
  for (int i = 0; i < 3; ++i) p.drawRect(QRectF(8 + i * 9, 19, 6, 15));
  // The magnifier, its glass lit from the top left.
  QRadialGradient glass(QPointF(22, 22), 13, QPointF(18, 18));
  glass.setColorAt(0, QColor(255, 255, 255, 210));
  glass.setColorAt(1, QColor(170, 210, 255, 120));
  p.setPen(QPen(QColor(40, 40, 50), 3.5));
  p.setBrush(glass);
  p.drawEllipse(QRectF(11, 10, 22, 22));
  p.setPen(QPen(QColor(120, 70, 30), 5.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(31, 30), QPointF(43, 43));
  return img;
}

// The window icon: a battery with a red cross, 32 x 32.
QImage WindowIcon() {
  QImage img = Canvas(32, 32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 6, 0, 28);
  g.setColorAt(0, QColor(110, 180, 230));
  g.setColorAt(1, QColor(22, 65, 98));
  p.setPen(QPen(QColor(15, 40, 60), 1));
  p.setBrush(QColor(170, 170, 180));
  p.drawRect(QRectF(11.5, 3.5, 9, 3));
  p.setBrush(g);
  p.drawRoundedRect(QRectF(5.5, 6.5, 21, 24), 3, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(8, 10, 16, 16));
  p.setBrush(QColor(210, 20, 20));
  p.drawRect(QRectF(14, 12, 4, 12));
  p.drawRect(QRectF(10, 16, 12, 4));
  return img;
}

// One frame of the progress animation: a battery lying down, filling up
// segment by segment, a lightning bolt over it.
QImage ChargingFrame(int frame, int frames) {
  QImage img = Canvas(160, 136);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF body(14.5, 38.5, 124, 64);
  p.setPen(QPen(QColor(40, 40, 50), 3));
  p.setBrush(QColor(150, 150, 160));
  p.drawRoundedRect(QRectF(139, 57, 9, 26), 2, 2);
  p.setBrush(QColor(250, 250, 250));
  p.drawRoundedRect(body, 9, 9);
  const int segments = frames - 1;  // the first frame is empty
  const double seg = (body.width() - 12) / segments;
  for (int s = 0; s < frame; ++s) {
    // Red while low, green once more than a third is in.
    const QColor c = s < segments / 3 ? QColor(230, 60, 40) : QColor(60, 190, 60);
    QLinearGradient g(0, body.top(), 0, body.bottom());
    g.setColorAt(0, c.lighter(140));
    g.setColorAt(1, c.darker(115));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRect(QRectF(body.left() + 6 + s * seg, body.top() + 6, seg - 1.5, body.height() - 12));
  }
  p.setPen(QPen(QColor(120, 80, 0), 1.5));
  p.setBrush(QColor(255, 214, 0));
  p.drawPolygon(QPolygonF({QPointF(84, 8), QPointF(58, 58), QPointF(76, 58), QPointF(66, 128),
                           QPointF(104, 64), QPointF(84, 64), QPointF(98, 8)}));
  return img;
}

// Writes the frames as one looping GIF: one palette for all frames, pixels
// that are not fully transparent laid over the window colour of the progress
// frame, every frame shown for delayCs hundredths of a second.
bool SaveGif(const std::vector<QImage>& frames, const QString& name, int delayCs) {
  const QRgb under = qRgb(240, 240, 240);
  std::vector<QImage> flat;
  QHash<QRgb, int> counts;
  for (const QImage& frame : frames) {
    QImage over(frame.size(), QImage::Format_ARGB32);
    over.fill(Qt::transparent);
    QImage solid(frame.size(), QImage::Format_ARGB32);
    solid.fill(under);
    {
      QPainter p(&solid);
      p.drawImage(0, 0, frame);
    }
    const QImage src = frame.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < src.height(); ++y) {
      const auto* a = reinterpret_cast<const QRgb*>(src.constScanLine(y));
      const auto* s = reinterpret_cast<const QRgb*>(solid.constScanLine(y));
      auto* o = reinterpret_cast<QRgb*>(over.scanLine(y));
      for (int x = 0; x < src.width(); ++x) {
        if (qAlpha(a[x]) == 0) continue;
        o[x] = s[x] | 0xFF000000u;
        ++counts[o[x]];
      }
    }
    flat.push_back(over);
  }
  // 255 colours and the transparent entry; the rarest shades of the edges
  // take the nearest colour kept.
  std::vector<std::pair<int, QRgb>> byCount;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) byCount.emplace_back(it.value(), it.key());
  std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<QRgb> palette;
  for (const auto& entry : byCount) {
    if (palette.size() >= 255) break;
    palette.push_back(entry.second);
  }
  std::sort(palette.begin(), palette.end());  // the same pictures give the same file
  const int transparent = int(palette.size());
  auto nearest = [&palette](QRgb c) {
    int best = 0, bestD = 1 << 30;
    for (size_t i = 0; i < palette.size(); ++i) {
      const int dr = qRed(c) - qRed(palette[i]), dg = qGreen(c) - qGreen(palette[i]),
                db = qBlue(c) - qBlue(palette[i]);
      const int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
      if (d < bestD) bestD = d, best = int(i);
    }
    return best;
  };
  QHash<QRgb, int> index;
  for (size_t i = 0; i < palette.size(); ++i) index.insert(palette[i], int(i));

  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  if (!map) return false;
  for (int i = 0; i < 256; ++i) {
    const QRgb c = i < int(palette.size()) ? palette[i] : under;
    map->Colors[i] = GifColorType{GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
  }
  const QString path = gOut + "/" + name + ".gif";
  int error = 0;
  GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
  if (!gif) {
    GifFreeMapObject(map);
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  EGifSetGifVersion(gif, true);
  const int w = flat.front().width(), h = flat.front().height();
  bool ok = EGifPutScreenDesc(gif, w, h, 8, transparent, map) == GIF_OK;
  // The application block that makes viewers loop: count 0 = for ever.
  static const GifByteType kLoopId[] = "NETSCAPE2.0";
  static const GifByteType kLoopForever[] = {1, 0, 0};
  ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
       EGifPutExtensionBlock(gif, 11, kLoopId) == GIF_OK &&
       EGifPutExtensionBlock(gif, 3, kLoopForever) == GIF_OK &&
       EGifPutExtensionTrailer(gif) == GIF_OK;
  std::vector<GifPixelType> row(w);
  for (const QImage& frame : flat) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_BACKGROUND;  // each frame replaces the last
    gcb.DelayTime = delayCs;
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    const size_t len = EGifGCBToExtension(&gcb, ext);
    ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext) == GIF_OK;
    ok = ok && EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < h; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
      for (int x = 0; x < w; ++x) {
        if (qAlpha(line[x]) == 0) {
          row[x] = GifPixelType(transparent);
          continue;
        }
        auto it = index.constFind(line[x]);
        if (it == index.cend()) it = index.insert(line[x], nearest(line[x]));
        row[x] = GifPixelType(it.value());
      }
      ok = EGifPutLine(gif, row.data(), w) == GIF_OK;
    }
  }
  const bool closed = EGifCloseFile(gif, &error) == GIF_OK;
  GifFreeMapObject(map);
  if (!(ok && closed)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    QFile::remove(path);
    return false;
  }
  return true;
}

bool SaveDoctorPictures() {
  const QString folder = gOut;
  gOut += "/doctor";
  // By picture index: the small packs of a model family and their big
  // variants (the same look, larger, with more cells); the families that
  // share one picture carry their cell arrangement instead of a name.
  const QColor blue(34, 104, 145), teal(20, 140, 140), slate(80, 90, 120), orange(225, 130, 30),
      green(60, 150, 70), purple(120, 70, 150), brown(140, 95, 60), navy(30, 50, 110),
      olive(120, 130, 40), pink(200, 80, 130), cyan(40, 170, 200), gold(200, 160, 30),
      black(50, 50, 55), lime(130, 190, 40), maroon(130, 30, 50), steel(100, 130, 150);
  QImage bat[26];
  bat[1] = Pack({Shape::Brick, blue, 2, 54, 34, "ZYK"});
  bat[2] = Pack({Shape::Brick, teal, 2, 54, 34, "ZYK05"});
  bat[3] = Pack({Shape::Cells, slate, 3, 48, 46, "ZYK"});
  bat[4] = GenericPack();
  bat[5] = UnknownPack();
  bat[6] = Pack({Shape::Brick, QColor(200, 30, 30), 3, 62, 40, "RED"});
  bat[7] = Pack({Shape::Slim, orange, 3, 62, 28, "ZYK"});
  bat[8] = Pack({Shape::Slim, orange.darker(115), 6, 84, 40, "ZYK"});
  bat[9] = Pack({Shape::Brick, blue, 4, 76, 46, "ZYK"});
  bat[10] = Pack({Shape::Brick, teal, 4, 76, 46, "ZYK"});
  bat[11] = Pack({Shape::Cells, slate, 5, 80, 58, "ZYK"});
  bat[12] = Pack({Shape::Brick, green, 3, 70, 40, "3S1P"});
  bat[13] = Pack({Shape::Cells, purple, 4, 66, 52, "4S1P"});
  bat[14] = Pack({Shape::Slim, brown, 4, 78, 34, "4S2P"});
  bat[15] = Pack({Shape::Brick, navy, 4, 74, 44, "4S2P"});
  bat[16] = Pack({Shape::Cells, olive, 4, 72, 50, "4S1P"});
  bat[17] = Pack({Shape::Slim, pink, 5, 80, 36, "5S2P"});
  bat[18] = Pack({Shape::Brick, cyan, 3, 68, 42, "3S2P"});
  bat[19] = Pack({Shape::Cells, gold, 3, 60, 56, "3S1P"});
  bat[20] = Pack({Shape::Brick, black, 5, 80, 48, "5S2P"});
  bat[21] = Pack({Shape::Slim, lime.darker(120), 5, 82, 38, "5S2P"});
  bat[22] = Pack({Shape::Cells, maroon, 5, 82, 54, "5S1P"});
  bat[23] = Pack({Shape::Brick, steel, 2, 60, 50, "2S2P"});
  bat[24] = Pack({Shape::Slim, navy.lighter(130), 6, 84, 42, "6S2P"});
  bat[25] = Pack({Shape::Cells, green.darker(130), 6, 84, 58, "6S1P"});
  bool ok = true;
  for (int i = 1; i <= 25; ++i) ok &= Save(bat[i], QStringLiteral("bat%1").arg(i, 2, 10, QChar('0')));
  ok &= Save(AnalyzeFace(), "analyze");
  ok &= Save(WindowIcon(), "icon");
  const int frames = 12;
  std::vector<QImage> run;
  for (int f = 0; f < frames; ++f) run.push_back(ChargingFrame(f, frames));
  ok &= SaveGif(run, "bat_run", 15);
  gOut = folder;
  return ok;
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
  ok &= Save(LocalInstallation(true), "location_local");
  ok &= Save(Greyed(LocalInstallation(false)), "location_local_off");
  ok &= Save(ServerInstallation(true), "location_server");
  ok &= Save(Greyed(ServerInstallation(false)), "location_server_off");
  ok &= SaveDoctorPictures();
  return ok ? 0 : 1;
}
