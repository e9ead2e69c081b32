// The control's public members, its child controls, initialisation, layout,
// tools, activity lamp, refresh timer and closing.
#include "chart_control/kvbatchart.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <dlfcn.h>

#include "chart_control/kvbatchart_impl.h"
#include "common/form_geometry.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"

// Outside any namespace, as Qt's resource initialisation asks.
static void InitGlimoraResources() { Q_INIT_RESOURCE(glimora); }

// ---------------------------------------------------------------- KvBatChart

KvBatChart::KvBatChart(QWidget* parent) : QWidget(parent) {
  // Resources are registered before the impl builds buttons whose icons load from ":/glimora/...".
  InitGlimoraResources();
  // The impl's constructor creates all child controls. UserControl_Initialize then relies on them
  // existing.
  d_ = std::make_unique<glimora::KvBatChartImpl>(this);
  d_->UserControl_Initialize();
}

// Deletes the capacity window while d_ still exists.
KvBatChart::~KvBatChart() { d_->UserControl_Terminate(); }

// Each public member forwards to the impl unchanged.
void KvBatChart::SetDefaultSavedir(const QString& sdir) { d_->SetDefaultSavedir(sdir); }
void KvBatChart::OpenData(const QString& smdb, const QString& stable, const QVariant& vm) {
  d_->OpenData(smdb, stable, vm);
}
void KvBatChart::CloseData() { d_->CloseData(); }
void KvBatChart::StartSampling() { d_->StartSampling(); }
void KvBatChart::StopSampling() { d_->StopSampling(); }
void KvBatChart::SetDebugMode(bool dm) { d_->SetDebugMode(dm); }

// The widget's new size is settled first, so the layout in UserControl_Resize reads it.
void KvBatChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  d_->UserControl_Resize();
}

glimora::KvBatChartImpl& ImplOf(KvBatChart& control) { return *control.d_; }

namespace glimora {

namespace {

using formgeometry::SetGeometryTw;
using mLibrary::FormFont;

// Packs red into the low byte and blue into the high byte. For example, RGB(0,124,195) = 124·256 +
// 195·65536 = 12811264.
constexpr qint32 RGB(int r, int g, int b) { return r + 256 * g + 65536 * b; }

constexpr qint32 kBackColour = RGB(224, 224, 224);
constexpr qint32 kBlack = RGB(0, 0, 0);
constexpr qint32 kYellow = RGB(255, 255, 0);
constexpr qint32 kWhite = RGB(255, 255, 255);
constexpr qint32 kGradientBottom = RGB(0, 124, 195);
// The band of tool buttons across the top, in twips; the chart frames start below it.
constexpr int kToolBarTw = 600;
constexpr int kScrollBarTw = 250;
constexpr int kRefreshMs = 1000;

// An empty string means no override is set.
QString& LibraryFolderOverride() {
  static QString folder;
  return folder;
}

// Makes a 600×600 twip button at left, top 0. Passing option = true makes it checkable.
QToolButton* PictureButton(QWidget* parent, const char* name, const char* picture,
                           const char* tip, int left, bool option) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QLatin1String(name));
  b->setIcon(QIcon(QStringLiteral(":/glimora/pictures/%1.png").arg(QLatin1String(picture))));
  b->setIconSize(QSize(24, 24));
  b->setToolTip(QLatin1String(tip));
  b->setCheckable(option);
  b->setAutoRaise(false);
  SetGeometryTw(b, left, 0, 600, 600);
  return b;
}

QLabel* Label(QWidget* parent, const QString& name, const QString& caption, double left,
              double top, double width, double height, qint32 colour, const QFont& font) {
  auto* l = new QLabel(caption, parent);
  l->setObjectName(name);
  l->setFont(font);
  formgeometry::SetTextColour(l, colour);
  SetGeometryTw(l, left, top, width, height);
  return l;
}

}  // namespace

// Tries the override first, then the folder of the file holding this function's code, then the
// application path. Every result ends with '/'.
QString LibraryFolder() {
  if (!LibraryFolderOverride().isEmpty()) return LibraryFolderOverride();
  // The file this code was loaded from: libGlimora.so, or the program that
  // linked the control in.
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&LibraryFolder), &info) != 0 && info.dli_fname) {
    const QString folder = QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
    if (!folder.isEmpty()) return folder.endsWith(QLatin1Char('/')) ? folder : folder + '/';
  }
  return mLibrary::AppPathSlash();
}

// Adds a trailing '/' when it is missing. An empty folder clears the override.
void SetLibraryFolder(const QString& folder) {
  LibraryFolderOverride() =
      folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder : folder + '/';
}

