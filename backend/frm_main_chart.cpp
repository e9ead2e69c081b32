// The battery grid under the mouse: the chart button in the header cell of
// every battery column, the tips of the header and status rows, and the start
// of a chart viewer for the channel whose button was pressed and let go.
#include <QMouseEvent>
#include <tuple>

#include "backend/form_units.h"
#include "backend/frm_main.h"
#include "common/mlibrary.h"
#include "common/mqxprocess.h"
#include "common/mshare_data.h"
#include "common/text_blanks.h"

namespace {

// Program file of the chart viewer, in the program folder.
constexpr char kChartViewerProgram[] = "Dravik";

// The row and column whose cell holds a point of the grid's viewport, -1 for
// none. A column of width 0 (a channel the charger lacks) is never under the
// point, and the scroll offset is that of the view as it is drawn.
std::pair<int, int> CellAt(const FlexGrid* grid, const QPoint& p) {
  int row = -1;
  int col = -1;
  const FlexGridModel* m = grid->Model();
  for (int r = 0; r < m->Rows() && row < 0; ++r) {
    const int top = grid->rowViewportPosition(r);
    if (grid->rowHeight(r) > 0 && p.y() >= top && p.y() < top + grid->rowHeight(r)) row = r;
  }
  for (int c = 0; c < m->Cols() && col < 0; ++c) {
    const int left = grid->columnViewportPosition(c);
    if (grid->columnWidth(c) > 0 && p.x() >= left && p.x() < left + grid->columnWidth(c)) col = c;
  }
  if (row < 0 || col < 0) return {-1, -1};
  return {row, col};
}

}  // namespace

void frmMain::BatteryGridMouseEvent(QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseMove)
    return;
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint p = mouse->position().toPoint();
  std::tie(BatMouseRow, BatMouseCol) = CellAt(grBat, p);
  const float x = static_cast<float>(PixelsToTwips(p.x()));
  const float y = static_cast<float>(PixelsToTwips(p.y()));
  const int button = static_cast<int>(type == QEvent::MouseMove ? mouse->buttons() : mouse->button());
  // Buttons as Qt numbers them are the window's own (1 left, 2 right, 4
  // middle); the keys become 1 Shift, 2 Ctrl, 4 Alt.
  const Qt::KeyboardModifiers keys = mouse->modifiers();
  const int shift = (keys & Qt::ShiftModifier ? 1 : 0) | (keys & Qt::ControlModifier ? 2 : 0) |
                    (keys & Qt::AltModifier ? 4 : 0);
  if (type == QEvent::MouseButtonPress) grBat_MouseDown(button, shift, x, y);
  else if (type == QEvent::MouseButtonRelease) grBat_MouseUp(button, shift, x, y);
  else grBat_MouseMove(button, shift, x, y);
}

void frmMain::HitTestBatteryHeader(float x, float y, bool& Result) {
  Q_UNUSED(x);
  Q_UNUSED(y);
  Result = BatMouseRow == 0 && BatMouseCol >= 1;
}

void frmMain::grBat_MouseDown(int Button, int Shift, float x, float y) {
  Q_UNUSED(Button);
  Q_UNUSED(Shift);
  bool overHeader = false;
  HitTestBatteryHeader(x, y, overHeader);
  if (!overHeader || BatMouseCol > ::kChannelCount) return;
  // Battery columns are the channels in order, hidden ones included, so the
  // column under the pointer is the channel wherever the grid is scrolled and
  // whichever channels the charger lacks.
  PressedChannel = static_cast<int16_t>(BatMouseCol);
  SetChartButtonPicture(PressedChannel, false);
}

void frmMain::grBat_MouseUp(int Button, int Shift, float x, float y) {
  Q_UNUSED(Button);
  Q_UNUSED(Shift);
  Q_UNUSED(x);
  Q_UNUSED(y);
  if (PressedChannel <= 0) return;
  SetChartButtonPicture(PressedChannel, true);
  OpenChartViewer(PressedChannel);
  PressedChannel = 0;
}

void frmMain::grBat_MouseMove(int Button, int Shift, float x, float y) {
  Q_UNUSED(Button);
  Q_UNUSED(Shift);
  bool overHeader = false;
  HitTestBatteryHeader(x, y, overHeader);
  QString tip;
  if (overHeader) {
    tip = QStringLiteral("Click to watch the chart");
  } else if (BatMouseRow == 1 && BatMouseCol >= 1 && BatMouseCol <= ::kChannelCount) {
    const auto channel = static_cast<int16_t>(BatMouseCol);
    if (Battery(channel).BatteryPresent) tip = BatteryStatusHint(channel);
  }
  if (BatTooltip) BatTooltip->SetToolText(grBat, tip);
}

void frmMain::OpenChartViewer(int16_t Channel) {
  using namespace mShareData;
  if (Channel < 1 || Channel > ::kChannelCount || Slot < 0 || Slot >= kSlotCount) return;
  ChartChannelEntry& entry = ChartLinkRecs[Slot].Channel(Channel);
  entry.CloseRequest = 0;
  entry.SamplingState = Battery(Channel).Logging ? 1 : 0;
  // Only this channel's entry: the other channels' fields in the map stay
  // as their writers left them.
  WriteSharedMap02(Slot, CloseRequestField(Channel) | SamplingStateField(Channel));

  // Slot, channel and title go as separate arguments, so the title may hold
  // any character without quoting.
  const QString title =
      textblanks::TrimBlanks(ChargerInfo.Model) + QStringLiteral(" #") + textblanks::TrimBlanks(ChargerInfo.Serial);
  qint32 window = 0;
  mQXProcess::ProcessInformation info;
  mQXProcess::StartProcess(mLibrary::AppPathSlash() + QLatin1String(kChartViewerProgram),
                           {QString::number(Slot), QString::number(Channel), title}, window, info,
                           mQXProcess::SW_SHOWNORMAL);
}
