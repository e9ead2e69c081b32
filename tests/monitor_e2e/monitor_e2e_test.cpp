// The monitor end to end: its main window runs in the test process, the
// back-ends (Quenta), a second monitor (Orvane) and a stand-in chart viewer
// (Dravik) are real processes started from a program folder of the test's
// own, and chargersim plays the chargers on simulated adapters.
//
// The monitor ends stray processes by name, so the tests run in a private
// process namespace with a private /dev/shm (tests/support/private_namespace.h).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QUrl>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QTimer>
#include <QSet>
#include <QProcessEnvironment>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "common/local_db.h"
#include "common/md2xx.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/mqxprocess.h"
#include "common/mshare_data.h"
#include "common/pending_charges.h"
#include "common/pending_memory.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"
#include "common/window_token.h"
#include "monitor/cls_charger_pic_button.h"
#include "monitor/csystray.h"
#include "monitor/frm_splash.h"
#include "fleet/frm_fleet.h"
#include "fleet/frm_location.h"
#include "monitor/frm_main.h"
#include "platform/device_watch.h"
#include "platform/port_holders.h"
#include "platform/shm_map.h"
#include "tests/support/chargersim_process.h"
#include "tests/support/fleet_fill.h"
#include "tests/support/map_exists.h"
#include "tests/support/private_namespace.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"
#include "tests/support/without_sys_admin.h"
#include "tests/monitor_e2e/wall_clock_shift.h"

namespace {

using mShareData::kSlotCount;
using testsupport::BinPath;
using testsupport::MapExists;

const QString kSimA = QStringLiteral("SIMA");
const QString kSimB = QStringLiteral("SIMB");
const QString kSimC = QStringLiteral("SIMC");
// A four-channel board, and a control unit with two boards of four channels.
const QString kChargerA = QStringLiteral("SIMA,location=1,kind=direct4,model=QXN4D,serial=C-1001");
const QString kChargerB =
    QStringLiteral("SIMB,location=2,kind=unit,config=9856012341,model=QXN8DY-A,serial=U-2002");
const QString kChargerC = QStringLiteral("SIMC,location=3,kind=direct2c,model=QXPL5,serial=P-3003");

QString OutputDir() {
  const QString dir = QStringLiteral(ORVANE_TEST_OUTPUT_DIR);
  QDir().mkpath(dir);
  return dir;
}

// Waits with the event loop running (the monitor lives in this process).
bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    mLibrary::WaitSeconds(0.05f);
  }
  return true;
}

// Processes of the namespace that run a program file of this name.
QList<qint32> PidsOf(const QString& program) {
  QList<qint32> pids;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool ok = false;
    const qint32 pid = entry.toInt(&ok);
    if (ok && mQXProcess::IsProcessExe(pid, program)) pids << pid;
  }
  return pids;
}

QStringList CommandLine(qint32 pid) {
  QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList words = QString::fromLocal8Bit(f.readAll()).split(QChar(0));
  if (!words.isEmpty() && words.last().isEmpty()) words.removeLast();
  return words;
}

QString Runtime(int slot, const char* key) {
  return mLibrary::GetSetting(QLatin1String(settingskeys::kAppOrvane), settingskeys::RuntimeSection(slot),
                              QLatin1String(key), QStringLiteral("<none>"));
}

// A view of a map of the test's own, which outlives the map's name.
struct MapWatch {
  platform::ShmHandle handle = platform::kNoShmHandle;
  platform::ShmView view;
  bool Open(const QString& name, std::size_t size) {
    int error = 0;
    handle = platform::ShmOpenExisting(name, &error);
    if (handle == platform::kNoShmHandle) return false;
    view = platform::ShmMapView(handle, size, &error);
    return view.isOpen();
  }
  ~MapWatch() {
    int error = 0;
    if (view.isOpen()) platform::ShmUnmapView(view, &error);
    if (handle != platform::kNoShmHandle) platform::ShmCloseHandle(handle, &error);
  }
};

void SaveScreenshot(QWidget& window, const QString& name) {
  const QString path = OutputDir() + QLatin1Char('/') + name;
  EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
  std::fprintf(stderr, "screenshot: %s\n", qPrintable(path));
}

class MonitorE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::EnsureQApplication(); }

  void SetUp() override {
    if (!testsupport::InPrivateNamespace()) GTEST_SKIP() << "needs a private process namespace";
    // The program folder: the monitor starts the back-ends from it, and the
    // stand-in viewer carries the real viewer's name there.
    programFolder_ = env_.root() + QStringLiteral("/program/");
    ASSERT_TRUE(QDir().mkpath(programFolder_));
    for (const auto& [from, to] : {std::pair{QStringLiteral("Quenta"), QStringLiteral("Quenta")},
                                   std::pair{QStringLiteral("Orvane"), QStringLiteral("Orvane")},
                                   std::pair{QStringLiteral("monitor_e2e_viewer"), QStringLiteral("Dravik")}})
      ASSERT_TRUE(QFile::copy(BinPath(from), programFolder_ + to)) << from.toStdString();
    // The help pages the Help command opens.
    const QDir help(BinPath(QStringLiteral("help")));
    ASSERT_TRUE(QDir().mkpath(programFolder_ + QStringLiteral("help")));
    for (const QString& page : help.entryList(QDir::Files))
      QFile::copy(help.filePath(page), programFolder_ + QStringLiteral("help/") + page);
  }

  void TearDown() override {
    if (monitor_) {
      monitor_->tmrRead->stop();
      monitor_.reset();
    }
    // Whatever is left runs in this namespace only and was started here.
    for (const char* program : {"Quenta", "Dravik", "Orvane"})
      for (qint32 pid : PidsOf(QLatin1String(program))) ::kill(pid, SIGKILL);
  }

  // A monitor in this process, started from the test's program folder.
  frmMain& StartMonitor() {
    monitor_ = std::make_unique<frmMain>();
    monitor_->ProgramFolder = programFolder_;
    monitor_->EndProcess = [this](int) { ended_ = true; };
    monitor_->Form_Load(QString());
    return *monitor_;
  }

  qint32 StartDetached(const QString& program, const QStringList& args) {
    qint32 window = -1;
    mQXProcess::ProcessInformation info;
    mQXProcess::StartProcess(programFolder_ + program, args, window, info, mQXProcess::SW_HIDE);
    return info.dwProcessId;
  }

  // The back-end's program file made executable or not, as for a moment
  // during an upgrade.
  void Startable(bool yes) {
    using P = QFileDevice::Permission;
    QFileDevice::Permissions permissions = P::ReadOwner | P::WriteOwner | P::ReadGroup | P::ReadOther;
    if (yes) permissions |= P::ExeOwner | P::ExeGroup | P::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(programFolder_ + QStringLiteral("Quenta"), permissions));
  }

  // The charger of slot 0 without a battery, served, where this PC can keep
  // nothing for the fleet (Pending.dat a folder no database opens).
  frmMain& StartWithNowhereToKeep() {
    const QString empty = QStringLiteral(",bat1.phase=0,bat2.phase=0,bat3.phase=0,bat4.phase=0");
    EXPECT_TRUE(sim_.Start({kChargerA + empty}, {QStringLiteral("--socket"), QStringLiteral("none")}))
        << sim_.error().toStdString();
    EXPECT_TRUE(QDir().mkpath(mDBOperations::PendingDbPath()));
    frmMain& w = StartMonitor();
    EXPECT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 45000));
    return w;
  }
  // Another program holds the fleet exclusively until its input closes.
  void HoldFleet(QProcess& other) {
    other.start(QStringLiteral(COMMON_PEER),
                {QStringLiteral("db-hold"), mDBOperations::FleetDbPath(), QStringLiteral("exclusive")});
    ASSERT_TRUE(other.waitForReadyRead(10000));
    ASSERT_TRUE(other.readAllStandardOutput().startsWith("held"));
  }

  QString PictureKey(int slot) const { return monitor_->Buttons[static_cast<size_t>(slot)]->PictureKey(); }

  bool WaitForPicture(int slot, const QString& key, int timeoutMs) {
    return WaitFor([&] { return PictureKey(slot) == key; }, timeoutMs);
  }

  testsupport::ScopedTestEnv env_;
  testsupport::ChargerSimProcess sim_{env_.simDir()};
  QString programFolder_;
  std::unique_ptr<frmMain> monitor_;
  bool ended_ = false;
};

TEST_F(MonitorE2ETest, StartsSupervisesAndStopsTheBackEnds) {
  // ---- Start-up -------------------------------------------------------------
  ASSERT_TRUE(sim_.Start({kChargerA, kChargerB}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  const qint32 strayViewer = StartDetached(QStringLiteral("Dravik"), {});
  ASSERT_GT(strayViewer, 0);
  ASSERT_TRUE(mQXProcess::IsProcessExe(strayViewer, QStringLiteral("Dravik")));
  // Leftover downloads of the software update go; other files stay.
  const QString downloads = mLibrary::GetLocalDataFolder() + QStringLiteral("tmp/");
  ASSERT_TRUE(QDir().mkpath(downloads));
  for (const char* name : {"setup-0.9.exe", "notes.txt"}) {
    QFile f(downloads + QLatin1String(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }

  frmMain& w = StartMonitor();
  EXPECT_FALSE(mQXProcess::IsProcessExe(strayViewer, QStringLiteral("Dravik")));
  EXPECT_FALSE(QFile::exists(downloads + QStringLiteral("setup-0.9.exe")));
  EXPECT_TRUE(QFile::exists(downloads + QStringLiteral("notes.txt")));
  for (int s = 0; s < kSlotCount; ++s) {
    EXPECT_TRUE(MapExists(settingskeys::MonitorMapName(s))) << s;
    EXPECT_TRUE(MapExists(settingskeys::ChartMapName(s))) << s;
  }
  const QString adapters[2] = {kSimA, kSimB};
  qint32 backEnd[2] = {};
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(Runtime(s, settingskeys::kKeyUsb), adapters[s]);
    backEnd[s] = Runtime(s, settingskeys::kKeyPid).toInt();
    EXPECT_EQ(backEnd[s], w.Slots[static_cast<size_t>(s)].Pid);
    EXPECT_EQ(CommandLine(backEnd[s]),
              QStringList({programFolder_ + QStringLiteral("Quenta"), QStringLiteral("--"), QString::number(s), adapters[s]}));
    EXPECT_TRUE(w.Slots[static_cast<size_t>(s)].InUse);
    EXPECT_EQ(PictureKey(s), QStringLiteral("SLOTAV"));
    EXPECT_TRUE(w.mnuCable[static_cast<size_t>(s)]->isEnabled());
  }
  for (int s = 2; s < kSlotCount; ++s) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(w.Slots[static_cast<size_t>(s)].InUse);
    EXPECT_EQ(PictureKey(s), QStringLiteral("SLOTNIU"));
    EXPECT_FALSE(w.mnuCable[static_cast<size_t>(s)]->isEnabled());
  }
  EXPECT_EQ(w.StatusText(), QStringLiteral("Ready"));
  EXPECT_EQ(PidsOf(QStringLiteral("Quenta")).size(), 2);
  w.show();
  SaveScreenshot(w, QStringLiteral("monitor_main_window.png"));

  // ---- A second monitor shows the first and ends ----------------------------
  w.hide();
  QProcess second;
  second.start(programFolder_ + QStringLiteral("Orvane"), {});
  ASSERT_TRUE(second.waitForStarted(5000));
  EXPECT_TRUE(WaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(Runtime(0, settingskeys::kKeyPid).toInt(), backEnd[0]);
  EXPECT_EQ(PidsOf(QStringLiteral("Quenta")).size(), 2);

  // ---- Supervision: both chargers come online -------------------------------
  ASSERT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
  ASSERT_TRUE(WaitForPicture(1, QStringLiteral("QXN8DY-A"), 15000));
  EXPECT_EQ(w.Buttons[0]->SerialNumber(), QStringLiteral("sn # C-1001"));
  EXPECT_EQ(w.Buttons[1]->SerialNumber(), QStringLiteral("sn # U-2002"));
  EXPECT_EQ(w.mnuCable[0]->text(), QStringLiteral("Watch QXN4D"));
  EXPECT_EQ(w.mnuCable[1]->text(), QStringLiteral("Watch QXN8DY-A"));
  EXPECT_TRUE(w.IsOneMonitorRunning());
  SaveScreenshot(w, QStringLiteral("monitor_two_chargers_online.png"));

  // ---- A killed back-end is started again -----------------------------------
  // Meanwhile the other slot's adapter goes and a new adapter gets a back-end.
  QDateTime restartedAt, lastBeat;
  qint32 restartedPid = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    // The killed back-end's last heartbeat, as the passes read it while its
    // slot still named it: a pass may read the new one's before this looks.
    if (w.Slots[0].Pid == backEnd[0]) lastBeat = mShareData::HeartbeatTime(mShareData::MonitorLinkRecs[0]);
    if (!restartedAt.isValid() && w.Slots[0].Pid != backEnd[0]) {
      restartedAt = QDateTime::currentDateTime();
      restartedPid = w.Slots[0].Pid;
    }
  });
  watch.start(50);
  ASSERT_EQ(::kill(backEnd[0], SIGKILL), 0);

  EXPECT_TRUE(sim_.Command(QStringLiteral("unplug SIMB")).startsWith(QStringLiteral("OK")));
  EXPECT_TRUE(WaitForPicture(1, QStringLiteral("SLOTNIU"), 10000));
  EXPECT_FALSE(w.Slots[1].InUse);
  EXPECT_FALSE(w.mnuCable[1]->isEnabled());
  EXPECT_EQ(Runtime(1, settingskeys::kKeyPid), QStringLiteral("0"));
  EXPECT_TRUE(WaitFor([&] { return !mQXProcess::IsProcessExe(backEnd[1], QStringLiteral("Quenta")); }, 15000));

  QElapsedTimer sincePlug;
  sincePlug.start();
  EXPECT_TRUE(sim_.Command(QStringLiteral("plug ") + kChargerC).startsWith(QStringLiteral("OK")));
  ASSERT_TRUE(WaitFor([&] { return Runtime(1, settingskeys::kKeyUsb) == kSimC; }, 45000));
  // The adapter gets five seconds to settle before the listing.
  EXPECT_GE(sincePlug.elapsed(), 5000);
  const qint32 newBackEnd = Runtime(1, settingskeys::kKeyPid).toInt();
  EXPECT_EQ(CommandLine(newBackEnd),
            QStringList({programFolder_ + QStringLiteral("Quenta"), QStringLiteral("--"), QStringLiteral("1"), kSimC}));
  EXPECT_TRUE(WaitForPicture(1, QStringLiteral("QXPL5"), 15000));

  ASSERT_TRUE(WaitFor([&] { return restartedAt.isValid(); }, 120000));
  const double silentSeconds = lastBeat.msecsTo(restartedAt) / 1000.0;
  EXPECT_GE(silentSeconds, 30.0);
  EXPECT_LE(silentSeconds, 35.0);
  EXPECT_EQ(CommandLine(restartedPid),
            QStringList({programFolder_ + QStringLiteral("Quenta"), QStringLiteral("--"), QStringLiteral("0"), kSimA}));
  EXPECT_EQ(Runtime(0, settingskeys::kKeyPid).toInt(), restartedPid);
  // The arrival's listing reopened the dead back-end's adapter and closed it
  // again: the new back-end has it and talks to its charger.
  EXPECT_EQ(mD2XX::FTDevices[0].Handle, 0);
  const auto frames = [&] {
    const QString stats = sim_.Command(QStringLiteral("stats SIMA"));
    const qsizetype at = stats.indexOf(QStringLiteral("frames="));
    return at < 0 ? -1 : stats.mid(at + 7).section(QLatin1Char(' '), 0, 0).toInt();
  };
  const int framesAtRestart = frames();
  EXPECT_TRUE(WaitFor([&] { return frames() > framesAtRestart + 2; }, 45000));

  // ---- Menus, tray and the back-end's window ---------------------------------
  // Items whose windows come later are there and cannot be chosen.
  EXPECT_TRUE(w.mnuSettings->isEnabled());
  EXPECT_TRUE(w.mnuSwUpdate->isEnabled());
  EXPECT_TRUE(w.mnuFLoc->isEnabled());
  for (QAction* later : {w.mnuFwUpdate}) {
    EXPECT_TRUE(later->isVisible()) << later->objectName().toStdString();
    EXPECT_FALSE(later->isEnabled()) << later->objectName().toStdString();
  }
  EXPECT_EQ(w.mnuBattery->text(), QStringLiteral("Fleet explorer"));
  // The fleet explorer of the menu and of the tray menu is one window.
  ASSERT_TRUE(w.mnuBattery->isEnabled());
  ASSERT_TRUE(w.mnuTrayFleet->isEnabled());
  w.mnuBattery->trigger();
  frmFleet* fleetWindow = frmFleet::Instance();
  ASSERT_NE(fleetWindow, nullptr);
  w.mnuTrayFleet->trigger();
  EXPECT_EQ(frmFleet::Instance(), fleetWindow);
  EXPECT_TRUE(fleetWindow->isVisible());
  EXPECT_EQ(fleetWindow->windowTitle(), QStringLiteral("Battery Fleet"));
  EXPECT_EQ(w.mnuFLoc->text(), QStringLiteral("Fleet location"));
  mUi::ClearRecordedLaunches();
  w.mnuHelp->trigger();
  ASSERT_EQ(mUi::RecordedLaunches().size(), 1);
  EXPECT_EQ(QUrl(mUi::RecordedLaunches().first()).toLocalFile(),
            programFolder_ + QStringLiteral("help/index.html"));
  w.mnuAbout->trigger();
  ASSERT_TRUE(w.Splash);
  EXPECT_TRUE(w.Splash->isVisible());
  EXPECT_FALSE(w.Splash->Timer1->isActive());
  w.Splash->Form_Click();

  w.cmdHide->click();
  EXPECT_TRUE(w.cSysTray1->InTray());
  EXPECT_EQ(w.cSysTray1->TrayTip(), QStringLiteral("Orvane sentinel"));
  emit w.cSysTray1->MouseUp(cSysTray::kLeftButton, 0);
  EXPECT_FALSE(w.cSysTray1->InTray());
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());

  // A window of a process of its own stands for slot 0's back-end window: its
  // token goes into the record as the back-end's own field.
  QProcess backEndWindow;
  backEndWindow.start(programFolder_ + QStringLiteral("Dravik"), {QStringLiteral("--window")});
  ASSERT_TRUE(backEndWindow.waitForStarted(5000));
  QByteArray said;
  const auto saysNext = [&](const QByteArray& line) {
    return WaitFor(
        [&] {
          said += backEndWindow.readAllStandardOutput();
          const qsizetype at = said.indexOf(line + '\n');
          if (at < 0) return false;
          said.remove(0, at + line.size() + 1);
          return true;
        },
        5000);
  };
  ASSERT_TRUE(saysNext("token " + QByteArray::number(backEndWindow.processId())));
  {
    MapWatch map;
    ASSERT_TRUE(map.Open(settingskeys::MonitorMapName(0), mShareData::kMonitorLinkSize));
    mShareData::MonitorLinkRecord rec = mShareData::MonitorLinkFromImage(map.view.data);
    rec.BackEndHwnd = static_cast<qint32>(backEndWindow.processId());
    const QByteArray image = mShareData::MonitorLinkImage(rec);
    std::memcpy(map.view.data + 12, image.constData() + 12, 4);  // BackEndHwnd
  }
  ASSERT_TRUE(WaitFor([&] { return mShareData::MonitorLinkRecs[0].BackEndHwnd == backEndWindow.processId(); }, 10000));
  QWidget* face = w.ButtonParts[0].chgPicButton;
  const QPointF inside(20, 20);
  QMouseEvent press(QEvent::MouseButtonPress, inside, face->mapToGlobal(inside), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, inside, face->mapToGlobal(inside), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(face, &press);
  EXPECT_TRUE(w.Buttons[0]->Pressed());
  QApplication::sendEvent(face, &release);
  EXPECT_FALSE(w.Buttons[0]->Pressed());
  EXPECT_TRUE(saysNext("shown"));
  EXPECT_TRUE(mWindowToken::HideWindowByToken(static_cast<qint32>(backEndWindow.processId())));
  EXPECT_TRUE(saysNext("hidden"));
  w.mnuCable[0]->trigger();
  EXPECT_TRUE(saysNext("shown"));
  // A button of a slot not in use takes no click.
  QApplication::sendEvent(w.ButtonParts[2].chgPicButton, &press);
  EXPECT_FALSE(w.Buttons[2]->Pressed());

  // ---- The quit question answered No stops nothing ---------------------------
  // Without a screen the question takes its default answer, No; Exit has
  // closed the fleet window before it asks.
  QPointer<frmFleet> fleetOpen = frmFleet::Instance();
  ASSERT_FALSE(fleetOpen.isNull());
  w.mnuExit->trigger();
  EXPECT_TRUE(fleetOpen.isNull() || !fleetOpen->isVisible());
  EXPECT_FALSE(w.CloseMain(frmMain::UnloadMode::FormCode));
  EXPECT_FALSE(ended_);
  EXPECT_TRUE(mQXProcess::IsProcessExe(restartedPid, QStringLiteral("Quenta")));

  // ---- Shutdown -------------------------------------------------------------
  // A viewer of slot 0, as a back-end starts it; and views of the test's own
  // on the maps, to read what the monitor wrote after the names are gone.
  const qint32 viewer = StartDetached(QStringLiteral("Dravik"),
                                      {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("QXN4D #C-1001")});
  ASSERT_GT(viewer, 0);
  MapWatch monitorMaps[2], chartMaps[2];
  for (int s = 0; s < 2; ++s) {
    ASSERT_TRUE(monitorMaps[s].Open(settingskeys::MonitorMapName(s), mShareData::kMonitorLinkSize));
    ASSERT_TRUE(chartMaps[s].Open(settingskeys::ChartMapName(s), mShareData::kChartLinkSize));
  }
  mLibrary::WaitSeconds(1.0f);
  ASSERT_TRUE(mQXProcess::IsProcessExe(viewer, QStringLiteral("Dravik")));

  QElapsedTimer shutdown;
  shutdown.start();
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
  EXPECT_TRUE(ended_);
  EXPECT_EQ(w.StatusText(), QStringLiteral("Closing..."));
  // One second per slot in use.
  EXPECT_GE(shutdown.elapsed(), 1900);
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(mShareData::MonitorLinkFromImage(monitorMaps[s].view.data).StopRequest, 1);
    const mShareData::ChartLinkRecord chart = mShareData::ChartLinkFromImage(chartMaps[s].view.data);
    for (int ch = 1; ch <= mShareData::kChannelCount; ++ch) EXPECT_EQ(chart.Channel(ch).CloseRequest, 1) << ch;
  }
  for (int s = 0; s < kSlotCount; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(Runtime(s, settingskeys::kKeyUsb), QString());
    EXPECT_EQ(Runtime(s, settingskeys::kKeyPid), QStringLiteral("0"));
    EXPECT_FALSE(MapExists(settingskeys::MonitorMapName(s)));
    EXPECT_FALSE(MapExists(settingskeys::ChartMapName(s)));
  }
  EXPECT_TRUE(WaitFor([] { return PidsOf(QStringLiteral("Quenta")).isEmpty(); }, 30000));
  EXPECT_TRUE(WaitFor([&] { return !mQXProcess::IsProcessExe(viewer, QStringLiteral("Dravik")); }, 15000));
  // The shutdown hid the back-end windows.
  EXPECT_TRUE(saysNext("hidden"));
}

