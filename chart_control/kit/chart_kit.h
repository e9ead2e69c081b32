// The chart kit: charts of line series over a time axis, drawn with QPainter.
//
// A `Chart` is a description (plot area, titles, legend, axes, line layers);
// `RenderChart` turns it into a picture without side effects, so the same
// chart always gives the same pixels. The viewer (`ChartViewer`,
// chart_viewer.h) shows a chart and lets the user move its view port.
//
// Units: positions and sizes in pixels of the chart image; colours 0xRRGGBB;
// font sizes in points at 96 dots per inch. Fonts are named by font file
// ("arial.ttf"), see FontFromFile.
//
// Values: a null is NoValue (a quiet NaN). It is no point: Min and Max skip
// it and a line layer leaves a gap there.
//
// Errors: a call with arguments out of range (a column that does not exist,
// a trim beyond the array) throws KitError; the caller's drawing stops there
// and the viewer keeps the chart it showed before.
#pragma once

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace chartkit {

using DoubleArray = std::vector<double>;
using Color = std::uint32_t;

inline constexpr double NoValue = std::numeric_limits<double>::quiet_NaN();
inline bool IsNoValue(double v) { return v != v; }

// 0xFF000000 draws nothing; -1 (all bits set) leaves the kit's default.
inline constexpr Color TransparentColor = 0xFF000000u;
inline constexpr Color DefaultColor = 0xFFFFFFFFu;

class KitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one place where font file names become fonts: "arial.ttf" is
// Liberation Sans, "arialbd.ttf" bold, "ariali.ttf" italic, "arialbi.ttf"
// both, "impact.ttf" Liberation Sans Narrow Bold, "times*.ttf" Liberation
// Serif, "cour*.ttf" Liberation Mono; anything else Liberation Sans.
QFont FontFromFile(const QString& fileName, double pointSize);

// Fills the fields of a format for one point. "{value}" and "{x}" are the
// point's value and time; "{=expr}" evaluates + - * / and brackets over
// them; "|n" behind a field gives n decimals ("{value|0}", "{={x}/60|1.}",
// a trailing dot allowed), rounded half away from zero. Without "|" a value
// is written with as many decimals as it needs (up to 10).
QString FormatFields(const QString& format, double value, double x);

// Rounds to `decimals` places, halves away from zero; "-0" becomes "0".
QString FormatNumber(double value, int decimals);

// ---------------------------------------------------------------------------

// Cuts, measures and thins arrays. It reads an array it is given by
// reference without copying it (that array must outlive the tool); a
// temporary array it keeps. Results are new arrays.
class ArrayTool {
 public:
  explicit ArrayTool(std::span<const double> values);
  explicit ArrayTool(DoubleArray&& values);

  // Keeps `count` values from `start` (count < 0: to the end). Throws
  // KitError when start is outside the array; a count beyond the end keeps
  // what there is.
  ArrayTool& Trim(int start = 0, int count = -1);
  // The current (trimmed) values.
  DoubleArray result() const;
  int size() const { return static_cast<int>(view_.size()); }

  // Smallest and largest value, nulls skipped; NoValue when there is none.
  double Min() const;
  double Max() const;

  // Groups the current values in runs of `samplesPerGroup` (fractional:
  // group k starts at floor(k * samplesPerGroup)); below 1 every value is a
  // group of its own; at or above the array's length (also infinite) all
  // values form one group. The two further arguments are not used (callers
  // pass 0).
  ArrayTool& SelectRegularSpacing(double samplesPerGroup, int unused1 = 0, int unused2 = 0);
  // One value per group of the last SelectRegularSpacing, taken from
  // `array` (which has the tool's length; shorter arrays give NoValue for
  // the missing tail). Without a grouping every value is its own group.
  // AggregateTimeMode: the value at percentile `parameter` of the group
  //   (50: the middle sample's time).
  // AggregateValueMode: of the group's smallest and largest value (nulls
  //   skipped) the one farther from the value of the group before (the
  //   first group: from its percentile `parameter`), so the thinned line
  //   spans each group's range and a spike or a dip inside a pixel column
  //   survives; an all-null group gives NoValue.
  DoubleArray Aggregate(std::span<const double> array, int mode, double parameter) const;
  int groupCount() const { return static_cast<int>(groupStarts_.empty() ? view_.size() : groupStarts_.size()); }

 private:
  std::shared_ptr<const DoubleArray> owned_;  // a temporary given to the tool
  std::span<const double> view_;
  std::vector<int> groupStarts_;  // empty: no grouping
};

// Columns of a table as arrays of doubles, filled row by row.
class DataTable {
 public:
  explicit DataTable(int columnCount = 8);

  // One row; a missing cell, a null or a text that is no number is NoValue.
  void AddRow(const QVariantList& row);
  void AddRow(std::span<const double> row);
  void Clear();

  int rowCount() const { return rows_; }
  int columnCount() const { return static_cast<int>(columns_.size()); }
  // Column `index` (0 based). Throws KitError for a column that is not there.
  const DoubleArray& GetColumn(int index) const;

 private:
  std::vector<DoubleArray> columns_;
  int rows_ = 0;
};

// ---------------------------------------------------------------------------

class Chart;

class ChartPlotArea {
 public:
  // A picture file drawn behind the lines; alignment 1..9 as on a numeric
  // keypad (7 top left, 5 centre, 3 bottom right). A file that cannot be
  // read draws nothing.
  void SetBackgroundImage(const QString& file, int alignment = 5);

  int left = 0, top = 0, width = 0, height = 0;
  Color background = TransparentColor;
  Color altBackground = DefaultColor;
  Color edge = DefaultColor;
  Color hGrid = DefaultColor;
  Color vGrid = TransparentColor;
  QString backgroundImage;
  int backgroundAlignment = 5;
};

class TitleBox {
 public:
  // effect: 0 flat, or a value from ChartApi::MakeTitleEffect.
  void SetBackground(Color colour, Color edge = DefaultColor, int effect = 0);
  // Insets of the box from the chart's edges, in pixels.
  void SetMargins(int left, int right, int top, int bottom);
  void SetHeight(int height);

  QString text;
  QString font = "arialbd.ttf";
  double fontSize = 12;
  Color fontColor = 0x000000;
  Color background = TransparentColor;
  Color edge = TransparentColor;
  int effect = 0;
  int marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;
  int height = -1;  // -1: the text's height
};

class Legend {
 public:
  // `raised` is not used: a legend is drawn flat.
  void SetBackground(Color colour, Color edge = DefaultColor, int raised = 0);
  void SetFontColor(Color colour);

  double x = 0, y = 0;
  bool vertical = true;
  QString font = "arial.ttf";
  double fontSize = 8;
  Color fontColor = 0x000000;
  Color background = TransparentColor;
  Color edge = TransparentColor;
};

class Axis {
 public:
  enum Kind { Bottom, Left, Right };

  void SetWidth(int width);
  // line: axis line and ticks; label: tick labels; title: axis title
  // (default: the label colour); tick: tick marks (default: the line colour).
  void SetColors(Color line, Color label = DefaultColor, Color title = DefaultColor,
                 Color tick = DefaultColor);
  void SetTitle(const QString& text, const QString& font = "arialbd.ttf", double size = 8,
                Color colour = DefaultColor);
  // alignment: ChartApi::TitlePositionLeft, TitlePositionRight or
  // TitlePositionTime; gap in pixels.
  void SetTitlePosition(int alignment, int gap = 0);
  void SetLabelStyle(const QString& font = "arial.ttf", double size = 8,
                     Color colour = DefaultColor, double angle = 0);
  // A format of FormatFields for each label, "{value}" the tick's value.
  void SetLabelFormat(const QString& format);
  // Without this call the kit scales the axis to its data. A step of 0 is
  // the kit's choice (1, 2 or 5 times a power of ten, about one tick per 40
  // pixels, 80 on the time axis). A scale of no span (lower == upper) is
  // drawn with its value in the middle. Minor steps are kept, not drawn.
  void SetLinearScale(double lower, double upper, double majorStep = 0, double minorStep = 0);
  // Whether the kit may widen the ends of the scale to the next tick of a
  // step it chose itself (default: both).
  void SetRounding(bool roundMin, bool roundMax);

  Kind kind = Left;
  int offset = 0;  // pixels beyond the plot edge (a third value axis)
  int width = 1;
  Color lineColor = 0x000000, labelColor = 0x000000, titleColor = DefaultColor,
        tickColor = DefaultColor;
  QString title, titleFont = "arialbd.ttf";
  double titleSize = 8;
  int titlePosition = -1, titleGap = 0;
  QString labelFont = "arial.ttf";
  double labelSize = 8, labelAngle = 0;
  QString labelFormat;
  double lower = 0, upper = 0, majorStep = 0, minorStep = 0;
  bool scaleSet = false;
  bool roundMin = true, roundMax = true;
};

// The hot spots of a chart picture as data: for each drawn point the square
// around it (the pointer must lie in the circle inscribed in it) with the
// point's time and value, and per group of areas the link and the attribute
// text whose fields (FormatFields) an area fills with its own point. Texts
// are made only when asked for: the tooltip of the area under the pointer,
// or the whole map as text, one `<area shape="circle" coords="x,y,r"
// href="url" ATTRIBUTES>` line per area.
class HotSpotMap {
 public:
  // A group of areas: `href` empty for none; `attributes` with fields.
  int AddGroup(const QString& href, const QString& attributes);
  void AddArea(int group, QPoint centre, int radius, double x, double value);
  // Adds the areas of `other` behind these.
  void Append(const HotSpotMap& other);
  // The map of a text form: an area for each `<area` that has coords and a
  // title; the text form stays as given. An area whose coordinates or radius
  // lie beyond kMostCoordinate either way is passed over, as a malformed one
  // is: within it the square around the point, its size and the distances to
  // it all fit an int.
  static HotSpotMap FromText(const QString& text);
  static constexpr int kMostCoordinate = 1 << 28;

  bool empty() const { return areas_.empty() && (!text_ || text_->isEmpty()); }
  size_t size() const { return areas_.size(); }
  // The text form, made at the first call.
  const QString& Text() const;
  // The text of the "title='...'" attribute of the area whose circle holds
  // `pos` (the nearest centre when several do); empty over none.
  QString TitleAt(QPoint pos) const;

 private:
  struct Group {
    QString href;
    QString attributes;
    bool filled = true;  // false: attributes as they stand (a map read from text)
    bool titled = false;
  };
  struct Area {
    QRect rect;
    double x = 0, value = 0;
    int group = 0;
  };
  QString AttributesOf(const Area& area) const;

  std::vector<Group> groups_;
  std::vector<Area> areas_;
  mutable std::optional<QString> text_;
};

class LineLayer {
 public:
  ~LineLayer();
  void SetLineWidth(int width);
  void SetXData(DoubleArray x);
  void AddDataSet(DoubleArray values, Color colour = DefaultColor, const QString& name = {});
  void SetUseYAxis2(bool use = true);
  void SetUseYAxis(Axis* axis);

  // Hot spots of every drawn point as text the viewer reads back:
  // one `<area shape="circle" coords="x,y,r" href="url" EXTRA>` per point,
  // where EXTRA is `extraAttr` with its fields filled for the point
  // (FormatFields). Nulls and points outside the plot area give no area.
  // The coordinates are those of the chart image plus the offsets. The
  // link is `url` as given; `queryFormat` is not used.
  QString GetImageMap(const QString& url, const QString& queryFormat = {},
                      const QString& extraAttr = {}, int offsetX = 0, int offsetY = 0) const;
  // The same hot spots as data; GetImageMap is their text form.
  HotSpotMap GetHotSpots(const QString& url, const QString& extraAttr = {}, int offsetX = 0,
                         int offsetY = 0) const;

  struct DataSet {
    DoubleArray values;
    Color colour = DefaultColor;
    QString name;
  };
  int lineWidth = 1;
  DoubleArray xData;  // empty: the index of each value
  std::vector<DataSet> dataSets;
  Axis* yAxis = nullptr;  // nullptr: the chart's YAxis
  Chart* chart = nullptr;
};

// What the kit worked out for one picture: where things are, the scales.
struct ChartLayout {
  struct Scale {
    double lower = 0, upper = 1;
    double majorStep = 1, minorStep = 0;
    // pixel of a value along the axis (x for the time axis, y for values)
    double toPixel(double v, double pixelLow, double pixelHigh) const;
  };
  Scale x;
  std::vector<std::pair<const Axis*, Scale>> yScales;
  const Scale* scaleOf(const Axis* axis) const;
};

// A chart owns its parts: the pointers that its Add... and Set... members
// return stay valid as long as the chart does. A host that keeps a layer
// for later hot spots keeps the chart's shared_ptr with it.
class Chart {
 public:
  // `raisedEffect` is not used: the chart's edge is drawn flat.
  Chart(int width, int height, Color background = 0xFFFFFF, Color edge = TransparentColor,
        int raisedEffect = 0);
  ~Chart();
  Chart(const Chart&) = delete;
  Chart& operator=(const Chart&) = delete;

  // background, alternating background (unused by line charts), edge,
  // horizontal and vertical grid colours.
  ChartPlotArea* SetPlotArea(int left, int top, int width, int height,
                             Color background = TransparentColor,
                             Color altBackground = DefaultColor, Color edge = DefaultColor,
                             Color hGrid = 0xC0C0C0, Color vGrid = TransparentColor);
  // Lines are drawn only inside the plot area widened by `margin` pixels.
  void SetClipping(int margin = 0);
  TitleBox* AddTitle(const QString& text, const QString& font = "arialbd.ttf", double size = 12,
                     Color fontColour = 0x000000, Color background = TransparentColor,
                     Color edge = TransparentColor);
  Legend* AddLegend(double x, double y, bool vertical = true, const QString& font = "arial.ttf",
                    double size = 8);
  Axis* XAxis() { return &xAxis_; }
  Axis* YAxis() { return &yAxis_; }
  Axis* YAxis2() { return &yAxis2_; }
  // A further value axis on side ChartApi::ThirdAxisSide (right) or
  // ChartApi::LeftAxisSide, `offset` pixels out from the plot edge.
  Axis* AddAxis(int side, int offset);
  LineLayer* AddLineLayer(DoubleArray data = {}, Color colour = DefaultColor,
                          const QString& name = {});

  // Writes the picture: GIF for names ending ".gif" and for names without a
  // suffix (palette keeps the chart's own colours exact), otherwise the
  // format of the name's suffix (PNG, BMP, JPG). False when it could not be
  // written.
  bool makeChart(const QString& file) const;
  // The picture (RenderChart).
  QImage makeImage() const;
  // The scales and places the picture is drawn with.
  ChartLayout layout() const;

  int width() const { return width_; }
  int height() const { return height_; }
  const ChartPlotArea& plotArea() const { return plotArea_; }
  // Colours the chart's elements name (for an exact GIF palette).
  std::vector<Color> colours() const;

  // Read by the renderer.
  Color background() const { return background_; }
  Color edge() const { return edge_; }
  bool clipping() const { return clipping_; }
  int clipMargin() const { return clipMargin_; }
  const std::vector<std::unique_ptr<TitleBox>>& titles() const { return titles_; }
  const std::vector<std::unique_ptr<Legend>>& legends() const { return legends_; }
  const Axis& xAxis() const { return xAxis_; }
  // YAxis, YAxis2, then the added axes.
  std::vector<const Axis*> valueAxes() const;
  const std::vector<std::unique_ptr<LineLayer>>& layers() const { return layers_; }

 private:
  int width_, height_;
  Color background_, edge_;
  int raisedEffect_;
  ChartPlotArea plotArea_;
  bool clipping_ = false;
  int clipMargin_ = 0;
  std::vector<std::unique_ptr<TitleBox>> titles_;
  std::vector<std::unique_ptr<Legend>> legends_;
  Axis xAxis_, yAxis_, yAxis2_;
  std::vector<std::unique_ptr<Axis>> extraAxes_;
  std::vector<std::unique_ptr<LineLayer>> layers_;
};

// Draws `chart` into a new ARGB32 image of the chart's size. Pure: no
// state outside the chart is read or written.
QImage RenderChart(const Chart& chart);

// Writes `image` as a GIF. Colours listed in `exact` (and every colour, when
// the picture has no more than 256) keep their exact values; the rest share
// the remaining palette entries (most frequent colours, others mapped to the
// nearest). Fully transparent pixels become the transparent index.
bool WriteGif(const QImage& image, const QString& file, const std::vector<Color>& exact = {});

// The kit's object factory and constants.
class ChartApi {
 public:
  static constexpr Color TransparentColor = chartkit::TransparentColor;
  static constexpr int TitlePositionLeft = 1;
  static constexpr int TitlePositionRight = 2;
  static constexpr int TitlePositionTime = 3;
  static constexpr int LeftAxisSide = 1;
  static constexpr int ThirdAxisSide = 2;  // right of the plot
  static constexpr int AggregateTimeMode = 1;
  static constexpr int AggregateValueMode = 2;

  // A title box effect: a raised bevel `depth` pixels wide whose light
  // falls from `direction` (1..9 keypad), softened over `softness` pixels.
  static int MakeTitleEffect(int style, int depth, int softness);

  static std::shared_ptr<Chart> NewChart(int width, int height, Color background = 0xFFFFFF,
                                         Color edge = chartkit::TransparentColor,
                                         int raisedEffect = 0);
  static ArrayTool NewArrayTool(std::span<const double> values) { return ArrayTool(values); }
  static ArrayTool NewArrayTool(DoubleArray&& values) { return ArrayTool(std::move(values)); }
  static std::shared_ptr<DataTable> NewDataTable(int columnCount = 8) {
    return std::make_shared<DataTable>(columnCount);
  }
};

}  // namespace chartkit
