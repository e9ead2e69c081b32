// The chart as a picture: colours at known pixels, labels, the gap of a null,
// clipping, the background picture, and the GIF that makeChart writes.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <set>

#include "fixture_chart.h"
#include "tests/support/qt_app.h"

namespace {

using namespace chartkit;
using namespace charttest;

// Colours are 0xRRGGBB with no alpha, and QImage::pixel returns ARGB, so the alpha is set to
// opaque; 0x375EEF becomes 0xFF375EEF.
QRgb Rgb(Color c) { return 0xFF000000u | c; }

// Pixels in a rectangle close to a colour (antialiased text has few exact ones).
int CountNear(const QImage& image, const QRect& area, Color colour, int tolerance = 40) {
  // The distance is the sum of the absolute channel differences; a tolerance of 0 counts only
  // exact pixels. The area is clipped to the image first, so rectangles near the edge stay inside
  // it.
  int n = 0;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      const QRgb c = Rgb(colour);
      if (std::abs(qRed(p) - qRed(c)) + std::abs(qGreen(p) - qGreen(c)) + std::abs(qBlue(p) - qBlue(c)) <= tolerance)
        ++n;
    }
  return n;
}

// Pixels nearer the ink colour than the background: text, however thin.
int CountInk(const QImage& image, const QRect& area, Color ink, Color background = 0x252525) {
  // A pixel counts only if it is strictly nearer the ink, so a pixel halfway between the two
  // colours counts as background.
  auto distance = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
  };
  int n = 0;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (distance(image.pixel(x, y), Rgb(ink)) < distance(image.pixel(x, y), Rgb(background))) ++n;
  return n;
}

bool HasExact(const QImage& image, const QRect& area, Color colour) {
  return CountNear(image, area, colour, 0) > 0;
}

// Only the first frame is decoded, into an ARGB32 image of the screen size. The frame's own colour
// map is used if it has one, otherwise the global one. The transparent index becomes 0, fully
// transparent. A file that cannot be opened gives a null image.
QImage ReadGif(const QString& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(QFile::encodeName(path).constData(), &error);
  if (!gif) return {};
  QImage out;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const SavedImage& frame = gif->SavedImages[0];
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    int transparent = -1;
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
    out = QImage(gif->SWidth, gif->SHeight, QImage::Format_ARGB32);
    for (int y = 0; y < frame.ImageDesc.Height; ++y)
      for (int x = 0; x < frame.ImageDesc.Width; ++x) {
        const int i = frame.RasterBits[y * frame.ImageDesc.Width + x];
        const GifColorType c = map->Colors[i];
        out.setPixel(x, y, i == transparent ? 0u : qRgb(c.Red, c.Green, c.Blue));
      }
  }
  DGifCloseFile(gif, &error);
  return out;
}

class ChartPictureTest : public ::testing::Test {
 protected:
  // Text drawing in the charts needs an application object, so one is ensured before every test.
  void SetUp() override { testsupport::EnsureQApplication(); }
};

TEST_F(ChartPictureTest, FixtureChartShowsItsColoursAtKnownPixels) {
  const Fixture f = MakeFixtureChart();
  const QImage image = f.chart->makeImage();
  ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
  // The picture is kept in the output folder so that a failed probe can be looked at.
  ASSERT_TRUE(image.save(OutputPath("chart_kit_fixture.png")));

  struct Probe {
    const char* what;
    QPoint at;
    Color colour;
  };
  const int right = kPlotLeft + kPlotWidth;
  // Each probe is one exact pixel. The grid row follows from the voltage scale 5000..9000: 6000 mV
  // lies (9000 − 6000) / 4000 = 0.75 of the plot height below the top. At 250 s the voltage is
  // null, so the plot background shows through.
  const Probe probes[] = {
      {"chart background", {3, kHeight - 3}, 0x252525},
      {"plot background", {XOf(150), RowAt(0.55)}, 0x000000},
      {"voltage line", {XOf(100), RowAt(0.4)}, 0x375EEF},
      {"current line", {XOf(100), RowAt(0.65)}, 0xFF2B4E},
      {"temperature line", {XOf(100), RowAt(0.35)}, 0xFFFF00},
      {"grid line at 6000 mV", {XOf(150), static_cast<int>(std::lround(kPlotTop + 0.75 * kPlotHeight))}, 0x505050},
      {"time axis line", {XOf(150), kPlotTop + kPlotHeight}, 0xC0C0C0},
      {"voltage axis line", {kPlotLeft, RowAt(0.4)}, 0xC0C0C0},
      {"current axis line", {right, RowAt(0.4)}, 0xC0C0C0},
      {"temperature axis line", {right + 38, RowAt(0.4)}, 0xC0C0C0},
      {"title box", {6, 12}, 0x20608F},
      {"the voltage gap of the nulls", {XOf(250), RowAt(0.4)}, 0x000000},
  };
  // The message prints the pixel actually found, in hex, beside the probe's name.
  for (const Probe& p : probes)
    EXPECT_EQ(image.pixel(p.at), Rgb(p.colour))
        << p.what << " at " << p.at.x() << "," << p.at.y() << " is " << std::hex << image.pixel(p.at);
}

