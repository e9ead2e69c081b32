// Merge: the source's charges into an existing fleet, rows in windows of
// one transaction, and their logs.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <limits>

#include "fleet/fleet_transfer_parts.h"

namespace fleettransfer {

using namespace parts;

namespace {

// Source rows read at a time (no lock is held between the reads).
constexpr int kFetchRows = 500;
// Destination rows of one battery and date looked at at a time.
constexpr int kFindRows = 16;
// The columns of TransferInserted: the row, its run's number in
// TransferRuns, the source row.
const QString kEntryColumns =
    QStringLiteral("(ID INTEGER PRIMARY KEY, Run INTEGER NOT NULL, SourceID INTEGER NOT NULL)");

std::atomic<qint64> longestHold{0};

void NoteHold(qint64 ns) {
  qint64 longest = longestHold.load();
  while (ns > longest && !longestHold.compare_exchange_weak(longest, ns)) {
  }
}

QString SourceLog(const QString& src, qint64 id) { return src + kLogName + QLatin1Char('/') + LogName(id); }

// The identity and change time of what lies at a path (not followed): the
// change time tells a file put there in another's stead, even one that got
// the freed inode number again.
struct Mark {
  quint64 device = 0, inode = 0;
  qint64 changed = -1;  // nothing there
  bool operator==(const Mark&) const = default;
};

Mark MarkOf(const QString& path) {
  struct stat st {};
  if (::lstat(Native(path).constData(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// The key a charge is paired by: its battery and date, as the files store them.
size_t KeyOf(const QVariant& model, const QVariant& serno, const QVariant& date) {
  return qHashMulti(0, model.toString(), serno.toString(), StoredDate(date).toString());
}

// Every column of Datalog but the ID, quoted, in the table's order.
QStringList ValueColumns() {
  const localdb::TableDef table = mDBOperations::DatalogTableDef();
  QStringList names;
  for (qsizetype i = 1; i < table.columns.size(); ++i) names.append(localdb::QuoteName(table.columns[i].name));
  return names;
}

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

bool SameFolder(const QString& a, const QString& b) {
  if (a == b) return true;
  const std::optional<Identity> x = IdentityOf(a), y = IdentityOf(b);
  return x && y && *x == *y;
}

// A held row in a pair file: the row, the identity of its own log, the key
// the run wrote into it and the values it held before.
struct Pair {
  qint64 row = 0;
  quint64 device = 0, inode = 0;
  QVariantList wrote, held;
};

QByteArray PairText(const QList<Pair>& pairs) {
  QJsonArray rows;
  for (const Pair& pair : pairs) {
    QJsonArray wrote, held;
    for (const QVariant& v : pair.wrote) wrote.append(QJsonValue::fromVariant(v));
    for (const QVariant& v : pair.held) held.append(QJsonValue::fromVariant(v));
    rows.append(QJsonObject{{QStringLiteral("row"), QString::number(pair.row)},
                            {QStringLiteral("device"), QString::number(pair.device)},
                            {QStringLiteral("inode"), QString::number(pair.inode)},
                            {QStringLiteral("wrote"), wrote},
                            {QStringLiteral("held"), held}});
  }
  return QJsonDocument(QJsonObject{{QStringLiteral("rows"), rows}}).toJson(QJsonDocument::Compact);
}

// None when the file is not whole (cut short while it was written).
std::optional<QList<Pair>> ReadPairs(const QString& path, qsizetype columns) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
  if (!doc.isObject()) return std::nullopt;
  const auto list = [](const QJsonValue& v) {
    QVariantList out;
    for (const QJsonValue& item : v.toArray()) out.append(item.isNull() ? QVariant() : item.toVariant());
    return out;
  };
  QList<Pair> pairs;
  for (const QJsonValue& value : doc.object().value(QStringLiteral("rows")).toArray()) {
    const QJsonObject o = value.toObject();
    Pair pair;
    bool ok[3] = {};
    pair.row = o.value(QStringLiteral("row")).toString().toLongLong(&ok[0]);
    pair.device = o.value(QStringLiteral("device")).toString().toULongLong(&ok[1]);
    pair.inode = o.value(QStringLiteral("inode")).toString().toULongLong(&ok[2]);
    pair.wrote = list(o.value(QStringLiteral("wrote")));
    pair.held = list(o.value(QStringLiteral("held")));
    if (!ok[0] || !ok[1] || !ok[2] || pair.row <= 0 || pair.wrote.size() != 3 || pair.held.size() != columns)
      return std::nullopt;
    pairs.append(pair);
  }
  return pairs;
}

bool SameKey(const QVariantList& row, const QVariantList& key) {
  return row.size() >= 3 && key.size() >= 3 &&
         KeyOf(row.value(0), row.value(1), row.value(2)) == KeyOf(key.value(0), key.value(1), key.value(2));
}

}  // namespace

qint64 Transfer::LongestDestinationLockNs() { return longestHold.load(); }

bool parts::AsideWithPair(const QString& folder, const QString& name) {
  static const QRegularExpression aside(QRegularExpression::anchoredPattern(QStringLiteral("\\.[0-9]{7,}\\.dat\\.(.+)")));
  const QRegularExpressionMatch m = aside.match(name);
  return m.hasMatch() && LookAt(folder + QStringLiteral("/.") + kHeldPair + QLatin1Char('.') + m.captured(1)).file;
}

void parts::PutBackPairs(const QString& fleet) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral("\\.%1\\.(([0-9A-Za-z_-]+)\\.([0-9]+)\\.([0-9]+)\\.[0-9a-z]{%2})")
          .arg(QRegularExpression::escape(kHeldPair))
          .arg(mLibrary::kSideRandomLength)));
  const QString folder = fleet + kLogName;
  const QStringList names = QDir(folder).entryList({QLatin1Char('.') + kHeldPair + QStringLiteral(".*")},
                                                   QDir::Files | QDir::Hidden | QDir::System);
  const QStringList columns = ValueColumns();
  const QString datalog = localdb::QuoteName(mDBOperations::DatalogTableDef().name);
  QStringList sets;
  for (const QString& column : columns) sets.append(column + QStringLiteral(" = ?"));
  const QString update = QStringLiteral("UPDATE %1 SET %2 WHERE ID = ?").arg(datalog, sets.join(QStringLiteral(", ")));
  localdb::Connection conn;
  for (const QString& name : names) {
    const QRegularExpressionMatch m = form.match(name);
    if (!m.hasMatch() || !mLibrary::SideOwnerGone(m.captured(2), m.captured(3).toLongLong(), m.captured(4).toLongLong()))
      continue;
    const QString pairPath = folder + QLatin1Char('/') + name;
    const std::optional<QList<Pair>> pairs = ReadPairs(pairPath, columns.size());
    if (!pairs) {
      // Cut short while it was written: its window was never committed.
      ::unlink(Native(pairPath).constData());
      continue;
    }
    if (conn.State() == 0 && !conn.Open(fleet + kDbName, localdb::Journal::Shared)) return;
    if (!conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) return;
    bool ok = true;
    QStringList stale;  // logs set aside of rows that keep what the run wrote
    for (const Pair& pair : *pairs) {
      const QString log = folder + QLatin1Char('/') + LogName(pair.row);
      const QString aside = folder + QStringLiteral("/.") + LogName(pair.row) + QLatin1Char('.') + m.captured(1);
      QList<QVariantList> rows;
      ok = conn.Execute(QStringLiteral("SELECT Model, Serno, ChDate FROM %1 WHERE ID = ?").arg(datalog), {pair.row},
                        &rows);
      if (!ok) break;
      const bool asideThere = LookAt(aside).file;
      const std::optional<Identity> at = IdentityOf(log);
      const bool ownThere = at && at->dev == dev_t(pair.device) && at->ino == ino_t(pair.inode);
      // While the row holds what the run wrote, its own values go back with
      // its own log; a row put back already gets its log back; a row another
      // program changed or removed keeps what it holds.
      const bool wrote = !rows.isEmpty() && SameKey(rows.first(), pair.wrote);
      const bool own = !rows.isEmpty() && SameKey(rows.first(), pair.held);
      const bool putLog = asideThere && (wrote || own);
      if (wrote && (asideThere || ownThere)) ok = conn.Execute(update, pair.held + QVariantList{pair.row});
      ok = ok && (!putLog || ::rename(Native(aside).constData(), Native(log).constData()) == 0);
      if (!ok) break;
      if (asideThere && !putLog) stale.append(aside);
    }
    if (!ok || !conn.Execute(QStringLiteral("COMMIT"))) {
      conn.Execute(QStringLiteral("ROLLBACK"));
      continue;  // the pair and its logs stay for a later sweep
    }
    for (const QString& aside : std::as_const(stale)) ::unlink(Native(aside).constData());
    mLibrary::SyncFolder(folder);
    ::unlink(Native(pairPath).constData());
  }
}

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
  if (const std::optional<Identity> id = IdentityOf(into)) targetIdentity_ = {id->dev, id->ino};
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
  fetch_ = QStringLiteral("SELECT ID, %1 FROM %2 WHERE ID > ? ORDER BY ID LIMIT %3")
               .arg(names.join(QStringLiteral(", ")), name)
               .arg(kFetchRows);
  // Returning the ID tells whether the row was still there to update.
  const std::pair<localdb::Statement*, QString> statements[] = {
      {&find_, QStringLiteral("SELECT ID FROM %1 WHERE Model IS ? AND Serno IS ? AND ChDate IS ? AND ID > ? "
                              "ORDER BY ID LIMIT %2")
                   .arg(name)
                   .arg(kFindRows)},
      {&insert_, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(name, names.join(u','), marks.join(u','))},
      {&update_, QStringLiteral("UPDATE %1 SET %2 WHERE ID = ? RETURNING ID").arg(name, sets.join(u','))},
      {&delete_, QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(name)},
  };
  for (const auto& [statement, sql] : statements)
    if (!statement->Prepare(target_, sql)) return FailTarget(statement->LastError());
  // What a row the destination held had before this run wrote into it, and
  // what this run wrote last, by source ID: in the connection's temporary
  // store, never in the shared file (a fleet may hold a million charges).
  const QString columns = names.join(QStringLiteral(", "));
  for (const QString& kept : {QStringLiteral("orvane_held"), QStringLiteral("orvane_wrote")}) {
    if (!target_.Execute(QStringLiteral("CREATE TEMP TABLE %1 AS SELECT 0 AS MergedFrom, * FROM main.%2 WHERE 0")
                             .arg(kept, name)) ||
        !target_.Execute(QStringLiteral("CREATE UNIQUE INDEX temp.%1_from ON %1 (MergedFrom)").arg(kept)))
      return FailTarget(target_.LastError());
  }
  const QString keep = QStringLiteral("INSERT OR REPLACE INTO temp.%1 SELECT ?, * FROM main.%2 WHERE ID = ?");
  const std::pair<localdb::Statement*, QString> kept[] = {
      {&keep_, keep.arg(QStringLiteral("orvane_held"), name)},
      {&wrote_, keep.arg(QStringLiteral("orvane_wrote"), name)},
      // Only while the row holds what this run wrote into it.
      {&restore_, QStringLiteral("UPDATE main.%1 SET (%2) = (SELECT %2 FROM temp.orvane_held WHERE MergedFrom = ?) "
                                 "WHERE ID = ? AND (%2) IS (SELECT %2 FROM temp.orvane_wrote WHERE MergedFrom = ?) "
                                 "RETURNING ID")
                      .arg(name, columns)},
  };
  for (const auto& [statement, sql] : kept)
    if (!statement->Prepare(target_, sql)) return FailTarget(statement->LastError());

