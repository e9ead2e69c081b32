// Start-up and shutdown of the back-end, the map timer that talks to the
// monitor through the slot's monitor-link record, and the withdrawal of the
// slot when the adapter is removed.
#include <QApplication>
#include <QUdpSocket>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "backend/backend_rules.h"
#include "charger_logging/mdboperations_debug.h"
#include "backend/form_units.h"
#include "backend/frm_main.h"
#include "backend/mlibrary_user.h"
#include "charger_comm/qx_firmware.h"
#include "charger_logging/logging_status.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "charger_logging/qxlog_damage.h"
#include "common/md2xx.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "common/pending_charges.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"
#include "common/window_token.h"

namespace {

using namespace mShareData;

bool ValidSlot(int16_t slot) { return slot >= 0 && slot < kSlotCount; }

QString RuntimeSection(int16_t slot) { return settingskeys::RuntimeSection(slot); }

// Ends at once, as a program's End statement does: no further event of this
// process runs, so a handler that waits inside a tick never resumes on closed
// databases. Everything that matters is closed or written by then.
void EndProcessNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace

// The maker's page behind the logo, unless the installation's setting names another.
static const char kDefaultMakerWebPage[] = "https://www.kestrivon.com/";

void frmMain::Form_Load(const QStringList& commandLine) {
  if (!EndProcess) EndProcess = EndProcessNow;
  connect(tmrCharger, &QTimer::timeout, this, &frmMain::tmrCharger_Timer, Qt::UniqueConnection);
  connect(tmrRead, &QTimer::timeout, this, &frmMain::tmrRead_Timer, Qt::UniqueConnection);
  connect(tmrMap, &QTimer::timeout, this, &frmMain::tmrMap_Timer, Qt::UniqueConnection);
  connect(tmrPending, &QTimer::timeout, this, &frmMain::tmrPending_Timer, Qt::UniqueConnection);
  connect(cmdHide, &QToolButton::clicked, this, &frmMain::cmdHide_Click, Qt::UniqueConnection);

  hide();
  const BackendCommandLine words = ParseBackendCommandLine(commandLine);
  Slot = words.Slot;
  UsbSerial = words.UsbSerial;
  commandLineSerial_ = words.UsbSerial;
  DebugMode = words.DebugMode ? kBackendTrue : kBackendFalse;
  DebugFw = words.DebugFw ? kBackendTrue : kBackendFalse;
  setWindowIcon(BackendPictures::WindowIcon());
  mUi::SetBoxAnchor(this);
  // Up to four back-ends open boxes around one spot: each by its slot.
  mUi::SetBoxPlace(ValidSlot(Slot) ? Slot : 0);
  NameBoxes(QString(), QString());
  mDBOperations::SetFaultsHook([this](const QStringList& faults) { ShowFaults(faults); });
  WriteStatusMsg(QStringLiteral("Opening USB device"));

  if (!InitBackEnd()) {
    // A failed start ends with a non-zero exit code, so that a script or a
    // service manager sees the failure the message box told.
    startFailed_ = true;
    Form_Unload();
    return;
  }

  // Tests make the start slow, so that an adapter can leave before the
  // device watch begins.
  if (const int slowMs = qEnvironmentVariableIntValue("ORVANE_TEST_SLOW_START_MS"); slowMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));

  if (!SysInfo1) {
    SysInfo1 = new platform::DeviceWatcher(this);
    connect(SysInfo1, &platform::DeviceWatcher::DeviceRemoved, this,
            &frmMain::SysInfo1_DeviceRemoved);
    SysInfo1->Start();
  }
  // An adapter that left between the monitor's listing and the start of the
  // watch was removed unseen: the back-end would wait for it for good.
  if (!AdapterAttached()) {
    WithdrawSlot();
    return;
  }

  CheckUsbCable();
  if (!NoDevice) {
    tmrCharger->start();
    WriteStatusMsg(QStringLiteral("Waiting for a charger to be connected"));
  }
  tmrMap->start();
  CreateGridTooltips();
  if (DebugFw) show();
}