TEST_F(ChartPictureTest, LabelsTitlesAndLegendAreDrawnInTheirColours) {
  const QImage image = MakeFixtureChart().chart->makeImage();
  const int right = kPlotLeft + kPlotWidth;
  // Five labels each (5000..9000, 0..2000, 20.0..40.0), eleven on the time axis.
  EXPECT_GT(CountInk(image, QRect(0, kPlotTop - 6, kPlotLeft - 2, kPlotHeight + 12), 0x375EEF), 5 * 20)
      << "voltage labels left of the plot";
  EXPECT_GT(CountInk(image, QRect(right + 2, kPlotTop - 6, 34, kPlotHeight + 12), 0xFF2B4E), 5 * 15)
      << "current labels";
  EXPECT_GT(CountInk(image, QRect(right + 40, kPlotTop - 6, 30, kPlotHeight + 12), 0xFFFF00), 5 * 20)
      << "temperature labels";
  EXPECT_GT(CountInk(image, QRect(kPlotLeft - 5, kPlotTop + kPlotHeight + 6, kPlotWidth + 10, 10), 0xC0C0C0), 11 * 5)
      << "time labels";
  EXPECT_GT(CountInk(image, QRect(kPlotLeft, kPlotTop + kPlotHeight + 17, kPlotWidth, 20), 0xC0C0C0), 30)
      << "time title";
  // The title sits on its box, so the box colour is the background it is measured against.
  EXPECT_GT(CountInk(image, QRect(0, 0, kWidth, 24), 0x22CAD4, 0x20608F), 200) << "title text";
  EXPECT_GT(CountInk(image, QRect(0, 25, kPlotLeft + 30, kPlotTop - 25), 0x375EEF), 30) << "voltage title";
  const QRect legendRow(0, 25, kWidth, 20);
  // Legend keys are solid, so each series colour must appear exactly in the legend row.
  for (Color c : {0x375EEFu, 0xFF2B4Eu, 0xFFFF00u}) EXPECT_TRUE(HasExact(image, legendRow, c)) << std::hex << c;
  EXPECT_GT(CountInk(image, legendRow, 0xC0C0C0), 100) << "legend names";
}

TEST_F(ChartPictureTest, ClippingKeepsLinesInsideThePlotArea) {
  // The temperature spike to 60 °C at 500 s reaches above the plot, and the
  // samples at -10 s and 610 s lie left and right of it.
  const QRect above(XOf(480), kPlotTop - 12, XOf(520) - XOf(480), 10);
  const QRect leftOfPlot(kPlotLeft - 12, RowAt(0.2), 10, RowAt(0.8) - RowAt(0.2));

  const QImage clipped = MakeFixtureChart().chart->makeImage();
  EXPECT_EQ(CountInk(clipped, above, 0xFFFF00), 0);
  EXPECT_FALSE(HasExact(clipped, leftOfPlot, 0x375EEF) || HasExact(clipped, leftOfPlot, 0xFF2B4E));

  // Designated initialisers must follow the order of the fixture's fields, so both are written
  // even though only clipping changes.
  const QImage free = MakeFixtureChart({.clipping = false, .backgroundImage = {}}).chart->makeImage();
  ASSERT_TRUE(free.save(OutputPath("chart_kit_unclipped.png")));
  EXPECT_GT(CountInk(free, above, 0xFFFF00), 20) << "without clipping the spike shows above the plot";
  EXPECT_TRUE(HasExact(free, leftOfPlot, 0x375EEF) || HasExact(free, leftOfPlot, 0xFF2B4E));
}

