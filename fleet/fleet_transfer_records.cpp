// A merge's records of its run, kept so that a run killed part-way can be
// completed: the entries of the rows it inserted and its row in the runs'
// table, the sweep's part in the records of runs that are gone, and the
// refusal of a fleet that holds another merge's records.
#include <QElapsedTimer>
#include <QSysInfo>

#include "fleet/fleet_transfer_records.h"

namespace fleettransfer {

using namespace parts;

namespace {

// The merges of this process that run, by their owner text: an entry of
// this process of another run is one of a run that ended.
QSet<QString>& LiveRuns() {
  static QSet<QString> runs;
  return runs;
}

QString ThisProcess() {
  const qint64 pid = ::getpid();
  return QStringLiteral("%1.%2.%3").arg(mLibrary::SideMachine()).arg(pid).arg(mLibrary::ProcessStartTime(pid));
}

// Whether the run that wrote an entry is proved gone, as the sweep proves
// the owner of a side name; an owner of no known form counts as running.
bool OwnerGone(const QString& owner) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral("([0-9A-Za-z_-]+)\\.([0-9]+)\\.(-?[0-9]+)\\.[0-9a-z]{%1}").arg(mLibrary::kSideRandomLength)));
  const QRegularExpressionMatch m = form.match(owner);
  if (!m.hasMatch()) return false;
  if (owner.startsWith(ThisProcess() + QLatin1Char('.'))) return !LiveRuns().contains(owner);
  return mLibrary::SideOwnerGone(m.captured(1), m.captured(2).toLongLong(), m.captured(3).toLongLong());
}

// The entries of this PC's runs into fleet that are gone and completed (the
// location is saved there): they go, with the runs' rows; the tables once
// empty. A busy file keeps them for a later run.
void DropEndedEntries(const QString& fleet) {
  QList<QVariantList> rows;
  // Looked at first without writing: a file without them is left as it is.
  {
    localdb::Connection look;
    if (!LookAt(fleet + kDbName).file || !look.OpenReadOnly(fleet + kDbName) ||
        !look.Execute(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?"),
                      {kInsertedTable}, &rows) ||
        rows.value(0).value(0).toInt() == 0)
      return;
  }
  localdb::Connection conn;
  if (!conn.Open(fleet + kDbName, localdb::Journal::Shared) ||
      !conn.Execute(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = 'Owner'"),
                    {kInsertedTable}, &rows))
    return;
  // Earlier builds wrote the owner on every entry.
  const bool earlier = rows.value(0).value(0).toInt() > 0;
  if (!conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) return;
  const QString owners = earlier ? QStringLiteral("SELECT DISTINCT Owner, Owner FROM %1").arg(kInsertedTable)
                                 : QStringLiteral("SELECT Run, Owner FROM %1").arg(kRunsTable);
  bool ok = conn.Execute(owners, {}, &rows);
  const QList<QVariantList> runs = rows;
  for (const QVariantList& run : runs) {
    if (!ok || !OwnerGone(run.value(1).toString())) continue;
    ok = conn.Execute(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(kInsertedTable, earlier ? "Owner" : "Run"),
                      {run.value(0)}) &&
         (earlier || conn.Execute(QStringLiteral("DELETE FROM %1 WHERE Run = ?").arg(kRunsTable), {run.value(0)}));
  }
  ok = ok && conn.Execute(QStringLiteral("SELECT COUNT(*) FROM %1").arg(kInsertedTable), {}, &rows);
  if (ok && rows.value(0).value(0).toLongLong() == 0)
    ok = conn.Execute(QStringLiteral("DROP TABLE %1").arg(kInsertedTable)) &&
         conn.Execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(kRunsTable));
  if (!ok || !conn.Execute(QStringLiteral("COMMIT"))) conn.Execute(QStringLiteral("ROLLBACK"));
}

}  // namespace

bool parts::SameFolder(const QString& a, const QString& b) {
  if (a == b) return true;
  const std::optional<Identity> x = IdentityOf(a), y = IdentityOf(b);
  return x && y && *x == *y;
}