  owner_ = ThisProcess() + QLatin1Char('.') +
           QString::number(QRandomGenerator::global()->generate64(), 36)
               .rightJustified(mLibrary::kSideRandomLength, u'0')
               .right(mLibrary::kSideRandomLength);
  LiveRuns().insert(owner_);
  if (!TakeOverInserted()) return;

  if (!source_.Execute(QStringLiteral("SELECT COUNT(*) FROM ") + name, {}, &rows))
    return FailDb(nullptr, source_.Path(), source_.LastError());
  total_ = rows.value(0).value(0).toLongLong();
  lastId_ = 0;
  window_.clear();
  windowAt_ = 0;
  lastWindow_ = false;
  phase_ = Phase::MergeRows;
}

bool Transfer::FetchWindow() {
  if (!source_.Execute(fetch_, {lastId_}, &window_)) {
    FailDb(nullptr, source_.Path(), source_.LastError());
    return false;
  }
  windowAt_ = 0;
  lastWindow_ = window_.size() < kFetchRows;
  return true;
}

void Transfer::MergeRow() {
  if (windowAt_ >= window_.size() && !lastWindow_ && !FetchWindow()) return;
  const bool rowLeft = windowAt_ < window_.size();
  if (!rowLeft && (!lastWindow_ || merged_.upper_bound(lastId_) == merged_.end())) return StartPass();

  // The window is written within this step: no other event runs while the
  // destination is write-locked.
  if (!target_.Execute(QStringLiteral("BEGIN IMMEDIATE"))) return FailTarget(target_.LastError());
  inTransaction_ = true;
  windowPutBack_ = false;
  windowHeld_.clear();
  QElapsedTimer held;
  held.start();
  // The rows whose logs were placed since: whole now, their entries go (all
  // of this run's at once, most often).
  if (!entryDone_.isEmpty() && entryDone_.size() == entered_.size()) {
    if (!target_.Execute(QStringLiteral("DELETE FROM %1 WHERE Run = ?").arg(kInsertedTable), {run_}))
      return FailTarget(target_.LastError());
  } else {
    for (const qint64 target : std::as_const(entryDone_))
      if (!entryDrop_.Run({target, run_})) return FailTarget(entryDrop_.LastError());
  }
  pairs_.clear();
  pairTexts_.clear();
  windowInserted_.clear();
  do {
    const bool more = windowAt_ < window_.size();
    if (!more && !lastWindow_) break;
    const qint64 next = more ? window_.at(windowAt_).value(0).toLongLong() : std::numeric_limits<qint64>::max();
    // Merged by an earlier pass, not in the source any more.
    if (const auto gone = merged_.upper_bound(lastId_); gone != merged_.end() && gone->first < next) {
      lastId_ = gone->first;
      if (!Unmerge(gone)) return;
      continue;
    }
    if (!more) break;
    if (!MergeOne(window_.at(windowAt_++))) return;
  } while (held.elapsed() < kWindowMs);
  // What the rows the destination held had, durable before what the window
  // wrote into them is.
  if (!FlushEntries()) return;
  if (QString why; !windowHeld_.isEmpty() && !WritePairs(windowHeld_, &why)) return Fail(nullptr, EIO, why);
  // The window's rows are in; their logs follow, so that no log stands in
  // the destination for a row that is not there.
  if (!target_.Execute(QStringLiteral("COMMIT"))) return FailTarget(target_.LastError());
  inTransaction_ = false;
  NoteHold(held.nsecsElapsed());
  entered_.subtract(entryDone_);
  entryDone_.clear();
  unplaced_.insert(windowInserted_);
  windowInserted_.clear();
  pairAt_ = 0;
  phase_ = Phase::MergeLogs;
  Reached("window");
}

