/*
 * Fakes the D2XX driver for tests. Every call first goes through Enter, which appends an
 * "operation args" line to log, clears lastDetail_ and picks a status. A status the test puts in
 * failing for that operation comes first; after that, a handle not in open gives
 * FT_INVALID_HANDLE. FT_OpenEx hands out handles from nextHandle and adds them to open, and
 * FT_Close removes them. FT_Read drains the per-handle rx queue that the test fills, and FT_Write
 * appends to tx, where the test reads what was sent.
 */
#include "tests/support/fake_d2xx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace testsupport {

using namespace d2xx;

namespace {
// Writes the value as uppercase hex with a 0x prefix, so 256 becomes "0x100".
std::string Hex(DWORD v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}
}  // namespace

// Only the first word of each log line counts, so "FT_Read 1 8" is counted as FT_Read.
int FakeD2xx::Calls(const std::string& operation) const {
  const auto ops = Operations();
  return static_cast<int>(std::count(ops.begin(), ops.end(), operation));
}

std::vector<std::string> FakeD2xx::Operations() const {
  std::vector<std::string> ops;
  for (const std::string& line : log) ops.push_back(line.substr(0, line.find(' ')));
  return ops;
}

// Calls without a handle leave checkHandle false, so only the failing map can fail them. The
// test's detail is copied into lastDetail_ only when the status is not FT_OK.
FT_STATUS FakeD2xx::Enter(const std::string& operation, const std::string& args, FT_HANDLE h,
                          bool checkHandle) {
  log.push_back(args.empty() ? operation : operation + " " + args);
  lastDetail_.clear();
  FT_STATUS status = FT_OK;
  if (const auto it = failing.find(operation); it != failing.end())
    status = it->second;
  else if (checkHandle && open.count(h) == 0)
    status = FT_INVALID_HANDLE;
  if (status != FT_OK) lastDetail_ = detail;
  return status;
}

FT_STATUS FakeD2xx::FT_CreateDeviceInfoList(DWORD* count) {
  const FT_STATUS status = Enter("FT_CreateDeviceInfoList", "");
  *count = status == FT_OK ? static_cast<DWORD>(devices.size()) : 0;
  return status;
}

FT_STATUS FakeD2xx::FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                           DWORD* locId, char* serial, char* description,
                                           FT_HANDLE* handle) {
  FT_STATUS status = Enter("FT_GetDeviceInfoDetail", std::to_string(index));
  // Checks run in order: the operation's forced failure, then a per-index failure, then an index
  // past the device list.
  if (status == FT_OK && failingDetail.count(index)) status = failingDetail.at(index);
  if (status == FT_OK && index >= devices.size()) status = FT_DEVICE_NOT_FOUND;
  if (status != FT_OK) return status;
  const Device& d = devices[index];
  if (flags) *flags = d.flags;
  if (type) *type = d.type;
  // Every device reports this same id.
  if (id) *id = 0x04036001;
  if (locId) *locId = d.location;
  if (serial) {
    // Fills all 16 bytes, copying at most 16 characters of the serial and zeroing the rest.
    std::memset(serial, 0, 16);
    std::memcpy(serial, d.serial.data(), std::min<size_t>(d.serial.size(), 16));
  }
  if (description) {
    std::memset(description, 0, 64);
    std::strcpy(description, "Fake adapter");
  }
  if (handle) *handle = d.handle;
  return FT_OK;
}

std::vector<DWORD> FakeD2xx::FindOpenElsewhere(const std::vector<DWORD>& indices, const std::vector<int>& passOver) {
  std::string args;
  for (const DWORD i : indices) args += (args.empty() ? "" : " ") + std::to_string(i);
  // The status from Enter is not used. Each requested index listed in openElsewhere has its holder
  // copied into holders and is returned.
  Enter("FindOpenElsewhere", args);
  passedOver = passOver;
  std::vector<DWORD> found;
  for (const DWORD i : indices) {
    if (openElsewhere.count(i) == 0) continue;
    holders[i] = openElsewhere.at(i);
    found.push_back(i);
  }
  return found;
}

FT_STATUS FakeD2xx::HolderOfOpen(FT_HANDLE h, Holder& holder) {
  const FT_STATUS status = Enter("HolderOfOpen", std::to_string(h), h, true);
  // On any failure the holder is reset to a default Holder and not left as it was.
  holder = status == FT_OK ? holderOfOpen : Holder();
  return status;
}

D2xxDriver::Holder FakeD2xx::HolderOfAdapter(const std::string& serial, int user) {
  Enter("HolderOfAdapter", serial + " " + std::to_string(user));
  // A serial the test did not list gives a default Holder.
  return adapterHolders.count(serial) ? adapterHolders.at(serial) : Holder();
}

