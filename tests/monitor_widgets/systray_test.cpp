/*
 * Checks cSysTray: how a tip is cut for display, how SetInTray adds and removes the icon, and that
 * NotifyCount counts each change sent to it. It also checks that tip and icon changes reach the
 * icon only while it is added. The fixture maps each activation reason to MouseDown, MouseUp and
 * MouseDblClick signals and records them. It also checks the menu, minimising and restoring the
 * owner, and that the icon is destroyed with its owner. The fixture shows an owner widget, creates
 * the tray for it, attaches a one-item menu and records every mouse signal as an Event.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QWidget>
#include <memory>
#include <vector>

#include "monitor/csystray.h"
#include "tests/support/qt_app.h"

namespace {

// Display keeps at most 63 UTF-16 units and stops at the first NUL; an empty tip stays empty.
TEST(TrayTip, CutAt63AndAtNul) {
  const QString seventy(70, QLatin1Char('x'));
  struct Row {
    QString tip;
    QString shown;
  };
  const Row rows[] = {
      {seventy, seventy.left(63)},
      {seventy.left(63), seventy.left(63)},
      {QString(), QString()},
      {QStringLiteral("Orvane sentinel"), QStringLiteral("Orvane sentinel")},
      {QString::fromLatin1("abc\0def", 7), QStringLiteral("abc")},
      // A character outside the basic plane is not cut in half.
      {QString(62, QLatin1Char('y')) + QString::fromUtf8("\xF0\x9F\x94\x8B") + "z", QString(62, QLatin1Char('y'))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tip.toStdString());
    EXPECT_EQ(cSysTray::TipAsShown(r.tip), r.shown);
  }
}

// A main window with its tray icon and tray menu; the events the icon raises
// are recorded as (kind, button, id).
class TrayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::EnsureQApplication();
    owner = std::make_unique<QWidget>();
    owner->resize(200, 100);
    owner->show();
    // Held as a raw pointer; GoesWithItsOwner shows the icon is destroyed when the owner is.
    tray = new cSysTray(owner.get());
    menu = std::make_unique<QMenu>();
    menu->addAction(QStringLiteral("Watch charger #1"));
    tray->SetTrayMenu(menu.get());
    // The lambdas capture this and append to events, so they must not fire after the fixture is
    // gone.
    QObject::connect(tray, &cSysTray::MouseDown, [this](qint16 b, qint32 id) { events.push_back({'D', b, id}); });
    QObject::connect(tray, &cSysTray::MouseUp, [this](qint16 b, qint32 id) { events.push_back({'U', b, id}); });
    QObject::connect(tray, &cSysTray::MouseDblClick, [this](qint16 b, qint32 id) { events.push_back({'2', b, id}); });
  }
  void TearDown() override { menu->hide(); }

  // Emits the icon's activated signal as the platform would, then runs the event loop so reactions
  // posted from the handlers have happened before the events are checked.
  void Activate(QSystemTrayIcon::ActivationReason reason) {
    events.clear();
    emit tray->NotifyIcon()->activated(reason);
    QCoreApplication::processEvents();
  }

  // kind is D for down, U for up and 2 for double click; the defaulted comparison lets whole
  // vectors of events be compared in one check.
  struct Event {
    char kind;
    qint16 button;
    qint32 id;
    bool operator==(const Event&) const = default;
  };
  // menu is declared before owner, so owner, and the tray's icon with it, is destroyed first while
  // the menu still exists.
  std::unique_ptr<QMenu> menu;
  std::unique_ptr<QWidget> owner;
  cSysTray* tray = nullptr;
  std::vector<Event> events;
};

TEST_F(TrayFixture, NoNotificationAreaOffscreen) {
  // Under the offscreen platform there is no notification area, yet the tray still has a default,
  // non-null icon.
  EXPECT_FALSE(cSysTray::NotificationAreaAvailable());
  EXPECT_FALSE(tray->InTray());
  EXPECT_FALSE(tray->IconAdded());
  EXPECT_FALSE(tray->TrayIcon().isNull());
}

// Setting the value the tray already has sends nothing: false to false adds 0 to the count, and
// each repeated true or false adds nothing after the first.
TEST_F(TrayFixture, InTrayDoesNothingWhenSetToItsValue) {
  tray->SetInTray(false);
  EXPECT_EQ(tray->NotifyCount(), 0);
  tray->SetInTray(true);
  tray->SetInTray(true);
  EXPECT_TRUE(tray->IconAdded());
  EXPECT_EQ(tray->NotifyCount(), 1);
  tray->SetInTray(false);
  tray->SetInTray(false);
  EXPECT_FALSE(tray->IconAdded());
  EXPECT_EQ(tray->NotifyCount(), 2);
}

// The full tip is kept, but only the first 63 units reach the icon. Changes are sent only while
// the icon is added: adding it counts 1 and clearing the tip counts 2. A null icon is ignored, and
// a red picture counts 3.
TEST_F(TrayFixture, TipAndIconReachTheIconOnlyWhileItIsThere) {
  const QString longTip = QStringLiteral("Orvane sentinel ") + QString(60, QLatin1Char('.'));
  tray->SetTrayTip(longTip);
  EXPECT_EQ(tray->NotifyCount(), 0);
  EXPECT_EQ(tray->TrayTip(), longTip);  // kept whole

  tray->SetInTray(true);
  EXPECT_EQ(tray->NotifyIcon()->toolTip(), longTip.left(63));
  tray->SetTrayTip(QString());
  EXPECT_EQ(tray->NotifyIcon()->toolTip(), QString());
  EXPECT_EQ(tray->NotifyCount(), 2);

  // A null picture is no icon: ignored, nothing sent.
  const qint64 before = tray->TrayIcon().cacheKey();
  tray->SetTrayIcon(QIcon());
  EXPECT_EQ(tray->TrayIcon().cacheKey(), before);
  EXPECT_EQ(tray->NotifyCount(), 2);
  QPixmap red(16, 16);
  red.fill(Qt::red);
  tray->SetTrayIcon(QIcon(red));
  EXPECT_EQ(tray->NotifyCount(), 3);
  EXPECT_EQ(tray->NotifyIcon()->icon().cacheKey(), tray->TrayIcon().cacheKey());
}

TEST_F(TrayFixture, EachActionRaisesItsEvents) {
  tray->SetInTray(true);
  // A context click is reported as down and up with button 2, a double click as one event with
  // button 1, a middle click as nothing, and a trigger as down and up with button 1.
  Activate(QSystemTrayIcon::Context);
  EXPECT_EQ(events, (std::vector<Event>{{'D', 2, 0}, {'U', 2, 0}}));
  // The context activation showed the menu, as ButtonRules checks, so it is hidden before the next
  // step.
  menu->hide();
  Activate(QSystemTrayIcon::DoubleClick);
  EXPECT_EQ(events, (std::vector<Event>{{'2', 1, 0}}));
  Activate(QSystemTrayIcon::MiddleClick);
  EXPECT_TRUE(events.empty());
  Activate(QSystemTrayIcon::Trigger);
  EXPECT_EQ(events, (std::vector<Event>{{'D', 1, 0}, {'U', 1, 0}}));
  // Without the icon there is nothing to click.
  Activate(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(events.empty());
}

TEST_F(TrayFixture, ButtonRules) {
  // Without a notification area the owner is minimised, not hidden.
  tray->SendOwnerToTray();
  EXPECT_TRUE(tray->InTray());
  EXPECT_TRUE(owner->isMinimized());
  EXPECT_FALSE(owner->isHidden());

  Activate(QSystemTrayIcon::MiddleClick);
  EXPECT_TRUE(tray->InTray());
  EXPECT_FALSE(menu->isVisible());

  Activate(QSystemTrayIcon::Context);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_TRUE(tray->InTray());
  EXPECT_TRUE(owner->isMinimized());
  menu->hide();

  // A trigger restores the owner: the tray leaves, the icon is removed and the owner is shown
  // unminimised.
  Activate(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(tray->InTray());
  EXPECT_FALSE(tray->IconAdded());
  EXPECT_FALSE(owner->isMinimized());
  EXPECT_TRUE(owner->isVisible());
}

TEST_F(TrayFixture, RestoredFromTheTaskBarLeavesTheTray) {
  tray->SendOwnerToTray();
  ASSERT_TRUE(tray->InTray());
  owner->showNormal();
  // The owner's change of window state is delivered here, and the tray leaves on it.
  QCoreApplication::processEvents();
  EXPECT_FALSE(tray->InTray());
}

TEST_F(TrayFixture, GoesWithItsOwner) {
  tray->SetInTray(true);
  // QPointer becomes null when the object it tracks is destroyed, so the check below sees the
  // icon's deletion.
  QPointer<QSystemTrayIcon> icon = tray->NotifyIcon();
  owner.reset();
  EXPECT_TRUE(icon.isNull());
}

}  // namespace