bool Transfer::MergeOne(const QVariantList& row) {
  const qint64 id = row.value(0).toLongLong();
  lastId_ = id;
  QVariantList values = row.mid(1);
  values[2] = StoredDate(values.value(2));
  const size_t key = KeyOf(values.value(0), values.value(1), values.value(2));
  const QString charge = values.value(0).toString() + QStringLiteral(" #") + values.value(1).toString() +
                         QStringLiteral(" logged on ") + values.value(2).toString();
  const auto failed = [this](const localdb::Statement& statement) {
    FailTarget(statement.LastError());
    return false;
  };
  qint64 target = 0;
  auto it = merged_.find(id);
  if (it != merged_.end() && it->second.key == key) {
    // The row it gave before, unless another PC removed that meanwhile.
    QList<QVariantList> updated;
    if (!update_.Run(values + QVariantList{it->second.target}, &updated)) return failed(update_);
    if (!updated.isEmpty()) target = it->second.target;
    if (target != 0 && !it->second.inserted && !wrote_.Run({id, target})) return failed(wrote_);
  }
  if (target == 0) {
    // New, given another battery or date, or its row gone: paired by its key.
    if (it != merged_.end() && !Unmerge(it, it->second.key != key)) return false;
    target = Unpaired(values.mid(0, 3));
    if (target < 0) return false;
    const bool inserted = target == 0;
    if (inserted) {
      if (!insert_.Run(values)) return failed(insert_);
      target = insert_.LastInsertId().toLongLong();
      // Its entry is written with the window.
      windowAdds_.append({target, id});
      entered_.insert(target);
      windowInserted_.insert(id, charge);
    } else if (!keep_.Run({id, target})) {
      return failed(keep_);
    } else if (!update_.Run(values + QVariantList{target})) {
      return failed(update_);
    } else if (!wrote_.Run({id, target})) {
      return failed(wrote_);
    }
    Merged& merged = merged_[id];
    merged.target = target;
    merged.inserted = inserted;
    merged.key = key;
    paired_.insert(target, id);
    if (!inserted && LookAt(TargetLog(merged)).file) windowHeld_.append(id);
  }
  pairs_.append(id);
  pairTexts_.append(QStringLiteral("Transferring: ") + charge);
  return true;
}

