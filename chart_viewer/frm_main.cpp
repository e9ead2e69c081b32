/*
 * Window that shows the live chart of one channel of one charger slot and follows that slot's
 * shared chart-link record. Form_Load parses and checks the arguments. InitViewerForm then
 * restores the stored outer size and opens the shared map, and only after that is the chart's data
 * opened and tmrMap started. Each tick of tmrMap reads the record, then starts or stops sampling
 * on a change, or unloads when a close is requested. Form_Unload is the single exit: it runs once,
 * saves the outer size in twips while the window is in its normal state, and ends the process
 * through EndProcess.
 */
#include "chart_viewer/frm_main.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>

#include <unistd.h>

#include "chart_control/kvbatchart.h"
#include "chart_viewer/viewer_rules.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "common/form_geometry.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"

namespace dravik {

namespace {

// Inner size before the stored size is applied, twips.
constexpr qint32 kInnerWidthTw = 10335;
constexpr qint32 kInnerHeightTw = 6015;
// The voltage mode of the chart control for the fixed ranges of 4-cell packs.
constexpr int kVoltageMode = 14;

// _exit runs no atexit handlers and does not flush stdio, so both streams are flushed first. No
// destructors run after this.
void EndProcessNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

// Tw multiplies by kTwipsPerPixel: at 15 twips a pixel, 700 px give 10500 twips.
int Px(qint32 twips) { return mLibrary::TwipsToPixels(twips); }
qint32 Tw(int pixels) { return pixels * mLibrary::kTwipsPerPixel; }

// A stored size in twips; one that is no number counts as the default.
qint32 StoredSizeTw(const char* key, qint32 defaultValue) {
  // The default is passed as text, so a missing key reads back as the default number.
  const QString text = mLibrary::GetSetting(QLatin1String(settingskeys::kAppOrvane),
                                            QLatin1String(settingskeys::kSectionViewer),
                                            QLatin1String(key), QString::number(defaultValue));
  const std::optional<double> value = WholeNumberIn(text);
  // For example, "abc" gives the default, "-5" gives the default, and "10500.5" rounds to 10500.
  // The upper bound keeps the cast within qint32.
  if (!value || *value < 0 || *value > 1e7) return defaultValue;
  return static_cast<qint32>(*value);
}

// The program's icon: a pack voltage and a current line on a white face.
QIcon ViewerIcon() {
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0, 60, 120), 1.5));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 4, 4);
  QPainterPath voltage(QPointF(5, 24));
  voltage.cubicTo(QPointF(10, 12), QPointF(18, 10), QPointF(27, 8));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0, 90, 200), 2.5));
  p.drawPath(voltage);
  p.setPen(QPen(QColor(210, 40, 40), 2.5));
  p.drawPolyline(QPolygonF({QPointF(5, 10), QPointF(18, 10), QPointF(27, 25)}));
  return QIcon(picture);
}

}  // namespace

frmMain::frmMain(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Chart Viewer"));
  setWindowIcon(ViewerIcon());
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);
  mLibrary::RemoveSystemMenuItems(this, mLibrary::kRemoveMaximize);
  KvBatChart1 = new KvBatChart(this);
  // These are inner sizes taken before any frame is known; Form_Resize sets the minimum again with
  // the frame subtracted.
  setMinimumSize(Px(kMinWidthTw), Px(kMinHeightTw));
  resize(Px(kInnerWidthTw), Px(kInnerHeightTw));

  // The timer starts only at the end of a successful Form_Load.
  tmrMap = new QTimer(this);
  tmrMap->setInterval(kMapIntervalMs);
  connect(tmrMap, &QTimer::timeout, this, &frmMain::tmrMap_Timer);
}

frmMain::~frmMain() = default;

void frmMain::Form_Load(const QStringList& arguments) {
  // An EndProcess installed beforehand, as tests do, is kept.
  if (!EndProcess) EndProcess = EndProcessNow;
  mLibrary::FleetFolder = mLibrary::GetFleetFolder();
  mLibrary::LocalDataFolder = mLibrary::GetLocalDataFolder();

  const ViewerCommandLine line = ParseViewerCommandLine(arguments);
  // A slot beyond 16 bits is out of range: -1 is a slot that has no map.
  ChartSlot = FitsInt16(line.Slot) ? static_cast<qint16>(line.Slot) : -1;
  ChartTitle = line.Title;

  // The record has entries for channels 1 to 8 only, so no other channel can
  // be followed: end before anything is opened.
  if (line.Channel < 1 || line.Channel > mShareData::kChannelCount) {
    mUi::MsgBox(QStringLiteral("Invalid channel number: %1. The program cannot work")
                    .arg(QString::number(line.Channel, 'f', 0)),
                mUi::Buttons::OK, mUi::Icon::Critical);
    // Nothing is open yet, so this ends without Form_Unload and therefore saves no window size.
    EndWith(1);
    return;
  }
  ChartChannel = static_cast<qint16>(line.Channel);
  setWindowTitle(QStringLiteral("Chart: ") + ChartTitle + QStringLiteral(" ch-") +
                 QString::number(ChartChannel));

  if (!InitViewerForm()) {
    // startFailed_ makes Form_Unload end with exit code 1.
    startFailed_ = true;
    Form_Unload();
    return;
  }
  KvBatChart1->SetDefaultSavedir(mLibrary::AppPathSlash());
  // The chart data is opened only after the map opened.
  KvBatChart1->OpenData(mDBOperations::QXLogDBPath(ChartSlot),
                        mDBOperations::ChannelTableName(ChartChannel), kVoltageMode);
  tmrMap->start();
}

