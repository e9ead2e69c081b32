#include "common/md2xx.h"

#include <QByteArray>
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mD2XX {

using namespace d2xx;

std::array<FTDeviceEntry, 4> FTDevices;
QList<FTLeftOut> FTLeftOutDevices;
FTListing FTLastListing;
int32_t FTLastStatus = 0;
D2xxDriver::OpenFault FTLastOpenFault = D2xxDriver::OpenFault::Other;
size_t FTLookMissed = 0;
QString FTLastError;

namespace {

constexpr DWORD kReadTimeoutMs = 500;
constexpr DWORD kWriteTimeoutMs = 500;
constexpr DWORD kBaudRate = 9600;
constexpr DWORD kPurgeBoth = FT_PURGE_RX | FT_PURGE_TX;
constexpr int kBufferSize = 1024;
constexpr int kSerialField = kSerialLength + 1;
constexpr int kDescriptionField = 64;

void ClearFTDeviceEntry(int index) {
  FTDevices[index].Serial.clear();
  FTDevices[index].Handle = 0;
}

QString TrimAtNul(const char* field, int size) {
  const char* end = std::find(field, field + size, '\0');
  return QString::fromLatin1(field, static_cast<int>(end - field));
}

QByteArray AppendNul(const QString& text) {
  QByteArray bytes = text.toLatin1();
  bytes.append('\0');
  return bytes;
}

bool IsAcceptedType(DWORD type) { return type == FT_DEVICE_232R || type == FT_DEVICE_X_SERIES; }

struct ListedDevice {
  FT_STATUS status = FT_OK;
  DWORD flags = 0;
  DWORD type = 0;
  DWORD location = 0;
  QString serial;
  FT_HANDLE handle = 0;
};

// Lists the adapters. False when the driver failed.
bool CreateList(DWORD& count) {
  count = 0;
  FTLastStatus = Driver().FT_CreateDeviceInfoList(&count);
  return FTLastStatus == FT_OK;
}

// withFlags: whether the device is open elsewhere is asked too, which costs
// the driver a look at the locks.
ListedDevice DeviceDetail(DWORD index, bool withFlags = true) {
  ListedDevice d;
  DWORD id = 0;
  char serial[kSerialField] = {};
  char description[kDescriptionField] = {};
  d.status = Driver().FT_GetDeviceInfoDetail(index, withFlags ? &d.flags : nullptr, &d.type, &id, &d.location,
                                             serial, description, &d.handle);
  d.serial = TrimAtNul(serial, kSerialField);
  FTLastStatus = d.status;
  return d;
}

}  // namespace

QString FTStatusText(int32_t status) {
  static const char* const kTexts[] = {
      nullptr,
      "Invalid Handle",
      "Device Not Found",
      "Device Not Opened",
      "General IO Error",
      "Insufficient Resources",
      "Invalid Parameter",
      "Invalid Baud Rate",
      "Device not opened for Erase",
      "Device not opened for Write",
      "Failed to write Device",
      "EEPROM read failed",
      "EEPROM write failed",
      "EEPROM erase failed",
      "EEPROM not present",
      "EEPROM not programmed",
      "Invalid Arguments",
      "Not supported",
      "Other error",
  };
  constexpr int32_t kCount = static_cast<int32_t>(std::size(kTexts));
  const QString text = QString::fromLatin1(status >= 1 && status < kCount ? kTexts[status]
                                                                           : "Unknown error");
  return text + " [" + QString::number(status) + "]";
}

FT_HANDLE ProveFTDevice(const QString& serial) {
  FT_HANDLE handle = 0;
  const QByteArray arg = AppendNul(serial);
  FTLastStatus = Driver().FT_OpenEx(arg.constData(), FT_OPEN_BY_SERIAL_NUMBER, &handle);
  FTLastOpenFault = FTLastStatus == FT_OK ? D2xxDriver::OpenFault::Other : Driver().LastOpenFault();
  if (FTLastStatus != FT_OK) {
    FTLastError = "OpenFTDevice: " + FTStatusText(FTLastStatus);
    // The status code alone cannot tell the user what to do about a
    // permission problem or a port held by another program.
    const std::string detail = Driver().LastDetail();
    if (!detail.empty()) FTLastError += " - " + QString::fromStdString(detail);
    return 0;
  }
  return handle;
}

FT_HANDLE OpenFTDevice(const QString& serial) {
  const FT_HANDLE handle = ProveFTDevice(serial);
  if (handle == 0) return 0;
  // Right away: a terminal opened on the port from now on would read part of
  // the charger's replies. The flock keeps out only programs that ask for
  // one; without this the port still serves.
  if (const FT_STATUS exclusive = Driver().MakeExclusive(handle); exclusive != FT_OK)
    FTLastError = "OpenFTDevice: " + FTStatusText(exclusive) + " - " + QString::fromStdString(Driver().LastDetail());
  // A program that opened the port before us, without a lock (or since the
  // monitor looked): the set-up would change its line settings and throw
  // away what it has not read. The port is left to it as it was found.
  D2xxDriver::Holder holder;
  FTLastStatus = Driver().HolderOfOpen(handle, holder);
  FTLookMissed = Driver().LookMissed();
  if (FTLastStatus != FT_OK || holder.pid != 0) {
    if (FTLastStatus != FT_OK) {
      FTLastError = "OpenFTDevice: " + FTStatusText(FTLastStatus);
    } else {
      FTLastStatus = FT_DEVICE_NOT_OPENED;
      FTLastOpenFault = D2xxDriver::OpenFault::InUse;
      FTLastError = "OpenFTDevice: " + FTStatusText(FTLastStatus) + " - in use by another program" +
                    (holder.name.empty() ? QString() : " (" + QString::fromStdString(holder.name) + ")");
    }
    // The close ends the exclusive use too.
    Driver().FT_Close(handle);
    return 0;
  }
  if (!SetFTDevicePort(handle)) {
    Driver().FT_Close(handle);
    return 0;
  }
  return handle;
}

bool SetFTDevicePort(FT_HANDLE handle) {
  D2xxDriver& d = Driver();
  const std::function<FT_STATUS()> steps[] = {
      [&] { return d.FT_ResetDevice(handle); },
      [&] { return d.FT_Purge(handle, kPurgeBoth); },
      [&] { return d.FT_SetBaudRate(handle, kBaudRate); },
      [&] { return d.FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE); },
      [&] { return d.FT_SetFlowControl(handle, FT_FLOW_NONE, 0, 0); },
      [&] { return d.FT_SetTimeouts(handle, kReadTimeoutMs, kWriteTimeoutMs); },
  };
  for (const auto& step : steps) {
    FTLastStatus = step();
    if (FTLastStatus != FT_OK) {
      FTLastError = "SetFTDevicePort: " + FTStatusText(FTLastStatus);
      return false;
    }
  }
  return true;
}

