// The pair files of a merge's run: the values a row the destination held
// had before the run wrote into it, with its own log's identity (set aside
// under the pair's letters), and what the run wrote and placed there; the
// sweep that puts a gone run's pairs back together.
#include <QCryptographicHash>
#include <cmath>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include "fleet/transfer/records.h"

namespace fleettransfer {

using namespace parts;

namespace {

// A whole number as the engine or a query gives it (a Bool is not: JSON
// spells it apart).
bool IsWholeNumber(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

// A held row in a pair file: the row, its own log as it lay (its identity,
// and its size and modification time, which a share that renumbers keeps),
// the key the run wrote into it and the values it held before. Pairs of
// this form also name what the run places: a digest of the values it
// writes, and the log it places at the row's name (size and digest, and
// once placed its modification time), and the source row it merged there
// (from). The earlier form has no digest.
struct Pair {
  qint64 row = 0;
  qint64 from = 0;  // 0: not named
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

// The digest of a row's values, every column but the ID, as pair files
// name it (a SHA-256, which other builds read): a number and its text count
// alike, so that what a window binds and what is read back from the column
// agree.
QByteArray ValuesDigest(const QVariantList& values) {
  QByteArray bytes;
  for (const QVariant& v : values) {
    // An integer's text without the way through a string (asked for every
    // held row): the same bytes.
    const bool integer = v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int;
    const QByteArray text = v.isNull() ? QByteArray() : integer ? QByteArray::number(v.toLongLong()) : v.toString().toUtf8();
    const qint64 size = v.isNull() ? -1 : text.size();
    bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
    bytes.append(text);
  }
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

}  // namespace

// Asked for each held row of each window, within this run only: a 64-bit
// hash, a number by its value (an integral real as the integer), a text by
// its characters.
quint64 Transfer::QuickDigest(const QVariantList& values) {
  size_t h = 0x6f7276616e65ULL;
  for (const QVariant& v : values) {
    const int type = v.typeId();
    if (IsWholeNumber(v) || type == QMetaType::Bool) {
      h = qHashMulti(h, 'n', v.toLongLong());
    } else if (type == QMetaType::Double || type == QMetaType::Float) {
      if (const double d = v.toDouble(); std::abs(d) < 9.0e15 && d == double(qint64(d)))
        h = qHashMulti(h, 'n', qint64(d));
      else
        h = qHashMulti(h, 'r', d);
    } else {
      h = v.isNull() ? qHashMulti(h, '0') : qHashMulti(h, 's', v.toString());
    }
  }
  return h;
}

namespace {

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

// JSON written by hand: a pair is written for every held row of a window,
// and the document classes cost more than the rest of its work. Read back
// with QJsonDocument (ReadPairs), as earlier builds read it.
void AppendJson(QByteArray* out, const QString& text) {
  out->append('"');
  for (const char c : text.toUtf8()) {
    if (c == '"' || c == '\\') {
      out->append('\\').append(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out->append(QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0')).toLatin1());
    } else {
      out->append(c);
    }
  }
  out->append('"');
}

void AppendJson(QByteArray* out, const QVariant& v) {
  if (IsWholeNumber(v)) {
    out->append(QByteArray::number(v.toLongLong()));
    return;
  }
  switch (v.typeId()) {
    case QMetaType::Bool:
      out->append(v.toBool() ? "true" : "false");
      return;
    case QMetaType::Double:
    case QMetaType::Float:
      if (const double d = v.toDouble(); std::isfinite(d)) out->append(QByteArray::number(d, 'g', 17));
      else out->append("null");
      return;
    default:
      if (v.isNull()) out->append("null");
      else AppendJson(out, v.toString());
  }
}

void AppendJson(QByteArray* out, const char* key, const QString& text, bool first = false) {
  if (!first) out->append(',');
  out->append('"').append(key).append("\":");
  AppendJson(out, text);
}

void AppendJson(QByteArray* out, const char* key, const QVariantList& values) {
  out->append(",\"").append(key).append("\":[");
  for (qsizetype i = 0; i < values.size(); ++i) {
    if (i > 0) out->append(',');
    AppendJson(out, values.at(i));
  }
  out->append(']');
}

void RowText(QByteArray* out, const Pair& pair) {
  out->append('{');
  AppendJson(out, "row", Number(pair.row), true);
  AppendJson(out, "from", Number(pair.from));
  AppendJson(out, "device", QString::number(pair.device));
  AppendJson(out, "inode", QString::number(pair.inode));
  AppendJson(out, "wrote", pair.wrote);
  AppendJson(out, "held", pair.held);
  AppendJson(out, "values", QString::fromLatin1(pair.values));
  AppendJson(out, "ownSize", Number(pair.ownSize));
  AppendJson(out, "ownModified", Number(pair.ownModified));
  if (pair.logSize >= 0) {
    AppendJson(out, "logSize", Number(pair.logSize));
    AppendJson(out, "logDigest", QString::fromLatin1(pair.logDigest));
  }
  out->append('}');
}

// The first line of a pair file; later lines each tell of one row what the
// run writes or places there since (Update). The run and its PC's host name
// the pair to other PCs, its source folder to the run again of that run
// (earlier builds read the rows alone).
QByteArray PairText(const QList<Pair>& pairs, const QString& run, const QString& source) {
  QByteArray out("{\"rows\":[");
  for (qsizetype i = 0; i < pairs.size(); ++i) {
    if (i > 0) out.append(',');
    RowText(&out, pairs.at(i));
  }
  out.append(']');
  AppendJson(&out, "run", run);
  AppendJson(&out, "host", QSysInfo::machineHostName());
  AppendJson(&out, "source", source);
  return out + "}\n";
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
  // Named by its folder: the side file is the transfer's own, not the user's.
  mLibrary::FileError error{e, QFileInfo(path).path(), QString()};
  if (e == 0 && (!fresh || !sync || mLibrary::SyncFolder(QFileInfo(path).path(), &error))) return true;
  if (fd >= 0 && fresh) ::unlink(Native(path).constData());
  *why = error.Text();
  return false;
}

// None when the file is not whole (cut short while its first line was
// written); a last line cut short while it was appended is passed over.
// *run and *source: its run's owner text and source folder, where the
// file names them.
std::optional<QList<Pair>> ReadPairs(const QString& path, qsizetype columns, QString* run = nullptr,
                                     QString* source = nullptr) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QList<QByteArray> lines = file.readAll().split('\n');
  const QJsonDocument doc = QJsonDocument::fromJson(lines.first());
  if (!doc.isObject()) return std::nullopt;
  if (run) *run = doc.object().value(QStringLiteral("run")).toString();
  if (source) *source = doc.object().value(QStringLiteral("source")).toString();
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
    pair.from = number(o, "from", 0);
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

// What lies at a held row's log name against its pair: the row's own log
// (by its size and modification time, or the earlier form's identity), or
// what the run placed or was placing there (nothing, a claim, or the log of
// the size and digest, and once placed the modification time, it names).
// Looked at before the write lock (a digest reads the whole log); inside it
// Still tells whether the name holds the same file, by identity, size and
// modification time.
struct LogAt {
  bool own = false, placedOrNone = false;
  bool there = false;  // something lies there
  struct stat st {};
  bool Still(const QString& log) const {
    struct stat now {};
    if (::lstat(Native(log).constData(), &now) != 0) return !there && errno == ENOENT;
    return there && now.st_dev == st.st_dev && now.st_ino == st.st_ino && now.st_size == st.st_size &&
           ModifiedNs(now) == ModifiedNs(st);
  }
};

LogAt LookAtLog(const QString& log, const Pair& pair) {
  LogAt at;
  if (::lstat(Native(log).constData(), &at.st) != 0) {
    at.placedOrNone = errno == ENOENT;
    return at;
  }
  at.there = true;
  const struct stat& st = at.st;
  if (!S_ISREG(st.st_mode)) return at;
  at.own = pair.values.isEmpty() ? st.st_dev == dev_t(pair.device) && st.st_ino == ino_t(pair.inode)
                                 : pair.ownSize >= 0 && st.st_size == pair.ownSize && ModifiedNs(st) == pair.ownModified;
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

// A row's own values that a take-back could not put back, kept beside it:
// the row, its battery and date as it holds them now, its own values by
// column, and the run that wrote into it.
const QString kOwnValues = QStringLiteral(".own-values");

QByteArray OwnValuesText(qint64 row, const QVariantList& key, const QVariantList& own, const QString& run) {
  QByteArray out("{");
  AppendJson(&out, "row", Number(row), true);
  AppendJson(&out, "key", key);
  out.append(",\"own\":{");
  const localdb::TableDef table = mDBOperations::DatalogTableDef();
  for (qsizetype i = 0; i < own.size() && i + 1 < qsizetype(table.columns.size()); ++i) {
    if (i > 0) out.append(',');
    AppendJson(&out, table.columns[i + 1].name);
    out.append(':');
    AppendJson(&out, own.at(i));
  }
  out.append('}');
  AppendJson(&out, "run", run);
  return out + "}\n";
}

}  // namespace

void parts::SweepOwnValues(const QString& fleet) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral("\\.[0-9]{7,}%1\\..+").arg(QRegularExpression::escape(kOwnValues))));
  localdb::Connection conn;
  const QString key = QStringLiteral("SELECT Model, Serno, ChDate FROM %1 WHERE ID = ?")
                          .arg(localdb::QuoteName(mDBOperations::DatalogTableDef().name));
  for (const QString& name : RecordNames(fleet)) {
    if (!form.match(name).hasMatch()) continue;
    const QString path = fleet + kLogName + QLatin1Char('/') + name;
    QFile file(path);
    if (LookAt(path).link || !file.open(QIODevice::ReadOnly)) continue;
    const QJsonObject o = QJsonDocument::fromJson(file.readLine()).object();
    QVariantList kept;
    for (const QJsonValue& v : o.value(QStringLiteral("key")).toArray()) kept.append(v.toVariant());
    bool number = false;
    const qint64 row = o.value(QStringLiteral("row")).toString().toLongLong(&number);
    QList<QVariantList> rows;
    // Kept while the charge it names is there, or cannot be looked at.
    if (!number || kept.size() != 3 || (conn.State() == 0 && !conn.OpenReadOnly(fleet + kDbName)) ||
        !conn.Execute(key, {row}, &rows) || (!rows.isEmpty() && SameKey(rows.first(), kept)))
      continue;
    ::unlink(Native(path).constData());
  }
}

QStringList parts::ValueColumns() {
  // Asked for every held row: made once.
  static const QStringList names = [] {
    const localdb::TableDef table = mDBOperations::DatalogTableDef();
    QStringList quoted;
    for (qsizetype i = 1; i < table.columns.size(); ++i) quoted.append(localdb::QuoteName(table.columns[i].name));
    return quoted;
  }();
  return names;
}

// The state of a put-back between its steps.
struct parts::PairsPutBack::State {
  QString db, folder;
  PairsOf which;
  QStringList names;
  qsizetype nameAt = 0;
  QStringList columns;
  QString update, select;
  localdb::Connection conn;
  bool record = false;  // rows that cannot be put back go into their runs' records
  // The pair file at hand: its path and random letters, its run and source,
  // its rows, what lies at their logs' names (looked at ahead, before the
  // lock), and the next row.
  QString path, letters, run, source;
  std::optional<QList<Pair>> pairs;
  QList<LogAt> seen;
  qsizetype at = 0;
  // Of every pair file taken: the digests of what each row held before a
  // run wrote into it and of what the run wrote (a row that holds one of
  // them is no changed row), the rows left for their runs' records, the
  // runs' numbers there, the logs set aside that go, the files done.
  QHash<qint64, QSet<QByteArray>> settled;
  struct Left {
    qint64 row = 0, from = 0;
    QString run, source, log, aside;
    bool asideBack = false;  // its own log waits aside: back at its name first
    LogAt found;
    QVariantList held;  // its values before the run wrote into it
    QVariantList key;   // its battery and date now
    QString side;       // a take-back's: the file that keeps them, once written
  };
  QList<Left> left;
  qsizetype leftAt = 0, sideAt = 0;
  // A take-back's: the rows it left, each with its log and the file that
  // keeps its own values.
  QStringList named;
  QHash<QString, qint64> runs;
  QStringList stale, done;
};

parts::PairsPutBack::PairsPutBack(const QString& fleet, PairsOf which) : s_(std::make_unique<State>()) {
  s_->folder = fleet + kLogName;
  s_->which = std::move(which);
  s_->names = QDir(s_->folder).entryList({QLatin1Char('.') + kHeldPair + QStringLiteral(".*")},
                                         QDir::Files | QDir::Hidden | QDir::System);
  s_->columns = ValueColumns();
  const QString datalog = localdb::QuoteName(mDBOperations::DatalogTableDef().name);
  QStringList sets;
  for (const QString& column : std::as_const(s_->columns)) sets.append(column + QStringLiteral(" = ?"));
  s_->update = QStringLiteral("UPDATE %1 SET %2 WHERE ID = ?").arg(datalog, sets.join(QStringLiteral(", ")));
  s_->select = QStringLiteral("SELECT %1 FROM %2 WHERE ID = ?").arg(s_->columns.join(QStringLiteral(", ")), datalog);
  s_->db = fleet + kDbName;
}

parts::PairsPutBack::~PairsPutBack() = default;

const QStringList& parts::PairsPutBack::Named() const { return s_->named; }

Next parts::PairsPutBack::Step(localdb::DbError* error) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral("\\.%1\\.((([0-9A-Za-z_-]+)\\.([0-9]+)\\.(-?[0-9]+))\\.[0-9a-z]{%2})")
          .arg(QRegularExpression::escape(kHeldPair))
          .arg(mLibrary::kSideRandomLength)));
  State& s = *s_;
  const auto failed = [&s, error] {
    *error = s.conn.LastError();
    if (s.conn.State() != 0) s.conn.Rollback();
    return Next::Failed;  // the pairs and their logs stay for a later sweep
  };
  const auto open = [&s] {
    if (s.conn.State() != 0) return true;
    if (!s.conn.Open(s.db, localdb::Journal::Shared)) return false;
    // The sweep leaves a row it cannot put back in its run's records, where
    // the pair names its run and source, and the entries' table is not of
    // the earliest form (the owner on each entry).
    QList<QVariantList> rows;
    if (!s.conn.Execute(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = 'Owner'"),
                        {kInsertedTable}, &rows))
      return false;
    s.record = s.which.process.isEmpty() && rows.value(0).value(0).toInt() == 0;
    return true;
  };
  if (!s.pairs) {
    // The next pair file of the runs asked for.
    while (!s.pairs && s.nameAt < s.names.size()) {
      const QString name = s.names.at(s.nameAt++);
      const QRegularExpressionMatch m = form.match(name);
      if (!m.hasMatch() || s.which.skip.contains(name)) continue;
      // The sweep takes the pairs of processes that are gone, and those of
      // this process's runs that ended (by the run each file names).
      const bool sweep = s.which.process.isEmpty();
      const bool gone = sweep && mLibrary::SideOwnerGone(m.captured(3), m.captured(4).toLongLong(),
                                                         m.captured(5).toLongLong());
      if (sweep ? !gone && m.captured(2) != ThisProcess() : m.captured(2) != s.which.process) continue;
      s.path = s.folder + QLatin1Char('/') + name;
      s.pairs = ReadPairs(s.path, s.columns.size(), &s.run, &s.source);
      if (!s.pairs) {
        // Cut short while it was written: its window never began. Only
        // while another run of that process may still be writing it, it stays.
        if (gone || (!sweep && s.which.run.isEmpty())) ::unlink(Native(s.path).constData());
        continue;
      }
      // Another run's of that process: a take-back undoes only its own run.
      if (sweep ? !gone && (s.run.isEmpty() || !OwnerGone(s.run))
                : !s.which.run.isEmpty() && !s.run.isEmpty() && s.run != s.which.run) {
        s.pairs.reset();
        continue;
      }
      if (!open()) return failed();
      s.letters = m.captured(1);
      s.seen.clear();
      s.at = 0;
      for (const Pair& pair : std::as_const(*s.pairs))
        if (!pair.values.isEmpty()) s.settled[pair.row] << ValuesDigest(pair.held) << pair.values;
    }
    if (s.pairs) return Next::More;
    return Leave(error);
  }
  const QList<Pair>& pairs = *s.pairs;
  if (s.seen.size() < pairs.size() && s.seen.size() < s.at + Transfer::kWindowRows) {
    // What lies at the next rows' log names, digests and all, before the lock.
    QElapsedTimer clock;
    clock.start();
    do {
      const Pair& pair = pairs.at(s.seen.size());
      s.seen.append(LookAtLog(s.folder + QLatin1Char('/') + LogName(pair.row), pair));
    } while (s.seen.size() < pairs.size() && s.seen.size() < s.at + Transfer::kWindowRows &&
             clock.elapsed() < Transfer::kWindowMs);
    return Next::More;
  }
  if (s.at == pairs.size()) {
    s.done.append(s.path);
    s.pairs.reset();
    return Next::More;
  }
  // A window of the write lock: each row is put back or left in its own
  // window, so that a put-back cut short is continued by the next one.
  if (!s.conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) {
    *error = s.conn.LastError();
    return Next::Failed;
  }
  QElapsedTimer held;
  held.start();
  bool ok = true;
  for (const qsizetype first = s.at;
       s.at < s.seen.size() && ok && held.elapsed() < Transfer::kWindowMs && s.at - first < Transfer::kWindowRows;
       ++s.at) {
    const Pair& pair = pairs.at(s.at);
    const QString log = s.folder + QLatin1Char('/') + LogName(pair.row);
    const QString aside = s.folder + QStringLiteral("/.") + LogName(pair.row) + QLatin1Char('.') + s.letters;
    QList<QVariantList> rows;
    ok = s.conn.Execute(s.select, {pair.row}, &rows);
    if (!ok) break;
    const bool asideThere = LookAt(aside).file;
    // Changed since it was looked at: taken as another's.
    LogAt found = s.seen.at(s.at);
    if (!found.Still(log)) found = LogAt{};
    // While the row holds what the run wrote and its log's name what the
    // run placed (or was placing), its own values go back with its own
    // log; a row put back already gets its log back; a row another
    // program changed or removed, or whose log another placed, keeps what
    // it holds. A row that had no log of its own gets its values back and
    // loses the log the run placed. The earlier form knows the key only.
    bool wrote = false, own = false, putLog = false, putValues = false, dropLog = false;
    if (pair.values.isEmpty()) {
      wrote = !rows.isEmpty() && SameKey(rows.first(), pair.wrote);
      own = !rows.isEmpty() && SameKey(rows.first(), pair.held);
      putLog = asideThere && (wrote || own);
      putValues = wrote && (asideThere || found.own);
    } else {
      const QByteArray now = rows.isEmpty() ? QByteArray() : ValuesDigest(rows.first());
      wrote = !rows.isEmpty() && now == pair.values;
      own = !rows.isEmpty() && now == ValuesDigest(pair.held);
      if (pair.ownSize < 0) {
        putValues = wrote && found.placedOrNone;
        dropLog = (wrote || own) && found.placedOrNone && found.there;
      } else {
        putLog = asideThere && (wrote || own) && found.placedOrNone;
        putValues = wrote && (found.own || putLog);
      }
      // Changed by another program before the run placed its log there: the
      // row holds what the run wrote but for that change, beside its own log
      // (or, as it had, none). Neither its values nor its log can be put
      // back: unless another of the pairs held or wrote what it holds, it
      // stays in its run's records for the run again to complete or name.
      // A take-back (the operator's decision, after which no run again
      // comes) names such a row instead, its own values kept beside it.
      if ((s.record ? !s.run.isEmpty() && !s.source.isEmpty() && pair.from > 0 : !s.which.process.isEmpty()) &&
          !rows.isEmpty() && !wrote && !own) {
        const bool nothing = LookAt(log).error == ENOENT;
        if (pair.ownSize >= 0 ? found.own || (nothing && asideThere) : nothing) {
          s.left.append(
              {pair.row, pair.from, s.run, s.source, log, aside, !found.own && asideThere, found, pair.held,
               rows.first().mid(0, 3), {}});
          continue;
        }
      }
    }
    if (putValues) ok = s.conn.Execute(s.update, pair.held + QVariantList{pair.row});
    ok = ok && (!putLog || ::rename(Native(aside).constData(), Native(log).constData()) == 0);
    if (ok && dropLog) ::unlink(Native(log).constData());
    if (ok && asideThere && !putLog) s.stale.append(aside);
  }
  const bool committed = ok && s.conn.Execute(QStringLiteral("COMMIT"));
  NoteHold(held.nsecsElapsed());
  return committed ? Next::More : failed();
}

Next parts::PairsPutBack::Leave(localdb::DbError* error) {
  State& s = *s_;
  const bool takeBack = !s.which.process.isEmpty();
  if (takeBack && s.sideAt < s.left.size()) {
    // A take-back's: each row's own values in a file of their own, written
    // and synced before the window that leaves the row.
    QElapsedTimer clock;
    clock.start();
    do {
      State::Left& l = s.left[s.sideAt++];
      QString why;
      const QString side = s.folder + QLatin1Char('/') + mLibrary::SideName(LogName(l.row).chopped(4) + kOwnValues);
      if (WritePairText(side, OwnValuesText(l.row, l.key, l.held, l.run), true, true, &why)) l.side = side;
    } while (s.sideAt < s.left.size() && clock.elapsed() < Transfer::kWindowMs);
    return Next::More;
  }
  if (s.leftAt < s.left.size()) {
    // The rows left, in windows of the write lock, each as it was seen:
    // their entries with their runs (made where the runs have none).
    if (!s.conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) {
      *error = s.conn.LastError();
      return Next::Failed;
    }
    QElapsedTimer held;
    held.start();
    bool ok = true;
    const qsizetype first = s.leftAt, named = s.named.size();
    for (; ok && s.leftAt < s.left.size() && held.elapsed() < Transfer::kWindowMs &&
           s.leftAt - first < Transfer::kWindowRows;
         ++s.leftAt) {
      const State::Left& l = s.left.at(s.leftAt);
      QList<QVariantList> rows;
      ok = s.conn.Execute(s.select, {l.row}, &rows);
      const bool still = ok && !rows.isEmpty() && !s.settled.value(l.row).contains(ValuesDigest(rows.first())) &&
                         (l.asideBack ? LookAt(l.log).error == ENOENT && LookAt(l.aside).file : l.found.Still(l.log));
      if (!still || (takeBack && l.side.isEmpty())) {
        if (l.asideBack) s.stale.append(l.aside);
        if (!l.side.isEmpty()) s.stale.append(l.side);
        continue;
      }
      if (takeBack) {
        // Its own log (or none, as it had) at its name, its own values
        // beside it: named, and nothing left in the records.
        ok = !l.asideBack || ::rename(Native(l.aside).constData(), Native(l.log).constData()) == 0;
        const bool log = LookAt(l.log).file;
        s.named.append(QStringLiteral("%1 (ID %2): %3; own values in %4")
                           .arg(s.db)
                           .arg(l.row)
                           .arg(log ? QStringLiteral("log ") + l.log : QStringLiteral("no log"), l.side));
        continue;
      }
      qint64& run = s.runs[l.run];
      ok = ok && (!l.asideBack || ::rename(Native(l.aside).constData(), Native(l.log).constData()) == 0) &&
           (run != 0 || RunNumber(s.conn, l.run, l.source, 0, &run)) &&
           s.conn.Execute(QStringLiteral("INSERT OR REPLACE INTO %1 (ID, Run, SourceID, Held) VALUES (?, ?, ?, 1)")
                              .arg(kInsertedTable),
                          {l.row, run, l.from});
    }
    const bool committed = ok && s.conn.Execute(QStringLiteral("COMMIT"));
    NoteHold(held.nsecsElapsed());
    if (committed) return Next::More;
    *error = s.conn.LastError();
    s.conn.Rollback();
    // A run number of a window rolled back is no run's, and a row not
    // left is not named: the next take-back writes its file anew.
    s.runs.clear();
    s.named.resize(named);
    for (qsizetype i = first; i < s.left.size(); ++i)
      if (!s.left.at(i).side.isEmpty()) ::unlink(Native(s.left.at(i).side).constData());
    return Next::Failed;
  }
  // The logs put back are durable before their pairs go.
  for (const QString& aside : std::as_const(s.stale)) ::unlink(Native(aside).constData());
  if (!s.done.isEmpty()) mLibrary::SyncFolder(s.folder);
  for (const QString& path : std::as_const(s.done)) ::unlink(Native(path).constData());
  s.stale.clear();
  s.done.clear();
  s.conn.Close();
  return Next::Done;
}

bool parts::PutBackPairs(const QString& fleet, const PairsOf& which, localdb::DbError* error) {
  PairsPutBack putBack(fleet, which);
  Next next = Next::More;
  while ((next = putBack.Step(error)) == Next::More) LetOthersIn();
  return next == Next::Done;
}

void parts::PairRun(const QString& path, QString* owner, QString* host) {
  QFile file(path);
  owner->clear();
  host->clear();
  if (LookAt(path).link || !file.open(QIODevice::ReadOnly)) return;
  const QJsonObject o = QJsonDocument::fromJson(file.readLine()).object();
  *owner = o.value(QStringLiteral("run")).toString();
  *host = o.value(QStringLiteral("host")).toString();
}

void parts::RemovePairFile(const QString& path) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral("\\.%1\\.(.+)").arg(QRegularExpression::escape(kHeldPair))));
  const QFileInfo info(path);
  const QRegularExpressionMatch m = form.match(info.fileName());
  if (const std::optional<QList<Pair>> pairs = m.hasMatch() ? ReadPairs(path, ValueColumns().size()) : std::nullopt)
    for (const Pair& pair : *pairs)
      ::unlink(Native(info.path() + QStringLiteral("/.") + LogName(pair.row) + QLatin1Char('.') + m.captured(1))
                   .constData());
  ::unlink(Native(path).constData());
}

