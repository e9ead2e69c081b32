// A back-end window in the test process on the monitor link of one slot, the
// firmware definitions, and (when a test starts them) a simulated charger and
// the loopback FTP server that holds the firmware files. The test runs the
// back-end's ticks itself; the firmware windows run on their own timers or
// on the handlers the test calls.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <functional>
#include <memory>

#include "backend/frm_fwdnload.h"
#include "backend/frm_fwupdate.h"
#include "backend/frm_main.h"
#include "backend/fw_unit.h"
#include "charger_logging/mdboperations_fwdef_reader.h"
#include "common/local_db.h"
#include "common/mdboperations_fwdef.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "common/settings_keys.h"
#include "tests/ftp/ftp_server.h"
#include "tests/support/backend_window_fixture.h"
#include "tests/support/chargersim_process.h"
#include "tests/support/intel_hex.h"

namespace fwtest {

constexpr int kSlot = 3;

// One row of table fwdef, in its column order.
struct FwDefRow {
  QString chgmodel, hmiver, hmifile, chgver, chgfile, HmiDes, ChgDes;
};

// A small image: three data records and the end-of-file record.
inline QByteArray SmallImage(int seed = 0) { return testsupport::SmallHexImage(3, seed); }

// An entry of FwUnit as the firmware check fills it.
inline FwUnitEntry Entry(bool needsUpdate, const QString& file, const QString& version) {
  FwUnitEntry e;
  e.NeedsUpdate = needsUpdate ? kBackendTrue : kBackendFalse;
  e.FileName = file;
  e.NewVersion = version;
  return e;
}

inline bool WriteFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Runs events until test() holds or timeoutMs pass.
inline bool WaitFor(const std::function<bool()>& test, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!test()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

class FirmwareWindowTest : public testsupport::BackendWindowTest {
 protected:
  FirmwareWindowTest() : BackendWindowTest(kSlot, QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9))) {}

  void SetUp() override {
    FwUnit = {};
    mDBOperations::FwDefinition = mDBOperations::FirmwareDefinition();
    mLibrary::LocalDataFolder.clear();
    ASSERT_NO_FATAL_FAILURE(BackendWindowTest::SetUp());
    remote_ = env_.root() + "/ftp";
    ASSERT_TRUE(QDir().mkpath(remote_ + "/orvane"));
  }

  void TearDown() override {
    BackendWindowTest::TearDown();
    mDBOperations::CloseFwDefDB();
  }

  // Loaded without a link: its adapter NONE01 is attached (a simulated
  // adapter without a port) and cannot be opened.
  void LoadWithoutLink() {
    QFile adapter(env_.simDir() + "/NONE01.adapter");
    ASSERT_TRUE(adapter.open(QIODevice::WriteOnly));
    adapter.close();
    Load("NONE01");
  }
  // A charger of chargersim on adapter SIM001, assigned and loaded.
  bool StartCharger(const QString& spec, const QString& extraWords = QString()) {
    if (!sim_.Start({spec})) {
      ADD_FAILURE() << sim_.error().toStdString();
      return false;
    }
    monitor_.Assign("SIM001");
    Load(extraWords.isEmpty() ? QStringLiteral("SIM001") : QStringLiteral("SIM001 ") + extraWords);
    return !window_->NoDevice;
  }
  // The detection tick until it identifies the charger.
  bool Detect() {
    for (int i = 0; i < 5 && !window_->tmrRead->isActive(); ++i) window_->tmrCharger_Timer();
    // The poll tick is the test's to run.
    window_->tmrRead->stop();
    return !window_->ChargerInfo.Model.isEmpty();
  }
  QString Sim(const QString& line) { return sim_.Command(line); }
  QString SimGet(const QString& field) { return Sim("get SIM001 " + field).mid(3); }

  void MakeFwDef(const QList<FwDefRow>& rows) {
    localdb::RemoveDatabaseFile(mDBOperations::FwDefDBPath());
    localdb::DbError error;
    ASSERT_TRUE(localdb::MakeDatabase(mDBOperations::FwDefDBPath(), localdb::Journal::Local,
                                      {mDBOperations::FwDefTableDef()}, &error))
        << error.description.toStdString();
    localdb::Connection conn;
    ASSERT_TRUE(conn.Open(mDBOperations::FwDefDBPath(), localdb::Journal::AsIs));
    for (const FwDefRow& r : rows)
      ASSERT_TRUE(conn.Execute(QStringLiteral("INSERT INTO fwdef VALUES (?, ?, ?, ?, ?, ?, ?)"),
                               {r.chgmodel, r.hmiver, r.hmifile, r.chgver, r.chgfile, r.HmiDes, r.ChgDes}));
  }

  // The check on the next poll tick, whenever the last one was.
  void CheckNow() {
    window_->LastFwCheck = clock_.now.addSecs(-61);
    window_->CheckFirmwareUpdate();
  }

  // Files the loopback server offers in its folder "orvane".
  void PutRemote(const QString& name, const QByteArray& data) {
    ASSERT_TRUE(WriteFile(remote_ + "/orvane/" + name, data));
  }
  // Starts the server and points the firmware account of the settings at it.
  void StartFtp(const QStringList& extra = {}) {
    ftp_ = std::make_unique<ftptest::FtpServer>(remote_, extra);
    ASSERT_GT(ftp_->port(), 0);
    using namespace settingskeys;
    const QString app = QLatin1String(kAppOrvane);
    const QString section = QLatin1String(kSectionStartup);
    ASSERT_TRUE(mLibrary::SaveSetting(app, section, QLatin1String(kKeyFtpServer), ftp_->address()));
    ASSERT_TRUE(mLibrary::SaveSetting(app, section, QLatin1String(kKeyFtpUser), ftptest::kUser));
    ASSERT_TRUE(mLibrary::SaveSetting(app, section, QLatin1String(kKeyFtpPassword), ftptest::kPassword));
  }

  QString FwFolder() const { return mLibrary::GetLocalDataFolder() + "fwrep/"; }

  // The upgrade window as a click on the new-firmware button opens it.
  frmFwupdate* ClickNewFirmwareButton() {
    window_->ExclamBtn->SetVisible(true);
    window_->picExclamation_MouseDown();
    window_->picExclamation_MouseUp();
    return qobject_cast<frmFwupdate*>(window_->frmFwupdate.data());
  }

  testsupport::ChargerSimProcess sim_{env_.simDir()};
  QString remote_;
  std::unique_ptr<ftptest::FtpServer> ftp_;
};

}  // namespace fwtest
