// Draws the chart control's pictures: the tool-bar buttons, the pointers of
// the viewers and the rulers (PNG), and the logo the charts show behind their
// plot areas (Kvlogo.gif, written with the chart kit's GIF writer).
//
// Usage: make_pictures <output folder>. The build's target "glimora_pictures"
// runs it into chart_control/pictures/; the files are committed, so a normal
// build does not need it.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

#include "chart_control/kit/chart_kit.h"

namespace {

QString gOut;
bool gOk = true;

// Joins the name to the output folder with a slash; QImage::save picks the format from the suffix,
// which every caller gives as ".png". A failed write is reported but drawing goes on, so one run
// lists every file it could not write.
void Save(const QImage& image, const QString& name) {
  const QString path = gOut + "/" + name;
  if (!image.save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    gOk = false;
  }
}

// A 24 by 24 button picture.
void Button(const char* name, const std::function<void(QPainter&)>& draw) {
  // Premultiplied ARGB filled with transparent, so antialiased edges blend into whatever
  // background the toolkit puts behind the button.
  QImage img(24, 24, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  // The painter is ended before saving, so the image is no longer held by an active painter when
  // it is written.
  p.end();
  // The name becomes the file name: "ZoomIn" gives "ZoomIn.png".
  Save(img, QStringLiteral("%1.png").arg(QLatin1String(name)));
}

// A 32 by 32 pointer picture; its hot spot is the centre.
void Pointer(const char* name, const std::function<void(QPainter&)>& draw) {
  QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  p.end();
  // Pointer files carry a prefix: "ZIn" gives "pointer-ZIn.png", kept apart from the button of the
  // same subject.
  Save(img, QStringLiteral("pointer-%1.png").arg(QLatin1String(name)));
}

const QColor kInk(30, 40, 60);
const QColor kBlue(0, 90, 170);
const QColor kRed(200, 40, 30);
const QColor kGreen(30, 140, 60);

// A magnifier whose sign letters combine: '-' draws a bar, '+' a bar and an upright, 'x' a red
// cross. The handle starts 0.7r along the diagonal and runs 0.8r further; for the buttons (centre
// 10,10, r 6.5) it goes from 14.55 to 19.75, inside the 24-pixel picture.
void Lens(QPainter& p, QPointF centre, double r, const char* sign) {
  p.setPen(QPen(kInk, 2));
  p.setBrush(QColor(220, 235, 250));
  p.drawEllipse(centre, r, r);
  p.setPen(QPen(kInk, 3, Qt::SolidLine, Qt::RoundCap));
  const QPointF handle = centre + QPointF(r * 0.7, r * 0.7);
  p.drawLine(handle, handle + QPointF(r * 0.8, r * 0.8));
  p.setPen(QPen(kInk, 2));
  const QString s = QLatin1String(sign);
  // A '+' needs the horizontal bar too, hence either letter draws it.
  if (s.contains('-') || s.contains('+'))
    p.drawLine(centre - QPointF(r * 0.5, 0), centre + QPointF(r * 0.5, 0));
  if (s.contains('+')) p.drawLine(centre - QPointF(0, r * 0.5), centre + QPointF(0, r * 0.5));
  if (s.contains('x')) {
    p.setPen(QPen(kRed, 2));
    p.drawLine(centre - QPointF(r * 0.45, r * 0.45), centre + QPointF(r * 0.45, r * 0.45));
    p.drawLine(centre - QPointF(r * 0.45, -r * 0.45), centre + QPointF(r * 0.45, -r * 0.45));
  }
}

// A cross of half-length r with a head at each tip. Swapping d's coordinates gives the
// perpendicular, and each head is two strokes back by a and sideways by a. For d (1,0), c (12,12),
// r 9: tip (21,12), strokes to (17.85,15.15) and (17.85,8.85).
void Arrows(QPainter& p, QPointF c, double r) {
  p.setPen(QPen(kInk, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(c - QPointF(r, 0), c + QPointF(r, 0));
  p.drawLine(c - QPointF(0, r), c + QPointF(0, r));
  const double a = r * 0.35;
  for (QPointF d : {QPointF(1, 0), QPointF(-1, 0), QPointF(0, 1), QPointF(0, -1)}) {
    const QPointF tip = c + d * r;
    const QPointF side(d.y(), d.x());
    p.drawLine(tip, tip - d * a + side * a);
    p.drawLine(tip, tip - d * a - side * a);
  }
}

void RulerShape(QPainter& p, QRectF r) {
  p.setPen(QPen(kInk, 1));
  p.setBrush(QColor(250, 215, 90));
  p.drawRect(r);
  // Five inner ticks at sixths of the width, odd ones 40% of the height and even ones 60%, so they
  // alternate short and long.
  for (int i = 1; i < 6; ++i) {
    const double x = r.left() + r.width() * i / 6;
    p.drawLine(QPointF(x, r.top()), QPointF(x, r.top() + (i % 2 ? r.height() * 0.4 : r.height() * 0.6)));
  }
}

void MiniChart(QPainter& p, bool cells) {
  p.setPen(QPen(kInk, 1));
  p.setBrush(Qt::white);
  // Half-pixel corners put one-pixel outlines on pixel centres, so they stay sharp under
  // antialiasing.
  p.drawRect(QRectF(2.5, 3.5, 19, 17));
  const QList<QColor> colours = cells ? QList<QColor>{kRed, kGreen, kBlue, QColor(200, 150, 0)}
                                      : QList<QColor>{kBlue, kRed};
  for (int k = 0; k < colours.size(); ++k) {
    QPainterPath path;
    for (int x = 0; x <= 17; ++x) {
      const double y = cells ? 16 - k * 2.2 - x * 0.35 + (x > 12 ? (x - 12) * 0.3 * k : 0)
                             : (k == 0 ? 17 - x * 0.6 : (x < 10 ? 7 : 7 + (x - 10) * 1.2));
      if (x == 0)
        path.moveTo(3.5 + x, y);
      else
        path.lineTo(3.5 + x, y);
    }
    p.setPen(QPen(colours[k], 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
  }
}

void Buttons() {
  Button("ZoomExt", [](QPainter& p) {
    p.setPen(QPen(kInk, 2));
    p.drawRect(QRectF(3, 3, 18, 18));
    Arrows(p, QPointF(12, 12), 6);
  });
  Button("ZoomIn", [](QPainter& p) { Lens(p, QPointF(10, 10), 6.5, "+"); });
  Button("ZoomOut", [](QPainter& p) { Lens(p, QPointF(10, 10), 6.5, "-"); });
  Button("Scroll", [](QPainter& p) { Arrows(p, QPointF(12, 12), 9); });
  Button("Ruler", [](QPainter& p) { RulerShape(p, QRectF(1.5, 8.5, 21, 8)); });
  Button("CapRuler", [](QPainter& p) {
    RulerShape(p, QRectF(1.5, 14.5, 21, 7));
    p.setPen(QPen(kGreen, 1));
    p.setBrush(QColor(120, 200, 120));
    p.drawRect(QRectF(6.5, 2.5, 11, 9));
    p.drawRect(QRectF(10.5, 0.5, 3, 2));
  });
  Button("SavePic", [](QPainter& p) {
    p.setPen(QPen(kInk, 1));
    p.setBrush(QColor(235, 235, 235));
    p.drawRect(QRectF(2.5, 4.5, 19, 15));
    p.setBrush(QColor(120, 170, 230));
    p.drawRect(QRectF(4.5, 6.5, 15, 11));
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawPolygon(QPolygonF({QPointF(5, 17), QPointF(10, 10), QPointF(14, 15), QPointF(16, 12),
                             QPointF(19, 17)}));
  });
  Button("SaveData", [](QPainter& p) {
    p.setPen(QPen(kInk, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4.5, 2.5, 15, 19));
    for (int i = 0; i < 5; ++i) p.drawLine(QPointF(7, 6.5 + 3 * i), QPointF(17, 6.5 + 3 * i));
    // The font is built in place by a lambda that is called at once; 7 pixels bold fits the 16 by
    // 8 text box.
    p.setFont([] {
      QFont f("Liberation Sans");
      f.setPixelSize(7);
      f.setBold(true);
      return f;
    }());
    p.setPen(kRed);
    p.drawText(QRectF(4, 14, 16, 8), Qt::AlignCenter, QStringLiteral("CSV"));
  });
  Button("ChartVC", [](QPainter& p) { MiniChart(p, false); });
  Button("ChartCell", [](QPainter& p) { MiniChart(p, true); });
}

void Pointers() {
  Pointer("ZIn", [](QPainter& p) { Lens(p, QPointF(16, 16), 8, "+"); });
  Pointer("NoZ", [](QPainter& p) { Lens(p, QPointF(16, 16), 8, "x"); });
  Pointer("ZOut", [](QPainter& p) { Lens(p, QPointF(16, 16), 8, "-"); });
  Pointer("Pan", [](QPainter& p) { Arrows(p, QPointF(16, 16), 10); });
  Pointer("Ruler", [](QPainter& p) {
    p.setPen(QPen(kInk, 1));
    p.drawLine(QPointF(16, 4), QPointF(16, 28));
    p.drawLine(QPointF(4, 16), QPointF(28, 16));
    RulerShape(p, QRectF(18.5, 22.5, 12, 6));
  });
}

// The logo behind the plot areas: a dim battery with a charge bolt and the
// maker's name on the plot's own black, dark enough not to disturb the lines
// drawn over it.
void Logo() {
  QImage img(220, 110, QImage::Format_RGB32);
  img.fill(Qt::black);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(46, 54, 68), 4));
  p.setBrush(QColor(18, 21, 28));
  p.drawRoundedRect(QRectF(20, 20, 150, 70), 10, 10);
  p.setBrush(QColor(46, 54, 68));
  p.drawRect(QRectF(170, 42, 14, 26));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(38, 45, 58));
  p.drawPolygon(QPolygonF({QPointF(100, 28), QPointF(72, 60), QPointF(94, 60), QPointF(84, 84),
                           QPointF(118, 48), QPointF(96, 48), QPointF(108, 28)}));
  QFont f("Liberation Sans");
  f.setPixelSize(16);
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(52, 60, 76));
  p.drawText(QRectF(0, 90, 220, 20), Qt::AlignCenter, QStringLiteral("KESTRIVON"));
  p.end();
  const QString path = gOut + "/Kvlogo.gif";
  // The logo goes through the chart kit's GIF writer and not QImage::save, with the same report
  // and flag on failure.
  if (!chartkit::WriteGif(img, path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    gOk = false;
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  // Set before the application object exists, so the platform plugin chosen is the offscreen one
  // and the program runs without a display; a QGuiApplication is still needed for fonts and text
  // painting.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // A wrong argument count exits with 2, apart from 1 for failed writes.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pictures <output folder>\n");
    return 2;
  }
  gOut = QString::fromLocal8Bit(argv[1]);
  // Creates any missing parent folders; its result is not checked, so an unusable folder shows up
  // as failed saves instead.
  QDir().mkpath(gOut);
  Buttons();
  Pointers();
  Logo();
  // Zero only when every picture was written.
  return gOk ? 0 : 1;
}