TEST_F(MonitorE2ETest, AChargerThatFallsSilentShowsAsAvailableAndComesBack) {
  ASSERT_TRUE(sim_.Start({kChargerB}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  frmMain& w = StartMonitor();
  ASSERT_TRUE(WaitForPicture(0, QStringLiteral("QXN8DY-A"), 15000));
  EXPECT_EQ(sim_.Command(QStringLiteral("fault SIMB silent on")), QStringLiteral("OK"));
  EXPECT_TRUE(WaitForPicture(0, QStringLiteral("SLOTAV"), 15000));
  EXPECT_EQ(w.mnuCable[0]->text(), QStringLiteral("Watch charger #1"));
  EXPECT_TRUE(w.mnuCable[0]->isEnabled());
  EXPECT_TRUE(w.Buttons[0]->Pressable());
  EXPECT_EQ(sim_.Command(QStringLiteral("fault SIMB silent off")), QStringLiteral("OK"));
  EXPECT_TRUE(WaitForPicture(0, QStringLiteral("QXN8DY-A"), 15000));
  EXPECT_EQ(w.mnuCable[0]->text(), QStringLiteral("Watch QXN8DY-A"));
  EXPECT_EQ(w.Buttons[0]->SerialNumber(), QStringLiteral("sn # U-2002"));
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
  EXPECT_TRUE(WaitFor([] { return PidsOf(QStringLiteral("Quenta")).isEmpty(); }, 30000));
}

// Charges kept on this PC until the fleet takes them are counted at each
// pass, in the status bar, while there are any, in words that fit its panel.
// A file another program writes keeps the last count; one that cannot be
// read is never taken for none: the status bar says so, and its tooltip why,
// after the fleet's line; no file is nothing waiting.
TEST_F(MonitorE2ETest, TheStatusBarCountsTheChargesThatWaitForTheFleet) {
  mDBOperations::ChargeRecord record;
  record.model = QStringLiteral("SIMPACK-4S");
  record.serno = QStringLiteral("00501-24");
  record.chdate = QDateTime::currentDateTime();
  ASSERT_GT(mDBOperations::AddLocalCharge(record), 0);
  ASSERT_GT(mDBOperations::AddLocalCharge(record), 0);
  mDBOperations::AddPendingEnd(42);
  mDBOperations::ClosePendingDb();

  frmMain& w = StartMonitor();
  QLabel* panel = w.StatPanel[4];
  const auto shows = [&](const QString& text) {
    return WaitFor([&] { return w.StatusText() == text; }, 15000) &&
           panel->fontMetrics().horizontalAdvance(text) <= panel->contentsRect().width();
  };
  // The texts shown between passes until n more passes have ended, each
  // once: what a pass left standing, never the text of a pass under way.
  const auto betweenPasses = [&](int n) {
    QStringList seen;
    const qint64 until = w.PassesEnded() + n;
    EXPECT_TRUE(WaitFor(
        [&] {
          const QString text = w.StatusText();
          if (text != QStringLiteral("Monitoring chargers") && !seen.contains(text)) seen << text;
          return w.PassesEnded() >= until;
        },
        60000));
    return seen;
  };
  EXPECT_TRUE(shows(QStringLiteral("3 charges wait for the fleet"))) << w.StatusText().toStdString();
  const QString fleetLine = QStringLiteral("Fleet DB: ") + mLibrary::FleetFolder;
  EXPECT_EQ(w.MainStatBar->toolTip(), fleetLine);
  localdb::Connection pending;
  ASSERT_TRUE(pending.Open(mDBOperations::PendingDbPath(), localdb::Journal::AsIs));
  // Held in a rollback journal, where a writer keeps readers out.
  ASSERT_TRUE(pending.Execute("PRAGMA journal_mode=DELETE"));
  ASSERT_TRUE(pending.Execute("BEGIN EXCLUSIVE"));
  ASSERT_TRUE(pending.Execute("DELETE FROM PendingCharge"));
  EXPECT_EQ(betweenPasses(3), QStringList{QStringLiteral("3 charges wait for the fleet")});
  ASSERT_TRUE(pending.Execute("COMMIT"));
  EXPECT_TRUE(shows(QStringLiteral("1 charge waits for the fleet"))) << w.StatusText().toStdString();
  pending.Close();

  {
    QFile file(mDBOperations::PendingDbPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(QByteArray(8192, 'x')), 8192);
  }
  EXPECT_TRUE(shows(QStringLiteral("Waiting charges unreadable"))) << w.StatusText().toStdString();
  const QStringList tip = w.MainStatBar->toolTip().split(QLatin1Char('\n'));
  ASSERT_EQ(tip.size(), 2) << w.MainStatBar->toolTip().toStdString();
  EXPECT_EQ(tip[0], fleetLine);
  EXPECT_TRUE(tip[1].contains(QStringLiteral("Pending.dat")) && tip[1].contains(QStringLiteral("not a database")))
      << tip[1].toStdString();
  // Never "Ready" meanwhile.
  EXPECT_EQ(betweenPasses(2), QStringList{QStringLiteral("Waiting charges unreadable")});

  ASSERT_TRUE(QFile::remove(mDBOperations::PendingDbPath()));
  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("Ready"); }, 15000)) << w.StatusText().toStdString();
  EXPECT_EQ(w.MainStatBar->toolTip(), fleetLine);
}

// A waiting charge kept aside for want of its log is counted on the status
// bar and named in its tooltip with why and what to do, and counts as
// nothing waiting; its log there again, it waits (and is counted) as any
// other, and once written it is gone.
TEST_F(MonitorE2ETest, TheTooltipNamesTheChargesSetAsideUntilTheirLogIsBack) {
  mDBOperations::ChargeRecord record;
  record.model = QStringLiteral("SIMPACK-4S");
  record.serno = QStringLiteral("00511-24");
  record.chdate = QDateTime(QDate(2024, 1, 10), QTime(10, 0));
  const qint32 key = mDBOperations::AddLocalCharge(record);
  ASSERT_GT(key, 0);
  ASSERT_TRUE(mDBOperations::SetLocalChargeAside(key));
  mDBOperations::ClosePendingDb();

  frmMain& w = StartMonitor();
  const QString fleetLine = QStringLiteral("Fleet DB: ") + mLibrary::FleetFolder;
  const QString asideLine = QStringLiteral(
      "Set aside: the charge of SIMPACK-4S 00511-24 begun 2024-01-10 10:00:00 (its samples' file "
      "%1 is missing): put %1 back; it is then written by itself").arg(mLibrary::PathForUser(mDBOperations::SessionLogPath(-key)));
  EXPECT_TRUE(WaitFor([&] { return w.MainStatBar->toolTip() == fleetLine + QLatin1Char('\n') + asideLine; }, 15000))
      << w.MainStatBar->toolTip().toStdString();
  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("1 charge set aside"); },
                      15000))
      << w.StatusText().toStdString();

  mDBOperations::CreateBckLogDB(-key);
  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("1 charge waits for the fleet"); }, 15000))
      << w.StatusText().toStdString();
  EXPECT_EQ(w.MainStatBar->toolTip(), fleetLine);
  // Written: its record and log go.
  ASSERT_TRUE(mDBOperations::RemoveLocalCharge(key));
  mDBOperations::ClosePendingDb();
  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("Ready"); }, 15000)) << w.StatusText().toStdString();
  EXPECT_EQ(w.MainStatBar->toolTip(), fleetLine);
}

// A charge its back-end can keep nowhere but in its memory (the fleet held
// by another program, Pending.dat a folder no database opens) is the state
// most at risk: the status bar counts it, never "Ready", and the tooltip
// tells why after the fleet's line; once the fleet takes it, "Ready" again.
TEST_F(MonitorE2ETest, TheStatusBarCountsTheChargesHeldInMemoryOnly) {
  frmMain& w = StartWithNowhereToKeep();
  ASSERT_FALSE(HasFailure());
  const QString fleetLine = QStringLiteral("Fleet DB: ") + mLibrary::FleetFolder;
  QProcess other;
  HoldFleet(other);

  EXPECT_TRUE(sim_.Command(QStringLiteral("insert SIMA 1 serial=1901,date=2024-01-10,soc=30")).startsWith("OK"));
  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("1 charge held in memory only"); }, 30000))
      << w.StatusText().toStdString();
  const QStringList tip = w.MainStatBar->toolTip().split(QLatin1Char('\n'));
  ASSERT_EQ(tip.size(), 2) << w.MainStatBar->toolTip().toStdString();
  EXPECT_EQ(tip[0], fleetLine);
  EXPECT_TRUE(tip[1].startsWith(QStringLiteral("Held in memory: ")) && tip[1].contains(QStringLiteral("Pending.dat")))
      << tip[1].toStdString();
  mLibrary::WaitSeconds(2.0f);
  EXPECT_EQ(w.StatusText(), QStringLiteral("1 charge held in memory only"));

  // Exit warns that the charge goes with its back-end; No keeps both.
  const qint32 backEnd = w.Slots[0].Pid;
  {
    mUi::UiScript ui;
    ui.Answer(mUi::Answer::No);
    w.mnuExit_Click();
    ASSERT_EQ(ui.Boxes().size(), 1);
    const mUi::ShownBox& box = ui.Boxes()[0];
    const QString question = QStringLiteral(
        "1 charge is held in memory only and will be lost if the monitor ends now: the charge of SIMPACK-4S "
        "01901-24 begun ");
    EXPECT_TRUE(box.text.startsWith(question) && box.text.endsWith(QStringLiteral("). Quit anyway?")) &&
                box.text.contains(QStringLiteral("on slot 0 (")) && box.text.contains(QStringLiteral("Pending.dat")))
        << box.text.toStdString();
    EXPECT_EQ(box.buttons, mUi::Buttons::YesNo);
    EXPECT_EQ(box.answer, mUi::Answer::No);
  }
  EXPECT_FALSE(ended_);
  EXPECT_TRUE(mQXProcess::IsProcessExe(backEnd, QStringLiteral("Quenta")));
  EXPECT_EQ(mDBOperations::ReadChargesInMemory().count, 1);
  const qint64 passes = w.PassesEnded();
  EXPECT_TRUE(WaitFor([&] { return w.PassesEnded() > passes; }, 10000));
  EXPECT_EQ(w.StatusText(), QStringLiteral("1 charge held in memory only"));

  other.closeWriteChannel();
  ASSERT_TRUE(other.waitForFinished(10000));
  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("Ready"); }, 30000)) << w.StatusText().toStdString();
  EXPECT_EQ(w.MainStatBar->toolTip(), fleetLine);
}

// The end of a charge whose row is written, which neither the held fleet nor
// this PC (Pending.dat a folder no database opens) takes, lives in its
// back-end's memory only: it is counted as a charge held there, and Exit
// names it; once the fleet takes it, "Ready" again.
TEST_F(MonitorE2ETest, AnEndMarkHeldInMemoryOnlyIsCountedAndExitNamesIt) {
  frmMain& w = StartWithNowhereToKeep();
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(sim_.Command(QStringLiteral("insert SIMA 1 serial=1903,date=2024-01-10,soc=90")).startsWith("OK"));
  const auto row = [] {
    QList<QVariantList> rows;
    localdb::Connection fleet;
    if (fleet.OpenReadOnly(mDBOperations::FleetDbPath()))
      fleet.Execute(QStringLiteral("SELECT ID, ChgEnd FROM Datalog WHERE Serno = '01903-24'"), {}, &rows);
    return rows;
  };
  ASSERT_TRUE(WaitFor([&] { return row().size() == 1; }, 60000));
  QProcess other;
  HoldFleet(other);
  EXPECT_TRUE(sim_.Command(QStringLiteral("speed 20000")).startsWith("OK"));

  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("1 charge held in memory only"); }, 60000))
      << w.StatusText().toStdString();
  const QString named = QStringLiteral("the end of the charge of SIMPACK-4S 01903-24 begun ");
  ASSERT_EQ(mDBOperations::ReadChargesInMemory().held.size(), 1);
  EXPECT_TRUE(mDBOperations::ReadChargesInMemory().held[0].startsWith(named))
      << mDBOperations::ReadChargesInMemory().held[0].toStdString();
  {
    mUi::UiScript ui;
    ui.Answer(mUi::Answer::No);
    w.mnuExit_Click();
    ASSERT_EQ(ui.Boxes().size(), 1);
    const QString question =
        QStringLiteral("1 charge is held in memory only and will be lost if the monitor ends now: ") + named;
    EXPECT_TRUE(ui.Boxes()[0].text.startsWith(question)) << ui.Boxes()[0].text.toStdString();
  }
  EXPECT_FALSE(ended_);

  other.closeWriteChannel();
  ASSERT_TRUE(other.waitForFinished(10000));
  EXPECT_TRUE(WaitFor([&] { return row().value(0).value(1).toInt() == 1; }, 30000));
  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("Ready"); }, 30000)) << w.StatusText().toStdString();
}

// The end of a charge held in its back-end's memory only (the fleet held by
// another program, Pending.dat a folder no database opens) when the session
// ends: the monitor, ended by SIGHUP, asks nothing and stops the back-end, and
// the login manager empties the runtime folder. The next start tells the loss
// above its window, and so it does of a list an earlier build left in the
// runtime folder; a list of another PC sharing the home folder is left alone.
TEST_F(MonitorE2ETest, AChargeHeldInMemoryAtTheSessionsEndIsToldLostAtTheNextStart) {
  const QString empty = QStringLiteral(",bat1.phase=0,bat2.phase=0,bat3.phase=0,bat4.phase=0");
  ASSERT_TRUE(sim_.Start({kChargerA + empty}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  ASSERT_TRUE(QDir().mkpath(mDBOperations::PendingDbPath()));
  QProcess first;
  first.start(programFolder_ + QStringLiteral("Orvane"), {});
  ASSERT_TRUE(first.waitForStarted(5000));
  MapWatch map;
  ASSERT_TRUE(WaitFor([&] {
    return (map.view.isOpen() || map.Open(settingskeys::MonitorMapName(0), mShareData::kMonitorLinkSize)) &&
           mShareData::MonitorLinkFromImage(map.view.data).ChargerOnline == 1;
  }, 45000));
  ASSERT_TRUE(sim_.Command(QStringLiteral("insert SIMA 1 serial=1904,date=2024-01-10,soc=90")).startsWith("OK"));
  ASSERT_TRUE(WaitFor([] {
    QList<QVariantList> rows;
    localdb::Connection fleet;
    if (fleet.OpenReadOnly(mDBOperations::FleetDbPath()))
      fleet.Execute(QStringLiteral("SELECT ID FROM Datalog WHERE Serno = '01904-24'"), {}, &rows);
    return rows.size() == 1;
  }, 60000));
  QProcess other;
  HoldFleet(other);
  ASSERT_TRUE(sim_.Command(QStringLiteral("speed 20000")).startsWith("OK"));
  const QString named = QStringLiteral("the end of the charge of SIMPACK-4S 01904-24 begun ");
  ASSERT_TRUE(WaitFor([&] {
    const QStringList held = mDBOperations::ReadChargesInMemory().held;
    return held.size() == 1 && held[0].startsWith(named);
  }, 60000));

  // Another PC's list, in the local data folder of a home they share.
  const QString local = mLibrary::GetLocalDataFolder();
  const QString foreign = local + QStringLiteral("orvane-charges-in-memory.0123456789abcdef0123456789abcdef."
                                                 "00112233445566778899aabbccddeeff.1.1");
  {
    QFile file(foreign);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the charge of OTHERPACK 00001-24 begun 2024-01-09 09:00:00\tanother PC\n");
  }

  // The session ends.
  ASSERT_EQ(::kill(pid_t(first.processId()), SIGHUP), 0);
  ASSERT_TRUE(first.waitForFinished(30000)) << "the monitor asked something at the session's end";
  EXPECT_TRUE(WaitFor([] { return PidsOf(QStringLiteral("Quenta")).isEmpty(); }, 30000));
  other.closeWriteChannel();
  ASSERT_TRUE(other.waitForFinished(10000));
  const QString runtime = mLibrary::RuntimeFolder();
  ASSERT_FALSE(runtime.isEmpty());
  ASSERT_TRUE(QDir(runtime).removeRecursively());
  ASSERT_TRUE(QDir().mkpath(runtime));
  // What an earlier build left there (its process long ended).
  {
    QFile file(runtime + QStringLiteral("orvane-charges-in-memory-%1-1").arg(first.processId()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the charge of OLDPACK 00002-24 begun 2024-01-08 09:00:00\tbefore the update\n");
  }

  mUi::UiScript ui;
  frmMain& w = StartMonitor();
  const auto lost = [&] {
    QList<mUi::ShownBox> boxes;
    for (const mUi::ShownBox& box : ui.Boxes())
      if (box.text.startsWith(QStringLiteral("Lost: "))) boxes.append(box);
    return boxes;
  };
  EXPECT_TRUE(WaitFor([&] { return lost().size() >= 2; }, 15000));
  const qint64 passes = w.PassesEnded();
  EXPECT_TRUE(WaitFor([&] { return w.PassesEnded() > passes; }, 10000));
  const QList<mUi::ShownBox> told = lost();
  ASSERT_EQ(told.size(), 2);
  QStringList texts;
  for (const mUi::ShownBox& box : told) {
    texts << box.text;
    EXPECT_TRUE(box.modeless);
    EXPECT_EQ(box.above, &w) << box.text.toStdString();
  }
  texts.sort();
  EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Lost: the charge of OLDPACK 00002-24 "))) << texts[0].toStdString();
  EXPECT_TRUE(texts[1].startsWith(QStringLiteral("Lost: ") + named)) << texts[1].toStdString();
  // Told once: the lists and their copies are gone, the other PC's stays.
  EXPECT_TRUE(QFile::exists(foreign));
  EXPECT_EQ(QDir(local).entryList({QStringLiteral("orvane-charges-in-memory*")}, QDir::Files),
            QStringList{QFileInfo(foreign).fileName()});
  EXPECT_TRUE(QDir(runtime).entryList({QStringLiteral("orvane-charges-in-memory*")}, QDir::Files).isEmpty());
  EXPECT_EQ(w.StatusText(), QStringLiteral("Ready"));
}

// What a back-end noted in Pending.dat for the operator (a damaged local
// log) is a line of the status bar's tooltip for a day after it was noted,
// and the status bar counts it meanwhile: never "Ready" while it stands.
TEST_F(MonitorE2ETest, ADamagedLocalLogsNoteIsOnTheTooltipForADay) {
  const QString note = QStringLiteral(
      "the charge of SIMPACK-4S 00512-24 begun 2024-01-10 10:00:00 kept 540 of 600 samples: its local log was "
      "damaged; kept in Pending/orphaned/0000003.dat");
  mDBOperations::AddPendingNote(note);
  mDBOperations::ClosePendingDb();
  frmMain& w = StartMonitor();
  const QString fleetLine = QStringLiteral("Fleet DB: ") + mLibrary::FleetFolder;
  EXPECT_TRUE(WaitFor([&] { return w.MainStatBar->toolTip() == fleetLine + QLatin1Char('\n') + note; }, 15000))
      << w.MainStatBar->toolTip().toStdString();
  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("1 damaged local log"); }, 15000))
      << w.StatusText().toStdString();
  const qint64 passes = w.PassesEnded();
  EXPECT_TRUE(WaitFor([&] { return w.PassesEnded() > passes + 1; }, 10000));
  EXPECT_EQ(w.StatusText(), QStringLiteral("1 damaged local log"));

  const QDateTime later = QDateTime::currentDateTime().addSecs(3600 * mDBOperations::kNoteShownHours + 60);
  localdb::SetClock([later] { return later; });
  EXPECT_TRUE(WaitFor([&] { return w.MainStatBar->toolTip() == fleetLine; }, 15000))
      << w.MainStatBar->toolTip().toStdString();
  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("Ready"); }, 15000)) << w.StatusText().toStdString();
  localdb::SetClock({});
}