QRegularExpressionMatch parts::OwnerParts(const QString& owner) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral("([0-9A-Za-z_-]+)\\.([0-9]+)\\.(-?[0-9]+)\\.[0-9a-z]{%1}").arg(mLibrary::kSideRandomLength)));
  return form.match(owner);
}

RunIs parts::Classify(const QString& owner) {
  const QRegularExpressionMatch m = OwnerParts(owner);
  if (!m.hasMatch()) return RunIs::Running;
  if (m.captured(1) != mLibrary::SideMachine()) return RunIs::OtherPc;
  return OwnerGone(owner) ? RunIs::Gone : RunIs::Running;
}

bool parts::ListEntries(localdb::Connection& conn, bool* earlier, QList<QVariantList>* rows) {
  *earlier = false;
  if (!conn.Execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN (?, ?)"),
                    {kInsertedTable, kRunsTable}, rows))
    return false;
  bool inserted = false, runs = false;
  for (const QVariantList& row : std::as_const(*rows)) {
    inserted = inserted || row.value(0).toString() == kInsertedTable;
    runs = runs || row.value(0).toString() == kRunsTable;
  }
  rows->clear();
  if (!inserted) return true;
  const QString has = QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?");
  if (!conn.Execute(has, {kInsertedTable, QStringLiteral("Owner")}, rows)) return false;
  *earlier = rows->value(0).value(0).toInt() > 0;
  bool host = false;
  if (!*earlier && runs) {
    if (!conn.Execute(has, {kRunsTable, QStringLiteral("Host")}, rows)) return false;
    host = rows->value(0).value(0).toInt() > 0;
  }
  // An entry whose run is not listed has an owner of no known form.
  const QString list =
      *earlier
          ? QStringLiteral("SELECT ID, Owner, Source, SourceID, NULL, NULL FROM %1 ORDER BY ID").arg(kInsertedTable)
      : runs   ? QStringLiteral("SELECT i.ID, r.Owner, r.Source, i.SourceID, %3 FROM %1 i LEFT JOIN %2 r ON "
                                "r.Run = i.Run ORDER BY i.ID")
                   .arg(kInsertedTable, kRunsTable,
                        host ? QStringLiteral("r.Host, r.Started") : QStringLiteral("NULL, NULL"))
               : QStringLiteral("SELECT ID, NULL, NULL, SourceID, NULL, NULL FROM %1 ORDER BY ID").arg(kInsertedTable);
  return conn.Execute(list, {}, rows);
}

QList<RunRecord> parts::Grouped(const QList<QVariantList>& entries) {
  QList<RunRecord> runs;
  for (const QVariantList& entry : entries) {
    const QString owner = entry.value(1).toString();
    auto it = std::find_if(runs.begin(), runs.end(), [&owner](const RunRecord& run) { return run.owner == owner; });
    if (it == runs.end())
      it = runs.insert(runs.end(), RunRecord{owner, entry.value(2).toString(), entry.value(4).toString(),
                                             entry.value(5).toLongLong(), {}});
    it->rows.append(entry.value(0).toLongLong());
  }
  return runs;
}

