// The battery half of the poll tick: every channel's battery is noticed,
// qualified and read row by row into its column of grBat; each new charge
// gets its charge record and its own sample log, the samples are logged at
// most every 5 s while the charge is active and for 300 s after, and a charge
// broken off for up to 300 s resumes through the table of batteries on charge.
#include <QCoreApplication>
#include <cmath>
#include <cstdlib>

#include "backend/battery_values.h"
#include "backend/frm_main.h"
#include "charger_logging/mdboperations_charge.h"
#include "charger_logging/mdboperations_debug.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"

using namespace mQXProtocol;
using BatteryValues::LeadingNumberOfText;

namespace {

constexpr int32_t kWhite = 0xFFFFFF;
constexpr int32_t kLampGreen = 0x00FF00;
constexpr int32_t kLampBlack = 0;
constexpr float kRowPause = 0.15f;     // seconds after every grid row read
constexpr float kQualifyWait = 1.0f;   // seconds at a session start outside "Pause"
constexpr int kFastRefreshSeconds = 5;
constexpr int kSlowRefreshSeconds = 30;
constexpr int kDebugReadSeconds = 30;
constexpr int kLogTailSeconds = 300;  // logging goes on this long after the last active tick
constexpr int kRetries = 3;            // tries of the rows read once per session
constexpr int kSerialFailures = 6;     // failed reads that end the serial-number loop

constexpr int16_t kRegCurrent = 10;
constexpr int16_t kRegVoltage = 9;
constexpr int16_t kRegTemperature = 8;
constexpr int16_t kRegSoc = 13;
constexpr int16_t kRegFullCapacity = 16;
constexpr int16_t kRegTimeToFull = 19;
constexpr int16_t kRegBatteryStatus = 22;
constexpr int16_t kRegCycleCount = 23;
constexpr int16_t kRegDesignCapacity = 24;
constexpr int16_t kRegManufactureDate = 27;
constexpr int16_t kRegSerial = 28;
constexpr int16_t kRegDeviceName = 33;
constexpr int16_t kRegPackStatus = 47;
constexpr int16_t kRegFetStatus = 4;
// Cell 1 is register 63, cell 4 register 60.
constexpr int16_t kRegCell1 = 63;

// Phases in which a charge is going on and samples are logged.
bool IsActivePhase(int32_t p) { return (p >= 1 && p <= 4) || (p >= 10 && p <= 14); }
bool IsChargingPhase(int32_t p) { return p >= 2 && p <= 4; }
// Phases in which a new session gets a charge record.
bool GetsChargeRecord(int32_t p) { return (p >= 1 && p <= 4) || p == 10 || p == 11; }

void ProcessPendingEvents() { QCoreApplication::processEvents(); }

}  // namespace

bool frmMain::RefreshDue(QDateTime& last, const QDateTime& now, int seconds) {
  if (last.secsTo(now) < seconds) return false;
  last = now;
  return true;
}

void frmMain::BatteryAddress(int16_t Channel, int16_t* board, int16_t* channelOnBoard) const {
  const int16_t map = ChargerInfo.ChannelMap[Channel];
  *board = map / 16 == 2 ? 1 : 0;
  *channelOnBoard = map % 16;
}

void frmMain::WriteSamplingState(int16_t Channel, bool logging) {
  mShareData::ChartLinkRecs[Slot].Channel(Channel).SamplingState = logging ? 1 : 0;
  mShareData::WriteSharedMap02(Slot, mShareData::SamplingStateField(Channel));
}

void frmMain::StopAllSampling() {
  for (int ch = 1; ch <= kChannelCount; ++ch) mShareData::ChartLinkRecs[Slot].Channel(ch).SamplingState = 0;
  mShareData::WriteSharedMap02(Slot, mShareData::kAllSamplingStates);
}

// ---- ReadBatteries ----------------------------------------------------------

