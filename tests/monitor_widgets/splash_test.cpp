/*
 * Checks the window that serves both as the About box and as the start-up splash. It checks the
 * label texts drawn from the version info and the startup settings, the fixed size and window
 * flags, and the three-second timer that hides the splash and shows the main window. It also
 * checks that a click closes the window, and that only web and mail links are launched. Each test
 * builds a fresh main widget and splash in SetUp. Launches are read back through mUi's recorded
 * list, which is cleared before and after each test so no test sees another's launches.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <memory>

#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"
#include "monitor/frm_splash.h"
#include "monitor/version_info.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"

namespace {

// Sends a left-button press and then a release, so the release carries no held buttons, at the
// given point or, when x is negative, at the widget's centre; sendEvent delivers both
// synchronously, so the widget's handlers have run by the time Click returns.
void Click(QWidget* w, QPoint at = QPoint(-1, -1)) {
  if (at.x() < 0) at = w->rect().center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &event);
  }
}

void SaveStartup(const char* key, const QString& value) {
  // ASSERT_TRUE inside a void helper returns only from the helper on failure, so the calling test
  // carries on after the failure is recorded.
  ASSERT_TRUE(mLibrary::SaveSetting(settingskeys::kAppOrvane, settingskeys::kSectionStartup, key, value));
}

class SplashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object must exist before any widget is constructed below.
    testsupport::EnsureQApplication();
    mUi::ClearRecordedLaunches();
    main = std::make_unique<QWidget>();
    splash = std::make_unique<frmSplash>(main.get());
  }
  void TearDown() override { mUi::ClearRecordedLaunches(); }

  // Members are destroyed in reverse order, so the splash goes before the main widget and env
  // outlives both.
  testsupport::ScopedTestEnv env;
  std::unique_ptr<QWidget> main;
  std::unique_ptr<frmSplash> splash;
};

TEST_F(SplashTest, AboutBoxTexts) {
  splash->ShowAsAbout();
  const MonitorVersion::VersionInfo& info = MonitorVersion::Info();
  EXPECT_EQ(splash->lblProductName->text(), "Orvane");
  // With Major 1, Minor 2 and Revision 3 the label reads Version 1.2.3.
  EXPECT_EQ(splash->lblVersion->text(), QStringLiteral("Version %1.%2.%3").arg(info.Major).arg(info.Minor).arg(info.Revision));
  EXPECT_EQ(splash->lblDescription->text(), info.FileDescription);
  // Copyright, the trademark text, "-" and this year, nothing between them.
  const QString year = QString::number(QDate::currentDate().year());
  EXPECT_EQ(splash->lblCopyright->text(), info.LegalCopyright + info.LegalTrademarks + "-" + year);
  EXPECT_TRUE(splash->lblCopyright->text().endsWith(info.LegalTrademarks + "-" + year));
  EXPECT_EQ(splash->lblSupport->text(),
            "For information and support, please contact Kestrivon support service:");
  EXPECT_EQ(splash->lblEmail->text(), frmSplash::kDefaultSupportEmail);
  EXPECT_EQ(splash->lblWeb->text(), frmSplash::kDefaultWebSite);
  // The same width of 716 is used below to check that the web label is centred.
  EXPECT_EQ(splash->size(), QSize(716, 382));
  EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
  // As the About box it does not close by itself.
  EXPECT_FALSE(splash->Timer1->isActive());
  EXPECT_TRUE(splash->isVisible());

  // mkpath also creates missing parent folders; the macro's string literal is joined to the file
  // name at compile time on the next line.
  QDir().mkpath(ORVANE_TEST_OUTPUT_DIR);
  ASSERT_TRUE(splash->grab().save(QStringLiteral(ORVANE_TEST_OUTPUT_DIR "/about_box.png")));
}

// The settings are saved before ShowAsAbout, and the labels show them, so the addresses are read
// when the window is shown, not when it is built.
TEST_F(SplashTest, AddressesComeFromTheSettings) {
  SaveStartup(settingskeys::kKeySupportEmail, "help@orvane.example");
  SaveStartup(settingskeys::kKeyWebSite, "https://orvane.example/start");
  splash->ShowAsAbout();
  EXPECT_EQ(splash->lblEmail->text(), "help@orvane.example");
  EXPECT_EQ(splash->lblWeb->text(), "https://orvane.example/start");
  // Centred over the window.
  EXPECT_NEAR(splash->lblWeb->geometry().center().x(), 716 / 2, 1);
}

// The timeout handler is called directly instead of waiting the 3000 ms interval.
TEST_F(SplashTest, SplashTimerShowsTheMainWindow) {
  splash->ShowAsSplash();
  EXPECT_TRUE(splash->Timer1->isActive());
  EXPECT_EQ(splash->Timer1->interval(), 3000);
  splash->Timer1_Timer();
  EXPECT_FALSE(splash->isVisible());
  EXPECT_TRUE(main->isVisible());
}

TEST_F(SplashTest, ClickClosesTheSplashAndTheMainWindowStaysHidden) {
  splash->ShowAsSplash();
  // A 50 ms interval would fire during the 0.2 s wait below and show the main window, so a hidden
  // main window there proves the click stopped the timer.
  splash->Timer1->setInterval(50);
  splash->Timer1->start();
  // The labels other than the links take clicks without acting.
  Click(splash->lblSupport);
  Click(splash->lblProductName);
  EXPECT_TRUE(splash->isVisible());
  // A point inside the 716 by 382 window, sent to the splash itself rather than to a label.
  Click(splash.get(), QPoint(600, 200));
  EXPECT_FALSE(splash->isVisible());
  EXPECT_FALSE(splash->Timer1->isActive());
  mLibrary::WaitSeconds(0.2f);
  EXPECT_FALSE(main->isVisible());
  EXPECT_TRUE(mUi::RecordedLaunches().isEmpty());
}

TEST_F(SplashTest, OnlyWebAndMailLinksAreOpened) {
  struct Row {
    const char* key;
    const char* value;
    const char* launched;  // "" when nothing may be opened
  };
  const Row rows[] = {
      {settingskeys::kKeyWebSite, "https://www.example.org/orvane", "https://www.example.org/orvane"},
      {settingskeys::kKeyWebSite, "http://example.org", "http://example.org"},
      {settingskeys::kKeyWebSite, "www.example.org", "http://www.example.org"},
      {settingskeys::kKeyWebSite, "javascript:alert(1)", ""},
      {settingskeys::kKeyWebSite, "file:///etc/passwd", ""},
      {settingskeys::kKeyWebSite, "/usr/bin/xterm", ""},
      {settingskeys::kKeyWebSite, "ftp://example.org/x", ""},
      {settingskeys::kKeyWebSite, "", ""},
      {settingskeys::kKeySupportEmail, "support@example.org", "mailto:support@example.org"},
      {settingskeys::kKeySupportEmail, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.key << " = " << r.value);
    // Cleared per row so only this row's click can be counted.
    mUi::ClearRecordedLaunches();
    SaveStartup(r.key, QString::fromLatin1(r.value));
    splash->ShowAsAbout();
    const bool web = QLatin1String(r.key) == QLatin1String(settingskeys::kKeyWebSite);
    QLabel* link = web ? splash->lblWeb : splash->lblEmail;
    // An empty text can leave the label narrower than the click point at (2, 2), so it is widened
    // to at least 10 pixels.
    link->resize(std::max(link->width(), 10), link->height());
    Click(link, QPoint(2, 2));
    // A link click closes the window first, opened or not.
    EXPECT_FALSE(splash->isVisible());
    const QStringList launched = mUi::RecordedLaunches();
    // A non-zero first character means a launch is expected.
    if (*r.launched) {
      ASSERT_EQ(launched.size(), 1);
      EXPECT_EQ(launched.front(), QString::fromLatin1(r.launched));
    } else {
      EXPECT_TRUE(launched.isEmpty());
    }
  }
}

TEST(SplashLinks, TargetTable) {
  struct Row {
    const char* text;
    const char* url;
  };
  const Row rows[] = {
      {"HTTPS://Example.org", "https://example.org"},
      {"mailto:a@b.example", "mailto:a@b.example"},
      {"mailto:", ""},
      {"JavaScript:void(0)", ""},
      {"data:text/html,hi", ""},
      {"http://", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(frmSplash::LinkTarget(QString::fromLatin1(r.text)).toString(), QString::fromLatin1(r.url));
  }
}

}  // namespace
