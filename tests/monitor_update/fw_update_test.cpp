// The firmware-definitions download from a loopback FTP server: FwBusy in
// every slot's record while the window is open, the file put in place only
// when it is a readable definitions database, and the old file kept on every
// failure.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTimer>

#include "common/local_db.h"
#include "common/mdboperations_fwdef.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "common/settings_keys.h"
#include "monitor/frm_fw_update.h"
#include "tests/ftp/ftp_server.h"
#include "tests/monitor_update/update_test_support.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"

namespace {

using namespace settingskeys;
using updatetest::Boxes;
using updatetest::ReadFile;
using updatetest::WriteFile;

// One row of the fwdef table: the charger model, the control-unit version and the charger-board
// version. MakeFwDef fills in the other columns.
struct Def {
  QString model;
  QString hmiver;
  QString chgver;
};

// A definitions database as the maker publishes it.
void MakeFwDef(const QString& path, const QList<Def>& rows) {
  localdb::DbError error;
  QFile::remove(path);
  // ASSERT_TRUE in this void helper returns only from MakeFwDef, not from the calling test, so a
  // failed build shows up as a failure and the test goes on.
  ASSERT_TRUE(localdb::MakeDatabase(path, localdb::Journal::Shared, {mDBOperations::FwDefTableDef()}, &error))
      << error.description.toStdString();
  localdb::Connection conn;
  ASSERT_TRUE(conn.Open(path, localdb::Journal::Shared));
  // The file columns are built from the model, so QXN8D gets QXN8D_hmi.hex and QXN8D_chg.hex. Both
  // description columns are the fixed words "hmi" and "chg".
  for (const Def& d : rows)
    ASSERT_TRUE(conn.Execute("INSERT INTO fwdef (chgmodel, hmiver, hmifile, chgver, chgfile, HmiDes, ChgDes)"
                             " VALUES (?,?,?,?,?,?,?)",
                             {d.model, d.hmiver, d.model + "_hmi.hex", d.chgver, d.model + "_chg.hex", "hmi", "chg"}));
  conn.Close();
}

// Drops carriage returns so that a summary with CRLF line ends and one with LF line ends compare
// equal.
QString Plain(QString text) { return text.remove(QLatin1Char('\r')); }

class FwUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::EnsureQApplication();
    // The shared data folder is set before local_ and tmp_ are built from it. The window's
    // fwdef.dat and its tmp/ staging copy live there.
    mLibrary::LocalDataFolder = mLibrary::GetLocalDataFolder();
    local_ = mLibrary::LocalDataFolder + "fwdef.dat";
    tmp_ = mLibrary::LocalDataFolder + "tmp/";
    remote_ = env_.root() + "/ftp";
    // The server is rooted at remote_, and the tests place the published file at orvane/fwdef.dat
    // under it.
    ASSERT_TRUE(QDir().mkpath(remote_ + "/orvane"));
    ASSERT_TRUE(maps_.ok());
  }

  // Writes the server's address, the user and the password into the startup settings. The password
  // parameter lets a failure case log in with a wrong one.
  void UseServer(const ftptest::FtpServer& server, const QString& password = ftptest::kPassword) {
    ASSERT_GT(server.port(), 0);
    for (const auto& [key, value] : {std::pair{kKeyFtpServer, server.address()}, std::pair{kKeyFtpUser, ftptest::kUser},
                                     std::pair{kKeyFtpPassword, password}})
      ASSERT_TRUE(mLibrary::SaveSetting(kAppOrvane, kSectionStartup, QLatin1String(key), value));
  }

  // Members are built in declaration order, so env_ exists before maps_ is filled and outlives it.
  testsupport::ScopedTestEnv env_;
  // The four slots' maps, each with a back-end's fields in it.
  updatetest::SlotMaps maps_{[](qint16 slot, mShareData::MonitorLinkRecord& rec) {
    rec.ChargerModel = QStringLiteral("QXN8D");
    // Each slot gets its own heartbeat, for example 46002.5 for slot 2, so the check after the
    // download can tell the slots apart.
    rec.Heartbeat = 46000.5 + slot;
    rec.UdpPort = 9000;
  }};
  QString local_;
  QString tmp_;
  QString remote_;
};