namespace {

// The adapter is in use by the program holder names.
void Held(FTLeftOut& left, const D2xxDriver::Holder& holder) {
  left.Reason = FTLeftOut::Why::HeldElsewhere;
  left.Fault = D2xxDriver::OpenFault::InUse;
  left.Detail = QString::fromStdString(holder.name);
  left.HolderPid = holder.pid > 0 ? holder.pid : 0;
  left.LockFile = QString::fromStdString(holder.lockFile);
  left.Exclusive = holder.exclusive;
}

// The table made anew from a listing: every list position is looked at, and
// the first adapters that a back-end could be given and that open take the
// entries in list order, as many as the rule has. Passed over: a failed
// detail, a type not accepted, a second adapter answering to a serial
// already seen, and one the rule serves. With sortByLocation the entries are
// then ordered by USB location. Nothing is opened but to prove that it
// opens, and only for an entry that waits and nobody else uses.
int32_t MakeTable(bool sortByLocation, const FTServeRule& rule) {
  // A handle the table still holds would otherwise be lost with its entry.
  CloseAllFTDevices();
  int32_t location[4] = {};
  for (int i = 0; i < 4; ++i) ClearFTDeviceEntry(i);
  FTLeftOutDevices.clear();
  FTLastListing = FTListing();

  DWORD count = 0;
  if (!CreateList(count)) return static_cast<int32_t>(count);
  FTLastListing.Whole = true;
  const int entries = std::clamp(rule.Entries, 0, static_cast<int>(FTDevices.size()));
  // The adapters a back-end could be given that nothing serves, in list order.
  // One without a serial number cannot be opened by one: it is only named.
  struct Candidate {
    DWORD index;
    ListedDevice device;
  };
  std::vector<Candidate> candidates;
  std::vector<DWORD> unnamedHolder;
  QStringList seen;
  for (DWORD i = 0; i < count; ++i) {
    const ListedDevice d = DeviceDetail(i);
    if (d.status != FT_OK) FTLastListing.Whole = false;
    if (d.status != FT_OK || !IsAcceptedType(d.type)) continue;
    const QString serial = d.serial.trimmed();
    FTLastListing.Serials << d.serial;
    if (serial.isEmpty()) {
      FTLastListing.UnnamedPorts << QString::fromStdString(Driver().ListedPort(i));
    } else {
      if (seen.contains(serial)) continue;
      seen << serial;
      if (rule.Served && rule.Served(serial)) continue;
      if (rule.LeftAlone && rule.LeftAlone(serial)) {
        FTLeftOut left;
        left.Serial = serial;
        left.Reason = FTLeftOut::Why::LeftAlone;
        left.Port = QString::fromStdString(Driver().ListedPort(i));
        left.Location = d.location;
        FTLeftOutDevices << left;
        continue;
      }
      // Not locked, or locked elsewhere by one the lock table does not name.
      if (!(d.flags & FT_FLAGS_OPENED) || (d.handle == 0 && Driver().ListedHolder(i).pid <= 0))
        unnamedHolder.push_back(i);
    }
    candidates.push_back({i, d});
  }
  if (!FTLastListing.Whole) FTLastListing = FTListing();
  // Programs that use a port without any lock, found by their descriptors:
  // one look at every process for all the adapters.
  std::vector<DWORD> openElsewhere;
  if (!unnamedHolder.empty()) {
    openElsewhere = Driver().FindOpenElsewhere(unnamedHolder, rule.OwnProcesses);
    FTLookMissed = Driver().LookMissed();
  }

  int n = 0;
  for (const Candidate& c : candidates) {
    const ListedDevice& d = c.device;
    FTLeftOut left;
    left.Serial = d.serial.trimmed();
    left.Port = QString::fromStdString(Driver().ListedPort(c.index));
    left.Location = d.location;
    if (left.Serial.isEmpty()) {
      left.Reason = FTLeftOut::Why::NoSerial;
      FTLeftOutDevices << left;
      continue;
    }
    if ((d.flags & FT_FLAGS_OPENED) ||
        std::find(openElsewhere.begin(), openElsewhere.end(), c.index) != openElsewhere.end()) {
      Held(left, Driver().ListedHolder(c.index));
      FTLeftOutDevices << left;
      continue;
    }
    if (n >= entries) {
      FTLeftOutDevices << left;
      continue;
    }
    const FT_HANDLE handle = ProveFTDevice(d.serial);
    if (handle == 0) {
      left.Fault = Driver().LastOpenFault();
      if (left.Fault == D2xxDriver::OpenFault::InUse) {
        // Taken since the list was made: the list cannot name the holder.
        left.Reason = FTLeftOut::Why::HeldElsewhere;
      } else {
        left.Reason = FTLeftOut::Why::CannotOpen;
        left.Detail = QString::fromStdString(Driver().LastDetail());
        if (left.Detail.isEmpty()) left.Detail = FTStatusText(FTLastStatus).section(QStringLiteral(" ["), 0, 0);
      }
      FTLeftOutDevices << left;
      continue;
    }
    FTDevices[n].Serial = d.serial;
    FTDevices[n].Handle = handle;
    location[n] = static_cast<int32_t>(d.location);
    ++n;
  }

  if (sortByLocation) {
    // Bubble sort keeps adapters with equal locations in list order.
    for (int j = n - 1; j >= 0; --j) {
      for (int k = 0; k < j; ++k) {
        if (location[k] > location[k + 1]) {
          std::swap(FTDevices[k], FTDevices[k + 1]);
          std::swap(location[k], location[k + 1]);
        }
      }
    }
  }
  return static_cast<int32_t>(count);
}

}  // namespace

