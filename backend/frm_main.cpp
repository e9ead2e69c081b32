/*
 * Builds and lays out the charger monitor's main window: a boxed title, three FlexGrids
 * (batteries, aux port, charger info) with captions, the charger picture with its new-firmware
 * mark, a hide button, a logo and a four-panel status bar. BuildControls creates the widgets at
 * design positions in twips, the Setup…Grid methods give the grids their shape, labels and
 * colours, and Form_Resize, run on every resize, refits the battery grid and anchors the rest to
 * the bottom and right edges. The children created in BuildControls pass their events through
 * eventFilter, which takes mouse clicks and F1 before the controls see them. The fourth status
 * panel shows either a plain message or a lasting one, which holds back plain writes for
 * kLastingStatusSeconds.
 */
#include "backend/frm_main.h"

#include <QDate>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLocale>
#include <QScreen>
#include <QTime>
#include <chrono>
#include <cmath>

#include "backend/form_units.h"
#include "backend/grid_tooltips.h"
#include "backend/mlibrary_scrollbars.h"
#include "charger_logging/logging_status.h"
#include "common/clstooltip.h"
#include "common/form_geometry.h"
#include "common/mlibrary.h"


using namespace BackendColours;

namespace {

// Rounds to the nearest integer under the current floating-point rounding mode; in the default
// mode halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
int32_t RoundEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

// Room a shown scroll bar takes, twips.
constexpr int32_t kScrollBarTw = 240;
// PlaceStatusBar pins the bar to the bottom edge at this height.
constexpr int32_t kStatusBarHeightTw = 315;

// Geometry is given in twips and converted by SetGeometryTw; the parent owns the label.
QLabel* NewLabel(QWidget* parent, const QString& text, double left, double top, double width,
                 double height) {
  auto* l = new QLabel(text, parent);
  SetGeometryTw(l, left, top, width, height);
  return l;
}

// Captions over the grids: transparent, Arial Narrow 14.25 bold.
QLabel* NewCaption(QWidget* parent, const QString& text, double left, double width) {
  // The top of 0 is a placeholder: BuildControls or Form_Resize moves every caption to its real
  // row.
  QLabel* l = NewLabel(parent, text, left, 0, width, 375);
  l->setFont(FormFont("Arial Narrow", 14.25, true));
  l->setStyleSheet(ColourSheet("color", kGridEmptyArea));
  return l;
}

CellRange Range(int32_t firstRow, int32_t lastRow, int32_t firstCol, int32_t lastCol) {
  return CellRange{firstRow, lastRow, firstCol, lastCol};
}

const Qt::Alignment kLeftCentre = Qt::AlignLeft | Qt::AlignVCenter;
const Qt::Alignment kCentreCentre = Qt::AlignCenter;
const Qt::Alignment kRightCentre = Qt::AlignRight | Qt::AlignVCenter;

}  // namespace

// Phase 0 keeps the ordinary value background whatever the session kind; any other phase picks the
// digital or analog status colour, so repainting an idle channel undoes an earlier status colour.
int32_t StatusCellBackColour(int32_t phase, bool digitalSession) {
  if (phase == 0) return kValueBack;
  return digitalSession ? kDigitalStatusBack : kAnalogStatusBack;
}

