// The monitor's side of one charger slot, for tests of the back-end: the
// slot's two maps, the assignment of an adapter, the stop request, the
// slot's settings, and the files the monitor makes at its start (the fleet
// database with its Log/ folder, the table of batteries on charge).
//
// Map names are fixed per slot ("Orvane_MMap03"), so tests that use a
// harness are SERIAL; the harness removes the slot's maps when it goes. So
// that test runs side by side (and a real monitor) never share a map, the
// harness sets ORVANE_SHM_PREFIX for this process and the programs it starts,
// unless it is set already.
// The harness keeps its own map views and records: a back-end window in the
// same test process keeps the module's (mShareData) for itself.
//
//   testsupport::ScopedTestEnv env;
//   testsupport::MonitorHarness monitor(0);
//   ASSERT_TRUE(monitor.PrepareFiles());
//   ASSERT_TRUE(monitor.CreateMaps());
//   monitor.Assign("SIM001");
//   ... start the back-end, then monitor.WaitForRecord(...)
#pragma once

#include <QString>
#include <functional>

#include "common/mshare_data.h"
#include "platform/shm_map.h"

namespace testsupport {

class MonitorHarness {
 public:
  explicit MonitorHarness(int slot);
  ~MonitorHarness();
  MonitorHarness(const MonitorHarness&) = delete;
  MonitorHarness& operator=(const MonitorHarness&) = delete;

  int slot() const { return slot_; }

  // The fleet database ZyFleet.dat in the fleet folder with its Log/ folder,
  // the table of batteries on charge, purged, and the check of the charges
  // that wait on this PC (Pending.dat); the fleet folder is saved in the
  // settings, so the back-end finds the same one.
  bool PrepareFiles(QString* error = nullptr);
  // What the check of Pending.dat told at the last PrepareFiles.
  QString pendingCheck() const { return pendingCheck_; }
  QString fleetFolder() const { return fleetFolder_; }

  // Creates (or joins) both maps of the slot and writes a cleared record into each.
  bool CreateMaps();
  // Removes the slot's maps; also done at the end. Maps that are gone count as removed.
  void RemoveMaps();

  // What the monitor writes before it starts a back-end: a cleared record
  // with the adapter's serial, SerialAssigned 1 and the UDP port, written whole.
  void Assign(const QString& usbSerial, qint32 udpPort = 0);
  // The monitor's record of the started back-end: "usb" and "pid" of the
  // slot's settings section.
  void RecordBackEnd(const QString& usbSerial, qint64 pid);
  // StopRequest 1 into the monitor-link record (that field only) and, when
  // asked, CloseRequest 1 into all eight chart-link entries.
  void RequestStop(qint16 value = 1, bool closeCharts = true);
  // Writes chosen fields of a record, as the monitor does with the port.
  void WriteFields(const std::function<void(mShareData::MonitorLinkRecord&)>& change,
                   mShareData::MonitorFields fields);

  mShareData::MonitorLinkRecord ReadMonitorLink();
  mShareData::ChartLinkRecord ReadChartLink();
  // The slot's setting "usb" or "pid"; defaultValue when it is not there.
  QString RuntimeSetting(const QString& key, const QString& defaultValue = QStringLiteral("<none>"));

  // Reads the record until it satisfies the test (true) or timeoutMs passes
  // (false); events go on meanwhile.
  bool WaitForRecord(const std::function<bool(const mShareData::MonitorLinkRecord&)>& test,
                     int timeoutMs);

 private:
  // Runs the call on the harness's own views and records, lent to the
  // module's slot for its duration.
  void WithOwnState(const std::function<void()>& call);

  int slot_;
  QString fleetFolder_;
  QString pendingCheck_;
  platform::ShmHandle handles_[2] = {platform::kNoShmHandle, platform::kNoShmHandle};
  platform::ShmView views_[2];
  mShareData::MonitorLinkRecord monitorRec_;
  mShareData::ChartLinkRecord chartRec_;
};

}  // namespace testsupport
