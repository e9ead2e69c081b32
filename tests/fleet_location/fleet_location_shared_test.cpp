// The fleet-location dialog on a fleet that others share: writes that come
// into the source while it is moved, copies taken away or replaced at the
// destination, two transfers into one folder, a source in WAL mode, what the
// destination already holds,
// links among the source's logs, a destination the engine cannot open, what
// an interrupted transfer left, and a location that cannot be put back.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QSysInfo>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>

#include "common/local_db.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "fleet/transfer/transfer.h"
#include "tests/fleet_location/location_fixture.h"
#include "tests/support/wait_for.h"

namespace fleettest {
namespace {

const QString kChanged = QStringLiteral(
    ": changed during the transfer; another PC may be recording into this fleet; stop it and try again");

const QString kLost = QStringLiteral(": the copy placed there was removed or replaced during the transfer");
const QString kAppeared = QStringLiteral(": another fleet appeared in the destination during the transfer");
const QString kWal = QStringLiteral(
    ": the file is in WAL mode (another program changed it); open it once with that program closed, or "
    "convert it, and try again");

// Puts a new file of the same bytes in the place of path (another inode).
void ReplaceWithItsCopy(const QString& path) {
  const QString side = path + ".other";
  ASSERT_TRUE(QFile::copy(path, side));
  ASSERT_EQ(::rename(QFile::encodeName(side).constData(), QFile::encodeName(path).constData()), 0);
}

void Exec(const QString& file, const QString& sql) {
  localdb::Connection conn;
  ASSERT_TRUE(conn.Open(file, localdb::Journal::Shared));
  ASSERT_TRUE(conn.Execute(sql)) << conn.LastError().description.toStdString();
}

// A new charge of battery ZYK09 #900 as the back-end records it: its row,
// then its log of that tag.
void AddCharge(const QString& folder, qint32 id, int tag) {
  localdb::Connection conn;
  ASSERT_TRUE(conn.Open(folder + "ZyFleet.dat", localdb::Journal::Shared));
  ASSERT_TRUE(conn.Execute(QStringLiteral("INSERT INTO Datalog (ID, Model, Serno, ChDate, CCount, ChgEnd) "
                                          "VALUES (?, 'ZYK09', '900', '2024-06-01 10:00:00', 1, 1)"),
                           {id}))
      << conn.LastError().description.toStdString();
  conn.Close();
  WriteLog(folder, id, tag);
}

int Samples(const QString& folder, qint32 id) {
  localdb::Connection conn;
  QList<QVariantList> rows;
  if (!conn.OpenReadOnly(LogPath(folder, id)) ||
      !conn.Execute(QStringLiteral("SELECT COUNT(*) FROM ZyLog"), {}, &rows))
    return -1;
  return rows.value(0).value(0).toInt();
}

// The charge of that battery, or id 0.
Charge Find(const QString& folder, const QString& model, const QString& serno) {
  for (const Charge& c : Charges(folder))
    if (c.model == model && c.serno == serno) return c;
  return {0, {}, {}, {}, 0};
}

QStringList Entries(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}

// Two charges with their logs in the local folder; a merge finds the
// server's fleet of one other charge.
class SharedFleetTest : public LocationTest {
 protected:
  void SetUp() override {
    LocationTest::SetUp();
    MakeFleet(local_, {{1, "ZYK01", "100", "2024-01-01 10:00:00", 2}, {2, "QX8", "A7", "2024-02-03 23:59:59", 3}});
    WriteLog(local_, 1, 1);
    WriteLog(local_, 2, 2);
  }
  void MakeServerFleet() {
    MakeFleet(server_, {{5, "QX8", "B1", "2023-05-05 08:00:00", 1}});
    WriteLog(server_, 5, 5);
  }
  // The server's fleet, holding charge 1 of the source as well (ID 8).
  void MakeServerFleetWithChargeOne() {
    MakeServerFleet();
    Exec(server_ + "ZyFleet.dat",
         "INSERT INTO Datalog (ID, Model, Serno, ChDate, CCount, ChgEnd) VALUES "
         "(8, 'ZYK01', '100', '2024-01-01 10:00:00', 1, 1)");
    WriteLog(server_, 8, 80);
  }
  // The transfer failed on a change of file: the source stays as written,
  // the location on it.
  void ExpectSourceKept(const QString& file, const QMap<QString, QByteArray>& written) {
    EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB not moved\n" + file + kChanged});
    EXPECT_EQ(Snapshot(local_), written);
    EXPECT_EQ(mLibrary::FleetFolder, local_);
    EXPECT_EQ(BackendSetting(), local_);
  }
  // Runs write once, inside the first pass over the source after its copy,
  // once the pass has looked at its first file (the database of a copy, a
  // log of a merge) and before it ends.
  void WriteInThePass(std::function<void()> write) {
    reached_ = [write = std::move(write), steps = -1](const char* at) mutable {
      if (std::strcmp(at, "copied") == 0 && steps < 0)
        steps = 0;
      else if (std::strcmp(at, "step") == 0 && steps >= 0 && ++steps == 2)
        write();
    };
  }
  // Chooses the server's folder afresh: the boxes shown.
  QStringList ToServer() {
    ui_->ClearShown();
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    return ui_->Texts();
  }
  // Runs write once, inside the transfer, when it reaches point.
  void WriteAt(const char* point, std::function<void()> write) {
    reached_ = [point, write = std::move(write), done = false](const char* at) mutable {
      if (!done && std::strcmp(at, point) == 0) {
        done = true;
        write();
      }
    };
  }
};

// One write into the source after its copy: it reaches the destination (a
// pass over the source finds it before the save), or the whole source stays
// where it is with the message (found by the final check after the save).
TEST_F(SharedFleetTest, AWriteIntoTheSourceAfterItsCopyIsNeverLost) {
  enum class Write { NewCharge, CompletedCharge, LogRewritten, LogSameShape };
  struct Case {
    const char* what;
    bool merge;
    Write write;
    const char* point;
  };
  std::vector<Case> cases;
  for (const bool merge : {false, true})
    for (const Write write :
         {Write::NewCharge, Write::CompletedCharge, Write::LogRewritten, Write::LogSameShape})
      for (const char* point : {"copied", "saved"})
        cases.push_back({merge ? "merge" : "move", merge, write, point});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(int(c.write)) + " at " + c.point);
    TearDown();
    SetUp();
    if (c.merge) MakeServerFleet();
    const auto serverBefore = Snapshot(server_);
    QString changedFile = local_ + "ZyFleet.dat";
    QMap<QString, QByteArray> written;
    WriteAt(c.point, [&] {
      switch (c.write) {
        case Write::NewCharge:
          AddCharge(local_, 3, 33);
          break;
        case Write::CompletedCharge: {
          const qint64 size = QFileInfo(LogPath(local_, 1)).size();
          Exec(local_ + "ZyFleet.dat", "UPDATE Datalog SET CCount = 22 WHERE ID = 1");
          Exec(LogPath(local_, 1), "INSERT INTO ZyLog SELECT Sec + 1000, V, I, V1, V2, V3, V4, T, CHS FROM ZyLog");
          ASSERT_EQ(QFileInfo(LogPath(local_, 1)).size(), size) << "the log grew by a page";
          break;
        }
        case Write::LogRewritten: {
          const QByteArray old = Snapshot(local_).value("Log/0000002.dat");
          Exec(LogPath(local_, 2), "UPDATE ZyLog SET V = 77");
          ASSERT_EQ(Snapshot(local_).value("Log/0000002.dat").size(), old.size());
          changedFile = LogPath(local_, 2);
          break;
        }
        case Write::LogSameShape: {
          // Other bytes written in place (the same inode, as a file made
          // where one was deleted may get its number), of the same size
          // and the same number of commits: only the change time differs.
          const QString path = LogPath(local_, 2), shape = env_->root() + "/shape/";
          QDir().mkpath(shape + "Log");
          WriteLog(shape, 2, 77);
          const QByteArray bytes = Snapshot(shape).value("Log/0000002.dat");
          const auto changeTime = [&path] {
            struct stat st {};
            ::stat(QFile::encodeName(path).constData(), &st);
            return qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
          };
          const qint64 was = changeTime();
          localdb::FileStamp before, after;
          ASSERT_TRUE(localdb::ReadStamp(path, &before, nullptr));
          // The clock of file times moves in steps of a few milliseconds.
          for (int tries = 0; tries < 200 && (tries == 0 || changeTime() == was); ++tries) {
            if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(bytes), bytes.size());
          }
          ASSERT_NE(changeTime(), was);
          ASSERT_TRUE(localdb::ReadStamp(path, &after, nullptr));
          ASSERT_EQ(std::tie(after.counter, after.device, after.inode, after.size),
                    std::tie(before.counter, before.device, before.inode, before.size));
          changedFile = path;
          break;
        }
      }
      written = Snapshot(local_);
    });
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    ASSERT_FALSE(written.isEmpty());

    if (QString(c.point) == "saved") {
      ExpectSourceKept(changedFile, written);
      if (!c.merge) {
        EXPECT_TRUE(Snapshot(server_).isEmpty());
      }
      continue;
    }
    EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully"});
    EXPECT_EQ(BackendSetting(), server_);
    EXPECT_FALSE(QFileInfo::exists(local_ + "ZyFleet.dat"));
    EXPECT_TRUE(Snapshot(local_).isEmpty());
    const Charge first = Find(server_, "ZYK01", "100");
    const Charge second = Find(server_, "QX8", "A7");
    ASSERT_NE(first.id, 0);
    ASSERT_NE(second.id, 0);
    switch (c.write) {
      case Write::NewCharge: {
        const Charge added = Find(server_, "ZYK09", "900");
        ASSERT_NE(added.id, 0);
        EXPECT_EQ(LogTag(server_, added.id), 33);
        break;
      }
      case Write::CompletedCharge:
        EXPECT_EQ(first.cycles, 22);
        EXPECT_EQ(Samples(server_, first.id), 6);
        break;
      case Write::LogRewritten:
      case Write::LogSameShape:
        EXPECT_EQ(LogTag(server_, second.id), 77);
        break;
    }
    EXPECT_EQ(Charges(server_).size(), (c.merge ? 3 : 2) + (c.write == Write::NewCharge ? 1 : 0));
    if (c.merge) {
      EXPECT_EQ(Snapshot(server_).value("Log/0000005.dat"), serverBefore.value("Log/0000005.dat"));
    }
  }
}

