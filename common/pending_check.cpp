// The monitor's check of Pending.dat at its start, before any back-end runs
// (CheckPendingDb in pending_charges.h).
#include "common/pending_charges.h"

#include <QDir>
#include <QFileInfo>

#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/pending_file.h"

namespace mDBOperations {

using localdb::Connection;
using namespace pendingfile;

namespace {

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

// The records of file that still have a local log (the log of a written
// charge went with its record) and its end marks, carried into the file at
// the path; then file and its journal take the name done, so that nothing
// reads them again. What is to be told, "" for nothing; a file whose
// records cannot be carried now keeps its name, for the next start.
QString PutBackRecordsOf(const QString& file, const QString& done) {
  const QString path = PendingDbPath();
  QList<CarriedTable> carried = ReadableRows(file, PendingTableColumns());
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

// Kept damaged files with a journal of their own beside them, other than
// skip: a check of an earlier build, cut after it moved the journal there,
// left records in that journal alone, which the next check did not read.
// Their records that still have a local log, and their end marks, read with
// the journal, are carried into the file at path; then the file and its
// journal take kReadSuffix, so that nothing reads them again. What is to be
// told, "" for nothing.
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

  const DamagedFileOutcome outcome = ReplaceDamagedFile(path, fault, PendingTableColumns(), OpenPendingFile);
  if (!outcome.failure.isEmpty()) return outcome.failure;
  const int moved = outcome.carried;
  const int kept = outcome.notCarried;
  QString text = QStringLiteral("%1 was damaged (%2): it is kept as %3")
                     .arg(localdb::DisplayPath(path), DamageText(fault, path), localdb::DisplayPath(outcome.kept));
  if (moved > 0)
    text += QStringLiteral(", and the %1 waiting records it still held are in a new %2")
                .arg(moved)
                .arg(localdb::DisplayPath(path));
  if (kept > 0) text += QStringLiteral("; %1 records stay in it only").arg(kept);
  const QString putBack = PutBackKeptRecords(outcome.kept);
  if (!putBack.isEmpty()) text += QStringLiteral("\n") + putBack;
  return text;
}

}  // namespace mDBOperations