QString parts::RecordsRefusal(const QString& db, const QList<RunRecord>& runs) {
  QStringList lines;
  for (const RunRecord& run : runs) {
    QStringList ids;
    for (const qint64 id : run.rows) ids.append(QStringLiteral("ID %1").arg(id));
    const QString listed = Transfer::FirstNamed(ids).join(QStringLiteral(", "));
    QString line;
    switch (Classify(run.owner)) {
      case RunIs::OtherPc:
        line = QStringLiteral("a merge from %1%2 has not completed and left charges without their logs: %3. Run "
                              "that merge again first, on that PC; if no transfer is running there, the charges it "
                              "inserted without their logs can be taken back here")
                   .arg(PcNamed(OwnerParts(run.owner).captured(1), run.host),
                        run.started > 0 ? QStringLiteral(" since ") +
                                              QDateTime::fromSecsSinceEpoch(run.started)
                                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                        : QString(),
                        listed);
        break;
      case RunIs::Running:
        line = QStringLiteral("another transfer that is still running is merging into it (the charges it inserted: "
                              "%1); try again once it has ended")
                   .arg(listed);
        break;
      case RunIs::Gone:
        line = QStringLiteral("a merge from %1 on this PC was interrupted while merging into it and left charges "
                              "without their logs: %2. ")
                   .arg(run.source, listed) +
               (IdentityOf(run.source + kDbName)
                    ? QStringLiteral("Run that merge again first, then this transfer.")
                    : QStringLiteral("Run that merge again first: that folder holds no fleet now; move that fleet "
                                     "back to %1 and merge it from there")
                          .arg(run.source));
        break;
    }
    lines.append(db + QStringLiteral(": ") + line);
  }
  return lines.join(u'\n');
}

QString Transfer::SweepRecords() {
  QString refusal;
  for (const QString& folder : {src_, dst_}) {
    const bool completed = hooks_.SavedLocation && SameFolder(hooks_.SavedLocation(), folder);
    if (completed) DropEndedEntries(folder);
    localdb::DbError error;
    if (PutBackPairs(folder, completed, &error) || folder != dst_) continue;
    // Written over before its pairs are put back, a row would lose its own
    // values and log for good.
    refusal = error.number == 5 || error.number == 6
                  ? dst_ + kDbName + QStringLiteral(" is busy; try again")
                  : TargetFailure(dst_ + kDbName, error);
  }
  return refusal;
}

void Transfer::StartRun() {
  owner_ = ThisProcess() + QLatin1Char('.') +
           QString::number(QRandomGenerator::global()->generate64(), 36)
               .rightJustified(mLibrary::kSideRandomLength, u'0')
               .right(mLibrary::kSideRandomLength);
  LiveRuns().insert(owner_);
  started_ = QDateTime::currentSecsSinceEpoch();
}

void Transfer::RunEnded() {
  if (!owner_.isEmpty()) LiveRuns().remove(owner_);
}

bool Transfer::PrepareEntries() {
  const std::pair<localdb::Statement*, QString> statements[] = {
      {&entryAdd_, QStringLiteral("INSERT INTO %1 (ID, Run, SourceID) VALUES (?, ?, ?)").arg(kInsertedTable)},
      {&entryDrop_, QStringLiteral("DELETE FROM %1 WHERE ID = ? AND Run = ?").arg(kInsertedTable)},
  };
  for (const auto& [statement, sql] : statements) {
    if (!statement->Prepare(target_, sql)) {
      FailTarget(statement->LastError());
      return false;
    }
  }
  return true;
}