bool frmMain::InitBackEnd() {
  bool result = false;
  HelpFile = mLibrary::AppPathSlash() + QStringLiteral("Orvane.chm");

  // A slot outside 0 to 3 opens nothing, so no slot's map, record or
  // setting is touched from here to the end of the process.
  if (!ValidSlot(Slot) || !OpenSharedMap01(Slot, settingskeys::MonitorMapName(Slot))) {
    mUi::MsgBox(QStringLiteral("Errors opening the Memory Files (01)! The program cannot work"),
                mUi::Buttons::OK, mUi::Icon::Critical);
  } else {
    // The monitor's fields are read first, and only our own go back.
    ReadSharedMap01(Slot);
    MonitorLinkRecord& rec = MonitorLinkRecs[Slot];
    rec.BackEndHwnd = mWindowToken::PublishWindowToken(this);
    SetHeartbeat(rec, Clock().Now());
    WriteSharedMap01(Slot, MonitorField::BackEndHwnd | MonitorField::Heartbeat);

    if (!OpenSharedMap02(Slot, settingskeys::ChartMapName(Slot))) {
      mUi::MsgBox(QStringLiteral("Errors opening the Memory Files (02)! The program cannot work"),
                  mUi::Buttons::OK, mUi::Icon::Critical);
      return false;
    }
    // Viewers left over from an earlier back-end of the slot stay open and
    // stop sampling.
    ReadSharedMap02(Slot);
    ClearSharedRec02(ChartLinkRecs[Slot]);
    WriteSharedMap02(Slot, kAllChartFields);

    mLibrary::FleetFolder = mLibrary::GetFleetFolder();
    mLibrary::LocalDataFolder = mLibrary::GetLocalDataFolder();

    if (localdb::IsNormalFile(mDBOperations::QXLogDBPath(Slot))) {
      // The samples of a charge that ran when the last back-end of the slot
      // ended stay in the tables; the records learn where each table stands.
      // A file that reports itself damaged is made again after its first
      // failure, rather than failing once more for every channel.
      for (int16_t ch = 1; ch <= ::kChannelCount && !mDBOperations::QXLogDBReportsDamage(); ++ch) {
        mDBOperations::OpenLogDB(Slot, ch);
        if (mDBOperations::QXLogDBReportsDamage()) break;
        BatteryRecord& b = Battery(ch);
        mDBOperations::GetDatalogInfo(Slot, ch, b.SampleCount, b.SessionStart, b.LastSampleTime);
      }
      CheckSampleDatabase();
    } else {
      mDBOperations::CreateQXLogDB(Slot);
      for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) mDBOperations::OpenLogDB(Slot, ch);
    }
    if (DebugMode) {
      mDBOperations::VerifyDebug_QXLogDB(Slot);
      for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) mDBOperations::OpenLogDB_DBG(Slot, ch);
    }
    // Local logs whose record is gone (a crash between the two removals, a
    // Pending.dat removed by hand) are kept aside, out of the way of new keys.
    const QStringList orphans = mDBOperations::SetAsideOrphanedLocalLogs();
    if (!orphans.isEmpty())
      mDBOperations::TellStatus(QStringLiteral("Local charge logs without a record were moved to %1: %2")
                                    .arg(mLibrary::PathForUser(mDBOperations::OrphanedLogFolder()), orphans.join(", ")));
    // The poll keeps its beat while another program holds the fleet.
    mDBOperations::FleetConn().SetBusyTimeout(localdb::kShortBusyTimeoutMs);
    OpenFleetForCharges();
    mDBOperations::OpenRTSDB();

    if (auto* usbText = StatPanel[3]->findChild<QLabel*>(QStringLiteral("usbText")))
      usbText->setText(mLibrary::GetLoggedUserName() + QLatin1Char(' '));

    SetupBatteryGrid();
    SetupAuxGrid();
    SetupChargerGrid();
    for (FlexGrid* g : {grBat, grAux, grCharger})
      ClearGridRange(g, 1, g->Model()->Rows() - 1, 1, g->Model()->Cols() - 1);
    for (FlexGrid* g : {grBat, grAux, grCharger}) g->setVisible(true);
    SetupExclamButton();
    result = true;
  }

  mLibrary::RemoveSystemMenuItems(this, mLibrary::kRemoveClose);

  if (!wskDataOut) wskDataOut = new QUdpSocket(this);
  wskDataOut->close();
  wskRemoteHost = QHostAddress(QHostAddress::Broadcast);
  const qint32 port = ValidSlot(Slot) ? MonitorLinkRecs[Slot].UdpPort : 0;
  wskRemotePort = port > 0 && port <= 65535 ? static_cast<quint16>(port) : 0;
  return result;
}