bool parts::AsideWithPair(const QString& folder, const QString& name) {
  static const QRegularExpression aside(QRegularExpression::anchoredPattern(QStringLiteral("\\.[0-9]{7,}\\.dat\\.(.+)")));
  const QRegularExpressionMatch m = aside.match(name);
  return m.hasMatch() && LookAt(folder + QStringLiteral("/.") + kHeldPair + QLatin1Char('.') + m.captured(1)).file;
}

void Transfer::RemovePairs() {
  for (const QString& path : std::as_const(pairFiles_))
    if (!keptPairs_.contains(path)) ::unlink(Native(path).constData());
  pairFiles_.clear();
}

bool Transfer::WritePairs(const QList<qint64>& sourceIds, QString* why) {
  const quint64 random = QRandomGenerator::global()->generate64() | 1;
  const QString path = dst_ + kLogName + QLatin1Char('/') + mLibrary::SideName(kHeldPair, random);
  const QString columns = ValueColumns().join(QStringLiteral(", "));
  const QString held = QStringLiteral("SELECT %1 FROM temp.orvane_held WHERE MergedFrom = ?").arg(columns);
  const QString wrote = QStringLiteral("SELECT %1 FROM temp.orvane_wrote WHERE MergedFrom = ?").arg(columns);
  QList<Pair> pairs;
  QList<quint64> quick;  // each row's values as written, for this run's own checks
  for (const qint64 sourceId : sourceIds) {
    Merged& merged = merged_.at(sourceId);
    Pair pair;
    pair.row = merged.target;
    pair.from = sourceId;
    QList<QVariantList> rows, written;
    if (!target_.Execute(held, {sourceId}, &rows) || !target_.Execute(wrote, {sourceId}, &written) ||
        rows.isEmpty() || written.isEmpty()) {
      *why = TargetFailure(dst_ + kDbName, target_.LastError());
      return false;
    }
    pair.held = rows.first();
    pair.wrote = written.first().mid(0, 3);
    pair.values = ValuesDigest(written.first());
    quick.append(QuickDigest(written.first()));
    if (struct stat st {}; ::lstat(Native(TargetLog(merged)).constData(), &st) == 0 && S_ISREG(st.st_mode))
      NoteOwnLog(pair, st);
    pairs.append(pair);
  }
  if (!LogFolderMade(why) || !WritePairText(path, PairText(pairs, owner_, src_), true, true, why)) return false;
  pairFiles_.append(path);
  for (const qint64 sourceId : sourceIds) {
    Merged& merged = merged_.at(sourceId);
    merged.pair = random;
    const qsizetype at = sourceIds.indexOf(sourceId);
    durable_.insert(merged.target,
                    {random, QuickDigest(pairs.at(at).held), quick.at(at), quick.at(at), pairs.at(at).logDigest});
  }
  return true;
}

