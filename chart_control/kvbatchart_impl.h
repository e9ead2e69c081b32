// The inside of the chart control KvBatChart: its state, child controls and
// procedures. Hidden in libGlimora.so; the tests reach it through ImplOf.
//
// Units: positions and sizes of the child controls in twips; times in seconds
// since the start of the charge; voltages in mV, currents in mA, temperatures
// in °C.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <memory>
#include <optional>
#include <span>

#include "chart_control/chart_builders.h"
#include "chart_control/frm_capacity.h"
#include "chart_control/kit/chart_kit.h"
#include "chart_control/kit/chart_viewer.h"
#include "chart_control/kvbatchart.h"
#include "chart_control/sample_reader.h"

class QButtonGroup;
class QFrame;
class QLabel;
class QScrollBar;
class QTimer;
class QToolButton;

namespace glimora {

// Title of the library's message boxes.
inline constexpr char kTitle[] = "Glimora";

// The folder of the library file (of the program, when the control is linked
// in statically), with a trailing "/".
QString LibraryFolder();
// Tests point the control at a folder of their own.
void SetLibraryFolder(const QString& folder);

struct AxisRange {
  qint32 max = 0;
  qint32 min = 0;
};
// The current axis from the smallest and largest current (mA), and the
// temperature axis from the smallest and largest temperature (°C); a null
// (no value) on either side gives the axis of a table without rows.
AxisRange CurrentAxis(double minCurrent, double maxCurrent);
AxisRange TemperatureAxis(double minTemp, double maxTemp);
// The pack-voltage axis from the data: 200 mV beyond the smallest and largest
// pack voltage; nullopt when there is no value.
std::optional<AxisRange> PackVoltageAxisFromData(double minVoltage, double maxVoltage);

// The smallest and largest value of a column, nulls skipped; NoValue while
// there is none.
struct ColumnExtremes {
  double min = chartkit::NoValue;
  double max = chartkit::NoValue;
  void Take(std::span<const double> values);
};

// Nearest whole number, a half to the even neighbour; a value beyond a 32-bit
// integer (an infinity too) is held at its end, as a damaged log can hold any
// number; one that is not a number gives 0. Every axis value and time of the
// control is made whole through here.
qint32 Whole(double value);

// A number in the patterns "0" (decimals 0) and "0.0" (decimals 1): rounded,
// halves away from zero; a leading minus only when the rounded value is not 0.
QString FormatFixed(double value, int decimals);
// The same in the user's locale (its decimal sign, no group separators).
QString FormatLocal(double value, int decimals);

// A field name as the CSV header holds it: as it stands, unless it holds a
// separator, a quote or a line break, which would split the header into more
// cells than the rows have; such a name is quoted, its quotes doubled.
QString CsvHeaderField(const QString& name);

// Index of x in values sorted either way; see the definition.
int FindSampleIndex(const chartkit::DoubleArray& values, double x);

class KvBatChartImpl : public QObject {
  Q_OBJECT

 public:
  explicit KvBatChartImpl(KvBatChart* control);
  ~KvBatChartImpl() override;

  // Public members of the control.
  void SetDefaultSavedir(const QString& sdir);
  void OpenData(const QString& smdb, const QString& stable, const QVariant& vm);
  void CloseData();
  void StartSampling();
  void StopSampling();
  void SetDebugMode(bool dm);

  // Event handlers.
  void UserControl_Initialize();
  void UserControl_Terminate();
  void UserControl_Resize();
  void tmrRefresh_Timer();
  void optChart_Click(int index);
  void ChartViewer_ViewPortChanged(int index, bool needUpdateChart, bool needUpdateImageMap);
  void HScrollBar_Change(int index);
  void VScrollBar_Change(int index);
  void cmdZoomExt_Click();
  void cmdZoomIn_Click();
  void cmdZoomOut_Click();
  void cmdScroll_Click();
  void optRuler_Click();
  void optCapRuler_Click();
  void cmdSaveData_Click();
  void cmdSavePic_Click();

  // Reads the table (resetView: the view ports show the whole range again);
  // hasData: at least one sample and a duration of at least 1 s. False with
  // error when the table could not be read; the state is then untouched.
  bool RefreshData(bool resetView, bool& hasData, localdb::DbError& error);
  void ShowSelectedChart();
  void EnableTools(bool on);
  void PaintBackgroundGradient(qint32 colorTop, qint32 colorBottom);
  void SetActivityColor(qint32 color);
  void InitViewers();

  // The chart builders and the hot-spot map: each chart is built for the
  // view port of its viewer and handed to it.
  void DrawVoltageCurrentChart();
  void DrawCellVoltageChart();
  void BuildImageMap(int index);
  // What the builders take from the control and the viewer `index`.
  ChartInputs InputsOf(int index) const;
  // Hands a built chart to viewer `index` and keeps its plot area and layers.
  void ShowChart(int index, BuiltChart built);
  // Mouse tools: the viewers' mouse usage for zoom and scroll (ending a
  // ruler mode), the ruler pointer and tool mode.
  void SetMouseTool(int usage);
  void SetRulerMode(const QString& cursorKey, qint16 mode);
  void ClearRulerMode();
  void HideRuler();
  void HideCapRuler();
  // Mouse read-out, the two measuring figures and the capacity meter. The
  // viewers' events: button mask 1 left, 2 right, 4 middle; x, y twips from
  // the viewer's top-left corner.
  void ChartViewer_MouseMove(int index, int button, int shift, float x, float y);
  void ChartViewer_MouseDown(int index, int button, int shift, float x, float y);
  void ChartViewer_MouseUp(int index, int button, int shift, float x, float y);
  void DrawRuler(bool show);
  void DrawCapRuler(bool show);
  void EvaluateCapacity();
  void ExportCSV();
  QString AskImageFileName();