// Changes between a merge's passes: a row deleted with its log, a row given
// another date (one the destination held as well: that row gets its own
// values and log back), a log written after its row, a row committed while
// the logs' pass runs. Each source charge is then once in the destination,
// with its log, and nothing this run put there stands for a charge that went
// (the destination's own rows stay), nor is left aside; or, when only the
// final check sees the change, the source stays whole.
TEST_F(SharedFleetTest, ChangesBetweenMergePassesGiveEachChargeOnce) {
  enum class Change { RowDeleted, HeldRowDeleted, RowRedated, HeldRowRedated, LogAfterRow, CommitDuringLogsPass };
  struct Case {
    const char* what;
    Change change;
    const char* point;  // "copied": before the passes; "saved": after the save
    bool move;
  };
  std::vector<Case> cases;
  for (const bool move : {false, true}) {
    cases.push_back({"row deleted", Change::RowDeleted, "copied", move});
    cases.push_back({"row the destination held deleted", Change::HeldRowDeleted, "copied", move});
    cases.push_back({"row re-dated", Change::RowRedated, "copied", move});
    cases.push_back({"row the destination held re-dated", Change::HeldRowRedated, "copied", move});
    cases.push_back({"log after its row", Change::LogAfterRow, "copied", move});
    cases.push_back({"commit in the logs' pass", Change::CommitDuringLogsPass, "copied", move});
  }
  // Only a move checks the source after the save.
  cases.push_back({"log after its row, seen by the final check", Change::LogAfterRow, "saved", true});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.move ? ", move" : ", copy") + " at " + c.point);
    TearDown();
    SetUp();
    MakeServerFleetWithChargeOne();
    // Two charges of one battery and date (3 and 4), and one (6) whose log
    // is not there yet.
    Exec(local_ + "ZyFleet.dat",
         "INSERT INTO Datalog (ID, Model, Serno, ChDate, CCount, ChgEnd) VALUES "
         "(3, 'ZYK05', '200', '2024-04-04 04:00:00', 7, 1), (4, 'ZYK05', '200', '2024-04-04 04:00:00', 8, 1), "
         "(6, 'QX8', 'C3', '2024-05-05 05:00:00', 9, 1)");
    WriteLog(local_, 3, 3);
    WriteLog(local_, 4, 4);
    const QString log6 = LogPath(local_, 6);
    QList<Charge> source;
    QMap<qint32, int> tags;  // source ID to its log's tag, -1 without one
    QMap<QString, QByteArray> written;
    const auto write = [&] {
      switch (c.change) {
        case Change::RowDeleted:
          Exec(local_ + "ZyFleet.dat", "DELETE FROM Datalog WHERE ID = 3");
          ASSERT_TRUE(QFile::remove(LogPath(local_, 3)));
          break;
        case Change::HeldRowDeleted:
          Exec(local_ + "ZyFleet.dat", "DELETE FROM Datalog WHERE ID = 1");
          ASSERT_TRUE(QFile::remove(LogPath(local_, 1)));
          break;
        case Change::RowRedated:
          Exec(local_ + "ZyFleet.dat", "UPDATE Datalog SET ChDate = '2024-09-09 09:09:09' WHERE ID = 2");
          break;
        case Change::HeldRowRedated:
          Exec(local_ + "ZyFleet.dat", "UPDATE Datalog SET ChDate = '2024-09-09 09:09:09' WHERE ID = 1");
          break;
        case Change::LogAfterRow:
          WriteLog(local_, 6, 6);
          break;
        case Change::CommitDuringLogsPass:
          AddCharge(local_, 7, 7);
          break;
      }
      source = Charges(local_);
      for (const Charge& charge : source) tags[charge.id] = LogTag(local_, charge.id);
      written = Snapshot(local_);
    };
    if (c.change == Change::CommitDuringLogsPass)
      WriteInThePass(write);
    else
      WriteAt(c.point, write);
    Dialog().chkDelete->setChecked(c.move);
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    ASSERT_FALSE(written.isEmpty());

    if (QString(c.point) == "saved") {
      ExpectSourceKept(log6, written);
      continue;
    }
    EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully"});
    EXPECT_EQ(BackendSetting(), server_);
    if (c.move) {
      EXPECT_TRUE(Snapshot(local_).isEmpty());
    } else {
      EXPECT_EQ(Snapshot(local_), written);
    }
    // The server's own charge, the one it held of charge 1 (as the first
    // pass left it) when that went from the source, and every source charge
    // once, by battery, date and cycles, with its log; no log without its row.
    QList<std::pair<Charge, int>> expected{{{5, "QX8", "B1", "2023-05-05 08:00:00", 1}, 5}};
    if (c.change == Change::HeldRowDeleted) expected.append({{1, "ZYK01", "100", "2024-01-01 10:00:00", 2}, 1});
    if (c.change == Change::HeldRowRedated) expected.append({{8, "ZYK01", "100", "2024-01-01 10:00:00", 1}, 80});
    for (const Charge& charge : source) expected.append({charge, tags.value(charge.id)});
    const QList<Charge> rows = Charges(server_);
    EXPECT_EQ(rows.size(), expected.size());
    QStringList logs;
    for (const auto& [charge, tag] : expected) {
      int found = 0;
      for (const Charge& row : rows)
        if (row.model == charge.model && row.serno == charge.serno && row.date == charge.date &&
            row.cycles == charge.cycles) {
          ++found;
          EXPECT_EQ(LogTag(server_, row.id), tag) << "charge " << charge.id;
          if (tag >= 0) logs.append(QStringLiteral("Log/%1.dat").arg(row.id, 7, 10, QChar('0')));
        }
      EXPECT_EQ(found, 1) << "charge " << charge.id;
    }
    QStringList placed;
    for (const QString& file : Snapshot(server_).keys())
      if (file.startsWith("Log/")) placed.append(file);
    logs.sort();
    EXPECT_EQ(placed, logs);
    EXPECT_EQ(HiddenEntries(server_), QStringList());
  }
}

// A row this run inserted goes with its log only while that log is still
// the file the run placed: one another program put there instead stays.
TEST_F(SharedFleetTest, ALogReplacedByAnotherProgramStaysWhenItsRowGoes) {
  MakeServerFleet();
  qint32 inserted = 0;
  QByteArray foreign;
  WriteAt("copied", [&] {
    inserted = Find(server_, "QX8", "A7").id;
    ASSERT_TRUE(QFile::remove(LogPath(server_, inserted)));
    WriteLog(server_, inserted, 99);
    foreign = Snapshot(server_).value(QStringLiteral("Log/%1.dat").arg(inserted, 7, 10, QChar('0')));
    Exec(local_ + "ZyFleet.dat", "UPDATE Datalog SET ChDate = '2024-09-09 09:09:09' WHERE ID = 2");
  });
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  ASSERT_NE(inserted, 0);
  EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully"});
  const Charge redated = Find(server_, "QX8", "A7");
  EXPECT_NE(redated.id, inserted);
  EXPECT_EQ(redated.date, "2024-09-09 09:09:09");
  EXPECT_EQ(LogTag(server_, redated.id), 2);
  EXPECT_EQ(Charges(server_).size(), 3);
  EXPECT_EQ(Snapshot(server_).value(QStringLiteral("Log/%1.dat").arg(inserted, 7, 10, QChar('0'))), foreign);
}

// A row the destination held, whose source row is given another date after
// the merge wrote into it, gets its own values and log back only while it
// holds what the merge wrote: changed by another program since, it keeps
// what it holds, named.
TEST_F(SharedFleetTest, ARowTheDestinationHeldThatAnotherProgramChangedKeepsWhatItHolds) {
  const struct {
    const char* what;
    const char* sql;  // into the destination, or none
    int logTag;       // another program's log there, or 0
    int cycles, tag;  // what the row then holds
    const char* log;  // how its log is named
  } cases[] = {
      {"its row changed", "UPDATE Datalog SET CCount = 99 WHERE ID = 8", 0, 99, 1, "with the log the merge placed "},
      {"its log replaced", nullptr, 98, 2, 98, "with the log "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    MakeServerFleetWithChargeOne();
    WriteAt("copied", [&] {
      if (c.sql) Exec(server_ + "ZyFleet.dat", c.sql);
      if (c.logTag != 0) {
        ASSERT_TRUE(QFile::remove(LogPath(server_, 8)));
        WriteLog(server_, 8, c.logTag);
      }
      Exec(local_ + "ZyFleet.dat", "UPDATE Datalog SET ChDate = '2024-09-09 09:09:09' WHERE ID = 1");
    });
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    EXPECT_EQ(ui_->Texts(),
              QStringList{"FleetDB moved successfully\nThese charges of the destination keep the values the merge "
                          "wrote into them, with another program's changes since (their source charges were removed "
                          "or given another battery or date meanwhile), and the log named:\n" +
                          server_ + "ZyFleet.dat (ID 8), " + c.log + LogPath(server_, 8)});
    const QList<Charge> rows = Charges(server_);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[1], (Charge{8, "ZYK01", "100", "2024-01-01 10:00:00", c.cycles}));
    EXPECT_EQ(LogTag(server_, 8), c.tag);
    const Charge redated = rows[3];  // inserted by the pass that found the new date
    EXPECT_EQ(redated.date, "2024-09-09 09:09:09");
    EXPECT_EQ(redated.cycles, 2);
    EXPECT_EQ(LogTag(server_, redated.id), 1);
    EXPECT_EQ(HiddenEntries(server_), QStringList());
  }
}

// A commit into the source database while a copy's or move's pass looks at
// the logs, after it looked at the database: one more pass carries it.
TEST_F(SharedFleetTest, ACommitWhileAPassLooksAtTheLogsIsCarried) {
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    TearDown();
    SetUp();
    QMap<QString, QByteArray> written;
    WriteInThePass([&] {
      AddCharge(local_, 7, 7);
      written = Snapshot(local_);
    });
    Dialog().chkDelete->setChecked(move);
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    ASSERT_FALSE(written.isEmpty());
    EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully"});
    EXPECT_EQ(Charges(server_).size(), 3);
    EXPECT_EQ(LogTag(server_, Find(server_, "ZYK09", "900").id), 7);
    if (move) {
      EXPECT_TRUE(Snapshot(local_).isEmpty());
    } else {
      EXPECT_EQ(Snapshot(local_), written);
    }
  }
}

