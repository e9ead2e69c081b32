// Helpers every program of the system compiles in: its folders, paths,
// settings, resources, dates, waits, field splitting, window helpers, the
// single-instance rule and the help pages.
//
// Folders always end with "/". No function here raises an error; the few that
// can fail say so through their result or an optional error text.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <sys/types.h>

class QObject;
class QPainter;
class QRect;
class QWidget;

namespace mLibrary {

// ---- Folders and paths --------------------------------------------------

// Program folder (the folder of the running executable) with one trailing "/".
QString AppPathSlash();

// $XDG_DATA_HOME (default ~/.local/share) + "Kestrivon/Orvane/", both levels
// created when missing. The path comes back even when a level cannot be made;
// then *error (when given) says why and files below it will fail to open.
QString GetLocalDataFolder(QString* error = nullptr);

// Fleet folder from setting Orvane/Startup/Backend. When that is empty: the
// program folder if it holds a ZyFleet.dat, else the local data folder, and
// the choice is saved. The result ends with "/"; a stored value is not rewritten.
QString GetFleetFolder();

// Shell folder ids that the system asks for; the only one used is the common
// application data, which is the user's $XDG_DATA_HOME here.
inline constexpr qint32 CSIDL_COMMON_APPDATA = 35;
// The folder without trailing "/", "" for an id this system does not use.
QString GetSpecialFolder(qint32 csidl, qint32 ownerWindow = 0);

// A file's path as told to the user who is to find it or act on it: whole,
// with "~" for the home folder ("~/.local/share/Kestrivon/Orvane/Pending/...").
QString PathForUser(const QString& path);

// Everything up to and including the last "/"; "" when there is none.
QString ExtractFolder(const QString& path);
// Everything after the last "/"; the whole path when there is none.
QString ExtractFileName(const QString& path);

// Folder picker "Please select a folder"; "" when cancelled or without a screen.
QString BrowseForFolder(QWidget* owner);

// Deletes every normal (not hidden) file of folder that matches the wildcard
// pattern; failures are passed over.
void DeleteFiles(const QString& folder, const QString& pattern);

// Each program computes these once at start-up.
inline QString LocalDataFolder;
inline QString FleetFolder;
// The fleet database lies on this computer (the monitor's status bar says so).
inline bool FleetIsLocal = false;
// UDP port of the back-ends' datagrams, copied into every monitor-link
// record; 0 = no datagrams.
inline qint32 RemoteUdpPort = 0;

// ---- Settings -----------------------------------------------------------
// One INI file per application (settingskeys::kAppOrvane, kAppKvBatChart) at
// $XDG_CONFIG_HOME/Kestrivon/<app>.ini, XDG_CONFIG_HOME read at each call.
// Several processes share a file: every read re-reads it from disk first.

QString SettingsFilePath(const QString& app);
QString GetSetting(const QString& app, const QString& section, const QString& key,
                   const QString& defaultValue);
// False when the file cannot be written.
bool SaveSetting(const QString& app, const QString& section, const QString& key,
                 const QString& value);
// An empty key removes the whole section.
bool DeleteSetting(const QString& app, const QString& section, const QString& key = QString());

// ---- Resources ----------------------------------------------------------
// A resource (name, type) is the Qt resource ":/<type>/<name>", e.g. the
// database template ("DBTEMPLATE", "CUSTOM") is ":/CUSTOM/DBTEMPLATE".
// A resource compiled into a static library needs Q_INIT_RESOURCE(<qrc name>)
// in the program before first use.
QString ResourcePath(const QString& resName, const QString& resType);

// Writes the resource to folder + fileName and returns that full path. folder
// gets its trailing "/" (in/out). An empty fileName makes a new file of a name
// that no other extraction can share ("~XXXXXX.tmp", kept until the caller
// deletes it). An existing file is replaced whole. On failure returns "" and
// *error (when given) says why.
QString ExtractResToFile(const QString& resName, const QString& resType, QString& folder,
                         const QString& fileName, QString* error = nullptr);

// A file operation that failed: the system's error number and the path it
// concerns.
struct FileError {
  int number = 0;
  QString path;
  QString reason;  // said in place of the system's words for number, when set
  // "path: reason", e.g. ".../Log/0000042.dat: No space left on device".
  QString Text() const;
};

// A name for a file or folder this process makes beside name, to rename or
// remove again: "." + name + "." + machine (SideMachine) + "." + process id +
// "." + the process's start time (ProcessStartTime) + "." + kSideRandomLength
// random letters. Whoever finds one left behind can tell whether the process
// that made it still runs (SideOwnerGone).
QString SideName(const QString& name);
// The same with the random part given (a caller that keeps only that number
// of a name it makes again later).
QString SideName(const QString& name, quint64 random);
constexpr int kSideRandomLength = 13;
// This machine as side names carry it: its /etc/machine-id, or SideHost()
// where that is missing or not of its form.
QString SideMachine();
// The host part of the side names of earlier versions ("." + name + "." +
// host + "." + process id + "." + random letters): the host name, every
// character but letters, digits and "-" written as "_".
QString SideHost();
// When process pid started, in clock ticks after the boot (/proc/<pid>/stat,
// field 22); -1 when it cannot be read.
qint64 ProcessStartTime(qint64 pid);
// Whether the process that made a side entry is proved gone: machine is this
// one (SideMachine) and no process pid runs, or one runs that started at
// another time than start. start < 0 (a name of the earlier form, which has
// none): only when no process pid runs. A process that cannot be asked, or
// whose start cannot be read, counts as running.
bool SideOwnerGone(const QString& machine, qint64 pid, qint64 start);

// The ways to rename a file onto a name only while nothing is there, each
// for the file systems that lack the one before: renameat2 with
// RENAME_NOREPLACE; a hard link, then the unlink of the old name (NFS); a
// claim (FUSE folders, FAT and exFAT volumes of a NAS, which have neither):
// the name is created exclusively holding a short text that names its
// owner ("orvane-claim " + machine, process id, its start and random
// letters, as in SideName), is checked to be still that claim (device,
// inode, size and bytes), and only then replaced by a plain rename. The
// engine reads no such file as a database, so nothing writes through it.
enum class PlaceWay { NoReplace, Link, Claim };

// Copies source over target in one step. The bytes go into a new side file
// (SideName) in the target's folder, created exclusively (so never through a link) with
// the source's mode as the umask allows; it is synced, read back against the
// source, renamed onto target, and the folder is synced: once this returns
// true the copy is whole on the disk. A failure leaves target as it was and
// no side file. beforeReplace, when given, runs once the copy is whole, just
// before the rename. A Database source is read through the engine's own file
// handle (localdb::EngineFile), without a lock: a descriptor of it closed
// here would drop the locks of this process's connections to it.
enum class CopyOf { File, Database };
// digest, when given, takes the SHA-256 (hex) of the bytes copied, read
// once for the copy and known before beforeReplace runs.
bool ReplaceFileWithCopy(const QString& source, const QString& target,
                         const std::function<void()>& beforeReplace = {},
                         FileError* error = nullptr, CopyOf kind = CopyOf::File, QByteArray* digest = nullptr);
// As ReplaceFileWithCopy, but target must not exist: the copy is placed
// without replacing (PlaceWithoutReplacing), and an entry that is there, or
// appears meanwhile, fails the call with EEXIST and is left as it is.
bool PlaceFileWithCopy(const QString& source, const QString& target,
                       const std::function<void()>& beforePlace = {}, FileError* error = nullptr,
                       CopyOf kind = CopyOf::File, PlaceWay* way = nullptr, QByteArray* digest = nullptr);
// A new side file (SideName(name)) in folder that holds a whole copy of
// source, made as ReplaceFileWithCopy makes its side file, left under that
// name (*side) with the folder synced. whole, when given, runs once the copy
// is whole. A failure leaves no side file.
bool CopyToSideFile(const QString& source, const QString& folder, const QString& name, QString* side,
                    const std::function<void()>& whole = {}, FileError* error = nullptr,
                    CopyOf kind = CopyOf::File);

// Renames from to to only while nothing is at to, by *way (NoReplace when
// not given) or, where the file system refuses it, by the next way; *way
// is left at the way that worked, or at the last one tried. EEXIST when an
// entry is at to; a failure leaves from where it was and nothing at to. A
// folder is renamed only by the first way (a folder takes no link).
bool PlaceWithoutReplacing(const QString& from, const QString& to, FileError* error = nullptr,
                           PlaceWay* way = nullptr);
// What lies at path as a claim: none (no such file, or not exactly a claim
// as PlaceWithoutReplacing writes it), one whose owner runs (or cannot be
// proved gone: another machine's), or one whose owner is proved gone
// (SideOwnerGone). Only a file of a claim's size is read (no database is).
enum class Claim { None, Running, Gone };
Claim ClaimAt(const QString& path);
// Who made the claim at path, for a refusal that names it: the owner as
// the claim names it, the host name a claim written since carries after it
// (SideHost; empty in a claim of the earlier form), and when the file was
// last written. false when no claim lies there.
struct ClaimOwner {
  QString machine, host;
  qint64 pid = 0, start = 0;
  QDateTime written;
};
bool ReadClaim(const QString& path, ClaimOwner* owner);
// Removes the claim at path when its owner is proved gone; true when it did.
bool RemoveGoneClaim(const QString& path);

// A file's identity: its device and inode, the path followed to its end.
// Two paths name the same file when their identities are equal, however
// they are spelt.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};
// None when nothing lies at path (or it cannot be looked at).
std::optional<FileIdentity> IdentityOf(const QString& path);

// Writes all of buffer to fd, going on after interruptions; false with errno
// set on a failure.
bool WriteFull(int fd, const char* buffer, size_t size);

// Makes the folder's entries (files made, renamed or removed in it) durable.
// A file system that cannot sync a folder counts as done.
bool SyncFolder(const QString& folder, FileError* error = nullptr);

// Replaces folder + fileName with the resource; silent. A missing resource
// leaves an existing file untouched, and so does a failed write.
void SaveResourceAs(const QString& resName, const QString& resType, QString& folder,
                    const QString& fileName);

// ---- Dates --------------------------------------------------------------
// Date values as stored in the shared records: an OLE date, a double counting
// days since 1899-12-30 00:00 with the time of day as the fraction (before
// that day the whole part is negative and the fraction still counts forward).
// The conversions take the date and time fields as they read, without any
// zone conversion: callers pass local time.
double ToOleDate(const QDateTime& dateTime);
QDateTime FromOleDate(double oleDate);

// A duration as a time of day: 1899-12-30 00:00:00 (the OLE date 0) plus the
// seconds, in Qt::UTC so that no daylight-saving rule moves it; hours beyond 24
// carry into the date. .time() is the clock reading, ToOleDate() the date value.
QDateTime SecondsToTime(qint32 seconds);

// "yyyymmdd", year with four digits.
QString DateToYmd(const QDate& date);

// ---- Waiting ------------------------------------------------------------

// Returns after at least `seconds` (monotonic clock, to the nanosecond) while
// window and timer events go on; negative or 0 returns at once without
// processing events. Handlers can run meanwhile: callers must not assume their
// state unchanged.
void WaitSeconds(float seconds);

// Pauses that add up to what they are asked for: each Wait lasts until the sum
// of all the waits asked for since the schedule was made has passed, so the
// work between them and the late wake-ups of the event loop come out of the
// next wait instead of adding up (10 000 waits of 2 ms last 20 s). Events go
// on as in WaitSeconds; a wait whose time has passed already lets the pending
// events run once and returns; 0 or less returns at once without events.
class WaitSchedule {
 public:
  WaitSchedule();  // the schedule starts now
  void Wait(float seconds);

