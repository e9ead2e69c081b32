/*
 * Moves each slot's MonitorLinkRecord and ChartLinkRecord between this process's copies and the
 * named shared maps. Records become packed little-endian byte images and back. A write builds the
 * full image from the copy, puts only the byte spans of the named fields into the map, and then
 * rebuilds the copy from that image. A read copies the whole map into a local buffer and decodes
 * it. Open and create work through a MapSlot bound to a slot's handle and view, and they must come
 * first: reads, writes and deletes do nothing on a slot without a view.
 */
#include "common/mshare_data.h"

#include <QtEndian>
#include <cerrno>
#include <bit>

#include "common/mlibrary.h"
#include "common/ui_services.h"

namespace mShareData {

namespace {

// One field's byte span in the monitor-link image. Offset and size must match MonitorLinkImage:
// for example, Heartbeat starts at 60 and takes 8 bytes, ending where FwBusy starts at 68.
struct FieldSpan {
  MonitorFields field;
  int offset;
  int size;
};

// The eleven spans cover bytes 0..75 with no gap or overlap; the last one, UdpPort at 72 plus 4,
// ends at kMonitorLinkSize. Any new field needs this table, both image functions and a field bit
// changed together.
constexpr std::array<FieldSpan, 11> kMonitorLayout{{
    {MonitorField::StopRequest, 0, 2},
    {MonitorField::UsbSerial, 2, 10},
    {MonitorField::BackEndHwnd, 12, 4},
    {MonitorField::ChargerModel, 16, 20},
    {MonitorField::ChargerSerial, 36, 20},
    {MonitorField::ChargerOnline, 56, 2},
    {MonitorField::SerialAssigned, 58, 2},
    {MonitorField::Heartbeat, 60, 8},
    {MonitorField::FwBusy, 68, 2},
    {MonitorField::NewFirmware, 70, 2},
    {MonitorField::UdpPort, 72, 4},
}};

// Every public operation checks this before indexing the slot arrays, so slots outside 0..3 touch
// nothing.
bool ValidSlot(qint16 slot) { return slot >= 0 && slot < kSlotCount; }

QString Hex(int error) { return QString::number(error, 16).toUpper(); }

// Failure messages of the map operations: OK button, no icon, program title.
void Report(const QString& text) { mUi::MsgBox(text); }

void ReportError(const char* operation, int error) {
  mUi::ShowError(QLatin1String(operation), platform::ShmErrorText(error), error);
}

// Qt's endian helpers read and write through byte pointers, so unaligned offsets work, such as the
// 8-byte Heartbeat at 60.
template <typename T>
void Put(unsigned char* image, int offset, T value) {
  qToLittleEndian(value, image + offset);
}

template <typename T>
T Get(const unsigned char* image, int offset) {
  return qFromLittleEndian<T>(image + offset);
}

// Shared steps of the two open and the two create operations.
struct MapSlot {
  // References into the module arrays: assigning through a MapSlot changes the slot's global
  // handle and view directly.
  platform::ShmHandle& handle;
  platform::ShmView& view;
};

// Does not check the range itself; every caller passes ValidSlot first.
MapSlot MonitorSlot(qint16 slot) { return {MapHandles01[slot], MapViews01[slot]}; }
MapSlot ChartSlot(qint16 slot) { return {MapHandles02[slot], MapViews02[slot]}; }

// Unmaps before closing the handle. Each failure is reported on its own, and the close still runs
// after a failed unmap.
void CloseSlot(MapSlot s, const char* operation) {
  int error = 0;
  if (!platform::ShmUnmapView(s.view, &error)) ReportError(operation, error);
  if (!platform::ShmCloseHandle(s.handle, &error)) ReportError(operation, error);
}

// Any view or handle the slot still holds is closed first, so reopening does not keep the old
// mapping. If mapping the view fails, the handle stays set until the next open or create.
bool OpenMap(MapSlot s, const QString& mapName, std::size_t recordSize, const char* operation) {
  if (s.view.isOpen() || s.handle != platform::kNoShmHandle) CloseSlot(s, operation);
  int error = 0;
  s.handle = platform::ShmOpenExisting(mapName, &error);
  if (s.handle == platform::kNoShmHandle) {
    // No map yet is the expected case; anything else deserves a word.
    if (error != ENOENT) ReportError(operation, error);
    return false;
  }
  s.view = platform::ShmMapView(s.handle, recordSize, &error);
  if (!s.view.isOpen()) {
    Report(QStringLiteral("%1 failed [MapViewOfFile()] - LastError: %2").arg(QLatin1String(operation), Hex(error)));
    return false;
  }
  return true;
}

// Unlike OpenMap, keeps what the slot has: with a view it returns true at once, and after an
// earlier view failure it reuses the handle. A negative size becomes 0; the view always spans
// recordSize, whatever size was asked.
bool CreateMap(MapSlot s, const QString& mapName, qint32 size, std::size_t recordSize,
               const char* createText, const char* viewText) {
  int error = 0;
  if (s.handle == platform::kNoShmHandle) {
    s.handle = platform::ShmCreateOrOpen(mapName, static_cast<std::size_t>(qMax(size, 0)), &error);
    if (s.handle == platform::kNoShmHandle) {
      Report(QStringLiteral("%1 failed - LastError: %2").arg(QLatin1String(createText), Hex(error)));
      return false;
    }
  }
  if (s.view.isOpen()) return true;
  s.view = platform::ShmMapView(s.handle, recordSize, &error);
  if (!s.view.isOpen()) {
    Report(QStringLiteral("%1 failed - LastError: %2").arg(QLatin1String(viewText), Hex(error)));
    return false;
  }
  return true;
}

}  // namespace

// ---- Images -------------------------------------------------------------

QByteArray MonitorLinkImage(const MonitorLinkRecord& rec) {
  QByteArray bytes(kMonitorLinkSize, '\0');
  auto* image = reinterpret_cast<unsigned char*>(bytes.data());
  Put<qint16>(image, 0, rec.StopRequest);
  // FixedText always holds exactly N bytes, so these fixed-length copies never read past its data.
  std::memcpy(image + 2, rec.UsbSerial.data(), 10);
  Put<qint32>(image, 12, rec.BackEndHwnd);
  std::memcpy(image + 16, rec.ChargerModel.data(), 20);
  std::memcpy(image + 36, rec.ChargerSerial.data(), 20);
  Put<qint16>(image, 56, rec.ChargerOnline);
  Put<qint16>(image, 58, rec.SerialAssigned);
  // bit_cast keeps the double's exact bits, so Heartbeat comes back unchanged from the map.
  Put<quint64>(image, 60, std::bit_cast<quint64>(rec.Heartbeat));
  Put<qint16>(image, 68, rec.FwBusy);
  Put<qint16>(image, 70, rec.NewFirmware);
  Put<qint32>(image, 72, rec.UdpPort);
  return bytes;
}

MonitorLinkRecord MonitorLinkFromImage(const unsigned char* image) {
  MonitorLinkRecord rec;
  rec.StopRequest = Get<qint16>(image, 0);
  // Raw bytes are taken as they are, so the NULs of a never-written map stay in the text.
  rec.UsbSerial.setBytes(image + 2);
  rec.BackEndHwnd = Get<qint32>(image, 12);
  rec.ChargerModel.setBytes(image + 16);
  rec.ChargerSerial.setBytes(image + 36);
  rec.ChargerOnline = Get<qint16>(image, 56);
  rec.SerialAssigned = Get<qint16>(image, 58);
  rec.Heartbeat = std::bit_cast<double>(Get<quint64>(image, 60));
  rec.FwBusy = Get<qint16>(image, 68);
  rec.NewFirmware = Get<qint16>(image, 70);
  rec.UdpPort = Get<qint32>(image, 72);
  return rec;
}

QByteArray ChartLinkImage(const ChartLinkRecord& rec) {
  QByteArray bytes(kChartLinkSize, '\0');
  auto* image = reinterpret_cast<unsigned char*>(bytes.data());
  // Channel c's two fields sit at (c-1)*4 and two bytes after that; for example, channel 3 uses
  // bytes 8 and 10, and channel 8 ends at byte 32.
  for (int c = 1; c <= kChannelCount; ++c) {
    Put<qint16>(image, (c - 1) * 4, rec.Channel(c).CloseRequest);
    Put<qint16>(image, (c - 1) * 4 + 2, rec.Channel(c).SamplingState);
  }
  return bytes;
}

ChartLinkRecord ChartLinkFromImage(const unsigned char* image) {
  ChartLinkRecord rec;
  for (int c = 1; c <= kChannelCount; ++c) {
    rec.Channel(c).CloseRequest = Get<qint16>(image, (c - 1) * 4);
    rec.Channel(c).SamplingState = Get<qint16>(image, (c - 1) * 4 + 2);
  }
  return rec;
}

QDateTime HeartbeatTime(const MonitorLinkRecord& rec) { return mLibrary::FromOleDate(rec.Heartbeat); }

void SetHeartbeat(MonitorLinkRecord& rec, const QDateTime& localTime) {
  rec.Heartbeat = mLibrary::ToOleDate(localTime);
}

// ---- Records ------------------------------------------------------------

void ClearSharedRecs01() {
  for (auto& rec : MonitorLinkRecs) ClearSharedRec01(rec);
}

void ClearSharedRecs02() {
  for (auto& rec : ChartLinkRecs) ClearSharedRec02(rec);
}

void ClearSharedRec01(MonitorLinkRecord& rec) { rec = MonitorLinkRecord(); }

void ClearSharedRec02(ChartLinkRecord& rec) { rec = ChartLinkRecord(); }

// ---- Maps ---------------------------------------------------------------

bool OpenSharedMap01(qint16 slot, const QString& mapName) {
  return ValidSlot(slot) && OpenMap(MonitorSlot(slot), mapName, kMonitorLinkSize, "OpenSharedMap01");
}

bool OpenSharedMap02(qint16 slot, const QString& mapName) {
  return ValidSlot(slot) && OpenMap(ChartSlot(slot), mapName, kChartLinkSize, "OpenSharedMap02");
}

bool CreateSharedMap01(qint16 slot, const QString& mapName, qint32 size) {
  return ValidSlot(slot) && CreateMap(MonitorSlot(slot), mapName, size, kMonitorLinkSize,
                                      "CreateFileMapping01", "MapViewOfFile01");
}

bool CreateSharedMap02(qint16 slot, const QString& mapName, qint32 size) {
  return ValidSlot(slot) && CreateMap(ChartSlot(slot), mapName, size, kChartLinkSize,
                                      "CreateFileMapping02", "MapViewOfFile02");
}

// Only the spans whose bit is in fields reach the map, so fields another process wrote there keep
// their value. For example, Heartbeat alone copies bytes 60..67. The final decode puts the image's
// cut texts and replaced characters back into the copy.
void WriteSharedMap01(qint16 slot, MonitorFields fields) {
  if (!ValidSlot(slot) || !MapViews01[slot].isOpen()) return;
  const QByteArray image = MonitorLinkImage(MonitorLinkRecs[slot]);
  const auto* src = reinterpret_cast<const unsigned char*>(image.constData());
  for (const FieldSpan& span : kMonitorLayout)
    if (fields & span.field) std::memcpy(MapViews01[slot].data + span.offset, src + span.offset, span.size);
  MonitorLinkRecs[slot] = MonitorLinkFromImage(src);
}

void WriteSharedMap02(qint16 slot, ChartFields fields) {
  if (!ValidSlot(slot) || !MapViews02[slot].isOpen()) return;
  const QByteArray image = ChartLinkImage(ChartLinkRecs[slot]);
  // Bit n is two bytes at n*2: bit 2(c-1) is CloseRequest and bit 2(c-1)+1 is SamplingState. For
  // example, SamplingStateField(2) is bit 3, which covers bytes 6..7.
  for (int bit = 0; bit < 2 * kChannelCount; ++bit)
    if (fields & (1u << bit)) std::memcpy(MapViews02[slot].data + bit * 2, image.constData() + bit * 2, 2);
}

void ReadSharedMap01(qint16 slot) {
  if (!ValidSlot(slot) || !MapViews01[slot].isOpen()) return;
  // The map is copied into a local buffer and decoded from there, not read from the shared view
  // field by field.
  unsigned char image[kMonitorLinkSize] = {};
  std::memcpy(image, MapViews01[slot].data, kMonitorLinkSize);
  MonitorLinkRecs[slot] = MonitorLinkFromImage(image);
}

void ReadSharedMap02(qint16 slot) {
  if (!ValidSlot(slot) || !MapViews02[slot].isOpen()) return;
  unsigned char image[kChartLinkSize] = {};
  std::memcpy(image, MapViews02[slot].data, kChartLinkSize);
  ChartLinkRecs[slot] = ChartLinkFromImage(image);
}

// Only a slot with an open view is closed; a handle left without a view stays until the next open
// or create.
void DeleteSharedMap01(qint16 slot) {
  if (ValidSlot(slot) && MapViews01[slot].isOpen()) CloseSlot(MonitorSlot(slot), "DeleteSharedMap01");
}

void DeleteSharedMap02(qint16 slot) {
  if (ValidSlot(slot) && MapViews02[slot].isOpen()) CloseSlot(ChartSlot(slot), "DeleteSharedMap02");
}

// Removes the name whether or not this process still has a view. Every failure is reported.
bool RemoveSharedMap(const QString& mapName) {
  int error = 0;
  if (platform::ShmRemove(mapName, &error)) return true;
  ReportError("RemoveSharedMap", error);
  return false;
}

}  // namespace mShareData
