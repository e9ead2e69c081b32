/*
 * Checks the common library's helpers inside a per-test environment: where folders and settings
 * files go under the XDG variables, splitting paths, extracting resources, copies that replace or
 * place a file and never write through a link, claims and side entries owned by a process and its
 * start time, OLE dates, waits that run events, field parsing, and the window and painting
 * helpers. MLibraryTest gives each test a QApplication and a ScopedTestEnv, and most expected
 * paths are built from its data, config and root folders. ResourceTest adds the bytes of the
 * TESTTEMPLATE resource and an empty res folder. Some tests start common_peer, so they check what
 * a second process writes or sees.
 */
#include "common/mlibrary.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "common/settings_keys.h"
#include "common/ui_services.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"

using namespace mLibrary;
namespace keys = settingskeys;

namespace {

// A file that cannot be opened reads as empty, so ResourceTest checks that its resource is not
// empty before comparing against it.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE inside a void helper returns only from the helper; the calling test goes on after a
// failed open.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

class MLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::EnsureQApplication(); }
  testsupport::ScopedTestEnv env_;
};

// ---- Folders and settings -------------------------------------------------

TEST_F(MLibraryTest, LocalDataFolderIsCreatedUnderXdgDataHome) {
  // The folder must not exist beforehand, so the call is shown to create it, with an empty error.
  ASSERT_FALSE(QFileInfo::exists(env_.dataHome() + "/Kestrivon"));
  QString error;
  const QString folder = GetLocalDataFolder(&error);
  EXPECT_EQ(folder, env_.dataHome() + "/Kestrivon/Orvane/");
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_TRUE(error.isEmpty());
}

// HOME is pointed at the test root. An unset XDG_DATA_HOME and a relative XDG_CONFIG_HOME both
// fall back to ~/.local/share and ~/.config. HOME is put back at the end.
TEST_F(MLibraryTest, XdgFoldersFallBackToHomeWhenUnsetOrRelative) {
  const QByteArray savedHome = qgetenv("HOME");
  qputenv("HOME", env_.root().toLocal8Bit());
  qunsetenv("XDG_DATA_HOME");
  qputenv("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(GetLocalDataFolder(), env_.root() + "/.local/share/Kestrivon/Orvane/");
  EXPECT_EQ(SettingsFilePath("Orvane"), env_.root() + "/.config/Kestrivon/Orvane.ini");
  qputenv("HOME", savedHome);
}

TEST_F(MLibraryTest, LocalDataFolderReportsALevelThatCannotBeMade) {
  // A plain file stands where the first folder level belongs. The path is still returned, but the
  // error text is filled.
  WriteFile(env_.dataHome() + "/Kestrivon", "a file where the folder belongs");
  QString error;
  EXPECT_EQ(GetLocalDataFolder(&error), env_.dataHome() + "/Kestrivon/Orvane/");
  EXPECT_FALSE(error.isEmpty());
}

TEST_F(MLibraryTest, SettingsLandInOneIniFilePerApplication) {
  // Each application has its own ini file. RuntimeSection(2) is stored as the group "Runtime/02",
  // as the raw QSettings read below shows.
  ASSERT_TRUE(SaveSetting(keys::kAppOrvane, keys::RuntimeSection(2), keys::kKeyPid, "4711"));
  ASSERT_TRUE(SaveSetting(keys::kAppKvBatChart, keys::kSectionStartup, keys::kKeyDefaultDir, "/srv/x"));

  const QString orvaneIni = env_.configHome() + "/Kestrivon/Orvane.ini";
  EXPECT_EQ(SettingsFilePath(keys::kAppOrvane), orvaneIni);
  EXPECT_TRUE(QFileInfo(orvaneIni).isFile());
  EXPECT_TRUE(QFileInfo(env_.configHome() + "/Kestrivon/KvBatChart.ini").isFile());

  QSettings raw(orvaneIni, QSettings::IniFormat);
  EXPECT_EQ(raw.value("Runtime/02/pid").toString(), "4711");
  EXPECT_FALSE(raw.contains("Startup/Default_dir"));

  EXPECT_EQ(GetSetting(keys::kAppOrvane, "Runtime/02", "pid", "0"), "4711");
  // A missing section gives the default passed in.
  EXPECT_EQ(GetSetting(keys::kAppOrvane, "Runtime/03", "pid", "0"), "0");
  EXPECT_EQ(GetSetting(keys::kAppKvBatChart, "Startup", "Default_dir", ""), "/srv/x");

  // Deleting a section removes its keys, so the default comes back.
  EXPECT_TRUE(DeleteSetting(keys::kAppOrvane, "Runtime/02"));
  EXPECT_EQ(GetSetting(keys::kAppOrvane, "Runtime/02", "pid", "none"), "none");
}

TEST_F(MLibraryTest, ReadingASettingSeesWhatAnotherProcessWrote) {
  ASSERT_TRUE(SaveSetting(keys::kAppOrvane, "Runtime/00", "usb", "FT000001"));
  ASSERT_EQ(GetSetting(keys::kAppOrvane, "Runtime/00", "usb", ""), "FT000001");
  // The peer writes the same key from another process; GetSetting must then read the file again
  // rather than return the value it saw before.
  ASSERT_EQ(QProcess::execute(COMMON_PEER, {"settings-write", "Orvane", "Runtime/00", "usb", "FT000002"}), 0);
  EXPECT_EQ(GetSetting(keys::kAppOrvane, "Runtime/00", "usb", ""), "FT000002");
}

TEST_F(MLibraryTest, FleetFolderDefaultsToLocalDataFolderAndIsSaved) {
  // With no fleet database beside the test binary, the fleet folder defaults to the local data
  // folder, and that value is also saved as the Startup backend setting.
  ASSERT_FALSE(QFileInfo::exists(AppPathSlash() + keys::kFleetDbFileName));
  const QString expected = env_.dataHome() + "/Kestrivon/Orvane/";
  EXPECT_EQ(GetFleetFolder(), expected);
  EXPECT_EQ(GetSetting(keys::kAppOrvane, keys::kSectionStartup, keys::kKeyBackend, ""), expected);
}

TEST_F(MLibraryTest, FleetFolderDefaultsToProgramFolderHoldingTheFleetDatabase) {
  // A program of its own in a folder of its own, so that no other test sees the file.
  const QString program = env_.root() + "/prog/common_peer";
  QDir().mkpath(env_.root() + "/prog");
  ASSERT_TRUE(QFile::copy(COMMON_PEER, program));
  WriteFile(env_.root() + "/prog/" + keys::kFleetDbFileName, "x");
  QProcess peer;
  peer.start(program, {"fleet-folder"});
  ASSERT_TRUE(peer.waitForFinished(10000));
  const QList<QByteArray> lines = peer.readAllStandardOutput().split('\n');
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines[0], env_.root() + "/prog/");
  EXPECT_EQ(lines[1], env_.root() + "/prog/");
  EXPECT_EQ(GetSetting(keys::kAppOrvane, keys::kSectionStartup, keys::kKeyBackend, ""), env_.root() + "/prog/");
}