 private:
  QElapsedTimer clock_;
  qint64 dueNs_ = 0;  // since the start
};

// Keeps a handler from running inside itself, e.g. a poll tick that waits
// and meets the next tick inside the wait:
//   ReentryGuard guard(pollBusy_);
//   if (!guard.entered()) return;
class ReentryGuard {
 public:
  explicit ReentryGuard(bool& busy) : busy_(busy), entered_(!busy) {
    if (entered_) busy_ = true;
  }
  ~ReentryGuard() {
    if (entered_) busy_ = false;
  }
  ReentryGuard(const ReentryGuard&) = delete;
  ReentryGuard& operator=(const ReentryGuard&) = delete;
  bool entered() const { return entered_; }

 private:
  bool& busy_;
  bool entered_;
};

// ---- Text and values ----------------------------------------------------

// The n-th field (1 = first) of text split at separator; "" when there is
// none. With a quote character, a field that begins with it may hold the
// separator up to the next quote, and its quotes are removed. QChar() means
// the default: "|" as separator, no quote character. Comparisons are exact.
QString GetField(const QString& text, int n, QChar separator = QLatin1Char('|'),
                 QChar quote = QChar());

// The default when value is null (a database NULL or no value); an empty text
// or 0 is not null.
QVariant Nz(const QVariant& value, const QVariant& defaultValue = QVariant());

// ---- Windows ------------------------------------------------------------

// Keeps the window above the others without moving or sizing it.
void SetTopMost(QWidget* window);

inline constexpr quint8 kRemoveClose = 16;
inline constexpr quint8 kRemoveMinimize = 32;
inline constexpr quint8 kRemoveMaximize = 64;
// Removes the window's Close, Minimize and/or Maximize commands; null: nothing.
void RemoveSystemMenuItems(QWidget* window, quint8 flags);

// Window sizes of the system are twips: 15 twips per pixel at 96 dots per inch.
inline constexpr int kTwipsPerPixel = 15;
// Rounded to whole twips, then whole-number divided by the twips per pixel.
int TwipsToPixels(double twips);
// Windows colour value: red + 256 * green + 65536 * blue.
QColor WinColour(qint32 colour);
// The Windows colour value of a colour (its alpha is dropped).
qint32 ToWinColour(const QColor& colour);

// The background colours of every main and update window.
inline constexpr qint32 kGradientTop = 16777215;       // white
inline constexpr qint32 kGradientBottom = 12811264;    // red 0, green 124, blue 195
inline constexpr qint32 kNoGradientBand = -1;

// Vertical gradient from colour1 at the top to colour2 at the bottom. With
// colour0 >= 0 a top band of splitTwips runs from colour0 to colour1 first.
void PaintGradient(QPainter& painter, const QRect& rect, qint32 colour1, qint32 colour2,
                   qint32 colour0 = kNoGradientBand, qint32 splitTwips = 0);
// Clears the window and makes the gradient its background at its present
// size; callers repeat it when the window is resized.
void PaintGradient(QWidget* window, qint32 colour1, qint32 colour2,
                   qint32 colour0 = kNoGradientBand, qint32 splitTwips = 0);

// ---- Single instance ----------------------------------------------------

// Set when closing this instance must ask no question.
inline bool NoQuitPrompt = false;

// Called first thing when the main window loads. When another instance of
// programName runs for this user, asks it to restore and raise its main
// window, sets NoQuitPrompt and ends this process (exit code 0). Otherwise this
// instance takes the name and raises mainWindow when a later start asks; when
// the other instance does not answer this one starts normally.
void ActivatePrevInstance(QWidget* mainWindow, const QString& programName = QString());

// Folder of the system's local sockets with a trailing "/": $XDG_RUNTIME_DIR,
// else a private /tmp/orvane-<uid>/ (mode 0700, ours). "" when neither is usable.
QString RuntimeFolder();

// Listens on the local socket path, open to this user only, for as long as
// owner lives; a socket left there by a process that is gone is replaced.
// Each line a peer sends goes, trimmed, to answer, and what answer returns is
// written back (nothing when empty). False, with a word on standard error,
// when the socket cannot be made.
bool ServeLocalLines(const QString& path, QObject* owner,
                     const std::function<QByteArray(const QByteArray&)>& answer);

// ---- Help ---------------------------------------------------------------

// Commands of the help call.
inline constexpr qint32 HH_DISPLAY_TOPIC = 0;
inline constexpr qint32 HH_HELP_CONTEXT = 15;

// Where programs find their help: program folder + "help/index.html".
QString HelpFilePath();

// Opens our own HTML page for the help call: HH_HELP_CONTEXT opens
// "context-<data>.html" of the help folder when it exists, every other case
// "index.html". The help folder is the folder of helpFile when that is an
// .html page, else its "help/" subfolder (so program folder + "Orvane.chm"
// works too). Returns 1 when the page was handed on, 0 otherwise.
qint32 ShowHtmlHelp(QWidget* caller, const QString& helpFile, qint32 command, qint32 data);

}  // namespace mLibrary
