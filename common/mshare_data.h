// The live state of each charger slot, shared between the monitor, the
// slot's back-end and its chart viewers through two named maps per slot:
//
//   monitor-link map "Orvane_MMapSS"  one MonitorLinkRecord, 76 bytes
//   chart-link map   "Orvane_ChartSS" one ChartLinkRecord,   32 bytes
//
// Every process keeps its own copies of the four slots' records
// (MonitorLinkRecs, ChartLinkRecs); callers change fields of the copy and
// write, or read and then look at the copy.
//
// Nothing is locked between the processes. So that one side's write cannot
// undo the other side's fields (a heartbeat erasing a stop request that came
// in since the last read), each write names the fields it writes and only
// those bytes go into the map. A whole record is written only where a side
// means to reset it (kAllMonitorFields, kAllChartFields). Reads return the
// whole record.
//
// Map image, little-endian, packed, texts Latin-1 and blank-padded without
// terminator; a map created but never written holds zeros (texts of NULs):
//
//   MonitorLinkRecord              ChartLinkRecord
//    0  2 StopRequest   int16       channel c (1..8) at (c-1)*4:
//    2 10 UsbSerial     text         +0 2 CloseRequest  int16
//   12  4 BackEndHwnd   int32        +2 2 SamplingState int16
//   16 20 ChargerModel  text
//   36 20 ChargerSerial text
//   56  2 ChargerOnline int16
//   58  2 SerialAssigned int16
//   60  8 Heartbeat     OLE date (double, local time; unaligned)
//   68  2 FwBusy        int16
//   70  2 NewFirmware   int16
//   72  4 UdpPort       int32
//
// Flags in the maps are 1 for set, 0 for not set. BackEndHwnd is the
// back-end's window token (see common/window_token.h).
//
// A POSIX map outlives its processes: the monitor removes the maps with
// RemoveSharedMap() at its orderly end, and open-only fails while no map exists.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <algorithm>
#include <array>
#include <cstring>

#include "common/text_blanks.h"
#include "platform/shm_map.h"

namespace mShareData {

inline constexpr int kSlotCount = 4;
inline constexpr int kChannelCount = 8;
inline constexpr qint32 kMonitorLinkSize = 76;
inline constexpr qint32 kChartLinkSize = 32;

// A fixed-length text: always exactly N single-byte (Latin-1) characters.
// A shorter text is filled with blanks, a longer one is cut, a character
// Latin-1 cannot hold becomes "?".
template <int N>
class FixedText {
 public:
  FixedText() { bytes_.fill(' '); }
  FixedText(const QString& text) { *this = text; }  // NOLINT: assigned like a text field
  FixedText& operator=(const QString& text) {
    bytes_.fill(' ');
    const QByteArray latin1 = text.toLatin1();
    std::memcpy(bytes_.data(), latin1.constData(), std::min<std::size_t>(N, static_cast<std::size_t>(latin1.size())));
    return *this;
  }
  // All N characters, blanks (and NULs of a never-written map) included.
  QString text() const { return QString::fromLatin1(bytes_.data(), N); }
  // Without leading and trailing blanks (only 0x20; NULs stay).
  QString trimmed() const { return textblanks::TrimBlanks(text()); }
  const char* data() const { return bytes_.data(); }
  void setBytes(const unsigned char* src) { std::memcpy(bytes_.data(), src, N); }
  bool operator==(const FixedText& other) const { return bytes_ == other.bytes_; }