void frmMain::ReadBatteries() {
  FlexGridModel* g = grBat->Model();
  // Waiting charge records and end marks are tried before any battery is read, so this tick's
  // sessions start with whatever the pending writer could settle.
  WritePendingCharges();
  // First pass: batteries put in and taken out.
  for (int16_t i = 1; i <= kChannelCount; ++i) {
    BatteryRecord& r = Battery(i);
    // A zero map entry means no battery address for the channel: both passes skip it, though its
    // column is still painted below.
    if (ChargerInfo.ChannelMap[i] != 0) {
      const int16_t phase = ChargerInfo.ChannelPhase[i];
      // Battery taken out: its column is cleared, its log closed and its session data left. Its
      // batteries-on-charge row is deleted only once the charge has ended, so an unfinished charge
      // keeps the row a later RTSDB_SearchBattery can resume from.
      if (phase == kPhaseNoBattery && r.BatteryPresent) {
        ClearBatteryColumn(i);
        ShowBatteryDetail(i, 1, false);
        // A log replaced since the last sample gets what it lacks from the
        // channel table while the table still holds the session.
        FollowChargeLog(i);
        // Closed only after FollowChargeLog, which looks at the open log to tell whether its file
        // is still the one this process wrote.
        mDBOperations::CloseBckLogDB(i);
        // Drops the channel's session key, record and phases, and moves any held samples out of
        // the channel table before the next battery fills it.
        LeaveSessionCharge(i);
        r.BatteryPresent = kBackendFalse;
        if (r.ChargeEnded) RTSDB_ClearBattery(i);
        WriteSamplingState(i, false);
      } else if (phase != kPhaseNoBattery && !r.BatteryPresent) {
        r.BatteryPresent = kBackendTrue;
        r.SessionPending = kBackendTrue;
        ShowBatteryDetail(i, -1, false);
      } else if (phase == kPhaseNoBattery && !r.BatteryPresent) {
        ShowBatteryDetail(i, 1, false);
        ClearBatteryRecord(false, i);
        WriteSamplingState(i, false);
      }
    }
    PaintBatteryColumn(i);
  }

  // Second pass: read, start sessions, log, broadcast.
  for (int16_t i = 1; i <= kChannelCount; ++i) {
    BatteryRecord& r = Battery(i);
    // Cleared each tick and set again below only for a channel that logged under a charge;
    // RTSDB_RefreshBattery reads it once at the end of the tick.
    r.RtsUpdateDue = kBackendFalse;
    if (ChargerInfo.ChannelMap[i] == 0) {
      ProcessPendingEvents();
      continue;
    }
    // The column's row-1 colour is saved and the column painted white while it is read, then put
    // back at the end of this iteration.
    const int32_t savedBack = g->CellBackColor(1, i);
    g->SetBackColor(CellRange{1, 1, i, i}, kWhite);
    int16_t board, onBoard;
    BatteryAddress(i, &board, &onBoard);

    if (r.BatteryPresent) {
      WriteStatusMsg(QStringLiteral("Reading battery #%1").arg(i));
      const QDateTime lastDebug = LastDebugRead[i];
      // Debug data are read when never read before (invalid stamp) or when the last read is more
      // than 30 s old.
      if (DebugMode && (!lastDebug.isValid() || lastDebug.secsTo(Clock().Now()) > kDebugReadSeconds)) {
        ReadDebugData(ChargerLink, ChargerInfo, i, onBoard, board);
        LastDebugRead[i] = Clock().Now();
      }
      // Another battery put in without the channel ever reporting "No Battery".
      if (r.SmartBattery && !r.SessionPending) {
        int32_t serial = 0;
        // A valid serial that differs from the stored one restarts qualification; the date is
        // zeroed so the full read of row 3 takes it again, and until then RTSDB_SearchBattery,
        // which needs a positive date, matches nothing.
        if (ReadBatteryWord(ChargerLink, onBoard, kRegSerial, serial, board) &&
            BatteryValues::IsBatterySerial(serial) && serial != r.SerialNumber) {
          r.SerialNumber = serial;
          r.ManufactureDate = 0;
          r.SessionPending = kBackendTrue;
        }
      }
      const QDateTime now = Clock().Now();
      // A pending session is qualified and fully read in place of the timed rows; one left pending
      // (no answer, or its log away) logs and broadcasts nothing this tick.
      if (r.SessionPending) {
        StartBatterySession(i);
      } else {
        // Each stamp moves only when due, so the fast rows read every 5 s and the slow ones every
        // 30 s, timed at this channel's turn.
        r.FastRefreshDue = RefreshDue(r.FastRefreshTime, now, kFastRefreshSeconds) ? kBackendTrue : kBackendFalse;
        r.SlowRefreshDue = RefreshDue(r.SlowRefreshTime, now, kSlowRefreshSeconds) ? kBackendTrue : kBackendFalse;
        // Partial read: each row decides from the due flags, the phase and DebugMode whether it
        // talks to the battery.
        ReadBatteryRows(i, false);
      }
      // Tested again because StartBatterySession can leave the session pending.
      if (!r.SessionPending) {
        if (IsChargingPhase(ChargerInfo.ChannelPhase[i])) r.ChargingSeen = kBackendTrue;
        LogBatterySample(i);
        // A local charge's negative ID sets the flag too; only ChargeId 0, no charge, leaves the
        // row unrefreshed.
        if (r.ChargeId != 0) r.RtsUpdateDue = kBackendTrue;
      }
    }
    // A datagram goes out only with a UDP port set and a qualified battery in the channel.
    if (mShareData::MonitorLinkRecs[Slot].UdpPort > 0 && r.BatteryPresent && !r.SessionPending)
      SendBatteryDatagram(i);
    g->SetBackColor(CellRange{1, 1, i, i}, savedBack);
    ProcessPendingEvents();
  }
  // One pass over the batteries-on-charge table for the whole tick, after every channel has set
  // its RtsUpdateDue.
  RTSDB_RefreshBattery();
  WriteStatusMsg(QStringLiteral("Monitoring charger"));
}

