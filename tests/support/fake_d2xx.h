// A scriptable adapter driver for tests: a device list, failures injected per
// operation, a log of every call, and byte queues per open handle.
//
//   testsupport::FakeD2xx fake;
//   fake.devices = {{"FT000001", d2xx::FT_DEVICE_232R, 0x21}};
//   testsupport::ScopedD2xxDriver use(fake);   // d2xx::Driver() is now the fake
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/d2xx.h"

namespace testsupport {

class FakeD2xx : public d2xx::D2xxDriver {
 public:
  struct Device {
    // The raw serial field; bytes after a NUL are kept, as a driver may leave them.
    std::string serial;
    d2xx::DWORD type = d2xx::FT_DEVICE_232R;
    d2xx::DWORD location = 0;
    d2xx::DWORD flags = 0;
    d2xx::FT_HANDLE handle = 0;  // what the listing reports, e.g. for an adapter already open
  };

  std::vector<Device> devices;
  // Operation name ("FT_SetBaudRate") -> status it returns from now on.
  std::map<std::string, d2xx::FT_STATUS> failing;
  // List position -> status of FT_GetDeviceInfoDetail for it.
  std::map<d2xx::DWORD, d2xx::FT_STATUS> failingDetail;
  // Serial number -> status of FT_OpenEx for it.
  std::map<std::string, d2xx::FT_STATUS> failingOpen;
  // Returned by LastDetail() after a failing call.
  std::string detail;
  // Returned by LastOpenFault() after a failing FT_OpenEx.
  OpenFault openFault = OpenFault::Other;
  // List position -> the program holding that device, for ListedHolder().
  std::map<d2xx::DWORD, Holder> holders;
  // List position -> its port, for ListedPort().
  std::map<d2xx::DWORD, std::string> ports;
  // List position -> the program FindOpenElsewhere finds it open in; the
  // processes it was asked to pass over, at its last call.
  std::map<d2xx::DWORD, Holder> openElsewhere;
  std::vector<int> passedOver;
  // What HolderOfOpen answers for every open handle (by default nobody), and
  // HolderOfAdapter for a serial (nobody when it is not here).
  Holder holderOfOpen;
  std::map<std::string, Holder> adapterHolders;
  // What LookMissed answers.
  size_t lookMissed = 0;
  // At most this many bytes come back from one FT_Read.
  d2xx::DWORD readLimit = UINT32_MAX;

  // One line per call: the operation name and its arguments, blank-separated,
  // e.g. "FT_OpenEx FT000001", "FT_SetBaudRate 100 9600".
  std::vector<std::string> log;
  std::map<d2xx::FT_HANDLE, std::string> rx;  // bytes waiting to be read
  std::map<d2xx::FT_HANDLE, std::string> tx;  // bytes written
  std::set<d2xx::FT_HANDLE> open;
  d2xx::FT_HANDLE nextHandle = 100;

  // Number of logged calls of an operation.
  int Calls(const std::string& operation) const;
  // The operation names of the log, in order.
  std::vector<std::string> Operations() const;

  d2xx::FT_STATUS FT_CreateDeviceInfoList(d2xx::DWORD* count) override;
  d2xx::FT_STATUS FT_GetDeviceInfoDetail(d2xx::DWORD index, d2xx::DWORD* flags,
                                         d2xx::DWORD* type, d2xx::DWORD* id, d2xx::DWORD* locId,
                                         char* serial, char* description,
                                         d2xx::FT_HANDLE* handle) override;
  d2xx::FT_STATUS FT_OpenEx(const char* arg, d2xx::DWORD flags, d2xx::FT_HANDLE* handle) override;
  d2xx::FT_STATUS FT_ResetDevice(d2xx::FT_HANDLE h) override;
  d2xx::FT_STATUS FT_Purge(d2xx::FT_HANDLE h, d2xx::DWORD mask) override;
  d2xx::FT_STATUS FT_SetBaudRate(d2xx::FT_HANDLE h, d2xx::DWORD baud) override;
  d2xx::FT_STATUS FT_SetDataCharacteristics(d2xx::FT_HANDLE h, uint8_t wordLength,
                                            uint8_t stopBits, uint8_t parity) override;
  d2xx::FT_STATUS FT_SetFlowControl(d2xx::FT_HANDLE h, uint16_t mode, uint8_t xon,
                                    uint8_t xoff) override;
  d2xx::FT_STATUS FT_SetTimeouts(d2xx::FT_HANDLE h, d2xx::DWORD readMs,
                                 d2xx::DWORD writeMs) override;
  d2xx::FT_STATUS FT_GetQueueStatus(d2xx::FT_HANDLE h, d2xx::DWORD* rxBytes) override;
  d2xx::FT_STATUS FT_Read(d2xx::FT_HANDLE h, void* buffer, d2xx::DWORD toRead,
                          d2xx::DWORD* read) override;
  d2xx::FT_STATUS FT_Write(d2xx::FT_HANDLE h, const void* buffer, d2xx::DWORD toWrite,
                           d2xx::DWORD* written) override;
  d2xx::FT_STATUS FT_Close(d2xx::FT_HANDLE h) override;
  std::string LastDetail() const override { return lastDetail_; }
  OpenFault LastOpenFault() const override { return lastOpenFault_; }
  Holder ListedHolder(d2xx::DWORD index) override {
    return holders.count(index) ? holders.at(index) : Holder();
  }
  std::string ListedPort(d2xx::DWORD index) const override {
    return ports.count(index) ? ports.at(index) : std::string();
  }
  // Logged as "FindOpenElsewhere" and the positions asked about.
  std::vector<d2xx::DWORD> FindOpenElsewhere(const std::vector<d2xx::DWORD>& indices,
                                             const std::vector<int>& passOver) override;
  // Logged as "HolderOfOpen <handle>"; failing as the other operations do.
  d2xx::FT_STATUS HolderOfOpen(d2xx::FT_HANDLE h, Holder& holder) override;
  // Logged as "HolderOfAdapter <serial> <user>".
  Holder HolderOfAdapter(const std::string& serial, int user) override;
  size_t LookMissed() const override { return lookMissed; }

 private:
  // Logs the call; returns the injected status or FT_OK, FT_INVALID_HANDLE
  // for a handle that is not open when checkHandle is set.
  d2xx::FT_STATUS Enter(const std::string& operation, const std::string& args,
                        d2xx::FT_HANDLE h = 0, bool checkHandle = false);
  std::string lastDetail_;
  OpenFault lastOpenFault_ = OpenFault::Other;
};

// Makes driver the process's driver for the lifetime of this object.
// Inline, so that the caller's own link of the platform library serves it.
class ScopedD2xxDriver {
 public:
  explicit ScopedD2xxDriver(d2xx::D2xxDriver& driver) { d2xx::SetD2xxDriver(&driver); }
  ~ScopedD2xxDriver() { d2xx::SetD2xxDriver(nullptr); }
  ScopedD2xxDriver(const ScopedD2xxDriver&) = delete;
  ScopedD2xxDriver& operator=(const ScopedD2xxDriver&) = delete;
};

}  // namespace testsupport
