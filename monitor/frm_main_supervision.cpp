// The supervision pass: what each slot's back-end publishes becomes the
// slot's button, serial box, badge and tray item; slots of removed adapters
// are freed and back-ends that died are started again. A serial device that
// arrives gets its back-end once it has settled.
//
// Neither the pass nor the arrival waits inside its handler: the pass's
// least duration and the arrival's settling time are single-shot timers whose
// continuation runs from whatever event loop is active. A modal dialog opened
// from a click handled during such a wait would otherwise lie on top of it:
// the passes would stop, or the adapter would wait, until the dialog closes.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "common/mlibrary.h"
#include "common/mqxprocess.h"
#include "common/mshare_data.h"
#include "common/pending_charges.h"
#include "common/md2xx.h"
#include "common/ui_services.h"
#include "fleet/frm_location.h"
#include "monitor/frm_main.h"
#include "platform/device_watch.h"

using namespace mShareData;

namespace {

// The adapters attached, listed without opening any, at most once a pass and
// only when a slot asks.
class AdapterListing {
 public:
  // Unknown: the driver could not list them, and nothing is decided on it.
  enum class Presence { Listed, Gone, Unknown };
  Presence Of(const QString& usbSerial) {
    if (!listed_) {
      listed_ = true;
      ok_ = mD2XX::ListFTDeviceSerials(serials_);
    }
    if (!ok_) return Presence::Unknown;
    for (const QString& serial : serials_)
      if (serial.trimmed() == usbSerial.trimmed()) return Presence::Listed;
    return Presence::Gone;
  }

 private:
  bool listed_ = false;
  bool ok_ = false;
  QStringList serials_;
};

}  // namespace

void frmMain::tmrRead_Timer() {
  mLibrary::ReentryGuard guard(passBusy_);
  if (!guard.entered() || unloading_) return;
  passEnd_->stop();
  QElapsedTimer passClock;
  passClock.start();

  SetActivity(kActivityBusy);
  WriteStatusMsg(QStringLiteral("Monitoring chargers"));
  // A file another program writes keeps the last count.
  const mDBOperations::WaitingCharges waiting = mDBOperations::WaitingChargeCount();
  if (waiting.state == mDBOperations::WaitingCharges::State::Counted) waitingCharges_ = waiting.count;
  if (waiting.state != mDBOperations::WaitingCharges::State::Busy &&
      waiting.reason != waitingUnreadable_) {
    waitingUnreadable_ = waiting.reason;
    ShowStatusTip();
  }
  TellLostCharges();

  AdapterListing adapters;
  for (qint16 s = 0; s < kSlotCount; ++s) {
    const size_t i = static_cast<size_t>(s);
    ChargerSlot& slot = Slots[i];
    clsChargerPicButton& button = *Buttons[i];
    MonitorLinkRecord& rec = MonitorLinkRecs[i];

    if (slot.InUse) {
      ReadSharedMap01(s);
      const QString model = rec.ChargerModel.trimmed();
      const QString serial = rec.ChargerSerial.trimmed();
      if (slot.ChargerName.trimmed() == QLatin1String(kNoCharger) && rec.ChargerOnline == 1 &&
          rec.SerialAssigned == 1) {
        slot.ChargerName = model;
        slot.ChargerSerial = serial;
        button.SetButtonState(clsChargerPicButton::kStateCharger, model);
        button.SetSerialNumber(QStringLiteral("sn # ") + serial);
        mnuCable[i]->setText(QStringLiteral("Watch ") + model);
      } else if (rec.SerialAssigned == 1 && rec.ChargerOnline == 1) {
        if (rec.NewFirmware == 1 && !slot.FwExclamShown) button.Exclamation_Show(false, true);
        if (rec.NewFirmware == 0 && slot.FwExclamShown) button.Exclamation_Hide();
        slot.FwExclamShown = rec.NewFirmware == 1;
        if (model != slot.ChargerName.trimmed()) {
          slot.ChargerName = model;
          button.SetButtonState(clsChargerPicButton::kStateCharger, model);
          mnuCable[i]->setText(QStringLiteral("Watch ") + model);
        }
        if (serial != slot.ChargerSerial.trimmed()) {
          slot.ChargerSerial = serial;
          button.SetSerialNumber(QStringLiteral("sn # ") + serial);
        }
      } else if (rec.SerialAssigned == 1 && rec.ChargerOnline == 0) {
        slot.ChargerName = QLatin1String(kNoCharger);
        slot.ChargerSerial = QString();
        slot.FwExclamShown = false;
        button.SetButtonState(clsChargerPicButton::kStateAvailable, QString());
        mnuCable[i]->setText(QStringLiteral("Watch charger #%1").arg(s + 1));
      } else if (rec.SerialAssigned == 0) {
        // The back-end has let its adapter go.
        ReleaseSlot(s);
      }
    }

    // Restart rule, for a back-end that has died: its slot in use gets it
    // again, a freed slot forgets it (RestartBackEnd). The 30 seconds count
    // from the later of the last heartbeat and the last start, so that a
    // back-end that dies before its first heartbeat is not started again on
    // every pass; they pace a slot whose back-end could not be started too.
    if (slot.Pid > 0 || slot.InUse) {
      QDateTime lastSign = HeartbeatTime(rec);
      if (slot.LastStart.isValid() && (!lastSign.isValid() || slot.LastStart > lastSign))
        lastSign = slot.LastStart;
      const qint64 age = lastSign.isValid() ? lastSign.secsTo(QDateTime::currentDateTime())
                                            : std::numeric_limits<qint64>::max();
      const bool due = age > kRestartSeconds;
      // A dead back-end cannot tell that its adapter went, and one that was
      // never started has nothing to tell it: the adapter list does. A back-end
      // started for an adapter that is not there would run for good, and its
      // slot would keep the fleet location refused.
      if (slot.Pid > 0) {
        if (due && !mQXProcess::IsProcessExe(slot.Pid, QLatin1String(kBackEndProgram))) {
          // A freed slot has no adapter to ask about: RestartBackEnd only
          // forgets its back-end.
          const AdapterListing::Presence there =
              slot.InUse ? adapters.Of(slot.UsbSerial) : AdapterListing::Presence::Listed;
          if (there == AdapterListing::Presence::Gone)
            DropSlot(s);
          else if (there == AdapterListing::Presence::Listed)
            RestartBackEnd(s);
        }
      } else {
        const AdapterListing::Presence there = adapters.Of(slot.UsbSerial);
        if (there == AdapterListing::Presence::Gone)
          DropSlot(s);
        else if (there == AdapterListing::Presence::Listed && due && !frmLocation::BackEndsHeld())
          StartSlotBackEnd(s);
      }
    }
  }

  // The lamp stays on for the pass's least duration.
  const qint64 left = kPassMs - passClock.elapsed();
  if (left > 0)
    passEnd_->start(static_cast<int>(left));
  else
    EndPass();
}

