// The supervision pass: what each slot's back-end publishes becomes the
// slot's button, serial box, badge and tray item; slots of removed adapters
// are freed, back-ends that died are started again, and a back-end that runs
// without its adapter is stopped. A serial device that arrives gets its
// back-end once it has settled, and so does one that waited for a slot, once
// a slot is free.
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
#include <cstdio>
#include <iterator>

#include "common/mlibrary.h"
#include "common/mqxprocess.h"
#include "common/mshare_data.h"
#include "common/pending_charges.h"
#include "common/md2xx.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"
#include "fleet/frm_location.h"
#include "monitor/frm_main.h"
#include "platform/device_watch.h"

using namespace mShareData;

namespace {

// The adapters attached, listed without opening any, at most once a pass and
// only when a slot asks. A running back-end asks every pass: it learns of its
// adapter's removal only from its own device watch, which starts a moment
// after the back-end, and an adapter that leaves before that tells it nothing.
class AdapterListing {
 public:
  // Unknown: the driver could not list them, and nothing is decided on it.
  enum class Presence { Listed, Gone, Unknown };
  Presence Of(const QString& usbSerial) {
    if (!List()) return Presence::Unknown;
    for (const QString& serial : serials_)
      if (serial.trimmed() == usbSerial.trimmed()) return Presence::Listed;
    return Presence::Gone;
  }
  // Every attached adapter's serial, and the ports of those without one;
  // false when they could not be listed.
  bool All(QStringList& serials, QStringList& unnamedPorts) {
    serials = List() ? serials_ : QStringList();
    unnamedPorts = ok_ ? unnamedPorts_ : QStringList();
    return ok_;
  }

 private:
  bool List() {
    if (!listed_) {
      listed_ = true;
      ok_ = mD2XX::ListFTDeviceSerials(serials_, &unnamedPorts_);
    }
    return ok_;
  }

  bool listed_ = false;
  bool ok_ = false;
  QStringList serials_;
  QStringList unnamedPorts_;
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
  if (waiting.state == mDBOperations::WaitingCharges::State::Counted) {
    waitingCharges_ = waiting.count;
    asideCharges_ = waiting.aside;
    pendingNotes_ = waiting.notes;
  }
  if (waiting.state != mDBOperations::WaitingCharges::State::Busy) waitingUnreadable_ = waiting.reason;
  LookAtChargesInMemory();

  FollowStrays();
  AdapterListing adapters;
  for (qint16 s = 0; s < kSlotCount; ++s) {
    const size_t i = static_cast<size_t>(s);
    ChargerSlot& slot = Slots[i];
    clsChargerPicButton& button = *Buttons[i];
    MonitorLinkRecord& rec = MonitorLinkRecs[i];
    const bool running = slot.Pid > 0 && mQXProcess::IsProcessExe(slot.Pid, QLatin1String(kBackEndProgram));

    if (slot.InUse) {
      ReadSharedMap01(s);
      NoteHeartbeat(s);
      // A dead back-end's charger is not online, whatever it last wrote.
      if (slot.Pid > 0 && !running &&
          (rec.ChargerOnline != 0 || !rec.ChargerModel.trimmed().isEmpty() ||
           !rec.ChargerSerial.trimmed().isEmpty()))
        ClearShownCharger(s);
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
        // The back-end has let its adapter go. Soon after its start, no
        // adapter removed meanwhile and its adapter still listed, it ended
        // at its start check: started again it would end again, once a
        // second for good. (An adapter that left and came back at once is
        // served again.)
        if (slot.LastStart && MonotonicMs() - *slot.LastStart <= kStartCheckSeconds * 1000 &&
            (!lastRemoval_ || *lastRemoval_ < *slot.LastStart) &&
            adapters.Of(slot.UsbSerial) == AdapterListing::Presence::Listed) {
          const QString serial = slot.UsbSerial.trimmed();
          startMarked_.insert(serial);
          TellAdapter(serial, QStringLiteral("adapter %1: its back-end ended at its start (%2)")
                                  .arg(serial, QStringLiteral("it did not find its adapter")));
        }
        ReleaseSlot(s);
      }
    }

