// A merge's records of its run, kept so that a run killed part-way can be
// completed: the entries of the rows it inserted and its row in the runs'
// table, the sweep's part in the records of runs that are gone, and the
// refusal of a fleet that holds another merge's records.
#include <QElapsedTimer>
#include <QSysInfo>

#include "fleet/transfer/records.h"

namespace fleettransfer {

using namespace parts;

namespace {

// The merges of this process that run, by their owner text: an entry of
// this process of another run is one of a run that ended.
QSet<QString>& LiveRuns() {
  static QSet<QString> runs;
  return runs;
}

}  // namespace

QString parts::ThisProcess() {
  const qint64 pid = ::getpid();
  return QStringLiteral("%1.%2.%3").arg(mLibrary::SideMachine()).arg(pid).arg(mLibrary::ProcessStartTime(pid));
}

bool parts::OwnerGone(const QString& owner) {
  const QRegularExpressionMatch m = OwnerParts(owner);
  if (!m.hasMatch()) return false;
  if (owner.startsWith(ThisProcess() + QLatin1Char('.'))) return !LiveRuns().contains(owner);
  return mLibrary::SideOwnerGone(m.captured(1), m.captured(2).toLongLong(), m.captured(3).toLongLong());
}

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

RunIs parts::Classify(const QString& owner, const QString& fleet) {
  if (LookAt(RunMark(fleet, kDoneMark, owner)).file) return RunIs::Completed;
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
  bool host = false, noLog = false, held = false;
  if (!*earlier && runs) {
    if (!conn.Execute(has, {kRunsTable, QStringLiteral("Host")}, rows)) return false;
    host = rows->value(0).value(0).toInt() > 0;
  }
  if (!*earlier) {
    if (!conn.Execute(has, {kInsertedTable, QStringLiteral("NoLog")}, rows)) return false;
    noLog = rows->value(0).value(0).toInt() > 0;
    if (!conn.Execute(has, {kInsertedTable, QStringLiteral("Held")}, rows)) return false;
    held = rows->value(0).value(0).toInt() > 0;
  }
  const QString marked = (noLog ? QStringLiteral("i.NoLog") : QStringLiteral("NULL")) +
                         (held ? QStringLiteral(", i.Held") : QStringLiteral(", NULL"));
  // An entry whose run is not listed has an owner of no known form.
  const QString list =
      *earlier ? QStringLiteral("SELECT ID, Owner, Source, SourceID, NULL, NULL, NULL, NULL FROM %1 ORDER BY ID")
                     .arg(kInsertedTable)
      : runs   ? QStringLiteral("SELECT i.ID, r.Owner, r.Source, i.SourceID, %3, %4 FROM %1 i LEFT JOIN %2 r ON "
                                "r.Run = i.Run ORDER BY i.ID")
                   .arg(kInsertedTable, kRunsTable,
                        host ? QStringLiteral("r.Host, r.Started") : QStringLiteral("NULL, NULL"), marked)
               : QStringLiteral("SELECT i.ID, NULL, NULL, i.SourceID, NULL, NULL, %2 FROM %1 i ORDER BY i.ID")
                     .arg(kInsertedTable, marked);
  return conn.Execute(list, {}, rows);
}

QList<RunRecord> parts::Grouped(const QList<QVariantList>& entries) {
  QList<RunRecord> runs;
  for (const QVariantList& entry : entries) {
    const QString owner = entry.value(1).toString();
    auto it = std::find_if(runs.begin(), runs.end(), [&owner](const RunRecord& run) { return run.owner == owner; });
    if (it == runs.end())
      it = runs.insert(runs.end(), RunRecord{owner, entry.value(2).toString(), entry.value(4).toString(),
                                             entry.value(5).toLongLong(), {}, {}, {}});
    const qint64 id = entry.value(0).toLongLong();
    if (entry.value(7).toInt() == 1) {
      it->held.append(id);
      continue;
    }
    it->rows.append(id);
    if (entry.value(6).toInt() == 1) it->noLog.insert(id);
  }
  return runs;
}

QString parts::RecordsRefusal(const QString& folder, const QList<RunRecord>& runs) {
  const QString db = folder + kDbName;
  QStringList lines;
  for (const RunRecord& run : runs) {
    const auto listed = [](const QList<qint64>& rows) {
      QStringList ids;
      for (const qint64 id : rows) ids.append(QStringLiteral("ID %1").arg(id));
      return Transfer::FirstNamed(ids).join(QStringLiteral(", "));
    };
    // The charges without their logs apart from those that have them (a
    // source charge without a log gives a row that lacks nothing), and the
    // rows it wrote into that it left for its run again to complete.
    const qsizetype without = RowsWithoutLogs(folder, run).size();
    QStringList what;
    if (!run.rows.isEmpty())
      what.append(without == 0 ? QStringLiteral("inserted these charges; none of them is without its log: %1")
                                     .arg(listed(run.rows))
                               : QStringLiteral("inserted these charges; %1 of them %2 without %3: %4")
                                     .arg(without)
                                     .arg(without == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                                          without == 1 ? QStringLiteral("its log") : QStringLiteral("their logs"),
                                          listed(run.rows)));
    if (!run.held.isEmpty())
      what.append(QStringLiteral("wrote into these charges, which another program changed before it placed their "
                                 "logs: %1")
                      .arg(listed(run.held)));
    const QString inserted = what.join(QStringLiteral(" and "));
    QString line;
    switch (Classify(run.owner, folder)) {
      case RunIs::OtherPc:
        line = QStringLiteral(": a merge from %1%2 has not completed and %3. Run that merge again first, on that "
                              "PC; if no transfer is running there, or that PC is gone for good, what it left can be "
                              "taken back here")
                   .arg(PcNamed(OwnerParts(run.owner).captured(1), run.host),
                        run.started > 0 ? QStringLiteral(" since ") +
                                              QDateTime::fromSecsSinceEpoch(run.started)
                                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                        : QString(),
                        inserted);
        break;
      case RunIs::Running:
        line = QStringLiteral(": another transfer that is still running is merging into it (the charges it "
                              "inserted: %1); try again once it has ended")
                   .arg(listed(run.rows + run.held));
        break;
      case RunIs::Gone:
        line = QStringLiteral(": a merge from %1 on this PC was interrupted while merging into it and %2. ")
                   .arg(run.source, inserted) +
               (IdentityOf(run.source + kDbName)
                    ? QStringLiteral("Run that merge again first, then this transfer.")
                    : QStringLiteral("Run that merge again first: that folder holds no fleet now; move that fleet "
                                     "back to %1 and merge it from there")
                          .arg(run.source));
        break;
      case RunIs::Completed:
        // A completed run's records go at the next sweep that finds the fleet free.
        line = QStringLiteral(" is busy; try again");
        break;
    }
    lines.append(db + line);
  }
  lines.removeDuplicates();
  return lines.join(u'\n');
}

QStringList parts::RecordNames(const QString& fleet) {
  return QDir(fleet + kLogName).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
}

QStringList parts::MarkedOwners(const QStringList& names, const QString& kind) {
  QStringList owners;
  const QString prefix = QLatin1Char('.') + kind + QLatin1Char('.');
  for (const QString& name : names)
    if (name.startsWith(prefix)) owners.append(name.mid(prefix.size()));
  return owners;
}

bool parts::WriteMark(const QString& path, const QByteArray& text, QString* why) {
  const int fd = ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  int e = fd < 0 ? errno : 0;
  if (e == 0 && !mLibrary::WriteFull(fd, text.constData(), static_cast<size_t>(text.size()))) e = errno;
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (fd >= 0 && ::close(fd) != 0 && e == 0) e = errno;
  mLibrary::FileError error{e, path, QString()};
  if (e == 0 && mLibrary::SyncFolder(QFileInfo(path).path(), &error)) return true;
  if (fd >= 0) ::unlink(Native(path).constData());
  *why = error.Text();
  return false;
}

QStringList parts::MarkedPairs(const QString& mark) {
  QFile file(mark);
  if (LookAt(mark).link || !file.open(QIODevice::ReadOnly)) return {};
  QStringList names;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (!line.trimmed().isEmpty()) names.append(QString::fromUtf8(line.trimmed()));
  return names;
}

QString Transfer::SweepRecords() {
  QString refusal;
  for (const QString& folder : {src_, dst_}) {
    localdb::DbError error;
    PairsOf which;
    bool ok = true;
    const QStringList names = RecordNames(folder);
    // The own values a take-back kept of a charge that is gone since.
    SweepOwnValues(folder);
    // A completed run's records, whoever ran it: they go, nothing put back.
    for (const QString& owner : MarkedOwners(names, kDoneMark)) {
      QStringList none;
      if (DropRun(folder, owner, false, &none, &error)) continue;
      ok = false;
      for (const QString& name : MarkedPairs(RunMark(folder, kDoneMark, owner))) which.skip.insert(name);
    }
    // A take-back cut short is completed; its mark stays until its run is
    // proved gone, which only that run's PC can tell.
    for (const QString& owner : MarkedOwners(names, kTakenMark)) {
      QStringList taken;
      const bool whole = DropRun(folder, owner, true, &taken, &error);
      ok = ok && whole;
      if (whole && OwnerGone(owner)) ::unlink(Native(RunMark(folder, kTakenMark, owner)).constData());
    }
    ok = PutBackPairs(folder, which, &error) && ok;
    if (ok || folder != dst_) continue;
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
  // A table an earlier build made gains the mark in place.
  QList<QVariantList> rows;
  if (!target_.Execute(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = 'NoLog'"),
                       {kInsertedTable}, &rows) ||
      (rows.value(0).value(0).toInt() == 0 &&
       !target_.Execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN NoLog INTEGER").arg(kInsertedTable)))) {
    FailTarget(target_.LastError());
    return false;
  }
  const std::pair<localdb::Statement*, QString> statements[] = {
      {&entryAdd_, QStringLiteral("INSERT INTO %1 (ID, Run, SourceID, NoLog) VALUES (?, ?, ?, ?)").arg(kInsertedTable)},
      {&entryDrop_, QStringLiteral("DELETE FROM %1 WHERE ID = ? AND Run = ?").arg(kInsertedTable)},
      {&entryMark_, QStringLiteral("UPDATE %1 SET NoLog = ? WHERE ID = ? AND Run = ?").arg(kInsertedTable)},
  };
  for (const auto& [statement, sql] : statements) {
    if (!statement->Prepare(target_, sql)) {
      FailTarget(statement->LastError());
      return false;
    }
  }
  return true;
}

bool parts::RunNumber(localdb::Connection& conn, const QString& owner, const QString& source, qint64 started,
                      qint64* run) {
  // Made again if another run dropped them, emptied, since this one's last
  // window; a run's row goes only once it has no entries, so its number
  // holds for every entry it has. A page each and no index: a merge on a
  // nearly full disk keeps the room its take-back needs.
  // The host and the start name the run to other PCs; nullable, so that
  // PCs of earlier builds go on writing their rows.
  for (const QString& sql :
       {QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Run INTEGER PRIMARY KEY, Owner TEXT NOT NULL, Source TEXT NOT "
                       "NULL, Host TEXT, Started INTEGER)")
            .arg(kRunsTable),
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 %2").arg(kInsertedTable, kEntryColumns)})
    if (!conn.Execute(sql)) return false;
  // Within the write lock: no other run adds a row meanwhile.
  QList<QVariantList> rows;
  const QString find = QStringLiteral("SELECT Run FROM %1 WHERE Owner = ?").arg(kRunsTable);
  if (!conn.Execute(find, {owner}, &rows)) return false;
  if (rows.isEmpty()) {
    // Tables an earlier build made gain the columns in place.
    const QString has = QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?");
    const std::pair<QString, QString> columns[] = {
        {kRunsTable, QStringLiteral("Host TEXT")},
        {kRunsTable, QStringLiteral("Started INTEGER")},
        {kInsertedTable, QStringLiteral("NoLog INTEGER")},
        {kInsertedTable, QStringLiteral("Held INTEGER")},
    };
    for (const auto& [table, column] : columns)
      if (!conn.Execute(has, {table, column.section(u' ', 0, 0)}, &rows) ||
          (rows.value(0).value(0).toInt() == 0 &&
           !conn.Execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(table, column))))
        return false;
    if (!conn.Execute(QStringLiteral("INSERT INTO %1 (Owner, Source, Host, Started) VALUES (?, ?, ?, ?)")
                          .arg(kRunsTable),
                      {owner, source, QSysInfo::machineHostName(), started > 0 ? QVariant(started) : QVariant()}) ||
        !conn.Execute(find, {owner}, &rows) || rows.isEmpty())
      return false;
  }
  *run = rows.first().value(0).toLongLong();
  return true;
}

bool Transfer::EnsureRun() {
  if (RunNumber(target_, owner_, src_, started_, &run_)) return true;
  FailTarget(target_.LastError());
  return false;
}

bool Transfer::FlushEntries() {
  if (!entries_) marks_.clear();  // no entry to mark
  if (windowAdds_.isEmpty() && marks_.isEmpty()) return true;
  if (!windowAdds_.isEmpty() && !EnsureRun()) return false;
  if (!entries_ && !PrepareEntries()) return false;
  entries_ = true;
  // One prepared statement, run for each row: the engine binds a handful of
  // values at a time far faster than one statement of hundreds.
  for (const auto& [target, sourceId] : std::as_const(windowAdds_)) {
    if (!entryAdd_.Run({target, run_, sourceId, noLog_.contains(target) ? QVariant(1) : QVariant()})) {
      FailTarget(entryAdd_.LastError());
      return false;
    }
  }
  windowAdds_.clear();
  for (auto it = marks_.cbegin(); it != marks_.cend(); ++it) {
    if (!entered_.contains(it.key()) || it.value() == noLog_.contains(it.key())) continue;
    if (!entryMark_.Run({it.value() ? QVariant(1) : QVariant(), it.key(), run_})) {
      FailTarget(entryMark_.LastError());
      return false;
    }
    if (it.value())
      noLog_.insert(it.key());
    else
      noLog_.remove(it.key());
  }
  marks_.clear();
  return true;
}

bool Transfer::FlushMarks() {
  if (!entries_) marks_.clear();
  return marks_.isEmpty() || ShortTransaction([this] { return FlushEntries(); });
}

bool Transfer::MarkDone() {
  // A run without records leaves none to tell of.
  if (!entries_ && pairFiles_.isEmpty()) return true;
  QByteArray text;
  for (const QString& path : std::as_const(pairFiles_)) text += QFileInfo(path).fileName().toUtf8() + '\n';
  const QString mark = RunMark(dst_, kDoneMark, owner_);
  if (!LogFolderMade(&doneFailed_) || !WriteMark(mark, text, &doneFailed_)) return false;
  doneMark_ = mark;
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

Transfer::OtherPcMerge parts::OtherOf(const QString& folder, const RunRecord& run) {
  Transfer::OtherPcMerge merge{folder, run.owner, PcNamed(OwnerParts(run.owner).captured(1), run.host),
                               RecordsRefusal(folder, {run}), {}};
  for (const qint64 id : RowsWithoutLogs(folder, run))
    merge.charges.append(folder + kDbName + QStringLiteral(" (ID %1)").arg(id));
  return merge;
}

QStringList parts::RecordsIn(const QString& folder, std::optional<Transfer::OtherPcMerge>* other) {
  const QString db = folder + kDbName;
  QList<QVariantList> rows;
  bool earlier = false;
  {
    // Unreadable: the transfer names it with its own reason.
    localdb::Connection conn;
    if (!LookAt(db).file || !conn.OpenReadOnly(db) || !ListEntries(conn, &earlier, &rows)) return {};
  }
  const QList<RunRecord> runs = Grouped(rows);
  QStringList lines;
  if (!runs.isEmpty()) lines.append(RecordsRefusal(folder, runs));
  for (const RunRecord& run : runs)
    if (!*other && Classify(run.owner, folder) == RunIs::OtherPc) *other = OtherOf(folder, run);
  // The pair files that the sweep left (of a run that may still run, or of
  // another PC), but for those of the runs named and of completed runs.
  static const QRegularExpression pair(QRegularExpression::anchoredPattern(
      QStringLiteral("\\.%1\\.(([0-9A-Za-z_-]+)\\.[0-9]+\\.-?[0-9]+)\\.[0-9a-z]{%2}")
          .arg(QRegularExpression::escape(kHeldPair))
          .arg(mLibrary::kSideRandomLength)));
  const QStringList names = RecordNames(folder);
  QSet<QString> completed;
  for (const QString& owner : MarkedOwners(names, kDoneMark))
    for (const QString& name : MarkedPairs(RunMark(folder, kDoneMark, owner))) completed.insert(name);
  const QString log = folder + kLogName;
  for (const QString& name : names) {
    const QRegularExpressionMatch m = pair.match(name);
    if (!m.hasMatch() || completed.contains(name)) continue;
    const QString path = log + QLatin1Char('/') + name, process = m.captured(1), machine = m.captured(2);
    QString owner, host;
    PairRun(path, &owner, &host);
    if (std::any_of(runs.cbegin(), runs.cend(), [&](const RunRecord& run) {
          return owner.isEmpty() ? run.owner.startsWith(process + QLatin1Char('.')) : run.owner == owner;
        }))
      continue;
    const bool mine = machine == mLibrary::SideMachine();
    const QString pc = mine ? QStringLiteral("this PC") : PcNamed(machine, host);
    lines.append(path + QStringLiteral(": a merge into this fleet from %1 has not completed: the charges it wrote into "
                                       "keep their own values in this file until it ends. ")
                            .arg(pc) +
                 (mine ? QStringLiteral("Run that merge again first, then this transfer.")
                       : QStringLiteral("Run that merge again first, on that PC; if no transfer is running there, or "
                                        "that PC is gone for good, their values can be put back here")));
    if (!mine && !*other) *other = Transfer::OtherPcMerge{folder, owner.isEmpty() ? process : owner, pc, lines.last(), {}};
  }
  return lines;
}

std::optional<Transfer::OtherPcMerge> Transfer::OtherPcMergeIn(const QString& folder) {
  std::optional<OtherPcMerge> other;
  RecordsIn(folder, &other);
  return other;
}

bool Transfer::RefuseMergeRecords() {
  const QStringList lines = RecordsIn(src_, &other_);
  if (lines.isEmpty()) return false;
  Fail("Fleet", EBUSY, lines.join(u'\n'));
  return true;
}

}  // namespace fleettransfer
