// The capacity meter on small sample tables whose sums are known, its window,
// and one real drag of the capacity ruler over a drawn chart.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>
#include <tuple>

#include "tests/chart_control/chart_fixture.h"

namespace {

using namespace charttest;

// Rows every `step` s from `from` to `to` inclusive, at current i and pack v.
QList<Sample> Level(int from, int to, int step, int i, int v = 8000) {
  QList<Sample> rows;
  for (int s = from; s <= to; s += step) rows.append(Sample{s, v, i});
  return rows;
}

// Fields in the order: charge mAh, charge Wh, discharge mAh, discharge Wh,
// charge V1, discharge V1.
struct Fields {
  QString chCap, chWh, dchCap, dchWh, chCell1, dchCell1;
  bool operator==(const Fields&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << f.chCap.toStdString() << " " << f.chWh.toStdString() << " "
            << f.dchCap.toStdString() << " " << f.dchWh.toStdString() << " "
            << f.chCell1.toStdString() << " " << f.dchCell1.toStdString();
}

class CapacityTest : public ChartTest {
 protected:
  void Open(const QList<Sample>& rows, const QString& name = "cap.db") {
    path_ = MakeSampleDb(name, rows);
    Impl().LogoFile.clear();
    Control().OpenData(path_, "B1", 7);
  }
  // The meter with the ruler's two ends at these times: a plot as many
  // pixels wide as the duration, so that x twips read x / 15 s.
  Fields Evaluate(double anchorSec, double endSec) {
    auto& c = Impl();
    c.PlotArea[size_t(c.SelectedChart)] = QRect(0, 0, c.Duration, 100);
    c.ChartViewer[size_t(c.SelectedChart)]->SetViewPortLeft(0);
    c.ChartViewer[size_t(c.SelectedChart)]->SetViewPortWidth(1);
    c.RulerAnchor = QPointF(anchorSec * 15, 0);
    c.RulerEnd = QPointF(endSec * 15, 0);
    c.EvaluateCapacity();
    return Read();
  }
  Fields Read() {
    auto& w = *Impl().capacityWindow;
    return {w.tChCap[0]->text(), w.tChCap[1]->text(), w.tDchCap[0]->text(),
            w.tDchCap[1]->text(), w.tChCap[2]->text(), w.tDchCap[2]->text()};
  }
  QString path_;
};

TEST_F(CapacityTest, SumsOverTheWidenedSpan) {
  struct Case {
    const char* what;
    QList<Sample> rows;
    double anchor, end;
    Fields want;
  } cases[] = {
      // 3600 s at 1000 mA, 8000 mV (cells 3000 mV): 1000 mAh, 8.0 Wh, 3.0 Wh per cell.
      {"an hour charging", Level(0, 3600, 1, 1000), 1, 3599, {"1000", "8.0", "-", "-", "3.0", "-"}},
      // 0..720 s at -500 mA.
      {"discharging", Level(0, 3600, 1, -500), 1, 719, {"-", "-", "100", "0.8", "-", "0.3"}},
      // 2 s samples: A 101 starts at 100, B 199 ends at 202: 102 s at 3600 mA.
      {"widened to neighbours", Level(0, 1000, 2, 3600), 101, 199, {"102", "0.8", "-", "-", "0.3", "-"}},
      // A half goes to the even neighbour: 100.5 searches from 100 (start 98),
      // 101.5 from 102 (start 100); end 110 -> 112.
      {"100.5", Level(0, 1000, 2, 3600), 100.5, 110, {"14", "0.1", "-", "-", "0.0", "-"}},
      {"101.5", Level(0, 1000, 2, 3600), 101.5, 110, {"12", "0.1", "-", "-", "0.0", "-"}},
      // An anchor left of the first sample starts at the first.
      {"before the first", Level(100, 200, 10, 3600), -50, 150, {"60", "0.5", "-", "-", "0.2", "-"}},
      // After the last sample: one row, nothing summed.
      {"after the last", Level(0, 100, 2, 3600), 500, 600, {"-", "-", "-", "-", "-", "-"}},
      {"one row", Level(0, 0, 1, 3600), 0, 0, {"-", "-", "-", "-", "-", "-"}},
      // An end left of the anchor never widens backwards: 100 to the next row.
      {"leftward", Level(0, 1000, 2, 3600), 101, 0, {"2", "0.0", "-", "-", "0.0", "-"}},
      // Below half a unit: 1 s at 1000 mA = 0.28 mAh, 0.0022 Wh.
      {"tiny", Level(0, 1, 1, 1000), 0, 1, {"0", "0.0", "-", "-", "0.0", "-"}},
      // The later sample decides: discharging then charging counts as charge.
      {"later sample positive", {Sample{0, 8000, -1000}, Sample{3600, 8000, 1000}}, 0, 3600,
       {"1000", "8.0", "-", "-", "3.0", "-"}},
      {"later sample 0", {Sample{0, 8000, 1000}, Sample{3600, 8000, 0}}, 0, 3600,
       {"-", "-", "-", "-", "-", "-"}},
  };
  int n = 0;
  for (const Case& k : cases) {
    Open(k.rows, QStringLiteral("cap%1.db").arg(n++));
    EXPECT_EQ(Evaluate(k.anchor, k.end), k.want) << k.what;
    // The table is left without a restriction.
    EXPECT_TRUE(Impl().capacityWindow->isVisible());
  }
}

TEST_F(CapacityTest, NullsCountAsZero) {
  Open({Sample{0, 8000, 1000}, Sample{1800, 8000, 1000}, Sample{3600, 8000, 1000}});
  ASSERT_TRUE(Exec(path_, "UPDATE B1 SET V1 = NULL, V2 = NULL, V3 = NULL, V4 = NULL"));
  ASSERT_TRUE(Exec(path_, "UPDATE B1 SET I = NULL WHERE Sec = 3600"));
  const Fields f = Evaluate(0, 3600);
  // Only 0..1800 at 1000 mA counts; the null current adds nothing anywhere.
  EXPECT_EQ(f, (Fields{"500", "4.0", "-", "-", "-", "-"}));
  auto& w = *Impl().capacityWindow;
  for (int k = 2; k < 6; ++k) EXPECT_EQ(w.tChCap[size_t(k)]->text(), "-");
}

TEST_F(CapacityTest, NoTableOrNoRowsShowsDashes) {
  auto& c = Impl();
  Control();
  c.EvaluateCapacity();
  ASSERT_TRUE(c.capacityWindow);
  EXPECT_EQ(Read(), (Fields{"-", "-", "-", "-", "-", "-"}));
  c.HideCapRuler();
  EXPECT_FALSE(c.capacityWindow);

  Open({});
  EXPECT_EQ(Evaluate(0, 10), (Fields{"-", "-", "-", "-", "-", "-"}));
}

TEST_F(CapacityTest, WindowSitsAtTheTopRightAndSwitchesPages) {
  Open(Level(0, 100, 10, 1000));
  Evaluate(0, 100);
  auto& c = Impl();
  glimora::frmCapacity& w = *c.capacityWindow;
  EXPECT_EQ(w.windowTitle(), "Capacity evaluation");
  EXPECT_EQ(w.size(), QSize(255, 97));
  const QPoint topRight = Control().mapToGlobal(QPoint(Control().width(), 0));
  // A window manager may place a tool window elsewhere; offscreen it stays.
  EXPECT_EQ(w.geometry().x() + w.width(), topRight.x());
  EXPECT_EQ(w.geometry().y(), topRight.y());
  EXPECT_TRUE(w.frCapacity[0]->isVisible());
  EXPECT_FALSE(w.frCapacity[1]->isVisible());
  w.optButton[1]->click();
  EXPECT_TRUE(w.frCapacity[1]->isVisible());
  EXPECT_FALSE(w.frCapacity[0]->isVisible());
  EXPECT_EQ(w.frCapacity[1]->geometry(), w.frCapacity[0]->geometry());
  // A later evaluation keeps the page and the window.
  glimora::frmCapacity* before = &w;
  Evaluate(0, 50);
  EXPECT_EQ(c.capacityWindow.data(), before);
  EXPECT_TRUE(w.frCapacity[1]->isVisible());
  w.optButton[0]->click();
  EXPECT_TRUE(w.frCapacity[0]->isVisible());
  EXPECT_FALSE(w.frCapacity[1]->isVisible());

  QDir().mkpath(ORVANE_TEST_OUTPUT_DIR);
  EXPECT_TRUE(w.grab().save(ORVANE_TEST_OUTPUT_DIR "/chart_control_capacity_window.png"));
}

// The capacity ruler dragged over part of a drawn chart that fills the
// control: its figure and its time span in the picture.
TEST_F(CapacityTest, Screenshot) {
  Open(Level(0, 3600, 10, 1000));
  auto& c = Impl();
  auto* v = c.ChartViewer[0];
  ASSERT_EQ(v->width() + c.VScrollBar[0]->width(), Control().width());
  c.optCapRuler->click();
  const QRect plot = c.PlotArea[0];
  ASSERT_FALSE(plot.isEmpty());
  const double y = plot.top() + plot.height() * 0.4;  // clear of the drawn lines
  const QPointF from(plot.left() + plot.width() * 0.3, y);
  const QPointF to(plot.left() + plot.width() * 0.7, y);
  for (const auto& [type, at, button, buttons] :
       {std::tuple{QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::MouseButtons(Qt::LeftButton)},
        std::tuple{QEvent::MouseMove, to, Qt::NoButton, Qt::MouseButtons(Qt::LeftButton)},
        std::tuple{QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::MouseButtons(Qt::NoButton)}}) {
    QMouseEvent event(type, at, v->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(v, &event);
  }
  ASSERT_TRUE(c.capacityWindow);
  EXPECT_TRUE(c.lineHT->isVisible());
  EXPECT_TRUE(c.RulerText[1].startsWith("dt:")) << c.RulerText[1].toStdString();
  QDir().mkpath(ORVANE_TEST_OUTPUT_DIR);
  EXPECT_TRUE(Control().grab().save(ORVANE_TEST_OUTPUT_DIR "/chart_control_capacity_ruler.png"));
}

TEST_F(CapacityTest, ARealDragOverEitherDrawnChart) {
  struct Case {
    int chart;
    QRect plot;  // of a 610 x 398 px viewer
    const char* time;
    Fields want;
  } cases[] = {
      // 41 px reads 7.2 s (start 6), 539 px 3592.8 s (end 3594): 3588 s at 1000 mA.
      {0, QRect(40, 55, 500, 300), "dt:3586sec [59.8min]", {"997", "8.0", "-", "-", "3.0", "-"}},
      // The cell chart's plot is 30 px wider: 41 px reads 6.8 s (start 6),
      // 539 px 3389.4 s (end 3390): 3384 s.
      {1, QRect(40, 55, 530, 300), "dt:3383sec [56.4min]", {"940", "7.5", "-", "-", "2.8", "-"}},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.chart);
    control_.reset();
    Open(Level(0, 3600, 1, 1000), QStringLiteral("drag%1.db").arg(n++));
    auto& c = Impl();
    c.optChart[size_t(k.chart)]->click();
    auto* v = c.ChartViewer[size_t(k.chart)];
    v->resize(610, 398);
    v->UpdateViewPort(true, false);
    ASSERT_EQ(c.PlotArea[size_t(k.chart)], k.plot);
    c.optCapRuler->click();
    auto mouse = [&](QEvent::Type type, QPointF px, Qt::MouseButton b, Qt::MouseButtons bs) {
      QMouseEvent event(type, px, v->mapToGlobal(px), b, bs, Qt::NoModifier);
      QCoreApplication::sendEvent(v, &event);
    };
    mouse(QEvent::MouseButtonPress, QPointF(41, 200), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, QPointF(539, 200), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(c.RulerText[1], k.time);
    mouse(QEvent::MouseButtonRelease, QPointF(539, 200), Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(c.capacityWindow);
    EXPECT_EQ(Read(), k.want);
  }
}

}  // namespace
