// The fleet window itself: its controls, the layout kept in the settings
// section "BatFleet", the resize rules and the two splitter bars.
#include "fleet/frm_fleet.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <cmath>

#include "chart_control/kvbatchart.h"
#include "common/clstooltip.h"
#include "common/form_geometry.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "fleet/fleet_pictures.h"

using namespace formgeometry;

namespace {

// Holds the single fleet window; the QPointer turns null by itself once the window is deleted, so
// Instance and ShowFleet see no stale pointer.
QPointer<frmFleet> gFleet;

constexpr qint32 kWindowBack = 0xE0E0E0;
constexpr qint32 kTitleColour = 0x624116;   // RGB(22,65,98)
constexpr qint32 kSelectColour = 0x808080;
constexpr qint32 kBarColour = 0xFFFFFF;
constexpr qint32 kBarDragColour = 0xFF0000;  // RGB(0,0,255)
// Minimum window size in twips, applied both as the widget minimum and again by Form_Resize.
constexpr double kMinWidth = 9000, kMinHeight = 6900;
// Smallest size, in twips, that the pane on either side of a splitter bar may keep.
constexpr double kMinPane = 2000;
constexpr double kEdge = 60;  // margin at the window's right and bottom

QString Setting(const char* key, const QString& defaultValue) {
  return mLibrary::GetSetting(QLatin1String(settingskeys::kAppOrvane),
                              QLatin1String(settingskeys::kSectionBatFleet), QLatin1String(key),
                              defaultValue);
}
// Stores the value in section BatFleet as decimal text after RoundEven, so saved sizes are whole
// twips.
void Save(const QString& key, double value) {
  mLibrary::SaveSetting(QLatin1String(settingskeys::kAppOrvane),
                        QLatin1String(settingskeys::kSectionBatFleet), key,
                        QString::number(RoundEven(value)));
}
// Parses the trimmed text and rounds it with std::round, so "2500.5" gives 2501; empty or
// unparsable text gives the default, which also arrives here as text.
double IntSetting(const char* key, int defaultValue) {
  bool ok = false;
  const double v = Setting(key, QString::number(defaultValue)).trimmed().toDouble(&ok);
  return ok ? std::round(v) : defaultValue;
}

// A top-left aligned caption in the title colour; its translucent background lets the window's
// gradient show through.
QLabel* Title(QWidget* parent, const char* text, double l, double t, double w, double h) {
  auto* label = new QLabel(QLatin1String(text), parent);
  label->setFont(FormFont(QStringLiteral("Arial Narrow"), 11.25, true));
  SetTextColour(label, kTitleColour);
  label->setAttribute(Qt::WA_TranslucentBackground);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetGeometryTw(label, l, t, w, h);
  return label;
}

// A plain strip used as a splitter bar; its mouse handling comes through frmFleet::eventFilter
// once the filter is installed in BuildControls.
QWidget* Bar(QWidget* parent, Qt::CursorShape cursor, double l, double t, double w, double h) {
  auto* bar = new QWidget(parent);
  SetBackColour(bar, kBarColour);
  bar->setCursor(cursor);
  SetGeometryTw(bar, l, t, w, h);
  return bar;
}

// Every picture button is 550 x 555 twips and starts hidden and disabled.
QToolButton* PictureButton(QWidget* parent, const QPixmap& face, const char* tip, double l, double t) {
  auto* b = new QToolButton(parent);
  b->setIcon(QIcon(face));
  b->setIconSize(face.size());
  b->setToolTip(QLatin1String(tip));
  SetGeometryTw(b, l, t, 550, 555);
  b->setVisible(false);
  b->setEnabled(false);
  return b;
}

}  // namespace

// True only when one single screen overlaps the title bar by at least kReachableTitle in both
// width and height; a bar split over two screens, each showing less, counts as unreachable, and an
// empty screen list gives false.
bool fleet::TitleBarOnScreen(const QRect& titleBar, const QList<QRect>& screens) {
  for (const QRect& screen : screens) {
    const QRect on = titleBar.intersected(screen);
    if (on.width() >= kReachableTitle.width() && on.height() >= kReachableTitle.height()) return true;
  }
  return false;
}

frmFleet* frmFleet::Instance() { return gFleet.data(); }

