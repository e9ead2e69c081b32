// What other connections and processes see of a transfer's file handling:
// the locks this process holds on a database stay while a transfer reads the
// file, and a second transfer's sweep of leftovers leaves a running one's
// entries alone, whatever program file either runs; and transfers into a
// share whose file system lacks the no-replace rename or hard links.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/local_db.h"
#include "common/mlibrary.h"
#include "tests/fleet_location/location_fixture.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait_for.h"

namespace fleettest {
namespace {

// The POSIX locks this process holds on the file, as /proc/locks lists
// them (without their ordinal, which other processes' locks shift).
QStringList OwnLocks(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {"no file"};
  QFile file("/proc/locks");
  if (!file.open(QIODevice::ReadOnly)) return {"no /proc/locks"};
  QStringList held;
  for (const QByteArray& line : file.readAll().split('\n')) {
    // "1: POSIX  ADVISORY  WRITE 4242 fd:01:1234 1073741824 1073741825"
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.size() >= 8 && f[1] == "POSIX" && f[4].toLongLong() == ::getpid() &&
        f[5].split(':').value(2).toULongLong() == st.st_ino)
      held.append(QString::fromLatin1(f.mid(1).join(' ')));
  }
  // The kernel writes the table a page at a time: while other processes
  // take and drop locks between two reads (a busy machine), a line can come
  // twice.
  held.removeDuplicates();
  held.sort();
  return held;
}

// Another process commits sql into file, waiting for no lock: 0 when it did.
int WriteFromAnotherProcess(const QString& file, const QString& sql) {
  QProcess p;
  p.start(ORVANE_DB_WRITE_PROGRAM, {file, sql});
  if (!p.waitForFinished(30000)) return -1;
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The hidden entries of a fleet folder and of its Log/, with what folders of
// them hold.
QStringList Hidden(const QString& folder) {
  QStringList found;
  for (const QString& in : {folder, folder + "Log"})
    for (const QString& name :
         QDir(in).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
      if (name.startsWith(u'.')) {
        found.append(in + "/" + name);
        for (const QString& inner :
             QDir(in + "/" + name)
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
          found.append(in + "/" + name + "/" + inner);
      }
  found.sort();
  return found;
}

class TransferProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::EnsureQApplication();
    env_ = std::make_unique<testsupport::ScopedTestEnv>();
  }
  std::unique_ptr<testsupport::ScopedTestEnv> env_;
};

struct ShareRun {
  int exitCode = -1;
  QString error;
};

// The environment of a transfer program on a share of the kind share
// ("noflags,links=EPERM", ...: share_shim.c) at dst. Its syncs return at
// once: what is tested is where files go, and the test stays short.
QProcessEnvironment OnShare(const QString& dst, const QString& share) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LD_PRELOAD", ORVANE_SHARE_SHIM);
  env.insert("ORVANE_SHARE", share + ",nosync");
  env.insert("ORVANE_SHARE_ROOT", dst);
  return env;
}

// One transfer, run to its end by the transfer program, on such a share.
ShareRun TransferOnShare(const QString& src, const QString& dst, const QString& location, bool move,
                    const QString& share) {
  QProcess p;
  p.setProcessEnvironment(OnShare(dst, share));
  p.start(ORVANE_KILL_PROGRAM, {src, dst, location, move ? "1" : "0", "0"});
  ShareRun run;
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    run.error = "timed out";
    return run;
  }
  run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.error = QString::fromUtf8(p.readAllStandardError()).trimmed();
  return run;
}

