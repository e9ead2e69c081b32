// The grid of charge sessions, the chart of the marked session and the
// session actions (Ziravav Uvudoz, delete). A fill reads the clicked
// battery's rows only, through an index of its model and serial.
#include <QFile>
#include <QHelpEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QStyleOptionHeader>
#include <QTableWidget>
#include <QToolTip>
#include <QToolButton>
#include <QTreeWidget>

#include "chart_control/kvbatchart.h"
#include "common/form_geometry.h"
#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "common/text_blanks.h"
#include "common/ui_services.h"
#include "fleet/fleet_pictures.h"
#include "fleet/frm_doctor.h"
#include "fleet/frm_fleet.h"

// Written by cmdDoctor_Click from the marked row's hidden ID column, and read by
// RefreshGrid_IfVisible to tell whether the grid shows the session that was just analysed.
qint32 SelectedSessionId = 0;

namespace {

// kColumns must hold exactly this many entries. Column 1 carries the session ID and stays hidden;
// columns 9 and 10 show only pictures.
constexpr int kCols = 11;
// Item data roles: the picture key is a string that PictureDelegate and PictureKey read; the
// alignment role holds a Qt::Alignment stored as an int.
constexpr int kPictureKeyRole = Qt::UserRole + 10;
constexpr int kPictureAlignRole = Qt::UserRole + 11;
constexpr qint32 kFixedText = 0x8F6020;  // RGB(32,96,143)
constexpr qint32 kFixedBack = 0xC0C0C0;

// One grid column: its header text, its default width in twips (converted to pixels on set-up and
// saved back in twips), and its cells' alignment.
struct ColumnDef {
  const char* header;
  int width;  // twips
  Qt::Alignment align;
};
const ColumnDef kColumns[kCols] = {
    {"Num", 500, Qt::AlignRight | Qt::AlignVCenter},
    {"", 0, Qt::AlignLeft | Qt::AlignVCenter},
    {"Model", 1500, Qt::AlignLeft | Qt::AlignVCenter},
    {"SerNo", 1000, Qt::AlignLeft | Qt::AlignVCenter},
    {"Charge date", 2000, Qt::AlignLeft | Qt::AlignVCenter},
    {"Cycle count", 1000, Qt::AlignCenter},
    {"Full Battery Capacity", 1000, Qt::AlignCenter},
    {"Initial State of charge", 1000, Qt::AlignCenter},
    {"Charge time", 1000, Qt::AlignCenter},
    {"Complete charge", 1000, Qt::AlignCenter},
    {"Analysis", 1000, Qt::AlignCenter},
};

// The settings key of a column's width: the prefix followed by the column index, so column 4 uses
// the prefix and "4".
QString ColKey(int col) { return QLatin1String(settingskeys::kKeyColPrefix) + QString::number(col); }

// Paints a cell's picture (by key, from the grid's image list) over its text.
class PictureDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The base paint draws the text and selection first, so the picture lies on top. A cell whose
  // key yields a null pixmap shows only that text.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    const QPixmap pic = FleetPictures::GridPicture(index.data(kPictureKeyRole).toString());
    if (pic.isNull()) return;
    const auto align = Qt::Alignment(index.data(kPictureAlignRole).toInt());
    // The picture shrinks to the cell if it is larger. It is centred both ways, and a left
    // alignment then moves it to one pixel inside the cell's left edge, keeping its vertical
    // centre.
    const QSize size = pic.size().boundedTo(option.rect.size());
    QRect target(QPoint(), size);
    target.moveCenter(option.rect.center());
    if (align & Qt::AlignLeft) target.moveLeft(option.rect.left() + 1);
    painter->drawPixmap(target, pic);
  }
};

// The grid's header row. A header too long for its column is cut at its end
// with "…" (centred text would otherwise lose both ends); over a cut one, the
// pointer's tip shows its whole text.
class SessionHeader : public QHeaderView {
 public:
  explicit SessionHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

