// The D2XX operations on Linux: FTDI adapters of the kernel's ftdi_sio driver
// (/dev/ttyUSB*) and simulated adapters, both driven through termios.
//
// Real adapters are found through libudev: every tty whose parent is a
// usb-serial port of a USB device with vendor 0403. Their D2XX view:
//   type      from the USB device release (bcdDevice), as D2XX reports it
//   serial    the USB serial number; on a chip with several interfaces the
//             interface letter is appended ("A", "B", ...), as D2XX does
//   location  (bus << 24) | (port path as hex nibbles, first port in bits
//             20..23, at most five ports) | (interface number in bits 0..3).
//             Bus 1, ports 2.1, interface 0 gives 0x01210000, so that sorting
//             by location sorts by bus, then along the port path. A port number
//             above 15 is stored as 15 and the bus is kept below 128, so the
//             id stays positive as a signed 32-bit value.
//
// Simulated adapters are listed after the real ones whenever ORVANE_SIM_DIR
// names a directory: one adapter per file "<serial>.adapter", in file-name
// order, holding key=value lines:
//   tty=<path of the pseudo-terminal slave>
//   type=<device type, default 5>
//   location=<USB location id in decimal, default 0>
//   serial=<the serial number the adapter reports, default the file's name
//          without ".adapter"; taken as written, blanks kept, empty allowed>
//   peer=<the process that plays the charger: it keeps the slave open while
//        the charger is plugged, and its descriptor does not make the port
//        in use>
//   control=<the Unix socket of that process's control lines, where it takes
//           "release <name>" (<name>: the file's name without ".adapter")>
// The file stands for the plugged adapter: once it is gone, queue status,
// reads and writes on the open adapter fail as they do on an unplugged one.
//
// "Already open" (flag bit 0 of a listed device) means the tty is used by
// another program, as platform/port_holders.h finds it: a lock on it, or a
// lock file of the serial-port convention, at every listing; its open
// descriptor only when FindOpenElsewhere looks. This layer takes an flock on
// every open, so a second program (or a second driver object) cannot open the
// same adapter, and MakeExclusive keeps out the opens of programs that take
// no lock (TIOCEXCL: they fail with EBUSY, but for a process with
// CAP_SYS_ADMIN); HolderOfOpen then finds a program that opened the port
// before. The listing never opens a tty to learn this: opening a serial port
// raises its modem lines and may disturb the device. Only HolderOfAdapter,
// for a port that its back-end was given and does not hold, tries an open
// once nothing else shows, to learn whether the port refuses it.
//
// An open changes nothing of the port: line settings, modem lines' states and
// queued bytes stay as the last user left them until FT_ResetDevice (raw
// 9600 8N1, no flow control, both queues emptied, low latency) or the other
// set-up calls, so that an open made only to prove that the adapter opens
// leaves it as it was.
#pragma once

#include <termios.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/d2xx.h"

namespace d2xx {

// The environment variable that names the folder of simulated adapters, and
// the ending of an adapter file in it.
inline constexpr char kSimDirVariable[] = "ORVANE_SIM_DIR";
inline constexpr char kSimAdapterSuffix[] = ".adapter";

struct AdapterInfo {
  std::string serial;        // at most 15 characters
  std::string description;
  std::string tty;           // device node to open; "" when the sim file names none
  std::string simFile;       // "" for a real adapter
  int peer = 0;              // a simulated adapter's own process
  std::string control;       // its control socket; "" when none
  DWORD type = FT_DEVICE_UNKNOWN;
  DWORD id = 0;              // vendor << 16 | product
  DWORD location = 0;
};

// D2XX device type for a USB device release (bcdDevice) of an FTDI chip.
DWORD DeviceTypeFromRelease(unsigned bcdDevice);
// Location id from a bus number, the sysfs port path ("1.4.2") and the interface.
DWORD UsbLocationId(int bus, const std::string& portPath, int interfaceNumber);
// The simulated adapters in dir, in file-name order; none when dir cannot be read.
std::vector<AdapterInfo> ListSimulatedAdapters(const std::string& dir);

class LinuxD2xxDriver : public D2xxDriver {
 public:
  LinuxD2xxDriver() = default;
  ~LinuxD2xxDriver() override;
  LinuxD2xxDriver(const LinuxD2xxDriver&) = delete;
  LinuxD2xxDriver& operator=(const LinuxD2xxDriver&) = delete;

