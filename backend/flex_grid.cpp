/*
 * Keeps a grid of cells sized in twips and coloured by integer colour values, and shows it through
 * a QTableView. FlexGridModel stores each cell's text, colours, font, alignment and picture key,
 * where a negative colour or an empty font name means the grid default, and answers the view's
 * data roles. Size and colour changes emit MetricsChanged, which FlexGrid turns into pixel row
 * heights, column widths and a style sheet in ApplyMetrics. FlexGridDelegate paints every cell
 * itself: first the background, then a picture fetched from the grid's picture source, then
 * single-line text.
 */
#include "backend/flex_grid.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace {

// A flex grid's row height for its default font, and its default column width.
constexpr int32_t kDefaultRowHeightTw = 240;
constexpr int32_t kDefaultColWidthTw = 960;

// Grid-wide defaults of the cells that set none of their own.
constexpr int32_t kDefaultForeColor = 0x000000;
constexpr int32_t kDefaultBackColor = 0xFFFFFF;
constexpr int32_t kDefaultForeColorFixed = 0x000000;
constexpr int32_t kDefaultBackColorFixed = 0xC0C0C0;

// Room between a cell's edge and its text or picture, in pixels.
constexpr int kCellPaddingPx = 2;

}  // namespace

FlexGridModel::FlexGridModel(QObject* parent) : QAbstractTableModel(parent) {}

bool FlexGridModel::IsCell(int row, int col) const {
  return row >= 0 && row < Rows() && col >= 0 && col < cols_;
}

template <typename F>
void FlexGridModel::ForRange(const CellRange& r, F f) {
  // The range is clamped to the grid, so a range of rows -5 to 999 covers every row that exists. A
  // range that clamps to nothing changes nothing and emits nothing.
  const int r0 = std::max(r.FirstRow, 0);
  const int r1 = std::min(r.LastRow, Rows() - 1);
  const int c0 = std::max(r.FirstCol, 0);
  const int c1 = std::min(r.LastCol, cols_ - 1);
  if (r0 > r1 || c0 > c1) return;
  for (int row = r0; row <= r1; ++row)
    for (int col = c0; col <= c1; ++col) f(cells_[row][col]);
  // One dataChanged covers the whole rectangle instead of one signal per cell.
  emit dataChanged(index(r0, c0), index(r1, c1));
}

void FlexGridModel::SetRows(int rows) {
  // A negative count becomes 0, and an unchanged count returns without a model reset.
  rows = std::max(rows, 0);
  if (rows == Rows()) return;
  beginResetModel();
  // New rows get cols_ default cells and a height of -1, which means the default. Shrinking drops
  // rows from the end.
  cells_.resize(rows, std::vector<Cell>(cols_));
  rowHeights_.resize(rows, -1);
  endResetModel();
  emit MetricsChanged();
}

void FlexGridModel::SetCols(int cols) {
  cols = std::max(cols, 0);
  if (cols == cols_) return;
  beginResetModel();
  // cols_ is set before the rows are resized, so rows added later already have the new width.
  // Existing cells keep their place on the left.
  cols_ = cols;
  for (auto& row : cells_) row.resize(cols);
  colWidths_.resize(cols, -1);
  endResetModel();
  emit MetricsChanged();
}

void FlexGridModel::SetFixedRows(int n) {
  fixedRows_ = std::max(n, 0);
  // The fixed count changes which cells take the fixed default colours, so the whole grid
  // repaints. The cells themselves stay, so no reset is needed.
  if (Rows() > 0 && cols_ > 0) emit dataChanged(index(0, 0), index(Rows() - 1, cols_ - 1));
}

void FlexGridModel::SetFixedCols(int n) {
  fixedCols_ = std::max(n, 0);
  if (Rows() > 0 && cols_ > 0) emit dataChanged(index(0, 0), index(Rows() - 1, cols_ - 1));
}