 protected:
  // Builds the same style option the base class would, asks the style for the label's room inside
  // the section, and elides the text to that width before drawing. A section with an invalid rect,
  // such as the zero-width hidden column, draws nothing.
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
    if (!rect.isValid()) return;
    QStyleOptionHeaderV2 option;
    Option(&option, rect, logicalIndex);
    const QRect room = style()->subElementRect(QStyle::SE_HeaderLabel, &option, this);
    option.text = option.fontMetrics.elidedText(option.text, Qt::ElideRight, room.width());
    style()->drawControl(QStyle::CE_Header, &option, painter, this);
  }

  // Only tooltip events are taken over. The tip appears exactly when the header text is wider than
  // its label room, the same test under which paintSection cut it. Returning true keeps the base
  // view from showing a tip of its own.
  bool viewportEvent(QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return QHeaderView::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const int section = logicalIndexAt(help->pos());
    QStyleOptionHeaderV2 option;
    if (section >= 0) {
      Option(&option, QRect(sectionViewportPosition(section), 0, sectionSize(section), height()),
             section);
    }
    const QRect room = style()->subElementRect(QStyle::SE_HeaderLabel, &option, this);
    if (section >= 0 && option.fontMetrics.horizontalAdvance(option.text) > room.width())
      QToolTip::showText(help->globalPos(), option.text, viewport());
    else
      QToolTip::hideText();
    return true;
  }

 private:
  // The rect is assigned last, so the section's rect is always the one the caller passes in.
  void Option(QStyleOptionHeader* option, const QRect& rect, int logicalIndex) const {
    initStyleOption(option);
    initStyleOptionForIndex(option, logicalIndex);
    option->rect = rect;
  }
};

}  // namespace

namespace fleet {

// Zero reads "n/c". A negative value is written as a minus sign before its magnitude, and hours
// are not wrapped at 24. For example, 3725 gives "01:02:05", 90061 gives "25:01:01" and -65 gives
// "-00:01:05".
QString FormatChargeTime(qint64 seconds) {
  if (seconds == 0) return QStringLiteral("n/c");
  const QChar zero(QLatin1Char('0'));
  const qint64 s = seconds < 0 ? -seconds : seconds;
  return QStringLiteral("%1%2:%3:%4")
      .arg(seconds < 0 ? QStringLiteral("-") : QString())
      .arg(s / 3600, 2, 10, zero)
      .arg((s / 60) % 60, 2, 10, zero)
      .arg(s % 60, 2, 10, zero);
}

void ShowDoctor(QWidget* owner) { frmDoctor::ShowDoctor(owner); }

// The filter's WHERE text comes in by value and is extended. The battery's values are appended to
// binds after the ones the filter already added, in placeholder order: 3 values for an empty
// serial, 8 otherwise. An empty serial matches every row of the model, whatever its serial;
// ShowSelectedSessions passes one for the UNKNOWN model node.
QString SessionGridSql(const QString& model, const QString& serial, QString where, QVariantList& binds) {
  // The battery's rows only, through an index: the trimmed names as the
  // tree's index holds them, or, in a file without it, the ranges of the
  // index on (Model, Serno): the names themselves, the same names with
  // blanks after them, or names beginning with a blank; the trimmed
  // comparison then keeps the battery's own. Trimmed as the tree trims them:
  // blanks only.
  const QString m = textblanks::TrimBlanks(model), s = textblanks::TrimBlanks(serial);
  QString cond;
  if (s.isEmpty()) {
    cond = QStringLiteral("((Model >= ? AND Model < ? || '!') OR Model < '!')");
    binds << m << m;
  } else {
    cond = QStringLiteral(
               "((Model = ? AND Serno >= ? AND Serno < ? || '!') OR (Model = ? AND Serno < '!') OR "
               "(Model > ? AND Model < ? || '!') OR Model < '!') AND ") +
           mDBOperations::kSernoKey + QStringLiteral(" = ?");
    binds << m << s << s << m << m << m << s;
  }
  // The model's own key test is added in both branches and takes the last bound value.
  cond += QStringLiteral(" AND ") + mDBOperations::kModelKey + QStringLiteral(" = ?");
  binds << m;
  where += (where.isEmpty() ? QStringLiteral(" WHERE (") : QStringLiteral(" AND (")) + cond + QLatin1Char(')');
  // The charge time is the sum of three phases, with a null phase counting as 0. FillSessionGrid
  // reads the columns by position (0 ID through 9 BAnalysis). Ordering by ID after ChDate fixes
  // the order of charges that share a date.
  return QStringLiteral(
             "SELECT ID, Model, Serno, ChDate, CCount, FCC, SOC, "
             "ifnull(PC_time,0) + ifnull(CC_time,0) + ifnull(CV_time,0), ChgEnd, BAnalysis "
             "FROM (%1)%2 ORDER BY ChDate, ID")
      .arg(mDBOperations::DatedViewQuery(), where);
}

}  // namespace fleet