// Rows 1 to the grid's last row are shown in turn with 0.15 s after each, the lamp green
// meanwhile; with 20 grid rows that is 19 rows and about 2.85 s of pauses per channel, row 19
// being the last ShowBatteryDetail fills.
void frmMain::ReadBatteryRows(int16_t Channel, bool FullRead) {
  SetActivityColor(kLampGreen);
  const int lastRow = grBat->Model()->Rows() - 1;
  for (int16_t r = 1; r <= lastRow; ++r) {
    ShowBatteryDetail(Channel, r, FullRead);
    mLibrary::WaitSeconds(kRowPause);
  }
  SetActivityColor(kLampBlack);
}

void frmMain::StartBatterySession(int16_t Channel) {
  BatteryRecord& r = Battery(Channel);
  const int16_t phase = ChargerInfo.ChannelPhase[Channel];
  bool answered = true;
  // In Pause the battery must answer a state-of-charge read to qualify; in any other phase the
  // session only waits one second first.
  if (phase == kPhasePause) answered = ReadBatteryWord13(Channel);
  else mLibrary::WaitSeconds(kQualifyWait);
  // No answer: the status row is redrawn and "Qualification Postponed" shown, and SessionPending
  // stays set so the next tick tries again.
  if (!answered) {
    ShowBatteryDetail(Channel, 1, true);
    ShowBatteryDetail(Channel, -2, true);
    return;
  }
  const QDateTime now = Clock().Now();
  // The stamps start at this full read, so the first timed rows follow 5 s and 30 s later.
  r.FastRefreshTime = r.SlowRefreshTime = now;
  r.FastRefreshDue = r.SlowRefreshDue = kBackendFalse;
  // The full read sets SmartBattery (row 2) and serial and date (row 3), which the search and the
  // charge record below rely on.
  ReadBatteryRows(Channel, true);
  r.SessionPending = kBackendFalse;
  // Session data of a previous battery on this channel are dropped before the charge lookup below.
  LeaveSessionCharge(Channel);

  // True for an unfinished row of this serial and date logged within the keep time; it sets
  // ChargeId and LastSampleTime.
  bool resumed = RTSDB_SearchBattery(Channel);
  // The local log of a waiting charge is away (looked at, moved, synced):
  // its session waits a few seconds for it before it goes on without it.
  if (resumed && r.ChargeId < 0 && LocalLogAway(-r.ChargeId)) {
    // With no charge and the session pending again, the next tick repeats the qualification, full
    // read and search.
    r.ChargeId = 0;
    r.SessionPending = kBackendTrue;
    return;
  }
  // A charge still waiting for the fleet goes on here, whichever back-end of
  // this PC began it; one whose row was written meanwhile is no longer under
  // that ID.
  if (resumed && r.ChargeId < 0) {
    // Its samples held here, for want of a local log, must be in one first.
    const qint32 key = -r.ChargeId;
    // The local record must be taken by this process and any samples held for it written into its
    // log; if either fails, the damaged-file path decides.
    resumed = mDBOperations::TakeLocalCharge(key) && LocalLogReady(key);
    if (!resumed) {
      // Its log is the first source of its samples: a record the file
      // cannot give now does not make it begin anew.
      resumed = ResumeFromDamagedFile(Channel, key);
    } else {
      // The key ties this channel to the local charge, as SessionChannel finds it for the
      // pending-charge writer.
      sessionKeys_[Channel] = key;
      // Its record as it waits, to be added again should the file be replaced.
      for (const mDBOperations::LocalCharge& charge : mDBOperations::LocalChargesToWrite())
        if (charge.key == key) sessionRecords_[Channel] = charge.record;
    }
  }
  // A resumed charge continues its log; any other start erases the channel's logs and may begin a
  // new charge.
  if (resumed) {
    ResumeBatteryLog(Channel);
  } else {
    mDBOperations::EraseLogDB(Slot, Channel);
    if (DebugMode) mDBOperations::EraseLogDB_DBG(Slot, Channel);
    ResetBatteryTimers(false, Channel);
    r.ChargeId = 0;
    // Only phases in GetsChargeRecord get a charge record; other phases run with ChargeId 0 and
    // their back-up log is closed below.
    if (GetsChargeRecord(phase)) {
      FlexGridModel* g = grBat->Model();
      mDBOperations::ChargeRecord record;
      if (r.SmartBattery) {
        // The record is built from the grid text the full read just wrote: model row 2, serial row
        // 3 without its first character, cycles row 14, capacity row 4, state of charge row 5.
        record.model = g->TextMatrix(2, Channel);
        record.serno = g->TextMatrix(3, Channel).mid(1);
        record.cycleCount = LeadingNumberOfText(g->TextMatrix(14, Channel));
        record.fullChargeCapacity = LeadingNumberOfText(g->TextMatrix(4, Channel));
        record.stateOfCharge = LeadingNumberOfText(g->TextMatrix(5, Channel));
        // Status, pack status and design capacity are read from the battery afresh, kinds 1, 2 and
        // 3.
        record.batteryStatus = ReadBatteryStatusWord(1, Channel);
        record.packStatus = ReadBatteryStatusWord(2, Channel);
        record.designCapacity = ReadBatteryStatusWord(3, Channel);
      } else {
        // The state-of-charge text of a pack without smart data loses its first character before
        // its number is taken; an empty cell gives 0.
        const QString soc = g->TextMatrix(5, Channel);
        record.model = QStringLiteral("Unknown");
        record.serno = QStringLiteral("n/a");
        record.stateOfCharge = soc.isEmpty() ? 0 : LeadingNumberOfText(soc.mid(1));
      }
      // The charge's date is taken after the reads, not when the battery was first noticed.
      record.chdate = Clock().Now();
      AddSessionChargeRecord(Channel, record);
    }
  }
  // With no charge ID after all this (no record, a failed resume, or a record held only in memory)
  // the back-up log is not left open.
  if (r.ChargeId == 0) mDBOperations::CloseBckLogDB(Channel);
}

