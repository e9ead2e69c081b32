// The fleet-location dialog's transfers where the file system matters: a
// destination that fills up or cannot be written (a small tmpfs), the fleet
// folder reached by another path (bind and overlay mounts), links planted in
// the destination, journals left by a writer that died, and what happens
// while a merge runs. Mounts are made in the test's own mount namespace (file
// modes would stop nothing for root).
#include <sys/mount.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <cstring>
#include <functional>

#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "tests/fleet_location/location_fixture.h"

namespace fleettest {
namespace {

const QString kUnknown = QStringLiteral("Unknown");
const QString kNoSerial = QStringLiteral("n/a");

mode_t ModeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class MountTest : public LocationTest {
 protected:
  void TearDown() override {
    for (auto it = mounts_.crbegin(); it != mounts_.crend(); ++it)
      ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
    LocationTest::TearDown();
  }
  bool Mount(const QString& source, const QString& target, const char* type, unsigned long flags,
             const QByteArray& options = QByteArray()) {
    const bool ok = ::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(),
                            type, flags, options.isEmpty() ? nullptr : options.constData()) == 0;
    if (ok) mounts_.append(target);
    return ok;
  }
  // The server folder becomes a tmpfs of that many KiB.
  bool MountServer(int kib, unsigned long flags = 0) {
    return Mount("orvane-fleet-test", server_, "tmpfs", flags, "size=" + QByteArray::number(kib) + "k");
  }
  bool RemountServer(unsigned long flags, const QByteArray& options = QByteArray()) {
    return ::mount("orvane-fleet-test", QFile::encodeName(server_).constData(), "tmpfs", MS_REMOUNT | flags,
                   options.isEmpty() ? nullptr : options.constData()) == 0;
  }
  // The charges and logs of the local fleet; three logs do not fit a 64 KiB
  // server together with the database.
  void MakeLocalFleet() {
    MakeFleet(local_, {{1, "ZYK01", "100", "2024-01-01 10:00:00", 10},
                       {2, "ZYK01", "101", "2024-01-02 10:00:00", 11},
                       {3, "ZYK01", "102", "2024-01-03 10:00:00", 12}});
    for (int id = 1; id <= 3; ++id) WriteLog(local_, id, id, 1200);
    ASSERT_GT(QFileInfo(LogPath(local_, 1)).size(), 32 * 1024);
  }
  void ExpectNothingChanged(const QMap<QString, QByteArray>& localBefore) {
    EXPECT_EQ(Snapshot(local_), localBefore);
    EXPECT_EQ(BackendSetting(), "<none>");
    EXPECT_EQ(mLibrary::FleetFolder, local_);
    EXPECT_TRUE(mLibrary::FleetIsLocal);
  }
  // Runs f once, from the event loop, when the merge has done its first row.
  void AfterFirstRow(std::function<void()> f) {
    QObject::connect(Dialog().ProgressBar1, &QProgressBar::valueChanged, Dialog().ProgressBar1,
                     [this, f = std::move(f), done = false](int value) mutable {
                       if (value < 1 || std::exchange(done, true)) return;
                       // Queued: as a click or a timer comes, between two steps.
                       QTimer::singleShot(0, Dialog().ProgressBar1, f);
                     });
  }
  QStringList mounts_;
};

// ---- Full and read-only destinations ------------------------------------------

TEST_F(MountTest, FullDestinationHalfWayLeavesSourceWholeAndDestinationEmpty) {
  MakeLocalFleet();
  const auto before = Snapshot(local_);
  if (!MountServer(64)) GTEST_SKIP() << "no tmpfs can be mounted here";
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  ASSERT_EQ(ui_->Texts().size(), 2);
  // Which log is the one too many depends on the folder's order.
  const QString reason = ui_->Texts()[0].section('\n', 1);
  EXPECT_TRUE(reason.startsWith(server_ + "Log/000000")) << reason.toStdString();
  EXPECT_TRUE(reason.endsWith(".dat: No space left on device")) << reason.toStdString();
  EXPECT_EQ(ui_->Texts(), (QStringList{"Operation Failed (Logs), (Err:28)\n" + reason, "FleetDB not moved"}));
  ExpectNothingChanged(before);
  EXPECT_EQ(QDir(server_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST_F(MountTest, ReadOnlyDestinationFailsOnTheDatabase) {
  MakeLocalFleet();
  const auto before = Snapshot(local_);
  if (!MountServer(1024, MS_RDONLY)) GTEST_SKIP() << "no tmpfs can be mounted here";
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  const QString reason = server_ + "ZyFleet.dat: Read-only file system";
  EXPECT_EQ(ui_->Texts(), (QStringList{"Operation Failed (Fleet), (Err:30)\n" + reason, "FleetDB not moved"}));
  ExpectNothingChanged(before);
}

TEST_F(MountTest, MergeIntoReadOnlyDatabaseKeepsTheSource) {
  MakeLocalFleet();
  const auto before = Snapshot(local_);
  if (!MountServer(1024)) GTEST_SKIP() << "no tmpfs can be mounted here";
  MakeFleet(server_, {{7, "ZYK01", "100", "2024-01-01 10:00:00", 1}});
  ASSERT_TRUE(RemountServer(MS_RDONLY));
  const auto serverBefore = Snapshot(server_);
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  // The held row's pair is the first write (before the database's).
  EXPECT_EQ(ui_->Texts().last(), "FleetDB not moved\n" + server_ + "Log: Read-only file system");
  ExpectNothingChanged(before);
  EXPECT_EQ(Snapshot(server_), serverBefore);
}

// A merge that fails part-way keeps the source; of what it wrote the row the
// destination held stays, and so do the rows it added whose logs it placed
// (the others are taken back). Run again on a destination with room, it
// gives every charge once with its whole log.
TEST_F(MountTest, MergeThatFailsPartWayCanBeRunAgain) {
  MakeLocalFleet();
  const auto before = Snapshot(local_);
  // The disk fills at a log, with just the room the take-back needs: a page
  // less and it finds none.
  if (!MountServer(104)) GTEST_SKIP() << "no tmpfs can be mounted here";
  MakeFleet(server_, {{7, "ZYK01", "100", "2024-01-01 10:00:00", 1}});
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  const QString text = ui_->Texts().last();
  EXPECT_TRUE(text.startsWith("FleetDB not moved\n" + server_ + "Log/000000")) << text.toStdString();
  EXPECT_TRUE(text.endsWith(".dat: No space left on device")) << text.toStdString();
  ExpectNothingChanged(before);
  const QList<Charge> merged = Charges(server_);
  ASSERT_FALSE(merged.isEmpty());
  EXPECT_EQ(merged[0].id, 7);
  EXPECT_EQ(merged[0].cycles, 10);
  for (const Charge& row : merged.mid(1)) EXPECT_EQ(LogTag(server_, row.id), row.cycles - 9) << row.id;

  ASSERT_TRUE(RemountServer(0, "size=2048k"));
  ui_->ClearShown();
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts().last(), "FleetDB moved successfully");
  const QList<Charge> rows = Charges(server_);
  ASSERT_EQ(rows.size(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    int found = 0;
    for (const Charge& row : rows)
      if (row.serno == QString::number(100 + i)) {
        ++found;
        EXPECT_EQ(row.cycles, 10 + i);
        EXPECT_EQ(LogTag(server_, row.id), 1 + i);
      }
    EXPECT_EQ(found, 1);
  }
  EXPECT_EQ(rows[0].id, 7);
  EXPECT_FALSE(QFileInfo::exists(local_ + "ZyFleet.dat"));
  EXPECT_EQ(BackendSetting(), server_);
}

// ---- The fleet folder reached by another path ---------------------------------

TEST_F(MountTest, FleetFolderReachedAnotherWayIsRefused) {
  MakeLocalFleet();
  QDir().mkpath(local_ + "Log/old");
  const QString root = env_->root();
  for (const char* f : {"/up", "/work", "/share", "/logs"}) QDir().mkpath(root + QLatin1String(f));
  struct Case {
    const char* what;
    std::function<bool()> mount;
    QString destination;
  };
  const Case cases[] = {
      // The same device and inode.
      {"bind mount of the fleet folder", [&] { return Mount(local_, server_, nullptr, MS_BIND); }, server_},
      {"bind mount of its log folder", [&] { return Mount(local_ + "Log", root + "/logs", nullptr, MS_BIND); },
       root + "/logs/old/"},
      // Another device, as a mount of this computer's own share shows it:
      // only the marker tells.
      {"overlay of the fleet folder",
       [&] {
         return Mount("overlay", root + "/share", "overlay", 0,
                      QFile::encodeName("lowerdir=" + local_.chopped(1) + ",upperdir=" + root +
                                        "/up,workdir=" + root + "/work"));
       },
       root + "/share/"},
  };
  const auto before = Snapshot(local_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.mount()) {
      ADD_FAILURE() << "cannot mount: " << std::strerror(errno);
      continue;
    }
    ui_->ClearShown();
    ui_->Folder(c.destination);
    Dialog().cmdServer_Click();
    EXPECT_EQ(ui_->Texts(), (QStringList{frmLocation::kRefusedText, "FleetDB not moved"}));
    ExpectNothingChanged(before);
    EXPECT_EQ(closeCalls_, 0);  // refused before the fleet window closes
  }
}

TEST_F(MountTest, ReadOnlyFleetFolderIsOnlyCopied) {
  MakeLocalFleet();
  const auto before = Snapshot(local_);
  if (!Mount(local_, local_, nullptr, MS_BIND) ||
      ::mount(nullptr, QFile::encodeName(local_).constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
              nullptr) != 0)
    GTEST_SKIP() << "cannot make the fleet folder read-only";
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  ASSERT_EQ(ui_->Texts().size(), 2);
  EXPECT_EQ(ui_->Texts()[0], frmLocation::kUnmarkedText.arg(local_.chopped(1) + ": Read-only file system"));
  EXPECT_TRUE(QDir(server_).isEmpty());

  // Without "Delete" nothing of the source goes: the copy may be made.
  ui_->ClearShown();
  Dialog().chkDelete->setChecked(false);
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully"});
  EXPECT_EQ(Snapshot(server_), before);
  EXPECT_EQ(Snapshot(local_), before);
  EXPECT_EQ(BackendSetting(), server_);
}

// ---- What comes while a merge runs --------------------------------------------

class MergeRunningTest : public MountTest {
 protected:
  void SetUp() override {
    MountTest::SetUp();
    QList<Charge> local;
    for (int id = 1; id <= 20; ++id) local.append({id, "ZYK02", QString::number(200 + id), "2024-05-01 08:00:00", id});
    MakeFleet(local_, local);
    for (int id = 1; id <= 20; ++id) WriteLog(local_, id, id);
    MakeFleet(server_, {{4, "QX8", "B1", "2023-05-05 08:00:00", 1}});
    WriteLog(server_, 4, 40);
    before_ = Snapshot(local_);
  }
  QMap<QString, QByteArray> before_;
};

TEST_F(MergeRunningTest, BackEndStartedDuringTheMergeKeepsTheSourceAndTheLocation) {
  AfterFirstRow([this] { running_ = true; });
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(), (QStringList{frmLocation::kRunningText, "FleetDB not moved"}));
  ExpectNothingChanged(before_);
  EXPECT_FALSE(Dialog().cmdLocal->isEnabled());
  EXPECT_FALSE(Dialog().cmdServer->isEnabled());
  EXPECT_EQ(endCalls_, 1);
}

TEST_F(MergeRunningTest, SecondPressAndCloseDuringTheMergeAreRefused) {
  const QString other = env_->root() + "/other/";
  QDir().mkpath(other);
  frmLocation& dlg = Dialog();
  dlg.show();
  bool checked = false;
  AfterFirstRow([&] {
    EXPECT_TRUE(frmLocation::TransferRunning());
    EXPECT_FALSE(dlg.cmdLocal->isEnabled());
    EXPECT_FALSE(dlg.cmdServer->isEnabled());
    EXPECT_FALSE(dlg.chkDelete->isEnabled());
    const qsizetype asked = ui_->Dialogs().size();
    ui_->Folder(other);
    dlg.cmdServer_Click();
    dlg.cmdLocal_Click();
    EXPECT_FALSE(dlg.TransferFleet(local_, other));
    EXPECT_EQ(ui_->Dialogs().size(), asked);  // no folder asked for
    dlg.close();
    dlg.reject();
    EXPECT_TRUE(dlg.isVisible());
    checked = true;
  });
  ui_->Folder(server_);
  dlg.cmdServer_Click();
  EXPECT_TRUE(checked);
  EXPECT_EQ(ui_->Texts().last(), "FleetDB moved successfully");
  // One fleet, with all its logs.
  EXPECT_EQ(Charges(server_).size(), 21);
  for (int id = 5; id <= 24; ++id) EXPECT_EQ(LogTag(server_, id), id - 4) << id;
  EXPECT_TRUE(QDir(other).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(local_ + "ZyFleet.dat"));
  EXPECT_TRUE(QDir(local_ + "Log").isEmpty());
  EXPECT_FALSE(frmLocation::TransferRunning());
  EXPECT_TRUE(dlg.chkDelete->isEnabled());
  EXPECT_TRUE(dlg.cmdLocal->isEnabled());
  EXPECT_EQ(endCalls_, 1);
  // A fleet window opened meanwhile is closed again before the location changes.
  EXPECT_EQ(closeCalls_, 2);
  // The close request counts again.
  dlg.close();
  EXPECT_FALSE(dlg.isVisible());
}

// ---- What the copies hold -------------------------------------------------------

// A writer that died inside a transaction leaves the database file with
// changed pages and the journal of the old ones. Such a pair is made here by
// copying both while a transaction that spilled its pages is still open.
void MakeTorn(const QString& path, const QString& into, const QString& change) {
  const QByteArray committed = Bytes(path);
  localdb::Connection conn;
  ASSERT_TRUE(conn.Open(path, localdb::Journal::Shared));
  ASSERT_TRUE(conn.Execute(QStringLiteral("PRAGMA cache_size=2")));
  ASSERT_TRUE(conn.Execute(QStringLiteral("BEGIN IMMEDIATE")));
  ASSERT_TRUE(conn.Execute(change)) << conn.LastError().description.toStdString();
  for (const char* suffix : {"", "-journal"}) {
    QFile::remove(into + QLatin1String(suffix));
    ASSERT_TRUE(QFile::copy(path + QLatin1String(suffix), into + QLatin1String(suffix))) << suffix;
  }
  ASSERT_NE(Bytes(into), committed) << "the change did not reach the file";
  ASSERT_GT(QFileInfo(into + "-journal").size(), 0);
  ASSERT_TRUE(conn.Execute(QStringLiteral("ROLLBACK")));
}

TEST_F(MountTest, JournalsLeftByAWriterThatDiedAreRolledBackBeforeTheCopy) {
  const QString work = env_->root() + "/work/";
  QList<Charge> charges;
  for (int id = 1; id <= 300; ++id) charges.append({id, "ZYK03", QString::number(id), "2024-06-01 09:00:00", id});
  MakeFleet(work, charges);
  WriteLog(work, 1, 11, 600);
  MakeFleet(local_, {});
  MakeTorn(work + "ZyFleet.dat", local_ + "ZyFleet.dat", "DELETE FROM Datalog WHERE ID % 3 = 0");
  MakeTorn(LogPath(work, 1), LogPath(local_, 1), "DELETE FROM ZyLog WHERE Sec % 2 = 0");

  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully"});
  // The copies are whole databases with what was committed.
  localdb::Connection conn;
  ASSERT_TRUE(conn.OpenReadOnly(server_ + "ZyFleet.dat"));
  QList<QVariantList> rows;
  ASSERT_TRUE(conn.Execute("PRAGMA integrity_check", {}, &rows));
  EXPECT_EQ(rows.value(0).value(0).toString(), "ok");
  EXPECT_EQ(Charges(server_), charges);
  ASSERT_TRUE(conn.OpenReadOnly(LogPath(server_, 1)));
  ASSERT_TRUE(conn.Execute("SELECT COUNT(*) FROM ZyLog", {}, &rows));
  EXPECT_EQ(rows.value(0).value(0).toInt(), 600);
  EXPECT_EQ(LogTag(server_, 1), 11);
  EXPECT_FALSE(QFileInfo::exists(server_ + "ZyFleet.dat-journal"));
  EXPECT_FALSE(QFileInfo::exists(LogPath(server_, 1) + "-journal"));
}

TEST_F(MountTest, ALogThatFailsItsCheckIsCopiedAsItIsAndKept) {
  const QByteArray damaged = QByteArray("SQLite format 3") + QByteArray(5000, '\x7f');
  const struct {
    const char* what;
    bool merge;
    qint32 copyOfTwo;  // the ID the damaged log gets in the destination
  } cases[] = {{"move", false, 2}, {"merge", true, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(server_).removeRecursively();
    QDir(local_).removeRecursively();
    QDir().mkpath(server_);
    mLibrary::FleetFolder = local_;
    MakeFleet(local_, {{1, "ZYK06", "1", "2024-09-01 10:00:00", 1}, {2, "ZYK06", "2", "2024-09-02 10:00:00", 2}});
    WriteLog(local_, 1, 1);
    {
      QFile f(LogPath(local_, 2));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(damaged);
    }
    if (c.merge) MakeFleet(server_, {{7, "QX8", "B1", "2023-05-05 08:00:00", 1}});
    ui_->ClearShown();
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully\nThese charge logs failed their check: "
                                        "they were copied as they are and also kept where they were:\n" +
                                        LogPath(local_, 2)});
    EXPECT_EQ(Bytes(LogPath(server_, c.copyOfTwo)), damaged);
    EXPECT_EQ(LogTag(server_, c.copyOfTwo - 1), 1);
    EXPECT_EQ(Bytes(LogPath(local_, 2)), damaged);
    EXPECT_FALSE(QFileInfo::exists(LogPath(local_, 1)));
    EXPECT_FALSE(QFileInfo::exists(local_ + "ZyFleet.dat"));
  }
}

TEST_F(MountTest, ChargesOfOneBatteryAndDateArePairedOneToOne) {
  // The back-end logs a battery that is not smart as "Unknown" / "n/a" with
  // the time of its start: three charges started in one second.
  const QString when = QStringLiteral("2024-07-07 07:07:07");
  MakeFleet(local_, {{3, kUnknown, kNoSerial, when, 1}, {4, kUnknown, kNoSerial, when, 2},
                     {5, kUnknown, kNoSerial, when, 3}, {6, "ZYK04", "9", when, 4}});
  for (int id = 3; id <= 6; ++id) WriteLog(local_, id, id);
  MakeFleet(server_, {{7, kUnknown, kNoSerial, when, 70}});
  WriteLog(server_, 7, 70);
  const QList<Charge> expected = {{7, kUnknown, kNoSerial, when, 1}, {8, kUnknown, kNoSerial, when, 2},
                                  {9, kUnknown, kNoSerial, when, 3}, {10, "ZYK04", "9", when, 4}};
  Dialog().chkDelete->setChecked(false);
  // Once, and again: the second run pairs the same way.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ui_->ClearShown();
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    EXPECT_EQ(ui_->Texts().last(), "FleetDB moved successfully");
    EXPECT_EQ(Charges(server_), expected);
    for (int id = 7; id <= 10; ++id) EXPECT_EQ(LogTag(server_, id), id - 4) << id;
    mLibrary::FleetFolder = local_;
  }
}