// A window that has run Form_Unload but is still waiting for deletion is dropped and a new one is
// built, so a saved and unloaded window is never shown again.
frmFleet* frmFleet::ShowFleet(QWidget* owner) {
  // A window closed but not yet deleted is not shown again.
  if (gFleet && gFleet->unloaded_) {
    gFleet->deleteLater();
    gFleet = nullptr;
  }
  if (!gFleet) gFleet = new frmFleet(owner);
  gFleet->show();
  gFleet->raise();
  gFleet->activateWindow();
  return gFleet.data();
}

void frmFleet::CloseIfOpen() {
  if (gFleet) gFleet->close();
}

frmFleet::frmFleet(QWidget* owner) : QWidget(owner, Qt::Window) {
  // Closing deletes the window; the destructor calls Form_Unload again, which unloaded_ turns into
  // a no-op.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("frmFleet"));
  setWindowTitle(QStringLiteral("Battery Fleet"));
  setMinimumSize(mLibrary::TwipsToPixels(kMinWidth), mLibrary::TwipsToPixels(kMinHeight));
  SetBackColour(this, kWindowBack);
  // Form_Load moves and fills the controls, so they must exist first.
  BuildControls();
  Form_Load();
}

frmFleet::~frmFleet() { Form_Unload(); }

void frmFleet::BuildControls() {
  // The initial geometry is provisional: Form_Resize and the two Arrange methods reposition nearly
  // everything from the window size and the splitter places.
  lblTitles[0] = Title(this, "Battery List:", 60, 40, 2055, 375);
  lblTitles[3] = Title(this, "#", 1320, 45, 1095, 375);
  lblTitles[3]->setObjectName(QStringLiteral("lblCount"));
  trvFleet = new QTreeWidget(this);
  trvFleet->setObjectName(QStringLiteral("trvFleet"));
  trvFleet->setHeaderHidden(true);
  trvFleet->setColumnCount(1);
  trvFleet->setFont(FormFont(QStringLiteral("Arial Narrow"), 11.25, true));
  trvFleet->setIconSize(QSize(24, 24));
  SetGeometryTw(trvFleet, 60, 360, 2655, 2655);
  lblTitles[2] = Title(this, "Filters on sessions:", 60, 3120, 2415, 375);
  picFilters = new QWidget(this);
  SetBackColour(picFilters, 0xFFFFFF);
  SetGeometryTw(picFilters, 60, 3600, 2475, 2850);
  pbSplitterH = Bar(this, Qt::SizeHorCursor, 2880, 360, 30, 4845);
  lblTitles[1] = Title(this, "Charge sessions and Charts", 3000, 45, 2895, 375);

  grLog = new QTableWidget(this);
  grLog->setObjectName(QStringLiteral("grLog"));
  SetGeometryTw(grLog, 3000, 360, 7335, 2415);
  grLog->setVisible(false);
  // Both buttons start hidden and disabled by PictureButton.
  cmdDoctor = PictureButton(this, FleetPictures::DoctorButton(), "Ziravav Uvudoz", 10440, 360);
  cmdRemoveRow = PictureButton(this, FleetPictures::RemoveRowButton(), "Delete the selected row", 10440, 2160);
  pbSplitterV = Bar(this, Qt::SizeVerCursor, 2880, 5640, 500, 30);

  KvBatChart1 = new KvBatChart(this);
  KvBatChart1->setObjectName(QStringLiteral("KvBatChart1"));
  SetGeometryTw(KvBatChart1, 3000, 2880, 7335, 2535);

  lblSelect = new QLabel(QStringLiteral("Select a battery to watch the log"), this);
  lblSelect->setFont(FormFont(QStringLiteral("Arial"), 15.75, true));
  SetTextColour(lblSelect, kSelectColour);
  lblSelect->setAttribute(Qt::WA_TranslucentBackground);
  lblSelect->setAlignment(Qt::AlignCenter);
  lblSelect->setWordWrap(true);
  SetGeometryTw(lblSelect, 5160, 5880, 2775, 855);

  // The filter panel is built into picFilters, so that widget must exist first.
  BuildFilterPanel();
  pbSplitterH->installEventFilter(this);
  pbSplitterV->installEventFilter(this);
  connect(trvFleet, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* node) { trvFleet_NodeClick(node); });
  connect(cmdDoctor, &QToolButton::clicked, this, &frmFleet::cmdDoctor_Click);
  connect(cmdRemoveRow, &QToolButton::clicked, this, &frmFleet::cmdRemoveRow_Click);
}

// ---- Load and save ------------------------------------------------------