// ---- Set-up -----------------------------------------------------------------

void frmFleet::SetupSessionGrid() {
  using formgeometry::FormFont;
  grLog->setColumnCount(kCols);
  grLog->setRowCount(0);
  grLog->verticalHeader()->setVisible(false);
  grLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Rows are 1-based in this form's own numbering, with row 0 standing for the header; the
  // handlers below convert by adding 1.
  grLog->setSelectionMode(QAbstractItemView::ContiguousSelection);
  grLog->setSelectionBehavior(QAbstractItemView::SelectItems);
  grLog->setItemDelegate(new PictureDelegate(grLog));
  grLog->setWordWrap(false);
  grLog->setFont(FormFont(QStringLiteral("Arial"), 8.25, false));
  grLog->setHorizontalHeader(new SessionHeader(grLog));
  // A minimum of 1 lets the 250-twip default height apply even when it is smaller than the style's
  // minimum.
  grLog->verticalHeader()->setMinimumSectionSize(1);
  grLog->verticalHeader()->setDefaultSectionSize(mLibrary::TwipsToPixels(250));
  QHeaderView* header = grLog->horizontalHeader();
  // A zero minimum is what allows column 1 to be given a width of 0.
  header->setMinimumSectionSize(0);
  header->setFixedHeight(mLibrary::TwipsToPixels(300));
  header->setDefaultAlignment(Qt::AlignCenter);
  header->setFont(FormFont(QStringLiteral("Arial Narrow"), 9, true));
  header->setHighlightSections(false);
  // The header uses the same text and background colours as the two fixed columns that
  // FillSessionGrid paints.
  header->setStyleSheet(QStringLiteral("QHeaderView::section { background-color: %1; color: %2; "
                                       "border: 1px solid #808080; padding: 0px; }")
                            .arg(mLibrary::WinColour(kFixedBack).name(),
                                 mLibrary::WinColour(kFixedText).name()));
  QStringList headers;
  for (int c = 0; c < kCols; ++c) {
    headers << QLatin1String(kColumns[c].header);
    const QString width = mLibrary::GetSetting(QLatin1String(settingskeys::kAppOrvane),
                                               QLatin1String(settingskeys::kSectionBatFleet),
                                               ColKey(c), QString::number(kColumns[c].width));
    // Saved widths are text in twips; a value that is not a number converts to 0. Column 1 is
    // always 0 wide, whatever was saved.
    grLog->setColumnWidth(c, c == 1 ? 0 : mLibrary::TwipsToPixels(width.toDouble()));
  }
  grLog->setHorizontalHeaderLabels(headers);
  grLog->setColumnHidden(1, true);
  // This form's event filter receives the viewport's events.
  grLog->viewport()->installEventFilter(this);
  // Each of the three signals keeps currentRow_ one above the table's 0-based row. A click also
  // shows the session.
  connect(grLog, &QTableWidget::cellPressed, this, [this](int row, int) { currentRow_ = row + 1; });
  connect(grLog, &QTableWidget::currentCellChanged, this,
          [this](int row, int, int, int) { currentRow_ = row + 1; });
  connect(grLog, &QTableWidget::cellClicked, this, [this](int row, int) {
    currentRow_ = row + 1;
    grLog_Click();
  });
  // Starts at 1 before any fill; FillSessionGrid resets it to 0.
  currentRow_ = 1;
  SetHighlight(false);
}