    if (slot.Stopping.isValid()) {
      FollowStop(s, running);
    } else if (running && slot.InUse) {
      WatchAdapter(s, adapters.Of(slot.UsbSerial) == AdapterListing::Presence::Gone);
    } else if (!running && (slot.Pid > 0 || slot.InUse)) {
      // Restart rule, for a back-end that has died: its slot in use gets it
      // again, a freed slot forgets it (RestartBackEnd). The 30 seconds
      // count from the later of the last heartbeat and the last start, so
      // that a back-end that dies before its first heartbeat is not started
      // again on every pass; they pace a slot whose back-end could not be
      // started too. Both are the monitor's own monotonic times: when the
      // heartbeat last changed, not the wall time it holds.
      std::optional<qint64> lastSign = slot.HeartbeatChanged;
      if (slot.LastStart && (!lastSign || *slot.LastStart > *lastSign)) lastSign = slot.LastStart;
      const bool due = !lastSign || MonotonicMs() - *lastSign > RestartSeconds * 1000;
      // A dead back-end cannot tell that its adapter went, and one that was
      // never started has nothing to tell it: the adapter list does. A back-end
      // started for an adapter that is not there would run for good, and its
      // slot would keep the fleet location refused.
      if (slot.Pid > 0) {
        // Asked on every pass, not only once the restart is due: a slot
        // whose adapter went is freed at once, so that the adapter plugged
        // back is served at its arrival. A freed slot has no adapter to ask
        // about: RestartBackEnd only forgets its back-end.
        const AdapterListing::Presence there =
            slot.InUse ? adapters.Of(slot.UsbSerial) : AdapterListing::Presence::Listed;
        if (there == AdapterListing::Presence::Gone)
          DropSlot(s);
        else if (there == AdapterListing::Presence::Listed && due)
          RestartBackEnd(s);
      } else {
        const AdapterListing::Presence there = adapters.Of(slot.UsbSerial);
        if (there == AdapterListing::Presence::Gone)
          DropSlot(s);
        else if (there == AdapterListing::Presence::Listed && due && !frmLocation::BackEndsHeld())
          // The lab has named the adapter since: it is not started again.
          LeaveAloneSerials().contains(slot.UsbSerial) ? DropSlot(s) : StartSlotBackEnd(s);
      }
    }
    if (!running || !slot.InUse) slot.AdapterMissing.invalidate();
    if (!running) slot.EndingSerial.clear();
  }

  // What was told about adapters, and the start marks, last while they are
  // listed.
  QStringList listed, unnamed;
  if ((!toldAdapters_.isEmpty() || !startMarked_.isEmpty() || !waitingAdapters_.isEmpty() || !leftAlone_.isEmpty()) &&
      adapters.All(listed, unnamed))
    ForgetMissingAdapters(listed, unnamed);
  LookAtSlotPorts();

  // An adapter that waited for a slot gets a freed one as at an arrival; not
  // while an arrival settles (its listing comes) or the fleet-location dialog
  // holds the back-ends (the first pass after the hand-over lists them).
  // So does one held by another program or not opening, a few seconds
  // after the last listing, once it can be opened. One held by another
  // program is looked at again even with no slot free, so that its line
  // follows its holder: a listing without a free slot opens nothing.
  bool serve = false;
  for (qint16 s = 0; s < kSlotCount; ++s)
    serve = serve || (Slots[static_cast<size_t>(s)].ServeWhenEnded && SlotFree(s));
  if (!waitingAdapters_.isEmpty() && (!lastListing_.isValid() || lastListing_.hasExpired(kRelistMs))) {
    serve = serve || !heldAdapters_.isEmpty();
    for (qint16 s = 0; s < kSlotCount; ++s) serve = serve || SlotFree(s);
  }
  if (serve && arrivalsSettling_ == 0 && !frmLocation::BackEndsHeld()) ListAndStartBackEnds();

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
  ++passesEnded_;
}

QString frmMain::IdleStatusText() const {
  if (heldInMemory_.count > 0) return HeldText(heldInMemory_.count);
  if (!waitingUnreadable_.isEmpty()) return QStringLiteral("Waiting charges unreadable");
  if (waitingCharges_ > 0) return WaitingText(waitingCharges_);
  if (!asideCharges_.isEmpty()) return AsideText(int(asideCharges_.size()));
  // A back-end notes nothing else for the operator: each note a damaged log.
  if (!pendingNotes_.isEmpty()) return DamagedText(int(pendingNotes_.size()));
  return toldAdapters_.isEmpty() ? QStringLiteral("Ready") : UnservedText();
}

QString frmMain::UnservedText() const {
  if (toldAdapters_.size() == 1) return QStringLiteral("1 adapter cannot be served");
  return QStringLiteral("%1 adapters cannot be served").arg(toldAdapters_.size());
}

namespace {

// "1 " and what one is, or the count and what several are.
QString Counted(int count, const char* one, const char* several) {
  return count == 1 ? QStringLiteral("1 ") + QLatin1String(one)
                    : QStringLiteral("%1 ").arg(count) + QLatin1String(several);
}

}  // namespace

