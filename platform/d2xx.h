// The USB-serial adapter driver as the charger code sees it.
//
// The adapters are FTDI chips. On Linux the kernel's ftdi_sio driver turns each
// into a /dev/ttyUSB* device; this interface offers the same handful of
// operations the charger code was designed around (list, open by serial number,
// reset, purge, set up, queue status, read, write, close), with the same status
// codes, so that the adapter table and the link layer above it stay as they are.
//
// A single driver object serves the process. Tests install a fake one with
// SetD2xxDriver().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace d2xx {

using FT_STATUS = int32_t;
using FT_HANDLE = int32_t;   // the layer's own id; 0 is never an open device
using DWORD = uint32_t;

// Status codes of the driver.
enum : FT_STATUS {
  FT_OK = 0,
  FT_INVALID_HANDLE = 1,
  FT_DEVICE_NOT_FOUND = 2,
  FT_DEVICE_NOT_OPENED = 3,
  FT_IO_ERROR = 4,
  FT_INSUFFICIENT_RESOURCES = 5,
  FT_INVALID_PARAMETER = 6,
  FT_INVALID_BAUD_RATE = 7,
  FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
  FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
  FT_FAILED_TO_WRITE_DEVICE = 10,
  FT_EEPROM_READ_FAILED = 11,
  FT_EEPROM_WRITE_FAILED = 12,
  FT_EEPROM_ERASE_FAILED = 13,
  FT_EEPROM_NOT_PRESENT = 14,
  FT_EEPROM_NOT_PROGRAMMED = 15,
  FT_INVALID_ARGS = 16,
  FT_NOT_SUPPORTED = 17,
  FT_OTHER_ERROR = 18,
};

// Device types as the driver reports them (from the chip's USB device release).
enum : DWORD {
  FT_DEVICE_BM = 0,
  FT_DEVICE_AM = 1,
  FT_DEVICE_UNKNOWN = 3,
  FT_DEVICE_2232C = 4,
  FT_DEVICE_232R = 5,
  FT_DEVICE_2232H = 6,
  FT_DEVICE_4232H = 7,
  FT_DEVICE_232H = 8,
  FT_DEVICE_X_SERIES = 9,
};

constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr DWORD FT_FLAGS_OPENED = 1;         // bit 0 of a device's flags
constexpr DWORD FT_PURGE_RX = 1;
constexpr DWORD FT_PURGE_TX = 2;
constexpr uint8_t FT_BITS_7 = 7;
constexpr uint8_t FT_BITS_8 = 8;
constexpr uint8_t FT_STOP_BITS_1 = 0;
constexpr uint8_t FT_STOP_BITS_2 = 2;
constexpr uint8_t FT_PARITY_NONE = 0;
constexpr uint8_t FT_PARITY_ODD = 1;
constexpr uint8_t FT_PARITY_EVEN = 2;
constexpr uint8_t FT_PARITY_MARK = 3;
constexpr uint8_t FT_PARITY_SPACE = 4;
constexpr uint16_t FT_FLOW_NONE = 0x0000;
constexpr uint16_t FT_FLOW_RTS_CTS = 0x0100;
constexpr uint16_t FT_FLOW_DTR_DSR = 0x0200;
constexpr uint16_t FT_FLOW_XON_XOFF = 0x0400;

class D2xxDriver {
 public:
  virtual ~D2xxDriver() = default;