KvBatChartImpl::KvBatChartImpl(KvBatChart* control) : QObject(control), UserControl(control) {
  CreateControls();
}

KvBatChartImpl::~KvBatChartImpl() = default;

void KvBatChartImpl::CreateControls() {
  QWidget* uc = UserControl;
  uc->setObjectName(QStringLiteral("KvBatChart"));
  formgeometry::SetBackColour(uc, kBackColour);

  // Buttons step 600 twips apart. The save buttons start at 3720, leaving a gap after the ruler
  // tools.
  cmdZoomExt = PictureButton(uc, "cmdZoomExt", "ZoomExt", "Zoom Extent", 0, false);
  cmdZoomIn = PictureButton(uc, "cmdZoomIn", "ZoomIn", "Zoom In", 600, false);
  cmdZoomOut = PictureButton(uc, "cmdZoomOut", "ZoomOut", "Zoom Out", 1200, false);
  cmdScroll = PictureButton(uc, "cmdScroll", "Scroll", "Scroll the chart", 1800, false);
  optRuler = PictureButton(uc, "optRuler", "Ruler", "Ruler tool", 2400, true);
  optCapRuler = PictureButton(uc, "optCapRuler", "CapRuler", "Capacity meter tool", 3000, true);
  cmdSavePic = PictureButton(uc, "cmdSavePic", "SavePic", "Save a picture of the current chart",
                             3720, false);
  cmdSaveData = PictureButton(uc, "cmdSaveData", "SaveData", "Export the data to a CSV file",
                              4320, false);
  // The group is exclusive, so at most one of the ruler tools is checked at a time.
  rulerGroup = new QButtonGroup(this);
  rulerGroup->addButton(optRuler, 0);
  rulerGroup->addButton(optCapRuler, 1);

  // Holds the chart choice buttons. Their lefts of 0 and 600 are measured inside the frame.
  Frame3 = new QFrame(uc);
  Frame3->setObjectName(QStringLiteral("Frame3"));
  SetGeometryTw(Frame3, 5040, 0, 1200, 600);
  optChart[0] = PictureButton(Frame3, "optChart0", "ChartVC", "View the Voltage-Current chart", 0,
                              true);
  optChart[1] = PictureButton(Frame3, "optChart1", "ChartCell", "View the Cell-Voltage chart", 600,
                              true);
  // Matches SelectedChart = 0, which is set in UserControl_Initialize.
  optChart[0]->setChecked(true);
  chartGroup = new QButtonGroup(this);
  chartGroup->addButton(optChart[0], 0);
  chartGroup->addButton(optChart[1], 1);
  connect(chartGroup, &QButtonGroup::idClicked, this, [this](int id) { optChart_Click(id); });
  connect(cmdSaveData, &QToolButton::clicked, this, [this] { cmdSaveData_Click(); });
  connect(cmdSavePic, &QToolButton::clicked, this, [this] { cmdSavePic_Click(); });

  // Two thin dark boxes, 60 twips wide, at 6375 and 8085. They stand on either side of the mouse
  // readout.
  for (int i = 0; i < 2; ++i) {
    Label1[i] = new QFrame(uc);
    Label1[i]->setObjectName(QStringLiteral("Label1_%1").arg(i));
    Label1[i]->setFrameShape(QFrame::Box);
    formgeometry::SetBackColour(Label1[i], RGB(64, 64, 64));
    SetGeometryTw(Label1[i], i == 0 ? 6375 : 8085, 0, 60, 615);
  }

  const QFont small = FormFont(QStringLiteral("Arial"), 6.75, false);
  const char* const mouseCaptions[] = {"Voltage:", "Current:", "Time:"};
  // Three rows 195 twips apart, with tops at 15, 210 and 405.
  for (int i = 0; i < 3; ++i) {
    const double top = 15 + 195 * i;
    lMouse[i] = Label(uc, QStringLiteral("lMouse%1").arg(i), QLatin1String(mouseCaptions[i]), 6465,
                      top, 615, 180, kBlack, small);
    lMousePos[i] = Label(uc, QStringLiteral("lMousePos%1").arg(i), QStringLiteral("no data"), 6990,
                         top, 1095, 180, RGB(0, 0, 192), small);
  }

  // The activity lamp: a grey box, a small lamp whose colour SetActivityColor changes, and a
  // caption. All three are shown and hidden together by Start/StopSampling.
  shActivity = new QFrame(uc);
  shActivity->setObjectName(QStringLiteral("shActivity"));
  shActivity->setStyleSheet(QStringLiteral("QFrame { border: 1px solid rgb(128, 128, 128); }"));
  SetGeometryTw(shActivity, 8205, 90, 930, 375);
  lblActivity[0] = Label(uc, QStringLiteral("lblActivity0"), QString(), 8280, 150, 105, 255,
                         kBlack, small);
  lblActivity[0]->setFrameShape(QFrame::Box);
  lblActivity[0]->setEnabled(false);
  formgeometry::SetBackColour(lblActivity[0], kBlack);
  lblActivity[1] = Label(uc, QStringLiteral("lblActivity1"), QStringLiteral("Sampling"), 8400, 150,
                         735, 255, RGB(32, 96, 143),
                         FormFont(QStringLiteral("Arial Narrow"), 8.25, true));
  // Stays hidden until SetDebugMode(true).
  lDebug = Label(uc, QStringLiteral("lDebug"), QStringLiteral("no data"), 9300, 45, 3675, 540,
                 RGB(0, 0, 192), FormFont(QStringLiteral("Arial"), 8.25, false));
  lDebug->setWordWrap(true);
  lDebug->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lDebug->hide();

  const QFont noDataFont = FormFont(QStringLiteral("Arial"), 21.75, true);
  for (int i = 0; i < 2; ++i) {
    frChart[i] = new QFrame(uc);
    frChart[i]->setObjectName(QStringLiteral("frChart%1").arg(i));
    formgeometry::SetBackColour(frChart[i], RGB(192, 192, 192));
    // Behind the viewer: made first, so the viewer covers it while shown.
    lblNoData[i] = Label(frChart[i], QStringLiteral("lblNoData%1").arg(i),
                         QStringLiteral("No data available"), 0, 0, 2295, 1095, RGB(128, 128, 128),
                         noDataFont);
    lblNoData[i]->setAlignment(Qt::AlignCenter);
    lblNoData[i]->setWordWrap(true);
    // The index passed here comes back as the first argument of ViewPortChanged. This lets one
    // handler serve both viewers.
    ChartViewer[i] = new chartkit::ChartViewer(frChart[i], i);
    ChartViewer[i]->setObjectName(QStringLiteral("ChartViewer%1").arg(i));
    HScrollBar[i] = new QScrollBar(Qt::Horizontal, frChart[i]);
    HScrollBar[i]->setObjectName(QStringLiteral("HScrollBar%1").arg(i));
    VScrollBar[i] = new QScrollBar(Qt::Vertical, frChart[i]);
    VScrollBar[i]->setObjectName(QStringLiteral("VScrollBar%1").arg(i));
    // Only the bars' thickness is fixed here; UserControl_Resize reads it back to place everything
    // else.
    formgeometry::SetHeightTw(HScrollBar[i], kScrollBarTw);
    formgeometry::SetWidthTw(VScrollBar[i], kScrollBarTw);
    connect(ChartViewer[i], &chartkit::ChartViewer::ViewPortChanged, this,
            [this](int index, bool chart, bool map) {
              ChartViewer_ViewPortChanged(index, chart, map);
            });
  }

  CreateViewPortTools();
  CreateRulerControls();

  // Not started here; StartSampling starts it and StopSampling stops it.
  tmrRefresh = new QTimer(this);
  tmrRefresh->setObjectName(QStringLiteral("tmrRefresh"));
  tmrRefresh->setInterval(kRefreshMs);
  connect(tmrRefresh, &QTimer::timeout, this, [this] { tmrRefresh_Timer(); });
}