TEST_F(FwUpdateTest, DownloadReplacesTheDefinitionsWhileEveryRecordIsBusy) {
  MakeFwDef(local_, {{"OLDMODEL", "1.00", "1.00"}});
  MakeFwDef(remote_ + "/orvane/fwdef.dat", {{"QXN8D", "3.10", "2.07"}, {"QXPL5", "", "1.15"}});
  // The server's bytes are kept to compare with the local file after the download.
  const QByteArray published = ReadFile(remote_ + "/orvane/fwdef.dat");
  ftptest::FtpServer server(remote_);
  UseServer(server);

  // Starts true and is ANDed on every poll tick, so one tick with any slot's FwBusy other than 1
  // makes it false for good.
  bool busyWhileOpen = true;
  bool sawWindow = false;
  int grownHeight = 0;
  QString summary, progress, status;
  QTimer poll;
  // Every 50 ms the poll looks for a visible frmFwUpdate among the top-level widgets and checks
  // every slot's FwBusy. Once the summary box has text, it takes the summary, the progress, the
  // status and the height, then closes the window, which lets ShowModalBusy return.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    frmFwUpdate* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<frmFwUpdate*>(w); f && f->isVisible()) window = f;
    if (!window) return;
    sawWindow = true;
    for (const auto& rec : updatetest::SlotMaps::Read()) busyWhileOpen = busyWhileOpen && rec.FwBusy == 1;
    // An empty summary box means the result has not arrived yet, so the poll waits for the next
    // tick.
    if (window->tFwdef->toPlainText().isEmpty()) return;
    summary = window->tFwdef->toPlainText();
    progress = window->lblDownload->text();
    status = window->tVersion[1]->text();
    grownHeight = window->height();
    window->close();
  });
  poll.start(50);
  // The message boxes shown during the run are read from what is written to standard error while
  // it is captured.
  testing::internal::CaptureStderr();
  frmFwUpdate::ShowModalBusy(nullptr);  // opens, downloads after two seconds, closed by the poll
  const QStringList boxes = Boxes(testing::internal::GetCapturedStderr());
  poll.stop();

  ASSERT_TRUE(sawWindow);
  EXPECT_TRUE(busyWhileOpen);
  EXPECT_EQ(boxes, QStringList{"Download successful"});
  EXPECT_EQ(status, "Done!");
  EXPECT_EQ(ReadFile(local_), published);
  EXPECT_FALSE(QFile::exists(tmp_ + "fwdef.dat"));
  EXPECT_EQ(Plain(summary), Plain(mDBOperations::LatestFirmwareText()));
  EXPECT_TRUE(summary.contains("QXN8D: Control unit: v3.10 - Charger board: v2.07")) << summary.toStdString();
  EXPECT_EQ(grownHeight, frmFwUpdate::kGrownHeightPx);
  EXPECT_TRUE(progress.startsWith("Downloaded so far: ") && progress.endsWith("(100%)")) << progress.toStdString();

  // FwBusy is back to 0, and nothing the back-ends wrote was touched.
  const auto maps = updatetest::SlotMaps::Read();
  for (std::size_t slot = 0; slot < maps.size(); ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(maps[slot].FwBusy, 0);
    EXPECT_EQ(maps[slot].ChargerModel.trimmed(), "QXN8D");
    EXPECT_EQ(maps[slot].Heartbeat, 46000.5 + static_cast<double>(slot));
    EXPECT_EQ(maps[slot].UdpPort, 9000);
  }
}