int32_t FlexGridModel::RowHeight(int row) const {
  if (row < 0 || row >= Rows()) return 0;
  // The minimum also applies to heights that were set explicitly. For example, with a minimum of
  // 300, the default 240 gives 300, an own 400 stays 400, and an own 0 becomes 300.
  const int32_t own = rowHeights_[row] < 0 ? kDefaultRowHeightTw : rowHeights_[row];
  return std::max(own, rowHeightMin_);
}

void FlexGridModel::SetRowHeight(int row, int32_t twips) {
  if (row < 0 || row >= Rows()) return;
  // A negative height becomes 0, which collapses the row in the view.
  rowHeights_[row] = std::max(twips, 0);
  emit MetricsChanged();
}

void FlexGridModel::SetRowHeightMin(int32_t twips) {
  rowHeightMin_ = std::max(twips, 0);
  emit MetricsChanged();
}

int32_t FlexGridModel::ColWidth(int col) const {
  if (col < 0 || col >= cols_) return 0;
  // Widths have no minimum, so a width of 0 hides the column.
  return colWidths_[col] < 0 ? kDefaultColWidthTw : colWidths_[col];
}

void FlexGridModel::SetColWidth(int col, int32_t twips) {
  if (col < 0 || col >= cols_) return;
  colWidths_[col] = std::max(twips, 0);
  emit MetricsChanged();
}

QString FlexGridModel::TextMatrix(int row, int col) const {
  return IsCell(row, col) ? cells_[row][col].Text : QString();
}

void FlexGridModel::SetTextMatrix(int row, int col, const QString& text) {
  // Cells outside the grid are ignored silently.
  if (!IsCell(row, col)) return;
  cells_[row][col].Text = text;
  emit dataChanged(index(row, col), index(row, col));
}

int32_t FlexGridModel::CellForeColor(int row, int col) const {
  if (!IsCell(row, col)) return 0;
  const int32_t own = cells_[row][col].ForeColor;
  // A colour of 0 or more is the cell's own. A negative colour falls back to the fixed or the
  // normal default, depending on IsFixed.
  if (own >= 0) return own;
  return IsFixed(row, col) ? kDefaultForeColorFixed : kDefaultForeColor;
}

int32_t FlexGridModel::CellBackColor(int row, int col) const {
  if (!IsCell(row, col)) return 0;
  const int32_t own = cells_[row][col].BackColor;
  if (own >= 0) return own;
  return IsFixed(row, col) ? kDefaultBackColorFixed : kDefaultBackColor;
}

FormFontDef FlexGridModel::CellFont(int row, int col) const {
  // An empty font name marks a cell without a font of its own.
  if (!IsCell(row, col) || cells_[row][col].Font.Name.isEmpty()) return defaultFont_;
  return cells_[row][col].Font;
}

Qt::Alignment FlexGridModel::CellAlignment(int row, int col) const {
  // A cell with no alignment of its own shows left-aligned and vertically centred.
  if (!IsCell(row, col) || cells_[row][col].Alignment == Qt::Alignment())
    return Qt::AlignLeft | Qt::AlignVCenter;
  return cells_[row][col].Alignment;
}

QString FlexGridModel::CellPictureKey(int row, int col) const {
  return IsCell(row, col) ? cells_[row][col].PictureKey : QString();
}

Qt::Alignment FlexGridModel::CellPictureAlignment(int row, int col) const {
  return IsCell(row, col) ? cells_[row][col].PictureAlignment : Qt::Alignment();
}

void FlexGridModel::ClearText(const CellRange& r) {
  ForRange(r, [](Cell& c) { c.Text.clear(); });
}

void FlexGridModel::SetForeColor(const CellRange& r, int32_t colour) {
  ForRange(r, [colour](Cell& c) { c.ForeColor = colour; });
}

void FlexGridModel::SetBackColor(const CellRange& r, int32_t colour) {
  ForRange(r, [colour](Cell& c) { c.BackColor = colour; });
}

void FlexGridModel::SetFont(const CellRange& r, const FormFontDef& font) {
  ForRange(r, [font](Cell& c) { c.Font = font; });
}

