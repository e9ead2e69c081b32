/*
 * Tests clsTooltip, which stays inert until Create gives it a TooltipWindow on a form, then keeps
 * tools (widgets with text) and shows the tip on its own initial, auto-pop and reshow timers. The
 * helpers deliver enter, move, leave and press events synchronously with sendEvent, so no real
 * cursor is involved. They then spin the event loop so that the tip's timers can fire. Each
 * fixture test uses a 400x300 form with three 100x100 controls in a row. Colours use the red-low
 * packing of WinRgb.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QThread>
#include <functional>
#include <memory>

#include "common/clstooltip.h"
#include "tests/support/qt_app.h"

namespace {

// Runs the event loop until pred holds or timeoutMs pass; the result of pred.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
  // Each turn processes events for up to 5 ms and sleeps 2 ms. pred is checked once more after the
  // loop, so a condition that became true on the last turn still counts.
  QElapsedTimer clock;
  clock.start();
  while (!pred() && clock.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  return pred();
}

// Keeps the event loop running for ms and says whether pred ever held.
bool EverDuring(const std::function<bool()>& pred, int ms) {
  QElapsedTimer clock;
  clock.start();
  bool seen = false;
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    seen = seen || pred();
    QThread::msleep(2);
  }
  return seen;
}

void SendEnter(QWidget* w, QPoint local = QPoint(10, 10)) {
  // The same local point is passed as the window position; the global position comes from
  // mapToGlobal so that the tip can place itself.
  QEnterEvent event(local, local, w->mapToGlobal(local));
  QCoreApplication::sendEvent(w, &event);
}

void SendMove(QWidget* w, QPoint local = QPoint(12, 12)) {
  QMouseEvent event(QEvent::MouseMove, local, w->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(w, &event);
}

void SendLeave(QWidget* w) {
  QEvent event(QEvent::Leave);
  QCoreApplication::sendEvent(w, &event);
}

void SendPress(QWidget* w, QPoint local = QPoint(12, 12)) {
  QMouseEvent event(QEvent::MouseButtonPress, local, w->mapToGlobal(local), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &event);
}

constexpr qint32 WinRgb(int r, int g, int b) { return r + 256 * g + 65536 * b; }

class TooltipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::EnsureQApplication();
    form_ = std::make_unique<QWidget>();
    form_->resize(400, 300);
    for (int i = 0; i < 3; ++i) {
      controls_[i] = new QWidget(form_.get());
      controls_[i]->setGeometry(10 + 120 * i, 10, 100, 100);
    }
    form_->show();
  }

  // hwnd() is null before Create and after the form is gone, so visibility is checked only after
  // that.
  bool TipVisible() const { return tip_.hwnd() && tip_.hwnd()->isVisible(); }

  // A tip made the way the back-end's windows make theirs.
  void CreateTip(qint32 initial, qint32 autoPop, qint32 reshow) {
    // Kind 3 is the initial delay, kind 2 the time a tip stays up, and kind 1 the reshow delay, as
    // the delay test reads them back.
    ASSERT_TRUE(tip_.Create(form_.get()));
    tip_.SetDelayTime(3, initial);
    tip_.SetDelayTime(2, autoPop);
    tip_.SetDelayTime(1, reshow);
  }

  std::unique_ptr<QWidget> form_;
  QWidget* controls_[3] = {};
  clsTooltip tip_;
};

// Before Create, every setter is ignored, every getter answers 0 or an empty string, and AddTool
// and RemoveTool fail.
TEST_F(TooltipTest, EveryMemberIsInertBeforeCreate) {
  EXPECT_EQ(tip_.hwnd(), nullptr);
  EXPECT_FALSE(tip_.AddTool(controls_[0], form_.get(), "text"));
  EXPECT_FALSE(tip_.RemoveTool(controls_[0]));
  tip_.SetBackColor(123);
  tip_.SetForeColor(456);
  tip_.SetDelayTime(3, 100);
  tip_.SetMargin(0, 5);
  tip_.SetMaxTipWidth(250);
  tip_.SetToolText(controls_[0], "x");
  tip_.SetTextFont(QFont("Arial", 9));
  EXPECT_EQ(tip_.BackColor(), 0);
  EXPECT_EQ(tip_.ForeColor(), 0);
  EXPECT_EQ(tip_.DelayTime(3), 0);
  EXPECT_EQ(tip_.Margin(0), 0);
  EXPECT_EQ(tip_.MaxTipWidth(), 0);
  EXPECT_EQ(tip_.ToolCount(), 0);
  EXPECT_EQ(tip_.ToolText(controls_[0]), "");
}

// A second Create keeps the same window. A duplicate AddTool fails and keeps the first text. An
// empty text becomes "Tool3" for the third tool added. A widget that is not a tool reads as empty
// and is not added by SetToolText. Text is cut at an embedded NUL.
TEST_F(TooltipTest, ToolsAreAddedOnceRetextedAndRemoved) {
  ASSERT_TRUE(tip_.Create(form_.get()));
  TooltipWindow* window = tip_.hwnd();
  ASSERT_TRUE(tip_.Create(form_.get()));
  EXPECT_EQ(tip_.hwnd(), window);

  EXPECT_TRUE(tip_.AddTool(controls_[0], form_.get(), "first"));
  EXPECT_FALSE(tip_.AddTool(controls_[0], form_.get(), "again"));
  EXPECT_EQ(tip_.ToolCount(), 1);
  EXPECT_EQ(tip_.ToolText(controls_[0]), "first");
  EXPECT_TRUE(tip_.AddTool(controls_[1], form_.get(), "second"));
  EXPECT_TRUE(tip_.AddTool(controls_[2], form_.get(), ""));
  EXPECT_EQ(tip_.ToolText(controls_[2]), "Tool3");

  QWidget without(form_.get());
  EXPECT_EQ(tip_.ToolText(&without), "");
  tip_.SetToolText(&without, "ignored");
  EXPECT_EQ(tip_.ToolCount(), 3);

  tip_.SetToolText(controls_[0], QString::fromLatin1("up to\0here", 10));
  EXPECT_EQ(tip_.ToolText(controls_[0]), "up to");

  EXPECT_TRUE(tip_.RemoveTool(controls_[1]));
  EXPECT_FALSE(tip_.RemoveTool(controls_[1]));
  EXPECT_EQ(tip_.ToolCount(), 2);
  EXPECT_EQ(tip_.ToolText(controls_[1]), "");
}

// Max width reads -1 after Create and after being set to 0. The margin indices map to QMargins as
// 0 left, 1 top, 2 right, 3 bottom, so the four calls give (2, 1, 3, 2); index 4 is ignored and
// reads 0. Colours round-trip: WinRgb(255, 210, 127) is 0x7FD2FF.
TEST_F(TooltipTest, WidthsMarginsDelaysAndColours) {
  ASSERT_TRUE(tip_.Create(form_.get()));
  EXPECT_EQ(tip_.MaxTipWidth(), -1);
  tip_.SetMaxTipWidth(250);
  EXPECT_EQ(tip_.MaxTipWidth(), 250);
  tip_.SetMaxTipWidth(0);
  EXPECT_EQ(tip_.MaxTipWidth(), -1);

  tip_.SetMargin(1, 1);
  tip_.SetMargin(3, 2);
  tip_.SetMargin(0, 2);
  tip_.SetMargin(2, 3);
  tip_.SetMargin(4, 99);
  EXPECT_EQ(tip_.hwnd()->GetMargin(), QMargins(2, 1, 3, 2));
  EXPECT_EQ(tip_.Margin(2), 3);
  EXPECT_EQ(tip_.Margin(4), 0);

  tip_.SetDelayTime(6, 3000);  // kind 6 is kind 2: the time a tip stays up
  EXPECT_EQ(tip_.DelayTime(2), 3000);
  // Kind 0 at 300 sets the initial delay to 300 and the reshow delay to a fifth of it, 60, and
  // leaves the 3000 stay time alone.
  tip_.SetDelayTime(0, 300);
  EXPECT_EQ(tip_.DelayTime(0), 300);
  EXPECT_EQ(tip_.DelayTime(3), 300);
  EXPECT_EQ(tip_.DelayTime(2), 3000);
  EXPECT_EQ(tip_.DelayTime(1), 60);
  // A negative delay restores the initial delay of 500.
  tip_.SetDelayTime(3, -1);
  EXPECT_EQ(tip_.DelayTime(3), 500);

  tip_.SetBackColor(WinRgb(255, 210, 127));
  tip_.SetForeColor(WinRgb(0, 0, 255));
  EXPECT_EQ(tip_.BackColor(), 0x7FD2FF);
  EXPECT_EQ(tip_.ForeColor(), 0xFF0000);
}

// The heights fit -round(points * dpi / 72): 9.5 pt at 96 dpi is 12.67, giving -13; 12 pt at 120
// dpi gives -20; 0 stays 0.
TEST(TooltipFont, HeightFromPointsAndFaceName) {
  struct Row {
    double points;
    int dpi;
    qint32 height;
  };
  const Row rows[] = {
      {8.25, 96, -11}, {9, 96, -12}, {8.5, 96, -11}, {9.5, 96, -13}, {12, 120, -20}, {0, 96, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.points);
    EXPECT_EQ(mTooltipDefs_472::FontHeightFromPoints(r.points, r.dpi), r.height);
  }

  testsupport::EnsureQApplication();
  QWidget window;
  QFont arial("Arial");
  arial.setPointSizeF(9);
  arial.setBold(true);
  arial.setUnderline(true);
  const QFont made = mTooltipDefs_472::CreateFontFromStdFont(&window, arial);
  EXPECT_EQ(made.pixelSize(), -mTooltipDefs_472::FontHeightFromPoints(9, window.logicalDpiY()));
  EXPECT_TRUE(made.bold());
  EXPECT_TRUE(made.underline());
  EXPECT_FALSE(made.italic());
  // Arial is drawn with its metric twin.
  EXPECT_EQ(QFontInfo(made).family(), "Liberation Sans");

  // A family name longer than 31 characters is cut to 31, and an explicit pixel size passes
  // through unchanged.
  QFont longName(QString(40, u'x'));
  longName.setPixelSize(13);
  const QFont cut = mTooltipDefs_472::CreateFontFromStdFont(&window, longName);
  EXPECT_EQ(cut.family().size(), 31);
  EXPECT_EQ(cut.pixelSize(), 13);
}

// Initial 150 ms, stay 400 ms, reshow 50 ms. The tip must not show synchronously and must appear
// no sooner than about 150 ms, at the mouse's global point moved down by kCursorOffset.
TEST_F(TooltipTest, TipWaitsShowsAndPopsOnItsOwnTimes) {
  CreateTip(150, 400, 50);
  ASSERT_TRUE(tip_.AddTool(controls_[0], form_.get(), "Retrieving charger status..."));
  QElapsedTimer clock;
  clock.start();
  SendEnter(controls_[0]);
  SendMove(controls_[0], QPoint(20, 30));
  EXPECT_FALSE(TipVisible());
  ASSERT_TRUE(WaitUntil([&] { return TipVisible(); }, 2000));
  EXPECT_GE(clock.elapsed(), 140);
  EXPECT_EQ(tip_.hwnd()->ShownText(), "Retrieving charger status...");
  EXPECT_EQ(tip_.hwnd()->pos(),
            controls_[0]->mapToGlobal(QPoint(20, 30)) + QPoint(0, TooltipWindow::kCursorOffset));

  // Moving inside the tool keeps the tip up until its time is over.
  SendMove(controls_[0], QPoint(25, 30));
  EXPECT_TRUE(TipVisible());
  ASSERT_TRUE(WaitUntil([&] { return !TipVisible(); }, 2000));
  // A move inside the tool does not restart the stay time, so the tip goes about 400 ms after it
  // appeared.
  EXPECT_GE(clock.elapsed(), 140 + 390);

  // Once popped, no tip while the mouse stays in the tool ...
  SendMove(controls_[0], QPoint(30, 30));
  EXPECT_FALSE(EverDuring([&] { return TipVisible(); }, 400));
  // ... and a new one after it left and came back.
  SendLeave(controls_[0]);
  SendEnter(controls_[0]);
  EXPECT_TRUE(WaitUntil([&] { return TipVisible(); }, 2000));
  SendLeave(controls_[0]);
  EXPECT_FALSE(TipVisible());
}

// An empty text shows no tip even though the 50 ms initial delay passes several times within 300
// ms.
TEST_F(TooltipTest, EmptyTextShowsNothingAndTextFollowsTheMouse) {
  CreateTip(50, 5000, 50);
  ASSERT_TRUE(tip_.AddTool(controls_[0], form_.get(), "Click to watch the chart"));
  tip_.SetToolText(controls_[0], "");
  SendEnter(controls_[0]);
  SendMove(controls_[0]);
  EXPECT_FALSE(EverDuring([&] { return TipVisible(); }, 300));

  // The back-end sets the text on each move, after the tip saw the move.
  SendMove(controls_[0], QPoint(15, 15));
  tip_.SetToolText(controls_[0], "Click to watch the chart");
  ASSERT_TRUE(WaitUntil([&] { return TipVisible(); }, 2000));
  const int narrow = tip_.hwnd()->width();

  tip_.SetToolText(controls_[0], "The battery is fully charged, a longer text");
  // Retexting the shown tip updates its text and its width at once, and an empty text hides it
  // immediately.
  EXPECT_EQ(tip_.hwnd()->ShownText(), "The battery is fully charged, a longer text");
  EXPECT_GT(tip_.hwnd()->width(), narrow);
  tip_.SetToolText(controls_[0], "");
  EXPECT_FALSE(TipVisible());
}

// The initial delay is 1500 ms, yet the second tool's tip must come in under 1 s. This holds while
// a tip was just up, because the 50 ms reshow delay applies then.
TEST_F(TooltipTest, NextToolShowsAfterTheReshowDelayAndPressHides) {
  CreateTip(1500, 20000, 50);
  ASSERT_TRUE(tip_.AddTool(controls_[0], form_.get(), "Retrieving charger status..."));
  ASSERT_TRUE(tip_.AddTool(controls_[1], form_.get(), "Retrieving Aux status..."));
  SendEnter(controls_[0]);
  ASSERT_TRUE(WaitUntil([&] { return TipVisible(); }, 4000));

  SendLeave(controls_[0]);
  QElapsedTimer clock;
  clock.start();
  SendEnter(controls_[1]);
  ASSERT_TRUE(WaitUntil([&] { return TipVisible(); }, 4000));
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_EQ(tip_.hwnd()->ShownText(), "Retrieving Aux status...");

  SendPress(controls_[1]);
  EXPECT_FALSE(TipVisible());
}

// A move delivered to a child shows the parent tool's tip, and the child's leave does not hide it.
TEST_F(TooltipTest, ChildrenOfAToolCountAsTheTool) {
  CreateTip(50, 5000, 50);
  auto* inner = new QWidget(controls_[0]);
  inner->setGeometry(10, 10, 30, 30);
  inner->show();
  ASSERT_TRUE(tip_.AddTool(controls_[0], form_.get(), "grid"));
  SendEnter(controls_[0]);
  SendMove(inner);
  EXPECT_TRUE(WaitUntil([&] { return TipVisible(); }, 2000));
  // Leaving the child for its parent is no leave of the tool.
  SendLeave(inner);
  EXPECT_TRUE(TipVisible());
}

// Deleting a tool drops it from the count and hides its tip. Destroying the form drops the window
// and every tool.
TEST_F(TooltipTest, DestroyedToolsAndFormsLeaveNothingBehind) {
  CreateTip(50, 5000, 50);
  ASSERT_TRUE(tip_.AddTool(controls_[0], form_.get(), "a"));
  ASSERT_TRUE(tip_.AddTool(controls_[1], form_.get(), "b"));
  SendEnter(controls_[0]);
  ASSERT_TRUE(WaitUntil([&] { return TipVisible(); }, 2000));
  delete controls_[0];
  EXPECT_TRUE(WaitUntil([&] { return tip_.ToolCount() == 1 && !TipVisible(); }, 1000));

  form_.reset();
  EXPECT_EQ(tip_.hwnd(), nullptr);
  EXPECT_EQ(tip_.ToolCount(), 0);
}

// QPointer turns null when the clsTooltip going out of scope destroys its window.
TEST_F(TooltipTest, TheObjectTakesItsTipWindowAlong) {
  QPointer<TooltipWindow> window;
  {
    clsTooltip local;
    ASSERT_TRUE(local.Create(form_.get()));
    window = local.hwnd();
    ASSERT_FALSE(window.isNull());
  }
  EXPECT_TRUE(window.isNull());
}

// True for a pixel close to pure blue, as anti-aliased text lets through.
bool Bluish(QRgb p) { return qBlue(p) > 180 && qRed(p) < 110 && qGreen(p) < 110; }

// The margins are left 2, top 1, right 2, bottom 2, so the tip grows by 2 + 2 = 4 in width and 1 +
// 2 = 3 in height. The size measured before showing must equal the shown window's size.
TEST_F(TooltipTest, RenderedTipHasItsColoursMarginsAndWidth) {
  CreateTip(10, 20000, 10);
  tip_.SetMaxTipWidth(250);
  tip_.SetBackColor(WinRgb(192, 255, 255));
  tip_.SetForeColor(WinRgb(0, 0, 255));
  tip_.SetTextFont(QFont("Arial", 9));
  const QString text = "Constant Current charge\r\n[digital session]";
  ASSERT_TRUE(tip_.AddTool(controls_[0], form_.get(), text));
  TooltipWindow* window = tip_.hwnd();
  const QSize bare = window->TipSizeFor(text);
  tip_.SetMargin(1, 1);
  tip_.SetMargin(3, 2);
  tip_.SetMargin(0, 2);
  tip_.SetMargin(2, 2);
  const QSize withMargins = window->TipSizeFor(text);
  EXPECT_EQ(withMargins - bare, QSize(4, 3));

  SendEnter(controls_[0]);
  ASSERT_TRUE(WaitUntil([&] { return TipVisible(); }, 2000));
  ASSERT_EQ(window->size(), withMargins);
  const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(image.size(), withMargins);

  // Two lines of text: taller than one line, about as wide as the longer one.
  const QFontMetrics metrics(window->TipFont());
  EXPECT_GE(image.height(), 2 * metrics.height());
  EXPECT_LT(image.height(), 3 * metrics.height());
  EXPECT_LE(image.width(), 250 + 4 + 2 * (TooltipWindow::kFrame + TooltipWindow::kPadX));

  // The frame's corners are black and the pixel inside them has the back colour. Every bluish text
  // pixel must lie within TextRectFor.
  EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(image.width() - 1, image.height() - 1), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(1, 1), qRgb(192, 255, 255));
  const QRect textRect = window->TextRectFor(image.size());
  int blueInside = 0;
  int blueOutside = 0;
  for (int y = 1; y < image.height() - 1; ++y) {
    for (int x = 1; x < image.width() - 1; ++x) {
      if (!Bluish(image.pixel(x, y))) continue;
      (textRect.contains(x, y) ? blueInside : blueOutside)++;
    }
  }
  EXPECT_GT(blueInside, 50);
  EXPECT_EQ(blueOutside, 0);
}

// With no maximum, the sentence fits on one line wider than 156. Bounded at 150, the tip wraps and
// becomes taller than about two single-line tips.
TEST_F(TooltipTest, LongTextsWrapAtTheMaximumWidth) {
  CreateTip(10, 20000, 10);
  const QString text =
      "Unexpected temporary charge failure: the charger will automatically make new attempt "
      "to charge this battery";
  ASSERT_TRUE(tip_.AddTool(controls_[0], form_.get(), text));
  const QSize unbounded = tip_.hwnd()->TipSizeFor(text);
  tip_.SetMaxTipWidth(150);
  const QSize bounded = tip_.hwnd()->TipSizeFor(text);
  EXPECT_GT(unbounded.width(), 150 + 6);
  EXPECT_LE(bounded.width(), 150 + 6);
  EXPECT_GT(bounded.height(), 2 * unbounded.height() - 6);
}

}  // namespace
