// Draws the monitor's pictures into PNG files: the charger pictures of the
// picture buttons, the slot pictures, the new-firmware badge, the splash
// background, the window and tray icons, the hide button and the fleet-place
// pictures of the status bar. The icons at 16 to 256 pixels are the desktop
// menu's icon of the monitor as well (installed into the hicolor theme).
//
// Usage: make_pictures <output folder>. The build's target "monitor_pictures"
// runs it into monitor/pictures/; the PNGs are committed, so a normal build
// does not need it.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

QString gOut;

QImage Canvas(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

bool Save(const QImage& image, const char* name) {
  const QString path = gOut + "/" + name + ".png";
  if (!image.save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

QFont Font(int pixels, bool bold) {
  QFont f("Liberation Sans");
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

// The charger drawings share one body: a case seen from the front with a
// display, a row of battery bays and two feet. They differ in colour, in the
// number of bays and in the model name on the display.
struct ChargerLook {
  const char* key;
  const char* label;
  QColor body;
  int bays;       // 1 = one wide bay (the single-battery chargers)
  bool cuBadge;   // a control unit: a small panel of keys beside the display
};

void DrawCharger(const ChargerLook& look) {
  QImage img = Canvas(116, 104);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);

  // Feet and a soft floor shadow.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 70));
  p.drawEllipse(QRectF(8, 94, 100, 9));
  p.setBrush(QColor(40, 40, 40));
  p.drawRoundedRect(QRectF(14, 90, 16, 7), 2, 2);
  p.drawRoundedRect(QRectF(86, 90, 16, 7), 2, 2);

  // Case.
  QLinearGradient shade(0, 6, 0, 94);
  shade.setColorAt(0, look.body.lighter(150));
  shade.setColorAt(0.5, look.body);
  shade.setColorAt(1, look.body.darker(160));
  p.setBrush(shade);
  p.setPen(QPen(look.body.darker(220), 1.5));
  p.drawRoundedRect(QRectF(4, 6, 108, 86), 9, 9);

  // Display with the model name.
  const QRectF lcd(12, 13, look.cuBadge ? 68 : 92, 24);
  QLinearGradient glass(lcd.topLeft(), lcd.bottomLeft());
  glass.setColorAt(0, QColor(196, 226, 170));
  glass.setColorAt(1, QColor(140, 180, 118));
  p.setBrush(glass);
  p.setPen(QPen(QColor(30, 30, 30), 1.5));
  p.drawRoundedRect(lcd, 3, 3);
  p.setPen(QColor(24, 48, 24));
  QString text = QString::fromLatin1(look.label);
  int px = 13;
  for (; px > 7; --px) {
    p.setFont(Font(px, true));
    if (p.fontMetrics().horizontalAdvance(text) <= lcd.width() - 6) break;
  }
  p.drawText(lcd, Qt::AlignCenter, text);

  if (look.cuBadge) {
    // Control unit keys.
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c) {
        p.setBrush(QColor(230, 230, 230));
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.drawRoundedRect(QRectF(86 + c * 11, 14 + r * 12, 8, 9), 2, 2);
      }
  }

  // Battery bays with a charge lamp each.
  const QRectF bayArea(12, 44, 92, 40);
  const int rows = look.bays > 4 ? 2 : 1;
  const int perRow = look.bays > 4 ? look.bays / 2 : look.bays;
  const double gap = 4;
  const double bw = (bayArea.width() - gap * (perRow - 1)) / perRow;
  const double bh = (bayArea.height() - gap * (rows - 1)) / rows;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < perRow; ++c) {
      const QRectF bay(bayArea.left() + c * (bw + gap), bayArea.top() + r * (bh + gap), bw, bh);
      p.setPen(QPen(QColor(20, 20, 20), 1.2));
      p.setBrush(QColor(45, 45, 50));
      p.drawRoundedRect(bay, 2.5, 2.5);
      const double lamp = std::min(5.0, bw / 3);
      const bool lit = (r * perRow + c) % 3 != 2;
      p.setPen(Qt::NoPen);
      p.setBrush(lit ? QColor(90, 230, 90) : QColor(240, 170, 40));
      p.drawEllipse(QPointF(bay.center().x(), bay.bottom() - lamp - 1), lamp / 2 + 0.5, lamp / 2 + 0.5);
    }
  p.end();
  Save(img, look.key);
}

// A charger whose model has no picture of its own: the grey case with a
// question mark on the display.
void DrawUnknownCharger() {
  const ChargerLook look{"NOIMG", "?", QColor(128, 128, 128), 4, false};
  DrawCharger(look);
}

// USB plug on its cable: an adapter is there, no charger answers yet.
void DrawSlotAvailable() {
  QImage img = Canvas(116, 104);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath cable;
  cable.moveTo(14, 96);
  cable.cubicTo(30, 60, 70, 98, 58, 60);
  p.setPen(QPen(QColor(20, 20, 20), 7, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(cable);
  p.setPen(QPen(QColor(90, 90, 90), 4, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(cable);
  // Plug body and metal shell.
  p.setPen(QPen(QColor(25, 25, 25), 1.5));
  QLinearGradient body(46, 0, 72, 0);
  body.setColorAt(0, QColor(70, 70, 70));
  body.setColorAt(0.5, QColor(150, 150, 150));
  body.setColorAt(1, QColor(60, 60, 60));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(46, 30, 26, 32), 4, 4);
  QLinearGradient metal(48, 0, 70, 0);
  metal.setColorAt(0, QColor(170, 170, 175));
  metal.setColorAt(0.5, QColor(245, 245, 250));
  metal.setColorAt(1, QColor(150, 150, 155));
  p.setBrush(metal);
  p.drawRect(QRectF(49, 8, 20, 23));
  p.setBrush(QColor(40, 40, 40));
  p.drawRect(QRectF(53, 13, 4, 4));
  p.drawRect(QRectF(61, 13, 4, 4));
  // Trident mark on the plug.
  p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(59, 56), QPointF(59, 36));
  p.drawLine(QPointF(59, 46), QPointF(53, 41));
  p.drawLine(QPointF(59, 49), QPointF(65, 44));
  // "waiting" dots.
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 3; ++i) {
    p.setBrush(QColor(255, 255, 255, 120 + 60 * i));
    p.drawEllipse(QPointF(82 + i * 10, 80), 3.2, 3.2);
  }
  p.end();
  Save(img, "SLOTAV");
}

// An empty bay outline: the slot has no adapter.
void DrawSlotNotInUse() {
  QImage img = Canvas(116, 104);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(190, 190, 190), 3, Qt::DashLine, Qt::RoundCap));
  p.setBrush(QColor(255, 255, 255, 25));
  p.drawRoundedRect(QRectF(12, 14, 92, 76), 10, 10);
  p.setPen(QColor(200, 200, 200));
  p.setFont(Font(13, true));
  p.drawText(QRectF(12, 14, 92, 76), Qt::AlignCenter, QStringLiteral("empty"));
  p.end();
  Save(img, "SLOTNIU");
}