// A connection of this process in a write transaction while a transfer
// reads its file (a stamp, a removal that finds the file busy, a copy): the
// connection's locks stay, so another process cannot write in between, and
// both commits are kept.
TEST_F(TransferProcessTest, ReadingADatabaseKeepsTheLocksOfTheProcessOnIt) {
  const QString copy = env_->root() + "/copied.dat";
  struct Case {
    const char* what;
    std::function<void(const QString& file)> read;
  };
  const std::vector<Case> cases = {
      {"stamp",
       [](const QString& file) {
         localdb::FileStamp stamp;
         localdb::DbError error;
         EXPECT_TRUE(localdb::ReadStamp(file, &stamp, &error)) << error.description.toStdString();
         EXPECT_GT(stamp.size, 0);
       }},
      {"removal",
       [](const QString& file) {
         localdb::DbError error;
         EXPECT_EQ(localdb::RemoveIfUnchanged(file, localdb::FileStamp{}, &error), localdb::Removal::Changed);
       }},
      {"copy",
       [&copy](const QString& file) {
         mLibrary::FileError error;
         EXPECT_TRUE(mLibrary::ReplaceFileWithCopy(file, copy, {}, &error, mLibrary::CopyOf::Database))
             << error.Text().toStdString();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString file = env_->root() + "/" + c.what + ".dat";
    {
      localdb::Connection make;
      ASSERT_TRUE(make.Open(file, localdb::Journal::Shared, true));
      ASSERT_TRUE(make.Execute("CREATE TABLE T (Id INTEGER)"));
    }
    localdb::Connection writer;
    ASSERT_TRUE(writer.Open(file, localdb::Journal::Shared));
    ASSERT_TRUE(writer.Execute("BEGIN IMMEDIATE"));
    ASSERT_TRUE(writer.Execute("INSERT INTO T VALUES (1)"));
    const QStringList held = OwnLocks(file);
    ASSERT_FALSE(held.isEmpty());

    c.read(file);
    EXPECT_EQ(OwnLocks(file), held);
    const int early = WriteFromAnotherProcess(file, "INSERT INTO T VALUES (2)");
    EXPECT_NE(early, 0) << "another process wrote while this one held the write lock";
    EXPECT_TRUE(writer.Execute("COMMIT")) << writer.LastError().description.toStdString();
    writer.Close();
    if (early != 0) {
      EXPECT_EQ(WriteFromAnotherProcess(file, "INSERT INTO T VALUES (2)"), 0);
    }

    localdb::Connection check;
    QList<QVariantList> rows;
    ASSERT_TRUE(check.OpenReadOnly(file));
    EXPECT_TRUE(localdb::QuickCheck(check, nullptr));
    ASSERT_TRUE(check.Execute("SELECT Id FROM T ORDER BY Id", {}, &rows));
    EXPECT_EQ(rows, (QList<QVariantList>{{1}, {2}}));
  }
  // The copy was taken before the commit: whole, without the row.
  localdb::Connection copied;
  QList<QVariantList> rows;
  ASSERT_TRUE(copied.OpenReadOnly(copy));
  ASSERT_TRUE(copied.Execute("SELECT COUNT(*) FROM T", {}, &rows));
  EXPECT_EQ(rows.value(0).value(0).toInt(), 0);
}

// A transfer stopped between its copy and its passes (its staging folder
// and side entries made) while a second transfer sweeps the same folder:
// run by another program file, or by the same program after its file was
// replaced (an upgrade). Nothing of the running transfer goes, and it ends
// with every charge and its log.
TEST_F(TransferProcessTest, ASecondTransferSweepsNothingOfARunningOne) {
  struct Case {
    const char* what;
    bool replaced;
  };
  for (const Case& c : {Case{"another program file", false}, Case{"its program file replaced", true}}) {
    SCOPED_TRACE(c.what);
    const QString base = env_->root() + QStringLiteral("/%1/").arg(c.replaced);
    const QString src = base + "src/", dst = base + "dst/", other = base + "other/";
    QDir().mkpath(src);
    QDir().mkpath(dst);
    MakeFleet(src,
              {{1, "ZYK01", "100", "2024-01-01 10:00:00", 2}, {2, "QX8", "A7", "2024-02-03 23:59:59", 3}});
    WriteLog(src, 1, 10);
    WriteLog(src, 2, 20);
    const QString program = base + "transfer";
    ASSERT_TRUE(QFile::copy(ORVANE_KILL_PROGRAM, program));

    QProcess running;
    running.start(program, {src, dst, base + "location", "1", "copied"});
    ASSERT_TRUE(running.waitForStarted());
    ASSERT_TRUE(testsupport::WaitFor([&] { return StateOf(running.processId()) == 'T'; }, 30000));
    if (c.replaced) {
      ASSERT_TRUE(QFile::copy(ORVANE_KILL_PROGRAM, program + ".new"));
      ASSERT_EQ(
          ::rename(QFile::encodeName(program + ".new").constData(), QFile::encodeName(program).constData()),
          0);
      std::error_code ec;
      const std::string exe =
          std::filesystem::read_symlink("/proc/" + std::to_string(running.processId()) + "/exe", ec).string();
      ASSERT_TRUE(exe.ends_with(" (deleted)")) << exe;
    }
    const QStringList made = Hidden(dst);
    ASSERT_FALSE(made.isEmpty());

    QProcess sweeper;
    sweeper.start(c.replaced ? program : QString(ORVANE_KILL_PROGRAM),
                  {dst, other, base + "other-location", "0", "0"});
    ASSERT_TRUE(sweeper.waitForFinished(60000));
    EXPECT_EQ(Hidden(dst), made);

    ::kill(static_cast<pid_t>(running.processId()), SIGCONT);
    ASSERT_TRUE(running.waitForFinished(60000));
    EXPECT_EQ(running.exitCode(), 0) << running.readAllStandardError().toStdString();
    EXPECT_EQ(LogTag(dst, 1), 10);
    EXPECT_EQ(LogTag(dst, 2), 20);
    EXPECT_EQ(Charges(dst).size(), 2);
    EXPECT_EQ(Hidden(dst), QStringList());
  }
}

// Shares whose file system refuses what a local disk offers, as columns of
// the transfer table: no rename without replacing and no hard links (FUSE
// folders of a desktop, FAT or exFAT of a NAS, with either error), or only
// the first (NFS). Copy, move and both merges end done, every charge once
// with its log, nothing hidden left; a merge of 3 000 charges ends in one
// run. Where a rename onto a file is refused as well, the transfer is
// refused before anything is written, with what the share lacks.
TEST_F(TransferProcessTest, ASharedFolderWithoutLinksOrNoReplaceRenamesTakesEveryTransfer) {
  const QList<Charge> source = {{1, "ZYK01", "100", "2024-01-01 10:00:00", 2},
                                {2, "QX8", "A7", "2024-02-03 23:59:59", 3},
                                {3, "QX8", "A8", "2024-02-04 10:00:00", 4}};
  // The destination of a merge holds charge 1 as well, and one of its own.
  const QList<Charge> held = {{7, "ZYK01", "100", "2024-01-01 10:00:00", 1},
                              {9, "QX9", "Z", "2023-01-01 08:00:00", 1}};
  const char* shares[] = {"noflags,links=EPERM", "noflags,links=ENOTSUP", "noflags"};
  struct Mode {
    const char* what;
    bool merge, move;
  };
  const Mode modes[] = {{"copy", false, false}, {"move", false, true}, {"merge, copy", true, false},
                        {"merge, move", true, true}};
  // Made once, copied for each case.
  const QString made = env_->root() + "/made/";
  MakeFleet(made + "src/", source);
  for (const Charge& c : source) WriteLog(made + "src/", c.id, c.id * 10);
  MakeFleet(made + "dst/", held);
  WriteLog(made + "dst/", 7, 70);
  WriteLog(made + "dst/", 9, 90);
  const auto copyOf = [&made](const QString& which, const QString& to) {
    QDir().mkpath(to + "Log");
    for (const auto& [file, bytes] : Snapshot(made + which).asKeyValueRange()) {
      QFile f(to + file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
  };
  int n = 0;
  for (const char* share : shares)
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::string(share) + ", " + mode.what);
      const QString base = env_->root() + QStringLiteral("/s%1/").arg(++n);
      const QString src = base + "src/", dst = base + "dst/";
      copyOf("src/", src);
      if (mode.merge)
        copyOf("dst/", dst);
      else
        QDir().mkpath(dst);
      const auto before = Snapshot(src);
      const ShareRun run = TransferOnShare(src, dst, base + "location", mode.move, share);
      EXPECT_EQ(run.exitCode, 0) << run.error.toStdString();
      if (run.exitCode != 0) continue;
      const QList<Charge> rows = Charges(dst);
      EXPECT_EQ(rows.size(), mode.merge ? 4 : 3);
      for (const Charge& c : source) {
        int found = 0;
        for (const Charge& r : rows)
          if (r.model == c.model && r.serno == c.serno && r.date == c.date && r.cycles == c.cycles) {
            ++found;
            EXPECT_EQ(LogTag(dst, r.id), c.id * 10) << "charge " << c.id;
          }
        EXPECT_EQ(found, 1) << "charge " << c.id;
      }
      if (mode.merge) {
        EXPECT_EQ(LogTag(dst, 9), 90);
      }
      if (mode.move) {
        EXPECT_TRUE(Snapshot(src).isEmpty());
      } else {
        EXPECT_EQ(Snapshot(src), before);
      }
      EXPECT_EQ(Hidden(src) + Hidden(dst), QStringList());
    }

  // Two moves into one folder there at once (two PCs setting up one share):
  // each fleet ends whole in exactly one place, nothing hidden left.
  {
    const QString base = env_->root() + "/two/";
    const QString dst = base + "dst/";
    QDir().mkpath(dst);
    const QList<Charge> other = {{1, "QX8", "C3", "2022-03-03 10:00:00", 9},
                                 {4, "QX8", "C4", "2022-03-04 10:00:00", 8}};
    copyOf("src/", base + "a/");
    MakeFleet(base + "b/", other);
    for (const Charge& c : other) WriteLog(base + "b/", c.id, 40 + c.id);
    const QMap<QString, QMap<QString, QByteArray>> before{{"a/", Snapshot(base + "a/")}, {"b/", Snapshot(base + "b/")}};
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const QString which : {"a/", "b/"}) {
      runs.push_back(std::make_unique<QProcess>());
      runs.back()->setProcessEnvironment(OnShare(dst, "noflags,links=EPERM"));
      runs.back()->start(ORVANE_KILL_PROGRAM, {base + which, dst, base + which.chopped(1) + ".location", "1", "0"});
    }
    int done = 0;
    for (int i = 0; i < 2; ++i) {
      const QString which = i == 0 ? "a/" : "b/";
      SCOPED_TRACE(which.toStdString());
      ASSERT_TRUE(runs[i]->waitForFinished(60000));
      if (runs[i]->exitCode() != 0) {
        EXPECT_EQ(Snapshot(base + which), before[which]) << runs[i]->readAllStandardError().toStdString();
        continue;
      }
      ++done;
      EXPECT_TRUE(Snapshot(base + which).isEmpty());
    }
    EXPECT_GE(done, 1);
    // A fleet whose move ended done is in the destination, with its logs.
    const QList<Charge> all = Charges(dst);
    for (int i = 0; i < 2; ++i)
      if (runs[i]->exitCode() == 0)
        for (const Charge& c : i == 0 ? source : other) {
          int found = 0;
          for (const Charge& r : all)
            if (r.model == c.model && r.serno == c.serno && r.date == c.date) {
              ++found;
              EXPECT_EQ(LogTag(dst, r.id), i == 0 ? c.id * 10 : 40 + c.id);
            }
          EXPECT_EQ(found, 1) << c.serno.toStdString();
        }
    EXPECT_EQ(Hidden(dst), QStringList());
  }

  // 3 000 charges merged into a fleet there in one run; every tenth has a
  // log (a few in each window of rows: a log costs a dozen file openings).
  {
    const QString base = env_->root() + "/large/";
    const QString src = base + "src/", dst = base + "dst/";
    QDir().mkpath(src);
    QDir().mkpath(dst);
    MakeFleet(src, {});
    localdb::Connection conn;
    ASSERT_TRUE(conn.Open(src + "ZyFleet.dat", localdb::Journal::Shared));
    ASSERT_TRUE(conn.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                             "INSERT INTO Datalog (ID, Model, Serno, ChDate, CCount, ChgEnd) "
                             "SELECT i, 'ZYK02', i, '2024-08-08 08:00:00', i, 1 FROM n"));
    conn.Close();
    WriteLog(src, 1, 5);
    for (int id = 11; id <= 3000; id += 10) ASSERT_TRUE(QFile::copy(LogPath(src, 1), LogPath(src, id)));
    const QByteArray log = Snapshot(src).value("Log/0000001.dat");
    copyOf("dst/", dst);
    const ShareRun run = TransferOnShare(src, dst, base + "location", true, "noflags,links=EPERM");
    EXPECT_EQ(run.exitCode, 0) << run.error.toStdString();
    const QList<Charge> rows = Charges(dst);
    EXPECT_EQ(rows.size(), 3002);
    const QMap<QString, QByteArray> placed = Snapshot(dst);
    int whole = 0;
    for (const Charge& r : rows)
      if (r.model == "ZYK02" && r.serno.toInt() % 10 == 1 &&
          placed.value(QStringLiteral("Log/%1.dat").arg(r.id, 7, 10, QChar('0'))) == log)
        ++whole;
    EXPECT_EQ(whole, 300);
    EXPECT_EQ(placed.size(), 1 + 300 + 2);  // the database, the logs, the destination's own logs
    EXPECT_EQ(LogTag(dst, 9), 90);
    EXPECT_FALSE(QFile::exists(src + "ZyFleet.dat"));
    EXPECT_EQ(Hidden(src) + Hidden(dst), QStringList());
  }

  // Refused before anything is written, with what the file or the share
  // is: not even a rename onto a file there; an empty database file (a
  // claim whose transfer was killed before it wrote it); the claim of a
  // transfer of another PC that stopped, at the database's name or a log's.
  // Merges into the destination that have not completed, which only their
  // own PC can complete: one of another PC (named by the host its run
  // recorded, or by its machine ID from a PC of an earlier build), one of
  // this PC from a folder that holds no fleet now; a copy or move of a
  // fleet another PC's merge has not completed in. Another PC's staging
  // folder in the destination is named with its PC.
  const QString elsewhere = mLibrary::SideMachine() == "0123456789abcdef0123456789abcdef"
                                ? "fedcba9876543210fedcba9876543210"
                                : "0123456789abcdef0123456789abcdef";
  const QString otherOwner = elsewhere + ".4242.99.00000000000c3";
  // A run of this PC that is gone: a process of that pid runs, started at another time.
  const QString goneOwner = QStringLiteral("%1.%2.1.00000000000c3").arg(mLibrary::SideMachine()).arg(::getpid());
  const qint64 started = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)).toSecsSinceEpoch();
  const QString since = QDateTime::fromSecsSinceEpoch(started).toString("yyyy-MM-dd HH:mm:ss");
  const QString runs =
      "CREATE TABLE TransferRuns (Run INTEGER PRIMARY KEY, Owner TEXT NOT NULL, Source TEXT NOT NULL%1)";
  const QString entries =
      "CREATE TABLE TransferInserted (ID INTEGER PRIMARY KEY, Run INTEGER NOT NULL, SourceID INTEGER NOT NULL)";
  // Rows 10 and 11 of a run, without their logs; in the database of folder.
  const auto records = [&](const QString& folder, const QString& owner, const QString& source, bool host) {
    const QString db = folder + "ZyFleet.dat";
    ExecIn(db, "INSERT INTO Datalog (ID, Model, Serno, ChDate, CCount, ChgEnd) VALUES "
               "(10, 'QX7', 'W1', '2022-01-01 08:00:00', 1, 1), (11, 'QX7', 'W2', '2022-01-02 08:00:00', 1, 1)");
    ExecIn(db, runs.arg(host ? ", Host TEXT, Started INTEGER" : ""));
    ExecIn(db, entries);
    if (host)
      ExecIn(db, "INSERT INTO TransferRuns VALUES (4, ?, ?, 'workshop-pc-2', ?)", {owner, source, started});
    else
      ExecIn(db, "INSERT INTO TransferRuns VALUES (4, ?, ?)", {owner, source});
    ExecIn(db, "INSERT INTO TransferInserted VALUES (10, 4, 1), (11, 4, 2)");
  };
  const QString claim = "orvane-claim " + elsewhere + ".4242.99.00000000000c3 workshop-pc-2";
  const QString otherPc =
      "a merge from the PC workshop-pc-2 since " + since +
      " has not completed and inserted these charges; 2 of them are without their logs: ID 10, ID 11. Run that merge "
      "again first, on that PC; if no transfer is running there, or that PC is gone for good, what it left can be "
      "taken back here";
  const struct {
    const char* what;
    bool merge;
    const char* share;
    const char* file;                // written at the destination with bytes
    std::optional<QByteArray> bytes;
    std::function<void(const QString& base, const QString& src, const QString& dst)> plant;
    QString reason;  // {dst}, {src}, {base}, {written}: the time file was written, {staged}: a marker's
  } refusals[] = {
      {"no rename onto a file, copy", false, "noflags,links=EPERM,noreplace", "", std::nullopt, {},
       "{dst}: the file system there cannot place a file without the risk of replacing one (it has no rename that "
       "keeps what is there, no hard links and no rename onto a file): a fleet cannot be placed there safely."},
      {"no rename onto a file, merge", true, "noflags,links=EPERM,noreplace", "", std::nullopt, {},
       "{dst}: the file system there cannot place a file without the risk of replacing one (it has no rename that "
       "keeps what is there, no hard links and no rename onto a file): a fleet cannot be placed there safely."},
      {"an empty database file", false, "noflags,links=EPERM", "ZyFleet.dat", QByteArray(), {},
       "{dst}ZyFleet.dat is an empty file, most likely left by a transfer that was interrupted: remove it and run "
       "again"},
      {"the claim of another PC", false, "noflags,links=EPERM", "ZyFleet.dat", claim.toLatin1(), {},
       "{dst}ZyFleet.dat: another transfer is placing a fleet there, from the PC workshop-pc-2 since {written}; if no "
       "transfer is running on that PC, remove the file {dst}ZyFleet.dat"},
      {"the claim of another PC at a log's name", false, "noflags,links=EPERM", "Log/0000001.dat", claim.toLatin1(),
       {},
       "{dst}Log/0000001.dat: a claim of the PC workshop-pc-2 since {written} lies there (a transfer placing a "
       "charge log); if no transfer is running on that PC, remove the file {dst}Log/0000001.dat"},
      {"another PC's merge into the destination", true, "noflags,links=EPERM", "", std::nullopt,
       [&](const QString&, const QString&, const QString& dst) { records(dst, otherOwner, "/their/fleet/", true); },
       "{dst}ZyFleet.dat: " + otherPc},
      {"a merge of a PC of an earlier build into the destination", true, "noflags,links=EPERM", "", std::nullopt,
       [&](const QString&, const QString&, const QString& dst) { records(dst, otherOwner, "/their/fleet/", false); },
       "{dst}ZyFleet.dat: a merge from a PC of an earlier build (machine id " + elsewhere +
           ") has not completed and inserted these charges; 2 of them are without their logs: ID 10, ID 11. Run that "
           "merge again first, on that PC; if no transfer is running there, or that PC is gone for good, what it "
           "left can be taken back here"},
      {"this PC's merge from a folder that holds no fleet", true, "noflags,links=EPERM", "", std::nullopt,
       [&](const QString& base, const QString&, const QString& dst) { records(dst, goneOwner, base + "moved/", true); },
       "{dst}ZyFleet.dat: a merge from {base}moved/ on this PC was interrupted while merging into it and inserted "
       "these charges; 2 of them are without their logs: ID 10, ID 11. Run that merge again first: that folder holds "
       "no fleet now; move that fleet back to {base}moved/ and merge it from there"},
      {"a move of a fleet another PC's merge has not completed in", false, "noflags,links=EPERM", "", std::nullopt,
       [&](const QString&, const QString& src, const QString&) { records(src, otherOwner, "/their/fleet/", true); },
       "{src}ZyFleet.dat: " + otherPc},
      {"another PC's staging folder", false, "noflags,links=EPERM", "ZyFleet.dat", QByteArray(),
       [&](const QString&, const QString&, const QString& dst) {
         const QString staging = dst + ".Log." + otherOwner;
         QDir().mkpath(staging);
         QFile marker(staging + "/.Log." + otherOwner);
         ASSERT_TRUE(marker.open(QIODevice::WriteOnly) && marker.write("workshop-pc-2") == 13);
       },
       "{dst}ZyFleet.dat is an empty file, most likely left by a transfer that was interrupted: remove it and run "
       "again\nTransfers of other PCs that were interrupted left these staging folders (with the logs they had "
       "copied); each goes when its PC transfers there again. If no transfer is running on that PC, remove it:\n"
       "{dst}.Log." + otherOwner + " (from the PC workshop-pc-2, since {staged})"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    const QString base = env_->root() + QStringLiteral("/refused-%1/").arg(QString(r.what).replace(' ', '-'));
    const QString src = base + "src/", dst = base + "dst/";
    copyOf("src/", src);
    if (r.merge)
      copyOf("dst/", dst);
    else
      QDir().mkpath(dst);
    if (r.bytes) {
      QDir().mkpath(QFileInfo(dst + r.file).path());
      QFile f(dst + r.file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(*r.bytes) == r.bytes->size());
    }
    if (r.plant) r.plant(base, src, dst);
    const auto timeOf = [](const QString& path) {
      return QFileInfo(path).lastModified().toString("yyyy-MM-dd HH:mm:ss");
    };
    const QString marker = dst + ".Log." + otherOwner + "/.Log." + otherOwner;
    const QString reason = QString(r.reason)
                               .replace("{written}", timeOf(dst + r.file))
                               .replace("{staged}", timeOf(marker))
                               .replace("{dst}", dst)
                               .replace("{src}", src)
                               .replace("{base}", base);
    const auto srcBefore = Snapshot(src), dstBefore = Snapshot(dst);
    const QStringList hidden = Hidden(dst);
    const ShareRun run = TransferOnShare(src, dst, base + "location", true, r.share);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.error, reason);
    EXPECT_EQ(Snapshot(src), srcBefore);
    EXPECT_EQ(Snapshot(dst), dstBefore);
    EXPECT_EQ(Hidden(dst), hidden);
    EXPECT_FALSE(QFile::exists(base + "location"));
  }
}

