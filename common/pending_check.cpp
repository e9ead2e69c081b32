// The monitor's check of Pending.dat at its start, before any back-end runs
// (CheckPendingDb in pending_charges.h).
#include "common/pending_charges.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/pending_file.h"

namespace mDBOperations {

using localdb::Connection;
using namespace pendingfile;

namespace {

// Tests end the process at a step of the check, as a kill or a power cut would.
void EndCheckHereWhenTestAsks(const char* step) {
  if (qEnvironmentVariable("ORVANE_TEST_END_CHECK_AT") == QLatin1String(step)) std::raise(SIGKILL);
}

// The file's bytes on the disk; false when it cannot be made so.
bool SyncFile(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// What a damaged file still gives of one table: the columns of the list it
// has, and its rows as far as they can be read.
struct CarriedTable {
  QString table;
  QStringList columns;
  QList<QVariantList> rows;
};

QList<CarriedTable> ReadableRows(const QString& path) {
  QList<CarriedTable> carried;
  Connection conn;
  if (!conn.OpenDamaged(path)) return carried;
  for (const QString& table : PendingTables()) {
    QStringList present;
    if (!ColumnsInFile(conn, table, &present) || present.isEmpty()) continue;
    CarriedTable t{table, {}, {}};
    QStringList quoted;
    for (const PendingColumn* c : ColumnsOf(table)) {
      if (!present.contains(QString::fromLatin1(c->name).toLower())) continue;
      t.columns.append(QLatin1String(c->name));
      quoted.append(localdb::QuoteName(QLatin1String(c->name)));
    }
    // A read that fails part way keeps the rows it gave before.
    conn.Execute(QStringLiteral("SELECT %1 FROM %2").arg(quoted.join(QStringLiteral(", ")), localdb::QuoteName(table)),
                 {}, &t.rows);
    carried.append(t);
  }
  return carried;
}

// The records carried into conn, in one transaction: a row conn already
// holds (a back-end made one meanwhile) stays out. How many went in
// (*notCarried: how many stayed out); -1 when the transaction failed, and
// then nothing went in.
int CarryRows(Connection& conn, const QList<CarriedTable>& carried, int* notCarried) {
  int count = 0;
  if (!conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) return -1;
  for (const CarriedTable& t : carried) {
    if (t.columns.isEmpty() || t.rows.isEmpty()) continue;
    QStringList quoted, marks;
    for (const QString& c : t.columns) {
      quoted.append(localdb::QuoteName(c));
      marks.append(QStringLiteral("?"));
    }
    const QString sql = QStringLiteral("INSERT OR IGNORE INTO %1 (%2) VALUES (%3)")
                            .arg(localdb::QuoteName(t.table), quoted.join(QStringLiteral(", ")),
                                 marks.join(QStringLiteral(", ")));
    for (const QVariantList& row : t.rows) {
      if (!conn.Execute(sql, row)) {
        conn.Rollback();
        return -1;
      }
      if (conn.RowsAffected() == 1)
        ++count;
      else
        ++*notCarried;
    }
  }
  EndCheckHereWhenTestAsks("rows-carried");
  if (!conn.Execute(QStringLiteral("COMMIT"))) {
    conn.Rollback();
    return -1;
  }
  return count;
}

// The journals a file may have beside it.
const char* const kJournalSuffixes[] = {"-wal", "-journal"};

// The name a damaged file is kept under once what it gives is carried:
// path + ".damaged-" + the date and time + kCarriedSuffix, with "-2", "-3",
// ... before the suffix when that is taken.
const QString kCarriedSuffix = QStringLiteral(".carried");
QString DamagedName(const QString& path) {
  const QString base = path + QStringLiteral(".damaged-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString name = base;
  const auto taken = [](const QString& n) {
    for (const QString& s : {QString(), QStringLiteral("-wal"), QStringLiteral("-journal"), kCarriedSuffix,
                             kCarriedSuffix + QStringLiteral("-wal"), kCarriedSuffix + QStringLiteral("-journal")})
      if (QFileInfo::exists(n + s)) return true;
    return false;
  };
  for (int n = 2; taken(name); ++n) name = base + QStringLiteral("-%1").arg(n);
  return name + kCarriedSuffix;
}

// Side files of checks cut short (".Pending.dat.<machine>.<pid>.<start>.<random>")
// whose process is gone; their journals with them.
void RemoveLeftSideFiles(const QString& path) {
  const QFileInfo info(path);
  const QString prefix = QLatin1Char('.') + info.fileName() + QLatin1Char('.');
  QDir folder = info.dir();
  for (const QString& name : folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System)) {
    const QStringList parts = name.mid(prefix.size()).split(QLatin1Char('.'));
    if (parts.size() != 4 || parts[3].contains(QLatin1Char('-'))) continue;
    if (!mLibrary::SideOwnerGone(parts[0], parts[1].toLongLong(), parts[2].toLongLong())) continue;
    localdb::RemoveDatabaseFile(folder.filePath(name));
  }
}

// A new file under a side name beside path, with the tables and what
// carried gives, in one transaction committed with full sync, and closed
// with no journal left: until it is renamed over the file, nothing reads it.
// Its name, empty on a failure (*error).
QString BuildCarriedFile(const QString& path, const QList<CarriedTable>& carried, int* moved, int* kept,
                         localdb::DbError* error) {
  const QString side = QFileInfo(path).dir().filePath(mLibrary::SideName(QFileInfo(path).fileName()));
  bool ok = false;
  {
    Connection conn;
    ok = OpenPendingFile(conn, side);
    if (ok) {
      EndCheckHereWhenTestAsks("side-begun");
      *moved = CarryRows(conn, carried, kept);
      ok = *moved >= 0;
    }
    if (!ok) *error = conn.LastError();
  }
  // The last connection's close folds the journal into the file and removes it.
  if (ok && (QFileInfo::exists(side + QStringLiteral("-wal")) || !SyncFile(side))) {
    ok = false;
    *error = localdb::DbError{localdb::kErrClosed, QStringLiteral("the new file could not be made whole on the disk")};
  }
  if (!ok) {
    localdb::RemoveDatabaseFile(side);
    return QString();
  }
  return side;
}

// The damaged file at path kept under the name damaged as well: a second
// name of the same file, or a whole copy where the folder takes no link.
bool KeepUnderName(const QString& path, const QString& damaged, mLibrary::FileError* error) {
  if (::link(QFile::encodeName(path).constData(), QFile::encodeName(damaged).constData()) == 0) return true;
  return mLibrary::PlaceFileWithCopy(path, damaged, {}, error);
}

// The local log of a record put back: in its place in Pending/, or moved
// back there from OrphanedLogFolder (where a back-end's start put it when
// the record was missing). False when there is none.
bool FindLocalLog(qint32 key) {
  const QString path = SessionLogPath(-key);
  if (localdb::IsNormalFile(path)) return true;
  const QString orphan = OrphanedLogFolder() + path.section(QLatin1Char('/'), -1);
  if (!localdb::IsNormalFile(orphan) || !mLibrary::PlaceWithoutReplacing(orphan, path)) return false;
  const QString journal = orphan + QStringLiteral("-journal");
  if (QFileInfo::exists(journal)) mLibrary::PlaceWithoutReplacing(journal, path + QStringLiteral("-journal"));
  return true;
}

// file takes the name done, its journal with it; false when it keeps its name.
bool RenameWithJournal(const QString& file, const QString& done) {
  if (!mLibrary::PlaceWithoutReplacing(file, done)) return false;
  for (const char* suffix : kJournalSuffixes)
    if (QFileInfo::exists(file + QLatin1String(suffix)))
      mLibrary::PlaceWithoutReplacing(file + QLatin1String(suffix), done + QLatin1String(suffix));
  mLibrary::SyncFolder(QFileInfo(file).dir().path());
  return true;
}

// The records of file that still have a local log (the log of a written
// charge went with its record) and its end marks, carried into the file at
// the path; then file and its journal take the name done, so that nothing
// reads them again. What is to be told, "" for nothing; a file whose
// records cannot be carried now keeps its name, for the next start.
QString PutBackRecordsOf(const QString& file, const QString& done) {
  const QString path = PendingDbPath();
  QList<CarriedTable> carried = ReadableRows(file);
  int rows = 0;
  for (CarriedTable& t : carried) {
    const qsizetype key = t.columns.indexOf(QStringLiteral("Key"));
    if (t.table == QLatin1String("PendingCharge"))
      t.rows.removeIf([key](const QVariantList& row) { return key < 0 || !FindLocalLog(row.value(key).toInt()); });
    rows += int(t.rows.size());
  }
  int moved = 0;
  int kept = 0;
  if (rows > 0) {
    Connection conn;
    conn.SetBusyTimeout(localdb::kShortBusyTimeoutMs);
    if (!OpenPendingFile(conn, path) || (moved = CarryRows(conn, carried, &kept)) < 0)
      return QStringLiteral("The waiting records of %1 cannot be put back into %2 now: %3")
          .arg(localdb::DisplayPath(file), localdb::DisplayPath(path), DamageText(conn.LastError(), path));
  }
  EndCheckHereWhenTestAsks("put-back");
  if (!RenameWithJournal(file, done) || moved == 0) return QString();
  return QStringLiteral("%1 waiting records that were kept only in %2 are back in %3; it is now %4")
      .arg(moved)
      .arg(localdb::DisplayPath(file), localdb::DisplayPath(path), localdb::DisplayPath(done));
}

// Files an earlier check set aside under a name without kCarriedSuffix: it
// renamed the damaged file first and carried its rows after, one by one, so
// a cut check left records in them only. They are put back
// (PutBackRecordsOf) and take the suffix. What is to be told, "" for nothing.
QString PutBackSetAsideRecords() {
  const QString path = PendingDbPath();
  const QFileInfo info(path);
  const QDir folder = info.dir();
  QStringList told;
  for (const QString& name : folder.entryList({info.fileName() + QStringLiteral(".damaged-*")}, QDir::Files)) {
    if (name.contains(kCarriedSuffix) || name.endsWith(QStringLiteral("-wal")) ||
        name.endsWith(QStringLiteral("-journal")) || name.endsWith(QStringLiteral("-shm")))
      continue;
    const QString file = folder.filePath(name);
    const QString text = PutBackRecordsOf(file, file + kCarriedSuffix);
    if (!text.isEmpty()) told.append(text);
  }
  return told.join(QLatin1Char('\n'));
}

bool HasJournal(const QString& file) {
  for (const char* suffix : kJournalSuffixes)
    if (QFileInfo(file + QLatin1String(suffix)).size() > 0) return true;
  return false;
}

// The kept names of damaged files: path + ".damaged-..." + kCarriedSuffix.
QStringList CarriedFiles(const QString& path) {
  const QFileInfo info(path);
  QStringList files;
  for (const QString& name : info.dir().entryList({info.fileName() + QStringLiteral(".damaged-*") + kCarriedSuffix},
                                                   QDir::Files))
    files.append(info.dir().filePath(name));
  return files;
}

// The kept name a check cut short gave the damaged file at path, which is
// still there under both; empty when there is none.
QString KeptNameOf(const QString& path) {
  const std::optional<mLibrary::FileIdentity> identity = mLibrary::IdentityOf(path);
  if (!identity) return QString();
  for (const QString& file : CarriedFiles(path))
    if (mLibrary::IdentityOf(file) == identity) return file;
  return QString();
}

// Kept damaged files with a journal of their own beside them, other than
// skip: a check of an earlier build, cut after it moved the journal there,
// left records in that journal alone, which the next check did not read.
// Their records that still have a local log, and their end marks, read with
// the journal, are carried into the file at path; then the file and its
// journal take kReadSuffix, so that nothing reads them again. What is to be
// told, "" for nothing.
const QString kReadSuffix = QStringLiteral(".read");
QString PutBackJournalledRecords(const QString& skip) {
  const QString path = PendingDbPath();
  const std::optional<mLibrary::FileIdentity> live = mLibrary::IdentityOf(path);
  QStringList told;
  for (const QString& file : CarriedFiles(path)) {
    if (file == skip || !HasJournal(file) || mLibrary::IdentityOf(file) == live) continue;
    const QString done = file + kReadSuffix;
    const QString text = PutBackRecordsOf(file, done);
    if (!text.isEmpty()) told.append(text);
  }
  return told.join(QLatin1Char('\n'));
}

// Both put-backs of kept files, but for skip; what is to be told.
QString PutBackKeptRecords(const QString& skip = QString()) {
  QStringList told;
  for (const QString& text : {PutBackSetAsideRecords(), PutBackJournalledRecords(skip)})
    if (!text.isEmpty()) told.append(text);
  return told.join(QLatin1Char('\n'));
}

}  // namespace

QString CheckPendingDb() {
  const QString path = PendingDbPath();
  RemoveLeftSideFiles(path);
  if (!localdb::IsNormalFile(path)) return PutBackKeptRecords();
  localdb::DbError fault;
  {
    Connection conn;
    // The monitor's start waits no longer than this for a file in use.
    conn.SetBusyTimeout(localdb::kShortBusyTimeoutMs);
    if (!conn.Open(path, localdb::Journal::AsIs)) {
      fault = conn.LastError();
    } else if (localdb::QuickCheck(conn, &fault)) {
      // Whole: an older layout gets what it lacks. A file that refuses it
      // refuses the back-ends' writes too, which they tell as they meet it.
      if (!BringUpToDate(conn) && !conn.LastError().IsBusy())
        return QStringLiteral("%1 cannot be brought up to date: %2")
            .arg(localdb::DisplayPath(path), DamageText(conn.LastError(), path));
      conn.Close();
      return PutBackKeptRecords();
    }
  }
  if (fault.IsBusy()) return QString();

  // The new file is whole before the damaged one leaves its name, and the
  // name never stands empty: a check cut short at any step leaves the
  // damaged file in place, checked again at the next start.
  // A check cut short after the damaged file took its kept name left it
  // under both names, its journal maybe beside the kept one: that name is
  // taken again, and the rows are read with the journal where it lies.
  const QString keptName = KeptNameOf(path);
  const QList<CarriedTable> carried = ReadableRows(!keptName.isEmpty() && HasJournal(keptName) ? keptName : path);
  int moved = 0;
  int kept = 0;
  localdb::DbError buildError;
  const QString side = BuildCarriedFile(path, carried, &moved, &kept, &buildError);
  if (side.isEmpty())
    return QStringLiteral("%1 is damaged (%2), and the new file for what it still holds cannot be made: %3")
        .arg(localdb::DisplayPath(path), DamageText(fault, path), DamageText(buildError, path));
  EndCheckHereWhenTestAsks("side-made");

  const QString damaged = keptName.isEmpty() ? DamagedName(path) : keptName;
  mLibrary::FileError moveError;
  if (keptName.isEmpty() && !KeepUnderName(path, damaged, &moveError)) {
    localdb::RemoveDatabaseFile(side);
    return QStringLiteral("%1 is damaged (%2) and cannot be set aside as %3: %4")
        .arg(localdb::DisplayPath(path), DamageText(fault, path), localdb::DisplayPath(damaged), moveError.Text());
  }
  EndCheckHereWhenTestAsks("damaged-kept");
  // Its journal goes with it, or, when empty, goes: beside the new file it
  // would be applied to that one. The shared-memory index is no data.
  QFile::remove(path + QStringLiteral("-shm"));
  for (const char* suffix : kJournalSuffixes) {
    const QString journal = path + QLatin1String(suffix);
    if (QFileInfo(journal).size() == 0)
      QFile::remove(journal);
    else if (QFileInfo::exists(journal))
      mLibrary::PlaceWithoutReplacing(journal, damaged + QLatin1String(suffix));
  }
  mLibrary::SyncFolder(localdb::LocalDataFolder());
  EndCheckHereWhenTestAsks("journal-aside");
  // One step: the new file takes the name the damaged one had.
  if (::rename(QFile::encodeName(side).constData(), QFile::encodeName(path).constData()) != 0) {
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    QFile::remove(side);
    return QStringLiteral("%1 is damaged (%2): it is kept as %3 too, but the new file cannot take its place: %4")
        .arg(localdb::DisplayPath(path), DamageText(fault, path), localdb::DisplayPath(damaged), why);
  }
  mLibrary::SyncFolder(localdb::LocalDataFolder());
  EndCheckHereWhenTestAsks("replaced");
  // Its rows were read with its journal: a kept file with a journal of its
  // own is read again only when a check was cut before this step.
  QString keptNow = damaged;
  if (HasJournal(damaged) && RenameWithJournal(damaged, damaged + kReadSuffix)) keptNow += kReadSuffix;

  QString text = QStringLiteral("%1 was damaged (%2): it is kept as %3")
                     .arg(localdb::DisplayPath(path), DamageText(fault, path), localdb::DisplayPath(keptNow));
  if (moved > 0)
    text += QStringLiteral(", and the %1 waiting records it still held are in a new %2")
                .arg(moved)
                .arg(localdb::DisplayPath(path));
  if (kept > 0) text += QStringLiteral("; %1 records stay in it only").arg(kept);
  const QString putBack = PutBackKeptRecords(damaged);
  if (!putBack.isEmpty()) text += QStringLiteral("\n") + putBack;
  return text;
}

}  // namespace mDBOperations
