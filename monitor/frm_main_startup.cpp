// Start-up of the monitor: single instance, splash, maps, folders and local
// databases, the charger buttons, the take-over of back-ends that an earlier
// monitor left running, and one back-end per new adapter.
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <cstdio>

#include "common/md2xx.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/mqxprocess.h"
#include "common/mshare_data.h"
#include "common/pending_charges.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"
#include "common/window_token.h"
#include "fleet/frm_location.h"
#include "monitor/csystray.h"
#include "monitor/frm_main.h"
#include "monitor/frm_splash.h"
#include "monitor/start_errors.h"
#include "monitor/version_info.h"
#include "platform/device_watch.h"
#include "platform/shm_map.h"

using namespace mShareData;

namespace {

const QString kApp = QLatin1String(settingskeys::kAppOrvane);

QString RuntimeSetting(int slot, const char* key) {
  return mLibrary::GetSetting(kApp, settingskeys::RuntimeSection(slot), QLatin1String(key), QString());
}

// A setting read as a whole number; text that is not one counts as 0.
qint64 WholeNumberSetting(const QString& section, const char* key) {
  bool ok = false;
  const qint64 v = mLibrary::GetSetting(kApp, section, QLatin1String(key), QStringLiteral("0"))
                       .trimmed()
                       .toLongLong(&ok);
  return ok ? v : 0;
}

qint32 RecordedPid(int slot) {
  const qint64 pid = WholeNumberSetting(settingskeys::RuntimeSection(slot), settingskeys::kKeyPid);
  return pid > 0 && pid <= std::numeric_limits<qint32>::max() ? static_cast<qint32>(pid) : 0;
}

}  // namespace

void frmMain::Form_Load(const QString& commandLine) {
  // A second start shows the first instance and ends here, touching nothing.
  mLibrary::ActivatePrevInstance(this, QLatin1String(settingskeys::kAppOrvane));

  if (!Splash) Splash = new frmSplash(this);
  Splash->SetMainWindow(this);
  Splash->ShowAsSplash();
  hide();

  DebugMode = IsDebugCommandLine(commandLine);
  lblDebug->setVisible(DebugMode);
  setWindowIcon(MonitorPictures::WindowIcon());
  mLibrary::PaintGradient(Client, mLibrary::kGradientTop, mLibrary::kGradientBottom);

  InitMonitor();

  // Leftover downloads of the software update, in the folder it writes them to.
  mLibrary::DeleteFiles(mLibrary::LocalDataFolder + QLatin1String(kDownloadFolder),
                        QLatin1String(kDownloadPattern));

  WriteStatusMsg(QStringLiteral("Opening USB devices"));
  // The back-ends taken over hold their adapters: the listing passes those
  // over, and their slots know them.
  if (ReattachMode) {
    ReattachBackEnds();
    ReattachMode = false;
  }
  ListAndStartBackEnds(true);
  WriteStatusMsg(IdleStatusText());
  if (!SysInfo1) {
    SysInfo1 = new platform::DeviceWatcher(this);
    connect(SysInfo1, &platform::DeviceWatcher::DeviceArrived, this, &frmMain::SysInfo1_DeviceArrived);
    connect(SysInfo1, &platform::DeviceWatcher::DeviceRemoved, this, [this](const platform::DeviceEvent& device) {
      if (platform::IsSerialAdapter(device)) lastRemoval_ = MonotonicMs();
    });
    SysInfo1->Start();
  }
  connect(tmrRead, &QTimer::timeout, this, &frmMain::tmrRead_Timer, Qt::UniqueConnection);
  tmrRead->start();
}