// Pixels are turned back into twips by multiplying by kTwipsPerPixel. Column 1 is saved as 0 so
// that it stays hidden on the next start.
void frmFleet::SaveColumnWidths() {
  for (int c = 0; c < kCols; ++c)
    mLibrary::SaveSetting(QLatin1String(settingskeys::kAppOrvane),
                          QLatin1String(settingskeys::kSectionBatFleet), ColKey(c),
                          QString::number(c == 1 ? 0 : grLog->columnWidth(c) * mLibrary::kTwipsPerPixel));
}

// ---- Cells --------------------------------------------------------------------

int frmFleet::GridRows() const { return grLog->rowCount() + 1; }

// Row 0 reads the header. A row or column without an item, including one out of range, gives an
// empty string.
QString frmFleet::TextMatrix(int row, int col) const {
  if (row == 0) {
    const QTableWidgetItem* h = grLog->horizontalHeaderItem(col);
    return h ? h->text() : QString();
  }
  const QTableWidgetItem* item = grLog->item(row - 1, col);
  return item ? item->text() : QString();
}

// The header row, or any cell without an item, has no picture key.
QString frmFleet::PictureKey(int row, int col) const {
  const QTableWidgetItem* item = row > 0 ? grLog->item(row - 1, col) : nullptr;
  return item ? item->data(kPictureKeyRole).toString() : QString();
}

int frmFleet::CurrentRow() const { return currentRow_; }

// currentRow_ is set both before and after because setCurrentCell fires currentCellChanged, whose
// handler writes currentRow_ too. A row out of range is stored as given without moving the cell.
// NoUpdate leaves the selection untouched, and column 2 is the first of the session's own columns.
void frmFleet::SetCurrentRow(int row) {
  currentRow_ = row;
  if (row >= 1 && row < GridRows()) grLog->setCurrentCell(row - 1, 2, QItemSelectionModel::NoUpdate);
  currentRow_ = row;
}

// Only switching off does anything here; the visible mark comes from SelectSessionColumns.
void frmFleet::SetHighlight(bool on) {
  if (!on) grLog->clearSelection();
}

void frmFleet::SelectSessionColumns(int row) {
  grLog->clearSelection();
  if (row < 1 || row >= GridRows()) return;
  // Selects columns 2 to 10 of the row, leaving out the Num and ID columns.
  grLog->setRangeSelected(QTableWidgetSelectionRange(row - 1, 2, row - 1, kCols - 1), true);
}

// ---- Filling --------------------------------------------------------------------

