// The capacity meter's tool window: charge and discharge of the pack (mAh,
// Wh) on the page "Pack", energy of cells V1 to V4 (Wh) on "Single Cell".
// Loaded by the first evaluation over the top-right corner of the chart
// control, kept on top; closed by the control when the capacity ruler ends.
#pragma once

#include <QRect>
#include <QWidget>
#include <array>

class QFrame;
class QLabel;
class QToolButton;

namespace glimora {

// The screen rectangle of the chart control that the window is placed
// against when it is loaded, in screen pixels.
QRect& ChartWindowRect();

class frmCapacity : public QWidget {
  Q_OBJECT

 public:
  explicit frmCapacity(QWidget* parent = nullptr);

  // Placement, the "Pack" page and "-" in every field.
  void Form_Load();
  void optButton_Click(int index);

  std::array<QToolButton*, 2> optButton{};
  std::array<QFrame*, 2> frCapacity{};
  // 0, 1: pack mAh and Wh; 2 to 5: cells V1 to V4, Wh.
  std::array<QLabel*, 6> tChCap{}, tDchCap{};
};

}  // namespace glimora