TEST_F(MLibraryTest, StoredFleetFolderGetsASlashButIsNotRewritten) {
  // A stored folder without a trailing slash is returned with one, while the stored text stays as
  // it was.
  SaveSetting(keys::kAppOrvane, keys::kSectionStartup, keys::kKeyBackend, "/data/fleet");
  EXPECT_EQ(GetFleetFolder(), "/data/fleet/");
  EXPECT_EQ(GetSetting(keys::kAppOrvane, keys::kSectionStartup, keys::kKeyBackend, ""), "/data/fleet");
}

TEST_F(MLibraryTest, AppPathSlashIsTheProgramFolderWithOneSlash) {
  const QString path = AppPathSlash();
  EXPECT_EQ(path, QCoreApplication::applicationDirPath() + "/");
  EXPECT_FALSE(path.endsWith("//"));
  // CSIDL_COMMON_APPDATA maps to the data home; any other number, such as 5, gives an empty
  // string.
  EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_APPDATA), env_.dataHome());
  EXPECT_EQ(GetSpecialFolder(5), "");
}

TEST(PathTest, ExtractFolderAndFileName) {
  struct Row {
    const char* path;
    const char* folder;
    const char* file;
  };
  // A folder keeps its trailing slash; a path with no slash has no folder part, and a path that
  // ends in a slash has no file name.
  const Row rows[] = {
      {"/a/b/c.dat", "/a/b/", "c.dat"},
      {"c.dat", "", "c.dat"},
      {"/a/b/", "/a/b/", ""},
      {"/", "/", ""},
      {"", "", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ExtractFolder(r.path), r.folder) << r.path;
    EXPECT_EQ(ExtractFileName(r.path), r.file) << r.path;
  }
  EXPECT_EQ(ExtractFolder(QString()), "");
  EXPECT_EQ(ExtractFileName(QString()), "");
}

// A file the user is to act on is named whole, the home folder as "~", and
// only a folder of it: a folder beside it whose name begins the same is not.
TEST(PathTest, APathForTheUserIsWholeWithTheHomeFolderAsATilde) {
  const QString home = QDir::homePath();
  // A home of "/" or "" would make every path start with it, so both are ruled out before the rows
  // run.
  ASSERT_FALSE(home.isEmpty());
  ASSERT_NE(home, QStringLiteral("/"));
  const struct {
    QString path;
    QString told;
  } rows[] = {
      {home + "/.local/share/Kestrivon/Orvane/Pending/0000001.dat", "~/.local/share/Kestrivon/Orvane/Pending/0000001.dat"},
      {home + "/", "~/"},
      {home, home},
      {home + "x/Pending/0000001.dat", home + "x/Pending/0000001.dat"},
      {"/srv/share/Pending/orphaned/0000002.dat", "/srv/share/Pending/orphaned/0000002.dat"},
  };
  // Only a path inside the home folder gets the tilde: home alone stays as it is, and a sibling
  // such as home + "x" is not shortened.
  for (const auto& r : rows) EXPECT_EQ(PathForUser(r.path), r.told) << r.path.toStdString();
}