bool Transfer::EnsureRun() {
  // Made again if another run dropped them, emptied, since this one's last
  // window; this run's row goes only once it has no entries, so its number
  // holds for every entry it has. A page each and no index: a merge on a
  // nearly full disk keeps the room its take-back needs.
  // The host and the start name the run to other PCs; nullable, so that
  // PCs of earlier builds go on writing their rows.
  for (const QString& sql :
       {QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Run INTEGER PRIMARY KEY, Owner TEXT NOT NULL, Source TEXT NOT "
                       "NULL, Host TEXT, Started INTEGER)")
            .arg(kRunsTable),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 %2").arg(kInsertedTable, kEntryColumns)}) {
    if (!target_.Execute(sql)) {
      FailTarget(target_.LastError());
      return false;
    }
  }
  // Within the write lock: no other run adds a row meanwhile.
  QList<QVariantList> rows;
  const QString find = QStringLiteral("SELECT Run FROM %1 WHERE Owner = ?").arg(kRunsTable);
  if (!target_.Execute(find, {owner_}, &rows)) {
    FailTarget(target_.LastError());
    return false;
  }
  if (rows.isEmpty()) {
    // A table an earlier build made gains the columns in place.
    bool ok = target_.Execute(
        QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = 'Host'"), {kRunsTable}, &rows);
    if (ok && rows.value(0).value(0).toInt() == 0)
      ok = target_.Execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN Host TEXT").arg(kRunsTable)) &&
           target_.Execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN Started INTEGER").arg(kRunsTable));
    ok = ok &&
         target_.Execute(QStringLiteral("INSERT INTO %1 (Owner, Source, Host, Started) VALUES (?, ?, ?, ?)")
                             .arg(kRunsTable),
                         {owner_, src_, QSysInfo::machineHostName(), started_}) &&
         target_.Execute(find, {owner_}, &rows);
    if (!ok || rows.isEmpty()) {
      FailTarget(target_.LastError());
      return false;
    }
  }
  run_ = rows.first().value(0).toLongLong();
  return true;
}

bool Transfer::FlushEntries() {
  if (windowAdds_.isEmpty()) return true;
  if (!EnsureRun()) return false;
  if (!entries_ && !PrepareEntries()) return false;
  entries_ = true;
  // One prepared statement, run for each row: the engine binds a handful of
  // values at a time far faster than one statement of hundreds.
  for (const auto& [target, sourceId] : std::as_const(windowAdds_)) {
    if (!entryAdd_.Run({target, run_, sourceId})) {
      FailTarget(entryAdd_.LastError());
      return false;
    }
  }
  windowAdds_.clear();
  return true;
}

bool Transfer::DropEntries(const QSet<qint64>& keep) {
  QList<QVariantList> rows;
  if (!target_.Execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN (?, ?)"),
                       {kInsertedTable, kRunsTable}, &rows))
    return false;
  QStringList tables;
  for (const QVariantList& row : std::as_const(rows)) tables.append(row.value(0).toString());
  if (!tables.contains(kInsertedTable)) {
    entered_.clear();
    return tables.isEmpty() || target_.Execute(QStringLiteral("DROP TABLE %1").arg(kRunsTable));
  }
  // This run's number as the table has it now: while the run had no entries
  // another may have removed its row and been given that number.
  run_ = 0;
  if (tables.contains(kRunsTable)) {
    if (!target_.Execute(QStringLiteral("SELECT Run FROM %1 WHERE Owner = ?").arg(kRunsTable), {owner_}, &rows))
      return false;
    if (!rows.isEmpty()) run_ = rows.first().value(0).toLongLong();
  }
  // A run keeps its entries until it ends, a large merge's by the tens of
  // thousands: when none of another run is there, the tables go whole,
  // far cheaper than their rows one by one; else those kept are listed in
  // the connection's own store and the rest go by one statement.
  if (!target_.Execute(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1 WHERE Run IS NOT ?)").arg(kInsertedTable),
                       {run_}, &rows))
    return false;
  const bool others = rows.value(0).value(0).toInt() != 0;
  if (!others && keep.isEmpty()) {
    rows = {{0}};
  } else {
    QString drop = QStringLiteral("DELETE FROM %1 WHERE Run = ?").arg(kInsertedTable);
    if (!keep.isEmpty()) {
      if (!target_.Execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS orvane_keep (ID INTEGER PRIMARY KEY)")) ||
          !target_.Execute(QStringLiteral("DELETE FROM temp.orvane_keep")))
        return false;
      for (const qint64 id : keep)
        if (!target_.Execute(QStringLiteral("INSERT INTO temp.orvane_keep VALUES (?)"), {id})) return false;
      drop += QStringLiteral(" AND ID NOT IN (SELECT ID FROM temp.orvane_keep)");
    }
    if (!target_.Execute(drop, {run_}) ||
        !target_.Execute(QStringLiteral("SELECT COUNT(*) FROM %1").arg(kInsertedTable), {}, &rows))
      return false;
  }
  entered_.intersect(keep);
  // Emptied: other builds never see them.
  if (rows.value(0).value(0).toLongLong() == 0) {
    entryAdd_.Clear();
    entryDrop_.Clear();
    entries_ = false;
    return target_.Execute(QStringLiteral("DROP TABLE %1").arg(kInsertedTable)) &&
           (!tables.contains(kRunsTable) || target_.Execute(QStringLiteral("DROP TABLE %1").arg(kRunsTable)));
  }
  // This run's row stays while entries of its own are kept, for a later run
  // to take them over.
  return run_ == 0 || !keep.isEmpty() ||
         target_.Execute(QStringLiteral("DELETE FROM %1 WHERE Run = ?").arg(kRunsTable), {run_});
}

