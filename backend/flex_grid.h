// A grid of text cells in the manner of a flex grid: fixed header rows and
// label columns, per-cell texts, colours, fonts, alignments and pictures, row
// heights and column widths in twips.
//
// FlexGridModel holds all of it and needs no window: the battery cycle, the
// charge record and the datagrams read and write the cell texts through it,
// and tests read them without a display. FlexGrid is the view that shows one.
#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <vector>

#include "backend/form_units.h"

// An inclusive block of cells; empty when a first index lies beyond its last.
struct CellRange {
  int FirstRow = 0;
  int LastRow = 0;
  int FirstCol = 0;
  int LastCol = 0;
};

class FlexGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // Roles beyond Qt's own that the view reads.
  enum Role { PictureKeyRole = Qt::UserRole + 1, PictureAlignmentRole };

  explicit FlexGridModel(QObject* parent = nullptr);

  int Rows() const { return static_cast<int>(cells_.size()); }
  int Cols() const { return cols_; }
  void SetRows(int rows);
  void SetCols(int cols);
  int FixedRows() const { return fixedRows_; }
  int FixedCols() const { return fixedCols_; }
  void SetFixedRows(int n);
  void SetFixedCols(int n);

  // Heights and widths in twips. A row is as high as its own height (the
  // grid's default until set) but never lower than the minimum row height.
  int32_t RowHeight(int row) const;
  void SetRowHeight(int row, int32_t twips);
  int32_t RowHeightMin() const { return rowHeightMin_; }
  void SetRowHeightMin(int32_t twips);
  int32_t ColWidth(int col) const;
  void SetColWidth(int col, int32_t twips);

  QString TextMatrix(int row, int col) const;
  void SetTextMatrix(int row, int col, const QString& text);

  // The format a cell shows: its own where set, else the grid's default for
  // fixed or scrolling cells. Colours are Windows colour values.
  int32_t CellForeColor(int row, int col) const;
  int32_t CellBackColor(int row, int col) const;
  FormFontDef CellFont(int row, int col) const;
  Qt::Alignment CellAlignment(int row, int col) const;
  QString CellPictureKey(int row, int col) const;
  Qt::Alignment CellPictureAlignment(int row, int col) const;

  // Range formats: one property for every cell of the range. Indices outside
  // the grid are left out.
  void ClearText(const CellRange& r);
  void SetForeColor(const CellRange& r, int32_t colour);
  void SetBackColor(const CellRange& r, int32_t colour);
  void SetFont(const CellRange& r, const FormFontDef& font);
  void SetFontSize(const CellRange& r, double size);
  void SetFontBold(const CellRange& r, bool bold);
  void SetFontName(const CellRange& r, const QString& name);
  void SetAlignment(const CellRange& r, Qt::Alignment a);
  // An empty key removes the cell's picture.
  void SetPicture(int row, int col, const QString& key, Qt::Alignment a);

  // Grid-wide colours and the default font.
  int32_t BackColorBkg() const { return backColorBkg_; }  // the area beyond the cells
  void SetBackColorBkg(int32_t colour);
  int32_t GridColor() const { return gridColor_; }
  void SetGridColor(int32_t colour);
  FormFontDef DefaultFont() const { return defaultFont_; }

  // QAbstractTableModel
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 signals:
  // Row heights, column widths or the grid colours changed.
  void MetricsChanged();

 private:
  struct Cell {
    QString Text;
    int32_t ForeColor = -1;  // -1: the grid's default
    int32_t BackColor = -1;
    FormFontDef Font;       // empty name: the grid's default
    Qt::Alignment Alignment;  // none set: left-centre
    QString PictureKey;
    Qt::Alignment PictureAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  };

  bool IsCell(int row, int col) const;
  bool IsFixed(int row, int col) const { return row < fixedRows_ || col < fixedCols_; }
  template <typename F>
  void ForRange(const CellRange& r, F f);
  // Like ForRange on the cells' fonts, a cell without a font of its own
  // starting from the grid's default.
  template <typename F>
  void ForRangeFont(const CellRange& r, F f);

  std::vector<std::vector<Cell>> cells_;
  std::vector<int32_t> rowHeights_;  // -1: the default row height
  std::vector<int32_t> colWidths_;   // -1: the default column width
  int cols_ = 0;
  int fixedRows_ = 0;
  int fixedCols_ = 0;
  int32_t rowHeightMin_ = 0;
  int32_t backColorBkg_ = 0x808080;
  int32_t gridColor_ = 0xC0C0C0;
  FormFontDef defaultFont_{"MS Sans Serif", 8.25, false};
};

// Shows a FlexGridModel: no Qt headers (the fixed rows and columns are cells
// of the model), no selection, sizes and colours from the model.
class FlexGrid : public QTableView {
  Q_OBJECT
 public:
  explicit FlexGrid(QWidget* parent = nullptr);

  FlexGridModel* Model() const { return model_; }
  // Where the pictures of the cells come from, by key.
  void SetPictureSource(std::function<QPixmap(const QString&)> source);
  QPixmap Picture(const QString& key) const;
  // Redraw off while a grid is built or laid out, so that it repaints once.
  void SetRedraw(bool on) { setUpdatesEnabled(on); }
  // Whether the grid shows a scroll bar at its present size and content. Qt
  // shows and hides the bars later in its event loop; this answers at once.
  bool ShowsHScrollBar() const { return ScrollBarsNeeded().first; }
  bool ShowsVScrollBar() const { return ScrollBarsNeeded().second; }

 private:
  void ApplyMetrics();
  std::pair<bool, bool> ScrollBarsNeeded() const;

  FlexGridModel* model_;
  std::function<QPixmap(const QString&)> pictureSource_;
};

// Paints a cell the way a flex grid does: back colour, picture, text.
class FlexGridDelegate : public QStyledItemDelegate {
 public:
  explicit FlexGridDelegate(FlexGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  FlexGrid* grid_;
};
