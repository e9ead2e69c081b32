// What a person sees of the faults on a real display (Xvfb with the window
// manager jwm): a back-end's fault stays marked on its window while the poll
// writes its activity texts; boxes name their charger, one per failing
// operation, each in sight; the monitor's message about a damaged
// Pending.dat stands above its window.
#include <gtest/gtest.h>

#include <QDir>
#include <cstdlib>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include "backend/image_list.h"
#include "common/pending_charges.h"
#include "common/window_token.h"
#include "tests/backend_faults_e2e/backend_faults_fixture.h"
#include "tests/support/own_display.h"
#include "tests/support/quenta_process.h"

using namespace backendfaults;
using testsupport::OwnDisplay;
using testsupport::WaitFor;

namespace {

// The back-end's window caption.
const QString kWindowName = QStringLiteral("Charger Monitor");

class FaultsOnDisplayTest : public BackendFaultsTest {
 protected:
  void SetUp() override {
    if (!display_.Start(true)) GTEST_SKIP() << display_.why().toStdString();
  }

  // The monitor's part of a start; between its files and the back-end's
  // start, what the test puts in the way.
  void StartBackEnd(const std::function<void()>& fault) {
    ASSERT_TRUE(sim_.Start({kCharger})) << sim_.error().toStdString();
    QString error;
    ASSERT_TRUE(monitor_.PrepareFiles(&error)) << error.toStdString();
    if (fault) fault();
    ASSERT_TRUE(monitor_.CreateMaps());
    monitor_.Assign(kAdapter, kUdpPort);
    ASSERT_TRUE(quenta_.Start(kAdapter, display_.Environment()));
    ASSERT_TRUE(WaitOnline(1, 45000));
    samples_ = mLibrary::GetLocalDataFolder() + QStringLiteral("QXLog%1.dat").arg(kSlot);
  }

  // The named windows shown now whose name begins with prefix.
  QList<OwnDisplay::Window> Shown(const QString& prefix) const {
    QList<OwnDisplay::Window> found;
    for (const OwnDisplay::Window& w : display_.ShownWindows())
      if (w.name.startsWith(prefix)) found.append(w);
    return found;
  }

