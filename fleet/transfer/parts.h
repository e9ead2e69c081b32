// What the files of the fleet transfer (fleet/transfer/*.cpp) share: paths,
// what lies at a path, the names of logs and side entries, and the texts of
// database failures. One class, Transfer, is split over those files by phase.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "fleet/transfer/transfer.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"

namespace fleettransfer::parts {

namespace fs = std::filesystem;

inline const QString kDbName = QLatin1String(settingskeys::kFleetDbFileName);
inline const QString kLogName = QStringLiteral("Log");

inline QByteArray Native(const QString& path) { return QFile::encodeName(path); }

inline fs::path FsPath(const QString& path) { return fs::path(Native(path).toStdString()); }

inline QString NoSlash(const QString& folder) {
  return folder.size() > 1 && folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder;
}

inline QString LogName(qint64 id) { return QStringLiteral("%1.dat").arg(id, 7, 10, QLatin1Char('0')); }

using Identity = mLibrary::FileIdentity;
using mLibrary::IdentityOf;

// What lies at a path, the path's last part not followed.
struct Entry {
  int error = 0;  // errno of lstat; ENOENT: nothing there
  bool link = false, file = false, folder = false;
  mode_t mode = 0;
  qint64 size = 0;
};

inline Entry LookAt(const QString& path) {
  struct stat st {};
  Entry e;
  if (::lstat(Native(path).constData(), &st) != 0) {
    e.error = errno;
    return e;
  }
  e.link = S_ISLNK(st.st_mode);
  e.file = S_ISREG(st.st_mode);
  e.folder = S_ISDIR(st.st_mode);
  e.mode = st.st_mode & 0777;
  e.size = st.st_size;
  return e;
}

// The mode of path (followed), or fallback.
inline mode_t ModeOf(const QString& path, mode_t fallback) {
  struct stat st {};
  return ::stat(Native(path).constData(), &st) == 0 ? (st.st_mode & 0777) : fallback;
}

// Something other than what the transfer may write over: a link (never
// written through) or an entry of the wrong kind. 0 when the way is clear.
inline int InTheWay(const Entry& e, bool folder, QString* reason) {
  if (e.error == ENOENT) return 0;
  if (e.error != 0) return e.error;
  if (e.link) {
    *reason = QStringLiteral("is a link; nothing is written through it");
    return ELOOP;
  }
  if (folder ? !e.folder : !e.file) {
    *reason = folder ? QStringLiteral("is not a folder") : QStringLiteral("is not a regular file");
    return folder ? ENOTDIR : EEXIST;
  }
  return 0;
}

// A journal, WAL or shared-memory file of a database in the same folder: it
// goes with its database and is never copied on its own (a stale journal
// beside another file of that name would be applied to it).
inline bool IsCompanion(const QString& name) {
  for (const char* suffix : {"-journal", "-wal", "-shm"})
    if (name.endsWith(QLatin1String(suffix)) &&
        name.chopped(static_cast<qsizetype>(std::strlen(suffix))).endsWith(QLatin1String(".dat")))
      return true;
  return false;
}

inline bool IsDatabaseName(const QString& name) { return name.endsWith(QLatin1String(".dat")); }

// How a file of the fleet is read for its copy: a database through the
// engine's handle, so that no lock of this process's connections drops.
inline mLibrary::CopyOf KindOf(const QString& path) {
  return IsDatabaseName(QFileInfo(path).fileName()) ? mLibrary::CopyOf::Database : mLibrary::CopyOf::File;
}

// The base names given to side entries (mLibrary::SideName) here, besides
// the copies' side files: the staging folder of the logs, the place markers
// and the probe of the destination.
inline const QString kPlaceMarker = QStringLiteral("orvane-place");
inline const QString kLogMarker = QStringLiteral("orvane-place-log");
inline const QString kProbe = QStringLiteral("orvane-probe");
// A staging folder's marker once moved out beside it (StagedMarker).
inline const QString kStaged = QStringLiteral("orvane-staged");

// A staging folder carries a marker of its own name inside: the sweep of
// leftovers removes such a folder only while the marker is there. The
// marker stays until the folder has become Log/ (then it goes from Log/,
// where the sweep knows its name as well) or its files have taken their
// places. MarkStaging gives 0 or the errno of the failure.
int MarkStaging(const QString& folder);
QString StagingMarker(const QString& folder);
// Before the folder goes, its marker moves out beside it to this name
// (kStaged with the folder's owner and random letters): a folder whose
// removal was cut short is still known by it, and both go in the sweep.
QString StagedMarker(const QString& folder);
// The staging folder a moved-out marker names.
QString StagingOf(const QString& stagedMarker);
// The staging folders in folder of transfers of other PCs (which only
// they sweep), each with its PC (the host its marker names) and since when.
QStringList OtherPcsStaging(const QString& folder);

// The side tables of the rows a merge inserted (each by the number of its
// run) and of the runs (their owner and source folder), and the base name of
// the pair files of rows the destination held (their values before the merge
// and their own logs' identities); a log of those rows set aside has the
// pair's side name with its own name as base.
inline const QString kInsertedTable = QStringLiteral("TransferInserted");
inline const QString kRunsTable = QStringLiteral("TransferRuns");
inline const QString kHeldPair = QStringLiteral("orvane-held");

// The marks a run leaves in the Log/ of the fleet it merges into, named by
// its owner text (".orvane-done.<owner>"): "done" once its location is
// saved, before a merge-move removes its source (its records are then a
// completed run's, whoever finds them; it lists the run's pair files, one
// name a line); "taken" once another PC took its charges back (the run, if
// it still runs, fails at its next window or before its save).
inline const QString kDoneMark = QStringLiteral("orvane-done");
inline const QString kTakenMark = QStringLiteral("orvane-taken");
// Whether name in a Log/ is a log set aside whose pair is still there.
bool AsideWithPair(const QString& folder, const QString& name);

// What a merge's passes (merge.cpp) and its run's records
// (records.cpp) share. The log of a source charge:
inline QString SourceLog(const QString& src, qint64 id) {
  return src + kLogName + QLatin1Char('/') + LogName(id);
}

// The identity and change time of what lies at a path (not followed): the
// change time tells a file put there in another's stead, even one that got
// the freed inode number again.
struct Mark {
  quint64 device = 0, inode = 0;
  qint64 changed = -1;  // nothing there
  bool operator==(const Mark&) const = default;
};

inline Mark MarkOf(const QString& path) {
  struct stat st {};
  if (::lstat(Native(path).constData(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Notes how long the destination was write-locked, for the longest hold.
void NoteHold(qint64 ns);
// Between two windows of a sweep, a take-over or a take-back: the write lock
// left free for a moment, so that a writer waiting for it (its busy wait
// polls) gets it before the next window.
void LetOthersIn();
constexpr int kLetOthersInMs = 10;

// Why a transfer stops at a claim whose owner runs (mLibrary::ClaimAt):
// whose it is, since when, and what to do when that PC runs no transfer.
QString Claimed(const QString& path);
// A PC as a refusal names it: "the PC <host>", or for a record without a
// host from another machine "a PC of an earlier build (machine id <id>)".
QString PcNamed(const QString& machine, const QString& host);

// A charge log's name: seven or more digits and ".dat".
inline bool IsLogName(const QString& name) {
  static const QRegularExpression log(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{7,}\\.dat")));
  return log.match(name).hasMatch();
}

// What a merge into a fleet keeps in its Log/ while it runs, and what a
// kill may leave there: a pair file, a log set aside, a run's mark, a claim
// at a log's name. A fleet's copy leaves them where they were made.
inline bool MergeRecord(const QString& path) {
  static const QRegularExpression aside(QRegularExpression::anchoredPattern(QStringLiteral("\\.[0-9]{7,}\\.dat\\..+")));
  const QString name = QFileInfo(path).fileName();
  const auto marked = [&name](const QString& kind) { return name.startsWith(QLatin1Char('.') + kind + QLatin1Char('.')); };
  return marked(kHeldPair) || marked(kDoneMark) || marked(kTakenMark) || aside.match(name).hasMatch() ||
         (IsLogName(name) && mLibrary::ClaimAt(path) != mLibrary::Claim::None);
}

// A charge date as the files store it ("yyyy-MM-dd HH:mm:ss"). Stored text
// of that shape is taken as it is: parsing a date asks for the time zone.
inline QVariant StoredDate(const QVariant& value) {
  const QString text = value.toString();
  const auto digitsAt = [&text](std::initializer_list<int> at) {
    for (int i : at)
      if (!text.at(i).isDigit()) return false;
    return true;
  };
  if (value.typeId() == QMetaType::QString && text.size() == 19 && text.at(4) == u'-' &&
      text.at(7) == u'-' && text.at(10) == u' ' && text.at(13) == u':' && text.at(16) == u':' &&
      digitsAt({0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}))
    return value;
  const QDateTime when = localdb::DateFromStored(value);
  return when.isValid() ? QVariant(localdb::DateToStored(when)) : value;
}

// The key a charge is paired by: its battery and date, as the files store them.
inline size_t KeyOf(const QVariant& model, const QVariant& serno, const QVariant& date) {
  return qHashMulti(0, model.toString(), serno.toString(), StoredDate(date).toString());
}

// A whole copy of from at to: over what is there (replace), or only where
// nothing is (EEXIST otherwise), placed by *way. whole runs once the copy is
// whole, before it takes its place; the digest of the bytes copied is known
// by then (*digest, when asked).
inline bool CopyWhole(bool replace, const QString& from, const QString& to, mLibrary::FileError* error,
                      mLibrary::PlaceWay* way, const std::function<void()>& whole = {},
                      QByteArray* digest = nullptr) {
  return replace ? mLibrary::ReplaceFileWithCopy(from, to, whole, error, KindOf(from), digest)
                 : mLibrary::PlaceFileWithCopy(from, to, whole, error, KindOf(from), way, digest);
}

// "path: the engine's words", as the failures of files read.
inline QString DbFailure(const QString& path, const localdb::DbError& error) {
  return path + QStringLiteral(": ") + localdb::WithoutFile(error, path);
}

// A destination database that cannot be merged into as it is: one that is
// no database or a damaged or cut-short one is named as such, with what to
// do; other failures (busy, read only) say what the engine says.
// An empty file at the database's name: what a transfer killed between
// making its claim there and writing it leaves.
inline QString EmptyTarget(const QString& path) {
  return path + QStringLiteral(" is an empty file, most likely left by a transfer that was interrupted: remove it "
                               "and run again");
}

inline QString TargetFailure(const QString& path, const localdb::DbError& error) {
  if (error.number != 11 && error.number != 26) return DbFailure(path, error);
  if (const Entry e = LookAt(path); e.file && e.size == 0) return EmptyTarget(path);
  return QStringLiteral("%1 is not a whole fleet database (%2). Remove it, or choose another folder.")
      .arg(path, localdb::WithoutFile(error, path));
}

}  // namespace fleettransfer::parts