  // ---- state
  chartkit::ChartApi* Api = nullptr;
  SampleReader DataRecordset;  // with its connection, DataConnection()
  const localdb::Connection& DataConnection() const { return DataRecordset.Connection(); }
  std::shared_ptr<chartkit::DataTable> SampleTable;
  chartkit::DoubleArray ColSec, ColV, ColI, ColV1, ColV2, ColV3, ColV4, ColT;
  qint32 SampleCount = 0;
  // Of ColV, ColI and ColT.
  std::array<ColumnExtremes, 3> Extremes;
  qint32 TimeStart = 0, Duration = 0;
  qint32 VoltAxisMax = 0, VoltAxisMin = 0;
  qint32 CurrAxisMax = 0, CurrAxisMin = 0;
  qint32 TempAxisMax = 0, TempAxisMin = 0;
  qint32 CellAxisMax = 0, CellAxisMin = 0;
  qint16 VoltageMode = 0;
  // A fixed pack range (mode 7 or 14) was once given; until then the pack
  // axis follows the data.
  bool VoltageModeGiven = false;
  qint16 SelectedChart = 0;
  bool Sampling = false;
  bool DebugMode = false;
  QString DefaultDir;
  // Per viewer: kToolNone, kToolRuler or kToolCapRuler.
  static constexpr qint16 kToolNone = 0, kToolRuler = 4, kToolCapRuler = 5;
  std::array<qint16, 2> ToolMode{0, 0};
  // Twips in the control.
  QPointF RulerStart, RulerEnd, RulerAnchor;
  bool RulerDragging = false;
  std::array<QRect, 2> PlotArea;
  // A failed timer refresh was reported; the next failure is not, until a
  // refresh succeeds again.
  bool RefreshFailureShown = false;
  // The file that OpenData was given while it did not exist yet (a chart
  // viewer started before the back-end made its sample database): the
  // refresh timer opens it once its table can be read.
  QString PendingFile, PendingTable;

  // How often each chart was asked to draw (tests count the drawings).
  std::array<int, 2> DrawCount{0, 0};
  // The picture behind the plots, drawn when the file exists; empty: none.
  QString LogoFile;
  // What each viewer's chart was drawn with. Each chart keeps its own layers
  // and tooltip time format: drawing one chart leaves the other's hot spots
  // as they are. The chart is kept with the layers that live in it.
  struct DrawnChart {
    std::shared_ptr<chartkit::Chart> chart;
    // Viewer 0: voltage, current, temperature; viewer 1: cells 1 to 4,
    // temperature.
    std::vector<chartkit::LineLayer*> layers;
    std::vector<QString> hotSpotTexts;  // "title='...'" of each layer
    QString HotSpotTimeFormat;
    double thinningRatio = 0;  // samples per group, 0: every sample drawn
  };
  std::array<DrawnChart, 2> Drawn;

  // ---- child controls
  KvBatChart* UserControl;
  QToolButton *cmdZoomExt, *cmdZoomIn, *cmdZoomOut, *cmdScroll, *optRuler, *optCapRuler,
      *cmdSavePic, *cmdSaveData;
  QFrame* Frame3;
  std::array<QToolButton*, 2> optChart;
  std::array<QFrame*, 2> Label1;
  std::array<QLabel*, 3> lMouse, lMousePos;
  QFrame* shActivity;
  std::array<QLabel*, 2> lblActivity;
  QLabel* lDebug;
  std::array<QFrame*, 2> frChart;
  std::array<chartkit::ChartViewer*, 2> ChartViewer;
  std::array<QScrollBar*, 2> HScrollBar, VScrollBar;
  std::array<QLabel*, 2> lblNoData;
  QTimer* tmrRefresh;
  // The measuring figures: four cyan lines and two text boxes over the
  // viewers; RulerText holds each box's text as written (lines end CR LF).
  QFrame *lineVL, *lineVR, *lineHT, *lineHB;
  std::array<QLabel*, 2> tRulerText;
  std::array<QString, 2> RulerText;
  QLabel* lblAutoSize;  // hidden; its font measures the boxes' texts
  QButtonGroup* rulerGroup;
  QButtonGroup* chartGroup;
  // The pointer pictures by key: "ZIn", "NoZ", "ZOut", "Pan".
  QPixmap ImgLIcon(const QString& key) const;
  QPointer<frmCapacity> capacityWindow;

 private:
  void CreateControls();
  // The scroll bars' ranges and the tool buttons' handlers.
  void CreateViewPortTools();
  // The measuring figures and the viewers' mouse events.
  void CreateRulerControls();
  // Sizes box `index` to its text (see the definition).
  void SizeRulerText(int index);
  // The two vertical lines between RulerStart and RulerEnd; the figure's
  // left, top, width and height (twips).
  std::array<double, 4> PlaceVerticals();
  // The error path of OpenData.
  void OpenDataFailed(localdb::DbError error);
  bool OpenPendingFile();
};

// The recipes of the two charts over the control's columns and axis ranges.
ChartRecipe VoltageCurrentRecipe(const KvBatChartImpl& c);
ChartRecipe CellVoltageRecipe(const KvBatChartImpl& c);

}  // namespace glimora

glimora::KvBatChartImpl& ImplOf(KvBatChart& control);
