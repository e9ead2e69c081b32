/*
 * Checks ShadeColor's per-channel darkening and DrawDropShadow, which enlarges a child widget by
 * the shadow size, tags it and paints darkened strips of the container background into the added
 * area. Each fixture test builds a 300x220 gradient container with a red 100x80 box at (40, 30),
 * calls DrawDropShadow, grabs the container and compares pixels. Expected pixels come from
 * ShadeColor applied to the background under the same point. Colours are packed as red + 256 *
 * green + 65536 * blue throughout.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QVariant>
#include <QWidget>
#include <memory>

#include "common/mdropshadow.h"
#include "tests/support/qt_app.h"

namespace {

using mDropShadow::ShadeColor;

// The rows fit each 8-bit component scaled by (255 - alpha) / 255 and rounded: 0xFF at alpha 150
// gives 255 * 105 / 255 = 105 = 0x69, 1 at alpha 2 keeps 1 (0.992), and alpha 255 or 300 gives
// black.
TEST(ShadeColor, DarkensEachComponent) {
  struct Row {
    qint32 alpha;
    qint32 colour;
    qint32 expected;
  };
  const Row rows[] = {
      {0, 0x123456, 0x123456},   {150, 0xFFFFFF, 0x696969}, {300, 0xFFFFFF, 0},
      {255, 0x808080, 0},        {150, 0x0000FF, 0x000069}, {150, 0xFF0000, 0x690000},
      {2, 0x010101, 0x010101},   {128, 0x000002, 0x000001},  // 127 * 2 / 255 = 0.996
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.alpha);
    EXPECT_EQ(ShadeColor(r.alpha, r.colour), r.expected);
  }
}

// Packs a QRgb into the red-low integer that ShadeColor takes and returns, e.g. qRgb(255, 0, 0)
// becomes 255.
qint32 Win(QRgb p) { return qRed(p) + 256 * qGreen(p) + 65536 * qBlue(p); }

// A container whose every pixel has its own colour, so that a wrong source
// pixel shows up as well as a wrong darkening.
class GradientContainer : public QWidget {
 public:
  // Red follows x and blue follows 3 * y, so neighbouring pixels differ and a sample from the
  // wrong place fails the comparison.
  static QRgb Background(int x, int y) { return qRgb(x % 256, 200, (3 * y) % 256); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QImage image(size(), QImage::Format_RGB32);
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x) image.setPixel(x, y, Background(x, y));
    QPainter(this).drawImage(0, 0, image);
  }
};

class PictureBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(255, 0, 0)); }
};

class DropShadowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::EnsureQApplication();
    container_ = std::make_unique<GradientContainer>();
    container_->resize(300, 220);
    box_ = new PictureBox(container_.get());
    box_->setGeometry(kLeft, kTop, 100, 80);
    container_->show();
  }

  // grab renders the container with its children; the RGB32 conversion lets pixel() values be
  // compared exactly.
  QImage Screen() const {
    return container_->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  // Expected colour of box pixel (x, y) darkened by alpha.
  static qint32 Shaded(int x, int y, qint32 alpha) {
    // x and y are relative to the box's top-left corner, so they are shifted by kLeft and kTop to
    // find the background under that point.
    return ShadeColor(alpha, Win(GradientContainer::Background(kLeft + x, kTop + y)));
  }
  static qint32 At(const QImage& screen, int x, int y) {
    return Win(screen.pixel(kLeft + x, kTop + y));
  }

  static constexpr int kLeft = 40;
  static constexpr int kTop = 30;
  std::unique_ptr<GradientContainer> container_;
  PictureBox* box_ = nullptr;
};

// With size 10 and alpha 15, the box grows to 110x90. The strip column or row k steps in from the
// outer edge gets k * 15, which is 150 next to the box and 15 at the edge. The right strip's first
// six rows stay clear and then ramp over six rows: 25 at row 7 and 125 at row 11. The corner
// square uses dr = 110 - x and db = 90 - y.
TEST_F(DropShadowTest, StripsDarkenTheBackgroundAsTheBandRules) {
  mDropShadow::DrawDropShadow(box_, 10, 15);
  EXPECT_EQ(box_->size(), QSize(110, 90));
  EXPECT_EQ(box_->property("Tag").toString(), "10");
  EXPECT_TRUE(box_->isVisible());
  const QImage screen = Screen();

  struct Pixel {
    const char* where;
    int x;
    int y;
    qint32 alpha;
  };
  const Pixel pixels[] = {
      // Right strip, column next to the box (k = 10) and outermost (k = 1).
      {"right, top row", 100, 0, 0},
      {"right, last unchanged row", 100, 5, 0},
      {"right, ramp start", 100, 6, 0},
      {"right, ramp", 100, 7, 25},
      {"right, ramp end", 100, 11, 125},
      {"right, full", 100, 12, 150},
      {"right, full lower", 100, 79, 150},
      {"right outer, full", 109, 40, 15},
      {"right outer, ramp", 109, 9, 8},  // round(3 / 6 * 15) = round(7.5)
      // Bottom strip, row next to the box and outermost.
      {"bottom, left unchanged", 0, 80, 0},
      {"bottom, unchanged end", 5, 80, 0},
      {"bottom, ramp", 7, 80, 25},
      {"bottom, ramp end", 11, 80, 125},
      {"bottom, full", 50, 80, 150},
      {"bottom outer, full", 50, 89, 15},
      // Corner square: round(15 * dr * db / 10).
      {"corner, very corner", 109, 89, 2},
      {"corner, next to the box", 100, 80, 150},
      {"corner, dr 2 db 5", 108, 85, 15},
      {"corner, dr 5 db 2", 105, 88, 15},
  };
  for (const Pixel& p : pixels) {
    SCOPED_TRACE(p.where);
    EXPECT_EQ(At(screen, p.x, p.y), Shaded(p.x, p.y, p.alpha));
  }
  // The box's own picture is untouched; outside the grown box nothing changed.
  EXPECT_EQ(At(screen, 50, 40), Win(qRgb(255, 0, 0)));
  EXPECT_EQ(At(screen, 110, 50), Shaded(110, 50, 0));
  EXPECT_EQ(At(screen, 50, 90), Shaded(50, 90, 0));
}

// A resize alone, without a second DrawDropShadow call, removes the strips and brings them back.
// Row 85 is five rows in from the outer edge, so it gets 5 * 15 = 75.
TEST_F(DropShadowTest, ShrinkingRemovesAndGrowingRestoresTheStrips) {
  mDropShadow::DrawDropShadow(box_, 10, 15);
  box_->resize(100, 80);
  QImage screen = Screen();
  EXPECT_EQ(At(screen, 100, 40), Shaded(100, 40, 0));
  EXPECT_EQ(At(screen, 50, 85), Shaded(50, 85, 0));

  box_->resize(110, 90);
  screen = Screen();
  EXPECT_EQ(At(screen, 100, 40), Shaded(100, 40, 150));
  EXPECT_EQ(At(screen, 50, 85), Shaded(50, 85, 75));
}

// After the move, the redrawn strip must darken the background at the box's new place, 17 pixels
// further right.
TEST_F(DropShadowTest, RedrawAfterAMoveTakesTheNewBackground) {
  mDropShadow::DrawDropShadow(box_, 10, 15);
  box_->resize(100, 80);
  box_->move(kLeft + 17, kTop);
  mDropShadow::DrawDropShadow(box_, 10, 15);
  const QImage screen = Screen();
  const qint32 expected =
      ShadeColor(150, Win(GradientContainer::Background(kLeft + 17 + 100, kTop + 40)));
  EXPECT_EQ(Win(screen.pixel(kLeft + 17 + 100, kTop + 40)), expected);
}

// At 104x84 from the bottom-right corner, the grown box reaches past the container's edge and is
// still resized. A widget with no parent keeps its 50x50 size.
TEST_F(DropShadowTest, BoxAtTheContainerEdgeAndWithoutContainer) {
  box_->move(container_->width() - 104, container_->height() - 84);
  mDropShadow::DrawDropShadow(box_, 10, 15);
  EXPECT_EQ(box_->size(), QSize(110, 90));

  PictureBox alone;
  alone.resize(50, 50);
  mDropShadow::DrawDropShadow(&alone, 10, 15);
  EXPECT_EQ(alone.size(), QSize(50, 50));
}

}  // namespace