// ---- Battery detail ---------------------------------------------------------

bool frmMain::ReadBatteryWord13(int16_t Channel) {
  int16_t board, onBoard;
  BatteryAddress(Channel, &board, &onBoard);
  int32_t value = 0;
  // Only the read's success matters here; the value read is discarded.
  return ReadBatteryWord(ChargerLink, onBoard, kRegSoc, value, board);
}

int32_t frmMain::ReadBatteryStatusWord(int16_t Kind, int16_t Channel) {
  int16_t board, onBoard;
  BatteryAddress(Channel, &board, &onBoard);
  // Kinds other than 1 to 3 read register 0.
  const int16_t reg = Kind == 1 ? kRegBatteryStatus : Kind == 2 ? kRegPackStatus : Kind == 3 ? kRegDesignCapacity : 0;
  int32_t value = 0;
  // The value is returned whether or not the read succeeded; it starts at 0.
  ReadBatteryWord(ChargerLink, onBoard, reg, value, board);
  return value;
}

QString frmMain::EstimateSocFromVoltage(int16_t Phase, int32_t Voltage, int32_t Current) {
  return BatteryValues::EstimateSocFromVoltage(Phase, Voltage, Current);
}

void frmMain::ShowBatteryDetail(int16_t Channel, int16_t Row, bool FullRead) {
  FlexGridModel* g = grBat->Model();
  // Channels outside 1 to kChannelCount are ignored.
  if (Channel < 1 || Channel > kChannelCount) return;
  if (Row == -1) {
    g->SetTextMatrix(1, Channel, QStringLiteral("Qualifying"));
    return;
  }
  if (Row == -2) {
    g->SetTextMatrix(2, Channel, QStringLiteral("Qualification"));
    g->SetTextMatrix(3, Channel, QStringLiteral("Postponed"));
    return;
  }
  // Data rows are 1 to 19 and must exist in the grid; any other row number does nothing.
  if (Row < 1 || Row > 19 || Row >= g->Rows()) return;

  BatteryRecord& r = Battery(Channel);
  DebugRxRecord& rx = DebugRx[Channel];
  const int16_t phase = ChargerInfo.ChannelPhase[Channel];
  const bool full = FullRead;
  const bool fast = r.FastRefreshDue != 0;
  const bool slow = r.SlowRefreshDue != 0;
  // Rows 5 and 6 skip their reads in Pause, unless this is a full read.
  const bool pauseSkip = phase == kPhasePause && !full;
  int16_t board, onBoard;
  BatteryAddress(Channel, &board, &onBoard);

  auto show = [&](const QString& text) { g->SetTextMatrix(Row, Channel, text); };
  auto showIf = [&](const std::optional<QString>& text) {
    if (text) show(*text);
  };
  auto readWord = [&](int16_t reg, int32_t& value) {
    return ReadBatteryWord(ChargerLink, onBoard, reg, value, board);
  };
  // Up to three reads, 0.15 s apart.
  auto readWordTries = [&](int16_t reg, int32_t& value) {
    for (int t = 0; t < kRetries; ++t) {
      if (t > 0) mLibrary::WaitSeconds(kRowPause);
      if (readWord(reg, value)) return true;
    }
    return false;
  };
  // Must run right after its read, while RxText still holds that read's reply for the debug sample
  // log.
  auto keepReply = [&](QString& field) {
    if (DebugMode) field = ChargerLink.RxText;
  };
  // The leading number of a $READTE/$READCO reply.
  auto replyNumber = [](const QString& text) { return int32_t(LeadingNumber(text)); };

  int32_t v = 0;
  const bool smart = r.SmartBattery != 0;
  switch (Row) {
    case 1:
      show(BatteryValues::StatusRowText(phase, ChargerInfo.ExtendedStatus != 0, r.Current));
      break;
    case 2: {
      // The name is read only on a full read. Failures count on the record, not per call: once
      // three are counted, later full reads skip the loop and keep the battery non-smart while
      // that count stands.
      if (!full) break;
      QString name;
      while (r.NameReadFailures < kRetries) {
        if (ReadBatteryString(ChargerLink, onBoard, kRegDeviceName, name, board)) break;
        ++r.NameReadFailures;
        mLibrary::WaitSeconds(kRowPause);
      }
      r.SmartBattery = r.NameReadFailures < kRetries ? kBackendTrue : kBackendFalse;
      show(r.SmartBattery ? name : QStringLiteral("n/a"));
      break;
    }
    case 3: {
      // A non-smart pack gets an empty serial cell on every pass; a smart one reads serial and
      // date only on a full read.
      if (!smart) {
        show(QString());
        break;
      }
      if (!full) break;
      // Each try reads serial then date, 0.15 s apart; each failed read counts one, and a good
      // pair with a zero date counts one more. Example: both reads failing add 2 per try, so the
      // loop ends after three tries; a date always read as 0 ends it after six.
      int failures = 0;
      for (;;) {
        bool error = false;
        if (readWord(kRegSerial, v) && BatteryValues::IsBatterySerial(v)) {
          r.SerialNumber = v;
        } else {
          ++failures;
          error = true;
        }
        mLibrary::WaitSeconds(kRowPause);
        if (readWord(kRegManufactureDate, v)) {
          r.ManufactureDate = v;
        } else {
          ++failures;
          error = true;
        }
        if (!error) {
          if (r.ManufactureDate > 0) {
            show(BatteryValues::SerialText(r.SerialNumber, r.ManufactureDate));
            break;
          }
          show(BatteryValues::SerialText(r.SerialNumber, 0));
          ++failures;
        }
        if (failures >= kSerialFailures) break;
        mLibrary::WaitSeconds(kRowPause);
      }
      break;
    }
    case 4:
      // Full capacity, like cycle count in row 14, gets up to three tries, only on a full read of
      // a smart battery.
      if (full && smart && readWordTries(kRegFullCapacity, v)) showIf(BatteryValues::FullCapacityText(v));
      break;
    case 5:
      // State of charge is read on full reads or every 30 s.
      if (!(full || slow) || pauseSkip) break;
      if (smart) {
        if (readWord(kRegSoc, v)) showIf(BatteryValues::StateOfChargeText(v));
      } else if (phase == kPhasePreCharge) {
        show(QStringLiteral("~ 0%"));
      } else {
        QString text;
        // A failed voltage read leaves the previous PackVoltage for the estimate.
        if (ReadPackVoltage(ChargerLink, onBoard, text, board)) r.PackVoltage = replyNumber(text);
        show(EstimateSocFromVoltage(phase, r.PackVoltage, r.Current));
      }
      break;
    case 6:
      // Once in Full, time to full shows "--" on every pass without a read.
      if (phase == kPhaseFull) {
        show(QStringLiteral("--"));
      } else if ((full || slow) && !pauseSkip) {
        if (!smart) show(QStringLiteral("n/a"));
        else if (readWord(kRegTimeToFull, v)) show(BatteryValues::TimeToFullText(phase, v));
      }
      break;
    case 7:
      // In DebugMode current is read on every pass, so each debug sample carries a fresh reply.
      if (!(full || fast || DebugMode)) break;
      if (smart) {
        const bool ok = readWord(kRegCurrent, v);
        keepReply(rx.I_RX);
        if (ok) {
          // A value CurrentText gives no text for changes neither the record nor the cell.
          if (const auto text = BatteryValues::CurrentText(v)) {
            r.Current = v;
            show(*text);
          }
        }
      } else {
        QString text;
        if (ReadChargeCurrent(ChargerLink, onBoard, text, board)) {
          r.Current = replyNumber(text);
          show(QString::number(r.Current) + " mA");
        }
      }
      break;
    case 8:
      if (!(full || fast)) break;
      if (smart) {
        const bool ok = readWord(kRegVoltage, v);
        keepReply(rx.V_RX);
        if (ok) {
          if (const auto text = BatteryValues::PackVoltageText(v)) {
            r.PackVoltage = v;
            show(*text);
          }
        }
      } else {
        // Row 5 read the voltage in this tick unless the 30-second stamp is older.
        if (r.SlowRefreshTime < r.FastRefreshTime) {
          QString text;
          if (ReadPackVoltage(ChargerLink, onBoard, text, board)) r.PackVoltage = replyNumber(text);
        }
        // The cell shows PackVoltage even when no read happened this pass.
        show(QString::number(r.PackVoltage) + " mV");
      }
      break;
    case 9:
    case 10:
    case 11:
    case 12: {
      // Rows 9 to 12 are cells 1 to 4 at registers counting down from 63. Example: row 11 gives
      // cell 3 and register 63 - 2 = 61.
      if (!(full || fast) || !smart) break;
      const int cell = Row - 8;
      const bool ok = readWord(int16_t(kRegCell1 - (cell - 1)), v);
      QString* fields[] = {&rx.V1_RX, &rx.V2_RX, &rx.V3_RX, &rx.V4_RX};
      keepReply(*fields[cell - 1]);
      if (ok) {
        if (const auto text = BatteryValues::CellVoltageText(v)) {
          int32_t* cells[] = {&r.CellVoltage1, &r.CellVoltage2, &r.CellVoltage3, &r.CellVoltage4};
          *cells[cell - 1] = v;
          show(*text);
        }
      }
      break;
    }
    case 13:
      if ((full || slow) && smart) {
        const bool ok = readWord(kRegTemperature, v);
        keepReply(rx.T_RX);
        float celsius = 0;
        if (ok) {
          // TemperatureText also hands back the Celsius value; the record takes it only when text
          // is given.
          if (const auto text = BatteryValues::TemperatureText(v, &celsius)) {
            r.Temperature = celsius;
            show(*text);
          }
        }
      }
      break;
    case 14:
      if (full && smart && readWordTries(kRegCycleCount, v)) showIf(BatteryValues::CycleCountText(v));
      break;
    case 15:
      // Pack status (row 15) and FET status (row 16, a long read) are read on every pass of a
      // smart battery.
      if (smart && readWord(kRegPackStatus, v)) show(BatteryValues::PackStatusText(v));
      break;
    case 16:
      if (smart && ReadBatteryLong(ChargerLink, onBoard, kRegFetStatus, v, board))
        show(BatteryValues::FetStatusText(v));
      break;
    case 17:
      // Rows 17 to 19 show the charger's own debug values for the channel, with no battery read.
      show(QString::number(ChargerInfo.DebugValue1[Channel]));
      break;
    case 18:
      show(QString::number(ChargerInfo.DebugValue2[Channel]));
      break;
    case 19:
      show(QString::number(ChargerInfo.DebugValue3[Channel]));
      break;
    default:
      break;
  }
}