// A merge's window of rows is written within one step: with 10 ms of other
// work on every turn of the event loop, the destination is never
// write-locked for long (another writer there waits up to 5 s).
TEST_F(SharedFleetTest, AMergeHoldsTheDestinationLockOnlyForAMoment) {
  MakeServerFleet();
  // 600 charges in one transaction (one each would cost a sync each).
  Exec(local_ + "ZyFleet.dat",
       "WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
       "INSERT INTO Datalog (ID, Model, Serno, ChDate, CCount, ChgEnd) "
       "SELECT i, 'ZYK02', i, '2024-08-08 08:00:00', i, 1 FROM n");
  QTimer otherWork;
  otherWork.setInterval(0);
  QObject::connect(&otherWork, &QTimer::timeout,
                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
  otherWork.start();
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  otherWork.stop();
  EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully"});
  EXPECT_EQ(Charges(server_).size(), 601);  // the server's charge and 600
  EXPECT_GT(fleettransfer::Transfer::LongestDestinationLockNs(), 0);
  EXPECT_LT(fleettransfer::Transfer::LongestDestinationLockNs(), 1'000'000'000);
}

// A merge that inserts no row (so has no entries and no row among the runs)
// while another starts into the same fleet and takes the number a run would
// be given first: the first, ending, removes no entry of the other's.
TEST_F(SharedFleetTest, AMergeEndingRemovesOnlyItsOwnEntries) {
  MakeServerFleet();
  // 598 charges more, all of them held by the server already, as the
  // source's first two are.
  Exec(local_ + "ZyFleet.dat",
       "WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
       "INSERT INTO Datalog (ID, Model, Serno, ChDate, CCount, ChgEnd) "
       "SELECT i, 'ZYK02', i, '2024-08-08 08:00:00', i, 1 FROM n");
  {
    localdb::Connection conn;
    ASSERT_TRUE(conn.Open(server_ + "ZyFleet.dat", localdb::Journal::Shared));
    ASSERT_TRUE(conn.Execute("ATTACH DATABASE ? AS source", {local_ + "ZyFleet.dat"}));
    ASSERT_TRUE(conn.Execute("INSERT INTO Datalog (ID, Model, Serno, ChDate, CCount, ChgEnd) "
                             "SELECT ID + 1000, Model, Serno, ChDate, 1, 1 FROM source.Datalog"))
        << conn.LastError().description.toStdString();
  }
  bool started = false;
  reached_ = [&](const char* at) {
    if (std::strcmp(at, "window") != 0 || started) return;
    started = true;
    Exec(server_ + "ZyFleet.dat", "CREATE TABLE TransferRuns (Run INTEGER PRIMARY KEY, Owner TEXT NOT NULL, "
                                  "Source TEXT NOT NULL)");
    Exec(server_ + "ZyFleet.dat",
         "CREATE TABLE TransferInserted (ID INTEGER PRIMARY KEY, Run INTEGER NOT NULL, SourceID INTEGER NOT NULL)");
    Exec(server_ + "ZyFleet.dat", "INSERT INTO TransferRuns VALUES (1, 'another run', '/elsewhere/')");
    Exec(server_ + "ZyFleet.dat", "INSERT INTO TransferInserted VALUES (5, 1, 1)");
  };
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  ASSERT_TRUE(started);
  EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully"});
  EXPECT_EQ(Charges(server_).size(), 601);  // the server's charge and 600
  localdb::Connection conn;
  QList<QVariantList> rows;
  ASSERT_TRUE(conn.Open(server_ + "ZyFleet.dat", localdb::Journal::Shared));
  ASSERT_TRUE(conn.Execute("SELECT i.ID, r.Owner FROM TransferInserted i JOIN TransferRuns r ON r.Run = i.Run", {},
                           &rows))
      << conn.LastError().description.toStdString();
  EXPECT_EQ(rows, (QList<QVariantList>{{5, "another run"}}));
}

// Another PC that records all the time: the transfer gives up after its
// passes, the source whole with every row written, the location as it was.
TEST_F(SharedFleetTest, ASourceThatNeverStopsChangingStaysWhereItIs) {
  for (const bool merge : {false, true}) {
    SCOPED_TRACE(merge ? "merge" : "move");
    TearDown();
    SetUp();
    if (merge) MakeServerFleet();
    std::atomic<bool> stop{false};
    std::atomic<int> written{0}, failed{0};
    std::thread writer([&] {
      localdb::Connection conn;
      if (!conn.Open(local_ + "ZyFleet.dat", localdb::Journal::Shared)) {
        ++failed;
        return;
      }
      for (int id = 100; !stop; ++id) {
        if (conn.Execute(QStringLiteral("INSERT INTO Datalog (ID, Model, Serno, ChDate, CCount, ChgEnd) "
                                        "VALUES (?, 'ZYK07', ?, '2024-07-01 10:00:00', 1, 1)"),
                         {id, QString::number(id)}))
          ++written;
        else
          ++failed;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    stop = true;
    writer.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB not moved\n" + local_ + "ZyFleet.dat" + kChanged})
        << ui_->Texts().join(" | ").toStdString();
    EXPECT_EQ(Charges(local_).size(), 2 + written);
    EXPECT_EQ(LogTag(local_, 1), 1);
    EXPECT_EQ(LogTag(local_, 2), 2);
    EXPECT_EQ(mLibrary::FleetFolder, local_);
    EXPECT_NE(BackendSetting(), server_);
  }
}

// A damaged source log never replaces the whole destination log of its
// charge; the row is merged, the source log kept and named.
TEST_F(SharedFleetTest, ADamagedSourceLogLeavesTheWholeDestinationLog) {
  MakeFleet(server_, {{7, "zyk01", "100", "2024-01-01 10:00:00", 1}});
  WriteLog(server_, 7, 70);
  const QString damaged = LogPath(local_, 1);
  {
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(4096);
    f.write(QByteArray(4096, 'x'));
  }
  ASSERT_FALSE(localdb::QuickCheck(damaged, nullptr));
  const QByteArray damagedBytes = Snapshot(local_).value("Log/0000001.dat");
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully\n" + damaged +
                                      " failed its check: not copied: the destination's whole log of that "
                                      "charge was kept"});
  EXPECT_EQ(LogTag(server_, 7), 70);
  EXPECT_EQ(Find(server_, "ZYK01", "100").cycles, 2);
  EXPECT_EQ(Snapshot(local_).value("Log/0000001.dat"), damagedBytes);
  EXPECT_EQ(LogTag(server_, Find(server_, "QX8", "A7").id), 2);
}

// Logs of another fleet in the destination's Log/ stop a copy or move before
// anything is written; other files there do not.
TEST_F(SharedFleetTest, LogsOfAnotherFleetInTheDestinationStopTheTransfer) {
  const auto before = Snapshot(local_);
  struct Case {
    const char* what;
    QStringList files;  // in the server's Log/
    bool remove;
  };
  const Case cases[] = {
      {"move", {"0000001.dat", "12345678.dat", "notes.txt"}, true},
      {"copy", {"0000009.dat"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(server_).removeRecursively();
    QDir().mkpath(server_ + "Log");
    for (const QString& name : c.files) {
      QFile f(server_ + "Log/" + name);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("an earlier fleet's log");
    }
    const auto serverBefore = Snapshot(server_);
    const QString reason = server_ + "Log: holds " + QString::number(c.files.size() - (c.remove ? 1 : 0)) +
                           " charge log file(s) of another fleet, which the transfer would replace. Move "
                           "them away, or choose another folder.";
    ui_->ClearShown();
    Dialog().chkDelete->setChecked(c.remove);
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    EXPECT_EQ(ui_->Texts(), (QStringList{"Operation Failed (Logs), (Err:17)\n" + reason, "FleetDB not moved"}));
    EXPECT_EQ(Snapshot(server_), serverBefore);
    EXPECT_EQ(Entries(server_), QStringList{"Log"});
    EXPECT_EQ(Snapshot(local_), before);
    EXPECT_EQ(BackendSetting(), "<none>");
  }
  // Only other files there: the move goes on.
  QDir(server_).removeRecursively();
  QDir().mkpath(server_ + "Log");
  QFile notes(server_ + "Log/notes.txt");
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.close();
  ui_->ClearShown();
  Dialog().chkDelete->setChecked(true);
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully"});
  EXPECT_EQ(LogTag(server_, 2), 2);
}

// A log the operator moved to a larger disk and linked: its content moves,
// the link goes, the file it points to stays; links to no file stay, named.
TEST_F(SharedFleetTest, LinkedSourceLogsAreFollowedOnlyToAFile) {
  const QString disk = env_->root() + "/disk/";
  QDir().mkpath(disk + "folder");
  QDir().mkpath(disk + "Log");
  WriteLog(disk, 1, 41);  // disk/Log/0000001.dat
  QDir(local_).removeRecursively();
  MakeFleet(local_, {{1, "ZYK01", "100", "2024-01-01 10:00:00", 2},
                     {2, "QX8", "A7", "2024-02-03 23:59:59", 3},
                     {3, "QX8", "A8", "2024-02-04 10:00:00", 4}});
  QFile::remove(LogPath(local_, 1));
  QFile::remove(LogPath(local_, 2));
  ASSERT_TRUE(QFile::link(LogPath(disk, 1), LogPath(local_, 1)));
  ASSERT_TRUE(QFile::link(disk + "gone.dat", LogPath(local_, 2)));
  ASSERT_TRUE(QFile::link(disk + "folder", LogPath(local_, 3)));
  const QByteArray target = Snapshot(disk).value("Log/0000001.dat");
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(),
            QStringList{"FleetDB moved successfully\nThese links in the log folder lead to no file; they were "
                        "left behind:\n" +
                        LogPath(local_, 2) + "\n" + LogPath(local_, 3)});
  EXPECT_EQ(LogTag(server_, 1), 41);
  EXPECT_FALSE(QFileInfo(LogPath(server_, 1)).isSymLink());
  EXPECT_FALSE(QFileInfo(LogPath(local_, 1)).isSymLink() || QFileInfo::exists(LogPath(local_, 1)));
  EXPECT_EQ(Snapshot(disk).value("Log/0000001.dat"), target);
  EXPECT_TRUE(QFileInfo(LogPath(local_, 2)).isSymLink());
  EXPECT_TRUE(QFileInfo(LogPath(local_, 3)).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(LogPath(server_, 2)));
  EXPECT_FALSE(QFileInfo::exists(LogPath(server_, 3)));
}

// A destination whose paths are too long for the engine stops the transfer
// before anything is written.
TEST_F(SharedFleetTest, ADestinationTheEngineCannotOpenStopsTheTransfer) {
  const auto before = Snapshot(local_);
  const QString deep = server_ + QString(200, 'a') + "/" + QString(200, 'b') + "/" + QString(200, 'c') + "/";
  QDir().mkpath(deep);
  ui_->Folder(deep);
  Dialog().cmdServer_Click();
  ASSERT_EQ(ui_->Texts().size(), 2);
  const QString text = ui_->Texts().first();
  EXPECT_TRUE(text.section('\n', 1).startsWith(deep + ": ")) << text.toStdString();
  EXPECT_EQ(ui_->Texts().last(), "FleetDB not moved");
  EXPECT_EQ(Snapshot(local_), before);
  EXPECT_TRUE(Entries(deep).isEmpty());
  EXPECT_EQ(BackendSetting(), "<none>");
}

// What an ended transfer of this machine left is removed by the next one
// (its process gone, or its pid now another process's), a staging folder
// whose marker was moved out beside it too; the entries of a running one, of
// another machine, a staging folder without its marker, and the operator's
// own files of similar names stay.
TEST_F(SharedFleetTest, LeftoversOfEndedTransfersOfThisHostAreRemoved) {
  QProcess ended;
  ended.start("true");
  ASSERT_TRUE(ended.waitForStarted());
  const QString dead = QString::number(ended.processId());  // 0 once it has ended
  ASSERT_TRUE(ended.waitForFinished());
  ASSERT_GT(dead.toLongLong(), 0);
  ASSERT_FALSE(QFileInfo::exists("/proc/" + dead));
  const QString host = mLibrary::SideHost(), self = QString::number(::getpid());
  const QString outside = env_->root() + "/outside/";
  QDir().mkpath(outside);
  QFile::copy(LogPath(local_, 1), outside + "keep.dat");
  QStringList stale = {
      ".Log." + host + "." + dead + ".k2x",
      ".ZyFleet.dat." + host + "." + dead + ".a1",
      ".orvane-place." + host + "." + dead + ".b2",
      ".orvane-place-log." + host + "." + dead + ".c3",
      ".orvane-probexxxx." + host + "." + dead + ".d4-journal",
      ".Log." + host + "." + dead + ".link",
  };
  QStringList staleInLog = {".0000001.dat." + host + "." + dead + ".e5"};
  QStringList kept = {
      ".ZyFleet.dat." + host + "." + self + ".f6",   // this process: running
      ".ZyFleet.dat.otherpc." + dead + ".g7",         // another host
      ".ZyFleet.dat.backup",                          // the operator's
      "Log." + host + "." + dead + ".h8",
      ".Log." + host + "." + dead,
      ".Log." + host + ".1.backup",                   // the operator's; process 1 runs
  };
  // Names of the present form: this machine, the process and its start.
  const QString machine = mLibrary::SideMachine();
  const qint64 start = mLibrary::ProcessStartTime(::getpid());
  ASSERT_GT(start, 0);
  const QString own = machine + "." + self + "." + QString::number(start);
  const QString reused = machine + "." + self + "." + QString::number(start + 1);  // the pid, another process
  const QString gone = machine + "." + dead + "." + QString::number(start);
  const QString elsewhere = (machine == "0123456789abcdef0123456789abcdef" ? "fedcba9876543210fedcba9876543210"
                                                                           : "0123456789abcdef0123456789abcdef") +
                            QString(".") + dead + "." + QString::number(start);
  const QStringList marked = {".Log." + gone + ".00000000000e3", ".Log." + gone + ".00000000000n8\n"};
  stale += QStringList{".ZyFleet.dat." + gone + ".00000000000a1",
                       ".orvane-probexx." + reused + ".00000000000c2-journal",
                       // the side file of a staged copy, as earlier versions made it
                       "..ZyFleet.dat." + gone + ".00000000000a2." + gone + ".00000000000a3",
                       // a staging folder whose removal was cut short, its marker moved out beside it
                       ".Log." + gone + ".00000000000p9", ".orvane-staged." + gone + ".00000000000p9"} +
           marked.mid(0, 1);
  // A log kept aside, and the marker of a staging folder that became Log/.
  staleInLog += QStringList{".0000002.dat." + reused + ".00000000000g4", ".Log." + gone + ".00000000000g5"};
  kept += QStringList{
      ".ZyFleet.dat." + own + ".00000000000i5",  // this process: running
      ".Log." + own + ".00000000000q1", ".orvane-staged." + own + ".00000000000q1",
      ".Log." + gone + ".00000000000k6",         // a staging folder without its marker
      ".ZyFleet.dat." + elsewhere + ".00000000000m7",
      ".ZyFleet.dat." + gone + ".short",
      // Look-alikes with a line end after the name.
      ".ZyFleet.dat." + gone + ".00000000000m8\n",
      marked.last(),
  };
  for (const QString& folder : {local_, server_}) {
    for (const QString& name : stale + kept) {
      if (name.endsWith(".link")) {
        ASSERT_TRUE(QFile::link(QDir::cleanPath(outside), folder + name));
      } else if (name.startsWith(".Log.")) {
        QDir().mkpath(folder + name + "/sub");
        QFile::copy(LogPath(local_, 2), folder + name + "/sub/0000002.dat");
        if (marked.contains(name)) {
          QFile marker(folder + name + "/" + name);
          ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        }
      } else {
        QFile f(folder + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      }
    }
    QDir().mkpath(folder + "Log");
    for (const QString& name : staleInLog) {
      QFile f(folder + "Log/" + name);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
  }
  Dialog().chkDelete->setChecked(false);
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully"});
  for (const QString& folder : {local_, server_}) {
    SCOPED_TRACE(folder.toStdString());
    QStringList expected = kept + QStringList{"Log", "ZyFleet.dat"};
    expected.sort();
    EXPECT_EQ(Entries(folder), expected);
    EXPECT_EQ(Entries(folder + "Log"), (QStringList{"0000001.dat", "0000002.dat"}));
  }
  EXPECT_EQ(Entries(outside), QStringList{"keep.dat"});
}

// A back-end that appears after the save, with a settings file that can no
// longer be written: the location cannot be put back, so the destination
// stays whole where the setting points, and the dialog follows the setting.
TEST_F(SharedFleetTest, ALocationThatCannotBePutBackKeepsBothCopies) {
  const auto before = Snapshot(local_);
  const QString settings = mLibrary::SettingsFilePath(QLatin1String(settingskeys::kAppOrvane));
  WriteAt("saved", [&] {
    running_ = true;
    // The file can be read no more, nor written.
    QFile::remove(settings);
    QDir().mkpath(settings);
  });
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(),
            (QStringList{frmLocation::kRunningText,
                         "FleetDB not moved\n" + settings +
                             ": the old location could not be put back (a back-end started while the fleet "
                             "was being transferred); the fleet is now in " +
                             server_ + ", and the copy in " + local_ + " is kept whole as well"}));
  EXPECT_EQ(Snapshot(server_), before);
  EXPECT_EQ(Snapshot(local_), before);
  EXPECT_EQ(mLibrary::FleetFolder, server_);
  EXPECT_FALSE(mLibrary::FleetIsLocal);
  EXPECT_EQ(statusCalls_, 1);
  EXPECT_FALSE(Dialog().lblActual[1]->isHidden());
}

// Moved from a share: the operator is told to point the other PCs at the
// new folder.
TEST_F(SharedFleetTest, AFleetMovedFromAShareAsksToPointTheOtherPCsThere) {
  const QString share = env_->root() + "/share/";
  QDir().mkpath(share);
  MakeFleet(share, {{1, "ZYK01", "100", "2024-01-01 10:00:00", 2}});
  WriteLog(share, 1, 1);
  QDir(local_).removeRecursively();
  QDir().mkpath(local_);
  mLibrary::FleetFolder = share;
  mLibrary::FleetIsLocal = false;
  ui_->Answer(mUi::Answer::Yes);
  Dialog().cmdLocal_Click();
  EXPECT_EQ(ui_->Texts().last(),
            "FleetDB restored successfully\nOther PCs that record into this fleet still name " + share +
                " in their \"Backend\" setting: point them at " + local_ +
                "; what they write into the old folder is not carried over.");
  EXPECT_EQ(LogTag(local_, 1), 1);
}

// What a copy/move or merge placed is taken away or replaced by another
// program: before the first removal the whole source stays (the location
// put back); once removals have begun only that file stays, named.
TEST_F(SharedFleetTest, ACopyNoLongerWhereItWasPlacedKeepsItsSource) {
  enum class Then { Fails, PutBack, KeptNamed };
  struct Case {
    const char* what;
    bool merge;
    bool emptyLog;  // the destination holds an empty Log/ from the start
    const char* point;
    std::function<void(const QString& server)> act;
    Then then;
    QString lost;  // relative to the server folder
  };
  const auto removeStaging = [](const QString& server) {
    for (const QString& name : QDir(server).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
      if (name.startsWith(".Log.")) QDir(server + name).removeRecursively();
  };
  const Case cases[] = {
      {"staging folder gone, an empty Log/ there", false, true, "copied", removeStaging, Then::Fails, ""},
      {"moved database replaced", false, false, "saved",
       [](const QString& server) { ReplaceWithItsCopy(server + "ZyFleet.dat"); }, Then::PutBack, "ZyFleet.dat"},
      {"moved log removed", false, false, "saved",
       [](const QString& server) { QFile::remove(LogPath(server, 2)); }, Then::PutBack, "Log/0000002.dat"},
      {"moved log replaced after the database went", false, false, "removal",
       [](const QString& server) { ReplaceWithItsCopy(LogPath(server, 2)); }, Then::KeptNamed, "Log/0000002.dat"},
      {"merged-into database replaced", true, false, "saved",
       [](const QString& server) { ReplaceWithItsCopy(server + "ZyFleet.dat"); }, Then::PutBack, "ZyFleet.dat"},
      {"merged log removed", true, false, "saved",
       [](const QString& server) { QFile::remove(LogPath(server, 6)); }, Then::PutBack, "Log/0000006.dat"},
      {"merged log replaced after the database went", true, false, "removal",
       [](const QString& server) { ReplaceWithItsCopy(LogPath(server, 7)); }, Then::KeptNamed, "Log/0000007.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.merge) MakeServerFleet();
    if (c.emptyLog) QDir().mkpath(server_ + "Log");
    const auto before = Snapshot(local_);
    WriteAt(c.point, [&] { c.act(server_); });
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    const QStringList texts = ui_->Texts();
    ASSERT_FALSE(texts.isEmpty());
    switch (c.then) {
      case Then::Fails:
        EXPECT_TRUE(texts.last() == "FleetDB not moved" && texts.first().contains(kLost))
            << texts.join(" | ").toStdString();
        EXPECT_EQ(Snapshot(local_), before);
        EXPECT_EQ(BackendSetting(), "<none>");
        EXPECT_TRUE(Snapshot(server_).isEmpty());
        break;
      case Then::PutBack:
        EXPECT_TRUE(texts.last().startsWith("FleetDB not moved\n" + server_ + c.lost + ": "))
            << texts.join(" | ").toStdString();
        EXPECT_EQ(Snapshot(local_), before);
        EXPECT_EQ(BackendSetting(), local_);
        EXPECT_EQ(mLibrary::FleetFolder, local_);
        // What the move placed is gone again; another program's file stays.
        if (!c.merge) {
          EXPECT_EQ(Snapshot(server_).keys(), c.lost == "ZyFleet.dat" ? QStringList{"ZyFleet.dat"} : QStringList());
        }
        break;
      case Then::KeptNamed:
        EXPECT_EQ(texts.last(), "FleetDB moved successfully");
        EXPECT_EQ(texts.size(), 2);
        EXPECT_TRUE(texts.first().contains(LogPath(local_, 2) + " (its copy at " + server_ + c.lost +
                                           " was removed or replaced)"))
            << texts.first().toStdString();
        EXPECT_EQ(Snapshot(local_).keys(), QStringList{"Log/0000002.dat"});
        EXPECT_EQ(Snapshot(local_).value("Log/0000002.dat"), before.value("Log/0000002.dat"));
        EXPECT_EQ(BackendSetting(), server_);
        break;
    }
    EXPECT_TRUE(HiddenEntries(server_).isEmpty()) << HiddenEntries(server_).join(" ").toStdString();
  }
}

// A share that gives files other inode numbers after a while (a FUSE mount
// without use_ino and noforget), shown by files and folders put in their own
// places anew: a placed log found so after the save puts the old location
// back and names that as the likely cause; a staging folder found so when
// the transfer fails is still the transfer's own and goes.
TEST_F(SharedFleetTest, AShareThatKeepsNoInodeNumbersIsNamedAsTheLikelyCause) {
  const QString cause = "most likely because the share does not keep inode numbers (a FUSE mount: mount it "
                        "with the options use_ino and noforget)";
  {
    SCOPED_TRACE("a placed log");
    const auto before = Snapshot(local_);
    WriteAt("saved", [&] { ReplaceWithItsCopy(LogPath(server_, 2)); });
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    const QString log = LogPath(server_, 2);
    EXPECT_EQ(ui_->Texts(),
              QStringList{"FleetDB not moved\n" + log + ": the file there shows another inode number than when it "
                          "was placed, " + cause + "\nThese entries in the destination show other inode numbers "
                          "than when this transfer made them, " + cause + "; they were left there:\n" + log});
    EXPECT_EQ(Snapshot(local_), before);
    EXPECT_EQ(BackendSetting(), local_);
    EXPECT_EQ(Snapshot(server_).keys(), QStringList{"Log/0000002.dat"});
  }
  {
    SCOPED_TRACE("the staging folder");
    TearDown();
    SetUp();
    WriteAt("copied", [&] {
      const QStringList staging = QDir(server_).entryList({".Log.*"}, QDir::Dirs | QDir::Hidden);
      ASSERT_EQ(staging.size(), 1);
      const QString folder = server_ + staging[0], anew = server_ + "anew";
      ASSERT_TRUE(QDir().mkdir(anew));
      for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        ASSERT_TRUE(QFile::rename(folder + "/" + name, anew + "/" + name));
      ASSERT_TRUE(QDir().rmdir(folder));
      ASSERT_TRUE(QFile::rename(anew, folder));
      running_ = true;  // and the transfer fails
    });
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    EXPECT_EQ(ui_->Texts(), (QStringList{frmLocation::kRunningText, "FleetDB not moved"}));
    EXPECT_TRUE(Entries(server_).isEmpty()) << Entries(server_).join(" ").toStdString();
  }
  {
    SCOPED_TRACE("the staged database");
    TearDown();
    SetUp();
    running_ = false;
    QString staged;
    WriteAt("copied", [&] {
      const QStringList side = QDir(server_).entryList({".ZyFleet.dat.*"}, QDir::Files | QDir::Hidden);
      ASSERT_EQ(side.size(), 1);
      staged = server_ + side[0];
      ReplaceWithItsCopy(staged);
    });
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    EXPECT_EQ(ui_->Texts(), (QStringList{"Operation Failed (Fleet), (Err:2)\n" + server_ + "ZyFleet.dat: its copy " +
                                             staged + " shows another inode number than when it was made, " + cause,
                                         "FleetDB not moved"}));
    EXPECT_TRUE(Entries(server_).isEmpty()) << Entries(server_).join(" ").toStdString();
  }
  {
    SCOPED_TRACE("a merge's destination");
    TearDown();
    SetUp();
    running_ = false;
    MakeServerFleet();
    WriteAt("placed", [&] { ReplaceWithItsCopy(server_ + "ZyFleet.dat"); });
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB not moved\n" + server_ +
                                        "ZyFleet.dat: the fleet database merged into shows another inode number than "
                                        "when the transfer began, " + cause});
    EXPECT_EQ(BackendSetting(), "<none>");
    EXPECT_TRUE(QFile::exists(local_ + "ZyFleet.dat"));
  }
}

// Two moves into one destination started together (two PCs setting up one
// share): one places its fleet, the other ends with its source kept; each
// fleet lies whole in exactly one place.
TEST_F(SharedFleetTest, TwoMovesIntoOneFolderLeaveEachFleetWholeInOnePlace) {
  struct Case {
    const char* what;
    bool emptyLog;
  };
  for (const Case& c : {Case{"an empty folder", false}, Case{"a folder with an empty Log/", true}}) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const QString other = env_->root() + "/other/";
    MakeFleet(other, {{1, "QX8", "C3", "2022-03-03 10:00:00", 9}, {4, "QX8", "C4", "2022-03-04 10:00:00", 8}});
    WriteLog(other, 1, 41);
    WriteLog(other, 4, 44);
    if (c.emptyLog) QDir().mkpath(server_ + "Log");
    const QMap<QString, QMap<QString, QByteArray>> before{{local_, Snapshot(local_)}, {other, Snapshot(other)}};
    const QMap<QString, QList<Charge>> charges{{local_, Charges(local_)}, {other, Charges(other)}};

    fleettransfer::Transfer::Hooks hooks;
    hooks.BackEndRuns = [] { return false; };
    hooks.SaveLocation = [](const QString&) { return true; };
    fleettransfer::Transfer a(local_, server_, true, hooks), b(other, server_, true, hooks);
    QEventLoop loop;
    for (fleettransfer::Transfer* job : {&a, &b})
      QObject::connect(job, &fleettransfer::Transfer::Finished, &loop, [&] {
        if (!a.Running() && !b.Running()) loop.quit();
      });
    a.Start();
    b.Start();
    loop.exec();

    using Outcome = fleettransfer::Transfer::Outcome;
    const bool one = (a.Result() == Outcome::Done) != (b.Result() == Outcome::Done);
    EXPECT_TRUE(one) << a.FailureReason().toStdString() << " / " << b.FailureReason().toStdString();
    if (!one) continue;
    fleettransfer::Transfer& won = a.Result() == Outcome::Done ? a : b;
    fleettransfer::Transfer& lost = a.Result() == Outcome::Done ? b : a;
    const QString winner = &won == &a ? local_ : other, loser = &won == &a ? other : local_;
    EXPECT_EQ(lost.Result(), Outcome::Failed);
    EXPECT_EQ(lost.FailureReason(), server_ + kAppeared);
    EXPECT_EQ(Snapshot(loser), before[loser]);
    EXPECT_TRUE(Snapshot(winner).isEmpty());
    EXPECT_EQ(Charges(server_), charges[winner]);
    QMap<QString, QByteArray> logs = Snapshot(server_);
    logs.remove("ZyFleet.dat");
    QMap<QString, QByteArray> winnerLogs = before[winner];
    winnerLogs.remove("ZyFleet.dat");
    EXPECT_EQ(logs, winnerLogs);
    EXPECT_TRUE(HiddenEntries(server_).isEmpty()) << HiddenEntries(server_).join(" ").toStdString();
  }
}

// A merge places the log of a charge it adds only where no file lies: a
// file there (a log left by a charge deleted elsewhere, or another fleet's)
// stays, and the source with it; the charges the merge added whose logs it
// could not place are taken back. Where the destination is held by another
// program then, they stay, named (a row whose log name holds that file as
// well), and a run again completes them.
TEST_F(SharedFleetTest, AMergePlacesNoLogOverAFileItDidNotMake) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "the destination held" : "taken back");
    TearDown();
    SetUp();
    MakeServerFleet();
    WriteLog(server_, 6, 66);  // where the first added charge's log goes
    const auto local = Snapshot(local_);
    const QByteArray there = Snapshot(server_).value("Log/0000006.dat");
    localdb::Connection other;
    if (held) {
      // From the step that wrote the window of rows on.
      reached_ = [&, steps = 0](const char* at) mutable {
        if (std::strcmp(at, "step") == 0 && ++steps == 3) {
          ASSERT_TRUE(other.Open(server_ + "ZyFleet.dat", localdb::Journal::Shared));
          ASSERT_TRUE(other.Execute("BEGIN IMMEDIATE"));
        }
      };
    }
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    other.Close();
    const QString text = "FleetDB not moved\n" + server_ +
                         "Log/0000006.dat: a file lies there for a charge the destination did not hold; the merge "
                         "does not replace what it did not make. Move it away and try again.";
    EXPECT_EQ(Snapshot(server_).value("Log/0000006.dat"), there);
    EXPECT_EQ(Snapshot(local_), local);
    EXPECT_EQ(BackendSetting(), "<none>");
    const Charge own{5, "QX8", "B1", "2023-05-05 08:00:00", 1};
    if (!held) {
      EXPECT_EQ(ui_->Texts(), QStringList{text});
      EXPECT_EQ(Charges(server_), QList<Charge>{own});
      continue;
    }
    EXPECT_EQ(ui_->Texts(), QStringList{text + "\nThese charges were merged without their logs and could not be "
                                               "taken back (database is locked); running the transfer again "
                                               "completes them:\nQX8 #A7 logged on 2024-02-03 23:59:59\nZYK01 "
                                               "#100 logged on 2024-01-01 10:00:00\nThese of them stand on a file "
                                               "that is not their log; move it away before running the transfer "
                                               "again:\nZYK01 #100 logged on 2024-01-01 10:00:00: " +
                                               LogPath(server_, 6)});
    EXPECT_EQ(Charges(server_), (QList<Charge>{own, {6, "ZYK01", "100", "2024-01-01 10:00:00", 2},
                                               {7, "QX8", "A7", "2024-02-03 23:59:59", 3}}));
    ASSERT_TRUE(QFile::remove(LogPath(server_, 6)));
    reached_ = nullptr;
    ui_->ClearShown();
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully"});
    EXPECT_EQ(Charges(server_).size(), 3);
    EXPECT_EQ(LogTag(server_, 6), 1);
    EXPECT_EQ(LogTag(server_, 7), 2);
  }
}

// A source database or log that another program put into WAL mode: refused
// before anything is written, move and merge alike.
TEST_F(SharedFleetTest, AWalSourceIsRefusedBeforeAnythingIsWritten) {
  for (const bool merge : {false, true})
    for (const bool log : {false, true}) {
      SCOPED_TRACE(std::string(merge ? "merge" : "move") + (log ? ", a log" : ", the database"));
      TearDown();
      SetUp();
      if (merge) MakeServerFleet();
      const QString wal = log ? LogPath(local_, 2) : local_ + "ZyFleet.dat";
      {
        localdb::Connection conn;
        ASSERT_TRUE(conn.Open(wal, localdb::Journal::Local));
      }
      const auto local = Snapshot(local_), server = Snapshot(server_);
      const QList<Charge> charges = Charges(local_);
      ui_->Folder(server_);
      Dialog().cmdServer_Click();
      const QString reason = wal + kWal;
      // A copy or move tells the reason in its first box alone.
      const QStringList expected =
          merge ? QStringList{"FleetDB not moved\n" + reason}
                : QStringList{QString(log ? "Operation Failed (Logs), (Err:22)\n" : "Operation Failed (Fleet), (Err:22)\n") +
                                  reason,
                              "FleetDB not moved"};
      EXPECT_EQ(ui_->Texts(), expected);
      EXPECT_EQ(Snapshot(server_), server);
      EXPECT_EQ(Snapshot(local_), local);
      EXPECT_EQ(Charges(local_), charges);
      EXPECT_EQ(BackendSetting(), "<none>");
    }
}

// Another program writes into the placed database before the final check
// (a back-end of a PC already pointed there, a second transfer merging into
// it): the copy or move ends done, and that charge stays beside the
// transfer's. Should the transfer fail after all (a back-end of this PC
// started), that database is in use: it stays with the logs of its charges,
// named, and the source stays whole.
TEST_F(SharedFleetTest, AChargeAnotherProgramAddsToThePlacedDatabaseStays) {
  const struct {
    const char* what;
    bool move, backEnd;
  } cases[] = {{"copy", false, false}, {"move", true, false}, {"move, then a back-end starts", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const auto before = Snapshot(local_);
    reached_ = [&](const char* at) {
      if (std::strcmp(at, "placed") == 0) AddCharge(server_, 40, 44);
      if (std::strcmp(at, "saved") == 0) running_ = c.backEnd;
    };
    Dialog().chkDelete->setChecked(c.move);
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    if (c.backEnd) {
      EXPECT_EQ(ui_->Texts(), (QStringList{frmLocation::kRunningText,
                                           "FleetDB not moved\na back-end started while the fleet was being "
                                           "transferred\nThese entries in the destination were changed by "
                                           "another program after this transfer made them; they were left there:\n" +
                                               server_ + "ZyFleet.dat\n" + server_ +
                                               "Log (the logs of its charges, kept with it)"}));
      EXPECT_EQ(BackendSetting(), local_);
    } else {
      EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully"});
      EXPECT_EQ(BackendSetting(), server_);
    }
    EXPECT_EQ(Charges(server_), (QList<Charge>{{1, "ZYK01", "100", "2024-01-01 10:00:00", 2},
                                               {2, "QX8", "A7", "2024-02-03 23:59:59", 3},
                                               {40, "ZYK09", "900", "2024-06-01 10:00:00", 1}}));
    EXPECT_EQ(LogTag(server_, 1), 1);
    EXPECT_EQ(LogTag(server_, 2), 2);
    EXPECT_EQ(LogTag(server_, 40), 44);
    if (c.move && !c.backEnd) {
      EXPECT_TRUE(Snapshot(local_).isEmpty());
    } else {
      EXPECT_EQ(Snapshot(local_), before);
    }
  }
}

// A claim at the destination's database name (a short file that names the
// transfer placing a fleet there, where the file system can place nothing
// without replacing): one whose owner is proved gone is removed and the
// transfer goes on; a running owner's stops it, named with its PC, its time
// and what to do; a file that is not exactly a claim is another's and
// stays; an empty file is named as what a killed claim leaves.
TEST_F(SharedFleetTest, AClaimAtTheDestinationGoesOnlyWhenItsOwnerIsGone) {
  QProcess ended;
  ended.start("true");
  ASSERT_TRUE(ended.waitForStarted());
  const QString dead = QString::number(ended.processId());
  ASSERT_TRUE(ended.waitForFinished());
  const qint64 start = mLibrary::ProcessStartTime(::getpid());
  const QString machine = mLibrary::SideMachine();
  const QByteArray gone = ("orvane-claim " + machine + "." + dead + "." + QString::number(start) +
                           ".00000000000a1").toLatin1();
  const QByteArray running = ("orvane-claim " + machine + "." + QString::number(::getpid()) + "." +
                              QString::number(start) + ".00000000000b2").toLatin1();
  enum class Then { Moved, Claimed, NotADatabase, Empty };
  const struct {
    const char* what;
    QByteArray bytes;
    Then then;
  } cases[] = {
      {"its owner gone", gone, Then::Moved},
      {"its owner running", running, Then::Claimed},
      {"a line after it", gone + "\n", Then::NotADatabase},
      {"empty (a claim killed before it was written)", QByteArray(), Then::Empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const QString db = server_ + "ZyFleet.dat";
    {
      QFile f(db);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.bytes);
    }
    // A claim of the earlier form names no host: this machine's is named.
    const QString claimed = db + ": another transfer is placing a fleet there, from the PC " + mLibrary::SideHost() +
                            " since " + QFileInfo(db).lastModified().toString("yyyy-MM-dd HH:mm:ss") +
                            "; if no transfer is running on that PC, remove the file " + db;
    // The reason of a copy or move in its first box alone.
    const QStringList texts[] = {
        {"FleetDB moved successfully"},
        {"Operation Failed (Fleet), (Err:16)\n" + claimed, "FleetDB not moved"},
        {"FleetDB not moved\n" + db +
         " is not a whole fleet database (file is not a database). Remove it, or choose another folder."},
        {"FleetDB not moved\n" + db +
         " is an empty file, most likely left by a transfer that was interrupted: remove it and run again"},
    };
    const auto before = Snapshot(local_);
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    EXPECT_EQ(ui_->Texts(), texts[int(c.then)]);
    if (c.then == Then::Moved) {
      EXPECT_EQ(Charges(server_).size(), 2);
      EXPECT_EQ(LogTag(server_, 2), 2);
    } else {
      EXPECT_EQ(Snapshot(server_), (QMap<QString, QByteArray>{{"ZyFleet.dat", c.bytes}}));
      EXPECT_EQ(Snapshot(local_), before);
      EXPECT_TRUE(HiddenEntries(server_).isEmpty());
    }
  }
}

// The marks of runs taken back in the Log/ of folder.
QStringList TakenMarks(const QString& folder) {
  return QDir(folder + "Log").entryList({".orvane-taken.*"}, QDir::Files | QDir::Hidden);
}

// The tables of the fleet database in folder besides Datalog.
QStringList SideTablesOf(const QString& folder) {
  localdb::Connection conn;
  QList<QVariantList> rows;
  if (!conn.OpenReadOnly(folder + "ZyFleet.dat") ||
      !conn.Execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' AND "
                    "name <> 'Datalog'",
                    {}, &rows))
    return {"?"};
  QStringList names;
  for (const QVariantList& row : std::as_const(rows)) names.append(row.value(0).toString());
  return names;
}

// Another PC's fleet in folder: its charges, each with a log tagged 60 + ID.
void TheirFleet(const QString& folder, const QList<Charge>& theirs) {
  MakeFleet(folder, theirs);
  for (const Charge& c : theirs) WriteLog(folder, c.id, 60 + c.id);
}

// Another PC's fleet of three charges of its own.
QList<Charge> TheirThree() {
  return {{1, "QX7", "W1", "2022-01-01 08:00:00", 4},
          {2, "QX7", "W2", "2022-01-02 08:00:00", 5},
          {3, "QX7", "W3", "2022-01-03 08:00:00", 6}};
}

// Another PC's fleet: charge 1 of the local fleet (other cycles), and two more.
QList<Charge> TheirsWithChargeOne() {
  return {{1, "ZYK01", "100", "2024-01-01 10:00:00", 7},
          {2, "QX7", "W2", "2022-01-02 08:00:00", 5},
          {3, "QX7", "W3", "2022-01-03 08:00:00", 6}};
}

// When the run recorded in the fleet of folder began, as refusals name it.
QString RunStarted(const QString& folder) {
  localdb::Connection conn;
  QList<QVariantList> rows;
  if (!conn.OpenReadOnly(folder + "ZyFleet.dat") || !conn.Execute("SELECT Started FROM TransferRuns", {}, &rows) ||
      rows.isEmpty())
    return QString();
  return QDateTime::fromSecsSinceEpoch(rows[0][0].toLongLong()).toString("yyyy-MM-dd HH:mm:ss");
}

// The transfer program started as another PC would run it (another machine
// ID and host name, share_shim.c) from src into dst, copying or merging, or
// moving or merging and removing the source (move), killed or stopped at
// points as the program takes them; then, as the same monitor's next
// transfer, one from then.first with the points then.second.
void StartAsAnotherPc(QProcess& p, const QString& src, const QString& dst, const QString& points, bool move = false,
                      const std::pair<QString, QString>& then = {}) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LD_PRELOAD", ORVANE_SHARE_SHIM);
  env.insert("ORVANE_MACHINE_ID", mLibrary::SideMachine() == "0123456789abcdef0123456789abcdef"
                                      ? "fedcba9876543210fedcba9876543210"
                                      : "0123456789abcdef0123456789abcdef");
  env.insert("ORVANE_HOST", "workshop-pc-2");
  p.setProcessEnvironment(env);
  QStringList args{src, dst, src + "../other-location", move ? "1" : "0", points};
  if (!then.first.isEmpty()) args << then.first << then.second;
  p.start(ORVANE_KILL_PROGRAM, args);
}