bool Transfer::LogFolderMade(QString* why) {
  // A destination whose Log/ is not there yet (a copy placed its database
  // only) gets it as a merge's first log would.
  const QString log = dst_ + kLogName;
  const Entry folder = LookAt(log);
  int e = InTheWay(folder, true, why);
  if (e == 0 && folder.error == ENOENT &&
      ::mkdir(Native(log).constData(), ModeOf(src_ + kLogName, ModeOf(src_, 0755))) != 0 && errno != EEXIST)
    e = errno;
  if (e == 0) return true;
  *why = mLibrary::FileError{e, log, *why}.Text();
  return false;
}

qint64 Transfer::DataVersion() {
  QList<QVariantList> rows;
  return target_.Execute(QStringLiteral("PRAGMA data_version"), {}, &rows) && !rows.isEmpty()
             ? rows.first().value(0).toLongLong()
             : -1;
}

bool Transfer::PairAhead() {
  const quint64 random = QRandomGenerator::global()->generate64() | 1;
  const auto failed = [this](const localdb::Statement& statement) {
    FailTarget(statement.LastError());
    return false;
  };
  // The rows read in one read transaction (one shared lock, not one a
  // statement), within this step; its data version first: a commit of
  // another after it counts as a change.
  if (!target_.Execute(QStringLiteral("BEGIN"))) {
    FailTarget(target_.LastError());
    return false;
  }
  inTransaction_ = true;
  const qint64 version = DataVersion();
  // Paired as the window will pair them, each destination row once; what
  // each row was paired with, for the window while no other connection
  // commits.
  QSet<qint64> taken;
  ahead_.clear();
  aheadVersion_ = version;
  QList<Pair> fresh;
  QMap<quint64, QByteArray> appended;  // lines for the pair files this run has, by their letters
  // First each row's destination row, then those rows read together (one
  // statement: its columns are described once, not for each row).
  struct Ahead {
    qint64 id, target;
    QVariantList values;
    bool again;
  };
  QList<Ahead> rows;
  QByteArray targets("[");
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
      ahead_.insert(id, target);
      if (target == 0) continue;
      taken.insert(target);
    }
    rows.append({id, target, values, again});
    targets += (rows.size() > 1 ? "," : "") + QByteArray::number(target);
  }
  QHash<qint64, QVariantList> current;
  if (!rows.isEmpty()) {
    QList<QVariantList> read;
    if (!rowsNow_.Run({QString::fromLatin1(targets + ']')}, &read)) return failed(rowsNow_);
    for (QVariantList& row : read) current.insert(row.takeFirst().toLongLong(), std::move(row));
  }
  // What follows reads no more of the destination.
  if (!target_.Execute(QStringLiteral("COMMIT"))) {
    FailTarget(target_.LastError());
    return false;
  }
  inTransaction_ = false;
  for (const Ahead& ahead : std::as_const(rows)) {
    const qint64 id = ahead.id, target = ahead.target;
    const bool again = ahead.again;
    const QVariantList& values = ahead.values;
    const auto it = merged_.find(id);
    QList<QVariantList> now, held;
    if (const auto c = current.constFind(target); c != current.cend()) now.append(*c);
    if (now.isEmpty()) continue;
    const quint64 found = QuickDigest(now.first()), quick = QuickDigest(values);
    if (const auto d = durable_.constFind(target); d != durable_.cend() && d->found == found && d->values == quick)
      continue;
    const QByteArray digest = ValuesDigest(values);
    if (again && it->second.pair != 0) {
      // Written into before: its pair names what is written now.
      appended[it->second.pair] +=
          UpdateText({{QStringLiteral("row"), Number(target)}, {QStringLiteral("values"), QString::fromLatin1(digest)}});
      Durable& d = durable_[target];
      d = {it->second.pair, d.own, found, quick, d.log, version};
      continue;
    }
    Pair pair;
    pair.row = target;
    pair.from = id;
    if (!again) {
      pair.held = now.first();
    } else if (!heldBefore_.Run({id}, &held) || held.isEmpty()) {
      return failed(heldBefore_);
    } else {
      pair.held = held.first();
    }
    pair.wrote = values.mid(0, 3);
    pair.values = digest;
    // A row without a log of its own has its pair too: its values go back
    // without a log. The log to be placed is named once it is copied.
    if (struct stat st {}; ::lstat(Native(dst_ + kLogName + QLatin1Char('/') + LogName(target)).constData(), &st) == 0 &&
                           S_ISREG(st.st_mode))
      NoteOwnLog(pair, st);
    durable_.insert(target, {random, QuickDigest(pair.held), found, quick, QByteArray(), version});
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
    if (!LogFolderMade(&why) || !WritePairText(path, PairText(fresh, owner_, src_), true, true, &why)) {
      Fail(nullptr, EIO, why);
      return false;
    }
    pairFiles_.append(path);
  }
  if (!fresh.isEmpty() || !appended.isEmpty()) Reached("pairs written");
  return true;
}