void frmFleet::FillSessionGrid(const QString& model, const QString& serial) {
  using formgeometry::FormFont;
  // A query whose State is 0 yields no rows, so the grid is hidden and lblSelect is shown instead.
  localdb::Recordset& query = mDBOperations::FleetQueryRs();
  bool shown = false;
  QList<QVariantList> rows;
  if (query.State() != 0) {
    QVariantList binds;
    // FilterWhereSql must add its binds first, because SessionGridSql appends the battery's binds
    // after them.
    const QString where = query.FilterWhereSql(binds);
    const QString sql = fleet::SessionGridSql(model, serial, where, binds);
    localdb::Connection& conn = mDBOperations::FleetConn();
    // A failed statement is reported and then handled exactly like an empty result.
    if (!conn.Execute(sql, binds, &rows)) {
      localdb::ReportError(QStringLiteral("FillSessionGrid"), conn.LastError());
      rows.clear();
    }
  }
  if (!rows.isEmpty()) {
    grLog->setUpdatesEnabled(false);
    grLog->clearSelection();
    // Setting the count to 0 first discards every old item before the new rows are made.
    grLog->setRowCount(0);
    grLog->setRowCount(int(rows.size()));
    const QFont fixedFont = FormFont(QStringLiteral("Arial Narrow"), 9, true);
    const QColor fixedText = mLibrary::WinColour(kFixedText), fixedBack = mLibrary::WinColour(kFixedBack);
    for (int i = 0; i < rows.size(); ++i) {
      const QVariantList& v = rows.at(i);
      // A null field becomes an empty string rather than the text of a null variant.
      const auto text = [&v](int at) { return v.value(at).isNull() ? QString() : v.value(at).toString(); };
      const QDateTime date = localdb::DateFromStored(v.value(3));
      // The capacity and charge level are rounded: an FCC of 2499.6 shows "2500 mAh", and a null
      // FCC shows the unit alone.
      const QString texts[kCols] = {
          QString::number(i + 1),
          text(0),
          text(1),
          text(2),
          date.isValid() ? date.toString(QStringLiteral("dd-MM-yyyy  HH:mm:ss")) : QString(),
          text(4),
          (v.value(5).isNull() ? QString() : QString::number(qRound64(v.value(5).toDouble()))) +
              QStringLiteral(" mAh"),
          (v.value(6).isNull() ? QString() : QString::number(qRound64(v.value(6).toDouble()))) +
              QStringLiteral("%"),
          fleet::FormatChargeTime(v.value(7).toLongLong()),
          QString(),
          QString(),
      };
      for (int c = 0; c < kCols; ++c) {
        auto* item = new QTableWidgetItem(texts[c]);
        item->setTextAlignment(kColumns[c].align);
        // The Num and ID cells take the header's look, and being only enabled, they cannot be
        // selected.
        if (c < 2) {
          item->setFont(fixedFont);
          item->setForeground(fixedText);
          item->setBackground(fixedBack);
          item->setFlags(Qt::ItemIsEnabled);
        }
        grLog->setItem(i, c, item);
      }
      // An off flag gets the "notsel" picture. Column 9 follows ChgEnd and column 10 follows
      // BAnalysis.
      const auto picture = [this, i](int c, bool on, const char* key) {
        grLog->item(i, c)->setData(kPictureKeyRole, on ? QLatin1String(key) : QStringLiteral("notsel"));
        grLog->item(i, c)->setData(kPictureAlignRole, int(Qt::AlignCenter));
      };
      picture(9, v.value(8).toInt() != 0, "vgood-green");
      picture(10, v.value(9).toInt() != 0, "vgood-red");
    }
    // After a fill no row is marked or current, so grLog_Click does nothing until a row is
    // pressed.
    currentRow_ = 0;
    grLog->setUpdatesEnabled(true);
    SetHighlight(false);
    SelectedRow = 0;
    shown = true;
  } else {
    SetHighlight(false);
  }
  ShowSessionGrid(shown);
  // Both actions stay off until ShowSelectedSession marks a row.
  cmdDoctor->setEnabled(false);
  cmdRemoveRow->setEnabled(false);
}

void frmFleet::ShowSessionGrid(bool show) {
  grLog->setVisible(show);
  cmdDoctor->setVisible(show);
  cmdRemoveRow->setVisible(show);
  lblSelect->setVisible(!show);
  // Closes the chart's data on every call, whether the grid is being shown or hidden.
  KvBatChart1->CloseData();
}

// ---- Choosing a row -------------------------------------------------------------

void frmFleet::grLog_Click() {
  // After a fill currentRow_ is 0, so a click that set no row is ignored.
  if (CurrentRow() < 1) return;
  SetHighlight(true);
  ShowSelectedSession();
}

// A press and release on the same row changes nothing. A release in the header goes back to the
// marked row; a release on another data row marks that row and charts it.
void frmFleet::grLog_MouseUp(int endRow, bool inHeader) {
  if (endRow == CurrentRow()) return;
  if (inHeader) {
    SetCurrentRow(SelectedRow);
    SelectSessionColumns(SelectedRow);
    return;
  }
  if (endRow < 1 || endRow >= GridRows()) return;
  SetCurrentRow(endRow);
  SelectSessionColumns(endRow);
  ShowSelectedSession();
}

// Only the height matters: a point lies in the header when 0 <= y < the header's height in twips.
bool frmFleet::IsPointInHeaderRow(double xTw, double yTw) const {
  (void)xTw;
  const double headerTw = formgeometry::PixelsToTwips(grLog->horizontalHeader()->height());
  return yTw >= 0 && yTw < headerTw;
}