// Its exit code once it ended, or -1 when it was killed; its output.
int Ended(QProcess& p, QString* output = nullptr) {
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
  }
  const QString said = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
  if (output) *output = said;
  if (p.exitStatus() == QProcess::CrashExit) return -1;
  if (p.exitCode() != 0 && !output) ADD_FAILURE() << said.toStdString();
  return p.exitCode();
}

// The transfer program run as another PC to its end, or killed at points;
// its exit code, or -1 when it was killed.
int TransferAsAnotherPc(const QString& src, const QString& dst, const QString& points, bool move = false) {
  QProcess p;
  StartAsAnotherPc(p, src, dst, points, move);
  return Ended(p);
}

// A transfer program stopped, continued: it fails, saying that this PC took
// its merge into fleet back.
void ContinuedItSaysItWasTakenBack(QProcess& p, const QString& fleet) {
  ::kill(static_cast<pid_t>(p.processId()), SIGCONT);
  QString said;
  EXPECT_EQ(Ended(p, &said), 1);
  EXPECT_TRUE(said.contains(fleet + "ZyFleet.dat: the PC " + QSysInfo::machineHostName() + " took this merge back"))
      << said.toStdString();
}

// Another PC's merge into the server, killed once its first window of rows
// was committed (before their logs): this PC's merge there is refused,
// naming that PC and since when its merge runs; once the operator confirms,
// the charges it inserted without their logs are taken back with its
// records, and this PC's merge goes through; that PC's merge run again then
// completes.
TEST_F(SharedFleetTest, AnotherPcsMergeIsNamedAndWhatItLeftCanBeTakenBack) {
  const QString other = env_->root() + "/other/";
  const QList<Charge> theirs = TheirThree();
  TheirFleet(other, theirs);
  MakeServerFleet();
  ASSERT_EQ(TransferAsAnotherPc(other, server_, "kill:window"), -1);
  localdb::Connection conn;
  QList<QVariantList> rows;
  ASSERT_TRUE(conn.OpenReadOnly(server_ + "ZyFleet.dat"));
  ASSERT_TRUE(conn.Execute("SELECT Host, Started FROM TransferRuns", {}, &rows))
      << conn.LastError().description.toStdString();
  conn.Close();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0][0].toString(), "workshop-pc-2");
  const QString since =
      QDateTime::fromSecsSinceEpoch(rows[0][1].toLongLong()).toString("yyyy-MM-dd HH:mm:ss");
  const QString db = server_ + "ZyFleet.dat";
  const QString refusal =
      db + ": a merge from the PC workshop-pc-2 since " + since +
      " has not completed and inserted these charges; 3 of them are without their logs: ID 6, ID 7, ID 8. Run that "
      "merge again first, on that PC; if no transfer is running there, or that PC is gone for good, what it left can "
      "be taken back here";
  const QString question = refusal + "\n\nThe merge from the PC workshop-pc-2 inserted these charges without their "
                           "logs:\n" + db + " (ID 6)\n" + db + " (ID 7)\n" + db + " (ID 8)\n\nTake them back now? "
                           "Do so only if no transfer is running on that PC. Their source charges stay where they "
                           "are; running that merge again on that PC adds them again.";
  const auto before = Snapshot(server_);

  ui_->Answer(mUi::Answer::No);
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(), (QStringList{question, "FleetDB not moved\n" + refusal}));
  EXPECT_EQ(Snapshot(server_), before);

  ui_->ClearShown();
  ui_->Answer(mUi::Answer::Yes);
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(),
            (QStringList{question, "FleetDB not moved\n" + refusal +
                                       "\nThese charges that the merge from the PC workshop-pc-2 inserted without "
                                       "their logs were taken back (their source charges stay where they are), and "
                                       "the charges it wrote into have their own values back; run this transfer "
                                       "again:\n" +
                                       db + " (ID 6)\n" + db + " (ID 7)\n" + db + " (ID 8)"}));
  EXPECT_EQ(Charges(server_), (QList<Charge>{{5, "QX8", "B1", "2023-05-05 08:00:00", 1}}));
  EXPECT_EQ(SideTablesOf(server_), QStringList());
  // The run's mark stays until that PC finds its run gone.
  EXPECT_EQ(TakenMarks(server_).size(), 1);

  ui_->ClearShown();
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully"});

  // That PC's merge, run again, completes.
  ASSERT_EQ(TransferAsAnotherPc(other, server_, "0"), 0);
  const QList<Charge> all = Charges(server_);
  EXPECT_EQ(all.size(), 6);
  for (const Charge& c : theirs + QList<Charge>{{1, "ZYK01", "100", "2024-01-01 10:00:00", 2},
                                                {2, "QX8", "A7", "2024-02-03 23:59:59", 3}}) {
    const Charge found = Find(server_, c.model, c.serno);
    EXPECT_EQ(found.cycles, c.cycles) << c.serno.toStdString();
    EXPECT_EQ(LogTag(server_, found.id), c.model == "QX7" ? 60 + c.id : c.id) << c.serno.toStdString();
  }
  EXPECT_EQ(SideTablesOf(server_), QStringList());
  EXPECT_EQ(HiddenEntries(server_), QStringList());
}