// A key with no matching resource gives a null pixmap.
QPixmap KvBatChartImpl::ImgLIcon(const QString& key) const {
  return QPixmap(QStringLiteral(":/glimora/pointers/%1.png").arg(key));
}

void KvBatChartImpl::UserControl_Initialize() {
  // The picture the charts draw behind their plot areas, written once into the
  // library's folder; a folder that cannot be written means charts without it.
  QString folder = LibraryFolder();
  // Only a missing file is extracted; an existing Kvlogo.gif is never overwritten.
  if (!QFileInfo::exists(folder + QStringLiteral("Kvlogo.gif")))
    mLibrary::ExtractResToFile(QStringLiteral("KVLOGO"), QStringLiteral("IMAGE"), folder,
                               QStringLiteral("Kvlogo.gif"));
  SelectedChart = 0;
  InitViewers();
  ShowSelectedChart();
  for (QLabel* l : lblNoData) l->setVisible(true);
  EnableTools(false);
  // Hides the lamp and stops the timer, so a new control starts idle.
  StopSampling();
  SampleCount = 0;
  DebugMode = false;
  // One ChartApi is shared by every control in the process. An Api already set is kept.
  static chartkit::ChartApi api;
  if (!Api) Api = &api;
  // An empty result leaves DefaultDir open for SetDefaultSavedir to fill.
  DefaultDir = mLibrary::GetSetting(QLatin1String(settingskeys::kAppKvBatChart),
                                    QLatin1String(settingskeys::kSectionStartup),
                                    QLatin1String(settingskeys::kKeyDefaultDir), QString());
}