bool frmMain::InitViewerForm() {
  HelpFile = mLibrary::AppPathSlash() + QStringLiteral("Orvane.chm");
  const qint32 widthTw = StoredSizeTw(settingskeys::kKeyWidth, kDefaultWidthTw);
  const qint32 heightTw = StoredSizeTw(settingskeys::kKeyHeight, kDefaultHeightTw);
  startSize_ = QSize(Px(widthTw), Px(heightTw));
  ResizeOuter(startSize_.width(), startSize_.height());

  // A negative slot is rejected before any map name is built.
  if (ChartSlot >= 0 && mShareData::OpenSharedMap02(ChartSlot, settingskeys::ChartMapName(ChartSlot))) {
    mShareData::ReadSharedMap02(ChartSlot);
    // This makes the first tick that sees SamplingState 1 start the chart.
    SamplingStarted = false;
    return true;
  }
  mUi::MsgBox(QStringLiteral("Errors opening the Memory Files (02)! The program cannot work"),
              mUi::Buttons::OK, mUi::Icon::Critical);
  return false;
}

void frmMain::tmrMap_Timer() {
  mShareData::ReadSharedMap02(ChartSlot);
  const mShareData::ChartChannelEntry entry =
      mShareData::ChartLinkRecs[static_cast<std::size_t>(ChartSlot)].Channel(ChartChannel);
  if (entry.CloseRequest == 1) {
    Form_Unload();
    return;
  }
  // Only a change of state calls the chart; any SamplingState other than 0 or 1 leaves it as it
  // is.
  if (entry.SamplingState == 1 && !SamplingStarted) {
    KvBatChart1->StartSampling();
    SamplingStarted = true;
  } else if (entry.SamplingState == 0 && SamplingStarted) {
    KvBatChart1->StopSampling();
    SamplingStarted = false;
  }
}

// This is the frame's share of the outer size; it is zero where the window system gives no frame.
QSize frmMain::FrameExtra() const { return frameGeometry().size() - size(); }

void frmMain::ResizeOuter(int widthPx, int heightPx) {
  const QSize extra = FrameExtra();
  // The std::max keeps the inner size at least 1 pixel even when the frame is larger than asked.
  resize(std::max(1, widthPx - extra.width()), std::max(1, heightPx - extra.height()));
}

void frmMain::Form_Resize() {
  if (isMinimized()) return;
  // The smallest outer size is the window's minimum too, so the desktop
  // never makes it smaller.
  const QSize extra = FrameExtra();
  const int minW = std::max(1, Px(kMinWidthTw) - extra.width());
  const int minH = std::max(1, Px(kMinHeightTw) - extra.height());
  setMinimumSize(minW, minH);
  // For example, an outer width of 8000 twips is below 9000, so the inner width is raised to minW.
  if (Tw(frameGeometry().width()) < kMinWidthTw || Tw(frameGeometry().height()) < kMinHeightTw)
    resize(std::max(width(), minW), std::max(height(), minH));
  // The chart fills the whole inner area.
  KvBatChart1->setGeometry(0, 0, width(), height());
}

void frmMain::Form_Unload() {
  // closeEvent, the end signals and a close request in the record can each arrive here; only the
  // first one proceeds.
  if (unloading_) return;
  unloading_ = true;
  CloseViewer();
  EndWith(startFailed_ ? 1 : 0);
}

void frmMain::CloseViewer() {
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  tmrMap->stop();
  KvBatChart1->CloseData();
  mShareData::DeleteSharedMap02(ChartSlot);
  // A minimized, maximized or full-screen size is not stored as the next start size.
  if (!(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
    const QString app = QLatin1String(settingskeys::kAppOrvane);
    const QString section = QLatin1String(settingskeys::kSectionViewer);
    mLibrary::SaveSetting(app, section, QLatin1String(settingskeys::kKeyWidth),
                          QString::number(Tw(frameGeometry().width())));
    mLibrary::SaveSetting(app, section, QLatin1String(settingskeys::kKeyHeight),
                          QString::number(Tw(frameGeometry().height())));
  }
  QGuiApplication::restoreOverrideCursor();
}

void frmMain::EndWith(int exitCode) {
  // Stopping the timer first means no tick runs if an installed EndProcess returns.
  tmrMap->stop();
  EndProcess(exitCode);
}

void frmMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Form_Resize();
}

void frmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (centred_) return;
  centred_ = true;
  // The start size is applied again now that the frame is known, so the outer size matches the
  // stored value.
  if (startSize_.isValid()) ResizeOuter(startSize_.width(), startSize_.height());
  formgeometry::CentreOnScreen(this);
}

void frmMain::closeEvent(QCloseEvent* event) {
  // The event is accepted, but the process ends inside Form_Unload with the default EndProcess.
  event->accept();
  Form_Unload();
}

}  // namespace dravik