void frmFleet::Form_Load() {
  // Layout first: LoadSessionFilters may press cmdApply, whose toggle builds the tree, so the tree
  // is filled here only when that did not happen or the filter was refused.
  LoadFormLayout();
  // A toggle pressed by the saved settings has built the tree already,
  // unless the saved filter was refused.
  if (!cmdApply->isChecked() || filterRejected_) FillBatteryTree();
}

void frmFleet::LoadFormLayout() {
  move(mLibrary::TwipsToPixels(IntSetting(settingskeys::kKeyLeft, 500)),
       mLibrary::TwipsToPixels(IntSetting(settingskeys::kKeyTop, 500)));
  resize(mLibrary::TwipsToPixels(IntSetting(settingskeys::kKeyWidth, 11000)),
         mLibrary::TwipsToPixels(IntSetting(settingskeys::kKeyHeight, 8000)));
  // Form_Resize needs the restored size; KeepReachable then checks the final frame position.
  Form_Resize();
  KeepReachable();
  // The saved splitter places are applied raw and then clamped by the Arrange calls to leave
  // kMinPane on each side.
  SetLeftTw(pbSplitterH, IntSetting(settingskeys::kKeySplitpanelH, 2500));
  ArrangeHorizontalSplit();
  SetTopTw(pbSplitterV, IntSetting(settingskeys::kKeySplitpanelV, 2000));
  ArrangeVerticalSplit();
  DbOpen = mDBOperations::OpenFleetDB(false);
  // The second call, with true, is made only after the first one succeeds.
  if (DbOpen) mDBOperations::OpenFleetDB(true);
  SetupSessionGrid();
  CreateFilterTooltips();
  KvBatChart1->SetDefaultSavedir(mLibrary::AppPathSlash());
  LoadSessionFilters(false);
  SelectedKey.clear();
  SelectedExpanded = false;
}

// Recentres the frame on the primary screen's available area when the title bar is not reachable
// on any screen; without a primary screen the window stays put.
void frmFleet::KeepReachable() {
  // A place saved before a display change may lie off every screen, where
  // the window could be neither seen nor dragged back by its title bar.
  const QRect frame = frameGeometry();
  // At least kReachableTitle high, or the real gap from frame top to client top when that is
  // larger.
  const int titleHeight = std::max(fleet::kReachableTitle.height(), geometry().top() - frame.top());
  QList<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) screens.append(screen->geometry());
  if (fleet::TitleBarOnScreen(QRect(frame.topLeft(), QSize(frame.width(), titleHeight)), screens)) return;
  if (const QScreen* primary = QGuiApplication::primaryScreen()) {
    QRect r = frame;
    r.moveCenter(primary->availableGeometry().center());
    move(r.topLeft());
  }
}

// Position and size are saved only in the normal state, so a minimized or maximized window keeps
// the last normal values; splitter places, columns and filters are saved in every state.
void frmFleet::SaveFormLayout() {
  mDBOperations::CloseFleetDB();
  if (!(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
    Save(QLatin1String(settingskeys::kKeyTop), PixelsToTwips(y()));
    Save(QLatin1String(settingskeys::kKeyLeft), PixelsToTwips(x()));
    Save(QLatin1String(settingskeys::kKeyWidth), PixelsToTwips(width()));
    Save(QLatin1String(settingskeys::kKeyHeight), PixelsToTwips(height()));
  }
  Save(QLatin1String(settingskeys::kKeySplitpanelH), LeftTw(pbSplitterH));
  Save(QLatin1String(settingskeys::kKeySplitpanelV), TopTw(pbSplitterV));
  SaveColumnWidths();
  SaveSessionFilters();
  oTip.reset();
}

void frmFleet::closeEvent(QCloseEvent* event) {
  Form_Unload();
  event->accept();
}

// Runs from closeEvent and from the destructor; unloaded_ makes the second call do nothing and
// marks the window for replacement in ShowFleet.
void frmFleet::Form_Unload() {
  if (unloaded_) return;
  unloaded_ = true;
  KvBatChart1->CloseData();
  SaveFormLayout();
}

// ---- Resize and splitters -------------------------------------------------

void frmFleet::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Form_Resize();
}