int32_t OpenFTDevices(const FTServeRule& rule) { return MakeTable(true, rule); }

int32_t RescanFTDevices(const FTServeRule& rule) { return MakeTable(false, rule); }

bool ListFTDeviceSerials(QStringList& serials, QStringList* unnamedPorts) {
  serials.clear();
  if (unnamedPorts) unnamedPorts->clear();
  DWORD count = 0;
  if (!CreateList(count)) return false;
  // Every position, not only the first four: an adapter beyond them is
  // still there.
  for (DWORD i = 0; i < count; ++i) {
    const ListedDevice d = DeviceDetail(i, false);
    if (d.status != FT_OK) {
      serials.clear();
      if (unnamedPorts) unnamedPorts->clear();
      return false;
    }
    if (!IsAcceptedType(d.type)) continue;
    serials << d.serial;
    if (unnamedPorts && d.serial.trimmed().isEmpty()) *unnamedPorts << QString::fromStdString(Driver().ListedPort(i));
  }
  return true;
}

std::optional<FTLeftOut> HeldFTDevice(const QString& serial, qint32 user) {
  const D2xxDriver::Holder holder = Driver().HolderOfAdapter(serial.toLatin1().toStdString(), user);
  FTLookMissed = Driver().LookMissed();
  if (holder.pid == 0) return std::nullopt;
  FTLeftOut left;
  left.Serial = serial.trimmed();
  Held(left, holder);
  return left;
}

