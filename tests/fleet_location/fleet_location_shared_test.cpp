// The fleet-location dialog on a fleet that others share: writes that come
// into the source while it is moved, what the destination already holds,
// links among the source's logs, a destination the engine cannot open, what
// an interrupted transfer left, and a location that cannot be put back.
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>

#include "common/local_db.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "tests/fleet_location/location_fixture.h"

namespace fleettest {
namespace {

const QString kChanged = QStringLiteral(
    ": changed during the transfer; another PC may be recording into this fleet; stop it and try again");

void Exec(const QString& file, const QString& sql) {
  localdb::Connection conn;
  ASSERT_TRUE(conn.Open(file, localdb::Journal::Shared));
  ASSERT_TRUE(conn.Execute(sql)) << conn.LastError().description.toStdString();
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
          Exec(local_ + "ZyFleet.dat",
              "INSERT INTO Datalog (ID, Model, Serno, ChDate, CCount, ChgEnd) VALUES "
              "(3, 'ZYK09', '900', '2024-06-01 10:00:00', 1, 1)");
          WriteLog(local_, 3, 33);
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
      EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB not moved\n" + changedFile + kChanged});
      EXPECT_EQ(Snapshot(local_), written);
      EXPECT_EQ(mLibrary::FleetFolder, local_);
      EXPECT_EQ(BackendSetting(), local_);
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
    EXPECT_EQ(ui_->Texts(), (QStringList{"Operation Failed (Logs), (Err:17)\n" + reason,
                                         "FleetDB not moved\n" + reason}));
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
  const QString text = ui_->Texts().last();
  EXPECT_TRUE(text.startsWith("FleetDB not moved\n" + deep + ": ")) << text.toStdString();
  EXPECT_EQ(Snapshot(local_), before);
  EXPECT_TRUE(Entries(deep).isEmpty());
  EXPECT_EQ(BackendSetting(), "<none>");
}

// What an ended transfer of this machine left is removed by the next one
// (its process gone, or its pid now another process's); the entries of a
// running one, of another machine, a staging folder without its marker, and
// the operator's own files of similar names stay.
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
  const QStringList marked = {".Log." + gone + ".00000000000e3"};
  stale += QStringList{".ZyFleet.dat." + gone + ".00000000000a1",
                       ".orvane-probexx." + reused + ".00000000000c2-journal"} +
           marked;
  staleInLog.append(".0000002.dat." + reused + ".00000000000g4");
  kept += QStringList{
      ".ZyFleet.dat." + own + ".00000000000i5",  // this process: running
      ".Log." + gone + ".00000000000k6",         // a staging folder without its marker
      ".ZyFleet.dat." + elsewhere + ".00000000000m7",
      ".ZyFleet.dat." + gone + ".short",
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

}  // namespace
}  // namespace fleettest