// A copy or move whose database another transfer merges into as soon as it
// is placed (a second PC's transfer into the same folder of a share that
// places by claims), before its logs are placed: it ends failed with the
// location unchanged and nothing of its own hidden left, every one of its
// charges has its log or is named, and running it again completes them.
TEST_F(TransferProcessTest, ACopyWhosePlacedDatabaseAnotherTransferMergesIntoGetsItsLogs) {
  const QString share = "noflags,links=EPERM";
  const QList<Charge> mine = {{1, "ZYK01", "100", "2024-01-01 10:00:00", 2}, {2, "QX8", "A7", "2024-02-03 23:59:59", 3},
                              {3, "QX8", "A8", "2024-02-04 10:00:00", 4}, {4, "QX8", "A9", "2024-02-05 10:00:00", 5},
                              {5, "QX8", "B1", "2024-02-06 10:00:00", 6}, {6, "QX8", "B2", "2024-02-07 10:00:00", 7}};
  // The other fleet holds charge 4 too, and two of its own.
  const QList<Charge> theirs = {{1, "QX9", "Z1", "2023-01-01 08:00:00", 1}, {2, "QX8", "A9", "2024-02-05 10:00:00", 9},
                                {3, "QX9", "Z3", "2023-01-03 08:00:00", 1}};
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    const QString base = env_->root() + QStringLiteral("/raced%1/").arg(move);
    const QString src = base + "src/", other = base + "other/", dst = base + "dst/";
    QDir().mkpath(dst);
    MakeFleet(src, mine);
    for (const Charge& c : mine) WriteLog(src, c.id, c.id * 10);
    MakeFleet(other, theirs);
    for (const Charge& c : theirs) WriteLog(other, c.id, 100 + c.id);

    QProcess first;
    first.setProcessEnvironment(OnShare(dst, share));
    first.start(ORVANE_KILL_PROGRAM, {src, dst, base + "location", move ? "1" : "0", "database placed"});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(testsupport::WaitFor([&] { return StateOf(first.processId()) == 'T'; }, 30000));
    const ShareRun merged = TransferOnShare(other, dst, base + "other-location", false, share);
    ASSERT_EQ(merged.exitCode, 0) << merged.error.toStdString();
    ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 1);
    const QString reason = QString::fromUtf8(first.readAllStandardError());
    EXPECT_FALSE(QFile::exists(base + "location"));
    EXPECT_TRUE(QFile::exists(src + "ZyFleet.dat"));
    EXPECT_EQ(Hidden(dst), QStringList());
    // Every charge of the copy lies there with its log, but for those the
    // reason names; it is there once, or held with the other fleet's values.
    const QList<Charge> rows = Charges(dst);
    int named = 0;
    for (const Charge& c : mine) {
      SCOPED_TRACE(c.id);
      const Charge row = rows.value(c.id - 1);
      ASSERT_EQ(row.id, c.id);
      if (LogTag(dst, c.id) == c.id * 10) {
        EXPECT_EQ(row, c);
        continue;
      }
      ++named;
      EXPECT_TRUE(reason.contains(dst + QStringLiteral("ZyFleet.dat (ID %1)").arg(c.id))) << reason.toStdString();
    }
    if (named > 0) {
      EXPECT_TRUE(reason.contains("running the transfer again completes them")) << reason.toStdString();
    }
    // The other fleet's own charges with their logs.
    for (const Charge& c : {theirs[0], theirs[2]}) {
      int found = 0;
      for (const Charge& r : rows)
        if (r.serno == c.serno) {
          ++found;
          EXPECT_EQ(LogTag(dst, r.id), 100 + c.id);
        }
      EXPECT_EQ(found, 1) << c.serno.toStdString();
    }

    const ShareRun again = TransferOnShare(src, dst, base + "location", move, share);
    EXPECT_EQ(again.exitCode, 0) << again.error.toStdString();
    const QList<Charge> after = Charges(dst);
    EXPECT_EQ(after.size(), mine.size() + 2);
    for (const Charge& c : mine) {
      int found = 0;
      for (const Charge& r : after)
        if (r.model == c.model && r.serno == c.serno && r.date == c.date) {
          ++found;
          EXPECT_EQ(r.cycles, c.cycles);
          EXPECT_EQ(LogTag(dst, r.id), c.id * 10) << "charge " << c.id;
        }
      EXPECT_EQ(found, 1) << "charge " << c.id;
    }
    EXPECT_EQ(QFile::exists(src + "ZyFleet.dat"), !move);
    EXPECT_EQ(Hidden(src) + Hidden(dst), QStringList());
  }
}

}  // namespace
}  // namespace fleettest
