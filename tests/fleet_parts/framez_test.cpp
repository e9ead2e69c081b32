/*
 * Renders a Framez frame on a host with a plain-coloured background and checks single pixels
 * against the colours a style's edge lines should have. The tests cover the gap in the top line
 * for the caption, the engraved caption when disabled, no drawing before ReadProperties, which
 * setters repaint or emit PropertyChanged, and saving only the properties that differ from their
 * defaults. Other tests cover disabling child widgets, scale conversion, and a saved screenshot
 * over a gradient. The frame sits at fixed offsets on the host, so At() reads pixels relative to
 * the frame. Caption positions are derived from the frame font's metrics rather than fixed
 * numbers.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "common/form_font.h"
#include "common/mlibrary.h"
#include "fleet/framez.h"
#include "tests/support/qt_app.h"

namespace {

// The background colour must differ from both line colours, so that a pixel left unpainted cannot
// pass as part of an edge line.
constexpr QRgb kBackground = qRgb(60, 120, 180);
constexpr QRgb kShadow = qRgb(160, 160, 160);
constexpr QRgb kWhite = qRgb(255, 255, 255);
// This is passed in the integer colour form the frame's properties take; the tests convert it with
// mLibrary::WinColour when they need its RGB value.
constexpr qint32 kDarkGrey = 0x404040;  // Windows colour
const QString kCaption = QStringLiteral("4. Charge Summary");

// The frame at (20, 30), 200 x 100 pixels, over a plain host.
constexpr int kLeft = 20, kTop = 30, kWidth = 200, kHeight = 100;

class FramezTest : public ::testing::Test {
 protected:
  // The host fills its own background, so every pixel the frame does not paint reads exactly
  // kBackground.
  void SetUp() override {
    testsupport::EnsureQApplication();
    host_ = std::make_unique<QWidget>();
    host_->resize(260, 160);
    QPalette palette = host_->palette();
    palette.setColor(QPalette::Window, QColor(kBackground));
    host_->setPalette(palette);
    host_->setAutoFillBackground(true);
    // The frame falls back to this host font when no font is given, as
    // SavedPropertiesHoldOnlyWhatDiffersFromTheDefaults checks.
    host_->setFont(mLibrary::FormFont(QStringLiteral("MS Sans Serif"), 8, false));
    // The host owns the frame as its Qt parent, so the raw pointer needs no delete.
    frame_ = new Framez(host_.get());
    frame_->setGeometry(kLeft, kTop, kWidth, kHeight);
  }

  // The doctor window's frames: narrow bold caption in dark grey.
  QVariantMap DoctorBag(qint32 style, const QString& caption = kCaption) const {
    // The font, colour, style and caption keys are always set, and the enabled key is left to each
    // test.
    return {{Framez::kKeyFont, mLibrary::FormFont(QStringLiteral("Arial Narrow"), 8, true)},
            {Framez::kKeyForeColor, kDarkGrey},
            {Framez::kKeyFrameStyle, style},
            {Framez::kKeyCaption, caption}};
  }

  // The host's drawing with the frame on it; pixels relative to the frame.
  QImage Render() const { return host_->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // The alpha bits are forced on so that comparisons depend only on RGB.
  static QRgb At(const QImage& image, int x, int y) { return image.pixel(kLeft + x, kTop + y) | 0xFF000000u; }

  int TextHeight() const { return QFontMetrics(frame_->Font()).height(); }
  // The top line runs through the middle of the caption's height. nearbyint rounds halves to even
  // under the default rounding mode, so a height of 13 gives 6 and a height of 15 gives 8.
  int EdgeTop() const { return static_cast<int>(std::nearbyint(TextHeight() / 2.0)); }
  int TextWidth() const { return QFontMetrics(frame_->Font()).horizontalAdvance(frame_->Caption()); }

  // Pixels of the caption strip whose colour passes test.
  int CaptionPixels(const QImage& image, const std::function<bool(QColor)>& test) const {
    // The strip covers rows 0 to TextHeight and columns 8 to 11 + TextWidth, which is wide enough
    // for the engraved copy's offset.
    int count = 0;
    for (int y = 0; y < TextHeight() + 1; ++y)
      for (int x = 8; x < 12 + TextWidth(); ++x)
        if (test(QColor(At(image, x, y)))) ++count;
    return count;
  }
  static std::function<bool(QColor)> Near(QRgb target) {
    // A tolerance of 24 per channel lets antialiased edge pixels of the glyphs still count as the
    // target colour.
    return [target](QColor c) {
      const QColor t(target);
      return std::abs(c.red() - t.red()) <= 24 && std::abs(c.green() - t.green()) <= 24 &&
             std::abs(c.blue() - t.blue()) <= 24;
    };
  }

  std::unique_ptr<QWidget> host_;
  Framez* frame_ = nullptr;
};

TEST_F(FramezTest, EdgeLinesOfTheStyles) {
  // {x, y, colour}; a y of -1 means the edge's top line. Lines run from the
  // edge's top to the frame's bottom, the right and bottom ones being the
  // light side of a sunken line.
  struct Pixel {
    int x, y;
    QRgb colour;
  };
  struct Case {
    const char* name;
    qint32 style;
    std::vector<Pixel> pixels;
  };
  // b and r are the frame's last row and last column.
  const int b = kHeight - 1, r = kWidth - 1;
  // Style 2 draws a single sunken line, and style 6 draws an etched double line with white inside
  // the shadow on top and left, shadow inside the white on right and bottom.
  const std::vector<Case> cases = {
      {"one sunken line", 2,
       {{3, -1, kShadow}, {0, 50, kShadow}, {r, 50, kWhite}, {50, b, kWhite},
        {r, -1, kWhite}, {0, b, kWhite},  // corners belong to the light sides
        {3, -2, kBackground}, {1, 50, kBackground}, {50, b - 1, kBackground},
        {r - 1, 50, kBackground}}},
      {"etched", 6,
       {{3, -1, kShadow}, {3, -2, kWhite}, {0, 50, kShadow}, {1, 50, kWhite},
        {r, 50, kWhite}, {r - 1, 50, kShadow}, {50, b, kWhite}, {50, b - 1, kShadow},
        {2, 50, kBackground}, {50, b - 2, kBackground}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    frame_->ReadProperties(DoctorBag(c.style));
    const QImage image = Render();
    for (const auto& p : c.pixels) {
      // -1: the top line, -2: the row below it
      const int y = p.y == -1 ? EdgeTop() : p.y == -2 ? EdgeTop() + 1 : p.y;
      EXPECT_EQ(QColor(At(image, p.x, y)), QColor(p.colour)) << p.x << "," << y;
    }
    // The caption's place is left out of the top line, and only that.
    EXPECT_EQ(QColor(At(image, 8, EdgeTop())), QColor(kBackground));
    EXPECT_EQ(QColor(At(image, 8 + TextWidth() + 3, EdgeTop())), QColor(kBackground));
    EXPECT_EQ(QColor(At(image, 7, EdgeTop())), QColor(kShadow));
    EXPECT_EQ(QColor(At(image, 8 + TextWidth() + 4, EdgeTop())), QColor(kShadow));
  }
}

TEST_F(FramezTest, EmptyCaptionLeavesTheTopLineWhole) {
  frame_->ReadProperties(DoctorBag(2, QString()));
  const QImage image = Render();
  // The last column is skipped because the top-right corner belongs to the white right side.
  for (int x = 0; x < kWidth - 1; ++x)
    ASSERT_EQ(QColor(At(image, x, EdgeTop())), QColor(kShadow)) << x;
  // Nothing is written above the line.
  for (int x = 0; x < kWidth; ++x) ASSERT_EQ(QColor(At(image, x, 1)), QColor(kBackground)) << x;
}

TEST_F(FramezTest, CaptionOnceWhenEnabledEngravedWhenDisabled) {
  struct Case {
    const char* name;
    bool enabled;
    bool white;  // the engraving's white copy
    QRgb text;
  };
  // Enabled text uses the frame's fore colour; disabled text uses the default disabled colour,
  // which is not overridden in the bag.
  const std::vector<Case> cases = {
      {"enabled", true, false, mLibrary::WinColour(kDarkGrey).rgb()},
      {"disabled", false, true, mLibrary::WinColour(Framez::kDefaultForeColorDisabled).rgb()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QVariantMap bag = DoctorBag(6);
    bag.insert(Framez::kKeyEnabled, c.enabled);
    frame_->ReadProperties(bag);
    const QImage image = Render();
    EXPECT_GT(CaptionPixels(image, Near(c.text)), 10);
    // A white copy of the text appears only when the frame is disabled.
    EXPECT_EQ(CaptionPixels(image, Near(kWhite)) > 10, c.white);
    // Engraved: the white copy lies one pixel left and down of the grey one.
    if (c.white) {
      int shifted = 0, grey = 0;
      // Each text-coloured pixel counts once; shifted counts those with white at one column left
      // and one row down.
      for (int y = 0; y < TextHeight(); ++y)
        for (int x = 10; x < 10 + TextWidth(); ++x)
          if (Near(c.text)(QColor(At(image, x, y))) && QColor(At(image, x, y)) != QColor(kBackground)) {
            ++grey;
            if (Near(kWhite)(QColor(At(image, x - 1, y + 1)))) ++shifted;
          }
      EXPECT_GT(shifted, 0);
      // Some, but not necessarily all, of the grey pixels have their white copy, since the copy
      // can be overdrawn by the grey text.
      EXPECT_LE(shifted, grey);
    }
  }
}

// The setters run before any ReadProperties, and the frame must stay blank even after an explicit
// ReDraw.
TEST_F(FramezTest, NothingIsDrawnBeforeThePropertiesAreRead) {
  frame_->SetCaption(kCaption);
  frame_->SetFrameStyle(6);
  frame_->SetForeColor(kDarkGrey);
  frame_->ReDraw();
  const QImage image = Render();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      ASSERT_EQ(QColor(At(image, x, y)), QColor(kBackground)) << x << "," << y;
}

TEST_F(FramezTest, SettersRedrawButAutoReDrawDoesNot) {
  host_->show();
  frame_->ReadProperties(DoctorBag(2));
  QApplication::processEvents();
  int paints = 0;
  struct Counter : QObject {
    int* paints;
    explicit Counter(int* p) : paints(p) {}
    bool eventFilter(QObject*, QEvent* e) override {
      // Only paint events of the frame are counted; returning false lets every event reach the
      // frame.
      if (e->type() == QEvent::Paint) ++*paints;
      return false;
    }
  } counter(&paints);
  frame_->installEventFilter(&counter);
  // Pending paints are flushed before the count is reset, so only the paints caused by the
  // following setters are counted.
  QApplication::processEvents();
  paints = 0;

  frame_->SetAutoReDraw(true);
  frame_->SetAutoReDraw(false);
  QApplication::processEvents();
  // Toggling AutoReDraw on and off must not schedule a repaint.
  EXPECT_EQ(paints, 0);
  frame_->SetCaption(QStringLiteral("5. Cells"));
  QApplication::processEvents();
  EXPECT_GE(paints, 1);
  frame_->removeEventFilter(&counter);
}

TEST_F(FramezTest, SettersMarkTheirPropertyChanged) {
  frame_->ReadProperties({});
  QStringList spy;
  QObject::connect(frame_, &Framez::PropertyChanged,
                   [&spy](const QString& name) { spy.append(name); });
  // Each setter is paired with the key it must emit exactly once. An empty key means no
  // PropertyChanged at all, as for SetAutoReDraw.
  const std::vector<std::pair<std::function<void()>, QString>> setters = {
      {[&] { frame_->SetCaption(QStringLiteral("x")); }, Framez::kKeyCaption},
      {[&] { frame_->SetForeColor(1); }, Framez::kKeyForeColor},
      {[&] { frame_->SetForeColorDisabled(2); }, Framez::kKeyForeColorDisabled},
      {[&] { frame_->SetFrameStyle(2); }, Framez::kKeyFrameStyle},
      {[&] { frame_->SetEnabled(false); }, Framez::kKeyEnabled},
      {[&] { frame_->SetFont(QFont(QStringLiteral("Liberation Serif"), 14)); }, Framez::kKeyFont},
      {[&] { frame_->SetAutoReDraw(true); }, QString()},
  };
  for (const auto& [set, key] : setters) {
    spy.clear();
    set();
    if (key.isEmpty()) {
      EXPECT_TRUE(spy.isEmpty());
    } else {
      EXPECT_EQ(spy, QStringList{key});
    }
  }
}

TEST_F(FramezTest, SavedPropertiesHoldOnlyWhatDiffersFromTheDefaults) {
  // With an empty bag every property takes its default: no caption, colour 0, disabled colour
  // 0x808080, style 6, enabled, and the host font.
  frame_->ReadProperties({});
  EXPECT_EQ(frame_->Caption(), QString());
  EXPECT_EQ(frame_->ForeColor(), 0);
  EXPECT_EQ(frame_->ForeColorDisabled(), 0x808080);
  EXPECT_EQ(frame_->FrameStyle(), 6);
  EXPECT_TRUE(frame_->Enabled());
  EXPECT_EQ(frame_->Font(), host_->font());
  EXPECT_TRUE(frame_->WriteProperties().isEmpty());

  QVariantMap bag = DoctorBag(2);
  bag.insert(Framez::kKeyEnabled, false);
  bag.insert(Framez::kKeyForeColorDisabled, 0x123456);
  frame_->ReadProperties(bag);
  // Every bag value differs from its default, so the saved map equals the bag exactly.
  EXPECT_EQ(frame_->WriteProperties(), bag);

  // A value set back to its default is no longer saved.
  frame_->SetFrameStyle(6);
  frame_->SetEnabled(true);
  frame_->SetFont(host_->font());
  bag.remove(Framez::kKeyFrameStyle);
  bag.remove(Framez::kKeyEnabled);
  bag.remove(Framez::kKeyFont);
  EXPECT_EQ(frame_->WriteProperties(), bag);

  // Read back into another frame, the values come back.
  Framez other(host_.get());
  other.ReadProperties(frame_->WriteProperties());
  EXPECT_EQ(other.Caption(), kCaption);
  EXPECT_EQ(other.ForeColor(), kDarkGrey);
  EXPECT_EQ(other.ForeColorDisabled(), 0x123456);
  // Style is 6 here because the saved map no longer holds it, so the default applies on reading.
  EXPECT_EQ(other.FrameStyle(), 6);
}

TEST_F(FramezTest, DisablingTheFrameDisablesItsContents) {
  auto* button = new QPushButton(frame_);
  frame_->ReadProperties({});
  // Disabling the frame must disable child widgets such as this button, and enabling it must turn
  // them back on.
  frame_->SetEnabled(false);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_FALSE(frame_->Enabled());
  frame_->SetEnabled(true);
  EXPECT_TRUE(button->isEnabled());
}

TEST_F(FramezTest, ScaleConversionsEndInPixelsOfTheScreen) {
  struct Case {
    float value;
    qint32 from, to;
    float x, y;
  };
  // Results are in screen pixels: 15 twips are one pixel, and one inch is 96. A character is 8
  // wide and 16 high, so only that case differs between X and Y. The unknown scale 99 gives 0.
  const std::vector<Case> cases = {
      {15, Framez::kScaleTwips, Framez::kScaleTwips, 1, 1},
      {1, Framez::kScalePixels, Framez::kScaleTwips, 1, 1},
      {150, Framez::kScalePixels, Framez::kScalePixels, 10, 10},
      {1, Framez::kScaleInches, Framez::kScaleTwips, 96, 96},
      {1, Framez::kScaleCharacters, Framez::kScaleTwips, 8, 16},
      {72, Framez::kScalePoints, Framez::kScaleInches, 1.0f / 15, 1.0f / 15},
      {1, 99, Framez::kScaleTwips, 0, 0},
  };
  EXPECT_EQ(frame_->ScaleMode(), Framez::kScalePixels);
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(frame_->ScaleX(c.value, c.from, c.to), c.x) << c.value << " " << c.from;
    EXPECT_FLOAT_EQ(frame_->ScaleY(c.value, c.from, c.to), c.y) << c.value << " " << c.from;
  }
}

TEST_F(FramezTest, FramesOverAGradientScreenshot) {
  host_->resize(480, 260);
  mLibrary::PaintGradient(host_.get(), mLibrary::kGradientTop, mLibrary::kGradientBottom);
  // The fixture's frame is hidden so that only the four frames below appear in the shot.
  frame_->hide();
  struct Placed {
    QRect geometry;
    qint32 style;
    bool enabled;
    QString caption;
  };
  const std::vector<Placed> frames = {
      {{10, 10, 220, 110}, 2, true, QStringLiteral("4. Charge Summary")},
      {{250, 10, 220, 110}, 6, true, QStringLiteral("5. Cell Balance")},
      {{10, 140, 220, 110}, 2, false, QStringLiteral("2. Battery Status")},
      {{250, 140, 220, 110}, 6, false, QString()},
  };
  for (const auto& f : frames) {
    auto* frame = new Framez(host_.get());
    frame->setGeometry(f.geometry);
    QVariantMap bag = DoctorBag(f.style, f.caption);
    bag.insert(Framez::kKeyEnabled, f.enabled);
    frame->ReadProperties(bag);
  }
  const QImage image = host_->grab().toImage();
  // The gradient shows through inside a frame.
  EXPECT_EQ(image.pixel(120, 80), image.pixel(5, 80));
  ASSERT_TRUE(QDir().mkpath(ORVANE_TEST_OUTPUT_DIR));
  // The image is only saved for viewing; no expected image is compared.
  ASSERT_TRUE(image.save(QStringLiteral(ORVANE_TEST_OUTPUT_DIR "/framez_styles.png")));
}

}  // namespace