qint64 Transfer::Unpaired(const QVariantList& key) {
  // In the order of their IDs, so that a merge run again pairs as before.
  qint64 after = std::numeric_limits<qint64>::min();
  for (;;) {
    QList<QVariantList> found;
    if (!find_.Run(key + QVariantList{after}, &found)) {
      FailTarget(find_.LastError());
      return -1;
    }
    for (const QVariantList& row : std::as_const(found)) {
      after = row.value(0).toLongLong();
      if (!paired_.contains(after)) return after;
    }
    if (found.size() < kFindRows) return 0;
  }
}

bool Transfer::Unmerge(std::map<qint64, Merged>::iterator it, bool reKeyed) {
  const qint64 sourceId = it->first;
  const Merged merged = it->second;
  copies_.remove(SourceLog(src_, sourceId));
  merged_.erase(it);
  paired_.remove(merged.target);
  unplaced_.remove(sourceId);
  windowInserted_.remove(sourceId);
  const QString log = TargetLog(merged);
  placed_.remove(log);  // no copy of the source to prove there any more
  if (!merged.inserted) {
    // Gone from the source, it stays as the pass left it.
    const bool ok = !reKeyed || PutBackHeld(sourceId, merged);
    RemoveAside(merged);
    return ok;
  }
  if (OwnLogThere(merged)) ::unlink(Native(log).constData());
  entryDone_.remove(merged.target);
  if (!delete_.Run({merged.target})) {
    FailTarget(delete_.LastError());
    return false;
  }
  // Its entry goes with it, written already or still to be written.
  const qsizetype unwritten = windowAdds_.removeIf([&merged](const auto& add) { return add.first == merged.target; });
  if (entered_.remove(merged.target) && unwritten == 0 && !entryDrop_.Run({merged.target, run_})) {
    FailTarget(entryDrop_.LastError());
    return false;
  }
  return true;
}

bool Transfer::PutBackHeld(qint64 sourceId, const Merged& merged) {
  const QString log = TargetLog(merged);
  // The log as this run left it: the one it placed, or the row's own where
  // the source had none.
  const bool logAsLeft = merged.logPlaced ? OwnLogThere(merged) : merged.aside == 0;
  QList<QVariantList> restored;
  if (logAsLeft && !restore_.Run({sourceId, merged.target, sourceId}, &restored)) {
    FailTarget(restore_.LastError());
    return false;
  }
  bool whole = logAsLeft && !restored.isEmpty();
  if (whole) {
    if (merged.aside != 0) {
      whole = ::rename(Native(AsideOf(merged)).constData(), Native(log).constData()) == 0;
      if (whole) {
        windowPutBack_ = true;
        Reached("held put back");
      }
    } else if (merged.logPlaced)
      ::unlink(Native(log).constData());
  }
  if (!whole && leftAsMerged_.size() < kKeptNamed)
    leftAsMerged_.append(dst_ + kDbName + QStringLiteral(" (ID %1)").arg(merged.target));
  return true;
}

