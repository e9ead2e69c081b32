// The software update against a private MariaDB server: the offer by text
// comparison, the download of the setup file with its size and digest
// checks, the hand-over to the desktop, and the errors of a missing row, an
// unreachable server and a refused login.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QUrl>
#include <QWidget>

#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"
#include "monitor/frm_sw_update.h"
#include "tests/monitor_update/mariadb_server.h"
#include "tests/monitor_update/update_test_support.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"

namespace {

using namespace settingskeys;
using updatetest::Boxes;
using updatetest::ReadFile;
using updatetest::WriteFile;

// The database whose swupdate table has the nullable SHA256 column; the settings point at it
// unless a case switches to kPlainDb.
const QString kDb = QStringLiteral("kestrivon_remotedb");
const QString kPlainDb = QStringLiteral("plain_versions");  // no SHA256 column
const QString kUser = QStringLiteral("orvupdtest12");
const QString kPassword = QStringLiteral("Upd#Pw-2026xy");
// The box texts the update window shows; error boxes are compared as prefixes where they carry
// details.
const QString kOffer = QStringLiteral("A newer version is available: do you want to update?");
const QString kLatest = QStringLiteral("You already have the latest version installed !");
const QString kRetrieveFailed = QStringLiteral("Error retrieving the update");
const QString kExecFailed = QStringLiteral("Error executing the software update");

// Repeatable test bytes: byte i is (31i + seed + i/253) & 0xff. For seed 6, byte 0 is 6 and byte
// 253 is (7843 + 6 + 1) & 0xff = 170. The i/253 term stops the pattern from repeating every 256
// bytes.
QByteArray Pattern(int size, int seed) {
  QByteArray data(size, '\0');
  for (int i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed + i / 253) & 0xff);
  return data;
}

// Lower-case hex of 64 characters, the width of the CHAR(64) column.
QString Sha256(const QByteArray& data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// The texts of the message boxes in captured stderr ("[title] text -> answer").
struct Row {
  // One swupdate row as PutRow inserts it; fsize is written to FSIZE separately from the blob, so
  // a case can make the two disagree.
  QString version;
  QString fileName;
  qint64 fsize;
  QByteArray file;
  QVariant sha256;  // null: no digest
};

class SwUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::EnsureQApplication();
    // Every test of the suite fails with the start error when the shared server did not come up.
    server_ = mariadbtest::Server();
    ASSERT_NE(server_, nullptr) << mariadbtest::ServerError().toStdString();
    // The statements only create what is missing, because the one server outlives each test; the
    // two DELETEs at the end empty both tables so no row carries over.
    const QStringList setup = {
        "CREATE DATABASE IF NOT EXISTS " + kDb,
        "CREATE TABLE IF NOT EXISTS " + kDb +
            ".swupdate (ID INT AUTO_INCREMENT PRIMARY KEY, SWNAME VARCHAR(64), SWVER VARCHAR(32),"
            " FNAME VARCHAR(255), FSIZE INT, SWFILE LONGBLOB, SHA256 CHAR(64) NULL)",
        "CREATE DATABASE IF NOT EXISTS " + kPlainDb,
        "CREATE TABLE IF NOT EXISTS " + kPlainDb +
            ".swupdate (SWNAME VARCHAR(64), SWVER VARCHAR(32), FNAME VARCHAR(255), FSIZE INT,"
            " SWFILE LONGBLOB)",
        "CREATE USER IF NOT EXISTS '" + kUser + "'@'127.0.0.1' IDENTIFIED BY '" + kPassword + "'",
        "CREATE USER IF NOT EXISTS '" + kUser + "'@'localhost' IDENTIFIED BY '" + kPassword + "'",
        "GRANT SELECT ON " + kDb + ".* TO '" + kUser + "'@'127.0.0.1', '" + kUser + "'@'localhost'",
        "GRANT SELECT ON " + kPlainDb + ".* TO '" + kUser + "'@'127.0.0.1', '" + kUser + "'@'localhost'",
        "DELETE FROM " + kDb + ".swupdate",
        "DELETE FROM " + kPlainDb + ".swupdate",
    };
    for (const QString& sql : setup) {
      QString error;
      // Runs as root with no current database, since every statement names its database.
      ASSERT_TRUE(server_->Exec(QString(), sql, {}, &error)) << sql.toStdString() << ": " << error.toStdString();
    }
    // The window reads its connection from these settings, which point it at the private server
    // with the limited login.
    SetStartup(kKeyUpdateDbServer, "127.0.0.1");
    SetStartup(kKeyUpdateDbPort, QString::number(server_->port()));
    SetStartup(kKeyUpdateDbName, kDb);
    SetStartup(kKeyUpdateDbUser, kUser);
    SetStartup(kKeyUpdateDbPassword, kPassword);
    mUi::ClearRecordedLaunches();
    // Resets the launcher for each test, since one test replaces it with a lambda that refers to
    // one of its local variables.
    frmSwUpdate::SetupLauncher = [](const QString& path) { return mUi::OpenLocalFile(path); };
    // The folder the window saves the setup file into; it is created here so tests can put stale
    // files in it first.
    tmp_ = env_.dataHome() + "/Kestrivon/Orvane/tmp/";
    ASSERT_TRUE(QDir().mkpath(tmp_));
  }

  static void SetStartup(const char* key, const QString& value) {
    ASSERT_TRUE(mLibrary::SaveSetting(kAppOrvane, kSectionStartup, QLatin1String(key), value));
  }

  // Deletes all rows of the chosen database first, so only the row inserted last is there.
  void PutRow(const Row& row, const QString& product = QStringLiteral("Orvane"),
              const QString& database = kDb) {
    QString error;
    ASSERT_TRUE(server_->Exec(database, "DELETE FROM swupdate", {}, &error)) << error.toStdString();
    // Only kDb has the SHA256 column, so the insert names six columns there and five in kPlainDb.
    const bool withDigest = database == kDb;
    const QString sql = withDigest
                            ? "INSERT INTO swupdate (SWNAME, SWVER, FNAME, FSIZE, SWFILE, SHA256) VALUES (?,?,?,?,?,?)"
                            : "INSERT INTO swupdate (SWNAME, SWVER, FNAME, FSIZE, SWFILE) VALUES (?,?,?,?,?)";
    QVariantList values = {product, row.version, row.fileName, row.fsize, row.file};
    // A null sha256 is bound as a typed null string, which stores SQL NULL.
    if (withDigest) values << (row.sha256.isNull() ? QVariant(QMetaType(QMetaType::QString)) : row.sha256);
    ASSERT_TRUE(server_->Exec(database, sql, values, &error)) << error.toStdString();
  }

  // Launches are recorded as file URLs, so the expected values convert the path the same way.
  static QString FileUrl(const QString& path) { return QUrl::fromLocalFile(path).toString(); }

  testsupport::ScopedTestEnv env_;
  mariadbtest::MariaDbServer* server_ = nullptr;
  QString tmp_;
};

