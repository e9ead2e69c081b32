// Merge: the source's charges into an existing fleet, rows in windows of
// one transaction, and their logs.
#include "fleet/fleet_transfer_parts.h"

namespace fleettransfer {

using namespace parts;

namespace {

// Rows written in one transaction of a merge.
constexpr int kWindowRows = 500;

}  // namespace

void Transfer::MergeOpen() {
  const QString from = src_ + kDbName, into = dst_ + kDbName;
  if (!IdentityOf(from)) {
    const int e = errno;
    return Fail(nullptr, e, mLibrary::FileError{e, from, QString()}.Text());
  }
  localdb::DbError error;
  if (!source_.Open(from, localdb::Journal::Shared)) return FailDb(nullptr, from, source_.LastError());
  if (!localdb::QuickCheck(source_, &error)) return FailDb(nullptr, from, error);
  // Opened read-write: the open rolls back what a writer that died left.
  if (!target_.Open(into, localdb::Journal::Shared)) return FailTarget(target_.LastError());
  if (!localdb::QuickCheck(target_, &error)) return FailTarget(error);
  const localdb::TableDef table = mDBOperations::DatalogTableDef();
  QList<QVariantList> rows;
  if (!target_.Execute(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                                      "name = ? COLLATE NOCASE"),
                       {table.name}, &rows))
    return FailTarget(target_.LastError());
  if (rows.value(0).value(0).toInt() == 0)
    return FailTarget({26, QStringLiteral("it holds no table %1").arg(table.name)});
  // Each charge is found by its battery and date through the index.
  localdb::AddMissingIndexes(target_, table);
  localdb::AddMissingIndexes(source_, table);
  // What the source is as its rows are read (the index added): a commit
  // after this is merged again by the next pass.
  if (!localdb::ReadStamp(from, &sourceStamp_, &error)) return FailDb(nullptr, from, error);

  QStringList names, sets, marks;  // every column but the ID, which each file numbers itself
  for (qsizetype i = 1; i < table.columns.size(); ++i) {
    names.append(localdb::QuoteName(table.columns[i].name));
    sets.append(names.last() + QStringLiteral(" = ?"));
    marks.append(QStringLiteral("?"));
  }
  const QString name = localdb::QuoteName(table.name);
  // Each source row with the number of earlier source rows of the same
  // battery and date: the n-th of them pairs with the n-th destination row
  // of that battery and date, both in the order of their IDs.
  fetch_ = QStringLiteral("SELECT s.ID, %1, (SELECT COUNT(*) FROM %2 t WHERE t.Model IS s.Model AND "
                          "t.Serno IS s.Serno AND t.ChDate IS s.ChDate AND t.ID < s.ID) FROM %2 s "
                          "WHERE s.ID > ? ORDER BY s.ID LIMIT %3")
               .arg(QStringLiteral("s.") + names.join(QStringLiteral(", s.")), name)
               .arg(kWindowRows);
  const std::pair<localdb::Statement*, QString> statements[] = {
      {&find_, QStringLiteral("SELECT ID FROM %1 WHERE Model IS ? AND Serno IS ? AND ChDate IS ? "
                              "ORDER BY ID LIMIT 1 OFFSET ?")
                   .arg(name)},
      {&insert_, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(name, names.join(u','), marks.join(u','))},
      {&update_, QStringLiteral("UPDATE %1 SET %2 WHERE ID = ?").arg(name, sets.join(u','))},
  };
  for (const auto& [statement, sql] : statements)
    if (!statement->Prepare(target_, sql)) return FailTarget(statement->LastError());

  if (!source_.Execute(QStringLiteral("SELECT COUNT(*) FROM ") + name, {}, &rows))
    return FailDb(nullptr, source_.Path(), source_.LastError());
  total_ = rows.value(0).value(0).toLongLong();
  lastId_ = 0;
  phase_ = Phase::MergeRows;
}

bool Transfer::FetchWindow() {
  if (!source_.Execute(fetch_, {lastId_}, &window_)) {
    FailDb(nullptr, source_.Path(), source_.LastError());
    return false;
  }
  windowAt_ = 0;
  return true;
}