bool frmMain::CheckUsbCable() {
  const d2xx::FT_HANDLE handle = mD2XX::OpenFTDevice(UsbSerial);
  // Another program on the port: each look at it walks every process, so
  // it is not made every second.
  heldTicksLeft_ = handle < 1 && mD2XX::FTLastOpenFault == d2xx::D2xxDriver::OpenFault::InUse ? kHeldRetryTicks - 1 : 0;
  if (ValidSlot(Slot)) mD2XX::FTDevices[Slot].Handle = handle;
  bool result;
  if (handle < 1) {
    NoDevice = kBackendTrue;
    WriteUSBMsg(QStringLiteral("No USB cable"), false);
    result = false;
  } else {
    NoDevice = kBackendFalse;
    WriteUSBMsg(QStringLiteral("USB cable ok"), true);
    result = true;
  }
  // Link failures never show boxes in the back-end.
  ChargerLink.Silent = mQXProtocol::kTrue;
  ChargerLink.Handle = handle < 1 ? 0 : handle;
  return result;
}

void frmMain::Form_Unload() {
  if (unloading_) return;
  // A charger left half-way through an upload stays in its boot loader: the
  // end waits until the upload is over.
  if (mQXProtocol::FirmwareUploadInProgress()) {
    mQXProtocol::AfterFirmwareUpload([this] { Form_Unload(); });
    return;
  }
  unloading_ = true;
  for (QPointer<QWidget>* w : {&frmFwDnload, &frmFwupdate}) {
    if (*w) {
      (*w)->hide();
      delete w->data();
    }
  }
  ShutdownBackEnd();
  if (EndProcess) EndProcess(startFailed_ ? 1 : 0);
}

void frmMain::SaveWindowPosition() {
  const QString section = settingskeys::BackendSection(ChargerInfo.Model);
  const QRect frame = frameGeometry();
  const auto save = [&section](const char* key, int pixels) {
    const float twips = static_cast<float>(PixelsToTwips(pixels));
    mLibrary::SaveSetting(QLatin1String(settingskeys::kAppOrvane), section, QLatin1String(key),
                          QString::number(twips));
  };
  save(settingskeys::kKeyTop, frame.y());
  save(settingskeys::kKeyLeft, frame.x());
  save(settingskeys::kKeyWidth, frame.width());
  save(settingskeys::kKeyHeight, frame.height());
}

void frmMain::ShutdownBackEnd() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  tmrRead->stop();
  tmrCharger->stop();
  tmrPending->stop();

  if (ValidSlot(Slot)) {
    if (!isMinimized() && !isMaximized() && !MonitorLinkRecs[Slot].ChargerModel.trimmed().isEmpty())
      SaveWindowPosition();
    // Every chart viewer of the slot closes on its next tick.
    for (int ch = 1; ch <= ::kChannelCount; ++ch) {
      ChartLinkRecs[Slot].Channel(ch).CloseRequest = 1;
      ChartLinkRecs[Slot].Channel(ch).SamplingState = 0;
    }
    if (MapViews02[Slot].isOpen()) WriteSharedMap02(Slot, kAllChartFields);
    // The monitor-link record keeps what it holds; the monitor deals with it.
    DeleteSharedMap01(Slot);
    DeleteSharedMap02(Slot);
    // Tests make the end slow, so that an adapter can come back while the
    // back-end that had it still holds its port.
    if (const int slowMs = qEnvironmentVariableIntValue("ORVANE_TEST_SLOW_END_MS"); slowMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
    mD2XX::CloseFTDevice(Slot);
  }
  ChargerLink.Handle = 0;

  for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) {
    mDBOperations::CloseLogDB(ch);
    mDBOperations::CloseBckLogDB(ch);
  }
  if (DebugMode)
    for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) mDBOperations::CloseLogDB_DBG(ch);
  mDBOperations::CloseBEConnection();
  WritePendingChargesAtEnd();
  mDBOperations::ClosePendingDb();
  mDBOperations::CloseFleetDB();
  mDBOperations::CloseRTSDB();
  if (wskDataOut) wskDataOut->close();
  QApplication::restoreOverrideCursor();
}

void frmMain::cmdHide_Click() {
  if (ValidSlot(Slot) && !MonitorLinkRecs[Slot].ChargerModel.trimmed().isEmpty())
    SaveWindowPosition();
  setVisible(false);
}

void frmMain::imgLogo_Click() {
  const QString page = mLibrary::GetSetting(
      QLatin1String(settingskeys::kAppOrvane), QLatin1String(settingskeys::kSectionStartup),
      QLatin1String(settingskeys::kKeyMakerWebPage), QLatin1String(kDefaultMakerWebPage));
  mUi::OpenUrl(QUrl(page));
}

// ---- Monitor link ------------------------------------------------------