qint64 Transfer::PairedBefore(qint64 sourceId, const QVariantList& key) {
  // As PairAhead paired it, while no other connection committed since and
  // this run unpaired nothing.
  if (const auto a = ahead_.constFind(sourceId);
      a != ahead_.cend() && aheadVersion_ >= 0 && aheadVersion_ == windowVersion_ && !paired_.contains(*a))
    return *a;
  return Unpaired(key);
}

bool Transfer::PairedAhead(qint64 target, const QVariantList& values, bool* failed) {
  const auto d = durable_.constFind(target);
  if (d == durable_.cend()) return false;
  // No other connection committed since the row was read for its pair: it
  // holds what the pair names.
  if (d->version >= 0 && d->version == windowVersion_) return QuickDigest(values) == d->values;
  QList<QVariantList> now;
  if (!rowNow_.Run({target}, &now)) {
    FailTarget(rowNow_.LastError());
    *failed = true;
    return false;
  }
  // Changed since its pair was written: the pair is written again first.
  return now.isEmpty() || (QuickDigest(now.first()) == d->found && QuickDigest(values) == d->values);
}

bool Transfer::NotePlacing(const Merged& merged, qint64 size, const QByteArray& digest, QString* why) {
  Durable& d = durable_[merged.target];
  if (digest == d.log) return true;
  d.log = digest;
  return WritePairText(dst_ + kLogName + QLatin1Char('/') + mLibrary::SideName(kHeldPair, merged.pair),
                       UpdateText({{QStringLiteral("row"), Number(merged.target)},
                                   {QStringLiteral("logSize"), Number(size)},
                                   {QStringLiteral("logDigest"), QString::fromLatin1(digest)}}),
                       false, false, why);
}

void Transfer::NotePlaced(const Merged& merged, qint64 size, const QByteArray& digest) {
  struct stat st {};
  // The copy was read back whole before it took its place: its digest is
  // the one taken while it was copied.
  if (::lstat(Native(TargetLog(merged)).constData(), &st) != 0 || st.st_size != size) return;
  QString why;
  WritePairText(dst_ + kLogName + QLatin1Char('/') + mLibrary::SideName(kHeldPair, merged.pair),
                UpdateText({{QStringLiteral("row"), Number(merged.target)},
                            {QStringLiteral("logSize"), Number(size)},
                            {QStringLiteral("logDigest"), QString::fromLatin1(digest)},
                            {QStringLiteral("logModified"), Number(ModifiedNs(st))}}),
                false, false, &why);
}

}  // namespace fleettransfer
