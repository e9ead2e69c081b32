// A transfer killed with SIGKILL after each of its points in turn (every
// step, inside the copy of the database, between the staged logs becoming
// Log/ and their marker going, between a staging folder's marker moving out
// and the folder going, every file of the removal), then run again to its
// end, on a local disk and on a share that places files by claims: every
// charge is there once with its whole log, the source is gone only once the
// destination is whole, and nothing the transfers made is left over, hidden
// or not (a log a merge set aside neither).
#include <QDir>
#include <QFile>
#include <QProcess>

#include "tests/fleet_location/location_fixture.h"
#include "tests/support/qt_app.h"

namespace fleettest {
namespace {

struct Outcome {
  bool killed = false;
  int exitCode = -1;
  QString output;
};

// share: words of share_shim.c for dst, or empty for a local disk.
Outcome RunTransfer(const QString& src, const QString& dst, const QString& location, int kill,
                    const QString& share) {
  QProcess p;
  if (!share.isEmpty()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", ORVANE_SHARE_SHIM);
    env.insert("ORVANE_SHARE", share + ",nosync");
    env.insert("ORVANE_SHARE_ROOT", dst);
    p.setProcessEnvironment(env);
  }
  p.start(ORVANE_KILL_PROGRAM, {src, dst, location, "1", QString::number(kill)});
  Outcome run;
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
  }
  run.killed = p.exitStatus() == QProcess::CrashExit;
  run.exitCode = p.exitCode();
  run.output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
  return run;
}

QString ReadLocation(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::EnsureQApplication();
    env_ = std::make_unique<testsupport::ScopedTestEnv>();
  }
  std::unique_ptr<testsupport::ScopedTestEnv> env_;
};

const QList<Charge> kSource = {{1, "ZYK01", "100", "2024-01-01 10:00:00", 2},
                               {2, "ZYK01", "100", "2024-01-01 10:00:00", 3},
                               {3, "QX8", "A7", "2024-02-03 23:59:59", 4},
                               {4, "QX8", "A8", "2024-02-04 10:00:00", 5}};

// Every source charge once at dst, by battery, date and cycles, with the
// log of its tag (its ID times 10).
::testing::AssertionResult Whole(const QString& dst, bool merged) {
  const QList<Charge> rows = Charges(dst);
  if (rows.size() != kSource.size() + (merged ? 1 : 0))
    return ::testing::AssertionFailure() << rows.size() << " charges";
  for (const Charge& c : kSource) {
    int found = 0;
    for (const Charge& r : rows)
      if (r.model == c.model && r.serno == c.serno && r.date == c.date && r.cycles == c.cycles) {
        ++found;
        if (LogTag(dst, r.id) != c.id * 10)
          return ::testing::AssertionFailure() << "charge " << c.id << ": log " << LogTag(dst, r.id);
      }
    if (found != 1) return ::testing::AssertionFailure() << "charge " << c.id << " found " << found << " times";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(KillTest, AKilledTransferRunAgainGivesEveryChargeOnce) {
  int points = 0;
  for (const QString share : {"", "noflags,links=EPERM"})
  for (const bool merge : {false, true}) {
    SCOPED_TRACE((share.isEmpty() ? "local disk, " : "claim share, ") + std::string(merge ? "merge" : "move"));
    bool ended = false;
    for (int k = 1; k < 300 && !ended; ++k) {
      SCOPED_TRACE(k);
      const QString base = env_->root() + QStringLiteral("/k%1%2%3/").arg(share.isEmpty()).arg(merge).arg(k);
      const QString src = base + "src/", dst = base + "dst/", location = base + "location";
      QDir().mkpath(src);
      QDir().mkpath(dst);
      MakeFleet(src, kSource);
      for (const Charge& c : kSource) WriteLog(src, c.id, c.id * 10, c.id == 4 ? 400 : 3);
      if (merge) {
        // Charge 4 is held there too: the merge sets its log aside.
        MakeFleet(dst, {{8, "QX8", "A8", "2024-02-04 10:00:00", 7}, {9, "QX9", "Z", "2023-01-01 08:00:00", 1}});
        WriteLog(dst, 8, 80);
        WriteLog(dst, 9, 90);
      }
      const Outcome first = RunTransfer(src, dst, location, k, share);
      points += first.killed ? 1 : 0;
      if (!first.killed) {
        // k lies beyond the last point: the transfer ran to its end.
        ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
        EXPECT_EQ(first.output.trimmed().toInt(), k - 1) << "the points of a whole transfer";
        ended = true;
      } else if (QFile::exists(src + "ZyFleet.dat")) {
        const Outcome again = RunTransfer(src, dst, location, 0, share);
        ASSERT_FALSE(again.killed);
        ASSERT_EQ(again.exitCode, 0) << again.output.toStdString();
      }
      // The source database goes only when the destination is whole.
      EXPECT_FALSE(QFile::exists(src + "ZyFleet.dat"));
      EXPECT_TRUE(Whole(dst, merge));
      EXPECT_EQ(ReadLocation(location), dst);
      if (merge && LogTag(dst, 9) != 90) ADD_FAILURE() << "the destination's own log";
      EXPECT_EQ(HiddenEntries(src) + HiddenEntries(dst), QStringList());
      QDir(base).removeRecursively();
    }
    EXPECT_TRUE(ended);
  }
  // The smallest transfers here pass more points than this.
  EXPECT_GT(points, 80);
}

}  // namespace
}  // namespace fleettest