TEST_F(MonitorE2ETest, ABackEndThatDiesBeforeItsFirstHeartbeatIsNotRestartedOnEveryPass) {
  ASSERT_TRUE(sim_.Start({kChargerA}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  ASSERT_TRUE(QFile::remove(programFolder_ + QStringLiteral("Quenta")));
  ASSERT_TRUE(QFile::copy(BinPath(QStringLiteral("monitor_e2e_viewer")), programFolder_ + QStringLiteral("Quenta")));
  frmMain& w = StartMonitor();
  const qint32 first = w.Slots[0].Pid;
  ASSERT_GT(first, 0);
  EXPECT_TRUE(WaitFor([&] { return !mQXProcess::IsProcessExe(first, QStringLiteral("Quenta")); }, 10000));
  // Its record never had a heartbeat: the 30 seconds count from its start.
  mLibrary::WaitSeconds(5.0f);
  EXPECT_EQ(w.Slots[0].Pid, first);
  EXPECT_EQ(Runtime(0, settingskeys::kKeyPid).toInt(), first);
}

// A back-end that died, or that could not be started, and what becomes of
// its adapter meanwhile; an adapter that leaves while its back-end starts;
// an adapter that waits for a slot. A back-end runs only for an adapter that
// is attached, and a slot without a back-end never keeps an attached adapter
// from being served. Each row runs a monitor of its own; the restart falls
// due kRestartSeconds after the back-end's last sign of life.
enum class BackEndFails { Never, AtTheFirstStart, AtTheRestart };
enum class AdapterThen { Stays, LeavesBeforeTheRestartIsDue, ComesBackOnceStartable };
enum class Scene {
  // A back-end killed or not started, its adapter as AdapterThen says.
  RestartRule,
  // The adapter leaves while its back-end starts slowly.
  LeavesDuringTheStart,
  // The same, and the adapter comes back while the monitor stops the back-end.
  ComesBackDuringTheStop,
  // A back-end killed, and its adapter held by another program.
  HeldElsewhereAtTheRestart,
  // Four chargers served, a fifth plugged, one of the four unplugged.
  FifthWaitsForASlot,
  // A charger served; three adapters listed that do not open come and go;
  // then another charger.
  UnopenableCameAndWent,
  // Before four chargers in the list: a device of a type not accepted, or
  // (heldElsewhere) an adapter another process holds open.
  OtherDeviceListedFirst,
  // The monitor killed while it stops a back-end whose adapter left; the
  // adapter back; a monitor started.
  MonitorKilledDuringAStop,
  // One charger whose adapter reports usbSerial; with twin, a second one
  // answering to the same serial.
  AdapterSerial,
  // The back-end killed while its adapter is out; the adapter back.
  KilledWhileItsAdapterIsOut,
  // A back-end that ends at its start check, its adapter listed all along.
  EndsAtItsStartCheck,
  // A charger whose tty another program holds at its arrival, let go ten
  // seconds later.
  HeldAtItsArrival,
  // A charger's adapter whose device appears eight seconds after the listing.
  DeviceAppearsLater,
  // Four adapters that do not open, listed ahead of a charger.
  UnopenableAhead,
  // A charger whose adapter reports usbSerial, its tty held for a moment at
  // the back-end's first open.
  HeldAtTheFirstOpen,
  // Four chargers served; a fifth and a sixth accepted adapter, in use by
  // other programs without a lock, arrive.
  FifthAndSixthUntouched,
  // A free slot; a charger's port in use by another program as `holding`
  // says, with its own line settings and bytes it has not read; then let go.
  InUseElsewhere,
  // Four chargers served; a fifth whose port a program without a lock holds
  // at its arrival; the program ends; one of the four leaves.
  FifthHeldWhileTheSlotsAreBusy,
  // Two adapters without a serial number.
  TwoWithoutASerial,
  // A back-end of this program started by hand holds an adapter.
  HeldByAnUnrecordedBackEnd,
  // Everything without CAP_SYS_ADMIN: a charger served, another program's
  // open of its port; its back-end killed and started again.
  ServedPortIsItsBackEndsAlone,
  // As the lab's desktop user: a charger's adapter that a program of
  // another user has open without a lock, named in the setting LeaveAlone;
  // then let go and taken off the setting; served, named again, and its
  // back-end killed.
  LeftAlone,
  // As the lab's desktop user: one charger's port open in a program of
  // another user, another's in a program of the same user, both without a
  // lock.
  OtherUsersProgram,
  // A program opens a charger's port without a lock after its back-end was
  // killed, before the restart (with duringItsStart: while its first
  // back-end starts, after the monitor's proving open); then it ends.
  OpenedBeforeItsBackEnd,
  // A program with CAP_SYS_ADMIN opens a served charger's port (past the
  // back-end's exclusive use); the monitor and its back-ends then run
  // without the capability (unprivileged: without reading other users'
  // processes either), and the back-end is killed.
  KeptToItselfAtTheRestart,
  // A back-end that ends slowly: its adapter unplugged, and plugged in again
  // once its slot was freed while the back-end still ends.
  PluggedAgainWhileItsBackEndEnds,
};
// How another program uses a port (InUseElsewhere).
enum class Holding {
  // Opened without any lock; with a POSIX record lock; with an open file
  // description lock (the lock table names no process).
  Open, PosixLock, OfdLock,
  // A lock file of the convention naming the program, which has let the
  // port go; it ends and leaves its file behind.
  LockFile,
  // Only a lock file left behind: naming a process that has ended, or one
  // that runs but started after the file was written.
  DeadLockFile, StaleLockFile,
  // A lock file of the older form, the process id as 4 bytes; one named
  // after a link to the port in the by-id folder; one of a program of
  // another user that only its owner may read (the monitor as the lab's
  // user); the older form of a process that has ended.
  BinaryLockFile, LinkLockFile, UnreadableLockFile, DeadBinaryLockFile,
};
struct RestartRow {
  const char* name;
  BackEndFails fails = BackEndFails::Never;
  AdapterThen adapter = AdapterThen::Stays;
  Scene scene = Scene::RestartRule;
  // The back-end starts at the adapter's arrival rather than at the
  // monitor's start.
  bool atAnArrival = false;
  bool heldElsewhere = false;
  // AdapterSerial: the serial the adapter reports, whether its charger is
  // served, and the tooltip's line when it is not.
  const char* usbSerial = nullptr;
  bool twin = false;
  bool served = false;
  const char* told = nullptr;
  Holding holding = Holding::Open;
  // The monitor and its back-ends run as the lab's desktop user.
  bool unprivileged = false;
  bool duringItsStart = false;
};
void PrintTo(const RestartRow& row, std::ostream* os) { *os << row.name; }

const QString kSimD = QStringLiteral("SIMD");
const QString kSimE = QStringLiteral("SIME");
const QString kChargerD = QStringLiteral("SIMD,location=4,kind=direct4,model=QXN4D,serial=C-1004");
const QString kChargerE = QStringLiteral("SIME,location=5,kind=direct4,model=QXN4D,serial=C-1005");
// The test knobs: the monitor's restart interval, the back-end's slow start
// and slow end.
const char kRestartKnob[] = "ORVANE_TEST_RESTART_SECONDS";
const char kSlowStartKnob[] = "ORVANE_TEST_SLOW_START_MS";
const char kSlowEndKnob[] = "ORVANE_TEST_SLOW_END_MS";
// A user of the lab other than the monitor's.
const char kOtherUser[] = "1000";
// The line of an adapter another program holds while a slot is free.
QString HeldLine(const QString& serial, const QString& holder) {
  return QStringLiteral("adapter %1 is in use by another program, %2: its charger is served once that program lets "
                        "it go")
      .arg(serial, holder);
}
QString LeftAloneLine(const QString& serial) {
  return QStringLiteral("adapter %1 is left alone by the settings").arg(serial);
}
const QString kUnseenNote = QStringLiteral(
    "programs of other users are seen only through a lock, a lock file or an exclusive open: the monitor may not "
    "read which ports they have open. Name an adapter that such a program uses in the setting LeaveAlone of "
    "section Startup (Orvane.ini), and the monitor leaves it alone");

// Counts the opens of a device node (inotify), whoever makes them.
class OpenWatch {
 public:
  explicit OpenWatch(const QString& path) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, path.toLocal8Bit().constData(), IN_OPEN) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int Opens() {
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0)
      for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        ++opens_;
    return opens_;
  }

 private:
  int fd_ = -1;
  int opens_ = 0;
};
// The stand-in back-end ends at its start check.
const char kWithdrawKnob[] = "ORVANE_STANDIN_WITHDRAWS";

class MonitorRestartTest : public MonitorE2ETest, public ::testing::WithParamInterface<RestartRow> {
 protected:
  static constexpr int kRestartSeconds = 3;

  void SetUp() override {
    MonitorE2ETest::SetUp();
    qputenv(kRestartKnob, QByteArray::number(kRestartSeconds));
  }
  void TearDown() override {
    MonitorE2ETest::TearDown();
    qunsetenv(kRestartKnob);
    qunsetenv(kSlowStartKnob);
    qunsetenv(kSlowEndKnob);
    qunsetenv(kWithdrawKnob);
    qunsetenv(platform::kLockDirVariable);
    qunsetenv(platform::kSerialLinkDirVariable);
  }

  void Plug(bool in) {
    ASSERT_TRUE(sim_.Command(in ? QStringLiteral("plug ") + kChargerA : QStringLiteral("unplug ") + kSimA)
                    .startsWith(QStringLiteral("OK")));
  }
  // Opens the fleet-location dialog from the menu and closes it again: true
  // when it refused, as it does while a back-end may write into the fleet.
  bool FleetLocationRefuses(frmMain& w) {
    ui_.ClearShown();
    bool opened = false;
    QTimer::singleShot(0, [&] {
      opened = qobject_cast<frmLocation*>(QApplication::activeModalWidget()) != nullptr;
      frmLocation::CloseIfOpen();
    });
    w.mnuFLoc_Click();
    EXPECT_TRUE(opened);
    return ui_.Texts().contains(frmLocation::kRunningText);
  }
  // Slot 0 gets one back-end for SIMA within timeoutMs, and shows its charger.
  void ServedOnce(frmMain& w, int timeoutMs) {
    const QStringList line{programFolder_ + QStringLiteral("Quenta"), QStringLiteral("--"), QStringLiteral("0"), kSimA};
    const auto served = [&] {
      const QList<qint32> running = PidsOf(QStringLiteral("Quenta"));
      return running.size() == 1 && running.first() == w.Slots[0].Pid && CommandLine(w.Slots[0].Pid) == line;
    };
    EXPECT_TRUE(WaitFor(served, timeoutMs));
    EXPECT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
    EXPECT_EQ(w.mnuCable[0]->text(), QStringLiteral("Watch QXN4D"));
    EXPECT_EQ(Runtime(0, settingskeys::kKeyUsb), kSimA);
    EXPECT_EQ(Runtime(0, settingskeys::kKeyPid).toInt(), w.Slots[0].Pid);
    // A few passes later it is still the only one.
    mLibrary::WaitSeconds(2.0f);
    EXPECT_TRUE(served());
  }
  // Slot 0 is free and nothing of its back-end stays.
  void Freed(frmMain& w) {
    EXPECT_FALSE(w.Slots[0].InUse);
    EXPECT_EQ(w.Slots[0].Pid, 0);
    EXPECT_TRUE(PidsOf(QStringLiteral("Quenta")).isEmpty());
    EXPECT_EQ(Runtime(0, settingskeys::kKeyUsb), QString());
    EXPECT_EQ(Runtime(0, settingskeys::kKeyPid), QStringLiteral("0"));
    EXPECT_FALSE(w.IsOneMonitorRunning());
    EXPECT_EQ(PictureKey(0), QStringLiteral("SLOTNIU"));
    EXPECT_FALSE(w.mnuCable[0]->isEnabled());
    EXPECT_FALSE(FleetLocationRefuses(w));
  }

  // Back-ends the monitor starts from now on (and, with those already
  // started, the ones its slots hold), by the process ids its slots take.
  class StartCount {
   public:
    explicit StartCount(frmMain& w, bool withThoseStarted = false) {
      if (!withThoseStarted)
        for (const ChargerSlot& slot : w.Slots) before_.insert(slot.Pid);
      QObject::connect(&timer_, &QTimer::timeout, [this, &w] {
        for (const ChargerSlot& slot : w.Slots)
          if (slot.Pid > 0 && !before_.contains(slot.Pid)) pids_.insert(slot.Pid);
        most_ = std::max(most_, static_cast<int>(PidsOf(QStringLiteral("Quenta")).size()));
      });
      timer_.start(50);
    }
    int starts() const { return static_cast<int>(pids_.size()); }
    // The most back-ends seen running at once.
    int most() const { return most_; }

