// What other connections and processes see of a transfer's file handling:
// the locks this process holds on a database stay while a transfer reads the
// file, and a second transfer's sweep of leftovers leaves a running one's
// entries alone, whatever program file either runs.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <filesystem>
#include <functional>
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

// The state letter of process pid ('T' stopped); 0 when it cannot be read.
char StateOf(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = file.readAll();
  const qsizetype at = text.lastIndexOf(')') + 2;
  return at >= 2 && at < text.size() ? text.at(at) : 0;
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

}  // namespace
}  // namespace fleettest
