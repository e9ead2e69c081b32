// The poll tick of an identified charger: is it still there, its status, the
// aux grid and tips, the firmware check, then the battery cycle; and the
// display and published state when the charger went away.
#include "backend/form_units.h"
#include "backend/frm_main.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"

namespace {

using namespace mShareData;

constexpr int32_t kLampPolling = WinRGB(255, 255, 0);
constexpr int32_t kLampIdle = WinRGB(0, 0, 0);
constexpr int32_t kRemovedText = WinRGB(128, 128, 128);
// Ticks in a row without an answer that take the charger out of service.
constexpr int16_t kMissesForRemoval = 2;

}  // namespace

void frmMain::tmrRead_Timer() {
  // The tick waits for replies and between battery reads while events go on;
  // a tick that falls due meanwhile is left out rather than run inside this one.
  mLibrary::ReentryGuard guard(pollBusy_);
  if (!guard.entered() || NoDevice) return;
  SetActivityColor(kLampPolling);
  if (WhileAwaitingCharger([this] { return mQXProtocol::DetectCharger(ChargerLink, ChargerInfo); })) {
    MissCount = 0;
    if (ChargerInfo.Changed && ChargerLink.Mode != 0) OnChargerDetected();
    else if (ChargerInfo.ChannelCount == 0 && ChargerLink.Mode != 0) RetryChargerChannels();
    WhileAwaitingCharger([this] { return mQXProtocol::PollCharger(ChargerLink, ChargerInfo); });
    if (DebugMode)
      for (int ch = 1; ch <= ::kChannelCount; ++ch) DebugRx[ch].CHS_RX = ChargerLink.RxText;
    ShowAuxStatus();
    if (ChargerTooltip)
      ChargerTooltip->SetToolText(grCharger, mQXProtocol::PowerStatusText(ChargerInfo.PowerWord,
                                                                       ChargerInfo.ExtendedStatus));
    if (AuxTooltip) AuxTooltip->SetToolText(grAux, mQXProtocol::ChargerStateText(ChargerInfo));
    CheckFirmwareUpdate();
    SetActivityColor(kLampIdle);
    ReadBatteries();
    CheckSampleDatabase();
  } else {
    ++MissCount;
    if (MissCount >= kMissesForRemoval) {
      tmrRead->stop();
      ChargerRemoved();
      tmrCharger->start();
    }
  }
  SetActivityColor(kLampIdle);
}

void frmMain::ChargerRemoved() {
  for (FlexGrid* grid : {grBat, grAux, grCharger}) {
    FlexGridModel* m = grid->Model();
    SetGridCellRange(grid, kRemovedText, 1, m->Rows() - 1, 1, m->Cols() - 1);
  }
  WriteStatusMsg(QStringLiteral("Waiting for a charger to be connected"));
  lblTitle->setText(QStringLiteral("<no charger>"));
  PaintTitle(kRemovedText);
  NameBoxes(QString(), QString());
  if (Slot >= 0 && Slot < kSlotCount) {
    // The copy as the map timer last read it, without a fresh read.
    MonitorLinkRecord& rec = MonitorLinkRecs[Slot];
    rec.ChargerModel = QString(20, QLatin1Char(' '));
    rec.ChargerSerial = QString(20, QLatin1Char(' '));
    rec.ChargerOnline = 0;
    SetHeartbeat(rec, Clock().Now());
    WriteSharedMap01(Slot, MonitorField::ChargerModel | MonitorField::ChargerSerial |
                               MonitorField::ChargerOnline | MonitorField::Heartbeat);
    StopAllSampling();
  }
  for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) {
    mDBOperations::CloseBckLogDB(ch);
    LeaveSessionCharge(ch);
  }
  if (ExclamBtn) ExclamBtn->SetVisible(false);
}
