// Two monitors of one user side by side, as a demo beside a monitor in use:
// each has its own settings, data, runtime folder, simulated adapters and
// shared-memory prefix, both run from the same program folder. Whatever one
// does at its start and its end, the other keeps its back-ends and its maps.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <functional>
#include <memory>

#include "common/mqxprocess.h"
#include "common/mshare_data.h"
#include "common/settings_keys.h"
#include "tests/support/chargersim_process.h"
#include "tests/support/map_exists.h"
#include "tests/support/private_namespace.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_for.h"

namespace {

using testsupport::BinPath;
using testsupport::WaitFor;

// One installation's run: its folders, its charger, its monitor.
struct Side {
  QString name;
  QString root;
  QByteArray prefix;
  QString charger;
  std::unique_ptr<testsupport::ChargerSimProcess> sim;
  QProcess monitor;
  QByteArray monitorErrors;

  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("XDG_DATA_HOME", root + "/data");
    env.insert("XDG_RUNTIME_DIR", root + "/runtime");
    env.insert("ORVANE_SIM_DIR", root + "/sim");
    env.insert(platform::kShmPrefixVariable, QString::fromLatin1(prefix));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
  }

  // The monitor-link record of slot 0 as the map holds it; nullopt when the
  // map is not there.
  std::optional<mShareData::MonitorLinkRecord> Record() const {
    return testsupport::ReadMonitorLink(QString::fromLatin1(prefix), 0);
  }

  void CollectErrors() { monitorErrors += monitor.readAllStandardError(); }
};

class MonitorSideBySideTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::EnsureQApplication(); }

  void SetUp() override {
    if (!testsupport::InPrivateNamespace()) GTEST_SKIP() << "needs a private process namespace";
    programFolder_ = env_.root() + "/program/";
    ASSERT_TRUE(QDir().mkpath(programFolder_));
    for (const char* program : {"Quenta", "Orvane"})
      ASSERT_TRUE(QFile::copy(BinPath(program), programFolder_ + program)) << program;
    const char* names[2] = {"a", "b"};
    const char* chargers[2] = {"SIMA,kind=direct4,model=QXN4D,serial=A-1", "SIMB,kind=direct4,model=QXN4D,serial=B-2"};
    for (int i = 0; i < 2; ++i) {
      Side& s = sides_[i];
      s.name = names[i];
      s.root = env_.root() + "/" + names[i];
      s.prefix = QByteArray("side") + names[i] + "_";
      s.charger = chargers[i];
      for (const char* sub : {"config", "data", "runtime", "sim"}) {
        ASSERT_TRUE(QDir().mkpath(s.root + "/" + sub));
        QFile::setPermissions(s.root + "/" + sub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      }
      s.sim = std::make_unique<testsupport::ChargerSimProcess>(s.root + "/sim");
      ASSERT_TRUE(s.sim->Start({s.charger}, {"--socket", "none"})) << s.sim->error().toStdString();
      s.monitor.setProcessChannelMode(QProcess::SeparateChannels);
    }
  }

  void TearDown() override {
    for (Side& s : sides_) {
      if (s.monitor.state() != QProcess::NotRunning) {
        s.monitor.terminate();
        if (!s.monitor.waitForFinished(15000)) s.monitor.kill();
      }
      s.CollectErrors();
      if (HasFailure()) std::fprintf(stderr, "monitor %s:\n%s\n", qPrintable(s.name), s.monitorErrors.constData());
    }
    for (qint32 pid : BackEnds(nullptr)) ::kill(pid, SIGKILL);
  }

  // Running back-ends of a side (every one for nullptr).
  QList<qint32> BackEnds(const Side* side) const {
    QList<qint32> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
      bool ok = false;
      const qint32 pid = entry.toInt(&ok);
      if (!ok || !mQXProcess::IsProcessExe(pid, "Quenta")) continue;
      if (!side || mQXProcess::InProcessScope(pid, {programFolder_, side->prefix})) pids << pid;
    }
    return pids;
  }

  // Starts the side's monitor and waits until its back-end shows the charger.
  void StartMonitor(Side& s) {
    s.monitor.setProcessEnvironment(s.Environment());
    s.monitor.start(programFolder_ + "Orvane", {});
    ASSERT_TRUE(s.monitor.waitForStarted(5000));
    ASSERT_TRUE(WaitFor(
        [&] {
          const auto rec = s.Record();
          return rec && rec->ChargerOnline == 1 && BackEnds(&s).size() == 1;
        },
        45000))
        << "monitor " << s.name.toStdString();
  }

  // The orderly end asked for from outside; its back-ends go with it.
  void EndMonitor(Side& s) {
    s.monitor.terminate();
    ASSERT_TRUE(s.monitor.waitForFinished(30000)) << "monitor " << s.name.toStdString();
    ASSERT_TRUE(WaitFor([&] { return BackEnds(&s).isEmpty(); }, 15000)) << "monitor " << s.name.toStdString();
    EXPECT_FALSE(s.Record()) << "the maps of monitor " << s.name.toStdString() << " outlive it";
  }

  // The side's back-end is the one it had, its map is there and its
  // heartbeat goes on, and its monitor never lost its maps.
  void ExpectKept(Side& s, const QList<qint32>& backEnds) {
    SCOPED_TRACE("monitor " + s.name.toStdString());
    EXPECT_EQ(BackEnds(&s), backEnds);
    const auto before = s.Record();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->ChargerOnline, 1);
    EXPECT_TRUE(WaitFor(
        [&] {
          const auto now = s.Record();
          return now && now->Heartbeat > before->Heartbeat;
        },
        5000));
    EXPECT_EQ(s.monitor.state(), QProcess::Running);
    s.CollectErrors();
    EXPECT_FALSE(s.monitorErrors.contains("Memory Files")) << s.monitorErrors.constData();
  }

  testsupport::ScopedTestEnv env_;
  QString programFolder_;
  Side sides_[2];
};

}  // namespace

TEST_F(MonitorSideBySideTest, EachMonitorKeepsItsBackEndsAndMapsWhileTheOtherStartsAndEnds) {
  Side& a = sides_[0];
  Side& b = sides_[1];
  StartMonitor(a);
  const QList<qint32> aBackEnds = BackEnds(&a);

  StartMonitor(b);
  ExpectKept(a, aBackEnds);
  const QList<qint32> bBackEnds = BackEnds(&b);
  EXPECT_NE(aBackEnds, bBackEnds);

  EndMonitor(b);
  ExpectKept(a, aBackEnds);
  // And still a few supervision passes later.
  QThread::sleep(3);
  ExpectKept(a, aBackEnds);

  StartMonitor(b);
  const QList<qint32> bAgain = BackEnds(&b);
  ExpectKept(a, aBackEnds);
  EndMonitor(a);
  ExpectKept(b, bAgain);
  StartMonitor(a);
  ExpectKept(b, bAgain);
  EndMonitor(b);
  EndMonitor(a);
}