void Transfer::DropRunRecords() {
  if (entries_) {
    // Closed for the save: opened again for this.
    bool ok = target_.Open(dst_ + kDbName, localdb::Journal::Shared) && target_.Execute(QStringLiteral("BEGIN IMMEDIATE"));
    if (ok) {
      QElapsedTimer held;
      held.start();
      ok = DropEntries({}) && target_.Execute(QStringLiteral("COMMIT"));
      if (!ok) target_.Execute(QStringLiteral("ROLLBACK"));
      NoteHold(held.nsecsElapsed());
    }
    target_.Close();
    if (!ok) {
      keepPairs_ = true;
      return;
    }
  }
  Reached("entries dropped");
  RemovePairs();
}

bool Transfer::ShortTransaction(const std::function<bool()>& work) {
  if (!target_.Execute(QStringLiteral("BEGIN IMMEDIATE"))) {
    FailTarget(target_.LastError());
    return false;
  }
  inTransaction_ = true;
  QElapsedTimer held;
  held.start();
  if (!work() || !target_.Execute(QStringLiteral("COMMIT"))) {
    // A statement's own failure was told already (the run has ended).
    if (Running()) FailTarget(target_.LastError());
    return false;
  }
  inTransaction_ = false;
  NoteHold(held.nsecsElapsed());
  return true;
}

bool Transfer::RefuseMergeRecords() {
  const QString db = src_ + kDbName;
  QList<QVariantList> rows;
  bool earlier = false;
  QStringList lines;
  {
    // Unreadable: the copy names it with its own reason.
    localdb::Connection conn;
    if (!conn.OpenReadOnly(db) || !ListEntries(conn, &earlier, &rows)) return false;
  }
  const QList<RunRecord> runs = Grouped(rows);
  if (!runs.isEmpty()) lines.append(RecordsRefusal(db, runs));
  // The pair files that the sweep left (of a run that may still run, or of
  // another PC), but for those of the runs named.
  static const QRegularExpression pair(QRegularExpression::anchoredPattern(
      QStringLiteral("\\.%1\\.(([0-9A-Za-z_-]+)\\.[0-9]+\\.-?[0-9]+)\\.[0-9a-z]{%2}")
          .arg(QRegularExpression::escape(kHeldPair))
          .arg(mLibrary::kSideRandomLength)));
  const QString log = src_ + kLogName;
  for (const QString& name : QDir(log).entryList({QLatin1Char('.') + kHeldPair + QStringLiteral(".*")},
                                                 QDir::Files | QDir::Hidden | QDir::System)) {
    const QRegularExpressionMatch m = pair.match(name);
    if (!m.hasMatch() || std::any_of(runs.cbegin(), runs.cend(), [&m](const RunRecord& run) {
          return run.owner.startsWith(m.captured(1) + QLatin1Char('.'));
        }))
      continue;
    lines.append(log + QLatin1Char('/') + name +
                 QStringLiteral(": a merge into this fleet from %1 has not completed: the charges it wrote into "
                                "keep their own values in this file until it ends. Run that merge again first, then "
                                "this transfer.")
                     .arg(m.captured(2) == mLibrary::SideMachine()
                              ? QStringLiteral("this PC")
                              : QStringLiteral("the PC with machine ID ") + m.captured(2)));
  }
  if (lines.isEmpty()) return false;
  Fail("Fleet", EBUSY, lines.join(u'\n'));
  return true;
}

}  // namespace fleettransfer