QString Transfer::TargetLog(const Merged& merged) const {
  return dst_ + kLogName + QLatin1Char('/') + LogName(merged.target);
}

bool Transfer::OwnLogThere(const Merged& merged) const {
  return merged.logPlaced &&
         MarkOf(TargetLog(merged)) == Mark{merged.logDevice, merged.logInode, merged.logChanged};
}

QString Transfer::AsideOf(const Merged& merged) const {
  return dst_ + kLogName + QLatin1Char('/') + mLibrary::SideName(LogName(merged.target), merged.aside);
}

void Transfer::RemoveAside(const Merged& merged) {
  if (merged.aside != 0) ::unlink(Native(AsideOf(merged)).constData());
}

void Transfer::RemovePairs() {
  for (const QString& path : std::as_const(pairFiles_)) ::unlink(Native(path).constData());
  pairFiles_.clear();
}

bool Transfer::WritePairs(const QList<qint64>& sourceIds, QString* why) {
  const quint64 random = QRandomGenerator::global()->generate64() | 1;
  const QString path = dst_ + kLogName + QLatin1Char('/') + mLibrary::SideName(kHeldPair, random);
  const QString held = QStringLiteral("SELECT %1 FROM temp.orvane_held WHERE MergedFrom = ?")
                           .arg(ValueColumns().join(QStringLiteral(", ")));
  const QString wroteKey = QStringLiteral("SELECT Model, Serno, ChDate FROM temp.orvane_wrote WHERE MergedFrom = ?");
  QList<Pair> pairs;
  for (const qint64 sourceId : sourceIds) {
    Merged& merged = merged_.at(sourceId);
    merged.pair = random;
    Pair pair;
    pair.row = merged.target;
    QList<QVariantList> rows, wrote;
    if (!target_.Execute(held, {sourceId}, &rows) || !target_.Execute(wroteKey, {sourceId}, &wrote) ||
        rows.isEmpty() || wrote.isEmpty()) {
      *why = TargetFailure(dst_ + kDbName, target_.LastError());
      return false;
    }
    pair.held = rows.first();
    pair.wrote = wrote.first();
    if (const std::optional<Identity> own = IdentityOf(TargetLog(merged))) {
      pair.device = own->dev;
      pair.inode = own->ino;
    }
    pairs.append(pair);
  }
  const QByteArray text = PairText(pairs);
  const int fd = ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int e = fd < 0 ? errno : 0;
  if (e == 0 && !mLibrary::WriteFull(fd, text.constData(), static_cast<size_t>(text.size()))) e = errno;
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (fd >= 0 && ::close(fd) != 0 && e == 0) e = errno;
  mLibrary::FileError error{e, path, QString()};
  if (e == 0 && mLibrary::SyncFolder(dst_ + kLogName, &error)) {
    pairFiles_.append(path);
    return true;
  }
  if (fd >= 0) ::unlink(Native(path).constData());
  *why = error.Text();
  return false;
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
  for (const QString& sql :
       {QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (Run INTEGER PRIMARY KEY, Owner TEXT NOT NULL, Source TEXT NOT "
                       "NULL)")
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
  if (!target_.Execute(find, {owner_}, &rows) ||
      (rows.isEmpty() &&
       (!target_.Execute(QStringLiteral("INSERT INTO %1 (Owner, Source) VALUES (?, ?)").arg(kRunsTable),
                         {owner_, src_}) ||
        !target_.Execute(find, {owner_}, &rows))) ||
      rows.isEmpty()) {
    FailTarget(target_.LastError());
    return false;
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
  if (keep.isEmpty()) {
    if (!target_.Execute(QStringLiteral("DELETE FROM %1 WHERE Run = ?").arg(kInsertedTable), {run_})) return false;
  } else {
    if (!target_.Execute(QStringLiteral("SELECT ID FROM %1 WHERE Run = ?").arg(kInsertedTable), {run_}, &rows))
      return false;
    const QString drop = QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(kInsertedTable);
    for (const QVariantList& row : std::as_const(rows)) {
      const qint64 id = row.value(0).toLongLong();
      if (!keep.contains(id) && !target_.Execute(drop, {id})) return false;
    }
  }
  entered_.intersect(keep);
  if (!target_.Execute(QStringLiteral("SELECT COUNT(*) FROM %1").arg(kInsertedTable), {}, &rows)) return false;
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

bool Transfer::ClearRunRecords() {
  // The rows keep what the merge wrote: their pairs go before the save,
  // so that no later sweep puts back what this run completed.
  RemovePairs();
  return !entries_ || ShortTransaction([this] { return DropEntries({}); });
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

bool Transfer::TakeOverInserted() {
  QList<QVariantList> rows;
  if (!target_.Execute(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?"),
                       {kInsertedTable}, &rows)) {
    FailTarget(target_.LastError());
    return false;
  }
  if (rows.value(0).value(0).toInt() == 0) return true;
  // Earlier builds wrote the owner and source on every entry; their table
  // takes this form with the take-over.
  if (!target_.Execute(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = 'Owner'"),
                       {kInsertedTable}, &rows)) {
    FailTarget(target_.LastError());
    return false;
  }
  const bool earlier = rows.value(0).value(0).toInt() > 0;
  // An entry whose run is not listed has an owner of no known form.
  const QString list =
      earlier ? QStringLiteral("SELECT ID, Owner, Source, SourceID FROM %1 ORDER BY ID").arg(kInsertedTable)
              : QStringLiteral("SELECT i.ID, r.Owner, r.Source, i.SourceID FROM %1 i LEFT JOIN %2 r ON "
                               "r.Run = i.Run ORDER BY i.ID")
                    .arg(kInsertedTable, kRunsTable);
  if (!target_.Execute(list, {}, &rows)) {
    FailTarget(target_.LastError());
    return false;
  }
  QStringList running, elsewhere;
  QList<QVariantList> gone;
  for (const QVariantList& row : std::as_const(rows)) {
    const QString named = QStringLiteral("ID %1").arg(row.value(0).toLongLong());
    if (!OwnerGone(row.value(1).toString()))
      running.append(named);
    else if (!SameFolder(row.value(2).toString(), src_))
      elsewhere.append(named + QStringLiteral(" (from ") + row.value(2).toString() + u')');
    else
      gone.append(row);
  }
  if (!running.isEmpty()) {
    Fail(nullptr, EBUSY,
         dst_ + kDbName + QStringLiteral(": another transfer that is still running is merging into it (the charges "
                                         "it inserted: %1); try again once it has ended")
                              .arg(FirstNamed(running).join(QStringLiteral(", "))));
    return false;
  }
  if (!elsewhere.isEmpty()) {
    Fail(nullptr, EBUSY,
         dst_ + kDbName + QStringLiteral(": a transfer from another folder was interrupted while merging into it and "
                                         "left charges without their logs: %1. Run that transfer again to complete "
                                         "them, then this one.")
                              .arg(FirstNamed(elsewhere).join(QStringLiteral(", "))));
    return false;
  }
  entries_ = true;
  // Against the source as it is now: a row whose charge is gone or has
  // another battery or date goes, with what lies at its log's name (a claim
  // or the log the run placed); the others become this run's, their logs
  // placed again over what lies there.
  struct Found {
    qint64 target, sourceId;
    size_t key;
  };
  QList<Found> kept;
  QList<qint64> taken, vanished;
  const QString datalog = localdb::QuoteName(mDBOperations::DatalogTableDef().name);
  const QString keyOf = QStringLiteral("SELECT Model, Serno, ChDate FROM %1 WHERE ID = ?").arg(datalog);
  for (const QVariantList& row : std::as_const(gone)) {
    const qint64 target = row.value(0).toLongLong(), sourceId = row.value(3).toLongLong();
    QList<QVariantList> here, there;
    if (!target_.Execute(keyOf, {target}, &here)) {
      FailTarget(target_.LastError());
      return false;
    }
    if (!source_.Execute(keyOf, {sourceId}, &there)) {
      FailDb(nullptr, source_.Path(), source_.LastError());
      return false;
    }
    const QString log = dst_ + kLogName + QLatin1Char('/') + LogName(target);
    if (here.isEmpty()) {
      mLibrary::RemoveGoneClaim(log);
      vanished.append(target);
    } else if (there.isEmpty() || !SameKey(here.first(), there.first())) {
      if (LookAt(log).file) ::unlink(Native(log).constData());
      taken.append(target);
    } else {
      const QVariantList& key = here.first();
      kept.append({target, sourceId, KeyOf(key.value(0), key.value(1), key.value(2))});
    }
  }
  const QString drop = QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(kInsertedTable);
  const QString takeOver = QStringLiteral("UPDATE %1 SET Run = ? WHERE ID = ?").arg(kInsertedTable);
  const bool done = ShortTransaction([&] {
    // Every entry is of a run that is gone, from this source: each is taken
    // back or becomes this run's below.
    if (earlier) {
      const QString upgrade[] = {
          QStringLiteral("CREATE TABLE orvane_inserted %1").arg(kEntryColumns),
          QStringLiteral("INSERT INTO orvane_inserted SELECT ID, 0, SourceID FROM %1").arg(kInsertedTable),
          QStringLiteral("DROP TABLE %1").arg(kInsertedTable),
          QStringLiteral("ALTER TABLE orvane_inserted RENAME TO %1").arg(kInsertedTable),
      };
      for (const QString& sql : upgrade) {
        if (!target_.Execute(sql)) {
          FailTarget(target_.LastError());
          return false;
        }
      }
    }
    if (!EnsureRun()) return false;
    for (const qint64 target : std::as_const(taken))
      if (!delete_.Run({target})) {
        FailTarget(delete_.LastError());
        return false;
      }
    bool ok = true;
    for (const qint64 target : taken + vanished) ok = ok && target_.Execute(drop, {target});
    for (const Found& f : std::as_const(kept)) ok = ok && target_.Execute(takeOver, {run_, f.target});
    // The runs left without entries, this one's own if it took over none: a
    // run that still writes makes its row again with its next entries.
    return ok && target_.Execute(QStringLiteral("DELETE FROM %1 WHERE Run NOT IN (SELECT Run FROM %2)")
                                     .arg(kRunsTable, kInsertedTable));
  });
  // The table stays: this run's entries go into it.
  if (!done || !PrepareEntries()) return false;
  for (const Found& f : std::as_const(kept)) {
    Merged& merged = merged_[f.sourceId];
    merged.target = f.target;
    merged.key = f.key;
    merged.inserted = true;
    // The log the run placed is this run's to write over; a claim goes.
    const QString log = TargetLog(merged);
    if (const Mark there = MarkOf(log); there.changed >= 0 && mLibrary::ClaimAt(log) == mLibrary::Claim::None &&
                                        LookAt(log).file) {
      merged.logPlaced = true;
      merged.logDevice = there.device;
      merged.logInode = there.inode;
      merged.logChanged = there.changed;
    }
    paired_.insert(f.target, f.sourceId);
    entered_.insert(f.target);
    unplaced_.insert(f.sourceId, dst_ + kDbName + QStringLiteral(" (ID %1)").arg(f.target));
  }
  return true;
}

void Transfer::TakeBack() {
  // The open window goes back whole: its rows never counted.
  if (inTransaction_) {
    target_.Execute(QStringLiteral("ROLLBACK"));
    inTransaction_ = false;
  }
  // The entries of a window rolled back went with it. A row whose own log
  // it put back lost its own values again: the pairs stay, for the sweep.
  for (auto it = windowInserted_.cbegin(); it != windowInserted_.cend(); ++it)
    if (const auto m = merged_.find(it.key()); m != merged_.end()) entered_.remove(m->second.target);
  windowAdds_.clear();
  keepPairs_ = keepPairs_ || windowPutBack_;
  // A row whose source has no log lacks nothing.
  for (auto it = unplaced_.begin(); it != unplaced_.end();)
    it = merged_.contains(it.key()) && QFileInfo(SourceLog(src_, it.key())).isFile() ? std::next(it)
                                                                                   : unplaced_.erase(it);
  if (unplaced_.isEmpty() && !entries_) return;
  QString why;
  QList<qint64> taken;
  if (!target_.Execute(QStringLiteral("BEGIN IMMEDIATE"))) {
    why = localdb::WithoutFile(target_.LastError(), dst_ + kDbName);
  } else {
    QElapsedTimer held;
    held.start();
    for (auto it = unplaced_.cbegin(); it != unplaced_.cend() && held.elapsed() < kWindowMs; ++it) {
      const Merged& merged = merged_.at(it.key());
      if (OwnLogThere(merged)) ::unlink(Native(TargetLog(merged)).constData());
      if (!delete_.Run({merged.target})) {
        why = localdb::WithoutFile(delete_.LastError(), dst_ + kDbName);
        break;
      }
      taken.append(it.key());
    }
    if (why.isEmpty() && taken.size() < unplaced_.size()) why = QStringLiteral("no time left for them");
    if (!target_.Execute(QStringLiteral("COMMIT"))) {
      if (why.isEmpty()) why = localdb::WithoutFile(target_.LastError(), dst_ + kDbName);
      target_.Execute(QStringLiteral("ROLLBACK"));
      taken.clear();
    }
    NoteHold(held.nsecsElapsed());
    // The entries in a transaction of their own, which a full disk may
    // refuse without keeping the rows from going: a run again drops those of
    // rows gone and completes the rest. The rows left without their logs
    // keep theirs.
    QSet<qint64> left;
    for (auto it = unplaced_.cbegin(); it != unplaced_.cend(); ++it)
      if (!taken.contains(it.key())) left.insert(merged_.at(it.key()).target);
    if (entries_ && target_.Execute(QStringLiteral("BEGIN IMMEDIATE"))) {
      held.restart();
      if (!DropEntries(left) || !target_.Execute(QStringLiteral("COMMIT"))) target_.Execute(QStringLiteral("ROLLBACK"));
      NoteHold(held.nsecsElapsed());
    }
  }
  for (const qint64 id : std::as_const(taken)) {
    paired_.remove(merged_.at(id).target);
    merged_.erase(id);
    unplaced_.remove(id);
  }
  if (unplaced_.isEmpty()) return;
  QStringList named = unplaced_.values();
  named.sort();
  reason_ += QStringLiteral("\nThese charges were merged without their logs and could not be taken back (%1); "
                            "running the transfer again completes them:\n")
                 .arg(why) +
             FirstNamed(named).join(u'\n');
  // A file at such a row's log name is not its log, yet would be read as
  // such, and a run again would take it for the row's own.
  QStringList standing;
  for (auto it = unplaced_.cbegin(); it != unplaced_.cend(); ++it)
    if (const Merged& merged = merged_.at(it.key());
        LookAt(TargetLog(merged)).error != ENOENT && !OwnLogThere(merged) && standing.size() < kKeptNamed)
      standing.append(it.value() + QStringLiteral(": ") + TargetLog(merged));
  standing.sort();
  if (!standing.isEmpty())
    reason_ += QStringLiteral("\nThese of them stand on a file that is not their log; move it away before running "
                              "the transfer again:\n") +
               standing.join(u'\n');
}

void Transfer::MergeLog() {
  if (LookAtLogs(pairs_, &pairAt_, &pairTexts_)) phase_ = Phase::MergeRows;
}

bool Transfer::LookAtLogs(const QList<qint64>& ids, qsizetype* at, const QStringList* texts) {
  QElapsedTimer clock;
  clock.start();
  while (*at < ids.size()) {
    if (texts) {
      // A charge counts as transferred with its log.
      ++done_;
      emit Progress(done_, std::max(total_, done_), texts->value(*at));
    }
    const qint64 id = ids.at((*at)++);
    // A row this run inserted that gets its first log in a later pass (its
    // source had none before) is taken back as well if that fails.
    if (const auto m = merged_.find(id);
        m != merged_.end() && m->second.inserted && !m->second.logPlaced && !unplaced_.contains(id))
      unplaced_.insert(id, dst_ + kDbName + QStringLiteral(" (ID %1)").arg(m->second.target));
    MergeLogOf(id);
    if (Running()) {
      unplaced_.remove(id);
      // Placed, or none to place: the row's entry goes in the next window.
      if (const auto m = merged_.find(id); m != merged_.end() && entered_.contains(m->second.target))
        entryDone_.insert(m->second.target);
    }
    const auto it = merged_.find(id);
    if (!Running() || (it != merged_.end() && !it->second.logMissing) || clock.elapsed() >= kWindowMs)
      return false;
  }
  return true;
}

void Transfer::MergeLogOf(qint64 sourceId) {
  const auto it = merged_.find(sourceId);
  if (it == merged_.end()) return;
  Merged& merged = it->second;
  const QString from = SourceLog(src_, sourceId);
  // A charge without its log is passed over and looked at again by every
  // pass; a link to no file is named.
  if (!QFileInfo(from).isFile()) {
    if (LookAt(from).link && !leftBehind_.contains(from)) leftBehind_.append(from);
    // Copied before and gone since, its row still there: a change, once.
    if (copies_.remove(from) && copiedOnce_) {
      passChanged_ = true;
      changed_ = from;
    }
    merged.logMissing = true;
    return;
  }
  merged.logMissing = false;
  const QString log = dst_ + kLogName, to = TargetLog(merged);
  const QString id = QString::number(sourceId);
  if (kept_.contains(id) || (copies_.value(from).to == to && Unchanged(from))) return;
  QString why;
  const Entry folder = LookAt(log);
  if (const int e = InTheWay(folder, true, &why)) return Fail(nullptr, e, mLibrary::FileError{e, log, why}.Text());
  if (folder.error == ENOENT &&
      ::mkdir(Native(log).constData(), ModeOf(src_ + kLogName, ModeOf(src_, 0755))) != 0) {
    const int e = errno;
    return Fail(nullptr, e, mLibrary::FileError{e, log, QString()}.Text());
  }
  if (const int e = InTheWay(LookAt(to), false, &why)) return Fail(nullptr, e, mLibrary::FileError{e, to, why}.Text());
  if (copiedOnce_) {
    passChanged_ = true;
    changed_ = from;
  }
  // Over the log this run placed there; else the log of a row this run
  // inserted is placed where nothing is, and that of a row the destination
  // held before takes the place of the row's own, which waits aside (the
  // first time) until the merge ends.
  const bool own = OwnLogThere(merged);
  // A claim left there by a transfer that ended is no file of anyone's.
  if (!own) mLibrary::RemoveGoneClaim(to);
  const bool aside = !own && !merged.inserted && merged.aside == 0 && LookAt(to).file;
  const Into into = own || (!merged.inserted && !aside && merged.aside != 0) ? Into::Over : Into::Free;
  Merged held = merged;
  if (aside) {
    // A log that appeared since the row was written gets its pair now,
    // durable before the log goes aside.
    if (QString why; merged.pair == 0 && !WritePairs({sourceId}, &why)) return Fail(nullptr, EIO, why);
    held.aside = merged.pair;
  }
  bool setAside = false;
  const auto before = [&] {
    if (aside) setAside = ::rename(Native(to).constData(), Native(AsideOf(held)).constData()) == 0;
  };
  bool copied = true;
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
    copied = CopyWhole(into == Into::Over, from, to, &error, &way_, before);
    if (copied)
      RecordPlaced(to);
    else
      Fail(nullptr, error.number,
           into == Into::Over || error.number != EEXIST ? error.Text() : ClaimedOr(to, Occupied(to)));
  } else {
    copied = CopyProved(nullptr, from, to, to, into, before);
  }
  if (setAside) {
    // The row's own log back in its place when this one could not take it.
    mLibrary::FileError error;
    if (copied)
      merged.aside = held.aside;
    else if (!mLibrary::PlaceWithoutReplacing(AsideOf(held), to, &error, &way_))
      reason_ += QStringLiteral("\n") + AsideOf(held) +
                 QStringLiteral(": the destination's own log of that charge, left here (%1)").arg(error.Text());
  }
  if (!copied) return;
  if (const Mark placed = MarkOf(to); placed.changed >= 0) {
    merged.logPlaced = true;
    merged.logDevice = placed.device;
    merged.logInode = placed.inode;
    merged.logChanged = placed.changed;
  }
}

}  // namespace fleettransfer