FT_STATUS FakeD2xx::FT_OpenEx(const char* arg, DWORD flags, FT_HANDLE* handle) {
  const std::string serial = arg;
  FT_STATUS status = Enter("FT_OpenEx", serial);
  *handle = 0;
  if (status == FT_OK && failingOpen.count(serial)) status = failingOpen.at(serial);
  // c_str() cuts d.serial at its first NUL, so padding in the stored serial does not stop a match.
  const bool listed = std::any_of(devices.begin(), devices.end(), [&](const Device& d) {
    return std::string(d.serial.c_str()) == serial;
  });
  // Opening succeeds only for a listed serial and only with FT_OPEN_BY_SERIAL_NUMBER.
  if (status == FT_OK && (!listed || flags != FT_OPEN_BY_SERIAL_NUMBER))
    status = FT_DEVICE_NOT_FOUND;
  // After a failed open, lastOpenFault_ takes the test's openFault; after a successful one it is
  // Other.
  lastOpenFault_ = status == FT_OK ? OpenFault::Other : openFault;
  if (status != FT_OK) {
    lastDetail_ = detail;
    return status;
  }
  *handle = nextHandle++;
  open.insert(*handle);
  return FT_OK;
}

FT_STATUS FakeD2xx::FT_ResetDevice(FT_HANDLE h) {
  return Enter("FT_ResetDevice", std::to_string(h), h, true);
}

FT_STATUS FakeD2xx::FT_Purge(FT_HANDLE h, DWORD mask) {
  const FT_STATUS status = Enter("FT_Purge", std::to_string(h) + " " + std::to_string(mask), h, true);
  // Only an RX purge empties the queue; tx keeps what was written.
  if (status == FT_OK && (mask & FT_PURGE_RX)) rx[h].clear();
  return status;
}

FT_STATUS FakeD2xx::FT_SetBaudRate(FT_HANDLE h, DWORD baud) {
  return Enter("FT_SetBaudRate", std::to_string(h) + " " + std::to_string(baud), h, true);
}

FT_STATUS FakeD2xx::FT_SetDataCharacteristics(FT_HANDLE h, uint8_t wordLength, uint8_t stopBits,
                                              uint8_t parity) {
  return Enter("FT_SetDataCharacteristics",
               std::to_string(h) + " " + std::to_string(wordLength) + " " +
                   std::to_string(stopBits) + " " + std::to_string(parity),
               h, true);
}

FT_STATUS FakeD2xx::FT_SetFlowControl(FT_HANDLE h, uint16_t mode, uint8_t xon, uint8_t xoff) {
  return Enter("FT_SetFlowControl",
               std::to_string(h) + " " + Hex(mode) + " " + std::to_string(xon) + " " +
                   std::to_string(xoff),
               h, true);
}

FT_STATUS FakeD2xx::FT_SetTimeouts(FT_HANDLE h, DWORD readMs, DWORD writeMs) {
  return Enter("FT_SetTimeouts",
               std::to_string(h) + " " + std::to_string(readMs) + " " + std::to_string(writeMs),
               h, true);
}

FT_STATUS FakeD2xx::FT_GetQueueStatus(FT_HANDLE h, DWORD* rxBytes) {
  const FT_STATUS status = Enter("FT_GetQueueStatus", std::to_string(h), h, true);
  *rxBytes = status == FT_OK ? static_cast<DWORD>(rx[h].size()) : 0;
  return status;
}

FT_STATUS FakeD2xx::FT_Read(FT_HANDLE h, void* buffer, DWORD toRead, DWORD* read) {
  const FT_STATUS status =
      Enter("FT_Read", std::to_string(h) + " " + std::to_string(toRead), h, true);
  *read = 0;
  if (status != FT_OK) return status;
  std::string& queue = rx[h];
  // For example, with 10 queued bytes, toRead 8 and readLimit 3, three bytes come back and seven
  // stay queued.
  const size_t n = std::min<size_t>({queue.size(), toRead, readLimit});
  std::memcpy(buffer, queue.data(), n);
  queue.erase(0, n);
  *read = static_cast<DWORD>(n);
  return FT_OK;
}

FT_STATUS FakeD2xx::FT_Write(FT_HANDLE h, const void* buffer, DWORD toWrite, DWORD* written) {
  const FT_STATUS status =
      Enter("FT_Write", std::to_string(h) + " " + std::to_string(toWrite), h, true);
  *written = 0;
  if (status != FT_OK) return status;
  // A write always takes the whole buffer and reports it all as written.
  tx[h].append(static_cast<const char*>(buffer), toWrite);
  *written = toWrite;
  return FT_OK;
}

FT_STATUS FakeD2xx::FT_Close(FT_HANDLE h) {
  const FT_STATUS status = Enter("FT_Close", std::to_string(h), h, true);
  // Once a handle is closed, later calls that use it, including a second close, get
  // FT_INVALID_HANDLE.
  if (status == FT_OK) open.erase(h);
  return status;
}

}  // namespace testsupport