// ---- Sample logging ---------------------------------------------------------

void frmMain::LogBatterySample(int16_t Channel) {
  BatteryRecord& r = Battery(Channel);
  const QDateTime now = Clock().Now();
  const int16_t phase = ChargerInfo.ChannelPhase[Channel];
  bool write = false;
  // An active phase always writes and stamps LastActiveTime; any other phase writes only while
  // that stamp is under 300 s old.
  if (IsActivePhase(phase)) {
    write = true;
    r.LastActiveTime = now;
  } else {
    // A zero stamp counts as 300 s past, so a battery never active writes nothing. Example: last
    // active 12:00:00, now 12:04:59 gives 299 s and a write; at 12:05:00 logging stops and the log
    // closes.
    const qint64 sinceActive =
        IsZeroDateTime(r.LastActiveTime) ? kLogTailSeconds : r.LastActiveTime.secsTo(now);
    if (sinceActive < kLogTailSeconds) {
      write = true;
    } else {
      r.Logging = kBackendFalse;
      mDBOperations::CloseBckLogDB(Channel);
    }
    // The first tick seen in Full ends the session's charge; ChargeEnded keeps it from ending
    // twice.
    if (phase == kPhaseFull && !r.ChargeEnded) {
      r.ChargeEnded = kBackendTrue;
      EndSessionCharge(Channel);
    }
  }
  // A sample is due when writing is allowed and either the log interval has passed since the last
  // one or none has been taken yet.
  if (write && (r.LastSampleTime.secsTo(now) >= mDBOperations::kLogIntervalSeconds || r.SampleCount == 0)) {
    // The charge's log is the file at its name, or its samples are held.
    FollowChargeLog(Channel);
    const auto logSample = [&](qint32 current) {
      QVariantList refused;
      localdb::DbError logRefused;
      mDBOperations::LogChannelSample(r.SampleCount, r.SessionStart, now, Channel, r.PackVoltage, current,
                                      r.CellVoltage1, r.CellVoltage2, r.CellVoltage3, r.CellVoltage4,
                                      r.Temperature, phase, r.ChargingSeen != 0, &refused, &logRefused);
      // Its phase first: a log made whole again now takes this sample too.
      sessionPhases_[Channel].Note(mDBOperations::SampleSecond(r.SampleCount, r.SessionStart, now), phase,
                                   r.ChargingSeen != 0);
      // A refusal by the log's engine goes to ChargeLogRefused, which makes the log whole again or
      // holds its samples.
      if (logRefused.IsSet()) ChargeLogRefused(Channel, logRefused);
      // Rows the log refused are noted on a charge of this channel held in memory, if there is
      // one.
      NoteHeldSample(Channel, r.SampleCount, now, phase, refused);
    };
    // A session's first write logs two rows, count 0 with zero current and then the measured
    // current at the next count.
    if (r.SampleCount == 0) {
      // The first sample must not share second 0 with the row of the charge
      // start, or the table's unique seconds index would refuse it.
      if (r.SessionStart.secsTo(now) < 1) r.SessionStart = now.addSecs(-1);
      logSample(0);
      ++r.SampleCount;
    }
    logSample(r.Current);
    if (DebugMode) {
      const DebugRxRecord& rx = DebugRx[Channel];
      mDBOperations::LogDebugSample(r.SampleCount, r.SessionStart, now, Channel, phase, rx.CHS_RX, rx.V_RX,
                                    rx.I_RX, rx.V1_RX, rx.V2_RX, rx.V3_RX, rx.V4_RX, rx.T_RX);
    }
    // The count moves after each row, so the two first rows take counts 0 and 1.
    ++r.SampleCount;
    r.LastSampleTime = now;
  }
  // The shared sampling state follows Logging and is written on every call.
  WriteSamplingState(Channel, r.Logging != 0);
}