void frmFleet::ShowSelectedSession() {
  const int row = CurrentRow();
  // Marking the row that is already marked would reopen the same chart, so it returns.
  if (row == SelectedRow || row < 1 || row >= GridRows()) return;
  grLog->setUpdatesEnabled(false);
  // The old marker is cleared only while its row still exists, then the "selrow" picture moves to
  // the new row's Num cell.
  if (SelectedRow >= 1 && SelectedRow < GridRows()) grLog->item(SelectedRow - 1, 0)->setData(kPictureKeyRole, QVariant());
  SelectedRow = row;
  grLog->item(row - 1, 0)->setData(kPictureKeyRole, QStringLiteral("selrow"));
  grLog->item(row - 1, 0)->setData(kPictureAlignRole, int(Qt::AlignLeft | Qt::AlignVCenter));
  SelectSessionColumns(row);
  grLog->setUpdatesEnabled(true);
  grLog->viewport()->update();
  // The ID comes from hidden column 1; text that is not a number gives 0.
  const qint32 id = TextMatrix(row, 1).toInt();
  KvBatChart1->OpenData(mDBOperations::SessionLogPath(id), mDBOperations::kZyLogTable);
  cmdDoctor->setEnabled(true);
  cmdRemoveRow->setEnabled(true);
}

// ---- Actions --------------------------------------------------------------------------

void frmFleet::cmdDoctor_Click() {
  // The marked row, as the delete takes it: the charge whose chart is shown,
  // wherever the arrow keys have moved the current cell since.
  if (SelectedRow < 1 || SelectedRow >= GridRows()) return;
  // DoctorRow lets RefreshGrid_IfVisible mark this row again after the tree refills the grid.
  SelectedSessionId = TextMatrix(SelectedRow, 1).toInt();
  DoctorRow = SelectedRow;
  fleet::ShowDoctor(this);
}

// reason must point to a string; it is written only when the result is Unknown. A missing file
// means No, and a file that cannot be opened or queried means Unknown. The result is Yes when any
// row for the battery has ChgEnd 0 and a LastLog no more than kRTSKeepSeconds ago.
frmFleet::Logging frmFleet::IsChargeBeingLogged(qint32 id, QString* reason) {
  const QString path = mDBOperations::RTSDBPath();
  if (!QFile::exists(path)) return Logging::No;
  localdb::Connection conn;
  QList<QVariantList> rows;
  if (!conn.OpenReadOnly(path) ||
      !conn.Execute(QStringLiteral("SELECT LastLog, ChgEnd FROM %1 WHERE BattID = ?")
                        .arg(localdb::QuoteName(mDBOperations::kRTSTable)),
                    {id}, &rows)) {
    // The question names the file by its whole path.
    *reason = QStringLiteral("%1 (%2)").arg(localdb::WithoutFile(conn.LastError(), path), path);
    return Logging::Unknown;
  }
  for (const QVariantList& row : rows) {
    const QDateTime last = localdb::DateFromStored(row.value(0));
    if (row.value(1).toInt() == 0 && last.isValid() &&
        localdb::WholeSecondsBetween(last, localdb::Now()) <= mDBOperations::kRTSKeepSeconds)
      return Logging::Yes;
  }
  return Logging::No;
}

// When the filter finds no record, nothing is deleted and the result is still true. Both paths
// clear the filter, and a success requeries the table and FleetQueryRs so later fills see the
// change.
bool frmFleet::DeleteChargeRecord(qint32 id) {
  const QString proc = QStringLiteral("cmdRemoveRow_Click");
  localdb::Recordset& table = mDBOperations::FleetTableRs();
  bool ok = table.State() != 0 && table.Requery() &&
            table.SetFilter(localdb::Filter::Where(QStringLiteral("ID"), localdb::Op::Eq, id));
  if (ok && table.RecordCount() > 0) ok = table.MoveFirst() && table.Delete();
  if (!ok) {
    localdb::ReportError(proc, table.State() != 0 ? table.LastError()
                                                  : localdb::DbError{localdb::kErrClosed, localdb::kClosedText});
    table.ClearFilter();
    return false;
  }
  table.ClearFilter();
  table.Requery();
  mDBOperations::FleetQueryRs().Requery();
  return true;
}