  FT_STATUS FT_CreateDeviceInfoList(DWORD* count) override;
  FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                   DWORD* locId, char* serial, char* description,
                                   FT_HANDLE* handle) override;
  FT_STATUS FT_OpenEx(const char* arg, DWORD flags, FT_HANDLE* handle) override;
  FT_STATUS FT_ResetDevice(FT_HANDLE h) override;
  FT_STATUS FT_Purge(FT_HANDLE h, DWORD mask) override;
  FT_STATUS FT_SetBaudRate(FT_HANDLE h, DWORD baud) override;
  FT_STATUS FT_SetDataCharacteristics(FT_HANDLE h, uint8_t wordLength, uint8_t stopBits,
                                      uint8_t parity) override;
  FT_STATUS FT_SetFlowControl(FT_HANDLE h, uint16_t mode, uint8_t xon, uint8_t xoff) override;
  FT_STATUS FT_SetTimeouts(FT_HANDLE h, DWORD readMs, DWORD writeMs) override;
  FT_STATUS FT_GetQueueStatus(FT_HANDLE h, DWORD* rxBytes) override;
  FT_STATUS FT_Read(FT_HANDLE h, void* buffer, DWORD toRead, DWORD* read) override;
  FT_STATUS FT_Write(FT_HANDLE h, const void* buffer, DWORD toWrite, DWORD* written) override;
  FT_STATUS FT_Close(FT_HANDLE h) override;

  int ReadableFd(FT_HANDLE h) override;
  std::string LastDetail() const override { return detail_; }
  OpenFault LastOpenFault() const override { return openFault_; }
  Holder ListedHolder(DWORD index) override;
  std::string ListedPort(DWORD index) const override;
  std::vector<DWORD> FindOpenElsewhere(const std::vector<DWORD>& indices,
                                       const std::vector<int>& passOver) override;
  FT_STATUS MakeExclusive(FT_HANDLE h) override;
  FT_STATUS HolderOfOpen(FT_HANDLE h, Holder& holder) override;
  Holder HolderOfAdapter(const std::string& serial, int user) override;
  size_t LookMissed() const override { return lookMissed_; }
  bool ReleaseDevice(const std::string& serial) override;

 private:
  struct Port {
    int fd = -1;
    AdapterInfo info;
    DWORD readMs = 0;
    DWORD writeMs = 0;
    bool exclusive = false;  // TIOCEXCL set here, cleared at the close
  };
  struct Listed {
    AdapterInfo info;
    DWORD flags = 0;
    FT_HANDLE handle = 0;
    Holder holder;  // another program holding it open
  };

  Port* Find(FT_HANDLE h);
  // The locks and lock files of the listed adapters, read once a listing
  // when first asked for: a listing for the serials alone needs none.
  void LearnHolders();
  // The port is still plugged in; sets the detail text when it is not.
  bool Present(const Port& port);
  FT_HANDLE OpenHandleFor(const std::string& tty) const;
  // FT_Read or FT_Write: moves count bytes, waiting up to the port's time-out.
  FT_STATUS Transfer(FT_HANDLE h, bool reading, void* buffer, DWORD count, DWORD* done);
  FT_STATUS ChangeTermios(FT_HANDLE h, const std::function<bool(termios&)>& change);
  // The lock, the lock file and the descriptors of one tty, as HolderOfOpen
  // looks at them; the processes in passOver hold none of them.
  Holder LookAtPort(const std::string& tty, int peer, const std::vector<int>& passOver);

  std::map<FT_HANDLE, Port> ports_;
  std::vector<Listed> list_;
  bool holdersLearnt_ = false;
  // tty -> the process the last look found holding it open: looked at first
  // the next time, which is then all the look costs while it still holds it.
  std::map<std::string, int> lastHolders_;
  size_t lookMissed_ = 0;
  FT_HANDLE lastHandle_ = 0;
  std::string detail_;
  OpenFault openFault_ = OpenFault::Other;
};

}  // namespace d2xx