 private:
  std::array<char, N> bytes_;
};

struct MonitorLinkRecord {
  qint16 StopRequest = 0;
  FixedText<10> UsbSerial;
  qint32 BackEndHwnd = 0;
  FixedText<20> ChargerModel;
  FixedText<20> ChargerSerial;
  qint16 ChargerOnline = 0;
  qint16 SerialAssigned = 0;
  double Heartbeat = 0.0;  // OLE date, see mLibrary::ToOleDate
  qint16 FwBusy = 0;
  qint16 NewFirmware = 0;
  qint32 UdpPort = 0;
};

struct ChartChannelEntry {
  qint16 CloseRequest = 0;
  qint16 SamplingState = 0;
};

struct ChartLinkRecord {
  std::array<ChartChannelEntry, kChannelCount> Entries;  // channel 1 first
  ChartChannelEntry& Channel(int channel) { return Entries[static_cast<std::size_t>(channel - 1)]; }
  const ChartChannelEntry& Channel(int channel) const {
    return Entries[static_cast<std::size_t>(channel - 1)];
  }
};

// Fields a monitor-link write puts into the map.
using MonitorFields = quint32;
namespace MonitorField {
inline constexpr MonitorFields StopRequest = 1u << 0;
inline constexpr MonitorFields UsbSerial = 1u << 1;
inline constexpr MonitorFields BackEndHwnd = 1u << 2;
inline constexpr MonitorFields ChargerModel = 1u << 3;
inline constexpr MonitorFields ChargerSerial = 1u << 4;
inline constexpr MonitorFields ChargerOnline = 1u << 5;
inline constexpr MonitorFields SerialAssigned = 1u << 6;
inline constexpr MonitorFields Heartbeat = 1u << 7;
inline constexpr MonitorFields FwBusy = 1u << 8;
inline constexpr MonitorFields NewFirmware = 1u << 9;
inline constexpr MonitorFields UdpPort = 1u << 10;
}  // namespace MonitorField
inline constexpr MonitorFields kAllMonitorFields = (1u << 11) - 1;

// Fields a chart-link write puts into the map.
using ChartFields = quint32;
constexpr ChartFields CloseRequestField(int channel) { return 1u << (2 * (channel - 1)); }
constexpr ChartFields SamplingStateField(int channel) { return 1u << (2 * (channel - 1) + 1); }
inline constexpr ChartFields kAllCloseRequests = 0x5555u;
inline constexpr ChartFields kAllSamplingStates = 0xAAAAu;
inline constexpr ChartFields kAllChartFields = 0xFFFFu;

// Map images of a record, and back.
QByteArray MonitorLinkImage(const MonitorLinkRecord& rec);
MonitorLinkRecord MonitorLinkFromImage(const unsigned char* image);  // 76 bytes
QByteArray ChartLinkImage(const ChartLinkRecord& rec);
ChartLinkRecord ChartLinkFromImage(const unsigned char* image);      // 32 bytes

// Heartbeat as a date-time, and setting it (local time).
QDateTime HeartbeatTime(const MonitorLinkRecord& rec);
void SetHeartbeat(MonitorLinkRecord& rec, const QDateTime& localTime = QDateTime::currentDateTime());

// Module state: one set per process.
inline std::array<MonitorLinkRecord, kSlotCount> MonitorLinkRecs;
inline std::array<ChartLinkRecord, kSlotCount> ChartLinkRecs;
inline std::array<platform::ShmHandle, kSlotCount> MapHandles01{
    platform::kNoShmHandle, platform::kNoShmHandle, platform::kNoShmHandle, platform::kNoShmHandle};
inline std::array<platform::ShmView, kSlotCount> MapViews01;
inline std::array<platform::ShmHandle, kSlotCount> MapHandles02{
    platform::kNoShmHandle, platform::kNoShmHandle, platform::kNoShmHandle, platform::kNoShmHandle};
inline std::array<platform::ShmView, kSlotCount> MapViews02;

void ClearSharedRecs01();
void ClearSharedRecs02();
void ClearSharedRec01(MonitorLinkRecord& rec);
void ClearSharedRec02(ChartLinkRecord& rec);

// Open an existing map: False without a message when it does not exist.
bool OpenSharedMap01(qint16 slot, const QString& mapName);
bool OpenSharedMap02(qint16 slot, const QString& mapName);
// Create the map, or join it with its contents when it exists; True without
// doing anything when the slot has its view already.
bool CreateSharedMap01(qint16 slot, const QString& mapName, qint32 size);
bool CreateSharedMap02(qint16 slot, const QString& mapName, qint32 size);

// Write the named fields of the slot's copy into its map. The copy then holds
// what the map holds for them (a text cut or a character replaced).
void WriteSharedMap01(qint16 slot, MonitorFields fields);
void WriteSharedMap02(qint16 slot, ChartFields fields);
// Replace the slot's copy with the whole record of its map.
void ReadSharedMap01(qint16 slot);
void ReadSharedMap02(qint16 slot);

// Close the slot's view and handle; nothing without a view.
void DeleteSharedMap01(qint16 slot);
void DeleteSharedMap02(qint16 slot);

// Remove the map's name (the monitor at its orderly end, tests after use);
// processes that still have it open keep their view. False with a message on failure.
bool RemoveSharedMap(const QString& mapName);

// Slots outside 0..3 and reads or writes on a slot without a view do nothing.

}  // namespace mShareData