void frmFleet::cmdRemoveRow_Click() {
  if (!mUi::AskYesNo(QStringLiteral("Are you sure you want to delete the selected row ?"),
                     mUi::Icon::Question, mUi::Answer::No, QString(), this))
    return;
  // The delete acts on the marked row: the one whose chart is shown.
  const int row = SelectedRow;
  // Checked again after the question, since the dialog lets events run in the meantime.
  if (row < 1 || row >= GridRows()) return;
  const qint32 n = TextMatrix(row, 1).toInt();
  // A file that cannot be read may hide a charge that is being logged.
  QString reason;
  const Logging logging = IsChargeBeingLogged(n, &reason);
  if (logging != Logging::No &&
      !mUi::AskYesNo(logging == Logging::Yes
                         ? QStringLiteral("This charge is still being logged on a charger. "
                                          "Do you want to delete it all the same ?")
                         : QStringLiteral("It cannot be seen whether this charge is still being "
                                          "logged: %1. Do you want to delete it all the same ?")
                               .arg(reason),
                     mUi::Icon::Question, mUi::Answer::No, QString(), this))
    return;
  // When the delete fails, the grid and chart stay as they were.
  if (!DeleteChargeRecord(n)) return;
  // The chart lets go of its data before the session's log file is removed.
  KvBatChart1->CloseData();
  QFile::remove(mDBOperations::SessionLogPath(n));
  // GridRows() - 1 is the number of data rows. With more than one, only that row goes. When the
  // last one goes, the grid is hidden and the tree is rebuilt, with no node chosen because
  // SelectedKey is cleared.
  if (GridRows() - 1 > 1) {
    grLog->removeRow(row - 1);
    SetHighlight(false);
    SelectedRow = 0;
    currentRow_ = 0;
    cmdDoctor->setEnabled(false);
    cmdRemoveRow->setEnabled(false);
  } else {
    SetHighlight(false);
    ShowSessionGrid(false);
    mDBOperations::FleetQueryRs().SetFilter(SessionFilter);
    SelectedKey.clear();
    SelectedExpanded = false;
    FillBatteryTree();
  }
  mUi::MsgBox(QStringLiteral("Charge session deleted!"), mUi::Buttons::OK, mUi::Icon::Information,
              std::nullopt, QString(), this);
}

// ---- After an analysis ------------------------------------------------------------------

void frmFleet::RefreshGrid_IfVisible() {
  // Acts only when the form and its grid are showing and the grid holds the session that was
  // analysed.
  frmFleet* w = Instance();
  if (!w || !w->isVisible() || !w->grLog->isVisible()) return;
  bool found = false;
  for (int r = 1; r < w->GridRows() && !found; ++r) {
    bool isNumber = false;
    const qint32 id = w->TextMatrix(r, 1).toInt(&isNumber);
    found = isNumber && id == SelectedSessionId;
  }
  if (!found) return;
  QTreeWidgetItem* node = w->FindNode(w->SelectedKey);
  if (!node) return;
  const int doctorRow = w->DoctorRow;
  // The node click refills the grid and clears its marks, and the remembered row is then marked
  // again. The scroll targets the row below it so that it is not left at the bottom edge: with 9
  // data rows, row 5 scrolls to row 6 and row 9 to itself.
  w->trvFleet_NodeClick(node);
  if (!w->grLog->isVisible() || doctorRow < 1 || doctorRow >= w->GridRows()) return;
  w->SetCurrentRow(doctorRow);
  w->grLog_Click();
  const int target = doctorRow == w->GridRows() - 1 ? doctorRow : doctorRow + 1;
  w->grLog->scrollToItem(w->grLog->item(target - 1, 0), QAbstractItemView::EnsureVisible);
}