void Transfer::MergeRow() {
  if (windowAt_ >= window_.size()) {
    if (inTransaction_) {
      // The window's rows are in; their logs follow, so that no log stands in
      // the destination for a row that is not there.
      if (!target_.Execute(QStringLiteral("COMMIT"))) return FailTarget(target_.LastError());
      inTransaction_ = false;
      pairAt_ = 0;
      phase_ = Phase::MergeLogs;
      return;
    }
    if (!FetchWindow()) return;
    if (window_.isEmpty()) return StartPass();
    if (!target_.Execute(QStringLiteral("BEGIN IMMEDIATE"))) return FailTarget(target_.LastError());
    inTransaction_ = true;
    pairs_.clear();
  }

  const QVariantList& row = window_.at(windowAt_++);
  lastId_ = row.value(0);
  QVariantList values = row.mid(1, row.size() - 2);
  const QVariant model = values.value(0), serno = values.value(1);
  values[2] = StoredDate(values.value(2));
  QList<QVariantList> found;
  if (!find_.Run({model, serno, values.value(2), row.last()}, &found)) return FailTarget(find_.LastError());
  qint64 targetId = 0;
  if (found.isEmpty()) {
    if (!insert_.Run(values)) return FailTarget(insert_.LastError());
    targetId = insert_.LastInsertId().toLongLong();
  } else {
    targetId = found.first().value(0).toLongLong();
    values.append(targetId);
    if (!update_.Run(values)) return FailTarget(update_.LastError());
  }
  pairs_.append({lastId_.toLongLong(), targetId});
  merged_.insert(lastId_.toLongLong(), targetId);
  ++done_;
  emit Progress(done_, std::max(total_, done_),
                QStringLiteral("Transferring: ") + model.toString() + QStringLiteral(" #") +
                    serno.toString() + QStringLiteral(" logged on ") + values.value(2).toString());
}

void Transfer::MergeLog() {
  if (pairAt_ >= pairs_.size()) {
    phase_ = Phase::MergeRows;
    return;
  }
  const auto [sourceId, targetId] = pairs_.at(pairAt_++);
  const QString from = src_ + kLogName + QLatin1Char('/') + LogName(sourceId);
  // A charge without its log is passed over; a link to no file is named.
  if (!QFileInfo(from).isFile()) {
    if (LookAt(from).link && !leftBehind_.contains(from)) leftBehind_.append(from);
    return;
  }
  const QString log = dst_ + kLogName, to = log + QLatin1Char('/') + LogName(targetId);
  QString why;
  const Entry folder = LookAt(log);
  if (const int e = InTheWay(folder, true, &why)) return Fail(nullptr, e, mLibrary::FileError{e, log, why}.Text());
  if (folder.error == ENOENT &&
      ::mkdir(Native(log).constData(), ModeOf(src_ + kLogName, ModeOf(src_, 0755))) != 0) {
    const int e = errno;
    return Fail(nullptr, e, mLibrary::FileError{e, log, QString()}.Text());
  }
  if (const int e = InTheWay(LookAt(to), false, &why)) return Fail(nullptr, e, mLibrary::FileError{e, to, why}.Text());
  const QString id = QString::number(sourceId);
  if (kept_.contains(id) || (copies_.value(from).to == to && Unchanged(from))) return;
  if (copiedOnce_) {
    passChanged_ = true;
    changed_ = from;
  }
  if (!localdb::QuickCheck(from, nullptr)) {
    kept_.insert(id);
    // The destination's whole log of the charge is worth more than a
    // damaged one: it stays.
    if (QFileInfo(to).isFile() && localdb::QuickCheck(to, nullptr)) {
      wholeKept_.append(from);
      return;
    }
    KeepLog(from, id);
    mLibrary::FileError error;
    if (!mLibrary::ReplaceFileWithCopy(from, to, {}, &error, KindOf(from)))
      return Fail(nullptr, error.number, error.Text());
    return;
  }
  CopyProved(nullptr, from, to, to);
}

}  // namespace fleettransfer