void frmMain::InitMonitor() {
  HelpFile = ProgramFolder + QStringLiteral("Orvane.chm");

  ReattachMode = false;
  for (int s = 0; s < kSlotCount; ++s) {
    if (RecordedPid(s) != 0) {
      ReattachMode = true;
      break;
    }
  }
  // A back-end of this monitor's that no slot records (its monitor ended
  // between the start and the record) is taken over all the same.
  if (!ReattachMode) {
    for (qint32 pid : mQXProcess::ProcessesInScope(QLatin1String(kBackEndProgram), OwnScope()))
      if (ParseBackEndLine(mQXProcess::ProcessArguments(pid))) ReattachMode = true;
  }
  // No back-end recorded: whatever still runs of this installation belongs to
  // no monitor. Only this user's processes of exactly these names, started
  // from our program folder with our shared-memory prefix, are ended: those
  // of another installation, build or prefix (a demo beside this monitor)
  // have a monitor of their own.
  if (!ReattachMode) {
    for (const char* program : {kBackEndProgram, kViewerProgram, kDoctorProgram})
      mQXProcess::KillProcessesByName(QLatin1String(program), OwnScope());
  }
  // Window sockets left by programs of ours that were ended by a signal.
  mWindowToken::RemoveStaleWindowSockets();

  for (int s = 0; s < kSlotCount; ++s) {
    ChargerSlot& slot = Slots[static_cast<size_t>(s)];
    slot = ChargerSlot();
    slot.ChargerName = QLatin1String(kNoCharger);
    slot.StatusMapName = settingskeys::MonitorMapName(s);
    slot.ChartMapName = settingskeys::ChartMapName(s);
  }

  ClearSharedRecs01();
  mLibrary::RemoteUdpPort = 0;
  if (WholeNumberSetting(QLatin1String(settingskeys::kSectionStartup), settingskeys::kKeyRemoteData) == 1) {
    const qint64 port =
        WholeNumberSetting(QLatin1String(settingskeys::kSectionStartup), settingskeys::kKeyRemoteUdpPort);
    mLibrary::RemoteUdpPort = port > 0 && port <= 65535 ? static_cast<qint32>(port) : 0;
  }
  OpenMaps();

  const MonitorVersion::VersionInfo& info = MonitorVersion::Info();
  setWindowTitle(info.FileDescription + QStringLiteral(" v") + MonitorVersion::VersionNumber());

  mLibrary::FleetFolder = mLibrary::GetFleetFolder();
  mLibrary::LocalDataFolder = mLibrary::GetLocalDataFolder();
  SetBackEndStatus();

  // Nothing of the start waits for a person: its database failures are told
  // without waiting, once per operation.
  const StartErrors startErrors(this);
  if (!QFileInfo::exists(mDBOperations::FleetDbPath())) {
    mDBOperations::CreateFleetLogDB();
  } else {
    // A fleet from an older version may lack an index. It is built here, on a
    // connection of the monitor's own and before any back-end runs: over a
    // large fleet it holds the file for seconds, and back-ends never build one.
    if (Splash) {
      Splash->SetStatusText(QStringLiteral("Preparing the fleet database..."));
      // One event pass: a window just shown is drawn only once the display
      // has exposed it, and the step below keeps the event loop away.
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    mDBOperations::AddFleetIndexes();
    if (Splash) Splash->SetStatusText(QString());
  }
  if (!QFileInfo::exists(mDBOperations::LogFolder())) QDir().mkpath(mDBOperations::LogFolder());
  // The batteries on charge, and the charges that wait on this PC for the
  // fleet, before a back-end writes them: a damaged file set aside with what
  // it still holds carried, an older layout brought up to date.
  QStringList told{mDBOperations::CheckRTSDb(), mDBOperations::CheckPendingDb()};
  told.removeAll(QString());
  // One message, a transient of the main window (still hidden: the box
  // stays above it once it shows).
  if (!told.isEmpty()) mUi::ShowModeless(told.join(QLatin1Char('\n')), mUi::Icon::Exclamation, QString(), this);

  cSysTray1->SetTrayTip(info.Title + QStringLiteral(" sentinel"));
  mLibrary::RemoveSystemMenuItems(this, mLibrary::kRemoveClose);
  CreateChargerButtons();
  for (qint16 s = 0; s < kSlotCount; ++s) ResetSlot(s);
}

void frmMain::OpenMaps() {
  for (qint16 s = 0; s < kSlotCount; ++s) {
    const ChargerSlot& slot = Slots[static_cast<size_t>(s)];
    if (!OpenSharedMap01(s, slot.StatusMapName) &&
        !CreateSharedMap01(s, slot.StatusMapName, kMonitorLinkSize))
      mUi::MsgBox(QStringLiteral("Errors opening the 01 Memory Map Files! The program cannot work"),
                  mUi::Buttons::OK, mUi::Icon::Critical);
    MonitorLinkRecs[static_cast<size_t>(s)].UdpPort = mLibrary::RemoteUdpPort;
    // A fresh start writes the whole cleared record, so that nothing of a
    // dead back-end (its window, its charger, its flags) stays in the map.
    // Taken-over back-ends keep what they published.
    if (!ReattachMode) WriteSharedMap01(s, kAllMonitorFields);
  }

  ClearSharedRecs02();
  for (qint16 s = 0; s < kSlotCount; ++s) {
    const ChargerSlot& slot = Slots[static_cast<size_t>(s)];
    if (!OpenSharedMap02(s, slot.ChartMapName) &&
        !CreateSharedMap02(s, slot.ChartMapName, kChartLinkSize))
      mUi::MsgBox(QStringLiteral("Errors opening the 02 Memory Map Files! The program cannot work"),
                  mUi::Buttons::OK, mUi::Icon::Critical);
    WriteSharedMap02(s, kAllChartFields);
  }
}

void frmMain::CreateChargerButtons() {
  for (size_t s = 0; s < Buttons.size(); ++s) {
    if (!Buttons[s]) {
      Buttons[s] = std::make_unique<clsChargerPicButton>();
      SetUpChargerButton(*Buttons[s], ButtonParts[s], &ImageList1);
    }
  }
}

void frmMain::ReattachBackEnds() {
  for (qint16 s = 0; s < kSlotCount; ++s) {
    const qint32 pid = RecordedPid(s);
    const QString usb = RuntimeSetting(s, settingskeys::kKeyUsb);
    if (pid < 1) continue;
    if (!mQXProcess::IsProcessExe(pid, QLatin1String(kBackEndProgram))) {
      SaveRuntime(s, QString(), 0);
      continue;
    }
    TakeOverBackEnd(s, pid, usb);
  }
  TakeOverUnrecordedBackEnds();
}

void frmMain::TakeOverBackEnd(qint16 s, qint32 pid, const QString& usb) {
  ChargerSlot& slot = Slots[static_cast<size_t>(s)];
  slot.InUse = true;
  slot.UsbSerial = usb;
  slot.Pid = pid;
  Buttons[static_cast<size_t>(s)]->SetButtonState(clsChargerPicButton::kStateAvailable, QString());
  mnuCable[static_cast<size_t>(s)]->setEnabled(true);
  // The earlier monitor was stopping this back-end, its adapter gone: the
  // stop goes on as the passes carry it (asked again, ended after the
  // grace, the slot dropped); an adapter of the slot listed by then is
  // served afresh, with a cleared record.
  ReadSharedMap01(s);
  NoteHeartbeat(s);
  if (MonitorLinkRecs[static_cast<size_t>(s)].StopRequest == 1) slot.Stopping.start();
}

QSet<QString> frmMain::LeaveAloneSerials() {
  QSettings settings(mLibrary::SettingsFilePath(kApp), QSettings::IniFormat);
  // The lab may have changed it since the last listing.
  settings.sync();
  // Unquoted, commas make the value a list to the INI reader, its words
  // joined here; a ";" separates only inside quotes, as it begins a comment
  // outside them.
  const QString value =
      settings.value(QLatin1String(settingskeys::kSectionStartup) + QLatin1Char('/') +
                     QLatin1String(settingskeys::kKeyLeaveAlone))
          .toStringList()
          .join(QLatin1Char(' '));
  QSet<QString> serials;
  static const QRegularExpression separators(QStringLiteral("[\\s;,]+"));
  for (const QString& word : value.split(separators, Qt::SkipEmptyParts)) {
    if (word.size() <= mD2XX::kSerialLength) {
      serials.insert(word);
    } else if (!toldLongWords_.contains(word)) {
      toldLongWords_.insert(word);
      std::fprintf(stderr, "%s\n",
                   QStringLiteral("the setting %1 of section %2 names %3, longer than a serial number (%4 "
                                  "characters): it is ignored")
                       .arg(QLatin1String(settingskeys::kKeyLeaveAlone), QLatin1String(settingskeys::kSectionStartup),
                            word)
                       .arg(mD2XX::kSerialLength)
                       .toLocal8Bit()
                       .constData());
      std::fflush(stderr);
    }
  }
  return serials;
}

bool frmMain::Served(const QString& serial) const {
  // A slot's adapter is its back-end's (one being restarted, or one whose
  // back-end could not be started, included); one whose back-end ended at its
  // start check waits until a listing misses it; one whose slot was freed
  // waits until the back-end that had it has ended, as it still has its port.
  return startMarked_.contains(serial) ||
         std::any_of(Slots.cbegin(), Slots.cend(), [&serial](const ChargerSlot& slot) {
           return (slot.InUse && slot.UsbSerial == serial) ||
                  (!slot.InUse && !slot.EndingSerial.isEmpty() && slot.EndingSerial == serial && slot.Pid > 0 &&
                   mQXProcess::IsProcessExe(slot.Pid, QLatin1String(kBackEndProgram)));
         });
}

mD2XX::FTServeRule frmMain::ServeRule() {
  mD2XX::FTServeRule rule;
  rule.Entries = 0;
  for (qint16 s = 0; s < kSlotCount; ++s)
    if (SlotFree(s)) ++rule.Entries;
  rule.Served = [this](const QString& serial) { return Served(serial); };
  // Read at every listing: the lab's change counts from the next one.
  rule.LeftAlone = [leave = LeaveAloneSerials()](const QString& serial) { return leave.contains(serial); };
  // Their ports are theirs; one that another back-end of ours holds is
  // named as such. A slot's process id that has ended may be another
  // program's by now.
  for (const ChargerSlot& slot : Slots)
    if (slot.Pid > 0 && mQXProcess::IsProcessExe(slot.Pid, QLatin1String(kBackEndProgram)))
      rule.OwnProcesses.push_back(slot.Pid);
  return rule;
}

void frmMain::StartNewBackEnds() {
  for (int d = 0; d < static_cast<int>(mD2XX::FTDevices.size()); ++d) {
    const mD2XX::FTDeviceEntry& entry = mD2XX::FTDevices[static_cast<size_t>(d)];
    if (entry.Handle <= 0) continue;
    const QString serial = entry.Serial.trimmed();
    // A freed slot whose back-end still ends is not free yet.
    int free = -1;
    for (qint16 s = 0; s < kSlotCount && free < 0; ++s)
      if (SlotFree(s)) free = s;
    // The listing opened it only to prove that it opens: its back-end opens it.
    mD2XX::CloseFTDevice(static_cast<int16_t>(d));
    if (free < 0 || startMarked_.contains(serial)) continue;

    const qint16 s = static_cast<qint16>(free);
    ChargerSlot& slot = Slots[static_cast<size_t>(s)];
    slot.InUse = true;
    slot.UsbSerial = serial;
    Buttons[static_cast<size_t>(s)]->SetButtonState(clsChargerPicButton::kStateAvailable, QString());
    StartSlotBackEnd(s);
  }
}

void frmMain::StartSlotBackEnd(qint16 s) {
  ChargerSlot& slot = Slots[static_cast<size_t>(s)];
  // Whatever was under way for an earlier back-end of the slot is over.
  slot.Stopping.invalidate();
  slot.AdapterMissing.invalidate();
  slot.EndingSerial.clear();
  for (int16_t d = 0; d < static_cast<int16_t>(mD2XX::FTDevices.size()); ++d)
    if (mD2XX::FTDevices[static_cast<size_t>(d)].Serial.trimmed() == slot.UsbSerial) mD2XX::CloseFTDevice(d);

  MonitorLinkRecord& rec = MonitorLinkRecs[static_cast<size_t>(s)];
  ClearSharedRec01(rec);
  rec.SerialAssigned = 1;
  rec.UsbSerial = slot.UsbSerial;
  rec.UdpPort = mLibrary::RemoteUdpPort;
  // A slot given to a new back-end starts from a whole cleared record.
  WriteSharedMap01(s, kAllMonitorFields);

  const qint32 pid = StartBackEnd(s);
  mnuCable[static_cast<size_t>(s)]->setEnabled(true);
  slot.Pid = pid;
  SaveRuntime(s, slot.UsbSerial, pid);
}

void frmMain::ReleaseSlot(qint16 s) {
  ChargerSlot& slot = Slots[static_cast<size_t>(s)];
  // The back-end lets its adapter go before it ends: it closes the port only
  // after what it holds is written.
  const bool ending = slot.Pid > 0 && mQXProcess::IsProcessExe(slot.Pid, QLatin1String(kBackEndProgram));
  slot.EndingSerial = ending ? slot.UsbSerial : QString();
  ResetSlot(s);
  slot.ServeWhenEnded = true;
}

void frmMain::DropSlot(qint16 s) {
  ReleaseSlot(s);
  Slots[static_cast<size_t>(s)].Pid = 0;
  SaveRuntime(s, QString(), 0);
  // The map still holds what the dead back-end last wrote, its charger online
  // and its adapter assigned.
  MonitorLinkRecord& rec = MonitorLinkRecs[static_cast<size_t>(s)];
  ClearSharedRec01(rec);
  rec.UdpPort = mLibrary::RemoteUdpPort;
  WriteSharedMap01(s, kAllMonitorFields);
}

void frmMain::ClearShownCharger(qint16 s, bool clearStopRequest) {
  MonitorLinkRecord& rec = MonitorLinkRecs[static_cast<size_t>(s)];
  rec.ChargerOnline = 0;
  rec.ChargerModel = QString();
  rec.ChargerSerial = QString();
  MonitorFields fields = MonitorField::ChargerOnline | MonitorField::ChargerModel | MonitorField::ChargerSerial;
  if (clearStopRequest) {
    rec.StopRequest = 0;
    fields |= MonitorField::StopRequest;
  }
  WriteSharedMap01(s, fields);
}

void frmMain::ResetSlot(qint16 s) {
  if (s < 0 || s >= kSlotCount) return;
  ChargerSlot& slot = Slots[static_cast<size_t>(s)];
  slot.InUse = false;
  slot.ChargerName = QLatin1String(kNoCharger);
  slot.ChargerSerial = QString();
  slot.UsbSerial.clear();
  slot.FwExclamShown = false;
  if (Buttons[static_cast<size_t>(s)])
    Buttons[static_cast<size_t>(s)]->SetButtonState(clsChargerPicButton::kStateNotInUse, QString());
  mnuCable[static_cast<size_t>(s)]->setEnabled(false);
}

bool frmMain::IsDebugCommandLine(const QString& commandLine) {
  return commandLine.trimmed().toUpper() == QLatin1String("DEBUG");
}

QString frmMain::BackEndProgramPath() const { return ProgramFolder + QLatin1String(kBackEndProgram); }

QStringList frmMain::BackEndArguments(qint16 s) const {
  // After "--" no word is an option: a serial may begin with "-".
  QStringList args{QStringLiteral("--"), QString::number(s), Slots[static_cast<size_t>(s)].UsbSerial.trimmed()};
  if (DebugMode) args << QStringLiteral("DEBUG");
  return args;
}

void frmMain::RestartBackEnd(qint16 s) {
  ChargerSlot& slot = Slots[static_cast<size_t>(s)];
  if (!slot.InUse) {
    // The back-end let its adapter go and died before it cleared its "pid":
    // the monitor finishes that for it. Started again it would have no
    // adapter, and would keep the fleet location refused.
    slot.Pid = 0;
    SaveRuntime(s, QString(), 0);
    return;
  }
  // The fleet-location dialog is moving the fleet: the first pass after the
  // hand-over looks again.
  if (frmLocation::BackEndsHeld()) return;
  // The lab has named the adapter since: served until its back-end ended.
  if (LeaveAloneSerials().contains(slot.UsbSerial)) {
    DropSlot(s);
    return;
  }
  if (WholeNumberSetting(settingskeys::RuntimeSection(s), settingskeys::kKeyPid) > 0) {
    // The new back-end may not reach its charger: until it does, the record
    // must not show the dead one's. A stop asked of the dead one would end
    // the new one at its first tick. The rest stays, the heartbeat included.
    ClearShownCharger(s, true);
    // Killed, the dead one may have left its port kept to itself where the
    // port outlives it (a simulated adapter); a real port's last close
    // ended that.
    mD2XX::ReleaseFTDevice(slot.UsbSerial);
    slot.Pid = StartBackEnd(s);
    mLibrary::SaveSetting(kApp, settingskeys::RuntimeSection(s), QLatin1String(settingskeys::kKeyPid),
                          QString::number(slot.Pid));
  } else {
    slot.Pid = 0;
  }
}

void frmMain::SaveRuntime(qint16 s, const QString& usb, qint32 pid) {
  const QString section = settingskeys::RuntimeSection(s);
  mLibrary::SaveSetting(kApp, section, QLatin1String(settingskeys::kKeyUsb), usb.trimmed());
  mLibrary::SaveSetting(kApp, section, QLatin1String(settingskeys::kKeyPid), QString::number(pid));
}

void frmMain::RemoveMaps() {
  for (qint16 s = 0; s < kSlotCount; ++s) {
    DeleteSharedMap01(s);
    DeleteSharedMap02(s);
    RemoveSharedMap(Slots[static_cast<size_t>(s)].StatusMapName);
    RemoveSharedMap(Slots[static_cast<size_t>(s)].ChartMapName);
  }
}