TEST_F(MLibraryTest, DeleteFilesTakesOnlyMatchingNormalFiles) {
  const QString folder = env_.root() + "/tmp/";
  QDir().mkpath(folder + "sub.exe");
  // Beside a matching file, a hidden matching file and a folder named like a match must both
  // survive; only the non-hidden normal files a.exe and b.exe go.
  for (const char* name : {"a.exe", "b.exe", "c.txt", ".hidden.exe"}) WriteFile(folder + name, "x");
  DeleteFiles(folder, "*.exe");
  EXPECT_FALSE(QFileInfo::exists(folder + "a.exe"));
  EXPECT_FALSE(QFileInfo::exists(folder + "b.exe"));
  EXPECT_TRUE(QFileInfo::exists(folder + "c.txt"));
  EXPECT_TRUE(QFileInfo::exists(folder + ".hidden.exe"));
  EXPECT_TRUE(QFileInfo(folder + "sub.exe").isDir());
  DeleteFiles(env_.root() + "/missing/", "*.exe");  // no folder: nothing happens
}

TEST_F(MLibraryTest, BrowseForFolderWithoutScreenIsCancelled) {
  // With no screen, the dialog counts as cancelled and gives an empty string.
  EXPECT_EQ(BrowseForFolder(nullptr), "");
}

// ---- Resources -----------------------------------------------------------

class ResourceTest : public MLibraryTest {
 protected:
  void SetUp() override {
    MLibraryTest::SetUp();
    // The real bytes of the resource are what the extraction tests compare against; an empty read
    // fails the setup.
    resource_ = ReadAll(ResourcePath("TESTTEMPLATE", "CUSTOM"));
    ASSERT_FALSE(resource_.isEmpty());
    folder_ = env_.root() + "/res";
    QDir().mkpath(folder_);
  }
  QByteArray resource_;
  QString folder_;
};

TEST_F(ResourceTest, ExtractToANamedFileReplacesItWhole) {
  // The file is filled first, so that an equal read afterwards proves the file was replaced whole
  // and no old bytes remain. The folder argument is changed in place to end in one slash.
  WriteFile(folder_ + "/db.dat", QByteArray(4096, 'Z'));
  QString folder = folder_;
  const QString path = ExtractResToFile("TESTTEMPLATE", "CUSTOM", folder, "db.dat");
  EXPECT_EQ(folder, folder_ + "/");
  EXPECT_EQ(path, folder_ + "/db.dat");
  EXPECT_EQ(ReadAll(path), resource_);
}

TEST_F(ResourceTest, TemporaryExtractionsNeverShareAName) {
  QString folder = folder_ + "/";
  // An empty file name asks for a temporary name: it starts with "~", ends with ".tmp", lies in
  // the given folder, and never repeats between two calls.
  const QString first = ExtractResToFile("TESTTEMPLATE", "CUSTOM", folder, "");
  const QString second = ExtractResToFile("TESTTEMPLATE", "CUSTOM", folder, "");
  ASSERT_FALSE(first.isEmpty());
  ASSERT_FALSE(second.isEmpty());
  EXPECT_NE(first, second);
  for (const QString& path : {first, second}) {
    EXPECT_EQ(ExtractFolder(path), folder);
    EXPECT_TRUE(ExtractFileName(path).startsWith("~"));
    EXPECT_TRUE(path.endsWith(".tmp"));
    EXPECT_EQ(ReadAll(path), resource_);
  }
}

TEST_F(ResourceTest, MissingResourceOrUnwritableFolderIsAnError) {
  QString folder = folder_;
  QString error;
  EXPECT_EQ(ExtractResToFile("NOSUCH", "CUSTOM", folder, "x.dat", &error), "");
  EXPECT_FALSE(error.isEmpty());
  error.clear();
  QString missing = env_.root() + "/no/such/folder";
  EXPECT_EQ(ExtractResToFile("TESTTEMPLATE", "CUSTOM", missing, "", &error), "");
  EXPECT_FALSE(error.isEmpty());
}

TEST_F(ResourceTest, SaveResourceAsReplacesOrLeavesTheFile) {
  const QString path = folder_ + "/fleet.dat";
  // The old content is long, so a copy written over it in place would leave a tail behind. A
  // missing resource leaves the file as it was, but the folder argument still gets its slash.
  WriteFile(path, "OLD CONTENT THAT IS LONGER THAN THE TEMPLATE, MUCH LONGER, REALLY");
  QString folder = folder_;
  SaveResourceAs("NOSUCH", "CUSTOM", folder, "fleet.dat");
  EXPECT_EQ(ReadAll(path), "OLD CONTENT THAT IS LONGER THAN THE TEMPLATE, MUCH LONGER, REALLY");
  EXPECT_EQ(folder, folder_ + "/");
  SaveResourceAs("TESTTEMPLATE", "CUSTOM", folder, "fleet.dat");
  EXPECT_EQ(ReadAll(path), resource_);
}