void frmMain::EndPass() {
  if (unloading_) return;
  SetActivity(kActivityIdle);
  // Charges the back-ends of this PC keep until the fleet takes them; why,
  // when they cannot be read, in the status bar's tooltip.
  WriteStatusMsg(IdleStatusText());
}

QString frmMain::IdleStatusText() const {
  if (!waitingUnreadable_.isEmpty()) return QStringLiteral("Waiting charges unreadable");
  if (waitingCharges_ == 1) return QStringLiteral("1 charge waits for the fleet");
  if (waitingCharges_ > 1) return QStringLiteral("%1 charges wait for the fleet").arg(waitingCharges_);
  return QStringLiteral("Ready");
}

void frmMain::TellLostCharges() {
  for (const QString& charge : mDBOperations::LostChargesInMemory())
    mUi::ShowModeless(QStringLiteral("Lost: %1. Its back-end kept it in memory, as this PC could store it "
                                     "nowhere, and ended before the fleet database took it.")
                          .arg(charge),
                      mUi::Icon::Exclamation);
}

void frmMain::SysInfo1_DeviceArrived(const platform::DeviceEvent& device) {
  // The serial devices the chargers hang on: a USB serial adapter, or a
  // simulated one.
  if (!platform::IsSerialAdapter(device) || unloading_) return;
  WriteStatusMsg(QStringLiteral("USB device detected..."));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ++arrivalsSettling_;
  const qint64 waitMs = std::max<qint64>(0, qRound64(ArrivalWaitSeconds * 1000.0f));
  QTimer::singleShot(std::chrono::milliseconds(waitMs), this, &frmMain::ArrivalSettled);
}

void frmMain::ArrivalSettled() {
  if (!unloading_) {
    // While the fleet-location dialog holds the back-ends nothing is listed:
    // an adapter opened now could leave before the dialog hands over, and
    // its back-end would write into the fleet being moved. TransferEnded
    // lists the adapters then.
    if (frmLocation::BackEndsHeld()) {
      arrivalHeld_ = true;
    } else {
      mD2XX::RescanFTDevices();
      StartNewBackEnds();
    }
    WriteStatusMsg(IdleStatusText());
  }
  --arrivalsSettling_;
  QApplication::restoreOverrideCursor();
}