// The window flags leave only a title bar, a system menu and a close button, so no minimise or
// maximise button is shown.
frmMain::frmMain(const BackendClock& clock, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      BackendWindowState(clock) {
  InitBackendResources();
  setWindowTitle("Charger Monitor");
  setWindowIcon(BackendPictures::WindowIcon());
  QPalette p = palette();
  p.setColor(QPalette::Window, mLibrary::WinColour(0xFFFFC0));
  setPalette(p);
  setAutoFillBackground(true);
  BuildControls();
  // The first size is the design client size; Form_Resize then enforces the minimum outer size.
  resize(TwipsToNearestPixel(kDesignClientWidthTw), TwipsToNearestPixel(kDesignClientHeightTw));
}

frmMain::~frmMain() {
  // The hook set by Form_Load points at this window.
  mDBOperations::SetFaultsHook({});
}

void frmMain::BuildControls() {
  lblTitle = NewLabel(this, "No Charger", 120, 120, 2040, 360);
  lblTitle->setAlignment(Qt::AlignCenter);
  lblTitle->setFrameStyle(QFrame::Box | QFrame::Plain);
  lblTitle->setFont(FormFont("Arial", 12, true));
  lblTitle->setAutoFillBackground(true);
  // PaintTitle rebuilds the whole style sheet, so later calls change only the text colour over the
  // same background and border.
  PaintTitle(0x808080);

  lblActivity = NewLabel(this, QString(), 2205, 120, 135, 360);
  lblActivity->setAutoFillBackground(true);
  lblActivity->setStyleSheet("background-color: black; border: 1px solid black;");

  lblBatt = NewCaption(this, "Batteries", 120, 1335);
  SetTopTw(lblBatt, 600);

  grBat = new FlexGrid(this);
  // The grids start hidden; aux and charger get a top of 0 because Form_Resize sets their tops
  // from the client height.
  SetGeometryTw(grBat, 120, 960, 11265, 3825);
  grBat->hide();

  lblAux = NewCaption(this, "Aux port", 120, 1335);
  grAux = new FlexGrid(this);
  SetGeometryTw(grAux, 120, 0, 2750, 1680);
  grAux->hide();

  lblCharger = NewCaption(this, "Charger info", 2925, 1695);
  grCharger = new FlexGrid(this);
  SetGeometryTw(grCharger, 2925, 0, 2700, 1425);
  grCharger->hide();

  // Picture keys in grid cells, such as the chart buttons, resolve through ImageList1; the lambda
  // captures this, which holds because the grids are children destroyed with the window.
  const auto fromList = [this](const QString& key) { return ImageList1.Picture(key); };
  for (FlexGrid* g : {grBat, grAux, grCharger}) g->SetPictureSource(fromList);

  imgCharger = NewLabel(this, QString(), 0, 0, 2355, 1800);
  imgCharger->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  picExclamation = NewLabel(this, QString(), 0, 0, 390, 390);
  picExclamation->setPixmap(BackendPictures::Exclamation());
  picExclamation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  picExclamation->setToolTip("New firmware available! Click me to proceed...");
  // Hidden here; SetupExclamButton hands the picture to ExclamBtn, which then decides its
  // visibility.
  picExclamation->hide();

  cmdHide = new QToolButton(this);
  SetGeometryTw(cmdHide, 0, 188, 615, 615);
  cmdHide->setIcon(QIcon(BackendPictures::HideButton()));
  cmdHide->setIconSize(QSize(34, 33));
  cmdHide->setToolTip("Close the monitor");

  imgLogo = NewLabel(this, QString(), 0, 30, 1523, 870);
  imgLogo->setPixmap(BackendPictures::Logo());
  imgLogo->setCursor(Qt::PointingHandCursor);

  MainStatBar = new QWidget(this);
  auto* bar = new QHBoxLayout(MainStatBar);
  bar->setContentsMargins(0, 1, 0, 1);
  bar->setSpacing(2);
  // The panels are indexed 1 to 4, as every other use in this file expects.
  for (int i = 1; i <= 4; ++i) {
    auto* panel = new QLabel(MainStatBar);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatPanel[i] = panel;
  }
  StatPanel[1]->setMinimumWidth(90);
  StatPanel[2]->setMinimumWidth(70);
  // Panel 3 is the USB picture and text side by side.
  auto* usbLayout = new QHBoxLayout(StatPanel[3]);
  usbLayout->setContentsMargins(3, 0, 3, 0);
  usbLayout->setSpacing(4);
  usbPicture = new QLabel(StatPanel[3]);
  auto* usbText = new QLabel("USB cable status", StatPanel[3]);
  // WriteUSBMsg finds this label by its object name, so renaming it breaks the USB text.
  usbText->setObjectName("usbText");
  usbLayout->addWidget(usbPicture);
  usbLayout->addWidget(usbText, 1);
  StatPanel[3]->setMinimumWidth(160);
  for (int i = 1; i <= 3; ++i) bar->addWidget(StatPanel[i]);
  // Beside the activity texts, which the poll overwrites: the faults that
  // stand until the same write succeeds, on the mark's tooltip.
  lblFault = new QLabel(MainStatBar);
  lblFault->setObjectName("faultMark");
  lblFault->setPixmap(BackendPictures::FaultMark());
  lblFault->setAlignment(Qt::AlignCenter);
  lblFault->setFixedWidth(20);
  lblFault->hide();
  bar->addWidget(lblFault);
  // Only panel 4 stretches, so the message takes whatever width the date, time, USB panels and
  // fault mark leave.
  bar->addWidget(StatPanel[4], 1);

  clockPanels_ = new QTimer(this);
  clockPanels_->setInterval(1000);
  connect(clockPanels_, &QTimer::timeout, this, &frmMain::UpdateClockPanels);
  clockPanels_->start();
  // Called once at once so the date and time panels are not blank for the first second.
  UpdateClockPanels();

  tmrCharger = new QTimer(this);
  // Intervals: charger 1 s, read 2 s, map 1 s, pending 100 ms.
  tmrCharger->setInterval(1000);
  tmrRead = new QTimer(this);
  tmrRead->setInterval(2000);
  tmrMap = new QTimer(this);
  tmrMap->setInterval(1000);
  tmrPending = new QTimer(this);
  tmrPending->setInterval(100);

  // Key preview: the window sees every key before its controls.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

void frmMain::PaintTitle(int32_t textColour) {
  lblTitle->setStyleSheet(ColourSheet("background-color", 0x400000) + ColourSheet("color", textColour) +
                          "border: 1px solid black;");
}

void frmMain::UpdateClockPanels() {
  // The time comes from the injected clock, so a test clock drives the panels and the
  // lasting-status deadline alike.
  const QDateTime now = Clock().Now();
  StatPanel[1]->setText(QLocale().toString(now.date(), QLocale::ShortFormat));
  StatPanel[2]->setText(QLocale().toString(now.time(), QLocale::ShortFormat));
}

void frmMain::PlaceStatusBar() {
  const int h = TwipsToNearestPixel(kStatusBarHeightTw);
  MainStatBar->setGeometry(0, height() - h, width(), h);
}

void frmMain::WriteStatusMsg(const QString& msg) {
  // While a lasting message is in force, a plain write is only remembered and the last one wins:
  // writing "A" then "B" within the period shows "B" once the period ends.
  if (lastingUntil_.isValid() && Clock().Now() < lastingUntil_) {
    afterLasting_ = msg;
    return;
  }
  // Clearing the deadline lets later writes through directly, and the tooltip goes because only a
  // lasting message sets it.
  lastingUntil_ = QDateTime();
  StatPanel[4]->setText(msg);
  StatPanel[4]->setToolTip(QString());
}

void frmMain::ShowLastingStatus(const QString& msg) {
  StatPanel[4]->setText(msg);
  // The whole line, wherever the panel's width cuts it.
  StatPanel[4]->setToolTip(msg);
  afterLasting_ = msg;
  // A second lasting message moves the deadline, so the first one's timer finds Now before it and
  // does nothing.
  lastingUntil_ = Clock().Now().addSecs(kLastingStatusSeconds);
  // The line gives way by itself, should nothing be written after it.
  QTimer::singleShot(std::chrono::seconds(kLastingStatusSeconds + 1), this, [this] {
    // The second of slack makes the timer fire after the deadline; if a plain write already
    // cleared lastingUntil_, the invalid deadline stops a repeat.
    if (lastingUntil_.isValid() && Clock().Now() >= lastingUntil_) WriteStatusMsg(afterLasting_);
  });
}

void frmMain::ShowFaults(const QStringList& faults) {
  // One fault per tooltip line; the mark is hidden when the list is empty.
  lblFault->setToolTip(faults.join(QLatin1Char('\n')));
  lblFault->setVisible(!faults.isEmpty());
  // The monitor's list tells why charges are held in memory: the faults.
  ListHeldCharges();
}

void frmMain::WriteUSBMsg(const QString& msg, bool usbok) {
  // Relies on the label named in BuildControls; findChild returns null if the name does not match.
  StatPanel[3]->findChild<QLabel*>("usbText")->setText(msg);
  usbPicture->setPixmap(ImageList1.Picture(usbok ? "USBOK" : "USBNOK"));
}

// ---- Grids -------------------------------------------------------------

void frmMain::SetupBatteryGrid() {
  FlexGridModel* m = grBat->Model();
  // Redraw stays off through all the changes below and is turned back on at the end.
  grBat->SetRedraw(false);
  m->SetFixedRows(1);
  m->SetFixedCols(1);
  m->SetCols(9);
  // One header row plus the 14 labels; debug mode adds five rows.
  m->SetRows(DebugMode ? 20 : 15);
  m->SetBackColorBkg(kGridEmptyArea);
  m->SetGridColor(kLabelText);

  m->SetRowHeight(0, 400);
  m->SetRowHeightMin(350);
  // Each further row is counted 4 twips short of the minimum height.
  BatGridRowsHeight = m->RowHeight(0) + (m->Rows() - 1) * (m->RowHeightMin() - 4);
  const int32_t hBar = mLibrary::HasHScrollBar(grBat) ? kScrollBarTw : 0;
  // The grid only grows here; Form_Resize decides its final height.
  if (BatGridRowsHeight + hBar > HeightTw(grBat)) SetHeightTw(grBat, BatGridRowsHeight + hBar);

  m->SetColWidth(0, kLabelColumnWidthTw);
  BatGridColsWidth = m->ColWidth(0);
  for (int c = 1; c <= kChannelCount; ++c) {
    m->SetColWidth(c, kBatteryColumnWidthTw);
    // Each battery column counts 2 twips beyond its width.
    BatGridColsWidth += m->ColWidth(c) + 2;
  }
  const int32_t vBar = mLibrary::HasVScrollBar(grBat) ? kScrollBarTw : 0;
  if (BatGridColsWidth + vBar > WidthTw(grBat)) SetWidthTw(grBat, BatGridColsWidth + vBar);

  m->SetTextMatrix(0, 0, "Parameter");
  for (int16_t c = 1; c <= kChannelCount; ++c) {
    // The text is left-aligned while SetChartButtonPicture puts the chart picture at the right of
    // the same cell.
    m->SetTextMatrix(0, c, QString("      Batt #%1").arg(c));
    m->SetAlignment(Range(0, 0, c, c), kLeftCentre);
    SetChartButtonPicture(c, true);
  }

  static const char* const kLabels[] = {
      "Status",    "Model",    "Serial no.", "Full Capacity", "State of charge",
      "Time to full", "Actual current", "Battery Voltage", "V-Cell 1", "V-Cell 2",
      "V-Cell 3",  "V-Cell 4", "Cell temp.", "Cycle count"};
  // kLabels has exactly 14 entries, for rows 1 to 14.
  for (int r = 1; r <= 14; ++r) m->SetTextMatrix(r, 0, kLabels[r - 1]);
  if (DebugMode) {
    m->SetTextMatrix(15, 0, "Pack Status");
    m->SetTextMatrix(16, 0, "FET Status");
    m->SetRowHeightMin(280);
    m->SetTextMatrix(17, 0, "Fw: Ref CV");
    m->SetTextMatrix(18, 0, "Fw: Bat FCC");
    m->SetTextMatrix(19, 0, "Fw: Bat SOC");
  }

  // The last row follows the mode, 14 or 19, so the styling covers the debug rows too.
  const int last = m->Rows() - 1;
  const CellRange header = Range(0, 0, 0, m->Cols() - 1);
  m->SetBackColor(header, kFixedBack);
  m->SetForeColor(header, kHeaderText);
  m->SetFont(header, {"Arial", 8, true});
  const CellRange labels = Range(1, last, 0, 0);
  m->SetBackColor(labels, kFixedBack);
  m->SetForeColor(labels, kLabelText);
  m->SetFontName(labels, "Arial");
  m->SetFontBold(labels, true);
  m->SetAlignment(labels, kLeftCentre);
  const CellRange values = Range(1, last, 1, kChannelCount);
  m->SetBackColor(values, kValueBack);
  m->SetForeColor(values, kValueText);
  m->SetAlignment(values, kCentreCentre);
  m->SetFont(values, {"Arial", 11, true});
  // Replaces the size 11 just set, keeping the family and bold.
  if (DebugMode) m->SetFontSize(values, 10);
  grBat->SetRedraw(true);
}

namespace {

// The two small grids share their build; they differ in the column widths,
// the labels and two font sizes.
void SetupSmallGrid(FlexGrid* grid, int32_t col0Width, int32_t col1Width,
                    const std::array<const char*, 4>& labels, double labelFontSize,
                    double valueFontSize) {
  FlexGridModel* m = grid->Model();
  grid->SetRedraw(false);
  m->SetFixedRows(1);
  m->SetFixedCols(1);
  m->SetCols(2);
  // One header row and four label rows, in two columns.
  m->SetRows(5);
  m->SetBackColorBkg(kGridEmptyArea);
  m->SetGridColor(kLabelText);
  m->SetRowHeight(0, 270);
  for (int r = 1; r <= 4; ++r) m->SetRowHeight(r, 290);
  m->SetColWidth(0, col0Width);
  m->SetColWidth(1, col1Width);
  m->SetTextMatrix(0, 0, "Param.");
  m->SetTextMatrix(0, 1, "Value");
  for (int r = 1; r <= 4; ++r) m->SetTextMatrix(r, 0, labels[r - 1]);

  const CellRange header{0, 0, 0, 1};
  m->SetBackColor(header, kFixedBack);
  m->SetForeColor(header, kHeaderText);
  m->SetFont(header, {"Arial", 8, true});
  m->SetAlignment(header, kCentreCentre);
  const CellRange labelCells{1, 4, 0, 0};
  m->SetBackColor(labelCells, kFixedBack);
  m->SetForeColor(labelCells, kLabelText);
  // A size of 0 or less keeps the grid's own font size and sets only the family and bold.
  if (labelFontSize > 0) {
    m->SetFont(labelCells, {"Arial", labelFontSize, true});
  } else {
    m->SetFontName(labelCells, "Arial");
    m->SetFontBold(labelCells, true);
  }
  m->SetAlignment(labelCells, kLeftCentre);
  const CellRange values{1, 4, 1, 1};
  m->SetBackColor(values, kValueBack);
  m->SetForeColor(values, kValueText);
  m->SetAlignment(values, kCentreCentre);
  m->SetFont(values, {"Arial", valueFontSize, true});
  grid->SetRedraw(true);
}

}  // namespace

void frmMain::SetupAuxGrid() {
  // A label size of 0 keeps the grid's default font size for the labels.
  SetupSmallGrid(grAux, 800, 1950, {"Status", "Voltage", "Current", "Power"}, 0, 11);
  // Set after the build, overriding the design size from BuildControls.
  SetWidthTw(grAux, 2750);
  SetHeightTw(grAux, 1430);
}

void frmMain::SetupChargerGrid() {
  SetupSmallGrid(grCharger, 1100, 1600, {"Model", "Serial no.", "Channels", "Fw. ver."}, 8, 10);
  SetWidthTw(grCharger, 2700);
  // Copies the aux grid's height, so it must run after SetupAuxGrid, or it takes the design height
  // of 1680.
  SetHeightTw(grCharger, HeightTw(grAux));
}

void frmMain::ClearGridRange(FlexGrid* grid, int32_t firstRow, int32_t lastRow, int32_t firstCol,
                             int32_t lastCol) {
  // Clears only the text; colours, fonts and pictures stay.
  grid->Model()->ClearText(Range(firstRow, lastRow, firstCol, lastCol));
}

void frmMain::SetGridCellRange(FlexGrid* grid, int32_t foreColour, int32_t firstRow,
                               int32_t lastRow, int32_t firstCol, int32_t lastCol) {
  grid->Model()->SetForeColor(Range(firstRow, lastRow, firstCol, lastCol), foreColour);
}

void frmMain::PaintBatteryColumn(int16_t channel) {
  // Channels outside 1 to kChannelCount are ignored.
  if (channel < 1 || channel > kChannelCount) return;
  const int32_t colour = StatusCellBackColour(ChargerInfo.ChannelPhase[channel],
                                              ChargerInfo.DigitalSession[channel] != 0);
  grBat->Model()->SetBackColor(Range(1, 1, channel, channel), colour);
}

void frmMain::ResetBatteryColumnColours() {
  // Only row 1, the Status row, carries the phase colour.
  grBat->Model()->SetBackColor(Range(1, 1, 1, kChannelCount), kValueBack);
}

void frmMain::SetChartButtonPicture(int16_t channel, bool normal) {
  if (channel < 1 || channel > kChannelCount) return;
  FlexGridModel* m = grBat->Model();
  // The flag chooses between the two picture keys; the header background is reset with it.
  m->SetPicture(0, channel, normal ? "BCHART01" : "BCHART02", kRightCentre);
  m->SetBackColor(Range(0, 0, channel, channel), kFixedBack);
}

// ---- Layout ------------------------------------------------------------

void frmMain::Form_Resize() {
  // The desktop keeps the window at its smallest outer size as well.
  const QSize frame = frameGeometry().size() - size();
  // The minimum outer size less the frame gives the client minimum, kept at least 1 pixel.
  const int minW = TwipsToNearestPixel(kMinWidthTw) - frame.width();
  const int minH = TwipsToNearestPixel(kMinHeightTw) - frame.height();
  setMinimumSize(std::max(minW, 1), std::max(minH, 1));
  // Checked on the outer frame, in twips; a short window grows to the minimum client size.
  if (PixelsToTwips(frameGeometry().width()) < kMinWidthTw ||
      PixelsToTwips(frameGeometry().height()) < kMinHeightTw) {
    resize(std::max(width(), minW), std::max(height(), minH));
  }
  PlaceStatusBar();

  // The gradient is repainted for the new size on every resize.
  mLibrary::PaintGradient(this, 0xFFFFFF, kGradientBottom, mLibrary::kNoGradientBand, -1);

  const int32_t clientW = PixelsToTwips(width());
  const int32_t clientH = PixelsToTwips(height());
  const int32_t statusH = HeightTw(MainStatBar);

  grBat->SetRedraw(false);
  // The margin on the right is half the left margin: with a left of 120 and a client width of
  // 11745, the width is 11745 − 180 = 11565.
  const int32_t availW = RoundEven(clientW - 1.5 * LeftTw(grBat));
  const int32_t needW = BatGridColsWidth + (mLibrary::HasVScrollBar(grBat) ? kScrollBarTw : 0);
  // The columns' width wins when it is larger; a zero width means SetupBatteryGrid has not run,
  // and the grid just fills the space.
  SetWidthTw(grBat, needW > availW && BatGridColsWidth > 0 ? needW : availW);
  // Below the grid come a 40-twip gap, 1900 twips for the small grids and picture, and the status
  // bar.
  const int32_t availH = RoundEven(clientH - TopTw(grBat) - 40 - 1900 - statusH);
  const int32_t needH = BatGridRowsHeight + (mLibrary::HasHScrollBar(grBat) ? kScrollBarTw : 0);
  SetHeightTw(grBat, needH > availH && BatGridRowsHeight > 0 ? needH : availH);
  grBat->SetRedraw(true);

  // Single precision, as the positions are set without rounding to twips.
  const float s = static_cast<float>(statusH);
  const float cw = static_cast<float>(clientW);
  const float ch = static_cast<float>(clientH);
  // Captions sit 1810 twips and grids 1450 twips above the status bar's top.
  SetTopTw(lblAux, ch - 1810.0f - s);
  SetTopTw(lblCharger, ch - 1810.0f - s);
  SetTopTw(grAux, ch - 1450.0f - s);
  SetTopTw(grCharger, ch - 1450.0f - s);

  const float r = static_cast<float>(LeftTw(grCharger) + WidthTw(grCharger));
  // Centres the charger picture in the space right of the charger grid, resting 50 twips above the
  // status bar.
  SetLeftTw(imgCharger, r + (cw - r) / 2.0f - WidthTw(imgCharger) / 2.0f);
  SetTopTw(imgCharger, ch - HeightTw(imgCharger) - 50.0f - s);
  // The exclamation mark is locked to the charger picture and must follow it.
  if (ExclamBtn) ExclamBtn->BuddyHasMoved();

  // The hide button keeps 100 twips from the right edge; the logo centres between x = 2340 and the
  // button.
  SetLeftTw(cmdHide, cw - WidthTw(cmdHide) - 100.0f);
  SetLeftTw(imgLogo, 2340.0f + (LeftTw(cmdHide) - 2340.0f) / 2.0f - WidthTw(imgLogo) / 2.0f);
}

void frmMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Form_Resize may call resize itself, which brings a further resize event and runs it again at
  // the enlarged size.
  Form_Resize();
}

void frmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show centres the window; later shows keep the position the user left.
  if (centred_) return;
  centred_ = true;
  formgeometry::CentreOnScreen(this);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
  // Presses and releases on the mark are consumed, so the label never handles them.
  if (watched == picExclamation) {
    if (event->type() == QEvent::MouseButtonPress) {
      picExclamation_MouseDown();
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
      picExclamation_MouseUp();
      return true;
    }
  }
  // Battery grid viewport events are passed on and still reach the grid.
  if (watched == grBat->viewport()) BatteryGridMouseEvent(event);
  if (watched == imgLogo && event->type() == QEvent::MouseButtonRelease &&
      imgLogo->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
    imgLogo_Click();
    return true;
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    int code = key->key();
    Form_KeyDown(code, static_cast<int>(key->modifiers()));
    // A key that Form_KeyDown zeroes is consumed before the control gets it.
    if (code == 0) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void frmMain::keyPressEvent(QKeyEvent* event) {
  int code = event->key();
  Form_KeyDown(code, static_cast<int>(event->modifiers()));
  // The same rule for keys reaching the window itself: a zeroed code is not passed to QWidget.
  if (code != 0) QWidget::keyPressEvent(event);
}

void frmMain::Form_KeyDown(int& KeyCode, int Shift) {
  if (KeyCode != Qt::Key_F1) return;
  // F1 opens the help, and the code is set to 0 so that callers swallow the key.
  mLibrary::ShowHtmlHelp(this, HelpFile, mLibrary::HH_HELP_CONTEXT, kHelpContextId);
  KeyCode = 0;
}

// Every close request is ignored, so the title bar's close button does nothing.
void frmMain::closeEvent(QCloseEvent* event) { event->ignore(); }

// ---- New-firmware button -----------------------------------------------

void frmMain::SetupExclamButton() {
  // Made once; later calls reapply these settings to the same object.
  if (!ExclamBtn) ExclamBtn = std::make_unique<clsExclamPicButton>();
  ExclamBtn->SetObj_Exclamation(picExclamation);
  ExclamBtn->MainShadow_Hide();
  ExclamBtn->SetVisible(false);
  ExclamBtn->SetAllowClickMe(true);
  ExclamBtn->SetLockedToBuddy(true);
  ExclamBtn->SetWithShadow(false);
  // Locked to the charger picture, which is why Form_Resize calls BuddyHasMoved.
  ExclamBtn->SetObj_Buddy(imgCharger);
}

// ---- Tips --------------------------------------------------------------

QString frmMain::BatteryStatusHint(int16_t Channel) const {
  // An empty hint for channels outside 1 to kChannelCount.
  if (Channel < 1 || Channel > kChannelCount) return QString();
  return ChargePhaseHint(ChargerInfo.ChannelPhase[Channel], ChargerInfo.ExtendedStatus != 0,
                         ChargerInfo.DigitalSession[Channel] != 0, Battery(Channel).Current);
}

void frmMain::CreateGridTooltips() {
  struct TipSetup {
    // A reference to the member, so the loop's make_unique fills BatTooltip, ChargerTooltip and
    // AuxTooltip themselves.
    std::unique_ptr<clsTooltip>& tip;
    FlexGrid* grid;
    int16_t maxTipWidth;  // pixels
    int32_t backColour;
    int32_t autoPopMs;
    const char* initialText;
  };
  const TipSetup setups[] = {
      {BatTooltip, grBat, 250, WinRGB(192, 255, 255), 3000, ""},
      {ChargerTooltip, grCharger, 500, WinRGB(255, 210, 127), 20000,
       "Retrieving charger status..."},
      {AuxTooltip, grAux, 1000, WinRGB(255, 210, 127), 20000, "Retrieving Aux status..."},
  };
  // Delay kinds: 1 reshow, 2 auto-pop, 3 initial. Margin sides: 0 left, 1 top,
  // 2 right, 3 bottom.
  for (const TipSetup& s : setups) {
    s.tip = std::make_unique<clsTooltip>();
    s.tip->Create(this);
    s.tip->SetMaxTipWidth(s.maxTipWidth);
    s.tip->SetBackColor(s.backColour);
    s.tip->SetForeColor(WinRGB(0, 0, 255));
    // Delays are in milliseconds: each tip stays up for its own auto-pop time and shows or reshows
    // after 100 ms.
    s.tip->SetDelayTime(2, s.autoPopMs);
    s.tip->SetDelayTime(3, 100);
    s.tip->SetDelayTime(1, 100);
    s.tip->SetMargin(1, 1);
    s.tip->SetMargin(3, 2);
    s.tip->SetMargin(0, 2);
    s.tip->SetMargin(2, 2);
    s.tip->SetTextFont(FormFont("Arial", 9, false));
    // The battery grid starts with an empty tip; the other two show a waiting text until replaced.
    s.tip->AddTool(s.grid, this, QString::fromLatin1(s.initialText));
  }
}