void KvBatChartImpl::UserControl_Terminate() { delete capacityWindow.data(); }

void KvBatChartImpl::InitViewers() {
  for (chartkit::ChartViewer* v : ChartViewer) {
    v->SetZoomInCursorType(chartkit::ChartViewer::PointerCustom);
    v->SetZoomInCursor(ImgLIcon(QStringLiteral("ZIn")));
    v->SetNoZoomCursorType(chartkit::ChartViewer::PointerCustom);
    v->SetNoZoomCursor(ImgLIcon(QStringLiteral("NoZ")));
    v->SetZoomOutCursorType(chartkit::ChartViewer::PointerCustom);
    v->SetZoomOutCursor(ImgLIcon(QStringLiteral("ZOut")));
    v->SetScrollCursorType(chartkit::ChartViewer::PointerCustom);
    v->SetScrollCursor(ImgLIcon(QStringLiteral("Pan")));
  }
  for (chartkit::ChartViewer* v : ChartViewer) v->SetMouseUsage(chartkit::ChartViewer::MouseUsageScroll);
  for (chartkit::ChartViewer* v : ChartViewer) {
    v->SetScrollDirection(chartkit::ChartViewer::DirectionBoth);
    v->SetZoomDirection(chartkit::ChartViewer::DirectionBoth);
  }
  for (chartkit::ChartViewer* v : ChartViewer) {
    v->SetSelectionBorderWidth(1);
    v->SetSelectionBorderColor(0xFFFF00);
  }
  for (chartkit::ChartViewer* v : ChartViewer) {
    v->SetMousePointer(chartkit::ChartViewer::PointerDefault);
    v->SetViewerMode(2);
  }
  for (chartkit::ChartViewer* v : ChartViewer) v->SetMouseIcon(QPixmap());
  // The zoom ratios are near inverses: 1.2 × 0.833 = 0.9996, so zooming in then out returns almost
  // to the start.
  for (chartkit::ChartViewer* v : ChartViewer) v->SetZoomInRatio(1.2);
  for (chartkit::ChartViewer* v : ChartViewer) v->SetZoomOutRatio(0.833);
}

// Both chart frames take the same area below the tool band. The vertical bar runs down the right
// edge and stops above the horizontal bar, the viewer fills the rest, and the no-data label is
// centred. For example, a 9000×6000 twip control with 250-twip bars gives 9000×5400 frames and
// 8750×5150 viewers.
void KvBatChartImpl::UserControl_Resize() {
  PaintBackgroundGradient(kWhite, kGradientBottom);
  const double W = formgeometry::WidthTw(UserControl);
  const double H = formgeometry::HeightTw(UserControl);
  for (int i = 0; i < 2; ++i) {
    QFrame* fr = frChart[i];
    SetGeometryTw(fr, 0, kToolBarTw, W, H - kToolBarTw);
    const double fw = formgeometry::WidthTw(fr), fh = formgeometry::HeightTw(fr);
    const double vw = formgeometry::WidthTw(VScrollBar[i]);
    const double hh = formgeometry::HeightTw(HScrollBar[i]);
    SetGeometryTw(VScrollBar[i], fw - vw, 0, vw, fh - hh);
    SetGeometryTw(HScrollBar[i], 0, fh - hh, fw - vw, hh);
    SetGeometryTw(ChartViewer[i], 0, 0, fw - vw, fh - hh);
    formgeometry::SetLeftTw(lblNoData[i], (fw - formgeometry::WidthTw(lblNoData[i])) / 2);
    formgeometry::SetTopTw(lblNoData[i], (fh - formgeometry::HeightTw(lblNoData[i])) / 2);
  }
  // Both viewers redraw at their new size, not just the one shown.
  ChartViewer[0]->UpdateViewPort(true, false);
  ChartViewer[1]->UpdateViewPort(true, false);
}