   private:
    QTimer timer_;
    QSet<qint32> before_, pids_;
    int most_ = 0;
  };
  // An adapter file of the test's own, whole when it appears: listed, never
  // opened by a charger.
  void WriteAdapterFile(const QString& name, const QByteArray& lines) {
    const QString path = env_.simDir() + QLatin1Char('/') + name;
    QFile f(path + QStringLiteral(".part"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(lines);
    f.close();
    // Over one that is there, as one file.
    ASSERT_EQ(std::rename(f.fileName().toLocal8Bit().constData(), (path + QStringLiteral(".adapter")).toLocal8Bit().constData()), 0);
  }
  // Every attached adapter's back-end runs, one each, with its own serial.
  void ServedAll(const QStringList& serials, int timeoutMs) {
    const auto adapters = [] {
      QStringList a;
      for (qint32 pid : PidsOf(QStringLiteral("Quenta"))) a << CommandLine(pid).value(3);
      a.sort();
      return a;
    };
    EXPECT_TRUE(WaitFor([&] { return adapters() == serials; }, timeoutMs)) << adapters().join(' ').toStdString();
  }

  void RestartRule(const RestartRow& row);
  void LeavesDuringTheStart(const RestartRow& row);
  void HeldElsewhereAtTheRestart();
  void FifthWaitsForASlot();
  void UnopenableCameAndWent();
  void OtherDeviceListedFirst(const RestartRow& row);
  void MonitorKilledDuringAStop();
  void AdapterSerial(const RestartRow& row);
  void KilledWhileItsAdapterIsOut();
  void EndsAtItsStartCheck();
  void HeldAtItsArrival();
  void DeviceAppearsLater();
  void UnopenableAhead();
  void HeldAtTheFirstOpen(const RestartRow& row);
  void FifthAndSixthUntouched();
  void InUseElsewhere(const RestartRow& row);
  void FifthHeldWhileTheSlotsAreBusy();
  void TwoWithoutASerial();
  void HeldByAnUnrecordedBackEnd();
  void ServedPortIsItsBackEndsAlone();
  void LeftAlone();
  void OtherUsersProgram();
  void OpenedBeforeItsBackEnd(const RestartRow& row);
  void KeptToItselfAtTheRestart(const RestartRow& row);
  void PluggedAgainWhileItsBackEndEnds();

  // Another program on a port (tests/monitor_e2e/port_holder.cpp), started
  // with these options; true once it says it holds what it was asked to.
  bool StartPortHolder(QProcess& holder, const QString& tty, const QStringList& options) {
    holder.start(BinPath(QStringLiteral("port_holder")), QStringList{tty} + options);
    if (!holder.waitForStarted(5000)) return false;
    QElapsedTimer clock;
    clock.start();
    while (!holder.canReadLine() && clock.elapsed() < 10000) holder.waitForReadyRead(200);
    const QByteArray said = holder.readLine().trimmed();
    if (said.startsWith("no uid")) noOtherUser_ = true;
    return said == "held";
  }
  // A monitor that serves SIMA's charger, the simulator without its control
  // socket; arrivals are not waited for.
  frmMain& StartServingA() {
    EXPECT_TRUE(sim_.Start({kChargerA}, {QStringLiteral("--socket"), QStringLiteral("none")}))
        << sim_.error().toStdString();
    frmMain& w = StartMonitor();
    w.ArrivalWaitSeconds = 0;
    EXPECT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
    return w;
  }
  // A program of another user could not be started: the namespace maps no
  // other user.
  bool noOtherUser_ = false;
  // The settings file as the lab writes it by hand.
  static void WriteSettingsFile(const QByteArray& text) {
    QFile f(mLibrary::SettingsFilePath(QLatin1String(settingskeys::kAppOrvane)));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(f).absolutePath()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  // Bytes a program on the port has not read yet, a line.
  void SendUnread(const QString& tty) {
    ASSERT_EQ(sim_.Command(QStringLiteral("send SIMA unread\\n")), QStringLiteral("OK"));
    ASSERT_TRUE(WaitFor([&] { return StateOf(tty).unread == 7; }, 5000));
  }
  // What a port holds that a program on it would lose to an opener that
  // sets the port up: its line settings and the bytes not read yet.
  struct PortState {
    termios settings{};
    int unread = -1;
    bool operator==(const PortState& other) const {
      return std::memcmp(&settings, &other.settings, sizeof settings) == 0 && unread == other.unread;
    }
  };
  // Read through a descriptor of this process's own, which as the monitor's
  // never makes the port in use.
  static PortState StateOf(const QString& tty) {
    PortState state;
    const int fd = ::open(tty.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return state;
    if (tcgetattr(fd, &state.settings) != 0 || ioctl(fd, FIONREAD, &state.unread) != 0) state.unread = -1;
    ::close(fd);
    return state;
  }

  // The tty of a plugged simulated charger, from its adapter file.
  QString TtyOf(const QString& adapter) const {
    QFile f(env_.simDir() + QLatin1Char('/') + adapter + QStringLiteral(".adapter"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith("tty=")) return QString::fromLocal8Bit(line.mid(4)).trimmed();
    return {};
  }
  // A process of its own that holds an exclusive lock on the tty, as a
  // program that uses the port does.
  void HoldTty(QProcess& holder, const QString& tty, int seconds) {
    // Held by flock itself, not by its command: ending flock lets it go.
    holder.start(QStringLiteral("flock"), {QStringLiteral("-o"), QStringLiteral("-x"), tty, QStringLiteral("sleep"),
                                           QString::number(seconds)});
    ASSERT_TRUE(holder.waitForStarted(5000));
    ASSERT_TRUE(WaitFor([&] { return ListedOpen(); }, 5000));
  }
  // The driver lists the adapter with this serial (any, for none) as open.
  static bool ListedOpen(const QString& adapter = QString()) {
    d2xx::DWORD count = 0, flags = 0;
    char serial[16] = {};
    d2xx::Driver().FT_CreateDeviceInfoList(&count);
    for (d2xx::DWORD i = 0; i < count; ++i)
      if (d2xx::Driver().FT_GetDeviceInfoDetail(i, &flags, nullptr, nullptr, nullptr, serial, nullptr, nullptr) ==
              d2xx::FT_OK &&
          (flags & d2xx::FT_FLAGS_OPENED) && (adapter.isEmpty() || adapter == QLatin1String(serial)))
        return true;
    return false;
  }

  mUi::UiScript ui_;
};

void MonitorRestartTest::RestartRule(const RestartRow& row) {
  ASSERT_TRUE(sim_.Start({kChargerA}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  if (row.fails == BackEndFails::AtTheFirstStart) Startable(false);
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  ASSERT_TRUE(w.Slots[0].InUse);

  if (row.fails == BackEndFails::AtTheFirstStart) {
    ASSERT_EQ(w.Slots[0].Pid, 0);
    EXPECT_EQ(Runtime(0, settingskeys::kKeyPid), QStringLiteral("0"));
    EXPECT_EQ(PictureKey(0), QStringLiteral("SLOTAV"));
  } else {
    ASSERT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
    const qint32 first = w.Slots[0].Pid;
    if (row.fails == BackEndFails::AtTheRestart) Startable(false);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    if (row.adapter == AdapterThen::LeavesBeforeTheRestartIsDue) Plug(false);
    ASSERT_TRUE(WaitFor([&] { return w.Slots[0].Pid != first; }, 45000));
    EXPECT_TRUE(PidsOf(QStringLiteral("Quenta")).isEmpty());
    EXPECT_EQ(Runtime(0, settingskeys::kKeyPid), QStringLiteral("0"));
  }

  switch (row.adapter) {
    case AdapterThen::LeavesBeforeTheRestartIsDue: {
      // Nothing is started for it, and nothing of it stays.
      mLibrary::WaitSeconds(2.0f);
      Freed(w);
      Plug(true);
      ServedOnce(w, 40000);
      break;
    }
    case AdapterThen::Stays:
      Startable(true);
      ServedOnce(w, 40000);
      break;
    case AdapterThen::ComesBackOnceStartable:
      Startable(true);
      Plug(false);
      // Gone, its slot is free at once: no back-end would say so.
      EXPECT_TRUE(WaitForPicture(0, QStringLiteral("SLOTNIU"), 5000));
      EXPECT_FALSE(w.Slots[0].InUse);
      EXPECT_FALSE(w.IsOneMonitorRunning());
      Plug(true);
      ServedOnce(w, 40000);
      break;
  }
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::LeavesDuringTheStart(const RestartRow& row) {
  // The back-end's device watch begins eight seconds after its start: long
  // enough for the monitor to have to end it.
  qputenv(kSlowStartKnob, "8000");
  ASSERT_TRUE(sim_.Start(row.atAnArrival ? QStringList() : QStringList{kChargerA},
                         {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  if (row.atAnArrival) {
    EXPECT_EQ(w.Slots[0].Pid, 0);
    Plug(true);
    ASSERT_TRUE(WaitFor([&] { return w.Slots[0].Pid > 0; }, 10000));
  }
  const qint32 starting = w.Slots[0].Pid;
  ASSERT_GT(starting, 0);
  // What starts from here on starts at its usual pace.
  qunsetenv(kSlowStartKnob);
  Plug(false);
  ASSERT_TRUE(mQXProcess::IsProcessExe(starting, QStringLiteral("Quenta")));

  if (row.scene == Scene::ComesBackDuringTheStop) {
    ASSERT_TRUE(WaitFor([&] { return mShareData::MonitorLinkRecs[0].StopRequest == 1; }, 10000));
    ASSERT_TRUE(mQXProcess::IsProcessExe(starting, QStringLiteral("Quenta")));
    Plug(true);
    ServedOnce(w, 12000);
    EXPECT_NE(w.Slots[0].Pid, starting);
  } else {
    // Asked to stop two passes after the adapter left, ended five seconds
    // later: gone within about ten seconds.
    EXPECT_TRUE(WaitFor(
        [&] { return PidsOf(QStringLiteral("Quenta")).isEmpty() && !w.Slots[0].InUse && w.Slots[0].Pid == 0; },
        12000));
    Freed(w);
  }
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::HeldElsewhereAtTheRestart() {
  ASSERT_TRUE(sim_.Start({kChargerA}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  frmMain& w = StartMonitor();
  ASSERT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
  const qint32 first = w.Slots[0].Pid;
  MapWatch map;
  ASSERT_TRUE(map.Open(settingskeys::MonitorMapName(0), mShareData::kMonitorLinkSize));
  const auto recordOnline = [&] { return mShareData::MonitorLinkFromImage(map.view.data).ChargerOnline; };
  ASSERT_EQ(recordOnline(), 1);

  // Killed; another program takes its adapter, which stays attached.
  QElapsedTimer clock;
  clock.start();
  QList<qint64> startsAt;
  qint32 seen = first;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (w.Slots[0].Pid != seen) {
      seen = w.Slots[0].Pid;
      startsAt << clock.elapsed();
    }
  });
  watch.start(50);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  d2xx::FT_HANDLE held = 0;
  ASSERT_TRUE(WaitFor([&] { return (held = mD2XX::OpenFTDevice(kSimA)) != 0; }, 5000));

  // The dead back-end's charger goes off the button at once.
  EXPECT_TRUE(WaitForPicture(0, QStringLiteral("SLOTAV"), 2500));
  EXPECT_EQ(w.mnuCable[0]->text(), QStringLiteral("Watch charger #1"));
  ASSERT_TRUE(WaitFor([&] { return !startsAt.isEmpty(); }, (kRestartSeconds + 5) * 1000));
  const qint32 restarted = w.Slots[0].Pid;
  EXPECT_TRUE(mQXProcess::IsProcessExe(restarted, QStringLiteral("Quenta")));
  // The restarted back-end runs without reaching its charger: the record
  // and the button show none, over two restart intervals.
  bool shownOffline = true;
  QElapsedTimer hold;
  hold.start();
  while (hold.elapsed() < 2 * kRestartSeconds * 1000) {
    mLibrary::WaitSeconds(0.1f);
    if (recordOnline() != 0 || PictureKey(0) != QStringLiteral("SLOTAV")) shownOffline = false;
  }
  EXPECT_TRUE(shownOffline);
  for (qsizetype i = 1; i < startsAt.size(); ++i)
    EXPECT_GE(startsAt[i] - startsAt[i - 1], kRestartSeconds * 1000) << i;
  EXPECT_EQ(PidsOf(QStringLiteral("Quenta")), QList<qint32>{w.Slots[0].Pid});

  // Let go, the adapter is opened by the back-end that runs.
  d2xx::Driver().FT_Close(held);
  ServedOnce(w, 15000);
  EXPECT_EQ(w.Slots[0].Pid, restarted);
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::FifthWaitsForASlot() {
  ASSERT_TRUE(
      sim_.Start({kChargerA, kChargerB, kChargerC, kChargerD}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  for (const ChargerSlot& slot : w.Slots) ASSERT_GT(slot.Pid, 0);

  // A fifth adapter: no slot for it. Then no further arrival is heard.
  ASSERT_TRUE(sim_.Command(QStringLiteral("plug ") + kChargerE).startsWith(QStringLiteral("OK")));
  mLibrary::WaitSeconds(2.0f);
  EXPECT_EQ(PidsOf(QStringLiteral("Quenta")).size(), 4);
  w.SysInfo1->Stop();

  // One of the four leaves: the fifth gets its slot.
  ASSERT_TRUE(sim_.Command(QStringLiteral("unplug ") + kSimB).startsWith(QStringLiteral("OK")));
  EXPECT_TRUE(WaitFor([&] { return Runtime(1, settingskeys::kKeyUsb) == kSimE; }, 10000));
  const qint32 fifth = w.Slots[1].Pid;
  EXPECT_EQ(CommandLine(fifth),
            QStringList({programFolder_ + QStringLiteral("Quenta"), QStringLiteral("--"), QStringLiteral("1"), kSimE}));
  EXPECT_EQ(Runtime(1, settingskeys::kKeyPid).toInt(), fifth);
  // One back-end per adapter, four in all.
  mLibrary::WaitSeconds(2.0f);
  QStringList adapters;
  for (qint32 pid : PidsOf(QStringLiteral("Quenta"))) adapters << CommandLine(pid).value(3);
  adapters.sort();
  EXPECT_EQ(adapters, QStringList({kSimA, kSimC, kSimD, kSimE}));
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::UnopenableCameAndWent() {
  ASSERT_TRUE(sim_.Start({kChargerB}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  ASSERT_TRUE(WaitFor([&] { return PidsOf(QStringLiteral("Quenta")).size() == 1; }, 10000));
  // Listed, but no open succeeds: no terminal behind them.
  const QStringList unopenable{QStringLiteral("U1"), QStringLiteral("U2"), QStringLiteral("U3")};
  for (const QString& name : unopenable) WriteAdapterFile(name, "tty=/dev/null\n");
  EXPECT_TRUE(WaitFor([&] { return w.AdapterLines().size() == 3; }, 10000)) << w.AdapterLines().join('\n').toStdString();
  for (const QString& line : w.AdapterLines())
    EXPECT_TRUE(line.contains(QStringLiteral(" cannot be opened: ")) && line.contains(QStringLiteral("/dev/null")) &&
                !line.contains(QStringLiteral("OpenFTDevice")) && !line.contains(QStringLiteral("[3]")))
        << line.toStdString();
  EXPECT_EQ(w.MainStatBar->toolTip().split('\n').mid(1), w.AdapterLines());
  for (const QString& name : unopenable) ASSERT_TRUE(QFile::remove(env_.simDir() + '/' + name + ".adapter"));
  // Gone, they are no longer named.
  EXPECT_TRUE(WaitFor([&] { return w.AdapterLines().isEmpty(); }, 5000));
  EXPECT_EQ(w.MainStatBar->toolTip().split('\n').size(), 1);
  Plug(true);
  ServedAll({kSimA, kSimB}, 10000);
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::OtherDeviceListedFirst(const RestartRow& row) {
  // Simulated adapters are listed in file-name order: "AA" comes first.
  QProcess holder;
  int master = -1;
  if (row.heldElsewhere) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const QString slave = QString::fromLocal8Bit(ptsname(master));
    WriteAdapterFile(QStringLiteral("AAHELD"), "tty=" + slave.toLocal8Bit() + "\n");
    // A console cable in use: another process holds its lock.
    HoldTty(holder, slave, 600);
  } else {
    WriteAdapterFile(QStringLiteral("AAQUAD"), "type=7\nlocation=0\n");
  }
  ASSERT_TRUE(
      sim_.Start({kChargerA, kChargerB, kChargerC, kChargerD}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  frmMain& w = StartMonitor();
  ServedAll({kSimA, kSimB, kSimC, kSimD}, 10000);
  // The held one is told, with the program that holds it; the other type is
  // nothing of ours.
  if (row.heldElsewhere)
    EXPECT_EQ(w.AdapterLines(), QStringList{QStringLiteral("adapter AAHELD is in use by another program, flock "
                                                           "(process %1); all four slots are busy")
                                                .arg(holder.processId())});
  else
    EXPECT_TRUE(w.AdapterLines().isEmpty()) << w.AdapterLines().join('\n').toStdString();
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
  if (row.heldElsewhere) {
    holder.kill();
    holder.waitForFinished(5000);
    ::close(master);
  }
}

void MonitorRestartTest::MonitorKilledDuringAStop() {
  ASSERT_TRUE(sim_.Start({kChargerA}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  // A monitor of its own, whose back-end starts slowly: the back-end reads
  // no stop request for eight seconds.
  QProcess first;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QLatin1String(kSlowStartKnob), QStringLiteral("8000"));
  first.setProcessEnvironment(env);
  first.start(programFolder_ + QStringLiteral("Orvane"), {});
  ASSERT_TRUE(first.waitForStarted(5000));
  ASSERT_TRUE(WaitFor([&] { return Runtime(0, settingskeys::kKeyPid).toInt() > 0; }, 15000));
  const qint32 stopping = Runtime(0, settingskeys::kKeyPid).toInt();
  MapWatch map;
  ASSERT_TRUE(WaitFor([&] { return map.Open(settingskeys::MonitorMapName(0), mShareData::kMonitorLinkSize); }, 5000));
  Plug(false);
  ASSERT_TRUE(WaitFor([&] { return mShareData::MonitorLinkFromImage(map.view.data).StopRequest == 1; }, 10000));
  ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
  ASSERT_TRUE(first.waitForFinished(5000));
  Plug(true);
  ASSERT_TRUE(mQXProcess::IsProcessExe(stopping, QStringLiteral("Quenta")));

  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  StartCount count(w);
  ServedOnce(w, 15000);
  EXPECT_NE(w.Slots[0].Pid, stopping);
  EXPECT_EQ(mShareData::MonitorLinkFromImage(map.view.data).StopRequest, 0);
  EXPECT_EQ(count.most(), 1);
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::AdapterSerial(const RestartRow& row) {
  const QString usb = QStringLiteral(",usbserial=") + QLatin1String(row.usbSerial);
  QStringList chargers{kChargerA + usb};
  if (row.twin) chargers << kChargerB + usb;
  // The adapters keep the serial they report when plugged again.
  const auto plugAll = [&](bool in) {
    for (const QString& spec : QStringList{kChargerA, kChargerB}.mid(0, row.twin ? 2 : 1))
      ASSERT_TRUE(sim_.Command(in ? QStringLiteral("plug ") + spec : QStringLiteral("unplug ") + spec.section(',', 0, 0))
                      .startsWith(QStringLiteral("OK")));
  };
  ASSERT_TRUE(sim_.Start(chargers, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  for (int arrival = 1; arrival <= 2; ++arrival) {
    SCOPED_TRACE(arrival);
    testing::internal::CaptureStderr();
    frmMain* w = monitor_.get();
    if (arrival == 1) {
      w = &StartMonitor();
      w->ArrivalWaitSeconds = 0;
    } else {
      // Unplugged and plugged again: a second arrival, told again.
      plugAll(false);
      ASSERT_TRUE(WaitFor(
          [&] {
            return w->AdapterLines().isEmpty() && PidsOf(QStringLiteral("Quenta")).isEmpty() &&
                   std::none_of(w->Slots.cbegin(), w->Slots.cend(), [](const ChargerSlot& s) { return s.InUse; });
          },
          15000));
      plugAll(true);
    }
    StartCount count(*w, arrival == 1);
    // An adapter without a serial number is named by its port, which each
    // arrival gives anew.
    const QString told = row.told ? QString::fromLatin1(row.told).replace(QStringLiteral("%tty"), TtyOf(kSimA)) : QString();
    if (row.served) {
      EXPECT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
      EXPECT_EQ(CommandLine(w->Slots[0].Pid),
                QStringList({programFolder_ + QStringLiteral("Quenta"), QStringLiteral("--"), QStringLiteral("0"),
                             QString::fromLatin1(row.usbSerial).trimmed()}));
    }
    if (!told.isEmpty()) {
      EXPECT_TRUE(WaitFor([&] { return w->AdapterLines() == QStringList{told}; }, 10000));
    }
    // A few passes later nothing more was started, nor told.
    const qint64 passes = w->PassesEnded() + 3;
    EXPECT_TRUE(WaitFor([&] { return w->PassesEnded() >= passes; }, 30000));
    EXPECT_EQ(count.starts(), row.served ? 1 : 0);
    const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
    if (told.isEmpty())
      EXPECT_TRUE(w->AdapterLines().isEmpty()) << w->AdapterLines().join('\n').toStdString();
    else
      EXPECT_EQ(err.count(told), 1) << err.toStdString();
    EXPECT_EQ(w->MainStatBar->toolTip().split('\n').mid(1), w->AdapterLines());
  }
  if (row.twin) {
    // The second adapter of the serial goes: so does the line about it.
    ASSERT_TRUE(sim_.Command(QStringLiteral("unplug ") + kSimB).startsWith(QStringLiteral("OK")));
    EXPECT_TRUE(WaitFor([&] { return monitor_->AdapterLines().isEmpty(); }, 5000))
        << monitor_->AdapterLines().join('\n').toStdString();
    EXPECT_TRUE(WaitFor([&] { return monitor_->StatusText() == QStringLiteral("Ready"); }, 5000));
  }
  EXPECT_TRUE(monitor_->CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::KilledWhileItsAdapterIsOut() {
  // The restart rule's own 30 seconds: the adapter must not wait for them.
  qputenv(kRestartKnob, "30");
  frmMain& w = StartServingA();
  const qint32 first = w.Slots[0].Pid;
  // Stopped, it cannot see its adapter go; killed before the monitor's
  // listings could miss the adapter long enough to stop it.
  ASSERT_EQ(::kill(first, SIGSTOP), 0);
  Plug(false);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] { return !mQXProcess::IsProcessExe(first, QStringLiteral("Quenta")); }, 5000));
  mLibrary::WaitSeconds(1.5f);
  Plug(true);
  ServedOnce(w, 10000);
  EXPECT_NE(w.Slots[0].Pid, first);
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::EndsAtItsStartCheck() {
  ASSERT_TRUE(sim_.Start({kChargerA}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  ASSERT_TRUE(QFile::remove(programFolder_ + QStringLiteral("Quenta")));
  ASSERT_TRUE(QFile::copy(BinPath(QStringLiteral("monitor_e2e_viewer")), programFolder_ + QStringLiteral("Quenta")));
  qputenv(kWithdrawKnob, "1");
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  StartCount count(w, true);
  const QString told = QStringLiteral("adapter SIMA: its back-end ended at its start (it did not find its adapter)");
  EXPECT_TRUE(WaitFor([&] { return w.AdapterLines() == QStringList{told}; }, 10000))
      << w.AdapterLines().join('\n').toStdString();
  mLibrary::WaitSeconds(3.0f);
  EXPECT_EQ(count.starts(), 1);
  EXPECT_FALSE(w.Slots[0].InUse);
  // Unplugged, the mark goes; plugged again, it is tried once more.
  Plug(false);
  EXPECT_TRUE(WaitFor([&] { return w.AdapterLines().isEmpty(); }, 5000));
  Plug(true);
  EXPECT_TRUE(WaitFor([&] { return count.starts() == 2 && w.AdapterLines() == QStringList{told}; }, 10000));
  mLibrary::WaitSeconds(3.0f);
  EXPECT_EQ(count.starts(), 2);
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::HeldAtItsArrival() {
  ASSERT_TRUE(sim_.Start({}, {QStringLiteral("--socket"), QStringLiteral("none")})) << sim_.error().toStdString();
  frmMain& w = StartMonitor();
  testing::internal::CaptureStderr();
  // The arrival settles for its usual five seconds: the port is held by then.
  ASSERT_TRUE(sim_.Command(QStringLiteral("plug ") + kChargerA).startsWith(QStringLiteral("OK")));
  QProcess holder;
  HoldTty(holder, TtyOf(kSimA), 600);
  const QString told = QStringLiteral("adapter SIMA is in use by another program, flock (process %1): its charger "
                                      "is served once that program lets it go")
                           .arg(holder.processId());
  ASSERT_TRUE(WaitFor([&] { return w.AdapterLines() == QStringList{told}; }, 15000))
      << w.AdapterLines().join('\n').toStdString();
  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("1 adapter cannot be served"); }, 5000))
      << w.StatusText().toStdString();
  QLabel* panel = w.StatPanel[4];
  EXPECT_LE(panel->fontMetrics().horizontalAdvance(panel->text()), panel->contentsRect().width());
  EXPECT_EQ(w.MainStatBar->toolTip().split('\n').mid(1), QStringList{told});
  EXPECT_EQ(w.Slots[0].Pid, 0);
  // Held ten seconds from its arrival, it is told once.
  mLibrary::WaitSeconds(5.0f);
  EXPECT_EQ(w.Slots[0].Pid, 0);
  holder.kill();
  ASSERT_TRUE(holder.waitForFinished(5000));
  QElapsedTimer sinceRelease;
  sinceRelease.start();
  ASSERT_TRUE(WaitFor([&] { return w.Slots[0].Pid > 0; }, 10000));
  EXPECT_LE(sinceRelease.elapsed(), 10000);
  ServedOnce(w, 5000);
  EXPECT_TRUE(w.AdapterLines().isEmpty()) << w.AdapterLines().join('\n').toStdString();
  EXPECT_EQ(QString::fromStdString(testing::internal::GetCapturedStderr()).count(told), 1);
  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("Ready"); }, 5000));
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::DeviceAppearsLater() {
  ASSERT_TRUE(sim_.Start({kChargerA}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  // The adapter names its device by a link that is not there yet, as a
  // device node does until udev has made it.
  const QString tty = TtyOf(kSimA);
  const QString link = env_.root() + QStringLiteral("/ttyLATE");
  // The simulator keeps the port open as the simulator's file says.
  WriteAdapterFile(kSimA, "tty=" + link.toLocal8Bit() + "\nlocation=1\npeer=" +
                              QByteArray::number(sim_.process().processId()) + "\n");
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  const QString told = QStringLiteral("adapter SIMA cannot be opened: %1 does not exist. Its charger is served as "
                                      "soon as it opens; else unplug the adapter and plug it in again")
                           .arg(link);
  EXPECT_EQ(w.AdapterLines(), QStringList{told});
  EXPECT_EQ(w.StatusText(), QStringLiteral("1 adapter cannot be served"));
  mLibrary::WaitSeconds(8.0f);
  ASSERT_TRUE(QFile::link(tty, link));
  QElapsedTimer sinceLink;
  sinceLink.start();
  ASSERT_TRUE(WaitFor([&] { return w.Slots[0].Pid > 0; }, 10000));
  EXPECT_LE(sinceLink.elapsed(), 10000);
  ServedOnce(w, 5000);
  EXPECT_TRUE(w.AdapterLines().isEmpty()) << w.AdapterLines().join('\n').toStdString();
  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("Ready"); }, 5000));
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::UnopenableAhead() {
  // Listed in file-name order, ahead of the charger; no terminal behind them.
  const QStringList unopenable{QStringLiteral("AA1"), QStringLiteral("AA2"), QStringLiteral("AA3"),
                               QStringLiteral("AA4")};
  for (const QString& name : unopenable) WriteAdapterFile(name, "tty=/dev/null\n");
  ASSERT_TRUE(sim_.Start({kChargerA}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  ServedOnce(w, 10000);
  EXPECT_EQ(w.AdapterLines().size(), 4) << w.AdapterLines().join('\n').toStdString();
  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("4 adapters cannot be served"); }, 5000));
  // With a charge waiting for the fleet, the bar shows that, and their count
  // is a line of the tooltip, ahead of theirs.
  mDBOperations::ChargeRecord record;
  record.model = QStringLiteral("SIMPACK-4S");
  record.serno = QStringLiteral("00501-24");
  record.chdate = QDateTime::currentDateTime();
  ASSERT_GT(mDBOperations::AddLocalCharge(record), 0);
  mDBOperations::ClosePendingDb();
  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("1 charge waits for the fleet"); }, 10000));
  EXPECT_EQ(w.MainStatBar->toolTip().split('\n'),
            QStringList({QStringLiteral("Fleet DB: ") + mLibrary::FleetFolder, QStringLiteral("4 adapters cannot be served")}) +
                w.AdapterLines());
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::HeldAtTheFirstOpen(const RestartRow& row) {
  // The back-end opens its adapter two seconds after its start; the port is
  // held from its start until three seconds after that first open.
  qputenv(kSlowStartKnob, "2000");
  ASSERT_TRUE(sim_.Start({kChargerA + QStringLiteral(",usbserial=") + QLatin1String(row.usbSerial)},
                         {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  const QString tty = TtyOf(kSimA);
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  ASSERT_GT(w.Slots[0].Pid, 0);
  const int port = ::open(tty.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(port, 0);
  ASSERT_EQ(::flock(port, LOCK_EX | LOCK_NB), 0);
  mLibrary::WaitSeconds(5.0f);
  EXPECT_NE(PictureKey(0), QStringLiteral("QXN4D"));
  ::close(port);
  QElapsedTimer sinceRelease;
  sinceRelease.start();
  EXPECT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 10000));
  EXPECT_LE(sinceRelease.elapsed(), 8000);
  EXPECT_EQ(CommandLine(w.Slots[0].Pid), QStringList({programFolder_ + QStringLiteral("Quenta"), QStringLiteral("--"),
                                                      QStringLiteral("0"), QLatin1String(row.usbSerial)}));
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::FifthAndSixthUntouched() {
  // Two instruments of an accepted type whose programs use them without a
  // lock: their own line settings (not raw, 19200 baud) and bytes they have
  // not read yet.
  struct Instrument {
    int master = -1, port = -1;
    termios settings{};
    ~Instrument() {
      if (port >= 0) ::close(port);
      if (master >= 0) ::close(master);
    }
  } fifth, sixth;
  const auto prepare = [&](Instrument& in, const QString& name) {
    in.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(in.master, 0);
    ASSERT_EQ(grantpt(in.master), 0);
    ASSERT_EQ(unlockpt(in.master), 0);
    const QByteArray slave = ptsname(in.master);
    in.port = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(in.port, 0);
    ASSERT_EQ(tcgetattr(in.port, &in.settings), 0);
    in.settings.c_lflag |= ICANON | ECHO;
    cfsetispeed(&in.settings, B19200);
    cfsetospeed(&in.settings, B19200);
    ASSERT_EQ(tcsetattr(in.port, TCSANOW, &in.settings), 0);
    ASSERT_EQ(tcgetattr(in.port, &in.settings), 0);
    ASSERT_EQ(::write(in.master, "unread\n", 7), 7);
    WriteAdapterFile(name, "tty=" + slave + "\nlocation=9\n");
  };
  const auto unchanged = [](const Instrument& in) {
    termios now{};
    int queued = -1;
    return tcgetattr(in.port, &now) == 0 && std::memcmp(&now, &in.settings, sizeof now) == 0 &&
           ioctl(in.port, FIONREAD, &queued) == 0 && queued == 7;
  };
  ASSERT_TRUE(
      sim_.Start({kChargerA, kChargerB, kChargerC, kChargerD}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  ServedAll({kSimA, kSimB, kSimC, kSimD}, 10000);
  prepare(fifth, QStringLiteral("ZFIFTH"));
  ASSERT_TRUE(WaitFor([&] { return w.AdapterLines() == QStringList{"adapter ZFIFTH waits for a free slot"}; }, 10000))
      << w.AdapterLines().join('\n').toStdString();
  prepare(sixth, QStringLiteral("ZSIXTH"));
  ASSERT_TRUE(WaitFor(
      [&] {
        return w.AdapterLines() ==
               QStringList({"adapter ZFIFTH waits for a free slot", "adapter ZSIXTH waits for a free slot"});
      },
      10000))
      << w.AdapterLines().join('\n').toStdString();
  EXPECT_EQ(w.StatusText(), QStringLiteral("2 adapters cannot be served"));
  EXPECT_TRUE(unchanged(fifth));
  EXPECT_TRUE(unchanged(sixth));
  ServedAll({kSimA, kSimB, kSimC, kSimD}, 1000);
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::InUseElsewhere(const RestartRow& row) {
  if (row.unprivileged) ASSERT_TRUE(testsupport::DropOtherUsersAccess());
  ASSERT_TRUE(sim_.Start({kChargerA}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  const QString tty = TtyOf(kSimA);
  ASSERT_TRUE(tty.startsWith(QStringLiteral("/dev/pts/"))) << tty.toStdString();
  // The convention's folder of lock files, the test's own, where a program
  // of another user may write too; a pseudo-terminal /dev/pts/N is locked as
  // LCK..pts_N.
  const QString lockDir = env_.root() + QStringLiteral("/lock");
  ASSERT_TRUE(QDir().mkpath(lockDir));
  ASSERT_EQ(::chmod(env_.root().toLocal8Bit().constData(), 0711), 0);
  ASSERT_EQ(::chmod(lockDir.toLocal8Bit().constData(), 01777), 0);
  qputenv(platform::kLockDirVariable, lockDir.toLocal8Bit());
  QString lockFile = lockDir + QStringLiteral("/LCK..pts_") + tty.mid(9);
  if (row.holding == Holding::LinkLockFile) {
    // The port's link, as udev makes it for a real adapter; the program
    // opened the port by it and named its lock file after it.
    const QString links = env_.root() + QStringLiteral("/serial");
    ASSERT_TRUE(QDir().mkpath(links + QStringLiteral("/by-id")));
    ASSERT_TRUE(QFile::link(tty, links + QStringLiteral("/by-id/usb-Kestrivon_SIMA-if00-port0")));
    qputenv(platform::kSerialLinkDirVariable, links.toLocal8Bit());
    lockFile = lockDir + QStringLiteral("/LCK..usb-Kestrivon_SIMA-if00-port0");
  }
  const auto writeLockFile = [&](qint64 pid) {
    QFile f(lockFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::number(pid).rightJustified(10, ' ') + '\n');
  };

  QProcess holder;
  QStringList options{QStringLiteral("--settings")};
  const QStringList writesItsLockFile{QStringLiteral("--lock-file"), lockFile, QStringLiteral("--close")};
  switch (row.holding) {
    case Holding::PosixLock: options << QStringLiteral("--lock") << QStringLiteral("posix"); break;
    case Holding::OfdLock: options << QStringLiteral("--lock") << QStringLiteral("ofd"); break;
    case Holding::LockFile:
    case Holding::DeadLockFile:
    case Holding::StaleLockFile:
    case Holding::LinkLockFile:
      options << writesItsLockFile;
      break;
    case Holding::BinaryLockFile:
    case Holding::DeadBinaryLockFile:
      options << writesItsLockFile << QStringLiteral("--binary");
      break;
    case Holding::UnreadableLockFile:
      options << writesItsLockFile << QStringLiteral("--private") << QStringLiteral("--uid")
              << QLatin1String(kOtherUser);
      break;
    case Holding::Open: break;
  }
  const bool started = StartPortHolder(holder, tty, options);
  if (noOtherUser_) GTEST_SKIP() << "no other user to run a program as";
  ASSERT_TRUE(started) << holder.readAllStandardOutput().toStdString();
  const bool held = row.holding != Holding::DeadLockFile && row.holding != Holding::StaleLockFile &&
                    row.holding != Holding::DeadBinaryLockFile;
  if (!held) {
    // Only the file stays: the program that wrote it ends, or another that
    // runs (the simulator) started after it was written.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(5000));
    if (row.holding == Holding::StaleLockFile) {
      writeLockFile(sim_.process().processId());
      QFile f(lockFile);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    }
  }
  SendUnread(tty);
  const PortState untouched = StateOf(tty);
  // A pseudo-terminal keeps 8 bits without parity whatever it is asked;
  // the rest of 115200 7E1 canonical stays.
  EXPECT_EQ(cfgetospeed(&untouched.settings), static_cast<speed_t>(B115200));
  EXPECT_NE(untouched.settings.c_lflag & ICANON, 0u);

  testing::internal::CaptureStderr();
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  if (!held) {
    ServedOnce(w, 10000);
    EXPECT_TRUE(w.AdapterLines().isEmpty()) << w.AdapterLines().join('\n').toStdString();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
    return;
  }
  // A file the monitor may not read names no program: the lab is told
  // which file holds the adapter.
  const QString told = row.holding == Holding::UnreadableLockFile
                           ? HeldLine(kSimA, QStringLiteral("held by a program the monitor cannot name (lock file %1)")
                                                 .arg(lockFile))
                           : HeldLine(kSimA, QStringLiteral("port_holder (process %1)").arg(holder.processId()));
  EXPECT_TRUE(WaitFor([&] { return w.AdapterLines() == QStringList{told}; }, 10000))
      << w.AdapterLines().join('\n').toStdString();
  // Two listings later (one every three seconds while it is held): nothing
  // started, nothing of the port changed.
  qint64 passes = w.PassesEnded() + 7;
  EXPECT_TRUE(WaitFor([&] { return w.PassesEnded() >= passes; }, 30000));
  EXPECT_EQ(w.Slots[0].Pid, 0);
  EXPECT_TRUE(PidsOf(QStringLiteral("Quenta")).isEmpty());
  EXPECT_TRUE(StateOf(tty) == untouched);
  EXPECT_EQ(w.AdapterLines(), QStringList{told});

  // The program ends (a lock file of its own stays behind, naming it).
  holder.closeWriteChannel();
  ASSERT_TRUE(holder.waitForFinished(5000));
  if (row.holding == Holding::UnreadableLockFile) {
    // Nothing tells that the file is stale: it holds the adapter until the
    // lab removes it.
    passes = w.PassesEnded() + 7;
    EXPECT_TRUE(WaitFor([&] { return w.PassesEnded() >= passes; }, 30000));
    EXPECT_EQ(w.Slots[0].Pid, 0);
    EXPECT_EQ(w.AdapterLines(), QStringList{told});
    ASSERT_TRUE(QFile::remove(lockFile));
  }
  QElapsedTimer sinceRelease;
  sinceRelease.start();
  ASSERT_TRUE(WaitFor([&] { return w.Slots[0].Pid > 0; }, 15000));
  EXPECT_LE(sinceRelease.elapsed(), 10000);
  ServedOnce(w, 5000);
  EXPECT_TRUE(w.AdapterLines().isEmpty()) << w.AdapterLines().join('\n').toStdString();
  EXPECT_EQ(QString::fromStdString(testing::internal::GetCapturedStderr()).count(told), 1);
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::LeftAlone() {
  ASSERT_TRUE(testsupport::DropOtherUsersAccess());
  ASSERT_TRUE(sim_.Start({kChargerA}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  const QString tty = TtyOf(kSimA);
  // An instrument that a program of another user reads without a lock: the
  // monitor cannot see it.
  QProcess instrument;
  const bool started =
      StartPortHolder(instrument, tty, {QStringLiteral("--settings"), QStringLiteral("--uid"), QLatin1String(kOtherUser)});
  if (noOtherUser_) GTEST_SKIP() << "no other user to run a program as";
  ASSERT_TRUE(started) << instrument.readAllStandardOutput().toStdString();
  SendUnread(tty);
  const PortState untouched = StateOf(tty);
  // As the lab writes it by hand, with a word too long for a serial number.
  WriteSettingsFile("[Startup]\nLeaveAlone=TOOLONGSERIAL0123, SIMA\n");
  const QString tooLong = QStringLiteral(
      "the setting LeaveAlone of section Startup names TOOLONGSERIAL0123, longer than a serial number (15 "
      "characters): it is ignored");
  OpenWatch opens(tty);
  ASSERT_TRUE(opens.ok());

  testing::internal::CaptureStderr();
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  EXPECT_TRUE(WaitFor([&] { return w.LeftAloneLines() == QStringList{LeftAloneLine(kSimA)}; }, 10000));
  // Two listings later (one every three seconds while a slot is free):
  // never opened, nothing of the port changed, and the lab's own choice
  // leaves the status bar as it is.
  const qint64 passes = w.PassesEnded() + 7;
  EXPECT_TRUE(WaitFor([&] { return w.PassesEnded() >= passes; }, 30000));
  EXPECT_EQ(opens.Opens(), 0);
  EXPECT_TRUE(StateOf(tty) == untouched);
  EXPECT_TRUE(PidsOf(QStringLiteral("Quenta")).isEmpty());
  EXPECT_EQ(w.StatusText(), QStringLiteral("Ready"));
  EXPECT_TRUE(w.AdapterLines().isEmpty()) << w.AdapterLines().join('\n').toStdString();
  EXPECT_EQ(w.MainStatBar->toolTip().split('\n').mid(1), QStringList{LeftAloneLine(kSimA)});
  const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
  EXPECT_EQ(err.count(LeftAloneLine(kSimA)), 1) << err.toStdString();
  EXPECT_EQ(err.count(tooLong), 1) << err.toStdString();

  // The instrument goes; the lab takes the adapter off the setting: served
  // at the next listing.
  instrument.closeWriteChannel();
  ASSERT_TRUE(instrument.waitForFinished(5000));
  ASSERT_TRUE(mLibrary::SaveSetting(QLatin1String(settingskeys::kAppOrvane), QLatin1String(settingskeys::kSectionStartup),
                                    QLatin1String(settingskeys::kKeyLeaveAlone), QStringLiteral("TOOLONGSERIAL0123")));
  ServedOnce(w, 15000);
  EXPECT_TRUE(w.LeftAloneLines().isEmpty());
  // Named again while it is served: it stays served until its back-end
  // ends, and is not started again.
  ASSERT_TRUE(mLibrary::SaveSetting(QLatin1String(settingskeys::kAppOrvane), QLatin1String(settingskeys::kSectionStartup),
                                    QLatin1String(settingskeys::kKeyLeaveAlone), QStringLiteral("OTHER; SIMA")));
  const qint32 served = w.Slots[0].Pid;
  mLibrary::WaitSeconds(2.0f);
  EXPECT_EQ(w.Slots[0].Pid, served);
  EXPECT_EQ(PictureKey(0), QStringLiteral("QXN4D"));
  StartCount count(w);
  ASSERT_EQ(::kill(served, SIGKILL), 0);
  EXPECT_TRUE(WaitFor([&] { return w.LeftAloneLines() == QStringList{LeftAloneLine(kSimA)}; }, (kRestartSeconds + 10) * 1000));
  EXPECT_FALSE(w.Slots[0].InUse);
  EXPECT_EQ(Runtime(0, settingskeys::kKeyPid), QStringLiteral("0"));
  EXPECT_EQ(count.starts(), 0);
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::OtherUsersProgram() {
  ASSERT_TRUE(testsupport::DropOtherUsersAccess());
  ASSERT_TRUE(sim_.Start({kChargerA, kChargerB}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  QProcess otherUsers, sameUsers;
  const bool started = StartPortHolder(otherUsers, TtyOf(kSimA), {QStringLiteral("--uid"), QLatin1String(kOtherUser)});
  if (noOtherUser_) GTEST_SKIP() << "no other user to run a program as";
  ASSERT_TRUE(started);
  ASSERT_TRUE(StartPortHolder(sameUsers, TtyOf(kSimB), {}));
  testing::internal::CaptureStderr();
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  // The program the monitor may read is named, and looked at every three
  // seconds; the other one is not seen, which is said once.
  const QString told = HeldLine(kSimB, QStringLiteral("port_holder (process %1)").arg(sameUsers.processId()));
  EXPECT_TRUE(WaitFor([&] { return w.AdapterLines() == QStringList{told}; }, 10000))
      << w.AdapterLines().join('\n').toStdString();
  const qint64 passes = w.PassesEnded() + 7;
  EXPECT_TRUE(WaitFor([&] { return w.PassesEnded() >= passes; }, 30000));
  const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
  EXPECT_EQ(err.count(kUnseenNote), 1) << err.toStdString();
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::OpenedBeforeItsBackEnd(const RestartRow& row) {
  // The first back-end opens its adapter six seconds after its start.
  if (row.duringItsStart) qputenv(kSlowStartKnob, "6000");
  ASSERT_TRUE(sim_.Start({kChargerA}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  const QString tty = TtyOf(kSimA);
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  qint32 first = w.Slots[0].Pid;
  ASSERT_GT(first, 0);
  if (!row.duringItsStart) {
    ASSERT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
    first = w.Slots[0].Pid;
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return !mQXProcess::IsProcessExe(first, QStringLiteral("Quenta")); }, 5000));
  }
  qunsetenv(kSlowStartKnob);
  // A terminal opened on the port: the killed back-end's exclusive use
  // stays on it (the simulator keeps it open), which CAP_SYS_ADMIN passes.
  QProcess terminal;
  ASSERT_TRUE(StartPortHolder(terminal, tty, {QStringLiteral("--settings")}));
  SendUnread(tty);
  const PortState untouched = StateOf(tty);
  testing::internal::CaptureStderr();
  const QString told = HeldLine(kSimA, QStringLiteral("port_holder (process %1)").arg(terminal.processId()));
  EXPECT_TRUE(WaitFor([&] { return w.AdapterLines() == QStringList{told}; }, (kRestartSeconds + 15) * 1000))
      << w.AdapterLines().join('\n').toStdString();
  // Its back-end runs, and has tried its open, over two restart intervals:
  // the terminal's port is as it was.
  const qint32 backEnd = w.Slots[0].Pid;
  EXPECT_TRUE(mQXProcess::IsProcessExe(backEnd, QStringLiteral("Quenta")));
  const qint64 passes = w.PassesEnded() + 2 * kRestartSeconds + 1;
  EXPECT_TRUE(WaitFor([&] { return w.PassesEnded() >= passes; }, 30000));
  EXPECT_EQ(w.Slots[0].Pid, backEnd);
  EXPECT_TRUE(StateOf(tty) == untouched);
  EXPECT_EQ(PictureKey(0), QStringLiteral("SLOTAV"));
  EXPECT_EQ(w.AdapterLines(), QStringList{told});
  // The terminal ends: its charger is served by that back-end.
  terminal.closeWriteChannel();
  ASSERT_TRUE(terminal.waitForFinished(5000));
  QElapsedTimer sinceRelease;
  sinceRelease.start();
  EXPECT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 20000));
  EXPECT_LE(sinceRelease.elapsed(), 10000);
  EXPECT_EQ(w.Slots[0].Pid, backEnd);
  EXPECT_TRUE(WaitFor([&] { return w.AdapterLines().isEmpty(); }, 5000)) << w.AdapterLines().join('\n').toStdString();
  EXPECT_EQ(QString::fromStdString(testing::internal::GetCapturedStderr()).count(told), 1);
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::KeptToItselfAtTheRestart(const RestartRow& row) {
  frmMain& w = StartServingA();
  const QString tty = TtyOf(kSimA);
  const qint32 first = w.Slots[0].Pid;
  // A root terminal on the served port, CAP_SYS_ADMIN letting it past the
  // back-end's exclusive use; from here on the monitor and its back-ends
  // run without that capability.
  QProcess terminal;
  ASSERT_TRUE(StartPortHolder(terminal, tty, {}));
  ASSERT_TRUE(row.unprivileged ? testsupport::DropOtherUsersAccess() : testsupport::DropSysAdmin());
  testing::internal::CaptureStderr();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // The restarted back-end's open is refused (EBUSY): the port stays kept to
  // the dead one, as the terminal holds it. Named where the monitor may read
  // the terminal.
  const QString told =
      HeldLine(kSimA, row.unprivileged ? QStringLiteral("which keeps it to itself")
                                       : QStringLiteral("port_holder (process %1)").arg(terminal.processId()));
  EXPECT_TRUE(WaitFor([&] { return w.AdapterLines() == QStringList{told}; }, (kRestartSeconds + 15) * 1000))
      << w.AdapterLines().join('\n').toStdString();
  EXPECT_NE(w.Slots[0].Pid, first);
  EXPECT_TRUE(mQXProcess::IsProcessExe(w.Slots[0].Pid, QStringLiteral("Quenta")));
  EXPECT_EQ(PictureKey(0), QStringLiteral("SLOTAV"));
  const qint64 passes = w.PassesEnded() + 4;
  EXPECT_TRUE(WaitFor([&] { return w.PassesEnded() >= passes; }, 30000));
  EXPECT_EQ(QString::fromStdString(testing::internal::GetCapturedStderr()).count(told), 1);
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::PluggedAgainWhileItsBackEndEnds() {
  // Between letting its adapter go and closing its port, the back-end
  // stores what it holds; here that takes six seconds.
  qputenv(kSlowEndKnob, "6000");
  frmMain& w = StartServingA();
  const qint32 first = w.Slots[0].Pid;
  StartCount count(w);
  Plug(false);
  ASSERT_TRUE(WaitFor([&] { return !w.Slots[0].InUse; }, 10000));
  ASSERT_TRUE(mQXProcess::IsProcessExe(first, QStringLiteral("Quenta")));
  Plug(true);
  // One back-end for the adapter at any time: the new one once the old one
  // has ended.
  ASSERT_TRUE(WaitFor([&] { return !mQXProcess::IsProcessExe(first, QStringLiteral("Quenta")); }, 20000));
  ServedOnce(w, 15000);
  EXPECT_NE(w.Slots[0].Pid, first);
  EXPECT_EQ(count.starts(), 1);
  EXPECT_EQ(count.most(), 1);
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::FifthHeldWhileTheSlotsAreBusy() {
  ASSERT_TRUE(
      sim_.Start({kChargerA, kChargerB, kChargerC, kChargerD}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  frmMain& w = StartMonitor();
  ServedAll({kSimA, kSimB, kSimC, kSimD}, 10000);
  // The arrival settles for its usual five seconds: the port is held by then.
  ASSERT_TRUE(sim_.Command(QStringLiteral("plug ") + kChargerE).startsWith(QStringLiteral("OK")));
  QProcess holder;
  ASSERT_TRUE(StartPortHolder(holder, TtyOf(kSimE), {}));
  const QString told =
      QStringLiteral("adapter SIME is in use by another program, port_holder (process %1); all four slots are busy")
          .arg(holder.processId());
  EXPECT_TRUE(WaitFor([&] { return w.AdapterLines() == QStringList{told}; }, 15000))
      << w.AdapterLines().join('\n').toStdString();
  // It ends: the line follows within a few passes, no slot free meanwhile.
  holder.closeWriteChannel();
  ASSERT_TRUE(holder.waitForFinished(5000));
  const qint64 ended = w.PassesEnded();
  EXPECT_TRUE(WaitFor([&] { return w.AdapterLines() == QStringList{"adapter SIME waits for a free slot"}; }, 15000))
      << w.AdapterLines().join('\n').toStdString();
  EXPECT_LE(w.PassesEnded() - ended, 6);
  EXPECT_EQ(PidsOf(QStringLiteral("Quenta")).size(), 4);
  // One of the four leaves: the fifth gets its slot.
  ASSERT_TRUE(sim_.Command(QStringLiteral("unplug ") + kSimB).startsWith(QStringLiteral("OK")));
  ServedAll({kSimA, kSimC, kSimD, kSimE}, 15000);
  EXPECT_TRUE(WaitFor([&] { return w.AdapterLines().isEmpty(); }, 5000)) << w.AdapterLines().join('\n').toStdString();
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::TwoWithoutASerial() {
  ASSERT_TRUE(sim_.Start({kChargerA + QStringLiteral(",usbserial="), kChargerB + QStringLiteral(",usbserial=")},
                         {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  const auto line = [](const QString& tty, int location) {
    return QStringLiteral("an adapter without a serial number cannot be used (on %1, USB location 0x%2)")
        .arg(tty)
        .arg(location, 8, 16, QLatin1Char('0'));
  };
  QStringList both{line(TtyOf(kSimA), 1), line(TtyOf(kSimB), 2)};
  both.sort();
  EXPECT_TRUE(WaitFor([&] { QStringList now = w.AdapterLines(); now.sort(); return now == both; }, 10000))
      << w.AdapterLines().join('\n').toStdString();
  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("2 adapters cannot be served"); }, 5000))
      << w.StatusText().toStdString();
  EXPECT_TRUE(PidsOf(QStringLiteral("Quenta")).isEmpty());
  // One goes, and so does its line alone.
  const QStringList left{line(TtyOf(kSimB), 2)};
  ASSERT_TRUE(sim_.Command(QStringLiteral("unplug ") + kSimA).startsWith(QStringLiteral("OK")));
  EXPECT_TRUE(WaitFor([&] { return w.AdapterLines() == left; }, 5000)) << w.AdapterLines().join('\n').toStdString();
  EXPECT_TRUE(WaitFor([&] { return w.StatusText() == QStringLiteral("1 adapter cannot be served"); }, 5000));
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::HeldByAnUnrecordedBackEnd() {
  ASSERT_TRUE(sim_.Start({kChargerA}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  ServedOnce(w, 10000);
  // A second charger whose arrival the monitor does not hear; a back-end of
  // the monitor's own folder, started by hand, takes it.
  w.SysInfo1->Stop();
  ASSERT_TRUE(sim_.Command(QStringLiteral("plug ") + kChargerB).startsWith(QStringLiteral("OK")));
  const qint32 byHand = StartDetached(QStringLiteral("Quenta"), {QStringLiteral("--"), QStringLiteral("1"), kSimB});
  ASSERT_GT(byHand, 0);
  ASSERT_TRUE(WaitFor([&] { return ListedOpen(kSimB); }, 10000));
  // Its arrival, heard now.
  w.SysInfo1_DeviceArrived({platform::DeviceEvent::Kind::SimulatedAdapter, QStringLiteral("SIMB.adapter"),
                            sim_.adapterFile(kSimB)});
  const QString told = QStringLiteral("adapter SIMB is held by a back-end of this program that no slot records "
                                      "(process %1): its charger is served once that back-end has ended")
                           .arg(byHand);
  EXPECT_TRUE(WaitFor([&] { return w.AdapterLines() == QStringList{told}; }, 10000))
      << w.AdapterLines().join('\n').toStdString();
  // Ended, its adapter is served.
  ASSERT_EQ(::kill(byHand, SIGTERM), 0);
  ServedAll({kSimA, kSimB}, 20000);
  EXPECT_TRUE(WaitFor([&] { return w.AdapterLines().isEmpty(); }, 5000)) << w.AdapterLines().join('\n').toStdString();
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

void MonitorRestartTest::ServedPortIsItsBackEndsAlone() {
  // As an ordinary user runs them: the monitor, its back-ends and the other
  // program all lack CAP_SYS_ADMIN, which opens an exclusive tty regardless.
  ASSERT_TRUE(testsupport::DropSysAdmin());
  // With its control socket, which the restart asks to end what the killed
  // back-end left on the port.
  ASSERT_TRUE(sim_.Start({kChargerA})) << sim_.error().toStdString();
  const QString tty = TtyOf(kSimA);
  frmMain& w = StartMonitor();
  ASSERT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
  MapWatch map;
  ASSERT_TRUE(map.Open(settingskeys::MonitorMapName(0), mShareData::kMonitorLinkSize));
  const auto counts = [&] {
    // "OK frames=N bad=N replies=N"
    QMap<QString, int> n;
    for (const QString& word : sim_.Command(QStringLiteral("stats SIMA")).split(' ').mid(1))
      n[word.section('=', 0, 0)] = word.section('=', 1).toInt();
    return n;
  };
  const auto secondOpenRefused = [&] {
    QProcess other;
    other.start(BinPath(QStringLiteral("port_holder")), {tty, QStringLiteral("--try")});
    return other.waitForFinished(10000) && other.readAllStandardOutput().trimmed() == "refused EBUSY";
  };
  for (int backEnd = 1; backEnd <= 2; ++backEnd) {
    SCOPED_TRACE(backEnd);
    const QMap<QString, int> before = counts();
    EXPECT_TRUE(secondOpenRefused());
    // A few polls later the charger is still online and every frame was
    // answered once, the back-end reading every reply.
    bool online = true;
    const qint64 passes = w.PassesEnded() + 5;
    EXPECT_TRUE(WaitFor(
        [&] {
          online = online && mShareData::MonitorLinkFromImage(map.view.data).ChargerOnline == 1;
          return w.PassesEnded() >= passes;
        },
        30000));
    EXPECT_TRUE(online);
    EXPECT_EQ(PictureKey(0), QStringLiteral("QXN4D"));
    const QMap<QString, int> after = counts();
    EXPECT_GE(after["frames"] - before["frames"], 2);
    EXPECT_EQ(after["bad"], before["bad"]);
    EXPECT_EQ(after["replies"] - before["replies"], after["frames"] - before["frames"]);
    if (backEnd == 2) break;
    // Killed while it serves: the port stays kept to it, as the simulator
    // holds the port open. The restart opens it all the same.
    const qint32 first = w.Slots[0].Pid;
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return w.Slots[0].Pid != first && w.Slots[0].Pid > 0; }, (kRestartSeconds + 10) * 1000));
    EXPECT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
  }
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

TEST_P(MonitorRestartTest, ABackEndIsStartedOnlyForAnAdapterThatIsThere) {
  const RestartRow& row = GetParam();
  switch (row.scene) {
    case Scene::RestartRule:
      return RestartRule(row);
    case Scene::LeavesDuringTheStart:
    case Scene::ComesBackDuringTheStop:
      return LeavesDuringTheStart(row);
    case Scene::HeldElsewhereAtTheRestart:
      return HeldElsewhereAtTheRestart();
    case Scene::FifthWaitsForASlot:
      return FifthWaitsForASlot();
    case Scene::UnopenableCameAndWent:
      return UnopenableCameAndWent();
    case Scene::OtherDeviceListedFirst:
      return OtherDeviceListedFirst(row);
    case Scene::MonitorKilledDuringAStop:
      return MonitorKilledDuringAStop();
    case Scene::AdapterSerial:
      return AdapterSerial(row);
    case Scene::KilledWhileItsAdapterIsOut:
      return KilledWhileItsAdapterIsOut();
    case Scene::EndsAtItsStartCheck:
      return EndsAtItsStartCheck();
    case Scene::HeldAtItsArrival:
      return HeldAtItsArrival();
    case Scene::DeviceAppearsLater:
      return DeviceAppearsLater();
    case Scene::UnopenableAhead:
      return UnopenableAhead();
    case Scene::HeldAtTheFirstOpen:
      return HeldAtTheFirstOpen(row);
    case Scene::FifthAndSixthUntouched:
      return FifthAndSixthUntouched();
    case Scene::InUseElsewhere:
      return InUseElsewhere(row);
    case Scene::FifthHeldWhileTheSlotsAreBusy:
      return FifthHeldWhileTheSlotsAreBusy();
    case Scene::TwoWithoutASerial:
      return TwoWithoutASerial();
    case Scene::HeldByAnUnrecordedBackEnd:
      return HeldByAnUnrecordedBackEnd();
    case Scene::ServedPortIsItsBackEndsAlone:
      return ServedPortIsItsBackEndsAlone();
    case Scene::LeftAlone:
      return LeftAlone();
    case Scene::OtherUsersProgram:
      return OtherUsersProgram();
    case Scene::OpenedBeforeItsBackEnd:
      return OpenedBeforeItsBackEnd(row);
    case Scene::KeptToItselfAtTheRestart:
      return KeptToItselfAtTheRestart(row);
    case Scene::PluggedAgainWhileItsBackEndEnds:
      return PluggedAgainWhileItsBackEndEnds();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MonitorRestartTest,
    ::testing::Values(
        // back-end killed, then its adapter unplugged before the restart is due
        RestartRow{"KilledThenUnplugged", BackEndFails::Never, AdapterThen::LeavesBeforeTheRestartIsDue},
        // back-end could not be started, adapter unplugged and plugged again once it can
        RestartRow{"FirstStartFailedThenReplugged", BackEndFails::AtTheFirstStart,
                   AdapterThen::ComesBackOnceStartable},
        RestartRow{"RestartFailedThenReplugged", BackEndFails::AtTheRestart, AdapterThen::ComesBackOnceStartable},
        // a restart that failed while the adapter stays plugged, the program startable again
        RestartRow{"RestartFailedAdapterStays", BackEndFails::AtTheRestart, AdapterThen::Stays},
        RestartRow{.name = "UnpluggedDuringItsStartAtTheMonitorsStart", .scene = Scene::LeavesDuringTheStart},
        RestartRow{.name = "UnpluggedDuringItsStartAtAnArrival", .scene = Scene::LeavesDuringTheStart,
                   .atAnArrival = true},
        RestartRow{.name = "PluggedAgainWhileItsStopIsUnderWay", .scene = Scene::ComesBackDuringTheStop},
        RestartRow{.name = "KilledAdapterListedButNotOpenable", .scene = Scene::HeldElsewhereAtTheRestart},
        RestartRow{.name = "FifthServedWhenOneOfFourLeaves", .scene = Scene::FifthWaitsForASlot},
        RestartRow{.name = "ServedAfterThreeUnopenableCameAndWent", .scene = Scene::UnopenableCameAndWent},
        RestartRow{.name = "FourServedBehindAnotherType", .scene = Scene::OtherDeviceListedFirst},
        RestartRow{.name = "FourServedBehindOneHeldElsewhere", .scene = Scene::OtherDeviceListedFirst,
                   .heldElsewhere = true},
        RestartRow{.name = "MonitorKilledDuringAStopThenAdapterBack", .scene = Scene::MonitorKilledDuringAStop},
        RestartRow{.name = "SerialWithABlankInside", .scene = Scene::AdapterSerial, .usbSerial = "SP AC",
                   .served = true},
        RestartRow{.name = "SerialOfBlanksOnly", .scene = Scene::AdapterSerial, .usbSerial = "   ",
                   .told = "an adapter without a serial number cannot be used (on %tty, USB location 0x00000001)"},
        RestartRow{.name = "NoSerial", .scene = Scene::AdapterSerial, .usbSerial = "",
                   .told = "an adapter without a serial number cannot be used (on %tty, USB location 0x00000001)"},
        RestartRow{.name = "TwoAdaptersWithOneSerial", .scene = Scene::AdapterSerial, .usbSerial = "CLONE",
                   .twin = true, .served = true,
                   .told = "two adapters answer to serial CLONE: only one can be used"},
        RestartRow{.name = "KilledWhileItsAdapterIsOutThenBack", .scene = Scene::KilledWhileItsAdapterIsOut},
        RestartRow{.name = "EndsAtItsStartCheckOncePerArrival", .scene = Scene::EndsAtItsStartCheck},
        // A serial that begins with "-" is never an option of the back-end.
        RestartRow{.name = "SerialDashH", .scene = Scene::AdapterSerial, .usbSerial = "-h", .served = true},
        RestartRow{.name = "SerialDashDashX", .scene = Scene::AdapterSerial, .usbSerial = "--X", .served = true},
        RestartRow{.name = "SerialDashReverse", .scene = Scene::AdapterSerial, .usbSerial = "-reverse",
                   .served = true},
        RestartRow{.name = "HeldAtItsArrivalServedOnceLetGo", .scene = Scene::HeldAtItsArrival},
        RestartRow{.name = "DeviceAppearsEightSecondsAfterTheListing", .scene = Scene::DeviceAppearsLater},
        RestartRow{.name = "ServedBehindFourUnopenable", .scene = Scene::UnopenableAhead},
        RestartRow{.name = "TwelveCharacterSerialHeldAtTheFirstOpen", .scene = Scene::HeldAtTheFirstOpen,
                   .usbSerial = "LONGSERIAL12"},
        RestartRow{.name = "FifthAndSixthNeverOpened", .scene = Scene::FifthAndSixthUntouched},
        RestartRow{.name = "OpenWithoutALockIsInUse", .scene = Scene::InUseElsewhere, .holding = Holding::Open},
        RestartRow{.name = "APosixLockIsInUse", .scene = Scene::InUseElsewhere, .holding = Holding::PosixLock},
        RestartRow{.name = "AnOpenFileDescriptionLockIsInUse", .scene = Scene::InUseElsewhere,
                   .holding = Holding::OfdLock},
        RestartRow{.name = "ALockFileOfALiveProcessIsInUse", .scene = Scene::InUseElsewhere,
                   .holding = Holding::LockFile},
        RestartRow{.name = "ALockFileOfAnEndedProcessIsNot", .scene = Scene::InUseElsewhere,
                   .holding = Holding::DeadLockFile},
        RestartRow{.name = "ALockFileOlderThanItsProcessIsNot", .scene = Scene::InUseElsewhere,
                   .holding = Holding::StaleLockFile},
        RestartRow{.name = "FifthHeldWhileTheSlotsAreBusy", .scene = Scene::FifthHeldWhileTheSlotsAreBusy},
        RestartRow{.name = "TwoAdaptersWithoutASerialEachNamed", .scene = Scene::TwoWithoutASerial},
        RestartRow{.name = "HeldByABackEndNoSlotRecords", .scene = Scene::HeldByAnUnrecordedBackEnd},
        RestartRow{.name = "AServedPortIsItsBackEndsAlone", .scene = Scene::ServedPortIsItsBackEndsAlone},
        RestartRow{.name = "ALockFileOfTheBinaryFormIsInUse", .scene = Scene::InUseElsewhere,
                   .holding = Holding::BinaryLockFile},
        RestartRow{.name = "ALockFileNamedAfterALinkIsInUse", .scene = Scene::InUseElsewhere,
                   .holding = Holding::LinkLockFile},
        RestartRow{.name = "ALockFileTheMonitorMayNotReadIsInUseUntilRemoved", .scene = Scene::InUseElsewhere,
                   .holding = Holding::UnreadableLockFile, .unprivileged = true},
        RestartRow{.name = "ABinaryLockFileOfAnEndedProcessIsNot", .scene = Scene::InUseElsewhere,
                   .holding = Holding::DeadBinaryLockFile},
        RestartRow{.name = "AnAdapterTheSettingsLeaveAloneIsNeverOpened", .scene = Scene::LeftAlone},
        RestartRow{.name = "OtherUsersProgramsAreSaidToBeUnseenOnce", .scene = Scene::OtherUsersProgram},
        RestartRow{.name = "APortOpenedAfterItsBackEndWasKilledIsLeftAsItWas", .scene = Scene::OpenedBeforeItsBackEnd},
        RestartRow{.name = "APortOpenedWhileItsBackEndStartsIsLeftAsItWas", .scene = Scene::OpenedBeforeItsBackEnd,
                   .duringItsStart = true},
        RestartRow{.name = "ARestartedBackEndRefusedItsPortIsToldWithItsHolder",
                   .scene = Scene::KeptToItselfAtTheRestart},
        RestartRow{.name = "ARestartedBackEndRefusedItsPortIsToldUnnamed", .scene = Scene::KeptToItselfAtTheRestart,
                   .unprivileged = true},
        RestartRow{.name = "PluggedAgainWhileItsBackEndStillEndsGetsOneBackEnd",
                   .scene = Scene::PluggedAgainWhileItsBackEndEnds}),
    [](const ::testing::TestParamInfo<RestartRow>& info) { return std::string(info.param.name); });

// Whether the splash's "Preparing the fleet database..." line was painted
// while the fleet still lacked the indexes the start builds.
class SplashLineWatch : public QObject {
 public:
  explicit SplashLineWatch(std::function<QStringList()> indexes) : indexes_(std::move(indexes)) {
    qApp->installEventFilter(this);
  }
  ~SplashLineWatch() override { qApp->removeEventFilter(this); }
  bool drawnBefore = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("lblStatus")) {
      const auto* label = qobject_cast<QLabel*>(watched);
      if (label && label->text() == QLatin1String("Preparing the fleet database...") && indexes_().isEmpty())
        drawnBefore = true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<QStringList()> indexes_;
};

// A fleet database of an older version lacks the indexes of today's files:
// the monitor's start builds them, on its own connection and before any
// back-end runs (back-ends never build one), with a line on the splash
// meanwhile.
TEST_F(MonitorE2ETest, TheStartBuildsTheIndexesAnOlderFleetLacks) {
  const QString fleet = mLibrary::GetFleetFolder() + QStringLiteral("ZyFleet.dat");
  {
    mLibrary::FleetFolder = mLibrary::GetFleetFolder();
    mDBOperations::CreateFleetLogDB();
    mLibrary::FleetFolder.clear();
    localdb::Connection conn;
    ASSERT_TRUE(conn.Open(fleet, localdb::Journal::AsIs));
    ASSERT_TRUE(conn.Execute(QStringLiteral("DROP INDEX I002")));
    ASSERT_TRUE(conn.Execute(QStringLiteral("DROP INDEX I003")));
  }
  const auto indexes = [&fleet] {
    localdb::Connection conn;
    QList<QVariantList> rows;
    conn.Open(fleet, localdb::Journal::AsIs);
    conn.Execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'Datalog' "
                                "AND sql IS NOT NULL ORDER BY name"),
                 {}, &rows);
    QStringList names;
    for (const QVariantList& row : rows) names << row.value(0).toString();
    return names;
  };
  ASSERT_TRUE(indexes().isEmpty());

  // The splash's line is drawn before the step starts: when it is painted,
  // the indexes are not there yet.
  SplashLineWatch watch(indexes);
  frmMain& w = StartMonitor();  // no charger: no back-end runs
  EXPECT_TRUE(PidsOf(QStringLiteral("Quenta")).isEmpty());
  EXPECT_EQ(indexes(), QStringList({QStringLiteral("I002"), QStringLiteral("I003")}));
  EXPECT_TRUE(watch.drawnBefore);
  ASSERT_TRUE(w.Splash);
  const QLabel* status = w.Splash->findChild<QLabel*>(QStringLiteral("lblStatus"));
  EXPECT_TRUE(!status || status->isHidden());
}

// Another program holds the older fleet when the monitor starts: the start
// goes on after the step's short wait, with nothing built, and the next
// start, with the file free, builds the indexes.
TEST_F(MonitorE2ETest, AFleetHeldElsewhereDelaysTheStartOnlyBrieflyAndGetsItsIndexesLater) {
  mLibrary::FleetFolder = mLibrary::GetFleetFolder();
  const QString fleet = mDBOperations::FleetDbPath();
  mDBOperations::CreateFleetLogDB();
  mLibrary::FleetFolder.clear();
  const auto indexes = [&fleet] {
    QList<QVariantList> rows;
    localdb::Connection conn;
    conn.Open(fleet, localdb::Journal::AsIs);
    conn.Execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'Datalog' "
                                "AND sql IS NOT NULL ORDER BY name"),
                 {}, &rows);
    return rows.size();
  };
  {
    localdb::Connection conn;
    ASSERT_TRUE(conn.Open(fleet, localdb::Journal::AsIs));
    ASSERT_TRUE(conn.Execute(QStringLiteral("DROP INDEX I002")));
    ASSERT_TRUE(conn.Execute(QStringLiteral("DROP INDEX I003")));
  }
  QProcess other;
  other.start(QStringLiteral(COMMON_PEER), {QStringLiteral("db-hold"), fleet, QStringLiteral("exclusive")});
  ASSERT_TRUE(other.waitForReadyRead(10000));
  ASSERT_TRUE(other.readAllStandardOutput().startsWith("held"));

  QElapsedTimer clock;
  clock.start();
  StartMonitor();
  // Loosely: its short wait, not a busy timeout.
  EXPECT_LT(clock.elapsed(), 4000);
  other.closeWriteChannel();
  ASSERT_TRUE(other.waitForFinished(10000));
  EXPECT_EQ(indexes(), 0);

  monitor_->tmrRead->stop();
  monitor_.reset();
  StartMonitor();
  EXPECT_EQ(indexes(), 2);
}

TEST_F(MonitorE2ETest, TakesOverBackEndsThatStillRun) {
  ASSERT_TRUE(sim_.Start({kChargerA, kChargerB}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  // A monitor that ends without its orderly end leaves its back-ends running.
  QProcess first;
  first.start(programFolder_ + QStringLiteral("Orvane"), {});
  ASSERT_TRUE(first.waitForStarted(5000));
  qint32 backEnd[2] = {};
  ASSERT_TRUE(WaitFor(
      [&] {
        for (int s = 0; s < 2; ++s) backEnd[s] = Runtime(s, settingskeys::kKeyPid).toInt();
        return backEnd[0] > 0 && backEnd[1] > 0;
      },
      30000));
  ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
  ASSERT_TRUE(first.waitForFinished(5000));

  frmMain& w = StartMonitor();
  const QString adapters[2] = {kSimA, kSimB};
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(w.Slots[static_cast<size_t>(s)].InUse);
    EXPECT_EQ(w.Slots[static_cast<size_t>(s)].Pid, backEnd[s]);
    EXPECT_EQ(w.Slots[static_cast<size_t>(s)].UsbSerial, adapters[s]);
    EXPECT_EQ(Runtime(s, settingskeys::kKeyPid).toInt(), backEnd[s]);
    EXPECT_TRUE(w.mnuCable[static_cast<size_t>(s)]->isEnabled());
  }
  EXPECT_FALSE(w.Slots[2].InUse);
  EXPECT_FALSE(w.Slots[3].InUse);
  EXPECT_EQ(w.StatusText(), QStringLiteral("Ready"));
  // The supervision shows what the running back-ends publish; nobody is
  // ended and no second back-end is started.
  EXPECT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
  EXPECT_TRUE(WaitForPicture(1, QStringLiteral("QXN8DY-A"), 15000));
  mLibrary::WaitSeconds(2.0f);
  QList<qint32> running = PidsOf(QStringLiteral("Quenta"));
  std::sort(running.begin(), running.end());
  QList<qint32> expected{backEnd[0], backEnd[1]};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(running, expected);

  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
  EXPECT_TRUE(WaitFor([] { return PidsOf(QStringLiteral("Quenta")).isEmpty(); }, 30000));
}

// ---- The fleet-location dialog and the monitor ----------------------------------

class MonitorTransferTest : public MonitorE2ETest {
 protected:
  void SetUp() override {
    MonitorE2ETest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(sim_.Start({}, {QStringLiteral("--socket"), QStringLiteral("none")})) << sim_.error().toStdString();
    server_ = env_.root() + QStringLiteral("/server/");
    MakeServerFleet();
  }
  // The server's folder with an empty fleet, whatever it held.
  void MakeServerFleet() {
    ASSERT_TRUE(QDir(server_).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(server_ + QStringLiteral("Log")));
    localdb::DbError error;
    ASSERT_TRUE(localdb::MakeDatabase(server_ + QStringLiteral("ZyFleet.dat"), localdb::Journal::Shared,
                                      {mDBOperations::DatalogTableDef()}, &error));
  }
  // The monitor's own fleet gets charges, which the dialog merges into the
  // server's fleet a row at a time.
  frmMain& StartWithFleet(int charges = kCharges) {
    frmMain& w = StartMonitor();
    QString error;
    EXPECT_TRUE(testsupport::FillFleet(mDBOperations::FleetDbPath(), charges, 10, &error))
        << error.toStdString();
    return w;
  }
  // Opens the dialog from the menu and sends the fleet to the server; after
  // the merge's first row, during() runs from the event loop; after() runs
  // when the dialog has told how it went, before it is closed.
  void MoveFleetFromTheMenu(frmMain& w, std::function<void()> during, std::function<void()> after = {}) {
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<frmLocation*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      bool started = false;
      QObject::connect(dialog->ProgressBar1, &QProgressBar::valueChanged, dialog, [&](int value) {
        if (value >= 1 && !std::exchange(started, true)) QTimer::singleShot(0, during);
      });
      ui_.Folder(server_);
      dialog->cmdServer_Click();
      if (after) after();
      frmLocation::CloseIfOpen();
    });
    w.mnuFLoc_Click();
  }
  // Returns when every arrival reported so far has settled (its hourglass
  // gone); the event loop runs meanwhile, and with it the transfer.
  static void SettleArrivals() {
    QElapsedTimer clock;
    clock.start();
    while (QApplication::overrideCursor() && clock.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
  // The device arrival of a simulated adapter.
  static void Arrive(frmMain& w, const QString& serial, const QString& adapterFile) {
    platform::DeviceEvent arrival;
    arrival.kind = platform::DeviceEvent::Kind::SimulatedAdapter;
    arrival.name = serial + QStringLiteral(".adapter");
    arrival.node = adapterFile;
    w.SysInfo1_DeviceArrived(arrival);
  }
  QString Backend() const {
    return mLibrary::GetSetting(QLatin1String(settingskeys::kAppOrvane), QLatin1String(settingskeys::kSectionStartup),
                                QLatin1String(settingskeys::kKeyBackend), QString());
  }
  // The location as it was before the test moved the fleet.
  void SaveBackend(const QString& folder) {
    mLibrary::FleetFolder = folder;
    ASSERT_TRUE(mLibrary::SaveSetting(QLatin1String(settingskeys::kAppOrvane),
                                      QLatin1String(settingskeys::kSectionStartup),
                                      QLatin1String(settingskeys::kKeyBackend), folder));
  }
  qint64 ServerCharges() const {
    localdb::Connection conn;
    QList<QVariantList> rows;
    if (!conn.OpenReadOnly(server_ + QStringLiteral("ZyFleet.dat")) ||
        !conn.Execute(QStringLiteral("SELECT COUNT(*) FROM Datalog"), {}, &rows))
      return -1;
    return rows.value(0).value(0).toLongLong();
  }

  static constexpr int kCharges = 300;
  // Long enough a merge (a second or more) for a settling time to end in it:
  // a merge writes hundreds of charges in one turn of the event loop.
  static constexpr int kManyCharges = 20000;
  QString server_;
  mUi::UiScript ui_;
};

TEST_F(MonitorTransferTest, AChargerPluggedInDuringATransferGetsItsBackEndAfterIt) {
  frmMain& w = StartWithFleet(kManyCharges);
  w.ArrivalWaitSeconds = 0;
  ASSERT_FALSE(w.Slots[0].InUse);
  bool held = false;
  MoveFleetFromTheMenu(w, [&] {
    ASSERT_TRUE(sim_.Command(QStringLiteral("plug ") + kChargerA).startsWith(QStringLiteral("OK")));
    Arrive(w, kSimA, sim_.adapterFile(kSimA));
    SettleArrivals();
    held = frmLocation::TransferRunning() && !w.Slots[0].InUse;
  });
  EXPECT_TRUE(held);
  // The transfer has ended: the charger has its back-end, on the new place.
  EXPECT_EQ(Backend(), server_);
  EXPECT_EQ(ServerCharges(), kManyCharges);
  EXPECT_TRUE(w.Slots[0].InUse);
  EXPECT_EQ(Runtime(0, settingskeys::kKeyUsb), kSimA);
  EXPECT_TRUE(mQXProcess::IsProcessExe(w.Slots[0].Pid, QStringLiteral("Quenta")));
  EXPECT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

// A charger that comes while the dialog works: when it arrives with respect to
// the dialog and its transfer, and whether it leaves again before the end.
// Each row has a monitor of its own; the test reports the arrivals itself, at
// the moments it means.
TEST_F(MonitorTransferTest, AChargerThatComesAroundATransferGetsItsBackEndAtTheHandOverOnly) {
  enum class Comes { DuringTheTransfer, JustBeforeTheDialog };
  const struct {
    const char* what;
    Comes comes;
    bool leaves;
  } rows[] = {
      {"plugged and unplugged during the transfer", Comes::DuringTheTransfer, true},
      {"plugged during the transfer", Comes::DuringTheTransfer, false},
      {"plugged just before the dialog opens", Comes::JustBeforeTheDialog, false},
  };
  const QStringList backEndLine{programFolder_ + QStringLiteral("Quenta"), QStringLiteral("--"), QStringLiteral("0"), kSimA};
  const auto adapterEntries = [] {
    int n = 0;
    for (const mD2XX::FTDeviceEntry& e : mD2XX::FTDevices) n += e.Serial.trimmed() == kSimA;
    return n;
  };
  QString home;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    frmMain& w = StartWithFleet(kManyCharges);
    if (home.isEmpty()) home = mLibrary::FleetFolder;
    w.SysInfo1->Stop();
    ui_.ClearShown();
    const auto plug = [&] {
      ASSERT_TRUE(sim_.Command(QStringLiteral("plug ") + kChargerA).startsWith(QStringLiteral("OK")));
    };
    std::function<void()> during;
    if (row.comes == Comes::JustBeforeTheDialog) {
      // Its settling time ends while the transfer runs.
      w.ArrivalWaitSeconds = 0.5f;
      during = [] { EXPECT_NE(QApplication::overrideCursor(), nullptr) << "settled before the transfer"; };
    } else {
      w.ArrivalWaitSeconds = 0;
      during = [&] {
        plug();
        Arrive(w, kSimA, sim_.adapterFile(kSimA));
        if (!row.leaves) return;
        // It leaves once its arrival has settled, before the transfer's end.
        SettleArrivals();
        EXPECT_TRUE(frmLocation::TransferRunning());
        EXPECT_EQ(sim_.Command(QStringLiteral("unplug ") + kSimA), QStringLiteral("OK"));
      };
    }

    bool seenOpen = false;
    const auto whileOpen = [&] {
      // The dialog still stands, after its message.
      seenOpen = true;
      EXPECT_EQ(ui_.Texts(), QStringList{QStringLiteral("FleetDB moved successfully")});
      if (row.leaves) {
        for (const ChargerSlot& slot : w.Slots) EXPECT_FALSE(slot.InUse);
        EXPECT_EQ(PidsOf(QStringLiteral("Quenta")), QList<qint32>());
        EXPECT_EQ(adapterEntries(), 0);
      } else {
        EXPECT_TRUE(w.Slots[0].InUse);
        EXPECT_EQ(w.Slots[0].UsbSerial, kSimA);
        EXPECT_GT(w.Slots[0].Pid, 0);
        EXPECT_EQ(PidsOf(QStringLiteral("Quenta")), QList<qint32>{w.Slots[0].Pid});
        EXPECT_EQ(CommandLine(w.Slots[0].Pid), backEndLine);
        EXPECT_EQ(Runtime(0, settingskeys::kKeyUsb), kSimA);
        EXPECT_EQ(Runtime(0, settingskeys::kKeyPid).toInt(), w.Slots[0].Pid);
        // Listed once, and let go for the back-end.
        EXPECT_EQ(adapterEntries(), 1);
        for (const mD2XX::FTDeviceEntry& e : mD2XX::FTDevices) EXPECT_EQ(e.Handle, 0);
      }
    };
    if (row.comes == Comes::JustBeforeTheDialog) {
      // The menu is chosen while the arrival settles.
      plug();
      bool moved = false;
      QTimer::singleShot(0, [&] {
        MoveFleetFromTheMenu(w, during, whileOpen);
        moved = true;
      });
      Arrive(w, kSimA, sim_.adapterFile(kSimA));
      EXPECT_TRUE(WaitFor([&] { return moved; }, 60000));
    } else {
      MoveFleetFromTheMenu(w, during, whileOpen);
    }
    EXPECT_TRUE(seenOpen);
    EXPECT_EQ(Backend(), server_);
    EXPECT_EQ(ServerCharges(), kManyCharges);
    if (row.leaves) {
      // A few passes later, still nothing of it: no slot, no back-end, and
      // the fleet location is free.
      mLibrary::WaitSeconds(2.0f);
      for (const ChargerSlot& slot : w.Slots) EXPECT_FALSE(slot.InUse);
      EXPECT_EQ(PidsOf(QStringLiteral("Quenta")), QList<qint32>());
      EXPECT_NE(Runtime(0, settingskeys::kKeyUsb), kSimA);
      EXPECT_EQ(Runtime(0, settingskeys::kKeyPid).toInt(), 0);
      EXPECT_FALSE(w.IsOneMonitorRunning());
    } else {
      EXPECT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
    }

    // Back for the next row.
    EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
    for (qint32 pid : PidsOf(QStringLiteral("Quenta"))) ::kill(pid, SIGKILL);
    if (!row.leaves) {
      EXPECT_EQ(sim_.Command(QStringLiteral("unplug ") + kSimA), QStringLiteral("OK"));
    }
    MakeServerFleet();
    SaveBackend(home);
  }
}

// The fleet-location dialog opened from a click handled while a pass's lamp
// is on: the passes go on while it stands, and the buttons follow the chargers.
TEST_F(MonitorTransferTest, PassesGoOnWhileADialogOpenedDuringOneStands) {
  ASSERT_TRUE(sim_.Command(QStringLiteral("plug ") + kChargerA).startsWith(QStringLiteral("OK")));
  ASSERT_EQ(sim_.Command(QStringLiteral("fault SIMA silent on")), QStringLiteral("OK"));
  frmMain& w = StartMonitor();
  w.tmrRead->stop();
  ASSERT_TRUE(w.Slots[0].InUse);
  bool opened = false, followed = false;
  QTimer::singleShot(0, [&] {
    opened = true;
    QTimer::singleShot(0, [&] {
      w.tmrRead->start();
      EXPECT_EQ(sim_.Command(QStringLiteral("fault SIMA silent off")), QStringLiteral("OK"));
      followed = WaitForPicture(0, QStringLiteral("QXN4D"), 15000);
      frmLocation::CloseIfOpen();
    });
    w.mnuFLoc_Click();
  });
  w.tmrRead_Timer();
  EXPECT_TRUE(WaitFor([&] { return opened && !QApplication::activeModalWidget(); }, 30000));
  EXPECT_TRUE(followed);
  // The dialog refused, as a charger is connected.
  EXPECT_EQ(ui_.Texts(), QStringList{frmLocation::kRunningText});
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

// A back-end killed while it let its adapter go, after it freed its slot and
// before it cleared its "pid", leaves a freed slot whose "pid" is still set.
// While a transfer runs, the pass starts nothing for it: it clears the slot's
// settings as the back-end would have.
TEST_F(MonitorTransferTest, AFreedSlotWhoseBackEndDiedIsClearedNotRestartedDuringATransfer) {
  frmMain& w = StartWithFleet();
  w.ArrivalWaitSeconds = 0;
  ASSERT_TRUE(sim_.Command(QStringLiteral("plug ") + kChargerA).startsWith(QStringLiteral("OK")));
  Arrive(w, kSimA, sim_.adapterFile(kSimA));
  ASSERT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
  const qint32 backEnd = w.Slots[0].Pid;
  ASSERT_GT(backEnd, 0);
  EXPECT_EQ(sim_.Command(QStringLiteral("unplug ") + kSimA), QStringLiteral("OK"));
  ASSERT_TRUE(WaitFor([&] { return !w.Slots[0].InUse && PidsOf(QStringLiteral("Quenta")).isEmpty(); }, 15000));
  ASSERT_EQ(Runtime(0, settingskeys::kKeyPid), QStringLiteral("0"));

  // The passes from here on are the test's; the kill is rewritten into the
  // settings, and the back-end's last sign of life lies long ago.
  w.tmrRead->stop();
  ASSERT_TRUE(mLibrary::SaveSetting(QLatin1String(settingskeys::kAppOrvane), settingskeys::RuntimeSection(0),
                                    QLatin1String(settingskeys::kKeyPid), QString::number(backEnd)));
  const QDateTime longAgo = QDateTime::currentDateTime().addSecs(-120);
  mShareData::SetHeartbeat(mShareData::MonitorLinkRecs[0], longAgo);
  w.Slots[0].LastStart = w.Slots[0].HeartbeatChanged = frmMain::MonotonicMs() - 120000;

  bool passed = false;
  MoveFleetFromTheMenu(w, [&] {
    w.tmrRead_Timer();
    passed = frmLocation::TransferRunning();
  });
  EXPECT_TRUE(passed);
  EXPECT_EQ(ui_.Texts().value(ui_.Texts().size() - 1), QStringLiteral("FleetDB moved successfully"));
  EXPECT_FALSE(ui_.Texts().contains(frmLocation::kRunningText));
  EXPECT_EQ(Backend(), server_);
  EXPECT_EQ(PidsOf(QStringLiteral("Quenta")), QList<qint32>());
  EXPECT_EQ(w.Slots[0].Pid, 0);
  EXPECT_EQ(Runtime(0, settingskeys::kKeyPid), QStringLiteral("0"));
  EXPECT_EQ(Runtime(0, settingskeys::kKeyUsb), QString());
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

// Two slots whose back-ends could not be started, their retries due. While a
// transfer runs a pass frees the one whose adapter went, and starts nothing
// for the other; the first pass after the hand-over starts its back-end.
TEST_F(MonitorTransferTest, ASlotWithoutABackEndIsFreedButNotStartedDuringATransfer) {
  for (const QString& charger : {kChargerA, kChargerB})
    ASSERT_TRUE(sim_.Command(QStringLiteral("plug ") + charger).startsWith(QStringLiteral("OK")));
  ASSERT_TRUE(sim_.WaitForAdapter(kSimA));
  ASSERT_TRUE(sim_.WaitForAdapter(kSimB));
  Startable(false);
  frmMain& w = StartWithFleet();
  w.SysInfo1->Stop();
  w.tmrRead->stop();
  for (int s = 0; s < 2; ++s) {
    ASSERT_TRUE(w.Slots[static_cast<size_t>(s)].InUse) << s;
    ASSERT_EQ(w.Slots[static_cast<size_t>(s)].Pid, 0) << s;
    w.Slots[static_cast<size_t>(s)].LastStart = frmMain::MonotonicMs() - 120000;
  }
  ASSERT_EQ(w.Slots[1].UsbSerial, kSimB);
  Startable(true);

  bool passed = false;
  MoveFleetFromTheMenu(w, [&] {
    EXPECT_EQ(sim_.Command(QStringLiteral("unplug ") + kSimB), QStringLiteral("OK"));
    ASSERT_TRUE(sim_.WaitForAdapter(kSimB, false));
    w.tmrRead_Timer();
    passed = frmLocation::TransferRunning();
    EXPECT_FALSE(w.Slots[1].InUse);
    EXPECT_EQ(Runtime(1, settingskeys::kKeyUsb), QString());
    EXPECT_TRUE(w.Slots[0].InUse);
    EXPECT_EQ(w.Slots[0].Pid, 0);
    EXPECT_EQ(PidsOf(QStringLiteral("Quenta")), QList<qint32>());
  });
  EXPECT_TRUE(passed);
  EXPECT_FALSE(ui_.Texts().contains(frmLocation::kRunningText));
  EXPECT_EQ(Backend(), server_);
  EXPECT_EQ(ServerCharges(), kCharges);

  w.tmrRead_Timer();
  EXPECT_GT(w.Slots[0].Pid, 0);
  EXPECT_EQ(PidsOf(QStringLiteral("Quenta")), QList<qint32>{w.Slots[0].Pid});
  EXPECT_EQ(CommandLine(w.Slots[0].Pid),
            QStringList({programFolder_ + QStringLiteral("Quenta"), QStringLiteral("--"), QStringLiteral("0"), kSimA}));
  EXPECT_EQ(Runtime(0, settingskeys::kKeyPid).toInt(), w.Slots[0].Pid);
  EXPECT_FALSE(w.Slots[1].InUse);
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

TEST_F(MonitorTransferTest, ExitAndUnloadDuringATransferWaitForItsEnd) {
  frmMain& w = StartWithFleet();
  const struct {
    const char* what;
    std::function<void()> close;
  } cases[] = {
      // Answered No: the monitor goes on, with the dialog closed.
      {"Exit", [&] {
         ui_.Answer(mUi::Answer::No);
         w.mnuExit_Click();
       }},
      {"the task manager", [&] { w.CloseMain(frmMain::UnloadMode::AppTaskManager); }},
  };
  const QString from = mLibrary::FleetFolder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool checked = false;
    MoveFleetFromTheMenu(w, [&] {
      ASSERT_TRUE(frmLocation::TransferRunning());
      c.close();
      // Returned only after the transfer's end, with the dialog closed.
      EXPECT_FALSE(frmLocation::TransferRunning());
      EXPECT_EQ(Backend(), server_);
      EXPECT_EQ(ServerCharges(), kCharges);
      EXPECT_FALSE(QApplication::activeModalWidget() && QApplication::activeModalWidget()->isVisible());
      checked = true;
    });
    EXPECT_TRUE(checked);
    // Back for the next case: the server's fleet goes home again.
    if (!ended_) {
      MakeServerFleet();
      SaveBackend(from);
      mDBOperations::CreateFleetLogDB();
      ASSERT_TRUE(testsupport::FillFleet(mDBOperations::FleetDbPath(), kCharges, 10));
    }
  }
  EXPECT_TRUE(ended_);
}

// ---- A monitor ended right after it started a back-end --------------------

// The first monitor, a process of its own, ends by a test hook right after it
// spawned a back-end for slot 1 (at an arrival, or at the restart of one
// killed), before it recorded it or just after; the back-end of slot 0 is
// recorded. The next monitor takes the spawned one over, serves a new charger
// in another slot, and Exit leaves nothing running.
struct EndedAtAStartRow {
  const char* name;
  bool atARestart;
  bool recorded;
};
void PrintTo(const EndedAtAStartRow& row, std::ostream* os) { *os << row.name; }

class MonitorEndedAtAStartTest : public MonitorE2ETest, public ::testing::WithParamInterface<EndedAtAStartRow> {
 protected:
  void SetUp() override {
    MonitorE2ETest::SetUp();
    qputenv(kRestartKnob, "3");
  }
  void TearDown() override {
    MonitorE2ETest::TearDown();
    qunsetenv(kRestartKnob);
  }
  mUi::UiScript ui_;
};

TEST_P(MonitorEndedAtAStartTest, TheNextMonitorTakesItsBackEndOverAndExitEndsIt) {
  const EndedAtAStartRow& row = GetParam();
  ASSERT_TRUE(sim_.Start(row.atARestart ? QStringList{kChargerA, kChargerB} : QStringList{kChargerA},
                         {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  QProcess first;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Slot 1's back-end is the second start at an arrival, the third at a restart.
  env.insert(QStringLiteral("ORVANE_TEST_END_AT_START"),
             QString::number(row.atARestart ? 3 : 2) + (row.recorded ? QStringLiteral(",recorded") : QString()));
  first.setProcessEnvironment(env);
  first.start(programFolder_ + QStringLiteral("Orvane"), {});
  ASSERT_TRUE(first.waitForStarted(5000));
  // Started, its chargers online: the monitor hears arrivals from now on.
  MapWatch maps[2];
  const auto online = [&](int s) {
    return maps[s].view.isOpen() || maps[s].Open(settingskeys::MonitorMapName(s), mShareData::kMonitorLinkSize)
               ? mShareData::MonitorLinkFromImage(maps[s].view.data).ChargerOnline == 1
               : false;
  };
  ASSERT_TRUE(WaitFor([&] { return online(0) && (!row.atARestart || online(1)); }, 30000));
  const qint32 recorded = Runtime(0, settingskeys::kKeyPid).toInt();
  ASSERT_GT(recorded, 0);
  if (row.atARestart) {
    ASSERT_EQ(::kill(Runtime(1, settingskeys::kKeyPid).toInt(), SIGKILL), 0);
  } else {
    ASSERT_TRUE(sim_.Command(QStringLiteral("plug ") + kChargerB).startsWith(QStringLiteral("OK")));
  }
  ASSERT_TRUE(first.waitForFinished(60000));
  // The back-end of slot 1 it spawned last runs on.
  qint32 spawned = 0;
  for (qint32 pid : PidsOf(QStringLiteral("Quenta")))
    if (CommandLine(pid).value(2) == QStringLiteral("1")) spawned = pid;
  ASSERT_GT(spawned, 0);
  if (row.recorded) {
    EXPECT_EQ(Runtime(1, settingskeys::kKeyPid).toInt(), spawned);
  }

  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  EXPECT_EQ(w.Slots[0].Pid, recorded);
  EXPECT_TRUE(w.Slots[1].InUse);
  EXPECT_EQ(w.Slots[1].Pid, spawned);
  EXPECT_EQ(w.Slots[1].UsbSerial, kSimB);
  EXPECT_EQ(Runtime(1, settingskeys::kKeyPid).toInt(), spawned);
  EXPECT_EQ(Runtime(1, settingskeys::kKeyUsb), kSimB);
  EXPECT_TRUE(WaitForPicture(1, QStringLiteral("QXN8DY-A"), 15000));

  ASSERT_TRUE(sim_.Command(QStringLiteral("plug ") + kChargerC).startsWith(QStringLiteral("OK")));
  EXPECT_TRUE(WaitFor([&] { return Runtime(2, settingskeys::kKeyUsb) == kSimC && w.Slots[2].Pid > 0; }, 15000));
  // One back-end per slot, the two earlier ones kept.
  mLibrary::WaitSeconds(2.0f);
  QStringList slotsServed;
  for (qint32 pid : PidsOf(QStringLiteral("Quenta"))) slotsServed << CommandLine(pid).value(2);
  slotsServed.sort();
  EXPECT_EQ(slotsServed, QStringList({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
  EXPECT_EQ(w.Slots[0].Pid, recorded);
  EXPECT_EQ(w.Slots[1].Pid, spawned);

  ui_.Answer(mUi::Answer::Yes);
  w.mnuExit_Click();
  EXPECT_TRUE(ended_);
  EXPECT_TRUE(WaitFor([] { return PidsOf(QStringLiteral("Quenta")).isEmpty(); }, 15000));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MonitorEndedAtAStartTest,
    ::testing::Values(EndedAtAStartRow{"AtAnArrivalBeforeItsRecord", false, false},
                      EndedAtAStartRow{"AtAnArrivalAfterItsRecord", false, true},
                      EndedAtAStartRow{"AtARestartBeforeItsRecord", true, false},
                      EndedAtAStartRow{"AtARestartAfterItsRecord", true, true}),
    [](const ::testing::TestParamInfo<EndedAtAStartRow>& info) { return std::string(info.param.name); });

// A back-end started by hand for a slot that a recorded back-end holds, with
// another charger's adapter, while no monitor runs: the next monitor cannot
// take it over, so it is asked to stop (with the slot's own back-end, which
// reads the same record), and both adapters are served afresh, one back-end
// each; Exit leaves nothing running.
TEST_F(MonitorE2ETest, ABackEndThatCannotBeTakenOverIsStoppedThroughItsSlot) {
  ASSERT_TRUE(sim_.Start({kChargerA, kChargerB, kChargerC}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  {
    // A monitor that serves the first two and ends without its orderly end.
    QProcess first;
    first.start(programFolder_ + QStringLiteral("Orvane"), {});
    ASSERT_TRUE(first.waitForStarted(5000));
    MapWatch map;
    ASSERT_TRUE(WaitFor([&] {
      return (map.view.isOpen() || map.Open(settingskeys::MonitorMapName(2), mShareData::kMonitorLinkSize)) &&
             mShareData::MonitorLinkFromImage(map.view.data).ChargerOnline == 1;
    }, 30000));
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(5000));
  }
  // Slot 2's back-end gone with its record, its adapter's back-end started
  // by hand on slot 1.
  const qint32 third = Runtime(2, settingskeys::kKeyPid).toInt();
  ASSERT_EQ(::kill(third, SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] { return !mQXProcess::IsProcessExe(third, QStringLiteral("Quenta")); }, 5000));
  ASSERT_TRUE(mLibrary::SaveSetting(QLatin1String(settingskeys::kAppOrvane), settingskeys::RuntimeSection(2),
                                    QLatin1String(settingskeys::kKeyPid), QStringLiteral("0")));
  const qint32 slotOne = Runtime(1, settingskeys::kKeyPid).toInt();
  const qint32 byHand = StartDetached(QStringLiteral("Quenta"), {QStringLiteral("1"), kSimC});
  ASSERT_GT(byHand, 0);

  mUi::UiScript ui;
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  EXPECT_TRUE(WaitFor([&] {
    return !mQXProcess::IsProcessExe(byHand, QStringLiteral("Quenta")) &&
           !mQXProcess::IsProcessExe(slotOne, QStringLiteral("Quenta"));
  }, 15000));
  const auto served = [&] {
    QStringList lines;
    for (qint32 pid : PidsOf(QStringLiteral("Quenta"))) lines << CommandLine(pid).mid(2).join(QLatin1Char(' '));
    lines.sort();
    return lines;
  };
  EXPECT_TRUE(WaitFor([&] { return served() == QStringList({"0 " + kSimA, "1 " + kSimB, "2 " + kSimC}); }, 20000))
      << served().join(',').toStdString();
  EXPECT_EQ(Runtime(1, settingskeys::kKeyPid).toInt(), w.Slots[1].Pid);
  EXPECT_EQ(Runtime(2, settingskeys::kKeyUsb), kSimC);

  ui.Answer(mUi::Answer::Yes);
  w.mnuExit_Click();
  EXPECT_TRUE(ended_);
  EXPECT_TRUE(WaitFor([] { return PidsOf(QStringLiteral("Quenta")).isEmpty(); }, 15000));
}

// ---- The wall clock stepped back ------------------------------------------------

// An hour back, as an NTP correction after a boot with the hardware clock
// ahead would step it: a quick re-plug is served again with no start mark,
// and a killed back-end is restarted after the rule's 30 seconds.
class MonitorClockTest : public MonitorE2ETest {
 protected:
  void TearDown() override {
    testsupport::ShiftWallClock(0);
    MonitorE2ETest::TearDown();
  }
};

TEST_F(MonitorClockTest, AStepBackOfTheWallClockChangesNothing) {
  ASSERT_TRUE(sim_.Start({kChargerA}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  frmMain& w = StartMonitor();
  w.ArrivalWaitSeconds = 0;
  ASSERT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
  const qint32 first = w.Slots[0].Pid;
  testsupport::ShiftWallClock(-3600);

  // Unplugged and plugged again before a pass sees the back-end gone.
  w.tmrRead->stop();
  ASSERT_TRUE(sim_.Command(QStringLiteral("unplug ") + kSimA).startsWith(QStringLiteral("OK")));
  ASSERT_TRUE(WaitFor([&] { return !mQXProcess::IsProcessExe(first, QStringLiteral("Quenta")); }, 15000));
  ASSERT_TRUE(sim_.Command(QStringLiteral("plug ") + kChargerA).startsWith(QStringLiteral("OK")));
  ASSERT_TRUE(sim_.WaitForAdapter(kSimA));
  mLibrary::WaitSeconds(0.5f);
  w.tmrRead->start();
  EXPECT_TRUE(WaitFor([&] { return w.Slots[0].Pid > 0 && w.Slots[0].Pid != first; }, 15000));
  EXPECT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
  EXPECT_TRUE(w.AdapterLines().isEmpty()) << w.AdapterLines().join('\n').toStdString();

  const qint32 second = w.Slots[0].Pid;
  QElapsedTimer sinceKill;
  sinceKill.start();
  ASSERT_EQ(::kill(second, SIGKILL), 0);
  EXPECT_TRUE(WaitFor([&] { return w.Slots[0].Pid != second && w.Slots[0].Pid > 0; }, 45000));
  EXPECT_LE(sinceKill.elapsed(), 36000);
  EXPECT_TRUE(mQXProcess::IsProcessExe(w.Slots[0].Pid, QStringLiteral("Quenta")));
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

// ---- A damaged table of batteries on charge at the start -----------------------

// RTSlog.dat of garbage, or with a damaged index and a readable row of a
// charge that waits to be resumed: the start waits for nobody, every charger
// is online, the damaged file is kept under its new name, and the waiting
// charge goes on as one charge.
class MonitorDamagedBatteriesOnChargeTest : public MonitorE2ETest {
 protected:
  // The battery of the charge, as the table and the fleet write it.
  static constexpr int kSerno = 1902;
  static inline const QString kFleetSerno = QStringLiteral("01902-24");
  // The battery's rows in the file, "BattID LastLog" each.
  static QStringList Rows() {
    localdb::Connection conn;
    QList<QVariantList> rows;
    if (!conn.OpenReadOnly(mDBOperations::RTSDBPath()) ||
        !conn.Execute(QStringLiteral("SELECT BattID, LastLog FROM RTSLog WHERE Serno = ? ORDER BY BattID"), {kSerno},
                      &rows))
      return {};
    QStringList out;
    for (const QVariantList& row : rows) out << row.value(0).toString() + QLatin1Char(' ') + row.value(1).toString();
    return out;
  }
  static qint64 FleetCharges() {
    localdb::Connection conn;
    QList<QVariantList> rows;
    if (!conn.OpenReadOnly(mDBOperations::FleetDbPath()) ||
        !conn.Execute(QStringLiteral("SELECT COUNT(*) FROM Datalog WHERE Serno = ?"), {kFleetSerno}, &rows))
      return -1;
    return rows.value(0).value(0).toLongLong();
  }
  static QStringList Kept() {
    return QDir(mLibrary::GetLocalDataFolder()).entryList({QStringLiteral("RTSlog.dat.damaged-*.carried")}, QDir::Files);
  }
  // The start's boxes: none waits for a person, and one tells the damage.
  void ToldWithoutWaiting(const QString& damageNamed) {
    bool told = false;
    for (const mUi::ShownBox& box : ui_.Boxes()) {
      EXPECT_TRUE(box.modeless) << box.text.toStdString();
      EXPECT_FALSE(box.text.contains(localdb::kClosedText)) << box.text.toStdString();
      told = told || (box.text.contains(QStringLiteral("RTSlog.dat was damaged")) && box.text.contains(damageNamed));
    }
    EXPECT_TRUE(told) << ui_.Texts().join('\n').toStdString();
  }
  mUi::UiScript ui_;
};

TEST_F(MonitorDamagedBatteriesOnChargeTest, GarbageIsSetAsideAndEveryChargerServed) {
  ASSERT_TRUE(sim_.Start({kChargerA, kChargerB}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  ASSERT_TRUE(QDir().mkpath(mLibrary::GetLocalDataFolder()));
  // Pending.dat of garbage too: both told in one message.
  const QByteArray garbage(16384, 'x');
  for (const QString& path : {mDBOperations::RTSDBPath(), mDBOperations::PendingDbPath()}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(garbage), garbage.size());
  }
  frmMain& w = StartMonitor();
  EXPECT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
  EXPECT_TRUE(WaitForPicture(1, QStringLiteral("QXN8DY-A"), 15000));
  const QStringList kept = Kept();
  ASSERT_EQ(kept.size(), 1);
  ToldWithoutWaiting(kept[0]);
  ASSERT_EQ(ui_.Boxes().size(), 1) << ui_.Texts().join('\n').toStdString();
  EXPECT_TRUE(ui_.Texts()[0].contains(QStringLiteral("Pending.dat was damaged"))) << ui_.Texts()[0].toStdString();
  QFile file(mLibrary::GetLocalDataFolder() + kept[0]);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), garbage);
  EXPECT_TRUE(Rows().isEmpty());
  EXPECT_TRUE(w.CloseMain(frmMain::UnloadMode::AppTaskManager));
}

TEST_F(MonitorDamagedBatteriesOnChargeTest, AWaitingChargeWhoseRowIsReadableIsResumedAsOneCharge) {
  ASSERT_TRUE(sim_.Start({kChargerA}, {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim_.error().toStdString();
  // A charge begun under a monitor that ends.
  StartMonitor();
  ASSERT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
  ASSERT_TRUE(sim_.Command(QStringLiteral("insert SIMA 1 serial=1902,date=2024-01-10,soc=30")).startsWith("OK"));
  ASSERT_TRUE(WaitFor([] { return Rows().size() == 1; }, 30000));
  // A few samples logged, then a power cut: nothing ends in order.
  const QString log = mDBOperations::SessionLogPath(Rows()[0].section(' ', 0, 0).toInt());
  const auto samples = [&] {
    localdb::Connection conn;
    QList<QVariantList> rows;
    return conn.OpenReadOnly(log) && conn.Execute(QStringLiteral("SELECT COUNT(*) FROM ZyLog"), {}, &rows)
               ? rows.value(0).value(0).toInt()
               : 0;
  };
  ASSERT_TRUE(WaitFor([&] { return samples() >= 3; }, 90000));
  ASSERT_EQ(::kill(monitor_->Slots[0].Pid, SIGKILL), 0);
  ASSERT_TRUE(monitor_->CloseMain(frmMain::UnloadMode::AppTaskManager));
  ASSERT_TRUE(WaitFor([] { return PidsOf(QStringLiteral("Quenta")).isEmpty(); }, 15000));
  const QStringList before = Rows();
  ASSERT_EQ(before.size(), 1) << before.join(',').toStdString();
  ASSERT_EQ(FleetCharges(), 1);

  // Its index page overwritten, once the journal is folded into the file:
  // the row is still read, the file is damaged.
  qint64 pageSize = 0, indexPage = 0;
  {
    localdb::Connection conn;
    QList<QVariantList> rows;
    ASSERT_TRUE(conn.Open(mDBOperations::RTSDBPath(), localdb::Journal::AsIs));
    ASSERT_TRUE(conn.Execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
    ASSERT_TRUE(conn.Execute(QStringLiteral("SELECT (SELECT page_size FROM pragma_page_size), rootpage "
                                            "FROM sqlite_master WHERE name = 'I002'"),
                             {}, &rows));
    pageSize = rows.value(0).value(0).toLongLong();
    indexPage = rows.value(0).value(1).toLongLong();
  }
  ASSERT_GT(pageSize, 0);
  ASSERT_GT(indexPage, 1);
  {
    QFile file(mDBOperations::RTSDBPath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek((indexPage - 1) * pageSize));
    ASSERT_EQ(file.write(QByteArray(static_cast<int>(pageSize), 'x')), pageSize);
  }

  ui_.ClearShown();
  testing::internal::CaptureStderr();
  StartMonitor();
  const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
  ASSERT_TRUE(WaitForPicture(0, QStringLiteral("QXN4D"), 15000));
  ASSERT_EQ(Kept().size(), 1);
  ToldWithoutWaiting(Kept()[0]);
  // The message says that the file is damaged, in one line; what the check
  // found, page by page, goes to standard error only, on one line.
  const QString told = ui_.Texts().join('\n');
  EXPECT_TRUE(told.contains(QStringLiteral("RTSlog.dat was damaged (the file is damaged [11])"))) << told.toStdString();
  EXPECT_EQ(told.count('\n'), 0) << told.toStdString();
  const QString checked = err.section(QStringLiteral("RTSlog.dat: integrity check: "), 1).section('\n', 0, 0);
  EXPECT_FALSE(checked.isEmpty()) << err.toStdString();
  EXPECT_FALSE(told.contains(checked.section(QStringLiteral("; "), 0, 0))) << told.toStdString();
  // The battery's row written again by the back-end that took the charge up.
  EXPECT_TRUE(WaitFor([&] { const QStringList now = Rows(); return !now.isEmpty() && now != before; }, 30000))
      << Rows().join(',').toStdString();
  EXPECT_EQ(Rows().size(), 1) << Rows().join(',').toStdString();
  EXPECT_EQ(Rows().value(0).section(' ', 0, 0), before[0].section(' ', 0, 0));
  EXPECT_EQ(FleetCharges(), 1);
  EXPECT_TRUE(monitor_->CloseMain(frmMain::UnloadMode::AppTaskManager));
}

}  // namespace
