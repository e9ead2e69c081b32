// The state that every part of the back-end window shares: the slot and
// adapter the process was started for, its modes, the counters and times of
// its timers, the sizes the grid layout needs, the raw replies kept for the
// debug tables, and one battery record per channel.
//
// It needs no window: the window class derives from it, and the timer code
// and the tests can work on a bare state.
#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>

// 16-bit Booleans of the in-process records: 0 false, -1 true; any non-zero
// value reads as true.
constexpr int16_t kBackendTrue = -1;
constexpr int16_t kBackendFalse = 0;

// The "never" of the date-time fields: day 0 of the date values the system
// stores (30 December 1899, midnight, local time). Seconds from it to any
// present time are many, so a refresh measured from "never" is always due.
QDateTime ZeroDateTime();
bool IsZeroDateTime(const QDateTime& t);

// Source of the present local date and time. Tests put a clock of their own
// in; the program uses the wall clock.
class BackendClock {
 public:
  virtual ~BackendClock() = default;
  virtual QDateTime Now() const = 0;
};

class WallClock final : public BackendClock {
 public:
  QDateTime Now() const override { return QDateTime::currentDateTime(); }
};

// The wall clock every state uses unless told otherwise.
const BackendClock& DefaultBackendClock();

// Channels are numbered 1 to 8; arrays indexed by channel keep entry 0 unused.
constexpr int kChannelCount = 8;

// One record per battery channel.
struct BatteryRecord {
  int32_t PackVoltage = 0;   // mV, last value read
  int32_t CellVoltage1 = 0;  // mV, smart batteries only
  int32_t CellVoltage2 = 0;  // mV
  int32_t CellVoltage3 = 0;  // mV
  int32_t CellVoltage4 = 0;  // mV
  int32_t Current = 0;       // mA, positive while charging
  float Temperature = 0;     // degrees Celsius
  int32_t SerialNumber = 0;  // 1 to 31999 as the battery reports it; 0 = none read
  // (year - 1980) * 512 + month * 32 + day, as the battery reports it; 0 = none read
  int32_t ManufactureDate = 0;
  int16_t BatteryPresent = kBackendFalse;
  int16_t SmartBattery = kBackendFalse;  // answers on its data bus; false = analog battery
  int16_t NameReadFailures = 0;          // 0 to 3
  int16_t SessionPending = kBackendFalse;
  QDateTime FastRefreshTime = ZeroDateTime();  // last time the 5-second refresh fell due
  int16_t FastRefreshDue = kBackendFalse;
  QDateTime SlowRefreshTime = ZeroDateTime();  // last time the 30-second refresh fell due
  int16_t SlowRefreshDue = kBackendFalse;
  QDateTime SessionStart = ZeroDateTime();     // second 0 of the channel's sample table
  QDateTime LastSampleTime = ZeroDateTime();
  int32_t SampleCount = 0;                     // 0 = the next sample lies at second 0
  QDateTime LastActiveTime = ZeroDateTime();   // last tick in an active charge phase
  int16_t Logging = kBackendFalse;             // mirrored into the chart link's SamplingState
  int32_t ChargeId = 0;  // ID of the charge record and BattID of the batteries-on-charge row; 0 = none
  int16_t ChargeEnded = kBackendFalse;   // the charge reached "Full" and its record is complete
  int16_t ChargingSeen = kBackendFalse;  // phase 2, 3 or 4 seen during this session
  int16_t RtsUpdateDue = kBackendFalse;  // refresh the batteries-on-charge row in this tick

  bool operator==(const BatteryRecord&) const = default;
};

// Raw reply texts of one channel that the debug tables store, in their
// column order.
struct DebugRxRecord {
  QString CHS_RX;
  QString V_RX;
  QString I_RX;
  QString V1_RX;
  QString V2_RX;
  QString V3_RX;
  QString V4_RX;
  QString T_RX;
};

// Window state of the back-end. Everything is zero, false, empty or "never"
// when the window loads.
class BackendWindowState {
 public:
  explicit BackendWindowState(const BackendClock& clock = DefaultBackendClock());

  int16_t Slot = 0;                       // 0 to 3, from the command line
  QString UsbSerial;                      // serial number of the slot's USB adapter
  int16_t NoDevice = kBackendFalse;       // no adapter open: detection and poll timers idle
  int16_t DebugMode = kBackendFalse;      // command-line word "DEBUG"
  int16_t DebugFw = kBackendFalse;        // command-line word "DEBUGFW"
  int16_t MissCount = 0;                  // poll ticks in a row without an answer
  QDateTime LastFwCheck = ZeroDateTime();
  int32_t BatGridColsWidth = 0;           // twips that all columns of grBat need
  int32_t BatGridRowsHeight = 0;          // twips that all rows of grBat need
  int16_t HiddenLeadingColumns = 0;       // leading battery columns of width 0
  std::array<DebugRxRecord, kChannelCount + 1> DebugRx{};
  std::array<QDateTime, kChannelCount + 1> LastDebugRead{};
  std::array<BatteryRecord, kChannelCount + 1> Batteries{};

  // Empties every record (All) or the record of Channel (1 to 8). The session
  // timing (SessionPending, SessionStart, LastSampleTime, SampleCount,
  // LastActiveTime) survives, so a table's row count learnt at start-up stays.
  void ClearBatteryRecord(bool All, int32_t Channel = 0);
  // Starts a new logging session on every record (All) or on Channel (1 to 8).
  void ResetBatteryTimers(bool All, int32_t Channel);

  BatteryRecord& Battery(int channel) { return Batteries.at(channel); }
  const BatteryRecord& Battery(int channel) const { return Batteries.at(channel); }

  const BackendClock& Clock() const { return *clock_; }
  void SetClock(const BackendClock& clock) { clock_ = &clock; }

 private:
  const BackendClock* clock_;
};
