// The main window's commands and its orderly end: the charger buttons and
// tray items that show a back-end's window, the notification area, the
// menus, the quit question, and the stop of every back-end.
#include <QAction>
#include <QApplication>
#include <QTimer>
#include <utility>

#include "common/md2xx.h"
#include "common/mlibrary.h"
#include "common/mqxprocess.h"
#include "common/mshare_data.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"
#include "fleet/frm_doctor.h"
#include "fleet/frm_fleet.h"
#include "fleet/frm_location.h"
#include "monitor/csystray.h"
#include "monitor/frm_main.h"
#include "monitor/frm_fw_update.h"
#include "monitor/frm_settings.h"
#include "monitor/frm_splash.h"
#include "monitor/frm_sw_update.h"

using namespace mShareData;

void frmMain::mnuFwUpdate_Click() { frmFwUpdate::ShowModalBusy(this); }

void frmMain::Button_MouseDown(int slot) {
  if (slot < 0 || slot >= kSlotCount || !Buttons[static_cast<size_t>(slot)]) return;
  Buttons[static_cast<size_t>(slot)]->Button_Down();
}

void frmMain::Button_MouseUp(int slot) {
  if (slot < 0 || slot >= kSlotCount || !Buttons[static_cast<size_t>(slot)]) return;
  if (!Buttons[static_cast<size_t>(slot)]->Button_Up()) return;
  mLibrary::WaitSeconds(0.1f);
  mQXProcess::UnhideWindow(MonitorLinkRecs[static_cast<size_t>(slot)].BackEndHwnd);
}

void frmMain::mnuCable_Click(int slot) {
  if (slot < 0 || slot >= kSlotCount) return;
  mQXProcess::UnhideWindow(MonitorLinkRecs[static_cast<size_t>(slot)].BackEndHwnd);
}

void frmMain::HideToTray() { cSysTray1->SendOwnerToTray(); }

void frmMain::mnuSettings_Click() { frmSettings::ShowSettings(this, &mLibrary::RemoteUdpPort); }

void frmMain::mnuSwUpdate_Click() { frmSwUpdate::CheckForUpdates(this); }

void frmMain::mnuHelp_Click() {
  mLibrary::ShowHtmlHelp(this, HelpFile, mLibrary::HH_DISPLAY_TOPIC, 0);
}

void frmMain::mnuFLoc_Click() {
  frmLocation::ShowModal(this, {[this]() { return IsOneMonitorRunning(); },
                                [this]() { SetBackEndStatus(); },
                                [this]() { CloseFleetWindows(); },
                                [this]() { TransferEnded(); },
                                {}});
}

void frmMain::TransferEnded() {
  if (!std::exchange(arrivalHeld_, false) || unloading_) return;
  // What the held arrival would have done: the adapters are listed only now,
  // so that one that came and went during the transfer gets nothing.
  ListAndStartBackEnds();
}

// The fleet windows keep the fleet database open: they go before a transfer.
void frmMain::CloseFleetWindows() {
  frmDoctor::CloseIfOpen();
  frmFleet::CloseIfOpen();
}

void frmMain::mnuAbout_Click() {
  if (!Splash) Splash = new frmSplash(this);
  Splash->ShowAsAbout();
}

void frmMain::mnuBattery_Click() { frmFleet::ShowFleet()->setWindowIcon(windowIcon()); }

void frmMain::mnuExit_Click() {
  frmDoctor::CloseIfOpen();
  frmFleet::CloseIfOpen();
  if (Splash) Splash->close();
  frmSwUpdate::CloseIfOpen();
  frmLocation::CloseIfOpen();
  CloseMain(UnloadMode::FormCode);
}

bool frmMain::CloseMain(UnloadMode mode) {
  if (unloading_) return true;
  bool cancel = false;
  Form_QueryUnload(cancel, mode);
  if (cancel) return false;
  Form_Unload();
  return true;
}

void frmMain::Form_QueryUnload(bool& cancel, UnloadMode mode) {
  // The desktop ending the session or the program asks nobody.
  if (mode == UnloadMode::AppWindows || mode == UnloadMode::AppTaskManager) return;
  if (mLibrary::NoQuitPrompt) return;
  if (!mUi::AskYesNo(QuitQuestion(), mUi::Icon::None, mUi::Answer::No, QString(), this)) cancel = true;
}

QString frmMain::QuitQuestion() {
  // A charge a back-end keeps in memory only ends with it: counted now, the
  // back-ends this monitor found running at its start too.
  LookAtChargesInMemory();
  const int held = heldInMemory_.count;
  if (held == 0) return QStringLiteral("Are you sure you want to quit ?");
  const QString reason = heldInMemory_.reasons.isEmpty()
                             ? QString()
                             : QStringLiteral(" (%1)").arg(heldInMemory_.reasons.join(QStringLiteral("; ")));
  return (held == 1 ? QStringLiteral("1 charge is held") : QStringLiteral("%1 charges are held").arg(held)) +
         QStringLiteral(" in memory only and will be lost if the monitor ends now: %1%2. Quit anyway?")
             .arg(heldInMemory_.held.join(QStringLiteral("; ")), reason);
}

void frmMain::Form_Unload() {
  if (unloading_) return;
  unloading_ = true;
  WriteStatusMsg(QStringLiteral("Closing..."));
  if (Splash) Splash->close();
  frmSwUpdate::CloseIfOpen();
  frmDoctor::CloseIfOpen();
  frmFleet::CloseIfOpen();
  frmLocation::CloseIfOpen();
  StopAllBackEnds();
  if (EndProcess) EndProcess(0);
}

void frmMain::StopAllBackEnds() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  tmrRead->stop();

  for (qint16 s = 0; s < kSlotCount; ++s) {
    const size_t i = static_cast<size_t>(s);
    mQXProcess::HideWindow(MonitorLinkRecs[i].BackEndHwnd);
    if (!Slots[i].InUse && !StrayOnSlot(s)) continue;
    // Only the requests go into the records: what the back-ends write
    // meanwhile stays theirs.
    WriteStopRequest(s);
    for (int ch = 1; ch <= kChannelCount; ++ch) ChartLinkRecs[i].Channel(ch).CloseRequest = 1;
    WriteSharedMap02(s, kAllCloseRequests);
    mLibrary::WaitSeconds(1.0f);
  }

  for (qint16 s = 0; s < kSlotCount; ++s) SaveRuntime(s, QString(), 0);
  // The back-ends and viewers keep their views until they end; the names go
  // now, so that no map outlives the system.
  RemoveMaps();
  mD2XX::CloseAllFTDevices();
  QApplication::restoreOverrideCursor();
}

void frmMain::WriteStopRequest(qint16 s) {
  MonitorLinkRecs[static_cast<size_t>(s)].StopRequest = 1;
  WriteSharedMap01(s, MonitorField::StopRequest);
}