QString frmMain::HeldText(int charges) {
  return Counted(charges, "charge held in memory only", "charges held in memory only");
}

QString frmMain::WaitingText(int charges) {
  return Counted(charges, "charge waits for the fleet", "charges wait for the fleet");
}

QString frmMain::AsideText(int charges) { return Counted(charges, "charge set aside", "charges set aside"); }

QString frmMain::DamagedText(int logs) { return Counted(logs, "damaged local log", "damaged local logs"); }

void frmMain::LookAtChargesInMemory() {
  // What the running back-ends keep nowhere but in their memory.
  heldInMemory_ = mDBOperations::ReadChargesInMemory();
  ShowStatusTip();
  TellLostCharges(heldInMemory_.lost);
}

void frmMain::TellLostCharges(const QStringList& lost) {
  // Above the main window, as the start's other messages: also when it shows
  // only after its splash.
  for (const QString& charge : lost)
    mUi::ShowModeless(QStringLiteral("Lost: %1. Its back-end kept it in memory, as this PC could store it "
                                     "nowhere, and ended before the fleet database took it.")
                          .arg(charge),
                      mUi::Icon::Exclamation, QString(), this);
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
      ListAndStartBackEnds();
    }
    WriteStatusMsg(IdleStatusText());
  }
  --arrivalsSettling_;
  QApplication::restoreOverrideCursor();
}

void frmMain::ListAndStartBackEnds(bool sortByLocation) {
  lastListing_.start();
  if (sortByLocation)
    mD2XX::OpenFTDevices(ServeRule());
  else
    mD2XX::RescanFTDevices(ServeRule());
  StartNewBackEnds();
  ReviewAdapters();
  TellUnseenPrograms();
  for (qint16 s = 0; s < kSlotCount; ++s)
    if (SlotFree(s)) Slots[static_cast<size_t>(s)].ServeWhenEnded = false;
}

bool frmMain::SlotFree(qint16 s) const {
  const ChargerSlot& slot = Slots[static_cast<size_t>(s)];
  return !slot.InUse && (slot.Pid <= 0 || !mQXProcess::IsProcessExe(slot.Pid, QLatin1String(kBackEndProgram))) &&
         !StrayOnSlot(s);
}

void frmMain::WatchAdapter(qint16 s, bool missing) {
  ChargerSlot& slot = Slots[static_cast<size_t>(s)];
  if (!missing) {
    slot.AdapterMissing.invalidate();
    return;
  }
  // One listing that misses it proves little: an adapter being enumerated
  // again, or a listing taken at the wrong moment.
  if (!slot.AdapterMissing.isValid()) {
    slot.AdapterMissing.start();
    return;
  }
  if (slot.AdapterMissing.elapsed() < kAdapterMissingMs) return;
  slot.AdapterMissing.invalidate();
  slot.Stopping.start();
  WriteStopRequest(s);
}

void frmMain::FollowStop(qint16 s, bool running) {
  ChargerSlot& slot = Slots[static_cast<size_t>(s)];
  if (!running) {
    // Nothing is started for it: its adapter had gone. If the adapter is
    // back meanwhile, the freed slot's listing serves it.
    slot.Stopping.invalidate();
    DropSlot(s);
    return;
  }
  // Asked on every pass until it is gone.
  WriteStopRequest(s);
  if (slot.Stopping.elapsed() > kStopGraceMs)
    mQXProcess::KillProcessExe(slot.Pid, QLatin1String(kBackEndProgram));
}

namespace {

QString TwinLine(const QString& serial) {
  return QStringLiteral("two adapters answer to serial %1: only one can be used").arg(serial);
}

// The key of an adapter without a serial number among the adapters told:
// its port. A trimmed serial never begins with a blank, so no serial is
// taken for it.
QString UnnamedKey(const QString& port) { return QLatin1Char(' ') + port; }

}  // namespace