TEST_F(MountTest, DestinationDatabaseThatIsNotWholeIsNamed) {
  MakeLocalFleet();
  const auto before = Snapshot(local_);
  const QByteArray whole = Bytes(local_ + "ZyFleet.dat");
  const struct {
    const char* what;
    QByteArray bytes;
    QString why;
  } cases[] = {
      // Named as what it most likely is, not as a damaged fleet.
      {"empty, as a copy killed at its start leaves it", QByteArray(), ""},
      {"cut short", whole.left(whole.size() / 2), "the file is damaged"},
      {"its header only", whole.left(100), "the file is damaged"},
      {"no database", QByteArray(4096, 'x'), "file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString db = server_ + "ZyFleet.dat";
    {
      QFile f(db);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(f.write(c.bytes), c.bytes.size());
    }
    ui_->ClearShown();
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    EXPECT_EQ(ui_->Texts(),
              QStringList{"FleetDB not moved\n" + db +
                          (c.why.isEmpty() ? " is an empty file, most likely left by a transfer that was "
                                             "interrupted: remove it and run again"
                                           : " is not a whole fleet database (" + c.why +
                                                 "). Remove it, or choose another folder.")});
    EXPECT_EQ(Bytes(db), c.bytes);
    ExpectNothingChanged(before);
  }
}

TEST_F(MountTest, NothingIsWrittenThroughALinkInTheDestination) {
  const QString root = env_->root();
  const QString outside = root + "/operator/";
  QDir().mkpath(outside);
  const QByteArray precious("the operator's own file");
  struct Case {
    const char* what;
    bool merge;
    QString link;    // in the destination
    QString target;  // what it points at
    QStringList texts;
  };
  const QString logLink = server_ + "Log/0000001.dat";
  const QString dbLink = server_ + "ZyFleet.dat";
  const QString folderLink = server_ + "Log";
  const QString mergeLink = server_ + "Log/0000008.dat";
  const QString why = ": is a link; nothing is written through it";
  const Case cases[] = {
      {"a log of the copy", false, logLink, outside + "notes.txt",
       {"Operation Failed (Logs), (Err:40)\n" + logLink + why, "FleetDB not moved"}},
      {"a dangling database", false, dbLink, outside + "ZyFleet.dat",
       {"Operation Failed (Fleet), (Err:40)\n" + dbLink + why, "FleetDB not moved"}},
      {"the log folder", false, folderLink, outside,
       {"Operation Failed (Logs), (Err:40)\n" + folderLink + why, "FleetDB not moved"}},
      {"the log of a new charge of a merge", true, mergeLink, outside + "notes.txt",
       {"FleetDB not moved\n" + mergeLink + why}},
  };
  MakeLocalFleet();
  const auto before = Snapshot(local_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(server_).removeRecursively();
    QDir(outside).removeRecursively();
    QDir().mkpath(server_ + "Log");
    QDir().mkpath(outside);
    {
      QFile f(outside + "notes.txt");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(precious);
    }
    if (c.merge) MakeFleet(server_, {{7, "QX8", "B1", "2023-05-05 08:00:00", 1}});
    if (c.link == folderLink) QDir(server_ + "Log").removeRecursively();
    ASSERT_TRUE(QFile::link(c.target, c.link));
    ui_->ClearShown();
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    EXPECT_EQ(ui_->Texts(), c.texts);
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"notes.txt"});
    EXPECT_EQ(Bytes(outside + "notes.txt"), precious);
    EXPECT_TRUE(QFileInfo(c.link).isSymLink());
    ExpectNothingChanged(before);
  }
}