// Another PC's merge killed once it placed its logs, before its entries
// went: nothing of it lacks a log, and the operator may drop its records.
TEST_F(SharedFleetTest, AnotherPcsMergeWhoseChargesHaveTheirLogsHasItsRecordsDropped) {
  const QString other = env_->root() + "/other/";
  const QList<Charge> theirs = TheirThree();
  TheirFleet(other, theirs);
  const auto placed = [this] {
    return LogTag(server_, 6) == 61 && LogTag(server_, 7) == 62 && LogTag(server_, 8) == 63 &&
           SideTablesOf(server_).size() == 2;
  };
  for (int k = 1; k < 20 && !placed(); ++k) {
    QDir(server_).removeRecursively();
    MakeServerFleet();
    if (TransferAsAnotherPc(other, server_, QStringLiteral("kill:window+%1").arg(k)) != -1) break;
  }
  ASSERT_TRUE(placed());
  const QString refusal =
      server_ + "ZyFleet.dat: a merge from the PC workshop-pc-2 since " + RunStarted(server_) +
      " has not completed and inserted these charges; none of them is without its log: ID 6, ID 7, ID 8. Run that "
      "merge again first, on that PC; if no transfer is running there, or that PC is gone for good, what it left can "
      "be taken back here";
  ui_->Answer(mUi::Answer::Yes);
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(),
            (QStringList{refusal + "\n\nEach charge the merge from the PC workshop-pc-2 inserted has its log now. "
                                   "Drop its records now, the charges it wrote into getting their own values back? "
                                   "Do so only if no transfer is running on that PC.",
                         "FleetDB not moved\n" + refusal +
                             "\nThe merge from the PC workshop-pc-2 has no charges without their logs any more; its "
                             "records were dropped and the charges it wrote into have their own values back. Run "
                             "this transfer again."}));
  EXPECT_EQ(Charges(server_).size(), 4);
  EXPECT_EQ(LogTag(server_, 8), 63);
  EXPECT_EQ(SideTablesOf(server_), QStringList());
}