// A missing background picture is skipped without an error, and the plot background shows instead.
TEST_F(ChartPictureTest, BackgroundPictureSitsInThePlotCentreAndAMissingOneIsNoError) {
  QTemporaryDir dir;
  QImage logo(20, 20, QImage::Format_RGB32);
  logo.fill(qRgb(0x12, 0x34, 0x56));
  const QString path = dir.filePath("Kvlogo.gif");
  ASSERT_TRUE(WriteGif(logo, path));

  const QImage image = MakeFixtureChart({.backgroundImage = path}).chart->makeImage();
  // A point 40 px right of the centre lies outside the 20 px logo, whose half width is 10, so it
  // must show the black plot background.
  const QPoint centre(kPlotLeft + kPlotWidth / 2, kPlotTop + kPlotHeight / 2 + 6);
  EXPECT_EQ(image.pixel(centre), qRgb(0x12, 0x34, 0x56));
  EXPECT_EQ(image.pixel(centre + QPoint(40, 0)), Rgb(0x000000));

  const QImage plain = MakeFixtureChart({.backgroundImage = dir.filePath("missing.gif")}).chart->makeImage();
  EXPECT_EQ(plain.pixel(centre), Rgb(0x000000));
}

TEST_F(ChartPictureTest, MakeChartGifDecodesToTheSamePixels) {
  const Fixture f = MakeFixtureChart();
  const QImage png = f.chart->makeImage();
  const QString gifPath = OutputPath("chart_kit_fixture.gif");
  ASSERT_TRUE(f.chart->makeChart(gifPath));
  const QImage gif = ReadGif(gifPath);
  ASSERT_EQ(gif.size(), png.size());

  // Every pixel in one of the chart's own colours comes back exactly; the
  // antialiasing shades come back near their colour.
  const std::vector<Color> own = f.chart->colours();
  const std::set<QRgb> exact = [&] {
    std::set<QRgb> s;
    for (Color c : own) s.insert(Rgb(c));
    return s;
  }();
  // More than half of all pixels must be in the chart's own colours, and fewer than 1 in 200 may
  // differ by more than 60 in their summed channels.
  int exactPixels = 0, far = 0;
  for (int y = 0; y < png.height(); ++y)
    for (int x = 0; x < png.width(); ++x) {
      const QRgb p = png.pixel(x, y), g = gif.pixel(x, y);
      if (exact.count(p)) {
        ++exactPixels;
        // ASSERT ends the test at the first wrong pixel rather than reporting thousands.
        ASSERT_EQ(g, p) << "at " << x << "," << y;
      } else if (std::abs(qRed(p) - qRed(g)) + std::abs(qGreen(p) - qGreen(g)) + std::abs(qBlue(p) - qBlue(g)) > 60) {
        ++far;
      }
    }
  EXPECT_GT(exactPixels, png.width() * png.height() / 2);
  EXPECT_LT(far, png.width() * png.height() / 200);

  // A picture of few colours comes back pixel for pixel.
  auto plain = ChartApi::NewChart(120, 80, 0x252525, ChartApi::TransparentColor, 0);
  plain->SetPlotArea(10, 10, 100, 60, 0x000000, -1, 0x505050, ChartApi::TransparentColor, ChartApi::TransparentColor);
  const QString plainPath = OutputPath("chart_kit_plain.gif");
  ASSERT_TRUE(plain->makeChart(plainPath));
  // ReadGif returns ARGB32, so the rendered image is converted before the whole images are
  // compared.
  EXPECT_EQ(ReadGif(plainPath), plain->makeImage().convertToFormat(QImage::Format_ARGB32));
}