  virtual FT_STATUS FT_CreateDeviceInfoList(DWORD* count) = 0;
  // serial: 16-byte field, description: 64-byte field, both NUL-padded.
  virtual FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                           DWORD* locId, char* serial, char* description,
                                           FT_HANDLE* handle) = 0;
  // arg is a NUL-terminated serial number when flags is FT_OPEN_BY_SERIAL_NUMBER.
  virtual FT_STATUS FT_OpenEx(const char* arg, DWORD flags, FT_HANDLE* handle) = 0;
  virtual FT_STATUS FT_ResetDevice(FT_HANDLE h) = 0;
  virtual FT_STATUS FT_Purge(FT_HANDLE h, DWORD mask) = 0;
  virtual FT_STATUS FT_SetBaudRate(FT_HANDLE h, DWORD baud) = 0;
  virtual FT_STATUS FT_SetDataCharacteristics(FT_HANDLE h, uint8_t wordLength, uint8_t stopBits,
                                              uint8_t parity) = 0;
  virtual FT_STATUS FT_SetFlowControl(FT_HANDLE h, uint16_t mode, uint8_t xon, uint8_t xoff) = 0;
  // FT_Read waits up to readMs for the whole count, FT_Write up to writeMs for
  // room in the output queue; 0 means no limit. Both are 0 after an open.
  virtual FT_STATUS FT_SetTimeouts(FT_HANDLE h, DWORD readMs, DWORD writeMs) = 0;
  virtual FT_STATUS FT_GetQueueStatus(FT_HANDLE h, DWORD* rxBytes) = 0;
  // Returns FT_OK with *read < toRead when the read time-out ran out first.
  virtual FT_STATUS FT_Read(FT_HANDLE h, void* buffer, DWORD toRead, DWORD* read) = 0;
  virtual FT_STATUS FT_Write(FT_HANDLE h, const void* buffer, DWORD toWrite, DWORD* written) = 0;
  virtual FT_STATUS FT_Close(FT_HANDLE h) = 0;

  // Linux extras, not part of the classic operation set.
  // A descriptor that becomes readable when bytes arrive on the handle, so that
  // a caller can wait for a reply without spinning; -1 when there is none.
  virtual int ReadableFd(FT_HANDLE h) { return -1; }
  // A human text for the last failure that the status code cannot tell
  // (for example a permission problem on the tty); "" when none.
  virtual std::string LastDetail() const { return {}; }
  // What kept the last FT_OpenEx from opening, where the status code cannot
  // tell: the user may not open the device, or another program holds it.
  enum class OpenFault { Other, NoAccess, InUse };
  virtual OpenFault LastOpenFault() const { return OpenFault::Other; }
  // Flag bit 0 of a listed device is learnt only when FT_GetDeviceInfoDetail
  // is asked for the flags: a caller that wants the serials alone passes
  // none, and the driver looks for no holder.
  // Who holds a device of the last list open elsewhere (flag bit 0): the
  // process (-1 when the system does not say) and the program as the system
  // names it, e.g. "minicom (process 1234)" ("" when it does not). When
  // nothing names it, what shows of it: a lock file of the port that may not
  // be read, or an open that the port refuses as opened exclusively.
  struct Holder {
    int pid = 0;
    std::string name;
    std::string lockFile;
    bool exclusive = false;
  };
  virtual Holder ListedHolder(DWORD index) { return {}; }
  // The port of a device of the last list ("/dev/ttyUSB0"); "" when unknown.
  virtual std::string ListedPort(DWORD index) const { return {}; }
  // Looks for devices of the last list, at these positions, that another
  // process has open without any lock: its descriptors, for all of them in
  // one look. This process and the processes in passOver are not looked at.
  // Returns the positions found so; each is marked open (flag bit 0) from
  // now on, with its holder. The listing alone cannot know which devices
  // are served, so it leaves this look to whoever can.
  virtual std::vector<DWORD> FindOpenElsewhere(const std::vector<DWORD>& indices,
                                               const std::vector<int>& passOver) {
    return {};
  }
  // Makes an open device its opener's alone: another open fails while it is
  // open here. Ended by FT_Close.
  virtual FT_STATUS MakeExclusive(FT_HANDLE h) { return FT_OK; }
  // Another program that uses the port of an open handle too, as the
  // listing finds one: a lock, a lock file or a descriptor (the look at every
  // process), this process and a simulated adapter's own simulator not
  // counting; the program found the last time is looked at first. holder's
  // pid is 0 when there is none.
  virtual FT_STATUS HolderOfOpen(FT_HANDLE h, Holder& holder) {
    holder = {};
    return FT_OK;
  }
  // The program that uses the port of the adapter with this serial while
  // user (its back-end) does not have it open, found as HolderOfOpen finds
  // one, user not counting; with no other sign, a port that refuses an open
  // as opened exclusively elsewhere. Nobody (pid 0) while user has the port
  // open, and for an adapter that is not listed.
  virtual Holder HolderOfAdapter(const std::string& serial, int user) { return {}; }
  // How many processes the last look at every process could not read (those
  // of other users, without privilege): a program among them that uses a
  // port without a lock, a lock file or an exclusive open was not seen.
  virtual size_t LookMissed() const { return 0; }
  // Ends what a process that has died left on the device with this serial:
  // its exclusive use, where the port outlives that process (a simulated
  // adapter's pseudo-terminal, which its simulator keeps open). A real
  // port's last close has done so already. True when something was ended.
  virtual bool ReleaseDevice(const std::string& serial) { return false; }
};

// The driver of this process: the Linux ttyUSB driver with simulated adapters,
// unless a test installed another one.
D2xxDriver& Driver();
// Installs a driver (not owned); nullptr restores the default one.
void SetD2xxDriver(D2xxDriver* driver);

}  // namespace d2xx