// The copy behind the firmware downloads and the fleet-location dialog; a
// database file's bytes are read through the engine's own file handle.
TEST_F(ResourceTest, ReplaceFileWithCopyIsWholeAndNeverWritesThroughALink) {
  const QString source = folder_ + "/source.bin", target = folder_ + "/target.bin";
  const QString outside = env_.root() + "/outside.txt";
  // More than one read's worth, and not a whole number of them.
  WriteFile(source, QByteArray(100000, 'n') + QByteArray(70000, 'm'));
  WriteFile(outside, "the operator's own file");
  // A fixed umask of 022 makes the modes predictable; the old umask is put back at the end.
  const mode_t umask = ::umask(022);
  const struct {
    const char* what;
    std::function<void()> before;
    mode_t sourceMode, mode;
  } cases[] = {
      {"a new file", [&] { QFile::remove(target); }, 0640, 0640},
      {"an old file replaced", [&] { WriteFile(target, "old"); }, 0666, 0644},
      {"a link replaced, not followed", [&] { QFile::remove(target); QFile::link(outside, target); }, 0600, 0600},
  };
  // Both copy kinds must pass the same three cases. Per case, the mode follows the source mode
  // limited by the umask: 0666 with umask 022 gives 0644. A link at the target is replaced by a
  // real file, and the file it pointed to stays untouched.
  for (const CopyOf kind : {CopyOf::File, CopyOf::Database}) {
    SCOPED_TRACE(kind == CopyOf::File ? "file" : "database");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      c.before();
      ::chmod(QFile::encodeName(source).constData(), c.sourceMode);
      FileError error;
      ASSERT_TRUE(ReplaceFileWithCopy(source, target, {}, &error, kind)) << error.Text().toStdString();
      EXPECT_FALSE(QFileInfo(target).isSymLink());
      EXPECT_EQ(ReadAll(target), ReadAll(source));
      struct stat st {};
      ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, c.mode);
    }
    EXPECT_EQ(ReadAll(outside), "the operator's own file");

    // A failure leaves the target as it was and no side file.
    FileError error;
    // A missing source gives ENOENT with the text "path: message", leaves the target holding the
    // previous copy, and leaves no side file: only source.bin and target.bin remain.
    EXPECT_FALSE(ReplaceFileWithCopy(folder_ + "/missing.bin", target, {}, &error, kind));
    EXPECT_EQ(error.number, ENOENT);
    EXPECT_EQ(error.Text(), folder_ + "/missing.bin: No such file or directory");
    EXPECT_EQ(ReadAll(target), ReadAll(source));
    EXPECT_EQ(QDir(folder_).entryList(QDir::Files | QDir::Hidden), (QStringList{"source.bin", "target.bin"}));
  }
  ::umask(umask);
}

TEST_F(ResourceTest, PlacingACopyNeverReplacesWhatIsThere) {
  const QString source = folder_ + "/source.bin", target = folder_ + "/target.bin";
  const QString outside = env_.root() + "/outside.txt";
  WriteFile(source, QByteArray(70000, 'p'));
  WriteFile(outside, "the operator's own file");
  const struct {
    const char* what;
    std::function<void()> before;
    QByteArray left;  // what the target holds afterwards; empty: the copy
  } cases[] = {
      {"nothing there: placed", [&] { QFile::remove(target); }, {}},
      {"a file there", [&] { WriteFile(target, "another fleet's"); }, "another fleet's"},
      {"a link there", [&] { QFile::remove(target); QFile::link(outside, target); }, "the operator's own file"},
      {"a file that appears before the placing",
       [&] { QFile::remove(target); }, "came meanwhile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    const bool meanwhile = std::string(c.what).find("appears") != std::string::npos;
    FileError error;
    // The callback runs before the placing. In the "appears" case it writes the target, standing
    // in for another writer who comes first; the placing must then fail with EEXIST and keep what
    // that writer left. An existing link also counts as taken, so the file it points to is not
    // changed.
    const bool placed =
        PlaceFileWithCopy(source, target, [&] { if (meanwhile) WriteFile(target, "came meanwhile"); }, &error);
    EXPECT_EQ(placed, c.left.isEmpty()) << error.Text().toStdString();
    EXPECT_EQ(ReadAll(target), c.left.isEmpty() ? ReadAll(source) : c.left);
    if (!placed) {
      EXPECT_EQ(error.number, EEXIST);
    }
    // No side file is left either way.
    EXPECT_EQ(QDir(folder_).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{"source.bin", "target.bin"}));
  }

  // A plain placing, by each way: the source name goes, nothing is
  // replaced, and no claim is left.
  for (const PlaceWay way : {PlaceWay::NoReplace, PlaceWay::Link, PlaceWay::Claim}) {
    SCOPED_TRACE(int(way));
    const QString from = folder_ + "/from.bin";
    WriteFile(from, "new");
    WriteFile(target, "there");
    FileError error;
    PlaceWay by = way;
    // Each way must refuse an existing target with EEXIST and leave both files as they were. Once
    // the target is gone, the way must succeed, report itself through by, and move the source name
    // away. The folder listing shows that no claim file is left.
    EXPECT_FALSE(PlaceWithoutReplacing(from, target, &error, &by));
    EXPECT_EQ(error.number, EEXIST);
    EXPECT_EQ(ReadAll(from), "new");
    EXPECT_EQ(ReadAll(target), "there");
    QFile::remove(target);
    ASSERT_TRUE(PlaceWithoutReplacing(from, target, &error, &by)) << error.Text().toStdString();
    EXPECT_EQ(by, way);
    EXPECT_EQ(ReadAll(target), "new");
    EXPECT_FALSE(QFileInfo::exists(from));
    EXPECT_EQ(QDir(folder_).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{"source.bin", "target.bin"}));
  }
}

