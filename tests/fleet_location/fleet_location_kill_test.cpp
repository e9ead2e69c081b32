// A transfer killed with SIGKILL after each of its points in turn (every
// step, inside the copy of the database, between the staged logs becoming
// Log/ and their marker going, between a staging folder's marker moving out
// and the folder going, every file of the removal), then run again to its
// end, on a local disk and on a share that places files by claims: every
// charge is there once with its whole log, the source is gone only once the
// destination is whole, and nothing the transfers made is left over, hidden
// or not (a log a merge set aside neither).
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>

#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "fleet/transfer/transfer.h"
#include "tests/fleet_location/location_fixture.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait_for.h"

namespace fleettest {
namespace {

struct Outcome {
  bool killed = false;
  int exitCode = -1;
  QString output;
};

Outcome Finished(QProcess& p) {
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

// The transfer program on dst as a share of share_shim.c's words, or on
// a local disk when share is empty; as another PC, of that machine ID, when
// machine is given.
void StartOn(QProcess& p, const QString& src, const QString& dst, const QString& location, const QString& points,
             const QString& share, const QString& machine = QString()) {
  if (!share.isEmpty() || !machine.isEmpty()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", ORVANE_SHARE_SHIM);
    env.insert("ORVANE_SHARE", share + ",nosync" + (machine.isEmpty() ? QString() : ",machine=" + machine));
    env.insert("ORVANE_SHARE_ROOT", dst);
    p.setProcessEnvironment(env);
  }
  p.start(ORVANE_KILL_PROGRAM, {src, dst, location, "1", points});
}

Outcome RunTransfer(const QString& src, const QString& dst, const QString& location, int kill,
                    const QString& share = QString()) {
  QProcess p;
  StartOn(p, src, dst, location, QString::number(kill), share);
  return Finished(p);
}

// A machine ID that is not this machine's.
QString OtherMachine() {
  return mLibrary::SideMachine() == "0123456789abcdef0123456789abcdef" ? "fedcba9876543210fedcba9876543210"
                                                                       : "0123456789abcdef0123456789abcdef";
}

// A move by the transfer program (points as it takes them: "kill:window",
// "copied", ...) into dst on a share without no-replace renames and hard
// links, where logs are placed through claims (share_shim.c).
void StartOnClaimShare(QProcess& p, const QString& src, const QString& dst, const QString& location,
                       const QString& points) {
  StartOn(p, src, dst, location, points, QStringLiteral("noflags,links=EPERM"));
}

void Write(const QString& folder, const QString& sql) {
  localdb::Connection conn;
  ASSERT_TRUE(conn.Open(folder + "ZyFleet.dat", localdb::Journal::Shared));
  ASSERT_TRUE(conn.Execute(sql)) << conn.LastError().description.toStdString();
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

// Every charge of expected once at dst, by battery, date and cycles, with
// the log of its tag (its ID times 10), and others more.
::testing::AssertionResult EachOnceWithItsLog(const QString& dst, const QList<Charge>& expected, qsizetype others) {
  const QList<Charge> rows = Charges(dst);
  if (rows.size() != expected.size() + others) return ::testing::AssertionFailure() << rows.size() << " charges";
  for (const Charge& c : expected) {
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

// The tables of dst's fleet database besides Datalog and the engine's own
// ("?" when it cannot be read).
QStringList SideTables(const QString& dst) {
  localdb::Connection conn;
  QList<QVariantList> rows;
  if (!conn.Open(dst + "ZyFleet.dat", localdb::Journal::Shared) ||
      !conn.Execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
                    "AND name <> 'Datalog'",
                    {}, &rows))
    return {QStringLiteral("?")};
  QStringList names;
  for (const QVariantList& row : std::as_const(rows)) names.append(row.value(0).toString());
  return names;
}

::testing::AssertionResult Whole(const QString& dst, bool merged) { return EachOnceWithItsLog(dst, kSource, merged); }

// One share and one kind of transfer a row, each its own test (a killed
// transfer is run again at every point: the rows together outgrow one
// test's time on a busy machine).
struct KillCase {
  const char* name;
  const char* share;  // share_shim.c's words, or none: a local disk
  bool merge;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KillAtEachPointTest : public KillTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KillAtEachPointTest, AKilledTransferRunAgainGivesEveryChargeOnce) {
  const QString share = QLatin1String(GetParam().share);
  const bool merge = GetParam().merge;
  int points = 0;
  bool ended = false;
  for (int k = 1; k < 300 && !ended; ++k) {
    SCOPED_TRACE(k);
    const QString base = env_->root() + QStringLiteral("/k%1/").arg(k);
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
  // The smallest transfer here passes more points than this.
  EXPECT_GT(points, 15);
}

INSTANTIATE_TEST_SUITE_P(SharesAndKinds, KillAtEachPointTest,
                         ::testing::Values(KillCase{"LocalDiskMove", "", false}, KillCase{"LocalDiskMerge", "", true},
                                           KillCase{"ClaimShareMove", "noflags,links=EPERM", false},
                                           KillCase{"ClaimShareMerge", "noflags,links=EPERM", true}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// A merge killed part-way on a claim share, the source changed, then run
// again: every charge of the source as it is now once, with its log; a
// charge the killed run inserted and the source no longer has (deleted, or
// given another date) is gone, with the claim it left at its log's name;
// a row the destination held that the killed run wrote into has its own
// values and log again when the source charge was given another date, also
// when its own log was back but its own values not yet committed.
TEST_F(KillTest, AMergeKilledPartWayIsCompletedAgainstTheSourceAsItIsNow) {
  struct Case {
    const char* what;
    const char* points;  // where the first run stops and is killed
    int changed;         // the source charge changed after the kill (before it, with "copied,")
    const char* sql;     // how
    bool claim;          // the kill left a claim at that charge's log name
    bool held = false;   // the destination holds a charge of charge 3's battery and date
  };
  const Case cases[] = {
      {"deleted after a window", "kill:window", 1, "DELETE FROM Datalog WHERE ID = 1", true},
      {"re-dated after a window and two logs", "kill:window+2", 3,
       "UPDATE Datalog SET ChDate = '2024-02-05 11:00:00' WHERE ID = 3", false},
      {"re-dated after a window, a claim at its log", "kill:window", 3,
       "UPDATE Datalog SET ChDate = '2024-02-05 11:00:00' WHERE ID = 3", true},
      {"re-dated after a held row was merged into", "kill:copied", 3,
       "UPDATE Datalog SET ChDate = '2024-02-05 11:00:00' WHERE ID = 3", false, true},
      {"re-dated while a held row had it", "copied,kill:held put back", 3,
       "UPDATE Datalog SET ChDate = '2024-02-05 11:00:00' WHERE ID = 3", false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool held = c.held, changedWhileRunning = QByteArray(c.points).startsWith("copied,");
    const QString base = env_->root() + QStringLiteral("/c%1/").arg(++n);
    const QString src = base + "src/", dst = base + "dst/", location = base + "location";
    QDir().mkpath(src);
    QDir().mkpath(dst);
    MakeFleet(src, kSource);
    for (const Charge& c : kSource) WriteLog(src, c.id, c.id * 10);
    // The destination's own charge, and (for a held row) one of the
    // battery and date of source charge 3, with other cycles and its own log.
    QList<Charge> own = {{9, "QX9", "Z", "2023-01-01 08:00:00", 1}};
    if (held) own.prepend({7, "QX8", "A7", "2024-02-03 23:59:59", 1});
    MakeFleet(dst, own);
    for (const Charge& o : own) WriteLog(dst, o.id, o.id * 10);

    QProcess first;
    StartOnClaimShare(first, src, dst, location, c.points);
    if (changedWhileRunning) {
      // Merged once into the held row; re-dated before the passes.
      ASSERT_TRUE(testsupport::WaitFor([&] { return StateOf(first.processId()) == 'T'; }, 30000));
      Write(src, c.sql);
      ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
    }
    const qint64 pid = first.processId();
    const Outcome killed = Finished(first);
    ASSERT_TRUE(killed.killed) << killed.output.toStdString();
    if (!changedWhileRunning) Write(src, c.sql);
    if (c.claim) {
      // As a kill inside the claim's placing leaves it: the dead run's claim
      // at the log name of the row it inserted for that charge.
      const Charge was = kSource[c.changed - 1];
      for (const Charge& r : Charges(dst))
        if (r.model == was.model && r.serno == was.serno && r.date == was.date && r.cycles == was.cycles) {
          QFile::remove(LogPath(dst, r.id));
          QFile claim(LogPath(dst, r.id));
          ASSERT_TRUE(claim.open(QIODevice::WriteOnly));
          claim.write(QStringLiteral("orvane-claim %1.%2.%3.0000000000abc")
                          .arg(mLibrary::SideMachine())
                          .arg(pid)
                          .arg(4242)
                          .toLatin1());
        }
    }

    QProcess again;
    StartOnClaimShare(again, src, dst, location, "0");
    const Outcome done = Finished(again);
    ASSERT_FALSE(done.killed);
    ASSERT_EQ(done.exitCode, 0) << done.output.toStdString();

    // The source as it is now.
    QList<Charge> expected;
    for (const Charge& s : kSource) {
      if (s.id != c.changed) {
        expected.append(s);
      } else if (QByteArray(c.sql).startsWith("UPDATE")) {
        Charge redated = s;
        redated.date = "2024-02-05 11:00:00";
        expected.append(redated);
      }
    }
    EXPECT_TRUE(EachOnceWithItsLog(dst, expected, own.size()));
    const QList<Charge> rows = Charges(dst);
    // The destination's own rows hold their own values and logs.
    for (const Charge& o : own) {
      EXPECT_TRUE(rows.contains(o)) << "charge " << o.id;
      EXPECT_EQ(LogTag(dst, o.id), o.id * 10) << "charge " << o.id;
    }
    // A log for each row and nothing else: no claim, no log of a row taken back.
    const QStringList logs = QDir(dst + "Log").entryList(QDir::Files);
    EXPECT_EQ(logs.size(), rows.size()) << logs.join(' ').toStdString();
    for (const QString& log : logs)
      EXPECT_EQ(mLibrary::ClaimAt(dst + "Log/" + log), mLibrary::Claim::None) << log.toStdString();
    EXPECT_FALSE(QFile::exists(src + "ZyFleet.dat"));
    EXPECT_EQ(HiddenEntries(src) + HiddenEntries(dst), QStringList());
    // Other programs see the destination as it was made: no table of the transfer's left.
    EXPECT_EQ(SideTables(dst), QStringList());
  }
}

// Rows another merge inserted and has not completed: of a transfer that
// still runs (here: a process that runs), or of one from another folder that
// ended: the merge stops before it writes anything, and names them.
TEST_F(KillTest, RowsOfAnotherMergeNotCompletedStopTheMerge) {
  const QString machine = mLibrary::SideMachine();
  const qint64 self = QCoreApplication::applicationPid();
  QProcess ended;
  ended.start("sleep", {"0.1"});
  ASSERT_TRUE(ended.waitForStarted());
  const qint64 gone = ended.processId();
  ASSERT_TRUE(ended.waitForFinished());
  struct Case {
    const char* what;
    QString owner, source;  // "" for the transfer's own source
    QString reason;         // after the destination database's path
  };
  const Case cases[] = {
      {"a transfer that runs", QStringLiteral("%1.%2.%3.0000000000abc").arg(machine).arg(self).arg(mLibrary::ProcessStartTime(self)),
       "", ": another transfer that is still running is merging into it (the charges it inserted: ID 2); try "
           "again once it has ended"},
      {"an ended transfer from another folder", QStringLiteral("%1.%2.%3.0000000000abc").arg(machine).arg(gone).arg(4242),
       "/elsewhere/",
       ": a merge from /elsewhere/ on this PC was interrupted while merging into it and inserted these charges; 1 "
       "of them is without its log: ID 2. Run that merge again first: that folder holds no fleet now; move that "
       "fleet back to /elsewhere/ and merge it from there"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString base = env_->root() + QStringLiteral("/r%1/").arg(++n);
    const QString src = base + "src/", dst = base + "dst/";
    MakeFleet(src, kSource);
    for (const Charge& s : kSource) WriteLog(src, s.id, s.id * 10);
    MakeFleet(dst, {{1, "QX9", "Z", "2023-01-01 08:00:00", 1}, {2, "ZYK01", "100", "2024-01-01 10:00:00", 2}});
    WriteLog(dst, 1, 10);
    Write(dst, "CREATE TABLE TransferRuns (Run INTEGER PRIMARY KEY, Owner TEXT NOT NULL, Source TEXT NOT NULL)");
    Write(dst, "CREATE TABLE TransferInserted (ID INTEGER PRIMARY KEY, Run INTEGER NOT NULL, SourceID INTEGER NOT NULL)");
    Write(dst, QStringLiteral("INSERT INTO TransferRuns VALUES (7, '%1', '%2')")
                   .arg(c.owner, c.source.isEmpty() ? src : c.source));
    Write(dst, "INSERT INTO TransferInserted VALUES (2, 7, 1)");
    const auto srcBefore = Snapshot(src), dstBefore = Snapshot(dst);
    const Outcome run = RunTransfer(src, dst, base + "location", 0);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.output.contains(dst + "ZyFleet.dat" + c.reason)) << run.output.toStdString();
    EXPECT_EQ(Snapshot(src), srcBefore);
    EXPECT_EQ(Snapshot(dst), dstBefore);
    EXPECT_FALSE(QFile::exists(base + "location"));
  }
}

// The source fleet and a destination holding own, each charge with the
// log of its tag (its ID times 10).
void FleetsWithLogs(const QString& src, const QString& dst, const QList<Charge>& own) {
  MakeFleet(src, kSource);
  for (const Charge& c : kSource) WriteLog(src, c.id, c.id * 10);
  MakeFleet(dst, own);
  for (const Charge& o : own) WriteLog(dst, o.id, o.id * 10);
}

// The owner text of a run of this PC whose process has ended.
QString EndedOwner() {
  QProcess ended;
  ended.start("sleep", {"0.1"});
  if (!ended.waitForStarted()) return QString();
  const QString owner =
      QStringLiteral("%1.%2.4242.0000000000abc").arg(mLibrary::SideMachine()).arg(ended.processId());
  return ended.waitForFinished() ? owner : QString();
}

// The source fleet with its logs, and a destination holding a charge of its
// own and, as ID 2, the row a merge inserted for source charge 1 without
// its log.
void SourceAndRowWithoutLog(const QString& src, const QString& dst) {
  MakeFleet(src, kSource);
  for (const Charge& s : kSource) WriteLog(src, s.id, s.id * 10);
  // Row 2 as that run inserted it for source charge 1, without its log.
  MakeFleet(dst, {{1, "QX9", "Z", "2023-01-01 08:00:00", 1}, {2, "ZYK01", "100", "2024-01-01 10:00:00", 2}});
  WriteLog(dst, 1, 10);
}

// Entries as earlier builds wrote them (the owner and source on each), of a
// run that ended, from this source: the merge takes them over as its own,
// each charge once with its log, and leaves no side table.
TEST_F(KillTest, EntriesAsEarlierBuildsWroteThemAreTakenOver) {
  const QString owner = EndedOwner();
  ASSERT_FALSE(owner.isEmpty());
  const QString base = env_->root() + "/earlier/";
  const QString src = base + "src/", dst = base + "dst/";
  SourceAndRowWithoutLog(src, dst);
  Write(dst, "CREATE TABLE TransferInserted (ID INTEGER PRIMARY KEY, Owner TEXT NOT NULL, Source TEXT NOT NULL, "
             "SourceID INTEGER NOT NULL)");
  Write(dst, QStringLiteral("INSERT INTO TransferInserted VALUES (2, '%1', '%2', 1)").arg(owner, src));
  const Outcome run = RunTransfer(src, dst, base + "location", 0);
  EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
  EXPECT_TRUE(EachOnceWithItsLog(dst, kSource, 1));
  EXPECT_EQ(SideTables(dst), QStringList());
}

// Runs as builds before named them in TransferRuns (no host, no start), of
// a run of this PC that ended, from this source: the merge takes their
// entries over as before; its own row gives its host and start, in columns
// added to that table in place; each charge once with its log, and no side
// table left.
TEST_F(KillTest, RunsOfTheEarlierFormAreTakenOverAndGainTheHost) {
  const QString owner = EndedOwner();
  ASSERT_FALSE(owner.isEmpty());
  const QString base = env_->root() + "/landed/";
  const QString src = base + "src/", dst = base + "dst/";
  SourceAndRowWithoutLog(src, dst);
  Write(dst, "CREATE TABLE TransferRuns (Run INTEGER PRIMARY KEY, Owner TEXT NOT NULL, Source TEXT NOT NULL)");
  Write(dst, "CREATE TABLE TransferInserted (ID INTEGER PRIMARY KEY, Run INTEGER NOT NULL, SourceID INTEGER NOT NULL)");
  Write(dst, QStringLiteral("INSERT INTO TransferRuns VALUES (3, '%1', '%2')").arg(owner, src));
  Write(dst, "INSERT INTO TransferInserted VALUES (2, 3, 1)");
  const qint64 began = QDateTime::currentSecsSinceEpoch();
  QProcess run;
  StartOn(run, src, dst, base + "location", "window", QString());
  ASSERT_TRUE(testsupport::WaitFor([&] { return StateOf(run.processId()) == 'T'; }, 30000));
  {
    localdb::Connection conn;
    QList<QVariantList> rows;
    ASSERT_TRUE(conn.OpenReadOnly(dst + "ZyFleet.dat"));
    ASSERT_TRUE(conn.Execute("SELECT Host, Started FROM TransferRuns", {}, &rows))
        << conn.LastError().description.toStdString();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][0].toString(), QSysInfo::machineHostName());
    EXPECT_GE(rows[0][1].toLongLong(), began);
    EXPECT_LE(rows[0][1].toLongLong(), QDateTime::currentSecsSinceEpoch());
  }
  ::kill(static_cast<pid_t>(run.processId()), SIGCONT);
  const Outcome done = Finished(run);
  EXPECT_EQ(done.exitCode, 0) << done.output.toStdString();
  EXPECT_TRUE(EachOnceWithItsLog(dst, kSource, 1));
  EXPECT_EQ(SideTables(dst), QStringList());
}

// A merge on a claim share killed at each of its points, one of the source's
// charges then given another date, run again: every charge of the source as
// it is now once with its log; the row the destination held of that
// charge's battery and date has its own values and log again, or (killed
// once the merge was complete) what the merge wrote with the log it placed;
// no log without its row, nothing hidden left. (A kill once the source
// database is gone is not run again.)
TEST_F(KillTest, AMergeKilledAtEachPointThenReDatedLeavesEachRowWhole) {
  const QList<Charge> own = {{7, "QX8", "A7", "2024-02-03 23:59:59", 1}, {9, "QX9", "Z", "2023-01-01 08:00:00", 1}};
  const Charge asMerged{7, "QX8", "A7", "2024-02-03 23:59:59", 4};
  QList<Charge> expected = {kSource[0], kSource[1], kSource[3], kSource[2]};
  expected.last().date = "2024-02-05 11:00:00";
  int points = 0;
  bool ended = false;
  for (int k = 1; k < 300 && !ended; ++k) {
    SCOPED_TRACE(k);
    const QString base = env_->root() + QStringLiteral("/t%1/").arg(k);
    const QString src = base + "src/", dst = base + "dst/", location = base + "location";
    QDir().mkpath(src);
    QDir().mkpath(dst);
    MakeFleet(src, kSource);
    for (const Charge& c : kSource) WriteLog(src, c.id, c.id * 10);
    MakeFleet(dst, own);
    for (const Charge& o : own) WriteLog(dst, o.id, o.id * 10);
    QProcess first;
    StartOnClaimShare(first, src, dst, location, QString::number(k));
    ended = !Finished(first).killed;
    points += ended ? 0 : 1;
    if (!ended && QFile::exists(src + "ZyFleet.dat")) {
      Write(src, "UPDATE Datalog SET ChDate = '2024-02-05 11:00:00' WHERE ID = 3");
      QProcess again;
      StartOnClaimShare(again, src, dst, location, "0");
      const Outcome done = Finished(again);
      ASSERT_FALSE(done.killed);
      ASSERT_EQ(done.exitCode, 0) << done.output.toStdString();
      const QList<Charge> rows = Charges(dst);
      EXPECT_TRUE(EachOnceWithItsLog(dst, expected, own.size()));
      EXPECT_TRUE((rows.contains(own[0]) && LogTag(dst, 7) == 70) || (rows.contains(asMerged) && LogTag(dst, 7) == 30))
          << "row 7, its log " << LogTag(dst, 7);
      EXPECT_EQ(LogTag(dst, 9), 90);
      EXPECT_EQ(QDir(dst + "Log").entryList(QDir::Files).size(), rows.size());
      EXPECT_EQ(HiddenEntries(src) + HiddenEntries(dst), QStringList());
    }
    QDir(base).removeRecursively();
  }
  EXPECT_TRUE(ended);
  EXPECT_GT(points, 15);
}

// A merge killed once it wrote into rows the destination held (each with a
// log of its own) and placed its logs there, on a local disk and on a share
// without links. Its pair of those rows is put back only over what that run
// wrote and placed:
// - run again while another program holds the destination's write lock
//   across the sweep: it stops before it writes anything, and the run after
//   it completes the merge;
// - completed from another PC, which cannot put back the first PC's pairs:
//   a later transfer of the first PC finds the rows written and their logs
//   placed by that other PC, and leaves them as merged.
// Either way a later transfer from the first PC leaves every merged row as
// merged, with the source's log, and nothing of the runs behind.
TEST_F(KillTest, AKilledMergesPairIsPutBackOnlyOverWhatItsRunWrote) {
  // Every source charge pairs with a row of the destination: the merge adds no row.
  const QList<Charge> own = {{5, "ZYK01", "100", "2024-01-01 10:00:00", 1},
                             {6, "ZYK01", "100", "2024-01-01 10:00:00", 1},
                             {7, "QX8", "A7", "2024-02-03 23:59:59", 1},
                             {8, "QX8", "A8", "2024-02-04 10:00:00", 1}};
  const Charge later{1, "QX9", "Z", "2023-01-01 08:00:00", 9};
  int n = 0;
  for (const QString share : {"", "noflags,links=EPERM"})
    for (const bool otherPc : {false, true}) {
      SCOPED_TRACE((share.isEmpty() ? "local disk, " : "share without links, ") +
                   std::string(otherPc ? "completed from another PC" : "run again with the write lock held"));
      const QString base = env_->root() + QStringLiteral("/p%1/").arg(++n);
      const QString src = base + "src/", dst = base + "dst/", location = base + "location";
      FleetsWithLogs(src, dst, own);
      QProcess first;
      StartOn(first, src, dst, location, "kill:copied", share);
      ASSERT_TRUE(Finished(first).killed);
      ASSERT_FALSE(HiddenEntries(dst).isEmpty()) << "the killed run's pair and the logs it set aside";

      if (otherPc) {
        QProcess other;
        StartOn(other, src, dst, base + "other-location", "0", share, OtherMachine());
        const Outcome done = Finished(other);
        ASSERT_EQ(done.exitCode, 0) << done.output.toStdString();
      } else {
        const auto before = Snapshot(dst);
        localdb::Connection lock;
        ASSERT_TRUE(lock.Open(dst + "ZyFleet.dat", localdb::Journal::Shared));
        ASSERT_TRUE(lock.Execute("BEGIN IMMEDIATE"));
        QProcess again;
        StartOn(again, src, dst, location, "step", share);
        // Stopped after its first step, the sweep among it.
        ASSERT_TRUE(testsupport::WaitFor([&] { return StateOf(again.processId()) == 'T'; }, 30000));
        lock.Execute("ROLLBACK");
        lock.Close();
        ::kill(static_cast<pid_t>(again.processId()), SIGCONT);
        const Outcome stopped = Finished(again);
        EXPECT_EQ(stopped.exitCode, 1);
        EXPECT_TRUE(stopped.output.contains(dst + "ZyFleet.dat is busy; try again")) << stopped.output.toStdString();
        EXPECT_EQ(Snapshot(dst), before);
        if (QFile::exists(src + "ZyFleet.dat")) {
          const Outcome done = RunTransfer(src, dst, location, 0, share);
          ASSERT_EQ(done.exitCode, 0) << done.output.toStdString();
        }
      }
      // A later transfer of the first PC into that fleet.
      const QString more = base + "more/";
      MakeFleet(more, {later});
      WriteLog(more, later.id, 10 * later.id);
      QProcess next;
      StartOn(next, more, dst, location, "0", share);
      const Outcome done = Finished(next);
      ASSERT_EQ(done.exitCode, 0) << done.output.toStdString();

      const QList<Charge> rows = Charges(dst);
      ASSERT_EQ(rows.size(), own.size() + 1);
      for (const Charge& o : own) {
        // As merged: the source charge of its battery and date, with its log.
        const Charge merged = kSource[o.id - own.first().id];
        EXPECT_TRUE(rows.contains(Charge{o.id, merged.model, merged.serno, merged.date, merged.cycles}))
            << "row " << o.id;
        EXPECT_EQ(LogTag(dst, o.id), merged.id * 10) << "row " << o.id;
      }
      EXPECT_EQ(HiddenEntries(dst), QStringList());
      EXPECT_EQ(SideTables(dst), QStringList());
    }
}

// A merge killed before its location is saved ("placed"), or once it is
// saved, between its entries' removal and its pairs' ("entries dropped"), on
// a local disk and on a share without links; then source charges deleted
// and given another date, and the merge run again. Before the save the run
// counts as interrupted and is completed against the source as it is now:
// each source charge once with its log, none deleted there, the held row
// of a re-dated charge its own again. After the save it counts as
// completed (its done mark, written right after the save): its pair is not
// put back over the rows it merged, and the run again merges the source as
// it is now beside them.
TEST_F(KillTest, AMergeKilledAroundItsSaveIsTakenOverOrCountsAsCompleted) {
  const QList<Charge> own = {{7, "QX8", "A7", "2024-02-03 23:59:59", 1}, {9, "QX9", "Z", "2023-01-01 08:00:00", 1}};
  QList<Charge> now = {kSource[0], kSource[1], kSource[2]};
  now[2].date = "2024-02-05 11:00:00";
  int n = 0;
  for (const QString share : {"", "noflags,links=EPERM"})
    for (const bool saved : {false, true}) {
      SCOPED_TRACE((share.isEmpty() ? "local disk, " : "share without links, ") +
                   std::string(saved ? "killed once saved" : "killed before the save"));
      const QString base = env_->root() + QStringLiteral("/s%1/").arg(++n);
      const QString src = base + "src/", dst = base + "dst/", location = base + "location";
      FleetsWithLogs(src, dst, own);
      QProcess first;
      StartOn(first, src, dst, location, saved ? "kill:entries dropped" : "kill:placed", share);
      ASSERT_TRUE(Finished(first).killed);
      ASSERT_EQ(ReadLocation(location), saved ? dst : QString());
      Write(src, "DELETE FROM Datalog WHERE ID = 4");
      Write(src, "UPDATE Datalog SET ChDate = '2024-02-05 11:00:00' WHERE ID = 3");
      const Outcome done = RunTransfer(src, dst, location, 0, share);
      ASSERT_EQ(done.exitCode, 0) << done.output.toStdString();
      if (saved) {
        // As the completed merge left them, the re-dated charge beside them.
        EXPECT_TRUE(EachOnceWithItsLog(dst, now + QList<Charge>{kSource[3]}, 2));
        EXPECT_TRUE(Charges(dst).contains(Charge{7, "QX8", "A7", "2024-02-03 23:59:59", 4}));
        EXPECT_EQ(LogTag(dst, 7), 30);
      } else {
        EXPECT_TRUE(EachOnceWithItsLog(dst, now, own.size()));
        for (const Charge& o : own) {
          EXPECT_TRUE(Charges(dst).contains(o)) << "row " << o.id;
          EXPECT_EQ(LogTag(dst, o.id), o.id * 10) << "row " << o.id;
        }
      }
      EXPECT_EQ(QDir(dst + "Log").entryList(QDir::Files).size(), Charges(dst).size());
      EXPECT_EQ(HiddenEntries(src) + HiddenEntries(dst), QStringList());
      EXPECT_EQ(SideTables(dst), QStringList());
    }
}

// A row the destination held, with a log of its own, that another program
// changes after the merge wrote its pair and before the window that writes
// into it: the window writes it only once its pair holds it as changed. A
// kill after the logs, the source charge then given another date, and a run
// again give the row back as the other program left it, with its own log.
TEST_F(KillTest, AHeldRowChangedAfterItsPairWasWrittenIsPairedAgain) {
  const QList<Charge> own = {{7, "QX8", "A7", "2024-02-03 23:59:59", 1}, {9, "QX9", "Z", "2023-01-01 08:00:00", 1}};
  QList<Charge> now = {kSource[0], kSource[1], kSource[2], kSource[3]};
  now[2].date = "2024-02-05 11:00:00";
  int n = 0;
  for (const QString share : {"", "noflags,links=EPERM"}) {
    SCOPED_TRACE(share.isEmpty() ? "local disk" : "share without links");
    const QString base = env_->root() + QStringLiteral("/h%1/").arg(++n);
    const QString src = base + "src/", dst = base + "dst/", location = base + "location";
    MakeFleet(src, kSource);
    for (const Charge& c : kSource) WriteLog(src, c.id, c.id * 10);
    MakeFleet(dst, own);
    for (const Charge& o : own) WriteLog(dst, o.id, o.id * 10);
    QProcess first;
    StartOn(first, src, dst, location, "pairs written,kill:copied", share);
    ASSERT_TRUE(testsupport::WaitFor([&] { return StateOf(first.processId()) == 'T'; }, 30000));
    Write(dst, "UPDATE Datalog SET CCount = 6 WHERE ID = 7");
    ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
    ASSERT_TRUE(Finished(first).killed);
    Write(src, "UPDATE Datalog SET ChDate = '2024-02-05 11:00:00' WHERE ID = 3");
    const Outcome done = RunTransfer(src, dst, location, 0, share);
    ASSERT_EQ(done.exitCode, 0) << done.output.toStdString();
    EXPECT_TRUE(EachOnceWithItsLog(dst, now, own.size()));
    EXPECT_TRUE(Charges(dst).contains(Charge{7, "QX8", "A7", "2024-02-03 23:59:59", 6}));
    EXPECT_EQ(LogTag(dst, 7), 70);
    EXPECT_EQ(HiddenEntries(src) + HiddenEntries(dst), QStringList());
    EXPECT_EQ(SideTables(dst), QStringList());
  }
}

// A merge whose destination another program holds write-locked from just
// before the save to the end: the location is saved and the merge done, its
// records left in the destination as those of a run that completed. The
// next transfer of this PC into that fleet drops them, putting back nothing
// over the merged rows.
TEST_F(KillTest, RecordsLeftByARunThatSavedItsLocationAreDroppedNotPutBack) {
  const QList<Charge> own = {{7, "QX8", "A7", "2024-02-03 23:59:59", 1}, {9, "QX9", "Z", "2023-01-01 08:00:00", 1}};
  const Charge later{1, "QX9", "Y", "2023-01-01 08:00:00", 9};
  const QString base = env_->root() + "/held-at-the-save/";
  const QString src = base + "src/", dst = base + "dst/", more = base + "more/", location = base + "location";
  MakeFleet(src, kSource);
  for (const Charge& c : kSource) WriteLog(src, c.id, c.id * 10);
  MakeFleet(dst, own);
  for (const Charge& o : own) WriteLog(dst, o.id, o.id * 10);
  QProcess first;
  StartOn(first, src, dst, location, "placed", QString());
  ASSERT_TRUE(testsupport::WaitFor([&] { return StateOf(first.processId()) == 'T'; }, 30000));
  localdb::Connection lock;
  ASSERT_TRUE(lock.Open(dst + "ZyFleet.dat", localdb::Journal::Shared));
  ASSERT_TRUE(lock.Execute("BEGIN IMMEDIATE"));
  ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
  const Outcome done = Finished(first);
  lock.Execute("ROLLBACK");
  lock.Close();
  ASSERT_EQ(done.exitCode, 0) << done.output.toStdString();
  EXPECT_EQ(ReadLocation(location), dst);
  EXPECT_EQ(SideTables(dst), (QStringList{"TransferRuns", "TransferInserted"}));
  EXPECT_FALSE(HiddenEntries(dst).isEmpty()) << "the pair";

  MakeFleet(more, {later});
  WriteLog(more, later.id, 10 * later.id);
  const Outcome next = RunTransfer(more, dst, location, 0);
  ASSERT_EQ(next.exitCode, 0) << next.output.toStdString();
  EXPECT_TRUE(EachOnceWithItsLog(dst, kSource, 2));
  EXPECT_TRUE(Charges(dst).contains(Charge{7, "QX8", "A7", "2024-02-03 23:59:59", 4}));
  EXPECT_EQ(LogTag(dst, 7), 30);
  EXPECT_EQ(HiddenEntries(dst), QStringList());
  EXPECT_EQ(SideTables(dst), QStringList());
}

// A pair file as earlier builds wrote it (the key written and the values
// held, no digest), of a run that is gone, with the row's own log set aside:
// the next transfer into that fleet reads it and puts the row's own values
// and log back by the key, as those builds did.
TEST_F(KillTest, APairOfTheEarlierFormIsPutBackByItsKey) {
  QProcess ended;
  ended.start("sleep", {"0.1"});
  ASSERT_TRUE(ended.waitForStarted());
  const QString owner = QStringLiteral("%1.%2.4242.0000000000abc").arg(mLibrary::SideMachine()).arg(ended.processId());
  ASSERT_TRUE(ended.waitForFinished());
  const QString base = env_->root() + "/earlier-pair/";
  const QString src = base + "src/", dst = base + "dst/";
  MakeFleet(src, {kSource[0]});
  WriteLog(src, 1, 10);
  const Charge held{7, "QX8", "A7", "2024-02-03 23:59:59", 1};
  MakeFleet(dst, {held});
  // The row's own values, as the pair keeps them.
  localdb::Connection conn;
  QList<QVariantList> rows;
  ASSERT_TRUE(conn.Open(dst + "ZyFleet.dat", localdb::Journal::Shared));
  QStringList columns;
  const localdb::TableDef table = mDBOperations::DatalogTableDef();
  for (qsizetype i = 1; i < table.columns.size(); ++i) columns.append(localdb::QuoteName(table.columns[i].name));
  ASSERT_TRUE(conn.Execute("SELECT " + columns.join(", ") + " FROM Datalog WHERE ID = 7", {}, &rows));
  QJsonArray values;
  for (const QVariant& v : rows.first()) values.append(QJsonValue::fromVariant(v));
  conn.Close();
  // Merged into by the gone run: the source's cycles and log, its own log aside.
  Write(dst, "UPDATE Datalog SET CCount = 4 WHERE ID = 7");
  WriteLog(dst, 7, 30);
  const QString aside = dst + "Log/.0000007.dat." + owner;
  WriteLog(dst, 70, 70);
  ASSERT_TRUE(QFile::rename(LogPath(dst, 70), aside));
  const std::optional<mLibrary::FileIdentity> ownLog = mLibrary::IdentityOf(aside);
  ASSERT_TRUE(ownLog);
  QFile pair(dst + "Log/.orvane-held." + owner);
  ASSERT_TRUE(pair.open(QIODevice::WriteOnly));
  pair.write(QJsonDocument(QJsonObject{{"rows", QJsonArray{QJsonObject{
                                                    {"row", "7"},
                                                    {"device", QString::number(ownLog->dev)},
                                                    {"inode", QString::number(ownLog->ino)},
                                                    {"wrote", QJsonArray{"QX8", "A7", "2024-02-03 23:59:59"}},
                                                    {"held", values}}}}})
                 .toJson(QJsonDocument::Compact));
  pair.close();
  const Outcome run = RunTransfer(src, dst, base + "location", 0);
  EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
  EXPECT_TRUE(Charges(dst).contains(held));
  EXPECT_EQ(LogTag(dst, 7), 70);
  EXPECT_TRUE(EachOnceWithItsLog(dst, {kSource[0]}, 1));
  EXPECT_EQ(HiddenEntries(dst), QStringList());
}

// A row the destination held without a log of its own, written into by a
// merge killed once everything was copied, on a local disk and on a claim share; its
// source charge then given another date, and the merge run again: the row
// has its own values back (and still no log), the charge is there once,
// with its log.
TEST_F(KillTest, AHeldRowWithoutALogOfItsOwnGetsItsValuesBack) {
  const QList<Charge> own = {{7, "QX8", "A7", "2024-02-03 23:59:59", 1}, {9, "QX9", "Z", "2023-01-01 08:00:00", 1}};
  QList<Charge> now = kSource;
  now[2].date = "2024-02-05 11:00:00";
  int n = 0;
  for (const QString share : {"", "noflags,links=EPERM"}) {
    SCOPED_TRACE(share.isEmpty() ? "local disk" : "claim share");
    const QString base = env_->root() + QStringLiteral("/n%1/").arg(++n);
    const QString src = base + "src/", dst = base + "dst/", location = base + "location";
    MakeFleet(src, kSource);
    for (const Charge& c : kSource) WriteLog(src, c.id, c.id * 10);
    MakeFleet(dst, own);
    WriteLog(dst, 9, 90);
    QProcess first;
    // Killed once everything was copied: row 7 written into, with the
    // source's log placed at its name.
    StartOn(first, src, dst, location, "kill:copied", share);
    ASSERT_TRUE(Finished(first).killed);
    ASSERT_TRUE(Charges(dst).contains(Charge{7, "QX8", "A7", "2024-02-03 23:59:59", 4})) << "written into";
    Write(src, "UPDATE Datalog SET ChDate = '2024-02-05 11:00:00' WHERE ID = 3");
    const Outcome done = RunTransfer(src, dst, location, 0, share);
    ASSERT_EQ(done.exitCode, 0) << done.output.toStdString();
    EXPECT_TRUE(EachOnceWithItsLog(dst, now, own.size()));
    EXPECT_TRUE(Charges(dst).contains(own[0]));
    EXPECT_EQ(LogTag(dst, 7), -1);
    EXPECT_EQ(LogTag(dst, 9), 90);
    EXPECT_EQ(HiddenEntries(src) + HiddenEntries(dst), QStringList());
    EXPECT_EQ(SideTables(dst), QStringList());
  }
}

// A row the destination held, written into by a merge killed after that
// window (its log not placed yet), then changed by another program (its
// battery's serial too, with or without a log of its own), and the merge
// run again: the row is whole, with the log of the values it holds (the
// source charge's values and log, or its own), and the charge is there once.
// Until then the row stays in its run's records. A row whose source charge
// is removed as well cannot be completed: the run again names it, with its
// own log. Where the merge was another PC's and is taken back here instead
// (that PC gone), the row keeps what it holds and its own log, or none,
// and is named, its own values kept in a file beside it until that charge
// is gone; the other rows are their own.
TEST_F(KillTest, AHeldRowChangedAfterAKillAtItsWindowIsLeftWhole) {
  const QList<Charge> own = {{7, "QX8", "A7", "2024-02-03 23:59:59", 1}, {9, "QX9", "Z", "2023-01-01 08:00:00", 1}};
  const struct {
    const char* what;
    const char* sql;
    bool ownLog = true;
    bool sourceRemoved = false;
    bool takenBack = false;
  } edits[] = {
      {"analysed", "UPDATE Datalog SET BAnalysis = 1, CC_cap = 1234 WHERE ID = 7"},
      {"its cycles", "UPDATE Datalog SET CCount = 6 WHERE ID = 7"},
      {"its battery's serial", "UPDATE Datalog SET Serno = 'B7' WHERE ID = 7"},
      {"its battery's serial, without a log of its own", "UPDATE Datalog SET Serno = 'B7' WHERE ID = 7", false},
      {"its battery's serial, its source charge removed", "UPDATE Datalog SET Serno = 'B7' WHERE ID = 7", true,
       true},
      {"analysed, taken back", "UPDATE Datalog SET BAnalysis = 1, CC_cap = 1234 WHERE ID = 7", true, false, true},
      {"its battery's serial, without a log of its own, taken back", "UPDATE Datalog SET Serno = 'B7' WHERE ID = 7",
       false, false, true},
  };
  int n = 0;
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.what);
    const QString base = env_->root() + QStringLiteral("/e%1/").arg(++n);
    const QString src = base + "src/", dst = base + "dst/", location = base + "location";
    FleetsWithLogs(src, dst, own);
    if (!edit.ownLog) {
      ASSERT_TRUE(QFile::remove(dst + "Log/0000007.dat"));
    }
    QProcess first;
    StartOn(first, src, dst, location, "kill:pairs written+1", QString(),
            edit.takenBack ? OtherMachine() : QString());
    ASSERT_TRUE(Finished(first).killed);
    ASSERT_TRUE(Charges(dst).contains(Charge{7, "QX8", "A7", "2024-02-03 23:59:59", 4})) << "written into";
    Write(dst, edit.sql);
    if (edit.takenBack) {
      const std::optional<fleettransfer::Transfer::OtherPcMerge> merge =
          fleettransfer::Transfer::OtherPcMergeIn(dst);
      ASSERT_TRUE(merge.has_value());
      const QString result = fleettransfer::Transfer::TakeBackOtherPcMerge(*merge);
      const QString kept = dst + "Log/.0000007.own-values.";
      EXPECT_TRUE(result.contains("\n" + dst + "ZyFleet.dat (ID 7): " +
                                  (edit.ownLog ? "log " + LogPath(dst, 7) : QStringLiteral("no log")) +
                                  "; own values in " + kept))
          << result.toStdString();
      // The charges it inserted with their logs stay (those are whole), the
      // one without its log goes.
      const QList<Charge> rows = Charges(dst);
      ASSERT_EQ(rows.size(), 4);
      EXPECT_EQ(rows[0].cycles, 4) << "the merge's, with the change";
      EXPECT_EQ(rows[1], own[1]);
      EXPECT_TRUE(EachOnceWithItsLog(dst, {kSource[0], kSource[1]}, 2));
      EXPECT_EQ(LogTag(dst, 7), edit.ownLog ? 70 : -1);
      EXPECT_EQ(LogTag(dst, 9), 90);
      EXPECT_EQ(SideTables(dst), QStringList());
      // The row's own values beside it, besides the run's taken-back mark.
      QStringList hidden = HiddenEntries(dst);
      ASSERT_EQ(hidden.size(), 2) << hidden.join(' ').toStdString();
      hidden.sort();
      EXPECT_TRUE(hidden[0].startsWith(kept)) << hidden[0].toStdString();
      QFile values(hidden[0]);
      ASSERT_TRUE(values.open(QIODevice::ReadOnly));
      const QJsonObject ownValues = QJsonDocument::fromJson(values.readAll()).object().value("own").toObject();
      EXPECT_EQ(ownValues.value("CCount").toInt(), 1);
      EXPECT_EQ(ownValues.value("Serno").toString(), "A7");
      // Kept while the charge is there; gone with it.
      const QString more = base + "more/";
      MakeFleet(more, {});
      ASSERT_EQ(RunTransfer(more, dst, location, 0).exitCode, 0);
      EXPECT_TRUE(QFile::exists(hidden[0]));
      Write(dst, "DELETE FROM Datalog WHERE ID = 7");
      QFile::remove(LogPath(dst, 7));
      MakeFleet(more, {});
      ASSERT_EQ(RunTransfer(more, dst, location, 0).exitCode, 0);
      EXPECT_FALSE(QFile::exists(hidden[0]));
      continue;
    }
    if (edit.sourceRemoved) Write(src, "DELETE FROM Datalog WHERE ID = 3");
    // Until the run again, the row is in its run's records: a move of that
    // fleet is refused and names it.
    const Outcome refused = RunTransfer(dst, base + "elsewhere/", base + "other-location", 0);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.output.contains("wrote into these charges, which another program changed before it placed "
                                        "their logs: ID 7. Run that merge again first"))
        << refused.output.toStdString();
    const Outcome done = RunTransfer(src, dst, location, 0);
    ASSERT_EQ(done.exitCode, 0) << done.output.toStdString();
    EXPECT_TRUE(EachOnceWithItsLog(dst, {kSource[0], kSource[1], kSource[3]}, own.size()));
    const Charge row7 = Charges(dst).value(0);
    ASSERT_EQ(row7.id, 7);
    if (edit.sourceRemoved) {
      EXPECT_TRUE(done.output.contains("left as merged: " + dst + "ZyFleet.dat (ID 7), with its own log " +
                                       LogPath(dst, 7)))
          << done.output.toStdString();
    } else {
      // The source's charge 3 has 4 cycles and the log of tag 30; the row's
      // own had 1 cycle and that of tag 70, or none.
      EXPECT_EQ(LogTag(dst, 7), row7.cycles == 4 ? 30 : edit.ownLog ? 70 : -1)
          << "row 7 of " << row7.cycles << " cycles";
    }
    EXPECT_EQ(HiddenEntries(src) + HiddenEntries(dst), QStringList());
    EXPECT_EQ(SideTables(dst), QStringList());
  }
}

}  // namespace
}  // namespace fleettest