TEST_F(SwUpdateTest, OfferFollowsTextComparison) {
  struct Case {
    QString installed;
    QString available;
    bool offered;
  };
  // Versions are compared as text, character by character: in "2.10.00" against "2.9.09" the third
  // characters are '1' and '9', so no offer. "10.0.00" loses to "2.1.09" because '1' < '2'.
  const Case cases[] = {
      {"2.1.09", "2.1.10", true},
      {"2.1.09", "2.1.09", false},
      {"2.1.09", "2.1.08", false},
      {"2.9.09", "2.10.00", false},  // by text, "1" < "9"
      {"2.1.09", "2.1.09.1", true},  // the longer text with the same start is greater
      {"2.1.09", "10.0.00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.installed + " -> " + c.available).toStdString());
    // The seed is the length of the version text, so cases of different lengths get different
    // files.
    const QByteArray file = Pattern(5000, c.available.size());
    PutRow({c.available, "Setup.exe", file.size(), file, Sha256(file)});
    mUi::ClearRecordedLaunches();
    // Removes the previous case's download, so a declined offer can be checked by the file being
    // absent.
    QFile::remove(tmp_ + "Setup.exe");

    frmSwUpdate window;
    window.show();
    EXPECT_EQ(window.tVersion[1]->text(), "checking...");
    window.tVersion[0]->setText(c.installed);
    testing::internal::CaptureStderr();
    // Runs the start step directly, without waiting for the window's timer.
    window.tmrStart_Timer();
    const QStringList boxes = Boxes(testing::internal::GetCapturedStderr());
    EXPECT_EQ(window.tVersion[1]->text(), c.available);
    // IsNewerVersion takes the available text first and the installed text second.
    EXPECT_EQ(frmSwUpdate::IsNewerVersion(c.available, c.installed), c.offered);
    if (c.offered) {
      // The default answer is Yes: the file is fetched and handed on; without
      // a screen the launch is only recorded, so the window says it failed.
      EXPECT_EQ(boxes, QStringList({kOffer, kExecFailed}));
      EXPECT_EQ(mUi::RecordedLaunches(), QStringList{FileUrl(tmp_ + "Setup.exe")});
      EXPECT_EQ(ReadFile(tmp_ + "Setup.exe"), file);
      EXPECT_TRUE(window.isVisible());
      EXPECT_FALSE(window.SetupStarted());
    } else {
      EXPECT_EQ(boxes, QStringList{kLatest});
      EXPECT_TRUE(mUi::RecordedLaunches().isEmpty());
      EXPECT_FALSE(QFile::exists(tmp_ + "Setup.exe"));
      // After the latest-version box the window closes itself.
      EXPECT_FALSE(window.isVisible());
    }
  }
}

TEST_F(SwUpdateTest, VerifiedSetupIsHandedOverAndClosesTheMainWindow) {
  // The installed version must have the form digits.digits.two-or-more-digits, for example 2.1.09,
  // like the texts in the comparison cases.
  EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d{2,}$").match(frmSwUpdate::InstalledVersionText()).hasMatch())
      << frmSwUpdate::InstalledVersionText().toStdString();
  const QByteArray file = Pattern(300000, 7);
  PutRow({"99.0.00", "OrvaneSetup.exe", file.size(), file, Sha256(file)});
  // A file of the same name from an earlier update is replaced.
  WriteFile(tmp_ + "OrvaneSetup.exe", "an older setup");

  QStringList handedOver;
  // Returning true makes the window treat the hand-over as done, after which it hides the main
  // window.
  frmSwUpdate::SetupLauncher = [&handedOver](const QString& path) {
    handedOver << path;
    mUi::OpenLocalFile(path);
    return true;  // as a desktop that took the file
  };
  QWidget mainWindow;
  mainWindow.show();
  testing::internal::CaptureStderr();
  // Modal, with the real two-second start.
  EXPECT_TRUE(frmSwUpdate::CheckForUpdates(&mainWindow));
  const QStringList boxes = Boxes(testing::internal::GetCapturedStderr());

  EXPECT_EQ(boxes, QStringList{kOffer});
  EXPECT_EQ(handedOver, QStringList{tmp_ + "OrvaneSetup.exe"});
  EXPECT_EQ(mUi::RecordedLaunches(), QStringList{FileUrl(tmp_ + "OrvaneSetup.exe")});
  EXPECT_EQ(ReadFile(tmp_ + "OrvaneSetup.exe"), file);
  EXPECT_FALSE(mainWindow.isVisible());
}

TEST_F(SwUpdateTest, DownloadsThatAreNotWholeOrNotVerifiedAreRefused) {
  const QByteArray file = Pattern(1000, 3);
  struct Case {
    const char* label;
    QString database;
    QString fileName;
    qint64 fsize;
    QByteArray blob;
    QVariant sha256;
    QString savedAs;          // base name in tmp/ ("" none)
    QStringList boxes;        // after the offer; a box ending in "..." is a prefix
  };
  const QString digest = Sha256(file);
  const QString wrongDigest = Sha256(file + "x");
  // The refused cases end in the generic retrieve box: a 1000-byte blob against FSIZE 2000 or 999
  // (code 6101), a wrong digest (6102), an empty blob or an empty name. The accepted cases end in
  // kExecFailed because the default launcher only records the launch. A name with ../../ is saved
  // as plain Setup.exe in tmp/, and a digest in capitals is still accepted.
  const Case cases[] = {
      {"short file", kDb, "Setup.exe", 2000, file, digest, "",
       {kRetrieveFailed + ": the setup file arrived with 1000 bytes instead of 2000 [6101]", kRetrieveFailed}},
      {"longer than FSIZE", kDb, "Setup.exe", 999, file, QVariant(), "",
       {kRetrieveFailed + ": the setup file arrived with 1000 bytes instead of 999 [6101]", kRetrieveFailed}},
      {"digest mismatch", kDb, "Setup.exe", 1000, file, wrongDigest, "",
       {kRetrieveFailed + ": the setup file does not match its SHA-256 digest [6102]", kRetrieveFailed}},
      {"no file", kDb, "Setup.exe", 0, QByteArray(), QVariant(), "", {kRetrieveFailed}},
      {"no file name", kDb, "", 1000, file, digest, "", {kRetrieveFailed}},
      {"folders in the name", kDb, "../../evil/Setup.exe", 1000, file, digest, "Setup.exe", {kExecFailed}},
      {"digest in capitals", kDb, "Setup.exe", 1000, file, digest.toUpper(), "Setup.exe", {kExecFailed}},
      {"table without digests", kPlainDb, "Setup.exe", 1000, file, QVariant(), "Setup.exe", {kExecFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetStartup(kKeyUpdateDbName, c.database);
    PutRow({"99.0.00", c.fileName, c.fsize, c.blob, c.sha256}, "Orvane", c.database);
    mUi::ClearRecordedLaunches();
    // A stale file lets the refused cases show that nothing was overwritten.
    WriteFile(tmp_ + "Setup.exe", "left from before");

    frmSwUpdate window;
    window.show();
    testing::internal::CaptureStderr();
    window.tmrStart_Timer();
    const QStringList boxes = Boxes(testing::internal::GetCapturedStderr());
    // The offer always comes first, because 99.0.00 compares greater than the installed text.
    EXPECT_EQ(boxes, QStringList{kOffer} + c.boxes);
    // After an error box the window stays open until the operator closes it.
    EXPECT_TRUE(window.isVisible());
    if (c.savedAs.isEmpty()) {
      EXPECT_EQ(ReadFile(tmp_ + "Setup.exe"), "left from before");
      EXPECT_TRUE(mUi::RecordedLaunches().isEmpty());
    } else {
      EXPECT_EQ(ReadFile(tmp_ + c.savedAs), file);
      EXPECT_EQ(mUi::RecordedLaunches(), QStringList{FileUrl(tmp_ + c.savedAs)});
    }
    // Neither folder that a name with ../../ could reach from tmp/ may contain the file.
    EXPECT_FALSE(QFile::exists(env_.dataHome() + "/Kestrivon/evil/Setup.exe"));
    EXPECT_FALSE(QFile::exists(env_.dataHome() + "/evil/Setup.exe"));
    window.close();
  }
}

TEST_F(SwUpdateTest, NoRowForTheProduct) {
  const QByteArray file = Pattern(100, 1);
  // Because PutRow deletes before it inserts, only the second row remains; neither product name is
  // the window's.
  PutRow({"99.0.00", "Setup.exe", file.size(), file, Sha256(file)}, "SomeOtherProduct");
  // A product name that would widen the query if it were pasted into it.
  PutRow({"99.0.00", "Setup.exe", file.size(), file, Sha256(file)}, "x' OR '1'='1");
  frmSwUpdate window;
  window.show();
  testing::internal::CaptureStderr();
  window.tmrStart_Timer();
  // No matching row counts as no newer version: the window shows the latest-version box and
  // closes.
  EXPECT_EQ(Boxes(testing::internal::GetCapturedStderr()), QStringList{kLatest});
  EXPECT_EQ(window.tVersion[1]->text(), "no version available");
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(mUi::RecordedLaunches().isEmpty());
}

TEST_F(SwUpdateTest, UnreachableServerAndRefusedLogin) {
  // Nothing listens on port 1 of the loopback: the connection is refused.
  SetStartup(kKeyUpdateDbPort, "1");
  testing::internal::CaptureStderr();
  {
    frmSwUpdate window;
    window.show();  // connects at once
    window.tmrStart_Timer();
    EXPECT_EQ(window.tVersion[1]->text(), "no version available");
    EXPECT_FALSE(window.isVisible());
  }
  std::string captured = testing::internal::GetCapturedStderr();
  QStringList boxes = Boxes(captured);
  ASSERT_EQ(boxes.size(), 4) << captured;
  EXPECT_TRUE(boxes[0].startsWith("Error in OpenCloudCN: ")) << boxes[0].toStdString();
  EXPECT_TRUE(boxes[1].startsWith("Error in OpenCloudCN: ")) << boxes[1].toStdString();
  EXPECT_TRUE(boxes[2].startsWith(kRetrieveFailed + ": ")) << boxes[2].toStdString();
  EXPECT_EQ(boxes[3], kLatest);
  // None of the boxes or other output may contain the configured password.
  EXPECT_EQ(QString::fromStdString(captured).indexOf(kPassword), -1);

  // The right server with a wrong password: the refusal is shown, no password.
  SetStartup(kKeyUpdateDbPort, QString::number(server_->port()));
  SetStartup(kKeyUpdateDbPassword, "Wrong#Pw-2026");
  testing::internal::CaptureStderr();
  {
    // Only show() is called here. The refused login gives exactly one box, and the window is
    // destroyed at the end of the block before stderr is read.
    frmSwUpdate window;
    window.show();
  }
  captured = testing::internal::GetCapturedStderr();
  boxes = Boxes(captured);
  ASSERT_EQ(boxes.size(), 1) << captured;
  EXPECT_TRUE(boxes[0].startsWith("Error in OpenCloudCN: Access denied")) << boxes[0].toStdString();
  EXPECT_EQ(QString::fromStdString(captured).indexOf("Wrong#Pw-2026"), -1);
}

}  // namespace
