// The chart description: setters of the chart's parts and their ownership.
#include "chart_control/kit/chart_kit.h"

#include <QFileInfo>

#include <algorithm>

namespace chartkit {

// --- plot area, title, legend ------------------------------------------------

void ChartPlotArea::SetBackgroundImage(const QString& file, int alignment) {
  // Only the name and alignment are stored; the file is not opened here.
  backgroundImage = file;
  backgroundAlignment = alignment;
}

void TitleBox::SetBackground(Color colour, Color edgeColour, int effectValue) {
  background = colour;
  edge = edgeColour;
  effect = effectValue;
}

void TitleBox::SetMargins(int left, int right, int top, int bottom) {
  marginLeft = left;
  marginRight = right;
  marginTop = top;
  marginBottom = bottom;
}

void TitleBox::SetHeight(int h) { height = h; }

void Legend::SetBackground(Color colour, Color edgeColour, int) {
  background = colour;
  edge = edgeColour;
}

void Legend::SetFontColor(Color colour) { fontColor = colour; }

// --- axis ----------------------------------------------------------------------

void Axis::SetWidth(int w) { width = w; }

// A DefaultColor label keeps the earlier label colour, but title and tick are stored as given. A
// later SetColors with a default title therefore resets a colour that SetTitle set, so call
// SetColors first when both are used.
void Axis::SetColors(Color line, Color label, Color titleColour, Color tick) {
  lineColor = line;
  if (label != DefaultColor) labelColor = label;
  titleColor = titleColour;
  tickColor = tick;
}

void Axis::SetTitle(const QString& text, const QString& font, double size, Color colour) {
  title = text;
  titleFont = font;
  titleSize = size;
  // DefaultColor keeps the current title colour.
  if (colour != DefaultColor) titleColor = colour;
}

void Axis::SetTitlePosition(int alignment, int gap) {
  titlePosition = alignment;
  titleGap = gap;
}

void Axis::SetLabelStyle(const QString& font, double size, Color colour, double angle) {
  labelFont = font;
  labelSize = size;
  if (colour != DefaultColor) labelColor = colour;
  labelAngle = angle;
}

void Axis::SetLabelFormat(const QString& format) { labelFormat = format; }

// The values are stored without checks; scaleSet makes the renderer use them in place of the
// data's range.
void Axis::SetLinearScale(double lo, double up, double major, double minor) {
  lower = lo;
  upper = up;
  majorStep = major;
  minorStep = minor;
  scaleSet = true;
}

void Axis::SetRounding(bool rMin, bool rMax) {
  roundMin = rMin;
  roundMax = rMax;
}

// --- line layer --------------------------------------------------------------------

LineLayer::~LineLayer() = default;

void LineLayer::SetLineWidth(int w) { lineWidth = w; }
void LineLayer::SetXData(DoubleArray x) { xData = std::move(x); }

void LineLayer::AddDataSet(DoubleArray values, Color colour, const QString& name) {
  dataSets.push_back({std::move(values), colour, name});
}

// Has an effect only for a layer made by Chart::AddLineLayer, which sets chart. Passing false
// returns the layer to the chart's YAxis through nullptr.
void LineLayer::SetUseYAxis2(bool use) {
  if (chart) yAxis = use ? chart->YAxis2() : nullptr;
}

// The layer only points to the axis and does not own it.
void LineLayer::SetUseYAxis(Axis* axis) { yAxis = axis; }

// --- chart ---------------------------------------------------------------------------

Chart::Chart(int width, int height, Color background, Color edge, int raisedEffect)
    : width_(width), height_(height), background_(background), edge_(edge),
      raisedEffect_(raisedEffect) {
  // Axis members default to Left, so the X axis and the second value axis need their sides set
  // here.
  xAxis_.kind = Axis::Bottom;
  yAxis_.kind = Axis::Left;
  yAxis2_.kind = Axis::Right;
}

Chart::~Chart() = default;

// A further call overwrites the same area and returns the same pointer; a background image already
// set on the area is kept.
ChartPlotArea* Chart::SetPlotArea(int left, int top, int width, int height, Color background,
                                  Color altBackground, Color edge, Color hGrid, Color vGrid) {
  plotArea_.left = left;
  plotArea_.top = top;
  plotArea_.width = width;
  plotArea_.height = height;
  plotArea_.background = background;
  plotArea_.altBackground = altBackground;
  plotArea_.edge = edge;
  plotArea_.hGrid = hGrid;
  plotArea_.vGrid = vGrid;
  return &plotArea_;
}

// Once clipping is on it stays on; a later call changes only the margin.
void Chart::SetClipping(int margin) {
  clipping_ = true;
  clipMargin_ = margin;
}

TitleBox* Chart::AddTitle(const QString& text, const QString& font, double size,
                          Color fontColour, Color background, Color edge) {
  // Titles are held by unique_ptr, so the returned pointer stays valid when later additions
  // reallocate the vector.
  auto title = std::make_unique<TitleBox>();
  title->text = text;
  title->font = font;
  title->fontSize = size;
  title->fontColor = fontColour;
  title->background = background;
  title->edge = edge;
  titles_.push_back(std::move(title));
  return titles_.back().get();
}

Legend* Chart::AddLegend(double x, double y, bool vertical, const QString& font, double size) {
  auto legend = std::make_unique<Legend>();
  legend->x = x;
  legend->y = y;
  legend->vertical = vertical;
  legend->font = font;
  legend->fontSize = size;
  legends_.push_back(std::move(legend));
  return legends_.back().get();
}

Axis* Chart::AddAxis(int side, int offset) {
  auto axis = std::make_unique<Axis>();
  // Any side other than LeftAxisSide gives a right axis, whether it is ThirdAxisSide or not.
  axis->kind = side == ChartApi::LeftAxisSide ? Axis::Left : Axis::Right;
  axis->offset = offset;
  extraAxes_.push_back(std::move(axis));
  return extraAxes_.back().get();
}

LineLayer* Chart::AddLineLayer(DoubleArray data, Color colour, const QString& name) {
  auto layer = std::make_unique<LineLayer>();
  // The back pointer lets SetUseYAxis2 find the chart's second axis. Empty data adds a layer
  // without a data set.
  layer->chart = this;
  if (!data.empty()) layer->AddDataSet(std::move(data), colour, name);
  layers_.push_back(std::move(layer));
  return layers_.back().get();
}

std::vector<const Axis*> Chart::valueAxes() const {
  std::vector<const Axis*> axes{&yAxis_, &yAxis2_};
  for (const auto& axis : extraAxes_) axes.push_back(axis.get());
  return axes;
}

// Collects every colour the chart's parts name explicitly, to be passed to WriteGif as its exact
// entries. Sorting and std::unique drop duplicates, so black used by several axes appears once.
std::vector<Color> Chart::colours() const {
  std::vector<Color> out;
  auto add = [&out](Color c) {
    // A colour with any bit set in the top byte, such as TransparentColor, names no RGB value to
    // keep.
    if (c == DefaultColor || (c & 0xFF000000u)) return;
    out.push_back(c);
  };
  add(background_);
  add(edge_);
  add(plotArea_.background);
  add(plotArea_.edge);
  add(plotArea_.hGrid);
  add(plotArea_.vGrid);
  for (const auto& t : titles_) {
    add(t->fontColor);
    add(t->background);
    add(t->edge);
  }
  for (const auto& l : legends_) {
    add(l->fontColor);
    add(l->background);
    add(l->edge);
  }
  std::vector<const Axis*> axes = valueAxes();
  axes.push_back(&xAxis_);
  for (const Axis* a : axes) {
    add(a->lineColor);
    add(a->labelColor);
    add(a->titleColor);
    add(a->tickColor);
  }
  for (const auto& layer : layers_)
    for (const auto& set : layer->dataSets) add(set.colour);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Renders anew on each call; makeChart calls it once for each file it writes.
QImage Chart::makeImage() const { return RenderChart(*this); }

bool Chart::makeChart(const QString& file) const {
  const QImage image = makeImage();
  // A name without a suffix gives Qt no format to choose: it gets the kit's own.
  const QString suffix = QFileInfo(file).suffix();
  // Example: "chart.GIF" and "chart" are written by WriteGif. "chart.png" goes to QImage::save,
  // which picks the format from the suffix and returns false when it cannot write.
  if (suffix.isEmpty() || suffix.compare("gif", Qt::CaseInsensitive) == 0)
    return WriteGif(image, file, colours());
  return image.save(file);
}

// --- api -------------------------------------------------------------------------------

int ChartApi::MakeTitleEffect(int style, int depth, int softness) {
  // Each argument keeps its low 8 bits in its own byte, and the top byte is always set, so even 0,
  // 0, 0 gives a value other than 0, the flat effect. Example: 7, 3, 2 give 0x01020307; a depth of
  // 300 keeps only 44.
  return (style & 0xFF) | ((depth & 0xFF) << 8) | ((softness & 0xFF) << 16) | 0x01000000;
}

std::shared_ptr<Chart> ChartApi::NewChart(int width, int height, Color background, Color edge,
                                          int raisedEffect) {
  // Returned as a shared_ptr, so a host can keep the chart alive as long as the layers it holds.
  return std::make_shared<Chart>(width, height, background, edge, raisedEffect);
}

}  // namespace chartkit