// A claim is known by its whole text: its owner running or proved gone;
// anything else at the name is no claim and is never removed as one.
TEST_F(ResourceTest, AClaimGoesOnlyWhenItIsExactlyOneOfAnOwnerProvedGone) {
  QProcess ended;
  // A finished "true" process gives a pid that no longer runs. A claim's text is "orvane-claim "
  // followed by machine, pid, start time and a 13-digit number, joined by dots, and optionally a
  // blank and the host name. Any other byte after that, even a line end, makes it no claim.
  ended.start("true");
  ASSERT_TRUE(ended.waitForStarted());
  const QString dead = QString::number(ended.processId());
  ASSERT_TRUE(ended.waitForFinished());
  const QString start = QString::number(ProcessStartTime(::getpid()));
  const QByteArray gone = ("orvane-claim " + SideMachine() + "." + dead + "." + start + ".0000000000001").toLatin1();
  const QByteArray running =
      ("orvane-claim " + SideMachine() + "." + QString::number(::getpid()) + "." + start + ".0000000000002").toLatin1();
  const struct {
    const char* what;
    QByteArray bytes;
    Claim claim;
  } cases[] = {
      {"owner gone", gone, Claim::Gone},
      {"owner running", running, Claim::Running},
      {"owner gone, its host name after it", gone + " pc-7", Claim::Gone},
      {"owner running, its host name after it", running + " pc-7", Claim::Running},
      {"a line end after it", gone + "\n", Claim::None},
      {"more after it", gone + " and more", Claim::None},
      {"the start of a database", QByteArray("SQLite format 3") + QByteArray(4081, '\0'), Claim::None},
  };
  const QString path = folder_ + "/ZyFleet.dat";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.bytes);
    EXPECT_EQ(ClaimAt(path), c.claim);
    ClaimOwner owner;
    // ReadClaim succeeds for gone and running claims alike and fills the host only when a host
    // name follows.
    EXPECT_EQ(ReadClaim(path, &owner), c.claim != Claim::None);
    if (c.claim != Claim::None) {
      EXPECT_EQ(owner.host, c.bytes.endsWith(" pc-7") ? "pc-7" : "");
    }
    // Only a claim whose owner is proved gone is removed; a running one and anything that is no
    // claim stay on disk.
    EXPECT_EQ(RemoveGoneClaim(path), c.claim == Claim::Gone);
    EXPECT_EQ(QFileInfo::exists(path), c.claim != Claim::Gone);
  }
}

// A side entry's owner: gone only when no process of its pid runs, or one
// that started at another time (a pid used again), and only on this
// machine. The start is read after the program's name, which may hold
// blanks and ")".
TEST_F(ResourceTest, ASideEntrysOwnerIsGoneOnlyWhenProvedSo) {
  // The program name, with blanks and parentheses in it, would misplace the start field for a
  // reader that stops at the first ")" after the pid.
  const QString program = folder_ + "/s) 1 2 (3";
  ASSERT_TRUE(QFile::copy("/bin/sleep", program));
  QProcess other;
  other.start(program, {"30"});
  ASSERT_TRUE(other.waitForStarted());
  const qint64 pid = other.processId(), self = ::getpid();
  const qint64 ownStart = ProcessStartTime(self), start = ProcessStartTime(pid);
  ASSERT_GT(ownStart, 0);
  // Started after this process, in clock ticks since the boot.
  EXPECT_GE(start, ownStart);
  // Both starts are counted in clock ticks since boot, so the peer's start lies at or after this
  // process's and within an hour of it.
  EXPECT_LT(start, ownStart + 3600 * ::sysconf(_SC_CLK_TCK));
  // From the third dot-separated field up to the one before the last, a side name holds machine,
  // pid and start; the last field is the random part of kSideRandomLength characters.
  EXPECT_EQ(SideName("x").section('.', 2, -2), SideMachine() + "." + QString::number(self) + "." +
                                                   QString::number(ownStart));
  EXPECT_EQ(SideName("x").section('.', -1).size(), kSideRandomLength);

  const QString machine = SideMachine(), host = SideHost();
  // A machine id chosen only to differ from this machine's.
  const QString elsewhere = machine == "0123456789abcdef0123456789abcdef" ? "fedcba9876543210fedcba9876543210"
                                                                          : "0123456789abcdef0123456789abcdef";
  const struct {
    const char* what;
    QString machine;
    qint64 pid, start;
    bool gone;
  } running[] = {
      {"this process", machine, self, ownStart, false},
      {"another process, as it started", machine, pid, start, false},
      {"its pid, another start", machine, pid, start + 1, true},
      {"another machine", elsewhere, pid, start + 1, false},
      {"the earlier form, running", host, pid, -1, false},
      {"no process number", machine, 0, start, false},
  };
  for (const auto& c : running) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SideOwnerGone(c.machine, c.pid, c.start), c.gone);
  }
  // Once the peer has ended, its pid is gone in both forms, but an entry from another machine is
  // still not.
  other.kill();
  ASSERT_TRUE(other.waitForFinished());
  EXPECT_TRUE(SideOwnerGone(machine, pid, start));
  EXPECT_TRUE(SideOwnerGone(host, pid, -1));
  EXPECT_FALSE(SideOwnerGone(elsewhere, pid, start));
}

