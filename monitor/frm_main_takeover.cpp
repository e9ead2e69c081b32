// The back-ends a monitor owns, whatever became of the monitor that started
// them: each is recorded the moment it is spawned, a running one that no slot
// records is found by its command line and taken over (or asked to stop
// through its slot's record), and supervision measures time on a clock that
// a step of the wall clock does not move.
#include <QAction>
#include <algorithm>
#include <chrono>
#include <csignal>

#include "common/mlibrary.h"
#include "common/mqxprocess.h"
#include "common/mshare_data.h"
#include "common/settings_keys.h"
#include "monitor/frm_main.h"
#include "platform/shm_map.h"

using namespace mShareData;

namespace {

// Tests end the monitor right after its n-th back-end start, as a kill or a
// power cut would: "<n>" before the start is recorded, "<n>,recorded" after.
void EndHereWhenTestAsks(bool recorded) {
  static int starts = 0;
  const QStringList asked = qEnvironmentVariable("ORVANE_TEST_END_AT_START").split(QLatin1Char(','));
  if (asked.first().isEmpty()) return;
  if (!recorded) ++starts;
  if (asked.first().toInt() == starts && (asked.size() > 1) == recorded) std::raise(SIGKILL);
}

}  // namespace

qint64 frmMain::MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::optional<frmMain::BackEndLine> frmMain::ParseBackEndLine(const QStringList& arguments) {
  const QStringList words = arguments.mid(1);
  const QString dashes = QStringLiteral("--");
  const QString serialOption = QStringLiteral("--serial=");
  // Where the serial is marked off, any other word with a dash in front is an
  // option; in the plain form every word is in its place, a serial that
  // begins with a dash too.
  const bool marked = std::any_of(words.cbegin(), words.cend(), [&](const QString& w) {
    return w == dashes || w.startsWith(serialOption);
  });
  QStringList positional;
  std::optional<QString> serial;
  bool afterDashes = false;
  for (const QString& w : words) {
    if (afterDashes) {
      positional.append(w);
    } else if (w == dashes) {
      afterDashes = true;
    } else if (w.startsWith(serialOption)) {
      serial = w.mid(serialOption.size());
    } else if (!marked || !w.startsWith(QLatin1Char('-'))) {
      positional.append(w);
    }
  }
  bool ok = false;
  const int slot = positional.value(0).toInt(&ok);
  if (!ok || slot < 0 || slot >= kSlotCount) return std::nullopt;
  BackEndLine line{static_cast<qint16>(slot), serial ? *serial : positional.value(1)};
  if (line.serial.trimmed().isEmpty()) return std::nullopt;
  return line;
}

mQXProcess::ProcessScope frmMain::OwnScope() const { return {ProgramFolder, platform::ShmPrefix()}; }

qint32 frmMain::StartBackEnd(qint16 s) {
  qint32 window = -1;
  mQXProcess::ProcessInformation info;
  Slots[static_cast<size_t>(s)].LastStart = MonotonicMs();
  mQXProcess::StartProcess(BackEndProgramPath(), BackEndArguments(s), window, info, mQXProcess::SW_HIDE,
                           [this, s](qint32 pid) {
                             EndHereWhenTestAsks(false);
                             ChargerSlot& slot = Slots[static_cast<size_t>(s)];
                             slot.Pid = pid;
                             SaveRuntime(s, slot.UsbSerial, pid);
                             EndHereWhenTestAsks(true);
                           });
  return info.dwProcessId;
}

void frmMain::NoteHeartbeat(qint16 s) {
  ChargerSlot& slot = Slots[static_cast<size_t>(s)];
  // A slot without a back-end has no heartbeat: its record's stamp is none
  // of a back-end's, and its start is paced by its last try alone.
  if (slot.Pid <= 0) {
    slot.SeenHeartbeat.reset();
    slot.HeartbeatChanged.reset();
    return;
  }
  const double beat = MonitorLinkRecs[static_cast<size_t>(s)].Heartbeat;
  if (slot.SeenHeartbeat && *slot.SeenHeartbeat == beat) return;
  slot.SeenHeartbeat = beat;
  slot.HeartbeatChanged = MonotonicMs();
}

void frmMain::TakeOverUnrecordedBackEnds() {
  for (qint32 pid : mQXProcess::ProcessesInScope(QLatin1String(kBackEndProgram), OwnScope())) {
    if (std::any_of(Slots.cbegin(), Slots.cend(), [pid](const ChargerSlot& slot) { return slot.Pid == pid; }))
      continue;
    const std::optional<BackEndLine> line = ParseBackEndLine(mQXProcess::ProcessArguments(pid));
    if (!line) continue;
    const qint16 s = line->slot;
    const QString serial = line->serial.trimmed();
    const bool adapterHeld = std::any_of(Slots.cbegin(), Slots.cend(), [&](const ChargerSlot& slot) {
      return slot.InUse && slot.UsbSerial.trimmed() == serial;
    });
    if (!Slots[static_cast<size_t>(s)].InUse && !adapterHeld && !StrayOnSlot(s)) {
      TakeOverBackEnd(s, pid, serial);
      SaveRuntime(s, serial, pid);
      continue;
    }
    // Its slot or its adapter has another back-end: it cannot stay. The stop
    // request reaches every back-end that reads the slot's record, so one
    // that shares the slot is stopped with it and its adapter served afresh.
    strays_.append({pid, s, MonotonicMs()});
    ChargerSlot& slot = Slots[static_cast<size_t>(s)];
    if (slot.InUse && slot.Pid > 0 && !slot.Stopping.isValid()) slot.Stopping.start();
    WriteStopRequest(s);
  }
}

bool frmMain::StrayOnSlot(qint16 s) const {
  return std::any_of(strays_.cbegin(), strays_.cend(), [&](const StrayBackEnd& stray) {
    return stray.slot == s && mQXProcess::IsProcessExe(stray.pid, QLatin1String(kBackEndProgram));
  });
}

void frmMain::FollowStrays() {
  for (auto it = strays_.begin(); it != strays_.end();) {
    if (!mQXProcess::IsProcessExe(it->pid, QLatin1String(kBackEndProgram))) {
      it = strays_.erase(it);
      continue;
    }
    // Asked on every pass: a slot's record cleared meanwhile loses the request.
    WriteStopRequest(it->slot);
    if (MonotonicMs() - it->since > kStopGraceMs) mQXProcess::KillProcessExe(it->pid, QLatin1String(kBackEndProgram));
    ++it;
  }
}
