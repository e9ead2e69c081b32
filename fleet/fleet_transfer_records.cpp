// A merge's records of its run, kept so that a run killed part-way can be
// completed: the entries of the rows it inserted and its row in the runs'
// table, the pair files of the rows the destination held, the take-over of
// a gone run's entries and the take-back of rows left without their logs.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include "fleet/fleet_transfer_parts.h"

namespace fleettransfer {

using namespace parts;

namespace {

// The columns of TransferInserted: the row, its run's number in
// TransferRuns, the source row.
const QString kEntryColumns =
    QStringLiteral("(ID INTEGER PRIMARY KEY, Run INTEGER NOT NULL, SourceID INTEGER NOT NULL)");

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

// An owner text's parts: machine, process id, its start, random letters.
QRegularExpressionMatch OwnerParts(const QString& owner) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral("([0-9A-Za-z_-]+)\\.([0-9]+)\\.(-?[0-9]+)\\.[0-9a-z]{%1}").arg(mLibrary::kSideRandomLength)));
  return form.match(owner);
}

// What a run recorded in a fleet is to this PC: one that may still run (an
// owner of no known form counts so), one of another PC (which only that PC
// can prove gone, or complete), or one of this PC that is gone.
enum class RunIs { Running, OtherPc, Gone };

RunIs Classify(const QString& owner) {
  const QRegularExpressionMatch m = OwnerParts(owner);
  if (!m.hasMatch()) return RunIs::Running;
  if (m.captured(1) != mLibrary::SideMachine()) return RunIs::OtherPc;
  return OwnerGone(owner) ? RunIs::Gone : RunIs::Running;
}