// The new-firmware badge: a red disc with a white exclamation mark.
void DrawExclamation() {
  QImage img = Canvas(26, 26);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient disc(QPointF(10, 9), 14);
  disc.setColorAt(0, QColor(255, 120, 100));
  disc.setColorAt(1, QColor(200, 20, 10));
  p.setBrush(disc);
  p.setPen(QPen(QColor(120, 0, 0), 1.2));
  p.drawEllipse(QRectF(1, 1, 24, 24));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  QPainterPath bar;
  bar.moveTo(11, 5.5);
  bar.lineTo(15, 5.5);
  bar.lineTo(14, 15.5);
  bar.lineTo(12, 15.5);
  bar.closeSubpath();
  p.drawPath(bar);
  p.drawEllipse(QPointF(13, 19.5), 2, 2);
  p.end();
  Save(img, "exclamation");
}

// The program's mark: a battery with a lightning bolt, in any size.
QImage Mark(int size) {
  QImage img = Canvas(size, size);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  QLinearGradient body(0, 4, 0, 30);
  body.setColorAt(0, QColor(40, 150, 230));
  body.setColorAt(1, QColor(0, 70, 150));
  p.setBrush(body);
  p.setPen(QPen(QColor(0, 40, 90), 1.5));
  p.drawRoundedRect(QRectF(6, 5, 20, 25), 3, 3);
  p.setBrush(QColor(0, 40, 90));
  p.drawRect(QRectF(12, 2, 8, 3));
  QPainterPath bolt;
  bolt.moveTo(18, 8);
  bolt.lineTo(11, 18.5);
  bolt.lineTo(15.5, 18.5);
  bolt.lineTo(13.5, 27);
  bolt.lineTo(21, 15.5);
  bolt.lineTo(16.5, 15.5);
  bolt.closeSubpath();
  p.setPen(QPen(QColor(120, 80, 0), 0.8));
  p.setBrush(QColor(255, 215, 40));
  p.drawPath(bolt);
  p.end();
  return img;
}