// Another PC's merge into this PC's fleet killed part-way leaves its records
// there (the side tables, a pair file of a row the fleet held): the dialog
// asks at once whether to take them back; a copy or move of the fleet is
// refused, naming that merge, and asks the same, until that PC runs it
// again; then the copy is done and carries none of them, nor a claim at a
// log's name.
TEST_F(SharedFleetTest, AFleetWithAKilledMergesRecordsIsCopiedOnlyOnceItIsRunAgain) {
  const QString other = env_->root() + "/other/";
  TheirFleet(other, TheirsWithChargeOne());
  // Another PC's merge into this fleet, killed after its logs: its records
  // stay in this fleet until that PC runs it again.
  ASSERT_EQ(TransferAsAnotherPc(other, local_, "kill:copied"), -1);
  ASSERT_EQ(SideTablesOf(local_).size(), 2);
  ASSERT_FALSE(QDir(local_ + "Log").entryList({".orvane-held.*"}, QDir::Files | QDir::Hidden).isEmpty());
  const QString refusal = local_ + "ZyFleet.dat: a merge from the PC workshop-pc-2 since " + RunStarted(local_) +
                          " has not completed and inserted these charges; none of them is without its log: ID 3, "
                          "ID 4. Run that merge again first, on that PC; if no transfer is running there, or that "
                          "PC is gone for good, what it left can be taken back here";
  const QString question = refusal + "\n\nEach charge the merge from the PC workshop-pc-2 inserted has its log now. "
                                     "Drop its records now, the charges it wrote into getting their own values "
                                     "back? Do so only if no transfer is running on that PC.";
  Dialog();
  EXPECT_EQ(ui_->Texts(), QStringList{question});
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    ui_->ClearShown();
    Dialog().chkDelete->setChecked(move);
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    EXPECT_EQ(ui_->Texts(),
              (QStringList{"Operation Failed (Fleet), (Err:16)\n" + refusal, question, "FleetDB not moved"}));
    EXPECT_EQ(Charges(local_).size(), 4);
    EXPECT_EQ(SideTablesOf(local_).size(), 2);
    EXPECT_EQ(Entries(server_), QStringList());
  }

  ASSERT_EQ(TransferAsAnotherPc(other, local_, "0"), 0);
  // Another PC's transfer placing a log into the fleet.
  QFile claim(local_ + "Log/0000099.dat");
  ASSERT_TRUE(claim.open(QIODevice::WriteOnly));
  claim.write("orvane-claim fedcba9876543210fedcba9876543210.4242.99.00000000000c3 workshop-pc-2");
  claim.close();
  ui_->ClearShown();
  Dialog().chkDelete->setChecked(false);
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully"});
  EXPECT_EQ(Charges(server_).size(), 4);
  EXPECT_EQ(LogTag(server_, 1), 61);
  EXPECT_EQ(SideTablesOf(server_), QStringList());
  EXPECT_EQ(HiddenEntries(server_), QStringList());
  EXPECT_FALSE(QFile::exists(server_ + "Log/0000099.dat"));
}