  // The fault mark in the window's status bar (its bottom rows), as drawn.
  bool MarkShown(quint64 window) const {
    const QImage picture = display_.Grab(window);
    int marked = 0;
    for (int y = std::max(0, picture.height() - 30); y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        if ((picture.pixel(x, y) & 0xffffff) == (BackendPictures::kFaultMarkColour & 0xffffff)) ++marked;
    return marked >= 40;
  }

  static void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  // A back-end started and its window shown, without the mark: *window.
  void ShowBackEnd(quint64* window) {
    StartBackEnd({});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(mWindowToken::ShowWindowByToken(qint32(quenta_.process().processId())));
    ASSERT_TRUE(WaitFor([&] { return Shown(kWindowName).size() == 1; }, 20000));
    *window = Shown(kWindowName)[0].id;
    EXPECT_FALSE(MarkShown(*window));
  }

  OwnDisplay display_;
};

// The fleet held and Pending.dat unreadable: the faults are told once on the
// status line, which the poll overwrites at its next tick; the mark beside
// it stays in every look for ten seconds after.
TEST_F(FaultsOnDisplayTest, ABackEndsFaultStaysInSightOnItsWindow) {
  quint64 window = 0;
  ShowBackEnd(&window);
  ASSERT_FALSE(HasFatalFailure());

  FileLock lock;
  ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
  // Another file put in its place, which no database engine reads.
  const QString pending = mDBOperations::PendingDbPath();
  WriteFile(pending + QStringLiteral(".new"), QByteArray(16384, 'x'));
  QFile::remove(pending);
  ASSERT_TRUE(QFile::rename(pending + QStringLiteral(".new"), pending));
  Sim(QStringLiteral("insert %1 1 serial=1801,date=2024-01-10,soc=30").arg(kAdapter));
  ASSERT_TRUE(WaitFor([&] { return MarkShown(window); }, 30000));
  QElapsedTimer told;
  told.start();
  int looks = 0;
  while (told.elapsed() < 10000) {
    EXPECT_TRUE(MarkShown(window)) << "gone after " << told.elapsed() << " ms";
    ++looks;
    QThread::msleep(500);
  }
  EXPECT_GE(looks, 5);
  EXPECT_TRUE(MarkShown(window));
}

// Pending.dat unreadable while the fleet takes the charges directly: its
// fault is marked; once the file is removed the mark goes within a few
// ticks, though nothing waits to be written into the file.
TEST_F(FaultsOnDisplayTest, APendingFilesMarkGoesWithItsFault) {
  quint64 window = 0;
  ShowBackEnd(&window);
  ASSERT_FALSE(HasFatalFailure());

  const QString pending = mDBOperations::PendingDbPath();
  WriteFile(pending + QStringLiteral(".new"), QByteArray(16384, 'x'));
  QFile::remove(pending);
  ASSERT_TRUE(QFile::rename(pending + QStringLiteral(".new"), pending));
  ASSERT_TRUE(WaitFor([&] { return MarkShown(window); }, 30000));
  ASSERT_TRUE(QFile::remove(pending));
  EXPECT_TRUE(WaitFor([&] { return !MarkShown(window); }, 10000));
}

// The table of batteries on charge of garbage (one failing opening, its
// follow-ons on the closed table at every battery) and the fleet's Log/
// folder unusable (a failure at every new charge): two boxes, one per
// operation, whatever the charges; the first, from before the charger was
// known, names the slot, the other the charger; with the window hidden they
// stand around the screen's centre, the second offset from the first.
TEST_F(FaultsOnDisplayTest, OneBoxPerOperationNamesItsChargerAndNoneHidesAnother) {
  StartBackEnd([this] {
    WriteFile(mDBOperations::RTSDBPath(), QByteArray(16384, 'x'));
    ASSERT_TRUE(QDir(mDBOperations::LogFolder()).removeRecursively());
    WriteFile(mDBOperations::LogFolder().chopped(1), "not a folder");
  });
  ASSERT_FALSE(HasFatalFailure());
  const QString model = monitor_.ReadMonitorLink().ChargerModel.trimmed();
  ASSERT_FALSE(model.isEmpty());
  for (int channel = 1; channel <= 3; ++channel) {
    const int serial = 1810 + channel;
    Sim(QStringLiteral("insert %1 %2 serial=%3,date=2024-01-10,soc=30").arg(kAdapter).arg(channel).arg(serial));
    ASSERT_TRUE(WaitFor([&] { return Charges(QStringLiteral("0%1-24").arg(serial)).size() == 1; }, 30000));
    ASSERT_TRUE(WaitFor([&] { return SamplingState(channel) == 1; }, 30000));
  }
  // Two ticks more for any box still to come.
  QThread::msleep(4000);
  const QList<OwnDisplay::Window> boxes = Shown(QStringLiteral("Quenta"));
  QStringList names;
  for (const OwnDisplay::Window& box : boxes) names << box.name;
  ASSERT_EQ(boxes.size(), 2) << names.join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(names.count(QStringLiteral("Quenta - charger #%1").arg(kSlot + 1)), 1) << names.join(" | ").toStdString();
  EXPECT_EQ(names.count(QStringLiteral("Quenta - %1 %2").arg(model, kUnitSerial)), 1) << names.join(" | ").toStdString();
  // The first box stands around the screen's centre; the second below and
  // right of it, its title bar and left edge in sight.
  const OwnDisplay::Window& first = boxes[0].name.endsWith(QStringLiteral("#%1").arg(kSlot + 1)) ? boxes[0] : boxes[1];
  const OwnDisplay::Window& second = &first == &boxes[0] ? boxes[1] : boxes[0];
  // The back-end of slot 3 stands its boxes three places from the centre.
  const QPoint centre = QPoint(640, 512) + kSlot * QPoint(96, 32);
  EXPECT_LE((first.frame.center() - centre).manhattanLength(), 80)
      << first.frame.center().x() << "," << first.frame.center().y();
  EXPECT_GE(second.frame.left() - first.frame.left(), 24) << first.frame.left() << " " << second.frame.left();
  EXPECT_GE(second.frame.top() - first.frame.top(), 24) << first.frame.top() << " " << second.frame.top();
}

// Two back-ends, each with a box at its start (the table of batteries on
// charge is garbage): the boxes stand at different places, neither on the
// other.
TEST_F(FaultsOnDisplayTest, TheBoxesOfTwoBackEndsStandApart) {
  const QString otherAdapter = QStringLiteral("SIM018");
  ASSERT_TRUE(sim_.Start({kCharger, otherAdapter + QStringLiteral(",kind=unit,config=C4,serial=U-4243")}))
      << sim_.error().toStdString();
  QString error;
  ASSERT_TRUE(monitor_.PrepareFiles(&error)) << error.toStdString();
  WriteFile(mDBOperations::RTSDBPath(), QByteArray(16384, 'x'));
  testsupport::MonitorHarness otherSlot(kSlot - 1);
  testsupport::QuentaProcess other(otherSlot);
  ASSERT_TRUE(monitor_.CreateMaps());
  ASSERT_TRUE(otherSlot.CreateMaps());
  monitor_.Assign(kAdapter, kUdpPort);
  otherSlot.Assign(otherAdapter);
  ASSERT_TRUE(quenta_.Start(kAdapter, display_.Environment()));
  ASSERT_TRUE(other.Start(otherAdapter, display_.Environment()));
  const auto box = [&](int slot) {
    for (const OwnDisplay::Window& w : Shown(QStringLiteral("Quenta - charger #%1").arg(slot + 1))) return w;
    return OwnDisplay::Window{};
  };
  ASSERT_TRUE(WaitFor([&] { return box(kSlot).id != 0 && box(kSlot - 1).id != 0; }, 30000));
  const QRect one = box(kSlot).frame, two = box(kSlot - 1).frame;
  EXPECT_TRUE(std::abs(one.left() - two.left()) >= 24 || std::abs(one.top() - two.top()) >= 24)
      << one.left() << "," << one.top() << " " << two.left() << "," << two.top();
  other.Stop(HasFailure());
}

// The monitor started on a damaged Pending.dat: its message, shown while the
// main window is still hidden behind the splash, stands above that window
// once it is shown; the Exit question, asked then, stands above the message
// and is answered.
TEST_F(FaultsOnDisplayTest, TheMonitorsDamageMessageIsTheTopWindow) {
  const QString pending = mDBOperations::PendingDbPath();
  QDir().mkpath(mLibrary::GetLocalDataFolder());
  WriteFile(pending, QByteArray(16384, 'x'));
  QProcess monitor;
  monitor.setProcessEnvironment(display_.Environment());
  monitor.start(testsupport::BinPath(QStringLiteral("Orvane")), {});
  ASSERT_TRUE(monitor.waitForStarted(10000));
  // The main window, shown once the splash has closed (a moment for the
  // splash to go); the message is titled with the program's name.
  const auto find = [&](const std::function<bool(const QString&)>& wanted) {
    for (const OwnDisplay::Window& w : Shown(QStringLiteral("Orvane")))
      if (wanted(w.name)) return w.id;
    return quint64(0);
  };
  ASSERT_TRUE(WaitFor([&] { return find([](const QString& n) { return n.startsWith("Orvane battery charger monitor v"); }) != 0; },
                      30000));
  QThread::msleep(1000);
  const quint64 main = find([](const QString& n) { return n.startsWith("Orvane battery charger monitor v"); });
  const quint64 box = find([](const QString& n) { return n == QStringLiteral("Orvane"); });
  ASSERT_NE(box, 0u);
  const QList<quint64> stacking = display_.Stacking();
  ASSERT_TRUE(stacking.contains(main) && stacking.contains(box));
  EXPECT_GT(stacking.indexOf(box), stacking.indexOf(main));

  // Exit, the first item of the menu bar at the window's top left.
  QRect mainFrame;
  for (const OwnDisplay::Window& w : display_.ShownWindows())
    if (w.id == main) mainFrame = w.frame;
  ASSERT_TRUE(display_.Click(mainFrame.topLeft() + QPoint(15, 10)));
  quint64 asked = 0;
  ASSERT_TRUE(WaitFor([&] {
    for (const OwnDisplay::Window& w : Shown(QStringLiteral("Orvane")))
      if (w.name == QStringLiteral("Orvane") && w.id != box) asked = w.id;
    return asked != 0;
  }, 10000));
  QThread::msleep(500);
  const QList<quint64> withQuestion = display_.Stacking();
  EXPECT_GT(withQuestion.indexOf(asked), withQuestion.indexOf(box));
  // Answered with its default (No): it goes, the monitor stays.
  QRect questionFrame;
  for (const OwnDisplay::Window& w : display_.ShownWindows())
    if (w.id == asked) questionFrame = w.frame;
  ASSERT_TRUE(display_.Click(questionFrame.topLeft() + QPoint(20, 20)));
  ASSERT_TRUE(display_.PressKey("Return"));
  EXPECT_TRUE(WaitFor([&] {
    for (const OwnDisplay::Window& w : display_.ShownWindows())
      if (w.id == asked) return false;
    return true;
  }, 10000));
  EXPECT_EQ(monitor.state(), QProcess::Running);
  monitor.kill();
  monitor.waitForFinished(10000);
}

}  // namespace