// Hide button: an arrow pointing down into a tray.
void DrawHideButton() {
  QImage img = Canvas(34, 33);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(30, 60, 110), 1.2));
  QLinearGradient face(0, 0, 0, 33);
  face.setColorAt(0, QColor(250, 250, 250));
  face.setColorAt(1, QColor(190, 205, 225));
  p.setBrush(face);
  p.drawRoundedRect(QRectF(1, 1, 32, 31), 5, 5);
  p.setPen(QPen(QColor(30, 60, 110), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF({QPointF(8, 19), QPointF(8, 26), QPointF(26, 26), QPointF(26, 19)}));
  p.setBrush(QColor(30, 60, 110));
  p.setPen(Qt::NoPen);
  p.drawPolygon(QPolygonF({QPointF(12, 12), QPointF(22, 12), QPointF(17, 20)}));
  p.drawRect(QRectF(15, 5, 4, 8));
  p.end();
  Save(img, "hide");
}

// Status bar: the fleet database on this computer or on a server.
void DrawPlaces() {
  {
    QImage img = Canvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(120, 170, 230));
    p.drawRect(QRectF(1.5, 2.5, 13, 9));
    p.setBrush(QColor(150, 150, 150));
    p.drawRect(QRectF(5.5, 12.5, 5, 2));
    p.end();
    Save(img, "LOCAL");
  }
  {
    QImage img = Canvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    for (int i = 0; i < 3; ++i) {
      p.setBrush(QColor(170, 170, 180));
      p.drawRect(QRectF(3.5, 1.5 + i * 4.5, 9, 4));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(60, 200, 60));
      p.drawEllipse(QPointF(10.5, 3.5 + i * 4.5), 0.9, 0.9);
      p.setPen(QPen(QColor(40, 40, 40), 1));
    }
    p.end();
    Save(img, "SERVER");
  }
}

// Splash background, 716 x 382: a dark blue band over a light field, the
// program's mark and a row of charge curves. The texts come from labels.
void DrawSplash() {
  QImage img(716, 382, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient field(0, 0, 0, 382);
  field.setColorAt(0, QColor(250, 252, 255));
  field.setColorAt(1, QColor(200, 215, 232));
  p.fillRect(img.rect(), field);
  QLinearGradient band(0, 0, 716, 0);
  band.setColorAt(0, QColor(0, 60, 130));
  band.setColorAt(1, QColor(0, 124, 195));
  p.fillRect(QRect(0, 0, 716, 96), band);
  p.fillRect(QRect(0, 96, 716, 4), QColor(255, 200, 40));
  p.drawImage(QRect(20, 14, 68, 68), Mark(68));
  // Charge curves: voltage rising to its plateau, current falling at the end.
  p.setPen(QPen(QColor(0, 100, 180, 90), 2));
  for (int k = 0; k < 3; ++k) {
    QPainterPath curve;
    const double y0 = 360 - k * 14;
    curve.moveTo(530, y0);
    curve.cubicTo(580, y0 - 80, 620, y0 - 110, 700, y0 - 120);
    p.drawPath(curve);
  }
  p.setPen(QPen(QColor(200, 120, 0, 90), 2));
  QPainterPath current;
  current.moveTo(530, 250);
  current.lineTo(610, 250);
  current.cubicTo(640, 250, 660, 330, 700, 345);
  p.drawPath(current);
  // Frame.
  p.setPen(QPen(QColor(0, 50, 110), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(1, 1, 714, 380));
  p.end();
  Save(img, "splash");
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_pictures <output folder>\n");
    return 2;
  }
  gOut = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(gOut);

  const ChargerLook chargers[] = {
      {"QXN4DM", "QXN4DM", QColor(70, 75, 85), 4, true},
      {"QHPL5E", "QHPL5E", QColor(150, 30, 30), 1, false},
      {"QXPL5E", "QXPL5E", QColor(30, 110, 60), 1, true},
      {"QXPL5", "QXPL5", QColor(30, 110, 60), 1, false},
      {"QXN4D", "QXN4D", QColor(70, 75, 85), 4, false},
      {"QXN8D", "QXN8D", QColor(60, 60, 110), 8, false},
      {"QXN8DY-A", "QXN8DY-A", QColor(150, 110, 20), 8, false},
      {"QXN8DY-B", "QXN8DY-B", QColor(110, 70, 140), 8, false},
  };
  for (const ChargerLook& c : chargers) DrawCharger(c);
  DrawUnknownCharger();
  DrawSlotAvailable();
  DrawSlotNotInUse();
  DrawExclamation();
  DrawHideButton();
  DrawPlaces();
  DrawSplash();
  for (int size : {16, 32, 48, 64, 128, 256}) Save(Mark(size), qPrintable(QStringLiteral("icon%1").arg(size)));
  return 0;
}
