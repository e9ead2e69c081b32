// A window centred at its first show on a real X display (Xvfb), whose frame
// the test gives as a window manager would: the manager's _NET_FRAME_EXTENTS
// set on the window, before its show or at any time after, without a frame
// that Qt itself could see. The window's frame stands centred on the screen
// each time, as X places it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QWidget>
#include <optional>
#include <vector>

#include "common/form_geometry.h"
#include "tests/support/own_display.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait_for.h"

namespace {

using testsupport::OwnDisplay;
using testsupport::WaitFor;

class FirstShowCentringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One display for the process: Qt's connection to it lasts as long.
    static OwnDisplay display;
    static const bool started = display.Start(false);
    if (!started) GTEST_SKIP() << display.why().toStdString();
    env_ = display.Environment();
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", env_.value("DISPLAY").toLocal8Bit());
    testsupport::EnsureQApplication();
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
  }

  QString X(const QString& tool, const QStringList& arguments) const {
    QProcess run;
    run.setProcessEnvironment(env_);
    run.start(tool, arguments);
    if (!run.waitForFinished(20000)) run.kill();
    return QString::fromLocal8Bit(run.readAllStandardOutput());
  }

  // What a window manager does when it frames the window.
  void SetExtents(const QWidget& window, const QMargins& m) const {
    X("xprop", {"-id", QString::number(window.winId()), "-f", "_NET_FRAME_EXTENTS", "32c", "-set",
                "_NET_FRAME_EXTENTS",
                QStringLiteral("%1, %2, %3, %4").arg(m.left()).arg(m.right()).arg(m.top()).arg(m.bottom())});
  }

  // The window's client area as the X server has it, while it is shown.
  std::optional<QRect> Client(const QWidget& window) const {
    const QString info = X("xwininfo", {"-id", QString::number(window.winId())});
    if (!info.contains("Map State: IsViewable")) return std::nullopt;
    const auto number = [&info](const char* key) {
      return QRegularExpression(QLatin1String(key) + R"(:\s*(-?\d+))").match(info).captured(1).toInt();
    };
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                 number("Height"));
  }

  // The frame's centre on the screen's (no manager: the whole screen is free).
  bool FrameCentred(const QWidget& window, const QMargins& extents) const {
    const std::optional<QRect> client = Client(window);
    if (!client) return false;
    const QRect frame = client->marginsAdded(extents), screen(0, 0, 1280, 1024);
    return std::abs(2 * frame.x() + frame.width() - screen.width()) <= 2 &&
           std::abs(2 * frame.y() + frame.height() - screen.height()) <= 2;
  }

  std::string Described(const QWidget& window, const QMargins& m) const {
    const QRect c = Client(window).value_or(QRect());
    return QStringLiteral("client %1x%2+%3+%4, extents %5 %6 %7 %8")
        .arg(c.width()).arg(c.height()).arg(c.x()).arg(c.y())
        .arg(m.left()).arg(m.right()).arg(m.top()).arg(m.bottom())
        .toStdString();
  }

  QProcessEnvironment env_;
};

TEST_F(FirstShowCentringTest, TheFrameTheManagerGivesIsCentredWhenItComes) {
  struct Case {
    const char* name;
    std::optional<QMargins> beforeShow;  // left, top, right, bottom
    std::vector<QMargins> afterShow;     // in this order, each once the last stands centred
  };
  const std::vector<Case> cases = {
      {"extents set before the watch began", QMargins(4, 27, 4, 4), {}},
      {"extents set once the window is drawn", std::nullopt, {QMargins(4, 27, 4, 4)}},
      {"extents changed again", QMargins(4, 27, 4, 4), {QMargins(10, 40, 10, 10), QMargins(0, 0, 0, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.setWindowTitle(QStringLiteral("centred"));
    window.setFixedSize(381, 432);
    formgeometry::CentreOnScreenAtFirstShow(&window);
    QMargins extents = c.beforeShow.value_or(QMargins());
    if (c.beforeShow) SetExtents(window, extents);
    window.show();
    bool centred = WaitFor([&] { return FrameCentred(window, extents); }, 20000);
    EXPECT_TRUE(centred) << Described(window, extents);
    for (const QMargins& next : c.afterShow) {
      if (!centred) break;
      extents = next;
      SetExtents(window, extents);
      centred = WaitFor([&] { return FrameCentred(window, extents); }, 20000);
      EXPECT_TRUE(centred) << Described(window, extents);
    }
  }
}

}  // namespace