void frmMain::tmrMap_Timer() {
  // The stop path waits a second; the ticks that fall due meanwhile are
  // left out rather than run inside it.
  mLibrary::ReentryGuard guard(mapBusy_);
  if (!guard.entered() || unloading_ || !ValidSlot(Slot)) return;

  ReadSharedMap01(Slot);
  MonitorLinkRecord& rec = MonitorLinkRecs[Slot];
  // During a firmware upload the request stays in the record and is obeyed
  // on the first tick after it; the heartbeat goes on meanwhile.
  if (rec.StopRequest == 1 && !mQXProtocol::FirmwareUploadInProgress()) {
    NoDevice = kBackendTrue;
    tmrCharger->stop();
    tmrRead->stop();
    mLibrary::WaitSeconds(1.0f);
    Form_Unload();
    return;
  }
  if (NoDevice && rec.SerialAssigned == 1 && heldTicksLeft_ > 0) {
    --heldTicksLeft_;
  } else if (NoDevice && rec.SerialAssigned == 1) {
    // The record's field holds ten characters: while it holds the start of
    // the command line's serial, that serial is the adapter; another serial
    // the monitor wrote is followed.
    const QString assigned = rec.UsbSerial.trimmed();
    const bool same = !assigned.isEmpty() && assigned == decltype(rec.UsbSerial)(commandLineSerial_).trimmed();
    UsbSerial = same ? commandLineSerial_ : assigned;
    CheckUsbCable();
    for (FlexGrid* g : {grBat, grAux, grCharger})
      ClearGridRange(g, 1, g->Model()->Rows() - 1, 1, g->Model()->Cols() - 1);
    if (!NoDevice) {
      tmrCharger->start();
      WriteStatusMsg(QStringLiteral("Waiting for a charger to be connected"));
    }
  }
  SetHeartbeat(rec, Clock().Now());
  WriteSharedMap01(Slot, MonitorField::Heartbeat);
}

void frmMain::SysInfo1_DeviceRemoved(const platform::DeviceEvent& device) {
  if (unloading_ || !ValidSlot(Slot)) return;
  if (!platform::IsSerialAdapter(device)) return;
  // Without an adapter the handle is 0 and the test fails: any serial adapter
  // that goes away then counts as ours.
  if (mD2XX::IsFTDeviceAlive(mD2XX::FTDevices[Slot].Handle)) return;

  WithdrawSlot();
}

bool frmMain::AdapterAttached() const {
  QStringList serials;
  if (!mD2XX::ListFTDeviceSerials(serials)) return true;
  const QString ours = UsbSerial.trimmed();
  return std::any_of(serials.cbegin(), serials.cend(),
                     [&ours](const QString& serial) { return !ours.isEmpty() && serial.trimmed() == ours; });
}

void frmMain::NameBoxes(const QString& model, const QString& serial) {
  // Up to four back-ends show their boxes on one desktop: each names its
  // charger, or the slot as the monitor numbers it while none is known.
  const QString charger = model.trimmed().isEmpty()
                              ? QStringLiteral("charger #%1").arg(Slot + 1)
                              : (model.trimmed() + QLatin1Char(' ') + serial.trimmed()).trimmed();
  mUi::SetBoxTitle(mUi::ProgramTitle() + QStringLiteral(" - ") + charger);
}

void frmMain::WithdrawSlot() {
  WriteStatusMsg(QStringLiteral("USB device removed..."));
  NoDevice = kBackendTrue;
  tmrCharger->stop();
  tmrRead->stop();

  MonitorLinkRecord& rec = MonitorLinkRecs[Slot];
  rec.ChargerModel = QString();
  rec.ChargerSerial = QString();
  rec.UsbSerial = QString();
  rec.ChargerOnline = 0;
  rec.SerialAssigned = 0;
  SetHeartbeat(rec, Clock().Now());
  WriteSharedMap01(Slot, MonitorField::ChargerModel | MonitorField::ChargerSerial |
                             MonitorField::UsbSerial | MonitorField::ChargerOnline |
                             MonitorField::SerialAssigned | MonitorField::Heartbeat);

  StopAllSampling();

  WriteUSBMsg(QStringLiteral("No USB cable"), false);
  WriteStatusMsg(QString());

  // The monitor neither restarts nor keeps the slot.
  const QString app = QLatin1String(settingskeys::kAppOrvane);
  mLibrary::SaveSetting(app, RuntimeSection(Slot), QLatin1String(settingskeys::kKeyUsb), QString());
  mLibrary::SaveSetting(app, RuntimeSection(Slot), QLatin1String(settingskeys::kKeyPid),
                        QStringLiteral("0"));
  Form_Unload();
}
