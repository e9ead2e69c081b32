/*
 * Plays the monitor's part for one slot against the shared-memory module. Every map operation runs
 * inside WithOwnState, which lends the harness's handles, views and records to the module's
 * per-slot arrays and takes them back afterwards. A test calls PrepareFiles and CreateMaps before
 * Assign, stop requests or reads, and the destructor removes the maps again. Settings go through
 * the library under the slot's runtime section.
 */
#include "tests/support/monitor_harness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/pending_charges.h"
#include "common/settings_keys.h"

namespace testsupport {

using namespace mShareData;

MonitorHarness::MonitorHarness(int slot) : slot_(slot) {
  // The prefix carries the process id, e.g. "orvtest4242_" for pid 4242, and programs started
  // afterwards inherit it. A prefix that is already set is kept.
  if (qEnvironmentVariableIsEmpty("ORVANE_SHM_PREFIX"))
    qputenv("ORVANE_SHM_PREFIX", "orvtest" + QByteArray::number(QCoreApplication::applicationPid()) + "_");
}

MonitorHarness::~MonitorHarness() { RemoveMaps(); }

void MonitorHarness::WithOwnState(const std::function<void()>& call) {
  const int s = slot_;
  // Swapping twice restores exactly what the module held before. Whatever the call created or read
  // stays in the harness's members.
  const auto exchange = [&] {
    std::swap(MapHandles01[s], handles_[0]);
    std::swap(MapViews01[s], views_[0]);
    std::swap(MapHandles02[s], handles_[1]);
    std::swap(MapViews02[s], views_[1]);
    std::swap(MonitorLinkRecs[s], monitorRec_);
    std::swap(ChartLinkRecs[s], chartRec_);
  };
  exchange();
  call();
  exchange();
}

bool MonitorHarness::PrepareFiles(QString* error) {
  // The folders follow this test's environment, not a value an earlier test cached.
  mLibrary::LocalDataFolder = mLibrary::GetLocalDataFolder();
  mLibrary::FleetFolder = mLibrary::GetFleetFolder();
  fleetFolder_ = mLibrary::FleetFolder;
  mDBOperations::CreateFleetLogDB();
  const bool logFolder = QDir().mkpath(mDBOperations::LogFolder());
  // Both databases are closed after packing, so their files are complete on disk and no longer
  // held open when the back-end starts.
  mDBOperations::PackRTSDB();
  mDBOperations::CloseRTSDB();
  mDBOperations::CloseFleetDB();
  pendingCheck_ = mDBOperations::CheckPendingDb();
  const bool ok = logFolder && QFile::exists(mDBOperations::FleetDbPath()) &&
                  QFile::exists(mDBOperations::RTSDBPath());
  if (!ok && error)
    *error = QStringLiteral("the fleet database, its Log folder or %1 is missing")
                 .arg(mDBOperations::RTSDBPath());
  mLibrary::LocalDataFolder.clear();
  mLibrary::FleetFolder.clear();
  return ok;
}

bool MonitorHarness::CreateMaps() {
  const auto slot = static_cast<qint16>(slot_);
  bool ok = false;
  WithOwnState([&] {
    // The chart map is made only if the monitor map was. On success both records are cleared and
    // written whole.
    ok = CreateSharedMap01(slot, settingskeys::MonitorMapName(slot_), kMonitorLinkSize) &&
         CreateSharedMap02(slot, settingskeys::ChartMapName(slot_), kChartLinkSize);
    if (!ok) return;
    ClearSharedRec01(MonitorLinkRecs[slot_]);
    WriteSharedMap01(slot, kAllMonitorFields);
    ClearSharedRec02(ChartLinkRecs[slot_]);
    WriteSharedMap02(slot, kAllChartFields);
  });
  return ok;
}

void MonitorHarness::RemoveMaps() {
  const auto slot = static_cast<qint16>(slot_);
  WithOwnState([&] {
    DeleteSharedMap01(slot);
    DeleteSharedMap02(slot);
  });
  // After the module has released the harness's handles, both maps are also removed by name,
  // whether or not this harness made them.
  RemoveSharedMap(settingskeys::MonitorMapName(slot_));
  RemoveSharedMap(settingskeys::ChartMapName(slot_));
}

void MonitorHarness::Assign(const QString& usbSerial, qint32 udpPort) {
  WithOwnState([&] {
    MonitorLinkRecord& rec = MonitorLinkRecs[slot_];
    ClearSharedRec01(rec);
    rec.UsbSerial = usbSerial;
    rec.SerialAssigned = 1;
    rec.UdpPort = udpPort;
    WriteSharedMap01(static_cast<qint16>(slot_), kAllMonitorFields);
  });
}

void MonitorHarness::RecordBackEnd(const QString& usbSerial, qint64 pid) {
  const QString app = QLatin1String(settingskeys::kAppOrvane);
  const QString section = settingskeys::RuntimeSection(slot_);
  mLibrary::SaveSetting(app, section, QLatin1String(settingskeys::kKeyUsb), usbSerial);
  mLibrary::SaveSetting(app, section, QLatin1String(settingskeys::kKeyPid), QString::number(pid));
}

void MonitorHarness::RequestStop(qint16 value, bool closeCharts) {
  const auto slot = static_cast<qint16>(slot_);
  WithOwnState([&] {
    MonitorLinkRecs[slot_].StopRequest = value;
    // Only the StopRequest field is written, which leaves alone the rest of the record the
    // back-end may be changing. Chart channels count from 1 to kChannelCount.
    WriteSharedMap01(slot, MonitorField::StopRequest);
    if (!closeCharts) return;
    for (int ch = 1; ch <= kChannelCount; ++ch) ChartLinkRecs[slot_].Channel(ch).CloseRequest = 1;
    WriteSharedMap02(slot, kAllCloseRequests);
  });
}

void MonitorHarness::WriteFields(const std::function<void(MonitorLinkRecord&)>& change,
                                 MonitorFields fields) {
  WithOwnState([&] {
    change(MonitorLinkRecs[slot_]);
    WriteSharedMap01(static_cast<qint16>(slot_), fields);
  });
}

MonitorLinkRecord MonitorHarness::ReadMonitorLink() {
  WithOwnState([&] { ReadSharedMap01(static_cast<qint16>(slot_)); });
  // ReadSharedMap01 fills the module's record, and the second swap moves it into monitorRec_.
  return monitorRec_;
}

ChartLinkRecord MonitorHarness::ReadChartLink() {
  WithOwnState([&] { ReadSharedMap02(static_cast<qint16>(slot_)); });
  return chartRec_;
}

QString MonitorHarness::RuntimeSetting(const QString& key, const QString& defaultValue) {
  return mLibrary::GetSetting(QLatin1String(settingskeys::kAppOrvane),
                              settingskeys::RuntimeSection(slot_), key, defaultValue);
}

bool MonitorHarness::WaitForRecord(const std::function<bool(const MonitorLinkRecord&)>& test,
                                   int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    // The test runs before the deadline is checked, so a timeout of 0 still makes one read. Each
    // round waits at least 50 ms, so a 200 ms timeout allows about four or five reads.
    if (test(ReadMonitorLink())) return true;
    if (deadline.hasExpired()) return false;
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(50);
  }
}

}  // namespace testsupport