// Each case must show one error box, set the status to "Error!", leave the local bytes as they
// were and remove the tmp copy.
TEST_F(FwUpdateTest, FailedDownloadsLeaveTheOldFile) {
  const QString otherTable = env_.root() + "/other.dat";
  {
    localdb::DbError error;
    localdb::TableDef t;
    t.name = "notfwdef";
    t.columns = {{"a", "INTEGER"}};
    ASSERT_TRUE(localdb::MakeDatabase(otherTable, localdb::Journal::Shared, {t}, &error));
  }
  const QString goodRemote = env_.root() + "/good.dat";
  MakeFwDef(goodRemote, {{"QXN8D", "3.10", "2.07"}});
  struct Case {
    const char* label;
    QString remoteFrom;  // "" no file on the server, "garbage" bytes
    QStringList serverArgs;
    QString password;
    bool localExists;
  };
  const Case cases[] = {
      {"no file on the server", "", {}, ftptest::kPassword, true},
      {"not a database", "garbage", {}, ftptest::kPassword, true},
      {"no table fwdef", otherTable, {}, ftptest::kPassword, true},
      {"transfer cut short", goodRemote, {"--truncate", "1000"}, ftptest::kPassword, true},
      {"login refused", goodRemote, {}, "WrongPass00", true},
      {"no local file either", "garbage", {}, ftptest::kPassword, false},
  };
  // Every case first rebuilds the server file and the local file. It then takes the bytes and
  // summary from before the run, to compare with the ones after.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QFile::remove(remote_ + "/orvane/fwdef.dat");
    if (c.remoteFrom == "garbage") {
      WriteFile(remote_ + "/orvane/fwdef.dat", QByteArray(5000, 'x'));
    } else if (!c.remoteFrom.isEmpty()) {
      ASSERT_TRUE(QFile::copy(c.remoteFrom, remote_ + "/orvane/fwdef.dat"));
    }
    localdb::RemoveDatabaseFile(local_);
    if (c.localExists) MakeFwDef(local_, {{"OLDMODEL", "1.00", "1.00"}});
    const QByteArray before = ReadFile(local_);
    const QString oldSummary = mDBOperations::LatestFirmwareText();
    // A fresh server per case; serverArgs such as --truncate 1000 make it cut the transfer short.
    ftptest::FtpServer server(remote_, c.serverArgs);
    UseServer(server, c.password);

    frmFwUpdate window;
    window.show();
    testing::internal::CaptureStderr();
    // The timer slot is called directly so that the download and its error box happen inside this
    // call, while standard error is captured.
    window.tmrStart_Timer();
    const std::string captured = testing::internal::GetCapturedStderr();
    const QStringList boxes = Boxes(captured);

    ASSERT_EQ(boxes.size(), 1) << captured;
    EXPECT_TRUE(boxes[0].startsWith("Error retrieving the update [") && boxes[0].endsWith("]"))
        << boxes[0].toStdString();
    // The password must not appear in the error text; the login-refused case uses WrongPass00.
    EXPECT_EQ(boxes[0].indexOf(c.password), -1);
    EXPECT_EQ(window.tVersion[1]->text(), "Error!");
    EXPECT_EQ(ReadFile(local_), before);
    EXPECT_FALSE(QFile::exists(tmp_ + "fwdef.dat"));
    EXPECT_EQ(Plain(window.tFwdef->toPlainText()), Plain(oldSummary));
    // With no local file before the run, the summary is the not-found text.
    if (!c.localExists) {
      EXPECT_EQ(oldSummary, mDBOperations::kFwDefNotFound);
    }
    // The window grows to kGrownHeightPx on failure as well as on success.
    EXPECT_EQ(window.height(), frmFwUpdate::kGrownHeightPx);
    window.close();
  }
}

TEST(FwUpdateProgressText, KilobytesAndShare) {
  const QLocale saved;
  // The default locale is set to US English so that thousands come out as "1,000". The earlier
  // default is set back at the end, and EXPECT_EQ does not return early.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  struct Case {
    qint32 current;
    qint32 total;
    const char* text;
  };
  // Kilobytes are bytes / 1024, so 512000 gives 500 and 1024000 gives 1,000, while 255 bytes round
  // down to 0 kb. A total of 0 gives 0% rather than a division by zero.
  const Case cases[] = {
      {512000, 1024000, "Downloaded so far: 500 kb / 1,000 kb (50%)"},
      {255, 1024000, "Downloaded so far: 0 kb / 1,000 kb (0%)"},
      {1536, 3072, "Downloaded so far: 2 kb / 3 kb (50%)"},  // 1.5 kb rounds away from zero
      {5, 1000, "Downloaded so far: 0 kb / 1 kb (1%)"},      // 0.5 % too
      {0, 0, "Downloaded so far: 0 kb / 0 kb (0%)"},
  };
  for (const Case& c : cases) EXPECT_EQ(frmFwUpdate::ProgressText(c.current, c.total), c.text);
  QLocale::setDefault(saved);
}

}  // namespace