// ---- Dates -----------------------------------------------------------------

TEST(DateTest, OleDatesBothWays) {
  struct Row {
    QDateTime when;
    double ole;
  };
  // Day 0 is 1899-12-30 and the fraction is the time of day. A negative value keeps its fraction
  // forward from the day: -1.25 is 1899-12-29 06:00, just as 1.25 is 1899-12-31 06:00.
  const Row rows[] = {
      {QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0.0},
      {QDateTime(QDate(1899, 12, 31), QTime(6, 0)), 1.25},
      {QDateTime(QDate(1899, 12, 29), QTime(6, 0)), -1.25},
      {QDateTime(QDate(2011, 3, 3), QTime(12, 0)), 40605.5},
      {QDateTime(QDate(2026, 12, 14), QTime(23, 59, 59)), 46370.0 + 86399.0 / 86400.0},
  };
  for (const Row& r : rows) {
    EXPECT_DOUBLE_EQ(ToOleDate(r.when), r.ole) << r.when.toString().toStdString();
    EXPECT_EQ(FromOleDate(r.ole), r.when) << r.ole;
  }
}

TEST(DateTest, SecondsToTimeIsADurationAsTimeOfDay) {
  struct Row {
    qint32 seconds;
    QDate date;
    QTime time;
  };
  // Seconds count from the day-0 date: 90000 is one day plus 3600 seconds, so 1899-12-31 01:00, or
  // 1 + 1/24 as an OLE date.
  const Row rows[] = {
      {0, QDate(1899, 12, 30), QTime(0, 0)},
      {3725, QDate(1899, 12, 30), QTime(1, 2, 5)},
      {86399, QDate(1899, 12, 30), QTime(23, 59, 59)},
      {90000, QDate(1899, 12, 31), QTime(1, 0)},
  };
  for (const Row& r : rows) {
    const QDateTime t = SecondsToTime(r.seconds);
    EXPECT_EQ(t.date(), r.date) << r.seconds;
    EXPECT_EQ(t.time(), r.time) << r.seconds;
  }
  EXPECT_DOUBLE_EQ(ToOleDate(SecondsToTime(90000)), 1.0 + 1.0 / 24.0);
}

TEST(DateTest, DateToYmdIsEightDigits) {
  EXPECT_EQ(DateToYmd(QDate(2011, 3, 3)), "20110303");
  // A year below 1000 is padded to four digits.
  EXPECT_EQ(DateToYmd(QDate(999, 12, 31)), "09991231");
}

// ---- Waiting ---------------------------------------------------------------

TEST_F(MLibraryTest, WaitSecondsLastsItsTimeWhileTimersFire) {
  // Events run during the wait: a 50 ms timer must fire at least five times in half a second.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks]() { ++ticks; });
  timer.start(50);
  QElapsedTimer clock;
  clock.start();
  WaitSeconds(0.5f);
  EXPECT_GE(clock.elapsed(), 500);
  EXPECT_GE(ticks, 5);
}

TEST_F(MLibraryTest, WaitSecondsOfZeroOrLessReturnsWithoutEvents) {
  // A wait of zero or less returns at once and runs no events; the pending timer fires only at the
  // explicit processEvents.
  for (float seconds : {0.0f, -1.0f}) {
    bool fired = false;
    QTimer::singleShot(0, [&fired]() { fired = true; });
    QElapsedTimer clock;
    clock.start();
    WaitSeconds(seconds);
    EXPECT_LT(clock.elapsed(), 50);
    EXPECT_FALSE(fired) << seconds;
    QCoreApplication::processEvents();
    EXPECT_TRUE(fired);
  }
}