// Another PC's merge into this PC's fleet, killed once it wrote into the
// fleet's charge 1 (its pair written) and inserted charges without their
// logs, and that PC gone for good: the take-back is reached from the
// dialog as it opens, and from a refused copy. After Yes charge 1 is its
// own again (values and log), the charges without their logs are gone, no
// record is left but the run's mark, and the copy is done.
TEST_F(SharedFleetTest, AnotherPcsRecordsInThisPcsFleetAreTakenBackWhole) {
  for (const bool atOpen : {true, false}) {
    SCOPED_TRACE(atOpen ? "as the dialog opens" : "from a refused copy");
    TearDown();
    SetUp();
    const QString other = env_->root() + "/other/";
    TheirFleet(other, TheirsWithChargeOne());
    // The window that writes into charge 1 comes once its pair is written.
    ASSERT_EQ(TransferAsAnotherPc(other, local_, "kill:pairs written+1"), -1);
    ASSERT_EQ(Find(local_, "ZYK01", "100").cycles, 7) << "charge 1 as that merge wrote it";
    ui_->Answer(atOpen ? mUi::Answer::Yes : mUi::Answer::No);
    Dialog();
    ASSERT_EQ(ui_->Texts().size(), atOpen ? 2 : 1);
    EXPECT_TRUE(ui_->Texts()[0].contains("Take them back now?")) << ui_->Texts()[0].toStdString();
    if (!atOpen) {
      ui_->ClearShown();
      ui_->Answer(mUi::Answer::OK);
      ui_->Answer(mUi::Answer::Yes);
      Dialog().chkDelete->setChecked(false);
      ui_->Folder(server_);
      Dialog().cmdServer_Click();
      ASSERT_EQ(ui_->Texts().size(), 3);
      EXPECT_TRUE(ui_->Texts()[0].startsWith("Operation Failed (Fleet), (Err:16)\n")) << ui_->Texts()[0].toStdString();
      EXPECT_TRUE(ui_->Texts()[1].contains("Take them back now?")) << ui_->Texts()[1].toStdString();
    }
    EXPECT_TRUE(ui_->Texts().last().contains("were taken back")) << ui_->Texts().last().toStdString();
    EXPECT_EQ(Charges(local_), (QList<Charge>{{1, "ZYK01", "100", "2024-01-01 10:00:00", 2},
                                              {2, "QX8", "A7", "2024-02-03 23:59:59", 3}}));
    EXPECT_EQ(LogTag(local_, 1), 1);
    EXPECT_EQ(SideTablesOf(local_), QStringList());
    EXPECT_EQ(HiddenEntries(local_), QStringList{local_ + "Log/" + TakenMarks(local_).value(0)});

    Dialog().chkDelete->setChecked(false);
    EXPECT_EQ(ToServer(), QStringList{"FleetDB moved successfully"});
    EXPECT_EQ(Charges(server_).size(), 2);
    EXPECT_EQ(HiddenEntries(server_), QStringList());
  }
}

// Another PC's merge-move from a fleet whose charges 2 and 3 lost their
// logs long ago, killed once everything was placed, that PC gone: a
// take-back confirmed here leaves those charges (they lack nothing; their
// source is on that PC), and the merge goes through.
TEST_F(SharedFleetTest, ATakeBackLeavesTheChargesWhoseSourceHadNoLog) {
  const QString other = env_->root() + "/other/";
  const QList<Charge> theirs = TheirThree();
  MakeFleet(other, theirs);
  WriteLog(other, 1, 61);
  MakeServerFleet();
  ASSERT_EQ(TransferAsAnotherPc(other, server_, "kill:placed", true), -1);
  ui_->Answer(mUi::Answer::Yes);
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  ASSERT_EQ(ui_->Texts().size(), 2);
  EXPECT_TRUE(ui_->Texts()[0].contains("inserted these charges; none of them is without its log: ID 6, ID 7, ID 8"))
      << ui_->Texts()[0].toStdString();
  EXPECT_EQ(Charges(server_).size(), 4);
  for (const Charge& c : theirs) EXPECT_EQ(Find(server_, c.model, c.serno).cycles, c.cycles) << c.serno.toStdString();
  EXPECT_EQ(SideTablesOf(server_), QStringList());
  EXPECT_EQ(ToServer(), QStringList{"FleetDB moved successfully"});
  EXPECT_EQ(Charges(server_).size(), 6);
}

// Another PC's merge that completed but kept its records (the destination
// held by another program from its save to its end): no PC is told that it
// "has not completed" nor offered to take it back, and the next transfer
// from here drops its records. Killed between its save and its mark, a
// merge-move keeps its source.
TEST_F(SharedFleetTest, AMergeThatCompletedIsNeverTakenForADeadOne) {
  const QString other = env_->root() + "/other/";
  TheirFleet(other, TheirsWithChargeOne());
  MakeServerFleetWithChargeOne();
  QProcess p;
  StartAsAnotherPc(p, other, server_, "placed", true);
  ASSERT_TRUE(testsupport::WaitFor([&] { return StateOf(p.processId()) == 'T'; }, 30000));
  localdb::Connection lock;
  ASSERT_TRUE(lock.Open(server_ + "ZyFleet.dat", localdb::Journal::Shared));
  ASSERT_TRUE(lock.Execute("BEGIN IMMEDIATE"));
  ::kill(static_cast<pid_t>(p.processId()), SIGCONT);
  ASSERT_EQ(Ended(p), 0);
  lock.Execute("ROLLBACK");
  lock.Close();
  EXPECT_FALSE(QFile::exists(other + "ZyFleet.dat"));
  ASSERT_EQ(SideTablesOf(server_).size(), 2) << "the records the busy save kept";
  EXPECT_FALSE(fleettransfer::Transfer::OtherPcMergeIn(server_).has_value());

  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully"});
  EXPECT_EQ(Find(server_, "ZYK01", "100").cycles, 2) << "this PC's charge, merged last";
  EXPECT_EQ(Find(server_, "QX7", "W2").cycles, 5);
  EXPECT_EQ(SideTablesOf(server_), QStringList());
  EXPECT_EQ(HiddenEntries(server_), QStringList());

  const QString again = env_->root() + "/again/", into = env_->root() + "/into/";
  TheirFleet(again, TheirsWithChargeOne());
  MakeFleet(into, {{5, "QX8", "B1", "2023-05-05 08:00:00", 1}});
  ASSERT_EQ(TransferAsAnotherPc(again, into, "kill:location saved", true), -1);
  EXPECT_TRUE(QFile::exists(again + "ZyFleet.dat"));
  EXPECT_EQ(Charges(into).size(), 4);
}

// A merge-move whose done mark cannot be written (something else lies at its
// name): merged and saved, but its source stays where it is, named with why.
TEST_F(SharedFleetTest, AMergeMoveWhoseDoneMarkCannotBeWrittenKeepsItsSource) {
  MakeServerFleetWithChargeOne();
  QString mark;
  WriteAt("location saved", [&] {
    localdb::Connection conn;
    QList<QVariantList> rows;
    ASSERT_TRUE(conn.OpenReadOnly(server_ + "ZyFleet.dat"));
    ASSERT_TRUE(conn.Execute("SELECT Owner FROM TransferRuns", {}, &rows));
    ASSERT_EQ(rows.size(), 1);
    mark = server_ + "Log/.orvane-done." + rows[0][0].toString();
    ASSERT_TRUE(QDir().mkdir(mark));
  });
  const QStringList texts = ToServer();
  reached_ = nullptr;
  ASSERT_FALSE(mark.isEmpty());
  ASSERT_EQ(texts.size(), 2) << texts.join("\n").toStdString();
  EXPECT_EQ(texts[0], "The fleet now lies in the new location, but the old copy could not be removed completely:\n" +
                          local_ + "ZyFleet.dat (the mark of the completed merge could not be written: " + mark +
                          ": Is a directory)");
  EXPECT_TRUE(texts[1].startsWith("FleetDB moved successfully")) << texts[1].toStdString();
  EXPECT_TRUE(QFile::exists(local_ + "ZyFleet.dat"));
  EXPECT_EQ(Charges(local_).size(), 2);
  EXPECT_EQ(LogTag(local_, 1), 1);
  EXPECT_EQ(LogTag(local_, 2), 2);
  EXPECT_EQ(Find(server_, "ZYK01", "100").cycles, 2);
  EXPECT_EQ(Find(server_, "QX8", "A7").cycles, 3);
  EXPECT_EQ(SideTablesOf(server_), QStringList());
  ASSERT_TRUE(QDir().rmdir(mark));
  EXPECT_EQ(HiddenEntries(server_), QStringList());
}

// A merge of another PC stopped after its first window; its charges taken
// back here meanwhile; then it goes on: it fails, naming the take-back, with
// its source whole and no log left of a row that is gone. A take-back cut
// short after its mark is completed by the next transfer's sweep.
TEST_F(SharedFleetTest, AMergeTakenBackWhileItRunsStopsWithItsSourceWhole) {
  const QString other = env_->root() + "/other/";
  const QList<Charge> theirs = TheirThree();
  TheirFleet(other, theirs);
  MakeServerFleet();
  const auto source = Snapshot(other);
  QProcess p;
  StartAsAnotherPc(p, other, server_, "window", true);
  ASSERT_TRUE(testsupport::WaitFor([&] { return StateOf(p.processId()) == 'T'; }, 30000));
  ui_->Answer(mUi::Answer::Yes);
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  ASSERT_EQ(ui_->Texts().size(), 2);
  EXPECT_EQ(Charges(server_).size(), 1);
  ContinuedItSaysItWasTakenBack(p, server_);
  EXPECT_EQ(Snapshot(other), source);
  QList<qint32> ids;
  for (const Charge& c : Charges(server_)) ids.append(c.id);
  for (const QString& log : QDir(server_ + "Log").entryList(QDir::Files))
    EXPECT_TRUE(ids.contains(log.chopped(4).toInt())) << "a log of no row: " << log.toStdString();

  // Cut short: the mark written, nothing taken yet.
  QDir(server_).removeRecursively();
  MakeServerFleet();
  ASSERT_EQ(TransferAsAnotherPc(other, server_, "kill:window"), -1);
  localdb::Connection conn;
  QList<QVariantList> rows;
  ASSERT_TRUE(conn.OpenReadOnly(server_ + "ZyFleet.dat"));
  ASSERT_TRUE(conn.Execute("SELECT Owner FROM TransferRuns", {}, &rows));
  conn.Close();
  ASSERT_EQ(rows.size(), 1);
  QFile mark(server_ + "Log/.orvane-taken." + rows[0][0].toString());
  ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
  mark.close();
  EXPECT_EQ(ToServer(), QStringList{"FleetDB moved successfully"});
  EXPECT_EQ(Charges(server_).size(), 3);
  EXPECT_EQ(SideTablesOf(server_), QStringList());
}