QString frmMain::LeftOutLine(const mD2XX::FTLeftOut& left, bool slotsBusy, bool ownBackEnd) {
  using Why = mD2XX::FTLeftOut::Why;
  const QString busy = QStringLiteral("; all four slots are busy");
  switch (left.Reason) {
    case Why::HeldElsewhere: {
      if (ownBackEnd)
        return QStringLiteral("adapter %1 is held by a back-end of this program that no slot records (process %2)%3")
            .arg(left.Serial)
            .arg(left.HolderPid)
            .arg(slotsBusy ? busy : QStringLiteral(": its charger is served once that back-end has ended"));
      // What shows of the program when nothing names it: a stale file is
      // the lab's to remove.
      QString holder = left.Detail;
      if (holder.isEmpty() && !left.LockFile.isEmpty())
        holder = QStringLiteral("held by a program the monitor cannot name (lock file %1)").arg(left.LockFile);
      else if (holder.isEmpty() && left.Exclusive)
        holder = QStringLiteral("which keeps it to itself");
      return QStringLiteral("adapter %1 is in use by another program%2%3")
          .arg(left.Serial, holder.isEmpty() ? QString() : QStringLiteral(", ") + holder,
               slotsBusy ? busy : QStringLiteral(": its charger is served once that program lets it go"));
    }
    case Why::LeftAlone:
      return QStringLiteral("adapter %1 is left alone by the settings").arg(left.Serial);
    case Why::NoFreeEntry:
      return QStringLiteral("adapter %1 waits for a free slot").arg(left.Serial);
    case Why::NoSerial:
      return QStringLiteral("an adapter without a serial number cannot be used (%1USB location 0x%2)")
          .arg(left.Port.isEmpty() ? QString() : QStringLiteral("on ") + left.Port + QStringLiteral(", "))
          .arg(left.Location, 8, 16, QLatin1Char('0'));
    case Why::CannotOpen:
      break;
  }
  if (left.Fault == d2xx::D2xxDriver::OpenFault::NoAccess)
    return QStringLiteral("adapter %1 cannot be opened: %2. Install the udev rule of the README's \"Real "
                          "adapters\" section; the charger is then served by itself")
        .arg(left.Serial, left.Detail);
  return QStringLiteral("adapter %1 cannot be opened: %2. Its charger is served as soon as it opens; "
                        "else unplug the adapter and plug it in again")
      .arg(left.Serial, left.Detail);
}

bool frmMain::UnrecordedBackEnd(qint32 pid) const {
  return pid > 0 &&
         std::none_of(Slots.cbegin(), Slots.cend(), [pid](const ChargerSlot& slot) { return slot.Pid == pid; }) &&
         mQXProcess::IsProcessExe(pid, QLatin1String(kBackEndProgram)) && mQXProcess::InProcessScope(pid, OwnScope());
}

void frmMain::ReviewAdapters() {
  waitingAdapters_.clear();
  heldAdapters_.clear();
  // What the listing just saw.
  const mD2XX::FTListing& listing = mD2XX::FTLastListing;
  if (!listing.Whole) return;
  const QStringList& listed = listing.Serials;
  ForgetMissingAdapters(listed, listing.UnnamedPorts);
  QMap<QString, int> answering;
  for (const QString& serial : listed) ++answering[serial.trimmed()];
  for (auto it = answering.cbegin(); it != answering.cend(); ++it)
    if (!it.key().isEmpty() && it.value() > 1) TellAdapter(it.key(), TwinLine(it.key()));
  const auto held = [this](const QString& serial) {
    return std::any_of(Slots.cbegin(), Slots.cend(),
                       [&](const ChargerSlot& slot) { return slot.InUse && slot.UsbSerial == serial; });
  };
  // After the back-ends this listing started: a slot is what it waits for too.
  bool slotsBusy = true;
  for (qint16 s = 0; s < kSlotCount; ++s) slotsBusy = slotsBusy && !SlotFree(s);
  using Why = mD2XX::FTLeftOut::Why;
  QStringList leftAlone;
  for (const mD2XX::FTLeftOut& left : mD2XX::FTLeftOutDevices) {
    if (left.Reason == Why::LeftAlone) {
      // Whatever was told of it before the lab named it.
      leftAlone << left.Serial;
      toldAdapters_.remove(left.Serial);
      continue;
    }
    if (left.Reason == Why::NoSerial) {
      TellAdapter(UnnamedKey(left.Port), LeftOutLine(left));
      continue;
    }
    if (answering.value(left.Serial) > 1 || held(left.Serial)) continue;
    TellAdapter(left.Serial, LeftOutLine(left, slotsBusy, UnrecordedBackEnd(left.HolderPid)));
    if (left.Reason != Why::NoFreeEntry) waitingAdapters_.insert(left.Serial);
    if (left.Reason == Why::HeldElsewhere) heldAdapters_.insert(left.Serial);
  }
  ReviewLeftAlone(leftAlone);
  // An adapter served now has nothing left to tell, unless another answers
  // to its serial, or another program holds it while its back-end waits.
  toldAdapters_.removeIf([&](auto it) {
    return !it.key().isEmpty() && answering.value(it.key()) == 1 && held(it.key()) && !slotHeld_.contains(it.key());
  });
  ShowStatusTip();
}

