/*
 * Builds the capacity meter's tool window in code. Its fixed client size is given in twips and
 * converted through the twips-per-pixel factor. Two checkable buttons in an exclusive QButtonGroup
 * switch between a pack frame and a single-cell frame of right-aligned value labels. The
 * constructor creates every widget and then calls Form_Load. Form_Load reads ChartWindowRect to
 * place the window, so that rectangle must be set before construction. It also stacks the two
 * frames and resets all twelve fields to "-". A click reaches optButton_Click with the button's
 * group id.
 */
#include "chart_control/frm_capacity.h"

#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QToolButton>

#include "common/form_geometry.h"
#include "common/mlibrary.h"

namespace glimora {

namespace {

using formgeometry::SetGeometryTw;

// Red sits in the low byte: RGB(192, 0, 0) is 192 and RGB(0, 0, 192) is 12582912.
constexpr qint32 RGB(int r, int g, int b) { return r + 256 * g + 65536 * b; }
// At 15 twips per pixel this client area is 255 × 97 pixels.
constexpr double kClientWidthTw = 3825, kClientHeightTw = 1455;

QLabel* Heading(QWidget* parent, const QString& text, double left, double top, double width,
                double height, bool centred, bool wrap = false) {
  auto* l = new QLabel(text, parent);
  l->setFont(mLibrary::FormFont(QStringLiteral("Arial"), 8.25, false));
  if (centred) l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  l->setWordWrap(wrap);
  SetGeometryTw(l, left, top, width, height);
  return l;
}

// Each value label starts as "-", bold and right-aligned in a 615 × 210 twip box. Its object name
// is the given name.
QLabel* Field(QWidget* parent, const QString& name, double left, double top, qint32 colour) {
  auto* l = new QLabel(QStringLiteral("-"), parent);
  l->setObjectName(name);
  l->setFont(mLibrary::FormFont(QStringLiteral("Arial"), 8.25, true));
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  formgeometry::SetTextColour(l, colour);
  SetGeometryTw(l, left, top, 615, 210);
  return l;
}

}  // namespace

// A function-local static: a single rectangle shared by every caller. It is an empty QRect until
// someone writes it.
QRect& ChartWindowRect() {
  static QRect rect;
  return rect;
}

frmCapacity::frmCapacity(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("frmCapacity"));
  // Closing the window deletes it, so any pointer kept to it must be dropped when it closes.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Capacity evaluation"));
  formgeometry::SetBackColour(this, RGB(255, 255, 255));
  const double twipsPerPixel = formgeometry::PixelsToTwips(1);
  setFixedSize(qRound(kClientWidthTw / twipsPerPixel), qRound(kClientHeightTw / twipsPerPixel));

  auto* group = new QButtonGroup(this);
  const char* captions[2] = {"Pack", "Single Cell"};
  for (int i = 0; i < 2; ++i) {
    optButton[i] = new QToolButton(this);
    optButton[i]->setObjectName(QStringLiteral("optButton%1").arg(i));
    optButton[i]->setText(QLatin1String(captions[i]));
    optButton[i]->setCheckable(true);
    optButton[i]->setFont(mLibrary::FormFont(QStringLiteral("Arial"), 8.25, true));
    SetGeometryTw(optButton[i], i == 0 ? 0 : 1920, 0, 1925, 375);
    group->addButton(optButton[i], i);
  }
  // "Pack" starts checked to match frame 0, the shown one. Frame 1 starts hidden.
  optButton[0]->setChecked(true);
  connect(group, &QButtonGroup::idClicked, this, [this](int id) { optButton_Click(id); });

  for (int i = 0; i < 2; ++i) {
    frCapacity[i] = new QFrame(this);
    frCapacity[i]->setObjectName(QStringLiteral("frCapacity%1").arg(i));
    formgeometry::SetBackColour(frCapacity[i], RGB(208, 255, 255));
  }
  SetGeometryTw(frCapacity[0], 0, 360, 3860, 1095);
  // Form_Load moves frame 1 onto frame 0's top-left, so the two pages occupy the same place.
  SetGeometryTw(frCapacity[1], 840, 600, 3860, 1095);
  frCapacity[1]->hide();

  QFrame* pack = frCapacity[0];
  Heading(pack, QStringLiteral("mAh"), 1530, 120, 495, 210, true);
  Heading(pack, QStringLiteral("Wh"), 2220, 120, 495, 210, true);
  Heading(pack, QStringLiteral("Charge capacity:"), 0, 360, 1455, 210, false);
  Heading(pack, QStringLiteral("Discharge capacity:"), 0, 720, 1455, 210, false);
  const qint32 blue = RGB(0, 0, 192), red = RGB(192, 0, 0);
  for (int k = 0; k < 2; ++k) {
    // Index 0 is the mAh column (left 1470) and index 1 the Wh column (left 2160). Charge sits on
    // the row at 360, discharge on the row at 720.
    tChCap[k] = Field(pack, QStringLiteral("tChCap%1").arg(k), k == 0 ? 1470 : 2160, 360, blue);
    tDchCap[k] = Field(pack, QStringLiteral("tDchCap%1").arg(k), k == 0 ? 1470 : 2160, 720, red);
  }

  QFrame* cells = frCapacity[1];
  const double headLeft[4] = {1200, 1875, 2565, 3240};
  const double fieldLeft[4] = {1080, 1755, 2445, 3120};
  for (int n = 0; n < 4; ++n) {
    Heading(cells, QStringLiteral("V%1").arg(n + 1), headLeft[n], 0, 375, 210, true);
    // The cell fields take indexes 2 to 5, so tChCap[n + 2] is cell V(n + 1).
    tChCap[n + 2] = Field(cells, QStringLiteral("tChCap%1").arg(n + 2), fieldLeft[n], 240, blue);
    tDchCap[n + 2] = Field(cells, QStringLiteral("tDchCap%1").arg(n + 2), fieldLeft[n], 810, red);
  }
  Heading(cells, QStringLiteral("Charge  capacity (Wh):"), 0, 30, 1095, 450, false, true);
  Heading(cells, QStringLiteral("Discharge capacity (Wh):"), 0, 600, 1095, 450, false, true);

  Form_Load();
}

void frmCapacity::Form_Load() {
  mLibrary::SetTopMost(this);
  // Right edge on the control's right edge, top on its top, size kept.
  const QRect& chart = ChartWindowRect();
  const int w = width(), h = height();
  // The window's right edge meets the control's right edge. With the control at x 100 and 800
  // wide, a 255-wide window goes to x 645.
  setGeometry(chart.x() + chart.width() - w, chart.y(), w, h);
  update();
  formgeometry::SetTopTw(frCapacity[1], formgeometry::TopTw(frCapacity[0]));
  formgeometry::SetLeftTw(frCapacity[1], formgeometry::LeftTw(frCapacity[0]));
  for (int k = 0; k < 6; ++k) {
    tChCap[size_t(k)]->setText(QStringLiteral("-"));
    tDchCap[size_t(k)]->setText(QStringLiteral("-"));
  }
}

void frmCapacity::optButton_Click(int index) {
  // Clicking the page already shown hides nothing and just shows it again.
  if (index == 0) frCapacity[1]->hide();
  if (index == 1) frCapacity[0]->hide();
  frCapacity[size_t(index)]->show();
}

}  // namespace glimora