// The entries of the fleet database of conn with their runs, by ID: ID,
// Owner, Source, SourceID, Host, Started (NULL where the tables lack them:
// the earlier form, with the owner and source on each entry; runs' tables of
// earlier builds, without host and start). *earlier: the table is of the
// earlier form. None but an empty list without the tables; false: the
// engine failed.
bool ListEntries(localdb::Connection& conn, bool* earlier, QList<QVariantList>* rows) {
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

// A run in a fleet's records, with the rows it inserted that still have
// their entries.
struct RunRecord {
  QString owner, source, host;
  qint64 started = 0;
  QList<qint64> rows;
};

QList<RunRecord> Grouped(const QList<QVariantList>& entries) {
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

// Why a transfer stops at the records of merges into the fleet database db
// that are not its own to complete: each run, by its PC, since when, the
// rows it left without their logs and what to do. Only a run of this PC has
// its source folder looked at.
QString RecordsRefusal(const QString& db, const QList<RunRecord>& runs) {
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

// Whether the row of an entry of owner's run is without its log: nothing
// lies at its log's name, or a claim of that run's process does.
bool WithoutLog(const QString& log, const QString& owner, bool* claim) {
  *claim = false;
  if (LookAt(log).error == ENOENT) return true;
  const QRegularExpressionMatch m = OwnerParts(owner);
  mLibrary::ClaimOwner by;
  *claim = m.hasMatch() && mLibrary::ReadClaim(log, &by) && by.machine == m.captured(1) &&
           by.pid == m.captured(2).toLongLong() && by.start == m.captured(3).toLongLong();
  return *claim;
}

// A held row in a pair file: the row, its own log as it lay (its identity,
// and its size and modification time, which a share that renumbers keeps),
// the key the run wrote into it and the values it held before. Pairs of
// this form also name what the run places: a digest of the values it
// writes, and the log it places at the row's name (size and digest, and
// once placed its modification time). The earlier form has no digest.
struct Pair {
  qint64 row = 0;
  quint64 device = 0, inode = 0;
  QVariantList wrote, held;
  QByteArray values;  // empty: the earlier form
  qint64 ownSize = -1, ownModified = 0;
  qint64 logSize = -1;  // -1: no log to place
  QByteArray logDigest;
  qint64 logModified = 0;  // 0: not placed yet
};

QString Number(qint64 n) { return QString::number(n); }

qint64 ModifiedNs(const struct stat& st) { return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

// The row's own log as it lies (st): its identity, size and modification time.
void NoteOwnLog(Pair& pair, const struct stat& st) {
  pair.device = st.st_dev;
  pair.inode = st.st_ino;
  pair.ownSize = st.st_size;
  pair.ownModified = ModifiedNs(st);
}

// The digest of a row's values, every column but the ID: a number and its
// text count alike, so that what a window binds and what is read back from
// the column agree.
QByteArray ValuesDigest(const QVariantList& values) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const QVariant& v : values) {
    const QByteArray text = v.isNull() ? QByteArray() : v.toString().toUtf8();
    const qint64 size = v.isNull() ? -1 : text.size();
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
    hash.addData(text);
  }
  return hash.result().toHex();
}

// The size and digest of a log's bytes, read through the engine's handle
// (no lock of this process's connections drops).
bool LogDigest(const QString& path, qint64* size, QByteArray* digest) {
  localdb::EngineFile file(path);
  if (file.Error() != 0) return false;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray block(1 << 16, Qt::Uninitialized);
  qint64 at = 0;
  for (qint64 n; (n = file.Read(block.data(), block.size(), at)) > 0; at += n)
    hash.addData(QByteArrayView(block.constData(), n));
  if (at != file.Size()) return false;
  *size = at;
  *digest = hash.result().toHex();
  return true;
}

QJsonObject RowText(const Pair& pair) {
  QJsonArray wrote, held;
  for (const QVariant& v : pair.wrote) wrote.append(QJsonValue::fromVariant(v));
  for (const QVariant& v : pair.held) held.append(QJsonValue::fromVariant(v));
  QJsonObject row{{QStringLiteral("row"), Number(pair.row)},
                  {QStringLiteral("device"), QString::number(pair.device)},
                  {QStringLiteral("inode"), QString::number(pair.inode)},
                  {QStringLiteral("wrote"), wrote},
                  {QStringLiteral("held"), held},
                  {QStringLiteral("values"), QString::fromLatin1(pair.values)},
                  {QStringLiteral("ownSize"), Number(pair.ownSize)},
                  {QStringLiteral("ownModified"), Number(pair.ownModified)}};
  if (pair.logSize >= 0) {
    row.insert(QStringLiteral("logSize"), Number(pair.logSize));
    row.insert(QStringLiteral("logDigest"), QString::fromLatin1(pair.logDigest));
  }
  return row;
}

// The first line of a pair file; later lines each tell of one row what the
// run writes or places there since (Update).
QByteArray PairText(const QList<Pair>& pairs) {
  QJsonArray rows;
  for (const Pair& pair : pairs) rows.append(RowText(pair));
  return QJsonDocument(QJsonObject{{QStringLiteral("rows"), rows}}).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray UpdateText(const QJsonObject& update) { return QJsonDocument(update).toJson(QJsonDocument::Compact) + '\n'; }

// Writes a new pair file (fresh) or appends to one; synced when asked (a
// new file with its folder).
bool WritePairText(const QString& path, const QByteArray& text, bool fresh, bool sync, QString* why) {
  const int fd = ::open(Native(path).constData(),
                        O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (fresh ? O_CREAT | O_EXCL : O_APPEND), 0600);
  int e = fd < 0 ? errno : 0;
  if (e == 0 && !mLibrary::WriteFull(fd, text.constData(), static_cast<size_t>(text.size()))) e = errno;
  if (e == 0 && sync && ::fsync(fd) != 0) e = errno;
  if (fd >= 0 && ::close(fd) != 0 && e == 0) e = errno;
  mLibrary::FileError error{e, path, QString()};
  if (e == 0 && (!fresh || !sync || mLibrary::SyncFolder(QFileInfo(path).path(), &error))) return true;
  if (fd >= 0 && fresh) ::unlink(Native(path).constData());
  *why = error.Text();
  return false;
}

// None when the file is not whole (cut short while its first line was
// written); a last line cut short while it was appended is passed over.
std::optional<QList<Pair>> ReadPairs(const QString& path, qsizetype columns) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QList<QByteArray> lines = file.readAll().split('\n');
  const QJsonDocument doc = QJsonDocument::fromJson(lines.first());
  if (!doc.isObject()) return std::nullopt;
  const auto list = [](const QJsonValue& v) {
    QVariantList out;
    for (const QJsonValue& item : v.toArray()) out.append(item.isNull() ? QVariant() : item.toVariant());
    return out;
  };
  const auto number = [](const QJsonObject& o, const char* name, qint64 otherwise) {
    bool ok = false;
    const qint64 n = o.value(QLatin1String(name)).toString().toLongLong(&ok);
    return ok ? n : otherwise;
  };
  // The log fields of a row or of a later line.
  const auto readLog = [&number](const QJsonObject& o, Pair* pair) {
    if (!o.contains(QStringLiteral("logSize"))) return;
    pair->logSize = number(o, "logSize", -1);
    pair->logDigest = o.value(QStringLiteral("logDigest")).toString().toLatin1();
    pair->logModified = number(o, "logModified", 0);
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
    pair.values = o.value(QStringLiteral("values")).toString().toLatin1();
    pair.ownSize = number(o, "ownSize", -1);
    pair.ownModified = number(o, "ownModified", 0);
    readLog(o, &pair);
    if (!ok[0] || !ok[1] || !ok[2] || pair.row <= 0 || pair.wrote.size() != 3 || pair.held.size() != columns)
      return std::nullopt;
    pairs.append(pair);
  }
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QJsonDocument line = QJsonDocument::fromJson(lines.at(i));
    if (!line.isObject()) continue;  // the last, cut short
    const QJsonObject o = line.object();
    const qint64 row = number(o, "row", 0);
    for (Pair& pair : pairs) {
      if (pair.row != row) continue;
      if (o.contains(QStringLiteral("values"))) pair.values = o.value(QStringLiteral("values")).toString().toLatin1();
      readLog(o, &pair);
    }
  }
  return pairs;
}

bool SameKey(const QVariantList& row, const QVariantList& key) {
  return row.size() >= 3 && key.size() >= 3 &&
         KeyOf(row.value(0), row.value(1), row.value(2)) == KeyOf(key.value(0), key.value(1), key.value(2));
}

// What lies at a held row's log name against its pair: the row's own log
// (by its size and modification time, or the earlier form's identity), or
// what the run placed or was placing there (nothing, a claim, or the log of
// the size and digest, and once placed the modification time, it names).
struct LogAt {
  bool own = false, placedOrNone = false;
};

LogAt LookAtLog(const QString& log, const Pair& pair) {
  LogAt at;
  struct stat st {};
  if (::lstat(Native(log).constData(), &st) != 0) {
    at.placedOrNone = errno == ENOENT;
    return at;
  }
  if (!S_ISREG(st.st_mode)) return at;
  at.own = pair.values.isEmpty() ? st.st_dev == dev_t(pair.device) && st.st_ino == ino_t(pair.inode)
                                 : st.st_size == pair.ownSize && ModifiedNs(st) == pair.ownModified;
  if (mLibrary::ClaimAt(log) != mLibrary::Claim::None) {
    at.placedOrNone = true;
  } else if (pair.logSize >= 0 && st.st_size == pair.logSize &&
             (pair.logModified == 0 || ModifiedNs(st) == pair.logModified)) {
    qint64 size = -1;
    QByteArray digest;
    at.placedOrNone = LogDigest(log, &size, &digest) && size == pair.logSize && digest == pair.logDigest;
  }
  return at;
}

// Puts back together the pairs in fleet's Log/ of runs that are gone: each
// row's own values and log, only over what that run wrote and placed (fleet
// ends with "/"); with completed, the runs saved their location there and
// their pairs go, the rows keeping what they wrote. false: a pair of a gone
// run could not be put back now (*error), and stays with its logs.
bool PutBackPairs(const QString& fleet, bool completed, localdb::DbError* error) {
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
  const QString select =
      QStringLiteral("SELECT %1 FROM %2 WHERE ID = ?").arg(columns.join(QStringLiteral(", ")), datalog);
  localdb::Connection conn;
  for (const QString& name : names) {
    const QRegularExpressionMatch m = form.match(name);
    if (!m.hasMatch() || !mLibrary::SideOwnerGone(m.captured(2), m.captured(3).toLongLong(), m.captured(4).toLongLong()))
      continue;
    const QString pairPath = folder + QLatin1Char('/') + name;
    const std::optional<QList<Pair>> pairs = ReadPairs(pairPath, columns.size());
    if (!pairs) {
      // Cut short while it was written: its window never began.
      ::unlink(Native(pairPath).constData());
      continue;
    }
    const auto asideOf = [&](const Pair& pair) {
      return folder + QStringLiteral("/.") + LogName(pair.row) + QLatin1Char('.') + m.captured(1);
    };
    if (completed) {
      for (const Pair& pair : *pairs) ::unlink(Native(asideOf(pair)).constData());
      ::unlink(Native(pairPath).constData());
      continue;
    }
    if ((conn.State() == 0 && !conn.Open(fleet + kDbName, localdb::Journal::Shared)) ||
        !conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) {
      *error = conn.LastError();
      return false;
    }
    bool ok = true;
    QStringList stale;  // logs set aside of rows that keep what the run wrote
    for (const Pair& pair : *pairs) {
      const QString log = folder + QLatin1Char('/') + LogName(pair.row);
      const QString aside = asideOf(pair);
      QList<QVariantList> rows;
      ok = conn.Execute(select, {pair.row}, &rows);
      if (!ok) break;
      const bool asideThere = LookAt(aside).file;
      const LogAt at = LookAtLog(log, pair);
      // While the row holds what the run wrote and its log's name what the
      // run placed (or was placing), its own values go back with its own
      // log; a row put back already gets its log back; a row another
      // program changed or removed, or whose log another placed, keeps what
      // it holds. The earlier form knows the key only.
      bool wrote = false, own = false, putLog = false, putValues = false;
      if (pair.values.isEmpty()) {
        wrote = !rows.isEmpty() && SameKey(rows.first(), pair.wrote);
        own = !rows.isEmpty() && SameKey(rows.first(), pair.held);
        putLog = asideThere && (wrote || own);
        putValues = wrote && (asideThere || at.own);
      } else {
        const QByteArray now = rows.isEmpty() ? QByteArray() : ValuesDigest(rows.first());
        wrote = !rows.isEmpty() && now == pair.values;
        own = !rows.isEmpty() && now == ValuesDigest(pair.held);
        putLog = asideThere && (wrote || own) && at.placedOrNone;
        putValues = wrote && (at.own || putLog);
      }
      if (putValues) ok = conn.Execute(update, pair.held + QVariantList{pair.row});
      ok = ok && (!putLog || ::rename(Native(aside).constData(), Native(log).constData()) == 0);
      if (!ok) break;
      if (asideThere && !putLog) stale.append(aside);
    }
    if (!ok || !conn.Execute(QStringLiteral("COMMIT"))) {
      *error = conn.LastError();
      conn.Execute(QStringLiteral("ROLLBACK"));
      return false;  // the pair and its logs stay for a later sweep
    }
    for (const QString& aside : std::as_const(stale)) ::unlink(Native(aside).constData());
    mLibrary::SyncFolder(folder);
    ::unlink(Native(pairPath).constData());
  }
  return true;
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

bool parts::AsideWithPair(const QString& folder, const QString& name) {
  static const QRegularExpression aside(QRegularExpression::anchoredPattern(QStringLiteral("\\.[0-9]{7,}\\.dat\\.(.+)")));
  const QRegularExpressionMatch m = aside.match(name);
  return m.hasMatch() && LookAt(folder + QStringLiteral("/.") + kHeldPair + QLatin1Char('.') + m.captured(1)).file;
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

void Transfer::RemovePairs() {
  for (const QString& path : std::as_const(pairFiles_)) ::unlink(Native(path).constData());
  pairFiles_.clear();
}

bool Transfer::WritePairs(const QList<qint64>& sourceIds, QString* why) {
  const quint64 random = QRandomGenerator::global()->generate64() | 1;
  const QString path = dst_ + kLogName + QLatin1Char('/') + mLibrary::SideName(kHeldPair, random);
  const QString columns = ValueColumns().join(QStringLiteral(", "));
  const QString held = QStringLiteral("SELECT %1 FROM temp.orvane_held WHERE MergedFrom = ?").arg(columns);
  const QString wrote = QStringLiteral("SELECT %1 FROM temp.orvane_wrote WHERE MergedFrom = ?").arg(columns);
  QList<Pair> pairs;
  for (const qint64 sourceId : sourceIds) {
    Merged& merged = merged_.at(sourceId);
    Pair pair;
    pair.row = merged.target;
    QList<QVariantList> rows, written;
    if (!target_.Execute(held, {sourceId}, &rows) || !target_.Execute(wrote, {sourceId}, &written) ||
        rows.isEmpty() || written.isEmpty()) {
      *why = TargetFailure(dst_ + kDbName, target_.LastError());
      return false;
    }
    pair.held = rows.first();
    pair.wrote = written.first().mid(0, 3);
    pair.values = ValuesDigest(written.first());
    if (struct stat st {}; ::lstat(Native(TargetLog(merged)).constData(), &st) == 0) NoteOwnLog(pair, st);
    LogDigest(SourceLog(src_, sourceId), &pair.logSize, &pair.logDigest);
    pairs.append(pair);
  }
  if (!WritePairText(path, PairText(pairs), true, true, why)) return false;
  pairFiles_.append(path);
  for (const qint64 sourceId : sourceIds) {
    Merged& merged = merged_.at(sourceId);
    merged.pair = random;
    const Pair& pair = pairs.at(sourceIds.indexOf(sourceId));
    durable_.insert(merged.target, {random, pair.values, pair.values, pair.logDigest});
  }
  return true;
}

bool Transfer::PairAhead() {
  const QString columns = ValueColumns().join(QStringLiteral(", "));
  const QString rowOf = QStringLiteral("SELECT %1 FROM main.%2 WHERE ID = ?")
                            .arg(columns, localdb::QuoteName(mDBOperations::DatalogTableDef().name));
  const QString heldOf = QStringLiteral("SELECT %1 FROM temp.orvane_held WHERE MergedFrom = ?").arg(columns);
  const quint64 random = QRandomGenerator::global()->generate64() | 1;
  const auto failed = [this] {
    FailTarget(target_.LastError());
    return false;
  };
  // Paired as the window will pair them, each destination row once.
  QSet<qint64> taken;
  QList<Pair> fresh;
  QMap<quint64, QByteArray> appended;  // lines for the pair files this run has, by their letters
  for (qsizetype at = windowAt_; at < window_.size(); ++at) {
    const QVariantList& row = window_.at(at);
    const qint64 id = row.value(0).toLongLong();
    QVariantList values = row.mid(1);
    values[2] = StoredDate(values.value(2));
    const auto it = merged_.find(id);
    const bool again = it != merged_.end() && it->second.key == KeyOf(values.value(0), values.value(1), values.value(2));
    qint64 target = 0;
    if (again) {
      if (it->second.inserted) continue;
      target = it->second.target;
    } else {
      target = Unpaired(values.mid(0, 3), &taken);
      if (target < 0) return false;
      if (target == 0) continue;
      taken.insert(target);
    }
    struct stat st {};
    if (::lstat(Native(dst_ + kLogName + QLatin1Char('/') + LogName(target)).constData(), &st) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    QList<QVariantList> now, held;
    if (!target_.Execute(rowOf, {target}, &now)) return failed();
    if (now.isEmpty()) continue;
    const QByteArray found = ValuesDigest(now.first()), digest = ValuesDigest(values);
    if (const auto d = durable_.constFind(target); d != durable_.cend() && d->found == found && d->values == digest)
      continue;
    if (again && it->second.pair != 0) {
      // Written into before: its pair names what is written now.
      appended[it->second.pair] +=
          UpdateText({{QStringLiteral("row"), Number(target)}, {QStringLiteral("values"), QString::fromLatin1(digest)}});
      Durable& d = durable_[target];
      d = {it->second.pair, found, digest, d.log};
      continue;
    }
    Pair pair;
    pair.row = target;
    if (!again) {
      pair.held = now.first();
    } else if (!target_.Execute(heldOf, {id}, &held) || held.isEmpty()) {
      return failed();
    } else {
      pair.held = held.first();
    }
    pair.wrote = values.mid(0, 3);
    pair.values = digest;
    NoteOwnLog(pair, st);
    LogDigest(SourceLog(src_, id), &pair.logSize, &pair.logDigest);
    durable_.insert(target, {random, found, digest, pair.logDigest});
    fresh.append(pair);
  }
  QString why;
  for (auto it = appended.cbegin(); it != appended.cend(); ++it)
    if (!WritePairText(dst_ + kLogName + QLatin1Char('/') + mLibrary::SideName(kHeldPair, it.key()), it.value(),
                       false, true, &why)) {
      Fail(nullptr, EIO, why);
      return false;
    }
  if (!fresh.isEmpty()) {
    const QString path = dst_ + kLogName + QLatin1Char('/') + mLibrary::SideName(kHeldPair, random);
    if (!WritePairText(path, PairText(fresh), true, true, &why)) {
      Fail(nullptr, EIO, why);
      return false;
    }
    pairFiles_.append(path);
  }
  if (!fresh.isEmpty() || !appended.isEmpty()) Reached("pairs written");
  return true;
}

bool Transfer::PairedAhead(qint64 target, const QVariantList& values, bool* failed) {
  if (!LookAt(dst_ + kLogName + QLatin1Char('/') + LogName(target)).file) return true;
  const auto d = durable_.constFind(target);
  if (d == durable_.cend()) return false;
  QList<QVariantList> now;
  if (!target_.Execute(QStringLiteral("SELECT %1 FROM main.%2 WHERE ID = ?")
                           .arg(ValueColumns().join(QStringLiteral(", ")),
                                localdb::QuoteName(mDBOperations::DatalogTableDef().name)),
                       {target}, &now)) {
    FailTarget(target_.LastError());
    *failed = true;
    return false;
  }
  // Changed since its pair was written: the pair is written again first.
  return now.isEmpty() || (ValuesDigest(now.first()) == d->found && ValuesDigest(values) == d->values);
}

bool Transfer::NotePlacing(const Merged& merged, const QString& from, QString* why) {
  Durable& d = durable_[merged.target];
  qint64 size = -1;
  QByteArray digest;
  if (!LogDigest(from, &size, &digest) || digest == d.log) return true;
  d.log = digest;
  return WritePairText(dst_ + kLogName + QLatin1Char('/') + mLibrary::SideName(kHeldPair, merged.pair),
                       UpdateText({{QStringLiteral("row"), Number(merged.target)},
                                   {QStringLiteral("logSize"), Number(size)},
                                   {QStringLiteral("logDigest"), QString::fromLatin1(digest)}}),
                       false, false, why);
}

void Transfer::NotePlaced(const Merged& merged) {
  struct stat st {};
  qint64 size = -1;
  QByteArray digest;
  const QString log = TargetLog(merged);
  // Unreadable: its pair keeps naming the log by its size and digest.
  if (::lstat(Native(log).constData(), &st) != 0 || !LogDigest(log, &size, &digest) || size != st.st_size) return;
  QString why;
  WritePairText(dst_ + kLogName + QLatin1Char('/') + mLibrary::SideName(kHeldPair, merged.pair),
                UpdateText({{QStringLiteral("row"), Number(merged.target)},
                            {QStringLiteral("logSize"), Number(size)},
                            {QStringLiteral("logDigest"), QString::fromLatin1(digest)},
                            {QStringLiteral("logModified"), Number(ModifiedNs(st))}}),
                false, false, &why);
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

bool Transfer::TakeOverInserted() {
  QList<QVariantList> rows;
  bool earlier = false;
  if (!ListEntries(target_, &earlier, &rows)) {
    FailTarget(target_.LastError());
    return false;
  }
  if (rows.isEmpty() && !earlier) {
    // No entries: a table left empty stays for the run that ends to drop.
    QList<QVariantList> tables;
    if (!target_.Execute(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?"),
                         {kInsertedTable}, &tables)) {
      FailTarget(target_.LastError());
      return false;
    }
    if (tables.value(0).value(0).toInt() == 0) return true;
  }
  // Only a run of this PC that is gone, from this source, is this run's to
  // complete; another PC's source folder is never looked at.
  QList<QVariantList> gone, refused;
  for (const QVariantList& row : std::as_const(rows))
    (Classify(row.value(1).toString()) == RunIs::Gone && SameFolder(row.value(2).toString(), src_) ? gone : refused)
        .append(row);
  if (!refused.isEmpty()) {
    const QList<RunRecord> runs = Grouped(refused);
    for (const RunRecord& run : runs) {
      if (Classify(run.owner) != RunIs::OtherPc) continue;
      otherOwner_ = run.owner;
      otherPc_ = PcNamed(OwnerParts(run.owner).captured(1), run.host);
      for (const qint64 id : run.rows)
        if (bool claim = false; WithoutLog(dst_ + kLogName + QLatin1Char('/') + LogName(id), run.owner, &claim))
          otherPcCharges_.append(dst_ + kDbName + QStringLiteral(" (ID %1)").arg(id));
      break;
    }
    Fail(nullptr, EBUSY, RecordsRefusal(dst_ + kDbName, runs));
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

QString Transfer::TakeBackOtherPcMerge() {
  const QString db = dst_ + kDbName;
  const QString failed = QStringLiteral("The charges that the merge from %1 inserted without their logs could not be "
                                        "taken back: ")
                             .arg(otherPc_);
  localdb::Connection conn;
  if (!conn.Open(db, localdb::Journal::Shared) || !conn.Execute(QStringLiteral("BEGIN IMMEDIATE")))
    return failed + DbFailure(db, conn.LastError());
  QElapsedTimer held;
  held.start();
  // Under the write lock: that run's entries as they are now, never more.
  QList<QVariantList> rows;
  bool earlier = false;
  bool ok = ListEntries(conn, &earlier, &rows);
  QList<qint64> taken;
  QStringList claims, named;
  const QString remove =
      QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(localdb::QuoteName(mDBOperations::DatalogTableDef().name));
  for (const QVariantList& row : std::as_const(rows)) {
    if (!ok) break;
    const qint64 id = row.value(0).toLongLong();
    const QString log = dst_ + kLogName + QLatin1Char('/') + LogName(id);
    bool claim = false;
    if (row.value(1).toString() != otherOwner_ || !WithoutLog(log, otherOwner_, &claim)) continue;
    ok = conn.Execute(remove, {id});
    taken.append(id);
    named.append(db + QStringLiteral(" (ID %1)").arg(id));
    if (claim) claims.append(log);
  }
  // Its entries and its row go; the tables too once empty.
  ok = ok &&
       (earlier ? conn.Execute(QStringLiteral("DELETE FROM %1 WHERE Owner = ?").arg(kInsertedTable), {otherOwner_})
                : conn.Execute(QStringLiteral("DELETE FROM %1 WHERE Run IN (SELECT Run FROM %2 WHERE Owner = ?)")
                                   .arg(kInsertedTable, kRunsTable),
                               {otherOwner_}) &&
                      conn.Execute(QStringLiteral("DELETE FROM %1 WHERE Owner = ?").arg(kRunsTable), {otherOwner_})) &&
       conn.Execute(QStringLiteral("SELECT COUNT(*) FROM %1").arg(kInsertedTable), {}, &rows);
  if (ok && rows.value(0).value(0).toLongLong() == 0)
    ok = conn.Execute(QStringLiteral("DROP TABLE %1").arg(kInsertedTable)) &&
         conn.Execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(kRunsTable));
  // The claims of that run at the names of its rows' logs go with the rows.
  for (const QString& claim : std::as_const(claims))
    if (ok) ::unlink(Native(claim).constData());
  if (!ok || !conn.Execute(QStringLiteral("COMMIT"))) {
    const localdb::DbError error = conn.LastError();
    conn.Execute(QStringLiteral("ROLLBACK"));
    NoteHold(held.nsecsElapsed());
    return failed + DbFailure(db, error);
  }
  NoteHold(held.nsecsElapsed());
  otherPcCharges_.clear();
  if (named.isEmpty())
    return QStringLiteral("The merge from %1 has no charges without their logs any more; its records were dropped. "
                          "Run this transfer again.")
        .arg(otherPc_);
  return QStringLiteral("These charges that the merge from %1 inserted without their logs were taken back (their "
                        "source charges stay where they are); run this transfer again:\n")
             .arg(otherPc_) +
         FirstNamed(named).join(u'\n');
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