// A font property set alone starts from the font the cell shows, as the
// grid's cell font properties do.
template <typename F>
void FlexGridModel::ForRangeFont(const CellRange& r, F f) {
  ForRange(r, [&](Cell& c) {
    // The cell first copies the default font. Without that copy its name would stay empty, and
    // CellFont would go on returning the default, dropping the new size or weight.
    if (c.Font.Name.isEmpty()) c.Font = defaultFont_;
    f(c.Font);
  });
}

void FlexGridModel::SetFontSize(const CellRange& r, double size) {
  ForRangeFont(r, [size](FormFontDef& font) { font.Size = size; });
}

void FlexGridModel::SetFontBold(const CellRange& r, bool bold) {
  ForRangeFont(r, [bold](FormFontDef& font) { font.Bold = bold; });
}

void FlexGridModel::SetFontName(const CellRange& r, const QString& name) {
  ForRangeFont(r, [&name](FormFontDef& font) { font.Name = name; });
}

void FlexGridModel::SetAlignment(const CellRange& r, Qt::Alignment a) {
  ForRange(r, [a](Cell& c) { c.Alignment = a; });
}

void FlexGridModel::SetPicture(int row, int col, const QString& key, Qt::Alignment a) {
  if (!IsCell(row, col)) return;
  // Pictures are set one cell at a time. An empty key shows no picture.
  cells_[row][col].PictureKey = key;
  cells_[row][col].PictureAlignment = a;
  emit dataChanged(index(row, col), index(row, col));
}

void FlexGridModel::SetBackColorBkg(int32_t colour) {
  backColorBkg_ = colour;
  // The background and grid colours live in the view's style sheet, so they signal MetricsChanged
  // rather than dataChanged.
  emit MetricsChanged();
}

void FlexGridModel::SetGridColor(int32_t colour) {
  gridColor_ = colour;
  emit MetricsChanged();
}

int FlexGridModel::rowCount(const QModelIndex& parent) const {
  // The model is a flat table: a valid parent has no children.
  return parent.isValid() ? 0 : Rows();
}

int FlexGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : cols_;
}

QVariant FlexGridModel::data(const QModelIndex& index, int role) const {
  const int row = index.row();
  const int col = index.column();
  if (!index.isValid() || !IsCell(row, col)) return {};
  switch (role) {
    case Qt::DisplayRole:
      return cells_[row][col].Text;
    case Qt::ForegroundRole:
      // The stored integer colour becomes the QColor that the delegate reads back with
      // value<QColor>().
      return mLibrary::WinColour(CellForeColor(row, col));
    case Qt::BackgroundRole:
      return mLibrary::WinColour(CellBackColor(row, col));
    case Qt::FontRole:
      return FormFont(CellFont(row, col));
    case Qt::TextAlignmentRole:
      // Alignments travel as int, and the delegate rebuilds Qt::Alignment from them.
      return static_cast<int>(CellAlignment(row, col));
    case PictureKeyRole:
      return cells_[row][col].PictureKey;
    case PictureAlignmentRole:
      return static_cast<int>(cells_[row][col].PictureAlignment);
    default:
      return {};
  }
}

FlexGrid::FlexGrid(QWidget* parent) : QTableView(parent), model_(new FlexGridModel(this)) {
  setModel(model_);
  setItemDelegate(new FlexGridDelegate(this));
  // The headers are hidden, fixed and allowed to reach 0. Sizes therefore come only from
  // ApplyMetrics, and a size of 0 hides a row or column.
  horizontalHeader()->hide();
  verticalHeader()->hide();
  horizontalHeader()->setMinimumSectionSize(0);
  verticalHeader()->setMinimumSectionSize(0);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The grid is display-only: no selection, no editing and no keyboard focus.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWordWrap(false);
  setMouseTracking(true);
  connect(model_, &FlexGridModel::MetricsChanged, this, &FlexGrid::ApplyMetrics);
  connect(model_, &QAbstractItemModel::modelReset, this, &FlexGrid::ApplyMetrics);
  // Applies the colours and the initial sizes at once, before any MetricsChanged arrives.
  ApplyMetrics();
}