// Another PC's merge, stopped after its first window: its take-back is
// asked here then, and answered only once that merge has completed and the
// same monitor's next merge has written into rows the server held (stopped
// at that window). Nothing of the first is left: the take-back changes
// nothing and says so, and the next merge completes, every row it wrote
// into with the values and log of its source charge.
TEST_F(SharedFleetTest, ATakeBackAnsweredAfterItsMergeCompletedLeavesTheNextMergeAlone) {
  const QString first = env_->root() + "/other/", second = env_->root() + "/second/";
  TheirFleet(first, TheirThree());
  MakeServerFleet();
  // The rows of the server that the second merge writes into, each with its
  // own log, and their charges in the second source, tagged 70 + ID.
  const QList<Charge> held = {{8, "ZYK05", "50", "2024-03-01 10:00:00", 1}, {9, "ZYK05", "51", "2024-03-02 10:00:00", 1}};
  const QList<Charge> next = {{1, "ZYK05", "50", "2024-03-01 10:00:00", 4}, {2, "ZYK05", "51", "2024-03-02 10:00:00", 5}};
  for (const Charge& c : held) {
    ExecIn(server_ + "ZyFleet.dat",
           "INSERT INTO Datalog (ID, Model, Serno, ChDate, CCount, ChgEnd) VALUES (?, ?, ?, ?, ?, 1)",
           {c.id, c.model, c.serno, c.date, c.cycles});
    WriteLog(server_, c.id, c.id * 10);
  }
  MakeFleet(second, next);
  for (const Charge& c : next) WriteLog(second, c.id, 70 + c.id);
  QProcess p;
  StartAsAnotherPc(p, first, server_, "window", true, {second, "pairs written+1"});
  ASSERT_TRUE(testsupport::WaitFor([&] { return StateOf(p.processId()) == 'T'; }, 30000));
  const std::optional<fleettransfer::Transfer::OtherPcMerge> merge = fleettransfer::Transfer::OtherPcMergeIn(server_);
  ASSERT_TRUE(merge.has_value());
  ::kill(static_cast<pid_t>(p.processId()), SIGCONT);
  // The second merge at the window that wrote into the held rows (the one
  // after their pairs).
  ASSERT_TRUE(testsupport::WaitFor(
      [&] { return StateOf(p.processId()) == 'T' && Find(server_, "ZYK05", "50").cycles == 4; }, 30000));
  const auto before = Snapshot(server_);
  const QString result = fleettransfer::Transfer::TakeBackOtherPcMerge(*merge);
  EXPECT_EQ(result, "Nothing of the merge from the PC workshop-pc-2 is left in " + server_ +
                        "ZyFleet.dat (it has completed, or was taken back already): nothing was taken back. Run this "
                        "transfer again.");
  EXPECT_EQ(Snapshot(server_), before);
  EXPECT_EQ(TakenMarks(server_), QStringList());
  ::kill(static_cast<pid_t>(p.processId()), SIGCONT);
  QString said;
  EXPECT_EQ(Ended(p, &said), 0) << said.toStdString();
  EXPECT_FALSE(QFile::exists(second + "ZyFleet.dat"));
  // Each row it wrote into with its source charge's values and log.
  for (qsizetype i = 0; i < held.size(); ++i) {
    const Charge now = Find(server_, held[i].model, held[i].serno);
    EXPECT_EQ(now.id, held[i].id);
    EXPECT_EQ(now.cycles, next[i].cycles) << "row " << held[i].id;
    EXPECT_EQ(LogTag(server_, held[i].id), 70 + next[i].id) << "row " << held[i].id;
  }
  EXPECT_EQ(Charges(server_).size(), 6);
  EXPECT_EQ(QDir(server_ + "Log").entryList(QDir::Files).size(), 6);
  EXPECT_EQ(SideTablesOf(server_), QStringList());
  EXPECT_EQ(HiddenEntries(server_), QStringList());
}

// Another PC's merge killed after its first window, run again there and
// stopped once its take-over began; its charges taken back here meanwhile:
// the run again fails, saying that this PC took the merge back, its source
// whole.
TEST_F(SharedFleetTest, ARunAgainWhoseTakeOverMeetsATakeBackSaysSo) {
  const QString other = env_->root() + "/other/";
  TheirFleet(other, TheirThree());
  MakeServerFleet();
  ASSERT_EQ(TransferAsAnotherPc(other, server_, "kill:window"), -1);
  const std::optional<fleettransfer::Transfer::OtherPcMerge> merge = fleettransfer::Transfer::OtherPcMergeIn(server_);
  ASSERT_TRUE(merge.has_value());
  const auto source = Snapshot(other);
  QProcess p;
  StartAsAnotherPc(p, other, server_, "take-over window", true);
  ASSERT_TRUE(testsupport::WaitFor([&] { return StateOf(p.processId()) == 'T'; }, 30000));
  EXPECT_TRUE(fleettransfer::Transfer::TakeBackOtherPcMerge(*merge).contains("were taken back"));
  ContinuedItSaysItWasTakenBack(p, server_);
  EXPECT_EQ(Snapshot(other), source);
  EXPECT_EQ(Charges(server_).size(), 1);
}

// Another PC's merge-move stopped once its location was saved, before its
// done mark; the row it wrote into put back here meanwhile (its own values
// and log): the merge fails, saying that this PC took it back, its source
// whole and the old location back.
TEST_F(SharedFleetTest, AMergeMoveWhoseHeldRowsArePutBackAfterItsSaveSaysSo) {
  const QString other = env_->root() + "/other/";
  TheirFleet(other, TheirsWithChargeOne());
  MakeServerFleetWithChargeOne();
  const auto source = Snapshot(other);
  QProcess p;
  StartAsAnotherPc(p, other, server_, "location saved", true);
  ASSERT_TRUE(testsupport::WaitFor([&] { return StateOf(p.processId()) == 'T'; }, 30000));
  const std::optional<fleettransfer::Transfer::OtherPcMerge> merge = fleettransfer::Transfer::OtherPcMergeIn(server_);
  ASSERT_TRUE(merge.has_value());
  fleettransfer::Transfer::TakeBackOtherPcMerge(*merge);
  EXPECT_EQ(Find(server_, "ZYK01", "100").cycles, 1);
  EXPECT_EQ(LogTag(server_, 8), 80);
  ContinuedItSaysItWasTakenBack(p, server_);
  EXPECT_EQ(Snapshot(other), source);
  QFile location(env_->root() + "/other-location");
  ASSERT_TRUE(location.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(location.readAll()), other);
}

// A merge from this PC's fleet while another merge of this PC into that
// fleet is killed and not run again: refused as a copy or move is, both
// fleets as they were; once that merge is run again, the merge is done.
TEST_F(SharedFleetTest, AMergeFromAFleetHoldingAKilledMergesRecordsIsRefused) {
  const QString elsewhere = env_->root() + "/elsewhere/";
  TheirFleet(elsewhere, {{1, "QX7", "W1", "2022-01-01 08:00:00", 4}, {2, "QX7", "W2", "2022-01-02 08:00:00", 5}});
  QProcess killed;
  killed.start(ORVANE_KILL_PROGRAM, {elsewhere, local_, elsewhere + "../location", "1", "kill:window"});
  ASSERT_EQ(Ended(killed), -1);
  MakeServerFleet();
  const auto local = Snapshot(local_), server = Snapshot(server_);
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  ASSERT_EQ(ui_->Texts().size(), 1);
  EXPECT_TRUE(ui_->Texts()[0].startsWith("FleetDB not moved\n" + local_ + "ZyFleet.dat: a merge from " + elsewhere +
                                         " on this PC was interrupted while merging into it and inserted these "
                                         "charges; 2 of them are without their logs: ID 3, ID 4. Run that merge "
                                         "again first, then this transfer."))
      << ui_->Texts()[0].toStdString();
  EXPECT_EQ(Snapshot(local_), local);
  EXPECT_EQ(Snapshot(server_), server);

  QProcess again;
  again.start(ORVANE_KILL_PROGRAM, {elsewhere, local_, elsewhere + "../location", "1", "0"});
  ASSERT_EQ(Ended(again), 0);
  EXPECT_EQ(ToServer(), QStringList{"FleetDB moved successfully"});
  EXPECT_EQ(Charges(server_).size(), 5);
  EXPECT_EQ(HiddenEntries(server_), QStringList());
}

// n charges of batteries QX7 #S<ID>, IDs from first on, in one statement.
void ManyCharges(const QString& folder, int first, int n, int cycles) {
  ExecIn(folder + "ZyFleet.dat",
         "INSERT INTO Datalog (ID, Model, Serno, ChDate, CCount, ChgEnd) WITH RECURSIVE n(i) AS (SELECT ? UNION ALL "
         "SELECT i + 1 FROM n WHERE i < ?) SELECT i, 'QX7', 'S' || i, '2022-01-01 08:00:00', ?, 1 FROM n",
         {first, first + n - 1, cycles});
}

// On 3 000 rows each, the sweep that puts a killed merge's pairs back, the
// take-over of its entries, and another PC's take-back hold the
// destination's write lock in several windows, each one noted as a hold;
// the take-over and the take-back a window a step, the event loop running
// between two.
// (Charges without logs: every row the destination held has its pair.)
TEST_F(SharedFleetTest, TheSweepTheTakeOverAndTheTakeBackHoldTheDestinationInWindows) {
  constexpr int kRows = 3000;
  QDir(local_).removeRecursively();
  MakeFleet(local_, {});
  ManyCharges(local_, 1, 2 * kRows, 2);
  MakeFleet(server_, {});
  ManyCharges(server_, 1, kRows, 1);
  // A merge of this PC's killed once everything was copied: the pairs of
  // the rows the server held, and the entries of the rows it inserted.
  QProcess killed;
  killed.start(ORVANE_KILL_PROGRAM, {local_, server_, env_->root() + "/location", "1", "kill:copied"});
  ASSERT_EQ(Ended(killed), -1);
  ASSERT_EQ(SideTablesOf(server_).size(), 2);
  using fleettransfer::Transfer;
  // The holds noted by each step before the merge's first window.
  const qint64 start = Transfer::DestinationHoldsNoted();
  QList<qint64> steps;
  bool windows = false;
  reached_ = [&](const char* point) {
    windows = windows || std::strcmp(point, "window") == 0;
    if (!windows && std::strcmp(point, "step") == 0) steps.append(Transfer::DestinationHoldsNoted());
  };
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  reached_ = nullptr;
  EXPECT_EQ(ui_->Texts().value(0), "FleetDB moved successfully");
  ASSERT_GT(steps.size(), 3);
  EXPECT_GT(steps[0] - start, 2) << "the sweep's windows, in the first step";
  EXPECT_GT(steps.last() - steps[0], 2) << "the take-over's windows";
  for (qsizetype i = 1; i < steps.size(); ++i) EXPECT_LE(steps[i] - steps[i - 1], 1) << "step " << i + 1;
  EXPECT_EQ(Charges(server_).size(), 2 * kRows);
  EXPECT_LT(Transfer::LongestDestinationLockNs(), qint64(5000) * 1000000);

  // Another PC's merge that inserted 3 000 charges without their logs.
  ManyCharges(server_, 100001, kRows, 1);
  const QString db = server_ + "ZyFleet.dat";
  ExecIn(db, "CREATE TABLE TransferRuns (Run INTEGER PRIMARY KEY, Owner TEXT NOT NULL, Source TEXT NOT NULL, "
             "Host TEXT, Started INTEGER)");
  ExecIn(db, "CREATE TABLE TransferInserted (ID INTEGER PRIMARY KEY, Run INTEGER NOT NULL, SourceID INTEGER NOT "
             "NULL, NoLog INTEGER)");
  const QString machine = mLibrary::SideMachine() == "0123456789abcdef0123456789abcdef"
                              ? "fedcba9876543210fedcba9876543210"
                              : "0123456789abcdef0123456789abcdef";
  ExecIn(db, "INSERT INTO TransferRuns VALUES (1, ?, '/elsewhere/', 'workshop-pc-2', 0)",
         {machine + ".4242.99.0000000000abc"});
  ExecIn(db, "INSERT INTO TransferInserted SELECT ID, 1, ID, NULL FROM Datalog WHERE ID > 100000");
  const std::optional<Transfer::OtherPcMerge> merge = Transfer::OtherPcMergeIn(server_);
  ASSERT_TRUE(merge.has_value());
  EXPECT_EQ(merge->charges.size(), kRows);
  const qint64 before = Transfer::DestinationHoldsNoted();
  fleettransfer::OtherPcTakeBack job(*merge);
  // The event loop's turns while it runs, and the most holds a step noted.
  int turns = 0;
  qint64 most = 0, last = before;
  QTimer turn;
  QObject::connect(&turn, &QTimer::timeout, [&] {
    ++turns;
    most = std::max(most, Transfer::DestinationHoldsNoted() - last);
    last = Transfer::DestinationHoldsNoted();
  });
  QEventLoop loop;
  QObject::connect(&job, &fleettransfer::OtherPcTakeBack::Finished, &loop, &QEventLoop::quit);
  turn.start(0);
  job.Start();
  loop.exec();
  turn.stop();
  EXPECT_TRUE(job.Result().contains("were taken back")) << job.Result().toStdString();
  EXPECT_GT(Transfer::DestinationHoldsNoted() - before, 2) << "the take-back's windows";
  EXPECT_GT(turns, Transfer::DestinationHoldsNoted() - before);
  EXPECT_LE(most, 1);
  EXPECT_EQ(Charges(server_).size(), 2 * kRows);
  EXPECT_EQ(SideTablesOf(server_), QStringList());
}

}  // namespace
}  // namespace fleettest