// Pins the filter panel to the bottom edge, its caption 320 twips above it and the tree down to
// 100 above that caption; with H = 8000 and a 2850-high panel the panel top is 5090, the caption
// 4770 and the tree height 4770 - 360 - 100 = 4310.
void frmFleet::Form_Resize() {
  mLibrary::PaintGradient(this, mLibrary::kGradientTop, mLibrary::kGradientBottom);
  // The gradient is painted even when minimized, but the layout is left alone then.
  if (windowState() & Qt::WindowMinimized) return;
  if (PixelsToTwips(width()) < kMinWidth || PixelsToTwips(height()) < kMinHeight) {
    resize(std::max(width(), mLibrary::TwipsToPixels(kMinWidth)),
           std::max(height(), mLibrary::TwipsToPixels(kMinHeight)));
  }
  const double H = PixelsToTwips(height()), W = PixelsToTwips(width());
  SetTopTw(picFilters, H - HeightTw(picFilters) - kEdge);
  SetTopTw(lblTitles[2], TopTw(picFilters) - 320);
  SetHeightTw(trvFleet, TopTw(lblTitles[2]) - TopTw(trvFleet) - 100);
  SetHeightTw(KvBatChart1, H - TopTw(KvBatChart1) - kEdge);
  SetHeightTw(pbSplitterH, H - TopTw(pbSplitterH));
  SetWidthTw(pbSplitterV, W - LeftTw(pbSplitterV));
  ArrangeHorizontalSplit();
  ArrangeVerticalSplit();
}

// m is the gap on each side of the bar so bar plus gaps span 120 twips (bar 30 gives m = 45); with
// W = 11000 and the bar at 2500, the left pane is 2395 and the right 8365, so nothing is clamped.
void frmFleet::ArrangeHorizontalSplit() {
  QWidget* B = pbSplitterH;
  const double W = PixelsToTwips(width());
  const double m = RoundEven((120 - WidthTw(B)) / 2);
  const double treeLeft = LeftTw(trvFleet);
  const double leftPane = RoundEven(LeftTw(B) - treeLeft - m);
  const double rightPane = RoundEven(W - kEdge - LeftTw(B) - WidthTw(B) - m);
  // The right pane is tested first, so in a window too narrow for both it keeps its minimum and
  // the left pane gets what is left.
  if (rightPane < kMinPane)
    SetLeftTw(B, W - kEdge - kMinPane - m - WidthTw(B));
  else if (leftPane < kMinPane)
    SetLeftTw(B, treeLeft + kMinPane + m);
  SetWidthTw(trvFleet, LeftTw(B) - treeLeft - m);
  SetWidthTw(picFilters, WidthTw(trvFleet));
  SetLeftTw(grLog, LeftTw(B) + WidthTw(B) + m);
  // The grid stops short of the button column at the right edge.
  SetWidthTw(grLog, W - LeftTw(grLog) - kEdge - WidthTw(cmdDoctor) - m);
  SetLeftTw(cmdDoctor, W - WidthTw(cmdDoctor) - m);
  SetLeftTw(cmdRemoveRow, LeftTw(cmdDoctor));
  SetLeftTw(KvBatChart1, LeftTw(grLog));
  SetWidthTw(KvBatChart1, W - LeftTw(grLog) - kEdge);
  SetLeftTw(lblTitles[1], LeftTw(grLog));
  // The hint label sits centred over the grid area, level with its top.
  SetLeftTw(lblSelect, LeftTw(grLog) + (WidthTw(grLog) - WidthTw(lblSelect)) / 2);
  SetTopTw(lblSelect, TopTw(grLog));
  SetLeftTw(pbSplitterV, LeftTw(B) + WidthTw(B));
  SetWidthTw(pbSplitterV, W - LeftTw(pbSplitterV));
}

// Same rule vertically: with H = 8000, grid top 360 and the bar at 2000, the upper pane is 1595 <
// 2000, so the bar moves to 360 + 2000 + 45 = 2405 and the grid gets 2000 twips.
void frmFleet::ArrangeVerticalSplit() {
  QWidget* B = pbSplitterV;
  const double H = PixelsToTwips(height());
  const double m = RoundEven((120 - HeightTw(B)) / 2);
  const double upper = TopTw(B) - TopTw(grLog) - m;
  const double lower = H - kEdge - TopTw(B) - HeightTw(B) - m;
  if (lower < kMinPane)
    SetTopTw(B, H - kEdge - kMinPane - m - HeightTw(B));
  else if (upper < kMinPane)
    SetTopTw(B, TopTw(grLog) + kMinPane + m);
  SetHeightTw(grLog, TopTw(B) - TopTw(grLog) - m);
  // The remove button stays aligned with the grid's bottom edge.
  SetTopTw(cmdRemoveRow, TopTw(grLog) + HeightTw(grLog) - HeightTw(cmdRemoveRow));
  SetTopTw(KvBatChart1, TopTw(B) + HeightTw(B) + m);
  SetHeightTw(KvBatChart1, H - TopTw(KvBatChart1) - kEdge);
}