TEST_F(ChartPictureTest, MakeChartReportsAFileItCannotWrite) {
  const Fixture f = MakeFixtureChart();
  // Both the GIF and the PNG extension report the failure by returning false rather than throwing.
  EXPECT_FALSE(f.chart->makeChart("/nonexistent-folder/chart.gif"));
  EXPECT_FALSE(f.chart->makeChart("/nonexistent-folder/chart.png"));
}

TEST_F(ChartPictureTest, HotSpotsFollowTheDrawnPointsAndSkipNulls) {
  const Fixture f = MakeFixtureChart();
  const QString map = f.volt->GetImageMap("clickable", "", "title='{={x}|0}sec, {value|0}mV'");
  // The centre at 100 s is plotLeft + 100/600 of the plot width, and the row is 0.4 of the plot
  // height; the radius is 4 and the link is "clickable".
  EXPECT_TRUE(map.contains(QStringLiteral("coords=\"%1,%2,4\" href=\"clickable\" title='100sec, 7400mV'")
                               .arg(std::lround(kPlotLeft + 100 / 600.0 * kPlotWidth))
                               .arg(std::lround(kPlotTop + kPlotHeight * 0.4))))
      << map.left(300).toStdString();
  EXPECT_FALSE(map.contains("250sec")) << "a null is no point";
  EXPECT_FALSE(map.contains("-10sec")) << "points outside the plot cannot be pointed at";
  EXPECT_EQ(map.count("<area"), 61 - 9);
}

TEST_F(ChartPictureTest, HotSpotsAsDataFindTheSpotsTheirTextFormShows) {
  const Fixture f = MakeFixtureChart();
  // GetHotSpots builds the same areas as GetImageMap but as data; Append adds the temperature
  // layer's areas after the voltage ones.
  HotSpotMap map = f.volt->GetHotSpots("clickable", "title='{={x}|0}sec, {value|0}mV'");
  map.Append(f.temp->GetHotSpots("", "title='{={x}|0}sec, {value|1.}°C' alt='t'"));
  EXPECT_EQ(map.size(), size_t(f.volt->GetImageMap("clickable", "", "title='{value}'").count("<area") +
                               f.temp->GetImageMap("", "", "title='{value}'").count("<area")));
  // The text form of both layers, one after the other, each with its link.
  EXPECT_EQ(map.Text(), f.volt->GetImageMap("clickable", "", "title='{={x}|0}sec, {value|0}mV'") +
                            f.temp->GetImageMap("", "", "title='{={x}|0}sec, {value|1.}°C' alt='t'"));
  // Read back from that text, the map points at the same spots everywhere
  // in and around the plot.
  const HotSpotMap read = HotSpotMap::FromText(map.Text());
  EXPECT_EQ(read.Text(), map.Text());
  int spots = 0;
  // The scan reaches 5 px past each edge of the plot, so the map and the copy read back from its
  // text must also agree where no area lies.
  for (int y = kPlotTop - 5; y <= kPlotTop + kPlotHeight + 5; ++y)
    for (int x = kPlotLeft - 5; x <= kPlotLeft + kPlotWidth + 5; ++x) {
      const QString title = map.TitleAt({x, y});
      ASSERT_EQ(title, read.TitleAt({x, y})) << x << "," << y;
      if (!title.isEmpty()) ++spots;
    }
  EXPECT_GT(spots, 0);
  EXPECT_EQ(map.TitleAt({XOf(100), RowAt(0.4)}), "100sec, 7400mV");
  EXPECT_EQ(map.TitleAt({XOf(100), RowAt(0.35)}), "100sec, 33.0°C");
}