// Fills the whole surface with the back colour. It then paints the gradient over the full width
// and the top quarter of the height; a 4000-twip-high control gets a band about 1000 twips high.
void KvBatChartImpl::PaintBackgroundGradient(qint32 colorTop, qint32 colorBottom) {
  QWidget* uc = UserControl;
  // A zero-sized widget would give an empty pixmap, so nothing is painted.
  if (uc->width() <= 0 || uc->height() <= 0) return;
  const int x1 = mLibrary::TwipsToPixels(formgeometry::RoundEven(formgeometry::WidthTw(uc)));
  const int y1 =
      mLibrary::TwipsToPixels(formgeometry::RoundEven(formgeometry::HeightTw(uc) / 4));
  QPixmap surface(uc->size());
  surface.fill(mLibrary::WinColour(kBackColour));
  {
    QPainter painter(&surface);
    mLibrary::PaintGradient(painter, QRect(0, 0, x1, y1), colorTop, colorBottom);
  }
  // The surface keeps the drawing between paints.
  QPalette palette = uc->palette();
  palette.setBrush(QPalette::Window, QBrush(surface));
  uc->setPalette(palette);
  uc->setAutoFillBackground(true);
  uc->update();
}

// Besides the buttons, this shows or hides both viewers. The rulers are hidden either way.
void KvBatChartImpl::EnableTools(bool on) {
  for (QToolButton* b :
       {cmdZoomExt, cmdZoomOut, cmdZoomIn, cmdScroll, optRuler, optCapRuler, cmdSavePic, cmdSaveData})
    b->setEnabled(on);
  ChartViewer[0]->setVisible(on);
  ChartViewer[1]->setVisible(on);
  HideRuler();
  HideCapRuler();
}

void KvBatChartImpl::SetActivityColor(qint32 color) {
  formgeometry::SetBackColour(lblActivity[0], color);
  // At once: the refresh that follows blocks the window.
  lblActivity[0]->repaint();
}

// The lamp is yellow for the length of the refresh and black after it. A recordset whose state is
// not 1 first gets OpenPendingFile.
void KvBatChartImpl::tmrRefresh_Timer() {
  SetActivityColor(kYellow);
  if (DataRecordset.State() != 1) OpenPendingFile();
  bool hasData = false;
  localdb::DbError error;
  if (RefreshData(false, hasData, error)) {
    RefreshFailureShown = false;
    // Only the chart on show is redrawn; any SelectedChart other than 1 means viewer 0.
    ChartViewer[SelectedChart == 1 ? 1 : 0]->UpdateViewPort(true, false);
  } else if (!RefreshFailureShown) {
    // The last picture stays; one box for a run of failed refreshes, not one a second.
    RefreshFailureShown = true;
    mUi::MsgBox(localdb::ErrorMessage(QStringLiteral("RefreshData"), error), mUi::Buttons::OK,
                mUi::Icon::None, std::nullopt, QLatin1String(kTitle), UserControl);
  }
  SetActivityColor(kBlack);
}

// Only the first directory counts: a directory already loaded from settings or set earlier is
// kept. An empty sdir leaves DefaultDir empty and saves it as empty.
void KvBatChartImpl::SetDefaultSavedir(const QString& sdir) {
  if (!DefaultDir.isEmpty()) return;
  DefaultDir = sdir;
  mLibrary::SaveSetting(QLatin1String(settingskeys::kAppKvBatChart),
                        QLatin1String(settingskeys::kSectionStartup),
                        QLatin1String(settingskeys::kKeyDefaultDir), DefaultDir);
}

// Clears the pending file and table first, so a later refresh does not reopen them.
void KvBatChartImpl::CloseData() {
  SampleCount = 0;
  PendingFile.clear();
  PendingTable.clear();
  StopSampling();
  // Closing the table and its read-only connection has no failure to report
  // ("Error in CloseData (ActiveX): ..." has no step to name).
  DataRecordset.Close();
  EnableTools(false);
}

// The first refresh comes one interval after the start, not at once.
void KvBatChartImpl::StartSampling() {
  EnableTools(true);
  Sampling = true;
  shActivity->show();
  lblActivity[0]->show();
  lblActivity[1]->show();
  tmrRefresh->start();
}

// Sampling stops, but the data stays open and the tools keep their state.
void KvBatChartImpl::StopSampling() {
  Sampling = false;
  shActivity->hide();
  lblActivity[0]->hide();
  lblActivity[1]->hide();
  tmrRefresh->stop();
}

// Setting debug mode resets the label to its heading; turning it off only hides the label.
void KvBatChartImpl::SetDebugMode(bool dm) {
  DebugMode = dm;
  if (dm) {
    lDebug->setText(QStringLiteral("Debug data:"));
    lDebug->show();
  } else {
    lDebug->hide();
  }
}

}  // namespace glimora