bool ReleaseFTDevice(const QString& serial) { return Driver().ReleaseDevice(serial.toLatin1().toStdString()); }

void CloseFTDevice(int16_t index) {
  if (index < 0 || index >= static_cast<int16_t>(FTDevices.size())) return;
  FTDeviceEntry& e = FTDevices[index];
  if (e.Handle == 0) return;
  FTLastStatus = Driver().FT_Close(e.Handle);
  e.Handle = 0;
}

void CloseAllFTDevices() {
  for (int16_t i = 0; i < 4; ++i) CloseFTDevice(i);
}

bool FTSendOut(FT_HANDLE handle, const QString& text) {
  D2xxDriver& d = Driver();
  d.FT_Purge(handle, kPurgeBoth);
  // The charger speaks 8-bit characters: one byte per character.
  const QByteArray bytes = text.toLatin1();
  DWORD written = 0;
  FTLastStatus = d.FT_Write(handle, bytes.constData(), static_cast<DWORD>(bytes.size()), &written);
  if (FTLastStatus != FT_OK) {
    FTLastError = "FTSendOut: " + FTStatusText(FTLastStatus);
    return false;
  }
  return true;
}

int16_t FTReadIn(FT_HANDLE handle, int32_t& count, QString& text) {
  D2xxDriver& d = Driver();
  count = 0;
  text.clear();
  DWORD queued = 0;
  FTLastStatus = d.FT_GetQueueStatus(handle, &queued);
  int16_t result = 0;
  if (FTLastStatus != FT_OK) {
    result = 1;
  } else if (queued < 1) {
    return 3;
  } else {
    char buffer[kBufferSize];
    const DWORD wanted = std::min<DWORD>(queued, kBufferSize);
    DWORD got = 0;
    FTLastStatus = d.FT_Read(handle, buffer, wanted, &got);
    got = std::min<DWORD>(got, wanted);
    count = static_cast<int32_t>(got);
    text = QString::fromLatin1(buffer, static_cast<int>(got));
    result = FTLastStatus == FT_OK && got == wanted ? 0 : 1;
  }
  if (result == 1) FTLastError = "FTReadIn: " + FTStatusText(FTLastStatus);
  return result;
}

bool IsFTDeviceAlive(FT_HANDLE handle) {
  DWORD queued = 0;
  const FT_STATUS status = Driver().FT_GetQueueStatus(handle, &queued);
  if (status == FT_OK) return true;
  FTLastError = FTStatusText(status);
  return false;
}

}  // namespace mD2XX