// Ties go to the area added first: (103,100) is 3 from both centres and gives "1", while (104,100)
// is 4 from the first and 2 from the second. A point on the circle counts: (110,100) is 4 from
// 106. (96,96) is about 5.66 away, outside radius 4.
TEST(HotSpotMap, TheAreaUnderThePointerIsTheNearestWhoseCircleHoldsIt) {
  HotSpotMap map;
  const int titled = map.AddGroup("", "title='{value}'");
  const int untitled = map.AddGroup("", "alt='{value}'");
  map.AddArea(titled, {100, 100}, 4, 0, 1);
  map.AddArea(titled, {106, 100}, 4, 0, 2);
  map.AddArea(untitled, {200, 100}, 4, 0, 3);
  map.AddArea(titled, {202, 100}, 4, 0, 4);
  struct Row {
    QPoint at;
    const char* title;
  };
  // At (199,100) the untitled area at 200 is nearer, but "4" still shows, so an untitled area
  // never hides a titled one; at (197,100) only the untitled circle holds the point.
  const Row rows[] = {
      {{100, 100}, "1"}, {{104, 100}, "2"},  // nearer the second centre
      {{103, 100}, "1"}, {{96, 100}, "1"},   {{100, 104}, "1"},
      {{98, 97}, "1"},  // inside the circle
      {{96, 96}, ""},   // the square's corner lies outside it
      {{95, 100}, ""},  {{110, 100}, "2"},  {{111, 100}, ""},
      // An area without a title shows nothing and hides nothing.
      {{199, 100}, "4"}, {{197, 100}, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(map.TitleAt(r.at), r.title) << r.at.x() << "," << r.at.y();
  // An empty link adds no href to the text; each area keeps its own group's attribute.
  EXPECT_EQ(map.Text(),
            "<area shape=\"circle\" coords=\"100,100,4\" title='1'>\n"
            "<area shape=\"circle\" coords=\"106,100,4\" title='2'>\n"
            "<area shape=\"circle\" coords=\"200,100,4\" alt='3'>\n"
            "<area shape=\"circle\" coords=\"202,100,4\" title='4'>\n");
  EXPECT_TRUE(HotSpotMap().empty());
  EXPECT_TRUE(HotSpotMap::FromText("").empty());
  EXPECT_FALSE(map.empty());
}

// Map texts with coordinates no chart draws: an area whose square or
// distances would not fit an int is passed over, as a malformed one is; one
// at the edge of the range answers at its centre and on its circle.
TEST(HotSpotMap, AreasOfATextBeyondTheCoordinateRangeArePassedOver) {
  const auto area = [](const QString& coords) {
    return "<area shape=\"circle\" coords=\"" + coords + "\" title='far'>\n";
  };
  // An area right at the edge, centre (most, −most) with radius most, holds (1.5 most, −1.5 most),
  // about 0.71 most away, but not (0,0), about 1.41 most away.
  const int most = HotSpotMap::kMostCoordinate;
  const QString edge = QString::number(most), beyond = QString::number(qint64(most) + 1);
  struct Row {
    QString coords;
    size_t areas;
    QList<QPoint> hits, misses;
  };
  const Row rows[] = {
      {"0,0,1073741824", 0, {}, {{0, 0}}},
      {"2147483647,2147483647,3", 0, {}, {{2147483647, 2147483647}, {2147483646, 2147483647}}},
      {"-2147483647,-2147483647,3", 0, {}, {{-2147483647, -2147483647}}},
      {"-2147483648,0,1", 0, {}, {{-2147483647 - 1, 0}}},
      {"0,0,2147483647", 0, {}, {{0, 0}}},
      {"99999999999,5,3", 0, {}, {{0, 5}}},  // not a number an int holds: not 0
      {"0,99999999999999999999,3", 0, {}, {{0, 0}}},
      {beyond + ",0,3", 0, {}, {{most + 1, 0}}},
      {"0," + beyond + ",3", 0, {}, {{0, most + 1}}},
      {"0,0," + beyond, 0, {}, {{0, 0}}},
      {edge + ",-" + edge + "," + edge, 1,
       {{most, -most}, {0, -most}, {most, 0}, {most + most / 2, -most - most / 2}},
       {{-1, -most}, {most, 1}, {0, 0}, {most, most}}},
      {"-" + edge + ",0,0", 1, {{-most, 0}}, {{-most + 1, 0}, {-most - 1, 0}}},
  };
  for (const Row& r : rows) {
    const QString text = area(r.coords);
    const HotSpotMap map = HotSpotMap::FromText(text);
    EXPECT_EQ(map.size(), r.areas) << r.coords.toStdString();
    for (const QPoint& at : r.hits)
      EXPECT_EQ(map.TitleAt(at).toStdString(), "far") << r.coords.toStdString() << " at " << at.x() << "," << at.y();
    for (const QPoint& at : r.misses)
      EXPECT_EQ(map.TitleAt(at).toStdString(), "") << r.coords.toStdString() << " at " << at.x() << "," << at.y();
    // Even the areas that are passed over come back unchanged in Text(), so a map read from text
    // writes back what it read.
    EXPECT_EQ(map.Text().toStdString(), text.toStdString()) << r.coords.toStdString();
  }
  // The areas in range beside those beyond it are read as ever.
  const HotSpotMap mixed = HotSpotMap::FromText(area("10,10,2") + area("0,0,1073741824") + area("30,10,2"));
  // Only the two small areas count; (20,10) lies 10 from each centre, outside both radii of 2.
  EXPECT_EQ(mixed.size(), size_t(2));
  EXPECT_EQ(mixed.TitleAt({10, 11}).toStdString(), "far");
  EXPECT_EQ(mixed.TitleAt({31, 10}).toStdString(), "far");
  EXPECT_EQ(mixed.TitleAt({20, 10}).toStdString(), "");
}

// Colours of a scale of no span (0 to 0): drawn without failing, the line in
// the middle.
TEST_F(ChartPictureTest, ScaleOfNoSpanDrawsItsValueInTheMiddle) {
  auto chart = ChartApi::NewChart(300, 200, 0x252525, ChartApi::TransparentColor, 0);
  chart->SetPlotArea(40, 40, 200, 120, 0x000000, -1, -1, ChartApi::TransparentColor, ChartApi::TransparentColor);
  // A span of 0..0 must not divide by zero; rounding is turned off, so the scale stays 0..0 rather
  // than being widened.
  chart->YAxis()->SetLinearScale(0, 0, 0, 0);
  chart->YAxis()->SetRounding(false, false);
  chart->XAxis()->SetLinearScale(0, 10, 1, 0);
  LineLayer* layer = chart->AddLineLayer();
  layer->SetLineWidth(3);
  layer->SetXData({0, 10});
  layer->AddDataSet({0, 0}, 0x375EEF, "Voltage");
  const QImage image = chart->makeImage();
  EXPECT_EQ(image.pixel(140, 99), Rgb(0x375EEF));
}

}  // namespace

namespace {

// A viewer no larger than its margins gives the kit a plot area without
// room: the chart is still drawn, with no lines and no hot spots.
TEST_F(ChartPictureTest, PlotAreaWithoutRoomDrawsWithoutFailing) {
  // The plot sizes come out as −10 × −8, 0 × 0 and −109 × −97, so none has room. The image must
  // still have the requested size, with no voltage pixel drawn and an empty image map.
  for (QSize size : {QSize(100, 90), QSize(110, 98), QSize(1, 1)}) {
    auto chart = ChartApi::NewChart(size.width(), size.height(), 0x252525, ChartApi::TransparentColor, 0);
    chart->SetPlotArea(40, 55, size.width() - 110, size.height() - 98, 0x000000, -1, -1, 0x505050,
                       ChartApi::TransparentColor);
    chart->SetClipping(0);
    chart->AddTitle("T", "impact.ttf", 14, 0x22CAD4)->SetHeight(24);
    chart->XAxis()->SetLinearScale(0, 10, 1, 0);
    LineLayer* layer = chart->AddLineLayer();
    layer->SetXData({0, 5, 10});
    layer->AddDataSet({1, 2, 3}, 0x375EEF, "Voltage");
    const QImage image = chart->makeImage();
    EXPECT_EQ(image.size(), size);
    EXPECT_FALSE(HasExact(image, image.rect(), 0x375EEF)) << size.width();
    EXPECT_EQ(layer->GetImageMap("clickable", "", "title='{value}'"), "");
  }
}

}  // namespace