void frmMain::ResumeBatteryLog(int32_t Channel) {
  BatteryRecord& r = Battery(Channel);
  // Read before ResetBatteryTimers runs: it marks where the interrupted log ended.
  const QDateTime interrupted = r.LastSampleTime;
  const int16_t ch = int16_t(Channel);
  // The channel table is erased, then rebuilt from the back-up log: the last sample repeated at
  // the break, the log copied in, and count, start and last-sample time read back.
  mDBOperations::EraseLogDB(Slot, ch);
  ResetBatteryTimers(false, Channel);
  // A back-up log that cannot be opened drops the charge; the caller then closes the log with
  // ChargeId 0.
  if (!mDBOperations::OpenBckLogDB(ch, r.ChargeId, true)) {
    r.ChargeId = 0;
    return;
  }
  mDBOperations::RepeatLastBckSample(ch, interrupted);
  mDBOperations::CopyBckLogToLogDB(ch);
  mDBOperations::GetDatalogInfo(Slot, ch, r.SampleCount, r.SessionStart, r.LastSampleTime);
}

// ---- Table of batteries on charge ---------------------------------------------

bool frmMain::RTSDB_SearchBattery(int16_t Channel) {
  mDBOperations::FollowRTSDB();
  const QString proc = QStringLiteral("RTSDB_SearchBattery");
  BatteryRecord& r = Battery(Channel);
  // A battery without a readable serial number and date has no identity to
  // match: it would take over the charge of any other such battery.
  if (!BatteryValues::IsBatterySerial(r.SerialNumber) || r.ManufactureDate <= 0) return false;
  localdb::Recordset& rs = mDBOperations::RTSRs();
  bool result = false;
  // Errors are reported but do not stop the search; the state and count test below guards the
  // read.
  if (!rs.Requery()) localdb::ReportError(proc, rs.LastError());
  // Newest LastLog first, so MoveFirst lands on the most recent unfinished row of this battery.
  if (!rs.SetSort(QStringLiteral("LASTLOG DESC"))) localdb::ReportError(proc, rs.LastError());
  using localdb::Filter;
  using localdb::Op;
  if (!rs.SetFilter(Filter::Where(QStringLiteral("Serno"), Op::Eq, r.SerialNumber)
                        .And(QStringLiteral("Mfgdate"), Op::Eq, r.ManufactureDate)
                        .And(QStringLiteral("ChgEnd"), Op::Eq, false)))
    localdb::ReportError(proc, rs.LastError());
  if (rs.State() == 1 && rs.RecordCount() > 0 && rs.MoveFirst()) {
    const QDateTime lastLog = rs.Field(QStringLiteral("LastLog")).toDateTime();
    // Only a row logged within kRTSKeepSeconds resumes; an older one counts as no charge.
    if (lastLog.isValid() && lastLog.secsTo(Clock().Now()) <= mDBOperations::kRTSKeepSeconds) {
      result = true;
      // BattID may be negative, a local charge's key, which StartBatterySession then handles.
      r.ChargeId = rs.Field(QStringLiteral("BattID")).toInt();
      r.LastSampleTime = lastLog;
    }
  }
  // The shared recordset is left unsorted and unfiltered for its other users.
  rs.SetSort(QString());
  rs.ClearFilter();
  return result;
}