void frmFleet::pbSplitterH_MouseDown(Qt::MouseButton button) {
  if (button != Qt::LeftButton) return;
  DraggingH = true;
  SetBackColour(pbSplitterH, kBarDragColour);
  // Raised so the bar is drawn above the panes it crosses during the drag.
  pbSplitterH->raise();
}

void frmFleet::pbSplitterH_MouseMove(double xTw) {
  if (!DraggingH) return;
  // xTw is relative to the bar, so the bar's centre follows the cursor: pressing 20 twips into a
  // 30-twip bar moves it 5 twips right; the panes are rearranged only on release.
  SetLeftTw(pbSplitterH, LeftTw(pbSplitterH) + xTw - RoundEven(WidthTw(pbSplitterH)) / 2);
}

void frmFleet::pbSplitterH_MouseUp(Qt::MouseButton button) {
  if (button != Qt::LeftButton) return;
  DraggingH = false;
  SetBackColour(pbSplitterH, kBarColour);
  // The release rearranges the panes and clamps the bar to kMinPane.
  ArrangeHorizontalSplit();
}

void frmFleet::pbSplitterV_MouseDown(Qt::MouseButton button) {
  if (button != Qt::LeftButton) return;
  DraggingV = true;
  SetBackColour(pbSplitterV, kBarDragColour);
  pbSplitterV->raise();
}

void frmFleet::pbSplitterV_MouseMove(double yTw) {
  if (!DraggingV) return;
  SetTopTw(pbSplitterV, TopTw(pbSplitterV) + yTw - RoundEven(HeightTw(pbSplitterV)) / 2);
}

void frmFleet::pbSplitterV_MouseUp(Qt::MouseButton button) {
  if (button != Qt::LeftButton) return;
  DraggingV = false;
  SetBackColour(pbSplitterV, kBarColour);
  ArrangeVerticalSplit();
}

bool frmFleet::eventFilter(QObject* watched, QEvent* event) {
  const bool h = watched == pbSplitterH, v = watched == pbSplitterV;
  if (h || v) {
    // A bar grabs the mouse while pressed, so a release outside the window
    // still ends the drag.
    auto* me = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        h ? pbSplitterH_MouseDown(me->button()) : pbSplitterV_MouseDown(me->button());
        // Bar events are consumed so they get no default handling.
        return true;
      case QEvent::MouseMove:
        h ? pbSplitterH_MouseMove(PixelsToTwips(me->position().x()))
          : pbSplitterV_MouseMove(PixelsToTwips(me->position().y()));
        return true;
      case QEvent::MouseButtonRelease:
        h ? pbSplitterH_MouseUp(me->button()) : pbSplitterV_MouseUp(me->button());
        return true;
      default:
        break;
    }
  }
  if (grLog && watched == grLog->viewport() && event->type() == QEvent::MouseButtonRelease) {
    // A drag over several rows: the row under the release point, or the
    // header row above the cells.
    const auto* me = static_cast<QMouseEvent*>(event);
    const QList<QTableWidgetSelectionRange> ranges = grLog->selectedRanges();
    // Only a drag over more than one row is handled here; a one-row click falls through to the
    // grid's own handling.
    if (!ranges.isEmpty() && ranges.first().rowCount() > 1) {
      const QPoint inGrid = grLog->viewport()->mapTo(grLog, me->position().toPoint());
      const bool header = IsPointInHeaderRow(PixelsToTwips(inGrid.x()), PixelsToTwips(inGrid.y()));
      const int row = grLog->rowAt(me->position().toPoint().y());
      // The row is passed one-based: 0 for the header, row + 1 for a cell (release on view row 4
      // gives 5), and GridRows() - 1 when the point lies below the rows and rowAt gives -1.
      grLog_MouseUp(header ? 0 : (row < 0 ? GridRows() - 1 : row + 1), header);
    }
  }
  // The grid release still reaches the base handling after the drag is dealt with.
  return QWidget::eventFilter(watched, event);
}
