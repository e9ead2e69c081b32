#include "common/damaged_db.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "common/mlibrary.h"

namespace mDBOperations {

using localdb::Connection;

namespace {

// The file's bytes on the disk; false when it cannot be made so.
bool SyncFile(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// The journals a file may have beside it.
const char* const kJournalSuffixes[] = {"-wal", "-journal"};

// The kept name a check cut short gave the damaged file at path, which is
// still there under both; empty when there is none.
QString KeptNameOf(const QString& path) {
  const std::optional<mLibrary::FileIdentity> identity = mLibrary::IdentityOf(path);
  if (!identity) return QString();
  for (const QString& file : CarriedFiles(path))
    if (mLibrary::IdentityOf(file) == identity) return file;
  return QString();
}

// The name a damaged file is kept under once what it gives is carried:
// path + ".damaged-" + the date and time + kCarriedSuffix, with "-2", "-3",
// ... before the suffix when that is taken.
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

// A new file under a side name beside path, with the tables and what
// carried gives, in one transaction, and closed with no journal left: until
// it is renamed over the file, nothing reads it. Its name, empty on a
// failure (*error).
QString BuildCarriedFile(const QString& path, const QList<CarriedTable>& carried, const NewFileOpener& open,
                         int* moved, int* kept, localdb::DbError* error) {
  const QString side = QFileInfo(path).dir().filePath(mLibrary::SideName(QFileInfo(path).fileName()));
  bool ok = false;
  {
    Connection conn;
    ok = open(conn, side);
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

}  // namespace

void EndCheckHereWhenTestAsks(const char* step) {
  if (qEnvironmentVariable("ORVANE_TEST_END_CHECK_AT") == QLatin1String(step)) std::raise(SIGKILL);
}

bool ColumnsInFile(Connection& conn, const QString& table, QStringList* names) {
  QList<QVariantList> rows;
  if (!conn.Execute(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}, &rows)) return false;
  names->clear();
  for (const QVariantList& row : rows) names->append(row.value(0).toString().toLower());
  return true;
}

QList<CarriedTable> ReadableRows(const QString& path, const QList<TableColumns>& tables) {
  QList<CarriedTable> carried;
  Connection conn;
  if (!conn.OpenDamaged(path)) return carried;
  for (const TableColumns& wanted : tables) {
    QStringList present;
    if (!ColumnsInFile(conn, wanted.table, &present) || present.isEmpty()) continue;
    CarriedTable t{wanted.table, {}, {}};
    QStringList quoted;
    for (const QString& column : wanted.columns) {
      if (!present.contains(column.toLower())) continue;
      t.columns.append(column);
      quoted.append(localdb::QuoteName(column));
    }
    // A read that fails part way keeps the rows it gave before.
    conn.Execute(QStringLiteral("SELECT %1 FROM %2").arg(quoted.join(QStringLiteral(", ")), localdb::QuoteName(wanted.table)),
                 {}, &t.rows);
    carried.append(t);
  }
  return carried;
}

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

QString DamageText(const localdb::DbError& error, const QString& path) {
  return localdb::WithoutFile(error, path) + QStringLiteral(" [") + QString::number(error.number) +
         QLatin1Char(']');
}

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

bool HasJournal(const QString& file) {
  for (const char* suffix : kJournalSuffixes)
    if (QFileInfo(file + QLatin1String(suffix)).size() > 0) return true;
  return false;
}

bool RenameWithJournal(const QString& file, const QString& done) {
  if (!mLibrary::PlaceWithoutReplacing(file, done)) return false;
  for (const char* suffix : kJournalSuffixes)
    if (QFileInfo::exists(file + QLatin1String(suffix)))
      mLibrary::PlaceWithoutReplacing(file + QLatin1String(suffix), done + QLatin1String(suffix));
  mLibrary::SyncFolder(QFileInfo(file).dir().path());
  return true;
}

QStringList CarriedFiles(const QString& path) {
  const QFileInfo info(path);
  QStringList files;
  for (const QString& name : info.dir().entryList({info.fileName() + QStringLiteral(".damaged-*") + kCarriedSuffix},
                                                   QDir::Files))
    files.append(info.dir().filePath(name));
  return files;
}

DamagedFileOutcome ReplaceDamagedFile(const QString& path, const localdb::DbError& fault,
                                      const QList<TableColumns>& tables, const NewFileOpener& open) {
  DamagedFileOutcome out;
  const QString shown = localdb::DisplayPath(path);
  const QString folder = QFileInfo(path).absolutePath();
  // The new file is whole before the damaged one leaves its name, and the
  // name never stands empty: a check cut short at any step leaves the
  // damaged file in place, checked again at the next start.
  // A check cut short after the damaged file took its kept name left it
  // under both names, its journal maybe beside the kept one: that name is
  // taken again, and the rows are read with the journal where it lies.
  const QString keptName = KeptNameOf(path);
  const QList<CarriedTable> carried = ReadableRows(!keptName.isEmpty() && HasJournal(keptName) ? keptName : path, tables);
  localdb::DbError buildError;
  const QString side = BuildCarriedFile(path, carried, open, &out.carried, &out.notCarried, &buildError);
  if (side.isEmpty()) {
    out.failure = QStringLiteral("%1 is damaged (%2), and the new file for what it still holds cannot be made: %3")
                      .arg(shown, DamageText(fault, path), DamageText(buildError, path));
    return out;
  }
  EndCheckHereWhenTestAsks("side-made");

  const QString damaged = keptName.isEmpty() ? DamagedName(path) : keptName;
  mLibrary::FileError moveError;
  if (keptName.isEmpty() && !KeepUnderName(path, damaged, &moveError)) {
    localdb::RemoveDatabaseFile(side);
    out.failure = QStringLiteral("%1 is damaged (%2) and cannot be set aside as %3: %4")
                      .arg(shown, DamageText(fault, path), localdb::DisplayPath(damaged), moveError.Text());
    return out;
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
  mLibrary::SyncFolder(folder);
  EndCheckHereWhenTestAsks("journal-aside");
  // One step: the new file takes the name the damaged one had.
  if (::rename(QFile::encodeName(side).constData(), QFile::encodeName(path).constData()) != 0) {
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    QFile::remove(side);
    out.failure = QStringLiteral("%1 is damaged (%2): it is kept as %3 too, but the new file cannot take its place: %4")
                      .arg(shown, DamageText(fault, path), localdb::DisplayPath(damaged), why);
    return out;
  }
  mLibrary::SyncFolder(folder);
  EndCheckHereWhenTestAsks("replaced");
  // Its rows were read with its journal: a kept file with a journal of its
  // own is read again only when a check was cut before this step.
  out.kept = damaged;
  if (HasJournal(damaged) && RenameWithJournal(damaged, damaged + kReadSuffix)) out.kept += kReadSuffix;
  return out;
}

}  // namespace mDBOperations
