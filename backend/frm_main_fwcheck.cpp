// The firmware check of the poll tick (at most once a minute): the charger's
// versions against the newest ones the firmware definitions list for its
// model, and the new-firmware button that opens the upgrade window.
#include "backend/frm_fwupdate.h"
#include "backend/frm_main.h"
#include "backend/fw_unit.h"
#include "charger_logging/mdboperations_fwdef_reader.h"
#include "common/mlibrary.h"
#include "common/mnumberconversion.h"
#include "common/mshare_data.h"

namespace {

using namespace mShareData;

// A check falls due this long after the previous one (or skip).
constexpr qint64 kFwCheckSeconds = 60;

void ClearUnit(FwUnitEntry& unit) {
  unit.NeedsUpdate = kBackendFalse;
  unit.FileName.clear();
  unit.NewVersion.clear();
}

void FillUnit(FwUnitEntry& unit, bool needsUpdate, const QString& file, const QString& version) {
  unit.NeedsUpdate = needsUpdate ? kBackendTrue : kBackendFalse;
  unit.FileName = file;
  unit.NewVersion = version;
}

}  // namespace

bool FwVersionIsNewer(const QString& listed, const QString& reported) {
  return QString::compare(listed, reported, Qt::CaseSensitive) > 0;
}

void frmMain::CheckFirmwareUpdate() {
  const QDateTime now = Clock().Now();
  if (LastFwCheck.secsTo(now) <= kFwCheckSeconds) return;

  const bool validSlot = Slot >= 0 && Slot < kSlotCount;
  // While the monitor fetches new definitions the file is not read at all.
  if (validSlot && MonitorLinkRecs[Slot].FwBusy == 0 &&
      mDBOperations::ReadFirmwareDefinition(ChargerInfo.Model)) {
    const mDBOperations::FirmwareDefinition& def = mDBOperations::FwDefinition;
    bool newer = false;
    if (ChargerLink.Mode == 1) {
      ClearUnit(FwUnit[0]);
      FillUnit(FwUnit[1], FwVersionIsNewer(def.chgver, ChargerInfo.Board1Version), def.chgfile,
               def.chgver);
      ClearUnit(FwUnit[2]);
      newer = FwUnit[1].NeedsUpdate != 0;
    } else if (ChargerLink.Mode == 2) {
      // A unit that reported no version is never offered an upgrade.
      FillUnit(FwUnit[0],
               !ChargerInfo.UnitVersion.trimmed().isEmpty() &&
                   FwVersionIsNewer(def.hmiver, ChargerInfo.UnitVersion),
               def.hmifile, def.hmiver);
      const QString* boardVersions[] = {&ChargerInfo.Board1Version, &ChargerInfo.Board2Version};
      for (int board = 0; board < 2; ++board) {
        FwUnitEntry& unit = FwUnit[board + 1];
        if (mNumberConversion::IsBitSet(ChargerInfo.BoardMask, board))
          FillUnit(unit, FwVersionIsNewer(def.chgver, *boardVersions[board]), def.chgfile, def.chgver);
        else
          ClearUnit(unit);
      }
      newer = FwUnit[0].NeedsUpdate || FwUnit[1].NeedsUpdate || FwUnit[2].NeedsUpdate;
    }

    if (!ExclamBtn) SetupExclamButton();
    ExclamBtn->SetVisible(newer || DebugFw);

    MonitorLinkRecord& rec = MonitorLinkRecs[Slot];
    rec.NewFirmware = newer ? 1 : 0;
    SetHeartbeat(rec, now);
    WriteSharedMap01(Slot, MonitorField::NewFirmware | MonitorField::Heartbeat);
  }
  LastFwCheck = now;
}

void frmMain::picExclamation_MouseDown() {
  if (ExclamBtn) ExclamBtn->Button_Down();
}

void frmMain::picExclamation_MouseUp() {
  if (!ExclamBtn) return;
  bool clicked = false;
  ExclamBtn->Button_Up(clicked);
  if (!clicked) return;
  mLibrary::WaitSeconds(0.1f);
  if (unloading_) return;
  // One upgrade window at a time: a second click only brings it forward. One
  // closed a moment ago may still wait for its handler to end: a new one then.
  const auto* open = qobject_cast<class frmFwupdate*>(frmFwupdate.data());
  if (!open || open->Unloaded()) {
    auto* window = new class frmFwupdate(*this);
    frmFwupdate = window;
    window->Form_Load();
  }
  frmFwupdate->show();
  frmFwupdate->raise();
  frmFwupdate->activateWindow();
}