void FlexGrid::SetPictureSource(std::function<QPixmap(const QString&)> source) {
  pictureSource_ = std::move(source);
  // Pictures are fetched at paint time, so the viewport repaints to show the new source.
  viewport()->update();
}

QPixmap FlexGrid::Picture(const QString& key) const {
  // With no source or an empty key, the result is a null pixmap, which the delegate skips.
  return pictureSource_ && !key.isEmpty() ? pictureSource_(key) : QPixmap();
}

std::pair<bool, bool> FlexGrid::ScrollBarsNeeded() const {
  int contentW = 0;
  int contentH = 0;
  for (int c = 0; c < model_->Cols(); ++c) contentW += columnWidth(c);
  for (int r = 0; r < model_->Rows(); ++r) contentH += rowHeight(r);
  const QRect area = contentsRect();
  const int barH = horizontalScrollBar()->sizeHint().height();
  const int barW = verticalScrollBar()->sizeHint().width();
  bool h = horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
  bool v = verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
  // A bar shown for one direction takes room from the other.
  for (int pass = 0; pass < 2; ++pass) {
    if (horizontalScrollBarPolicy() == Qt::ScrollBarAsNeeded)
      h = contentW > area.width() - (v ? barW : 0);
    if (verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded)
      v = contentH > area.height() - (h ? barH : 0);
  }
  return {h, v};
}

void FlexGrid::ApplyMetrics() {
  // Each model size in twips is turned into pixels for the view.
  for (int r = 0; r < model_->Rows(); ++r) setRowHeight(r, TwipsToCellPixels(model_->RowHeight(r)));
  for (int c = 0; c < model_->Cols(); ++c) setColumnWidth(c, TwipsToCellPixels(model_->ColWidth(c)));
  const QColor bkg = mLibrary::WinColour(model_->BackColorBkg());
  const QColor lines = mLibrary::WinColour(model_->GridColor());
  // The grid's background and line colours reach the view only through this style sheet.
  const QString sheet =
      QString("QTableView { background-color: %1; gridline-color: %2; border: none; }")
          .arg(bkg.name(), lines.name());
  // Restyling is costly and the sizes change far more often than the colours.
  if (sheet != styleSheet()) setStyleSheet(sheet);
}

void FlexGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const QRect cell = option.rect;
  // A collapsed cell, with width or height 0, paints nothing.
  if (cell.width() <= 0 || cell.height() <= 0) return;
  painter->save();
  // The clip keeps an oversized picture or long text inside its own cell.
  painter->setClipRect(cell);
  painter->fillRect(cell, index.data(Qt::BackgroundRole).value<QColor>());
  // The padding is only horizontal; the full cell height stays available.
  const QRect inner = cell.adjusted(kCellPaddingPx, 0, -kCellPaddingPx, 0);

  const QPixmap pic = grid_->Picture(index.data(FlexGridModel::PictureKeyRole).toString());
  if (!pic.isNull()) {
    const auto a = Qt::Alignment(index.data(FlexGridModel::PictureAlignmentRole).toInt());
    // The logical size places a high-DPI pixmap at its intended size instead of its device pixel
    // size.
    const QSize size = pic.deviceIndependentSize().toSize();
    const QRect placed = QStyle::alignedRect(Qt::LeftToRight, a, size, inner);
    painter->drawPixmap(placed, pic);
  }

  const QString text = index.data(Qt::DisplayRole).toString();
  if (!text.isEmpty()) {
    painter->setFont(index.data(Qt::FontRole).value<QFont>());
    painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
    const auto a = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
    // Text is drawn over any picture, on one line without wrapping.
    painter->drawText(inner, static_cast<int>(a) | Qt::TextSingleLine, text);
  }
  // Restores the clip, font and pen for the next cell.
  painter->restore();
}