TEST_F(MountTest, LogsInADestinationWithoutFleetStayUntilTheCopyIsWhole) {
  MakeLocalFleet();
  const auto before = Snapshot(local_);
  if (!MountServer(64)) GTEST_SKIP() << "no tmpfs can be mounted here";
  QDir().mkpath(server_ + "Log");
  for (int id = 1; id <= 3; ++id) WriteLog(server_, id, 100 + id);
  const auto serverBefore = Snapshot(server_);
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts().last(), "FleetDB not moved");
  EXPECT_EQ(Snapshot(server_), serverBefore);
  EXPECT_EQ(QDir(server_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"Log"});
  ExpectNothingChanged(before);
}

TEST_F(MountTest, APrivateFleetStaysPrivate) {
  MakeFleet(local_, {{1, "ZYK05", "1", "2024-08-01 10:00:00", 1}});
  WriteLog(local_, 1, 1);
  for (const QString& file : {local_ + "ZyFleet.dat", LogPath(local_, 1)}) ::chmod(QFile::encodeName(file), 0600);
  for (const QString& folder : {local_, local_ + "Log"}) ::chmod(QFile::encodeName(folder), 0700);
  const mode_t umask = ::umask(022);
  const QString fleet = server_ + "fleet/";
  ui_->Folder(fleet);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts().last(), "FleetDB moved successfully");
  const struct {
    QString path;
    mode_t mode;
  } expected[] = {{fleet, 0700}, {fleet + "Log", 0700}, {fleet + "ZyFleet.dat", 0600}, {LogPath(fleet, 1), 0600}};
  for (const auto& e : expected) EXPECT_EQ(ModeOf(e.path), e.mode) << e.path.toStdString();

  // A merge's new log as well.
  MakeFleet(local_, {{1, "ZYK05", "2", "2024-08-02 10:00:00", 2}});
  WriteLog(local_, 1, 2);
  ::chmod(QFile::encodeName(LogPath(local_, 1)), 0600);
  ui_->Answer(mUi::Answer::Yes);
  Dialog().cmdLocal_Click();
  EXPECT_TRUE(ui_->Texts().last().startsWith("FleetDB restored successfully\n")) << ui_->Texts().last().toStdString();
  EXPECT_EQ(ModeOf(LogPath(local_, 2)), 0600u);
  ::umask(umask);
}

}  // namespace
}  // namespace fleettest