// The work between the waits of a schedule comes out of the next wait; a wait
// already overdue only lets the pending events run.
TEST_F(MLibraryTest, WaitScheduleKeepsToTheSumOfItsWaits) {
  // The schedule's deadlines add up to 0.1 + 0.2 = 300 ms. The 150 ms of work in between is taken
  // out of the second wait, so the total stays under 400 ms.
  QElapsedTimer clock;
  clock.start();
  WaitSchedule schedule;
  schedule.Wait(0.1f);
  EXPECT_GE(clock.elapsed(), 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // work between the waits
  schedule.Wait(0.2f);
  EXPECT_GE(clock.elapsed(), 300);
  EXPECT_LT(clock.elapsed(), 400) << "the work was added to the wait";

  bool fired = false;
  QTimer::singleShot(0, [&fired]() { fired = true; });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const qint64 before = clock.elapsed();
  // About 450 ms have passed by now, so this wait is overdue: it comes back within 40 ms, yet
  // still runs the pending timer.
  schedule.Wait(0.05f);  // due at 350 ms, passed already
  EXPECT_TRUE(fired);
  EXPECT_LT(clock.elapsed() - before, 40);

  fired = false;
  QTimer::singleShot(0, [&fired]() { fired = true; });
  schedule.Wait(0.0f);
  EXPECT_FALSE(fired) << "a wait of 0 runs no events";
  // Runs the leftover timer so that it cannot fire inside a later test.
  QCoreApplication::processEvents();
}

TEST_F(MLibraryTest, ReentryGuardKeepsATickOutOfItself) {
  // Qt never re-fires a timer inside its own handler, but a second timer (or a
  // button) that runs the same work does come in during the wait.
  bool busy = false;
  int depth = 0, maxDepth = 0, entered = 0, refused = 0;
  const auto tick = [&]() {
    // A guard entered while busy is set is refused and leaves busy alone; an entered guard sets
    // busy and clears it on leaving, so busy ends false.
    ReentryGuard guard(busy);
    if (!guard.entered()) {
      ++refused;
      return;
    }
    ++entered;
    maxDepth = std::max(maxDepth, ++depth);
    WaitSeconds(0.2f);  // the other timer comes due inside this wait
    --depth;
  };
  QTimer poll, again;
  QObject::connect(&poll, &QTimer::timeout, tick);
  QObject::connect(&again, &QTimer::timeout, tick);
  // Each tick waits 0.2 s, and the 30 ms and 45 ms timers come due inside that wait, so refusals
  // must happen while the depth never passes 1.
  poll.start(30);
  again.start(45);
  WaitSeconds(0.6f);
  poll.stop();
  again.stop();
  EXPECT_EQ(maxDepth, 1);
  EXPECT_GE(entered, 2);
  EXPECT_GE(refused, 1);
  EXPECT_FALSE(busy);
}

// ---- Text and values -------------------------------------------------------

TEST(GetFieldTest, Table) {
  struct Row {
    QString text;
    int n;
    QChar separator;
    QChar quote;
    QString expected;
  };
  // A null QChar quote means that no quote character applies.
  const QChar bar('|'), comma(','), dq('"'), none;
  // Fields count from 1; 0, negative or too-high numbers give "". A quote counts only at the start
  // of a field. Without a closing quote, the separators count again and the quote is dropped. A
  // doubled quote is kept as two characters.
  const Row rows[] = {
      {"a|b|c", 1, bar, none, "a"},
      {"a|b|c", 2, bar, none, "b"},
      {"a|b|c", 3, bar, none, "c"},
      {"a|b|c", 4, bar, none, ""},
      {"a|b|c", 0, bar, none, ""},
      {"a|b|c", -1, bar, none, ""},
      {"", 1, bar, none, ""},
      {"a||c", 2, bar, none, ""},
      {"A|b", 1, QChar('a'), none, "A|b"},            // exact comparison
      {"\"x,y\",z", 1, comma, dq, "x,y"},
      {"\"x,y\",z", 2, comma, dq, "z"},
      {"z,\"x,y\"", 2, comma, dq, "x,y"},
      {"\"x,y", 1, comma, dq, "x"},                   // no closing quote: the separator counts
      {"\"x,y", 2, comma, dq, "y"},
      {"\",z", 1, comma, dq, ""},                     // the quote alone
      {"\"x\"\"y\",z", 1, comma, dq, "x\"\"y"},       // a doubled quote means nothing
      {"\"x,y\",z", 1, comma, none, "\"x"},           // without quote character
  };
  for (const Row& r : rows)
    EXPECT_EQ(GetField(r.text, r.n, r.separator, r.quote), r.expected)
        << r.text.toStdString() << " field " << r.n;
  // With no separator given, or a null one, "|" is used.
  EXPECT_EQ(GetField("a|b", 2), "b");  // "|" is the default separator
  EXPECT_EQ(GetField("a|b", 2, QChar()), "b");
}

TEST(NzTest, OnlyNullTakesTheDefault) {
  EXPECT_EQ(Nz(QVariant(), QString("")).toString(), "");
  // A typed null variant, as a database NULL arrives, takes the default; 0 and empty or null
  // strings are values and keep themselves.
  EXPECT_EQ(Nz(QVariant(QMetaType::fromType<int>()), 7).toInt(), 7);  // a database NULL
  EXPECT_EQ(Nz(QVariant(0), 5).toInt(), 0);
  EXPECT_EQ(Nz(QVariant(QString()), "d").toString(), "");
  EXPECT_EQ(Nz(QVariant(QString("")), "d").toString(), "");
  EXPECT_FALSE(Nz(QVariant()).isValid());
}

// ---- Windows ---------------------------------------------------------------

TEST_F(MLibraryTest, RemoveSystemMenuItemsTakesTheFlaggedButtons) {
  // A null window is ignored. Otherwise only the flagged buttons lose their hints, so the maximise
  // hint stays.
  RemoveSystemMenuItems(nullptr, kRemoveClose);  // no window: nothing
  QWidget window;
  RemoveSystemMenuItems(&window, kRemoveClose | kRemoveMinimize);
  const Qt::WindowFlags f = window.windowFlags();
  EXPECT_FALSE(f & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(f & Qt::WindowMaximizeButtonHint);
}

TEST_F(MLibraryTest, SetTopMostKeepsPlaceAndSize) {
  QWidget window;
  window.setGeometry(40, 50, 300, 200);
  window.show();
  // Changing window flags hides a Qt widget, so the window must be shown again, at the size it
  // had.
  SetTopMost(&window);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.geometry().size(), QSize(300, 200));
  SetTopMost(nullptr);
}

TEST(TwipsTest, ConversionAndColours) {
  // 600 twips give 40 pixels, 614.6 give 41 and 14 give 0. WinColour takes red from the low byte,
  // so 255 is pure red.
  EXPECT_EQ(TwipsToPixels(600), 40);
  EXPECT_EQ(TwipsToPixels(614.6), 41);
  EXPECT_EQ(TwipsToPixels(14), 0);
  EXPECT_EQ(WinColour(kGradientBottom), QColor(0, 124, 195));
  EXPECT_EQ(WinColour(255), QColor(255, 0, 0));
}

TEST(GradientTest, PlainAndBandedGradients) {
  const auto paint = [](qint32 colour0, qint32 split) {
    // The image starts black, so any area the gradient misses stands out.
    QImage image(60, 200, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    PaintGradient(painter, image.rect(), kGradientTop, kGradientBottom, colour0, split);
    return image;
  };
  const auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
           std::abs(a.blue() - b.blue()) <= 8;
  };
  // Plain runs from white at the top to (0,124,195) at the bottom, within 8 per channel. The split
  // is ignored without a band colour, so a split of 0 paints the same image.
  const QImage plain = paint(kNoGradientBand, 600);
  EXPECT_TRUE(near(plain.pixelColor(30, 0), Qt::white));
  EXPECT_TRUE(near(plain.pixelColor(30, 199), QColor(0, 124, 195)));
  EXPECT_EQ(plain, paint(kNoGradientBand, 0));  // the split counts only with colour 0

  // A split of 600 twips is 40 pixels, so row 40 is the first one below the red band, and there
  // the gradient starts at white.
  const QImage banded = paint(255, 600);  // red band of 40 pixels
  EXPECT_TRUE(near(banded.pixelColor(30, 0), QColor(255, 0, 0)));
  EXPECT_TRUE(near(banded.pixelColor(30, 40), Qt::white));
  EXPECT_TRUE(near(banded.pixelColor(30, 199), QColor(0, 124, 195)));
}

TEST_F(MLibraryTest, PaintGradientOnAWindowBecomesItsBackground) {
  QWidget window;
  window.resize(80, 120);
  // On a window the gradient becomes the auto-filled background, so a grab shows white at the top
  // and the blue at the bottom.
  PaintGradient(&window, kGradientTop, kGradientBottom);
  EXPECT_TRUE(window.autoFillBackground());
  const QImage shot = window.grab().toImage();
  EXPECT_GE(shot.pixelColor(40, 0).blue(), 250);
  EXPECT_GE(shot.pixelColor(40, 0).red(), 250);
  EXPECT_LT(shot.pixelColor(40, 119).red(), 10);
  EXPECT_GT(shot.pixelColor(40, 119).blue(), 180);
}

// ---- Help ------------------------------------------------------------------

TEST_F(MLibraryTest, HelpOpensTheContextPageOrTheIndex) {
  const QString help = env_.root() + "/prog/help/";
  QDir().mkpath(help);
  WriteFile(help + "index.html", "<html></html>");
  WriteFile(help + "context-22.html", "<html></html>");
  // Both the .chm name in the program folder and a page inside the help folder lead to the help
  // folder beside it. A context id with its own page opens that page; an unknown id, or the topic
  // command, opens index.html.
  const QString url = "file://" + help;
  struct Row {
    QString file;
    qint32 command;
    qint32 data;
    QString page;
  };
  const Row rows[] = {
      {env_.root() + "/prog/Orvane.chm", HH_HELP_CONTEXT, 22, "context-22.html"},
      {env_.root() + "/prog/Orvane.chm", HH_HELP_CONTEXT, 99, "index.html"},
      {env_.root() + "/prog/Orvane.chm", HH_DISPLAY_TOPIC, 0, "index.html"},
      {help + "index.html", HH_HELP_CONTEXT, 22, "context-22.html"},
  };
  for (const Row& r : rows) {
    // Clearing first lets each row see only the launch it caused; with no screen, ShowHtmlHelp
    // gives 0 and only records the URL.
    mUi::ClearRecordedLaunches();
    EXPECT_EQ(ShowHtmlHelp(nullptr, r.file, r.command, r.data), 0);  // no screen: not opened
    EXPECT_EQ(mUi::RecordedLaunches(), QStringList{url + r.page});
  }
}

TEST(HelpPagesTest, ShipNextToThePrograms) {
  // The help pages must be found in a help folder beside the built programs.
  for (const char* page : {"index.html", "context-22.html"})
    EXPECT_TRUE(QFileInfo(testsupport::BinPath(QStringLiteral("help/") + page)).isFile()) << page;
}

}  // namespace