void frmMain::RTSDB_AddNewBattery(int16_t Channel) {
  mDBOperations::FollowRTSDB();
  const QString proc = QStringLiteral("RTSDB_AddNewBattery");
  const BatteryRecord& r = Battery(Channel);
  localdb::Recordset& rs = mDBOperations::RTSRs();
  // The row takes the session's ChargeId, not yet ended; a failed update is cancelled so the
  // recordset does not stay in edit mode.
  if (!rs.AddNew()) {
    localdb::ReportError(proc, rs.LastError());
    return;
  }
  rs.SetField(QStringLiteral("BattID"), r.ChargeId);
  rs.SetField(QStringLiteral("Serno"), r.SerialNumber);
  rs.SetField(QStringLiteral("Mfgdate"), r.ManufactureDate);
  rs.SetField(QStringLiteral("LastLog"), Clock().Now());
  rs.SetField(QStringLiteral("ChgEnd"), false);
  if (!rs.Update()) {
    localdb::ReportError(proc, rs.LastError());
    rs.CancelUpdate();
  }
}

void frmMain::RTSDB_RefreshBattery() {
  mDBOperations::FollowRTSDB();
  localdb::Recordset& rs = mDBOperations::RTSRs();
  // One requery serves every channel; each is then filtered in turn by its BattID.
  if (!rs.Requery()) return;
  for (int16_t i = 1; i <= kChannelCount; ++i) {
    const BatteryRecord& r = Battery(i);
    // Only smart batteries that logged under a charge this tick.
    if (!r.SmartBattery || !r.RtsUpdateDue) continue;
    if (!rs.SetFilter(localdb::Filter::Where(QStringLiteral("BattID"), localdb::Op::Eq, r.ChargeId))) continue;
    bool ended = false;
    if (rs.RecordCount() == 0) {
      // Removed meanwhile (the monitor's purge): the running charge adds it again.
      if (!rs.AddNew()) continue;
      rs.SetField(QStringLiteral("BattID"), r.ChargeId);
      rs.SetField(QStringLiteral("Serno"), r.SerialNumber);
      rs.SetField(QStringLiteral("Mfgdate"), r.ManufactureDate);
    } else {
      rs.MoveFirst();
      // A row already marked ended is left as it is, and an edit begun on it cancelled.
      ended = rs.Field(QStringLiteral("ChgEnd")).toBool();
    }
    if (!ended) {
      rs.SetField(QStringLiteral("LastLog"), Clock().Now());
      // A fresh LastLog keeps the row within the keep time a resume needs; ChgEnd follows
      // ChargeEnded.
      rs.SetField(QStringLiteral("ChgEnd"), r.ChargeEnded != 0);
      if (!rs.Update()) rs.CancelUpdate();
    } else if (rs.CurrentEditMode() != localdb::Recordset::EditNone) {
      rs.CancelUpdate();
    }
  }
  rs.ClearFilter();
}

void frmMain::RTSDB_ClearBattery(int16_t Channel) {
  mDBOperations::FollowRTSDB();
  const QString proc = QStringLiteral("RTSDB_ClearBattery");
  localdb::Recordset& rs = mDBOperations::RTSRs();
  if (!rs.Requery()) localdb::ReportError(proc, rs.LastError());
  // Deletes the row of the channel's current ChargeId; ReadBatteries calls it only for a removed
  // battery whose charge had ended.
  if (!rs.SetFilter(localdb::Filter::Where(QStringLiteral("BattID"), localdb::Op::Eq, Battery(Channel).ChargeId)))
    localdb::ReportError(proc, rs.LastError());
  if (rs.State() == 1 && rs.RecordCount() > 0) {
    rs.MoveFirst();
    if (!rs.Delete()) localdb::ReportError(proc, rs.LastError());
  }
  rs.ClearFilter();
}
