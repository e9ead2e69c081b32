// The USB adapter table and every call the programs make to the adapter
// driver: listing, opening by serial number, port set-up, closing, and the
// back-end's send, read and alive test. Failures never raise: they show as a
// handle of 0 or a false result, in FTLastStatus, and in FTLastError.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/d2xx.h"

namespace mD2XX {

// The longest serial number an adapter reports (the driver's field, less its NUL).
inline constexpr int kSerialLength = 15;

struct FTDeviceEntry {
  QString Serial;           // "" when the entry is empty; at most kSerialLength characters
  d2xx::FT_HANDLE Handle = 0;  // 0 when not open
};

// One entry per charger slot 0..3.
extern std::array<FTDeviceEntry, 4> FTDevices;

// What a listing serves: how many entries it may fill (the free slots), and
// the serials served already (a slot holds them), which it neither opens nor
// counts; those the lab leaves alone, which it neither opens nor looks at
// (only names); and the processes of this program whose descriptors on a
// port do not make it in use by another program (the back-ends the slots
// record).
struct FTServeRule {
  int Entries = 4;
  std::function<bool(const QString& serial)> Served;
  std::function<bool(const QString& serial)> LeftAlone;
  std::vector<int> OwnProcesses;
};

// An attached adapter of an accepted type that the last listing left out of
// the table though nothing serves it.
struct FTLeftOut {
  enum class Why {
    HeldElsewhere,  // another program holds it open
    CannotOpen,     // its open failed
    NoFreeEntry,    // every entry it could take was given: never opened
    NoSerial,       // it has no serial number to be opened by
    LeftAlone,      // the rule leaves it alone: never opened nor looked at
  };
  QString Serial;  // trimmed; "" for NoSerial
  Why Reason = Why::NoFreeEntry;
  d2xx::D2xxDriver::OpenFault Fault = d2xx::D2xxDriver::OpenFault::Other;
  // The driver's words: the holder's program (HeldElsewhere, "" when the
  // system does not name it) or the failure (CannotOpen), without the call's
  // name and status code.
  QString Detail;
  // HeldElsewhere: the holding process, 0 when the system does not name it;
  // when nothing names it, the lock file of the port that may not be read,
  // or that the port refuses an open as opened exclusively elsewhere.
  qint32 HolderPid = 0;
  QString LockFile;
  bool Exclusive = false;
  // Its port ("" when the driver does not name it) and USB location id.
  QString Port;
  quint32 Location = 0;
};
extern QList<FTLeftOut> FTLeftOutDevices;

// Every attached adapter of the accepted types that the last OpenFTDevices
// or RescanFTDevices listed, as ListFTDeviceSerials gives them, so that its
// caller need not list them again. Whole is false when the listing failed or
// could not tell an adapter: a serial missing then proves nothing.
struct FTListing {
  bool Whole = false;
  QStringList Serials;
  QStringList UnnamedPorts;  // of those whose serial is blank
};
extern FTListing FTLastListing;

// Status of the last driver call made here, successful (0) or not.
extern int32_t FTLastStatus;
// What kept the last OpenFTDevice or ProveFTDevice from opening, where the
// status cannot tell: InUse when another program uses the port (the driver
// refused the open, or the open's look found the program).
extern d2xx::D2xxDriver::OpenFault FTLastOpenFault;
// How many processes the last look at every process could not read: a
// program among them that uses a port without a lock was not seen.
extern size_t FTLookMissed;
// "<operation>: <status text>" of the last failure; kept until the next one.
extern QString FTLastError;

// Driver's text of a status code followed by " [code]".
QString FTStatusText(int32_t status);

// Opens the adapter with this serial number, makes it this program's alone
// while it is open (another program's open fails), looks whether another
// program had it open before (HolderOfOpen) and sets its port up; 0 on
// failure. A port another program uses is closed again as it was found, the
// program named in FTLastError, FTLastOpenFault InUse.
d2xx::FT_HANDLE OpenFTDevice(const QString& serial);
// Reset, purge, 9600 8N1, no flow control, 500 ms time-outs; stops at the first failing step.
bool SetFTDevicePort(d2xx::FT_HANDLE handle);
// Opens the adapter with this serial number and changes nothing of its port:
// an open that proves it opens. 0 on failure.
d2xx::FT_HANDLE ProveFTDevice(const QString& serial);
// Makes FTDevices anew from every list position: the first adapters of the
// accepted types, as many as rule.Entries (at most four), that have a serial
// number of their own, are not served already, are not in use by another
// program and open (ProveFTDevice), then sorted by USB location. Passed
// over: a second adapter answering to one serial, and one the rule serves;
// left out (FTLeftOutDevices), never opened: one the rule leaves alone (not
// looked at either), one without a serial number, one in use by another
// program (reported open by the listing, or found open by the driver's look
// at every process, made once for all the adapters the rule neither serves
// nor leaves alone) and one for which no entry is left;
// left out after a failed open: one that does not open, its entry going to
// the next. With no entry to fill nothing is opened. Returns the driver's
// device count.
int32_t OpenFTDevices(const FTServeRule& rule = {});
// The same, the entries left in list order.
int32_t RescanFTDevices(const FTServeRule& rule = {});
// The serial numbers of every attached adapter of the accepted types, whether
// open here, open elsewhere or not open, in list order; opens nothing and
// leaves FTDevices alone. False when the driver could not list the adapters
// or tell one of them: a serial missing from serials then proves nothing.
// unnamedPorts, when given, gets the ports of those whose serial is blank.
bool ListFTDeviceSerials(QStringList& serials, QStringList* unnamedPorts = nullptr);
// The other program that uses the port of the adapter with this serial while
// user (its back-end) does not have it open (the driver's HolderOfAdapter),
// as the line of a held adapter names it: Reason HeldElsewhere. None while
// nothing shows one, or the back-end has the port.
std::optional<FTLeftOut> HeldFTDevice(const QString& serial, qint32 user);
// Ends what a back-end that has died left on its adapter (the driver's
// ReleaseDevice), so that the next one opens it. True when something was.
bool ReleaseFTDevice(const QString& serial);
// Closes entry index (0..3) when it is open; its serial stays.
void CloseFTDevice(int16_t index);
void CloseAllFTDevices();

// Purges both queues, then writes the text as one byte per character.
bool FTSendOut(d2xx::FT_HANDLE handle, const QString& text);
// Reads what is queued, at most 1024 bytes, into text (exactly count characters).
// 0: bytes were read, 3: nothing was queued, 1: the driver failed.
int16_t FTReadIn(d2xx::FT_HANDLE handle, int32_t& count, QString& text);
// The driver still answers a queue-status request on the handle.
bool IsFTDeviceAlive(d2xx::FT_HANDLE handle);

}  // namespace mD2XX