void frmMain::ReviewLeftAlone(const QStringList& serials) {
  QMap<QString, QString> now;
  for (const QString& serial : serials) {
    mD2XX::FTLeftOut left;
    left.Serial = serial;
    left.Reason = mD2XX::FTLeftOut::Why::LeftAlone;
    now.insert(serial, LeftOutLine(left));
    if (leftAlone_.contains(serial)) continue;
    std::fprintf(stderr, "%s\n", now.value(serial).toLocal8Bit().constData());
    std::fflush(stderr);
  }
  // The lab's own choice: the adapter is named, never counted among those
  // that cannot be served.
  leftAlone_ = now;
  for (const QString& serial : serials) waitingAdapters_.insert(serial);
}

void frmMain::LookAtSlotPorts() {
  if (lastSlotLook_.isValid() && !lastSlotLook_.hasExpired(kRelistMs)) return;
  QSet<QString> held;
  bool looked = false;
  for (qint16 s = 0; s < kSlotCount; ++s) {
    const ChargerSlot& slot = Slots[static_cast<size_t>(s)];
    const MonitorLinkRecord& rec = MonitorLinkRecs[static_cast<size_t>(s)];
    // A back-end that has its adapter assigned but no charger online may be
    // kept from its port; one still in its first moments has not tried yet.
    if (!slot.InUse || slot.Pid <= 0 || slot.Stopping.isValid() || rec.SerialAssigned != 1 ||
        rec.ChargerOnline != 0 || (slot.LastStart && MonotonicMs() - *slot.LastStart < kRelistMs) ||
        !mQXProcess::IsProcessExe(slot.Pid, QLatin1String(kBackEndProgram)))
      continue;
    looked = true;
    const std::optional<mD2XX::FTLeftOut> left = mD2XX::HeldFTDevice(slot.UsbSerial, slot.Pid);
    if (!left) continue;
    held.insert(left->Serial);
    TellAdapter(left->Serial, LeftOutLine(*left, false, UnrecordedBackEnd(left->HolderPid)));
  }
  if (!looked && slotHeld_.isEmpty()) return;
  lastSlotLook_.start();
  // Let go, or its charger online: nothing left to tell.
  for (const QString& serial : slotHeld_)
    if (!held.contains(serial)) toldAdapters_.remove(serial);
  slotHeld_ = held;
  ShowStatusTip();
  if (looked) TellUnseenPrograms();
}

void frmMain::TellUnseenPrograms() {
  if (toldUnseen_ || mD2XX::FTLookMissed == 0) return;
  toldUnseen_ = true;
  std::fprintf(stderr, "%s\n",
               QStringLiteral("programs of other users are seen only through a lock, a lock file or an exclusive "
                              "open: the monitor may not read which ports they have open. Name an adapter that "
                              "such a program uses in the setting %1 of section %2 (%3.ini), and the monitor "
                              "leaves it alone")
                   .arg(QLatin1String(settingskeys::kKeyLeaveAlone), QLatin1String(settingskeys::kSectionStartup),
                        QLatin1String(settingskeys::kAppOrvane))
                   .toLocal8Bit()
                   .constData());
  std::fflush(stderr);
}

void frmMain::TellAdapter(const QString& serial, const QString& line) {
  const auto told = toldAdapters_.constFind(serial);
  if (told != toldAdapters_.cend() && *told == line) return;
  toldAdapters_.insert(serial, line);
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  std::fflush(stderr);
  ShowStatusTip();
}

void frmMain::ForgetMissingAdapters(const QStringList& listed, const QStringList& unnamedPorts) {
  QMap<QString, int> answering;
  for (const QString& serial : listed) ++answering[serial.trimmed()];
  for (const QString& port : unnamedPorts) ++answering[UnnamedKey(port)];
  for (auto it = startMarked_.begin(); it != startMarked_.end();)
    it = answering.contains(*it) ? std::next(it) : startMarked_.erase(it);
  for (QSet<QString>* waiting : {&waitingAdapters_, &heldAdapters_})
    for (auto it = waiting->begin(); it != waiting->end();)
      it = answering.contains(*it) ? std::next(it) : waiting->erase(it);
  leftAlone_.removeIf([&answering](auto it) { return !answering.contains(it.key()); });
  toldAdapters_.removeIf([&answering](auto it) {
    return !answering.contains(it.key()) || (answering.value(it.key()) == 1 && it.value() == TwinLine(it.key()));
  });
  ShowStatusTip();
}
