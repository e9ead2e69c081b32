#include "common/recordset.h"

#include <QRegularExpression>
#include <algorithm>
#include <climits>

#include "common/mlibrary.h"
#include "common/text_case.h"

namespace localdb {

namespace {

enum class Kind { Unknown, Integer, Real, Boolean, Date, Text };

Kind KindOf(const QString& declared) {
  const QString t = declared.toUpper();
  if (t.isEmpty()) return Kind::Unknown;
  if (t.startsWith(QLatin1String("BOOL"))) return Kind::Boolean;
  if (t.startsWith(QLatin1String("DATE")) || t.startsWith(QLatin1String("TIME")))
    return Kind::Date;
  if (t.contains(QLatin1String("INT"))) return Kind::Integer;
  if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) ||
      t.contains(QLatin1String("DOUB")))
    return Kind::Real;
  if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("TEXT"))) return Kind::Text;
  return Kind::Unknown;
}

bool IsNull(const QVariant& v) { return !v.isValid() || v.isNull(); }

bool IsNumber(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

// A mask as its parts: "*" and "%" any text, "?" and "_" one character, "#"
// a digit, "[xy]" a set, "[!xy]" a set's complement, a "[" without its "]"
// and any other character itself. A set is a list of spans ("x-y" where a
// "-" stands between two characters; a leading or trailing "-", or one after
// a range, is itself). Letters count without regard to case as the engine
// folds it, the ASCII letters only: a part holds capitals, and a set also
// the capitals of the small letters in it, for text matched upper-cased.
using Span = QPair<char16_t, char16_t>;

struct MaskPart {
  enum Kind { Char, One, Any, Set } kind = Char;
  QChar c;
  bool negate = false;
  QList<Span> spans;  // sorted, none touching another
};

// False when the mask matches nothing: a set that holds no character ("[]",
// "[!]"), or a range whose end lies before its start.
bool ParseMask(const QString& pattern, QList<MaskPart>* parts) {
  parts->clear();
  const auto one = [parts](MaskPart::Kind kind, QChar c = QChar()) {
    MaskPart part;
    part.kind = kind;
    part.c = c;
    parts->append(part);
  };
  const auto set = [parts](const QString& body, bool negate) {
    QList<Span> spans;
    const auto add = [&spans](char16_t lo, char16_t hi) {
      spans.append({lo, hi});
      const char16_t a = std::max<char16_t>(lo, u'a'), z = std::min<char16_t>(hi, u'z');
      if (a <= z) spans.append({char16_t(a - 32), char16_t(z - 32)});
    };
    for (int k = 0; k < body.size(); ++k) {
      const char16_t c = body.at(k).unicode();
      if (k + 2 < body.size() && body.at(k + 1) == QLatin1Char('-')) {
        const char16_t end = body.at(k + 2).unicode();
        if (end < c) return false;
        add(c, end);
        k += 2;
      } else {
        add(c, c);
      }
    }
    if (spans.isEmpty()) return false;
    std::sort(spans.begin(), spans.end());
    MaskPart part{MaskPart::Set, QChar(), negate, {}};
    for (const Span& s : spans) {
      if (!part.spans.isEmpty() && s.first <= part.spans.last().second + 1)
        part.spans.last().second = std::max(part.spans.last().second, s.second);
      else
        part.spans.append(s);
    }
    parts->append(part);
    return true;
  };
  for (int i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern.at(i);
    if (c == QLatin1Char('*') || c == QLatin1Char('%')) {
      one(MaskPart::Any);
    } else if (c == QLatin1Char('?') || c == QLatin1Char('_')) {
      one(MaskPart::One);
    } else if (c == QLatin1Char('#')) {
      set(QStringLiteral("0-9"), false);
    } else if (c == QLatin1Char('[') && pattern.indexOf(QLatin1Char(']'), i + 1) > i) {
      const int end = int(pattern.indexOf(QLatin1Char(']'), i + 1));
      QString body = pattern.mid(i + 1, end - i - 1);
      const bool negate = body.startsWith(QLatin1Char('!'));
      if (negate) body.remove(0, 1);
      if (!set(body, negate)) return false;
      i = end;
    } else {
      one(MaskPart::Char, textcase::UpperAscii(c));
    }
  }
  return true;
}

// The mask as an expression for the upper-cased text.
QRegularExpression LikeExpression(const QList<MaskPart>& parts) {
  QString rx;
  const auto code = [](char16_t c) { return QStringLiteral("\\x{%1}").arg(uint(c), 0, 16); };
  for (const MaskPart& part : parts) {
    switch (part.kind) {
      case MaskPart::Any: rx += QLatin1String(".*"); break;
      case MaskPart::One: rx += QLatin1Char('.'); break;
      case MaskPart::Char: rx += QRegularExpression::escape(QString(part.c)); break;
      case MaskPart::Set:
        rx += part.negate ? QStringLiteral("[^") : QStringLiteral("[");
        for (const Span& s : part.spans) rx += code(s.first) + QLatin1Char('-') + code(s.second);
        rx += QLatin1Char(']');
        break;
    }
  }
  return QRegularExpression(QRegularExpression::anchoredPattern(rx),
                            QRegularExpression::DotMatchesEverythingOption);
}

// One set for the engine's GLOB, which gives "^" first in a set, "]" and "-"
// meanings of their own: these are placed where they are plain characters.
QString GlobSet(const MaskPart& set) {
  // "]", "^" and "-" taken out of the spans, each written on its own.
  bool close = false, caret = false, dash = false;
  QString body;
  const auto spanText = [&body](char16_t lo, char16_t hi) {
    if (lo > hi) return;
    body += QChar(lo);
    if (hi > lo) body += (hi == lo + 1 ? QString() : QStringLiteral("-")) + QChar(hi);
  };
  for (const Span& s : set.spans) {
    char16_t from = s.first;
    for (char16_t special : {u'-', u']', u'^'}) {
      if (special < from || special > s.second) continue;
      (special == u']' ? close : special == u'^' ? caret : dash) = true;
      spanText(from, char16_t(special - 1));
      from = special + 1;
    }
    spanText(from, s.second);
  }
  if (!set.negate && !close && body.isEmpty() && caret && !dash)
    return QStringLiteral("^");  // outside a set GLOB takes it as it stands
  QString glob = QStringLiteral("[");
  if (set.negate) glob += QLatin1Char('^');
  if (close) glob += QLatin1Char(']');  // first in a set, "]" is a member
  if (!set.negate && !close && body.isEmpty() && caret) {
    glob += QStringLiteral("-^");  // a "-" first is a member, and "^" after it
  } else {
    glob += body;
    if (caret) glob += QLatin1Char('^');
    if (dash) glob += QLatin1Char('-');  // last in a set, "-" is a member
  }
  return glob + QLatin1Char(']');
}

// The same mask for the engine's GLOB on upper-cased text (upper() folds the
// ASCII letters only, as the mask's parts do). False when the mask matches
// nothing. The empty mask gives the empty pattern, which finds the empty text.
bool GlobPattern(const QString& pattern, QString* glob) {
  QList<MaskPart> parts;
  if (!ParseMask(pattern, &parts)) return false;
  QString out = QStringLiteral("");  // bound as text even when empty, never as NULL
  for (const MaskPart& part : parts) {
    switch (part.kind) {
      case MaskPart::Any: out += QLatin1Char('*'); break;
      case MaskPart::One: out += QLatin1Char('?'); break;
      case MaskPart::Set: out += GlobSet(part); break;
      case MaskPart::Char:
        if (part.c == QLatin1Char('[')) out += QLatin1String("[[]");
        else if (part.c == QLatin1Char(']')) out += QLatin1String("[]]");
        else out += part.c;
        break;
    }
  }
  *glob = out;
  return true;
}

const char* OpSql(Op op) {
  switch (op) {
    case Op::Eq: return " = ?";
    case Op::Ne: return " <> ?";
    case Op::Lt: return " < ?";
    case Op::Le: return " <= ?";
    case Op::Gt: return " > ?";
    case Op::Ge: return " >= ?";
    case Op::Like: break;
  }
  return " GLOB ?";
}

// Rows a window reads: the first read of a walk, and the most a walk forward
// grows it to (each sequential read doubles it). Appended rows stay in the
// window only while it holds fewer than kAppendKeep.
constexpr int kWindowFirst = 64;
constexpr int kWindowMost = 2048;
constexpr int kAppendKeep = 64;

const QString kNoCurrentRow =
    QStringLiteral("Either BOF or EOF is True, or the current record has been deleted.");
const QString kNotUpdatable = QStringLiteral("Current Recordset does not support updating.");
const QString kNoSuchField = QStringLiteral(
    "Item cannot be found in the collection corresponding to the requested name or ordinal");

QString NoSuchField(const QString& name) { return kNoSuchField + QStringLiteral(": ") + name; }

}  // namespace

bool LikeMatches(const QString& text, const QString& pattern) {
  QList<MaskPart> parts;
  if (!ParseMask(pattern, &parts)) return false;
  const QRegularExpression rx = LikeExpression(parts);
  return rx.isValid() && rx.match(textcase::UpperAscii(text)).hasMatch();
}

// ---------------------------------------------------------------- Filter

Filter Filter::Where(const QString& column, Op op, const QVariant& value) {
  Filter f;
  f.conditions_.append(Condition{column, op, value});
  return f;
}

Filter& Filter::And(const QString& column, Op op, const QVariant& value) {
  conditions_.append(Condition{column, op, value});
  return *this;
}

Filter& Filter::And(const Filter& other) {
  conditions_ += other.conditions_;
  return *this;
}

// ---------------------------------------------------------------- Recordset

Recordset::Recordset() = default;

Recordset::~Recordset() { Close(); }

bool Recordset::Fail(int number, const QString& description) {
  error_.number = number;
  error_.description = description;
  return false;
}

bool Recordset::FailFrom(const Connection& conn) {
  error_ = conn.LastError();
  return false;
}

bool Recordset::EnsureOpen() {
  if (conn_) return true;
  return Fail(kErrClosed, kClosedText);
}

bool Recordset::Open(Connection& conn, const QString& table) {
  return Load(conn, QString(), {}, table);
}

bool Recordset::OpenQuery(Connection& conn, const QString& select, const QVariantList& values,
                          const QString& updatableTable) {
  return Load(conn, select, values, updatableTable);
}

bool Recordset::Load(Connection& conn, const QString& sql, const QVariantList& values,
                     const QString& table) {
  Close();
  error_.Clear();
  if (conn.State() != 1) return Fail(kErrClosed, kClosedText);

  QStringList tableCols, tableTypes;
  QList<QPair<int, QString>> keys;  // position in the key, column
  if (!table.isEmpty()) {
    QList<QVariantList> info;
    if (!conn.Execute(QStringLiteral("PRAGMA table_info(%1)").arg(QuoteName(table)), {}, &info))
      return FailFrom(conn);
    if (info.isEmpty())
      return Fail(1, QStringLiteral("no such table: %1 (%2)").arg(table, DisplayPath(conn.Path())));
    for (const QVariantList& c : info) {
      tableCols.append(c.value(1).toString());
      tableTypes.append(c.value(2).toString().toUpper());
      if (c.value(5).toInt() > 0) keys.append({c.value(5).toInt(), c.value(1).toString()});
    }
    std::sort(keys.begin(), keys.end());
  }

  ownTable_ = sql.isEmpty();
  if (ownTable_) {
    source_ = QuoteName(table);
    selectList_ = keys.isEmpty() ? QStringLiteral("*, rowid") : QStringLiteral("*");
    selectValues_.clear();
  } else {
    source_ = QLatin1Char('(') + sql + QLatin1Char(')');
    selectList_ = QStringLiteral("*");
    selectValues_ = values;
  }

  // The column names only: a statement that reads no row.
  QStringList columns;
  QList<QVariantList> none;
  if (!conn.Execute(QStringLiteral("SELECT %1 FROM %2 LIMIT 0").arg(selectList_, source_),
                    selectValues_, &none, &columns))
    return FailFrom(conn);

  hiddenRowid_ = -1;
  if (ownTable_ && keys.isEmpty()) hiddenRowid_ = int(columns.size()) - 1;
  fieldNames_ = columns;
  if (hiddenRowid_ >= 0) fieldNames_.removeLast();
  fieldKinds_.clear();
  for (const QString& name : fieldNames_) {
    const int at = tableCols.indexOf(name);
    fieldKinds_.append(int(KindOf(at >= 0 ? tableTypes.at(at) : QString())));
  }

  table_ = table;
  keyColumns_.clear();
  if (hiddenRowid_ >= 0) {
    keyColumns_.append(hiddenRowid_);
  } else {
    for (const auto& k : keys) {
      const int at = FieldIndex(k.second);
      if (at < 0) {  // the query leaves out the key: read only
        table_.clear();
        keyColumns_.clear();
        break;
      }
      keyColumns_.append(at);
    }
    if (keys.isEmpty()) table_.clear();
  }

  conn_ = &conn;
  conn.Attach(this);
  Reset();
  // The count is taken now, as the view stands at the opening; a table that
  // cannot be read fails here.
  if (Count() < 0) {
    const DbError failed = error_;
    Close();
    error_ = failed;
    return false;
  }
  return true;
}

void Recordset::Reset() {
  count_ = -1;
  window_.clear();
  windowStart_ = 0;
  windowSize_ = kWindowFirst;
  pos_ = 0;
  currentDeleted_ = false;
}

void Recordset::ConnectionClosing() {
  conn_ = nullptr;
  Reset();
  editMode_ = EditNone;
}

void Recordset::Close() {
  if (conn_) conn_->Detach(this);
  ConnectionClosing();
  filter_ = Filter();
  sortText_.clear();
  sortKeys_.clear();
}

bool Recordset::Requery() {
  error_.Clear();
  if (!EnsureOpen()) return false;
  CancelUpdate();
  Reset();
  return Count() >= 0;
}

// ---------------------------------------------------------------- SQL

QString Recordset::KeyRef(int column) const {
  return column == hiddenRowid_ ? QStringLiteral("rowid") : QuoteName(fieldNames_.at(column));
}

QString Recordset::ConditionSql(const Condition& c, QVariantList& binds) const {
  const int column = FieldIndex(c.column);
  const QString name = QuoteName(fieldNames_.at(column));
  const Kind kind = Kind(fieldKinds_.value(column, int(Kind::Unknown)));
  // A null on either side meets no condition.
  if (IsNull(c.value)) return QStringLiteral("0");
  if (c.op == Op::Like) {
    QString glob;
    if (!GlobPattern(c.value.toString(), &glob)) return QStringLiteral("0");
    binds.append(glob);
    return QStringLiteral("upper(%1) GLOB ?").arg(name);
  }
  QVariant want;
  QString left = name;
  switch (kind) {
    case Kind::Date:
      // Stored as sortable text: a date compares as that text.
      want = DateToStored(DateFromStored(ToStored(c.value)));
      if (want.toString().isEmpty()) return QStringLiteral("0");
      break;
    case Kind::Boolean:
      want = c.value.toBool() ? 1 : 0;
      break;
    case Kind::Text:
    case Kind::Unknown:
      if (IsNumber(c.value)) {
        // A number meets a text that reads as a number as a number: the
        // bound value's NUMERIC affinity turns such a text into its number
        // (and only such a text) before the comparison. A bare bound number
        // would meet the text as is, and the engine orders every text after
        // every number.
        binds.append(ToStored(c.value));
        return left + QString::fromLatin1(OpSql(c.op)).replace(QLatin1String("?"),
                                                         QLatin1String("CAST(? AS NUMERIC)"));
      }
      want = ToStored(c.value);
      left += QStringLiteral(" COLLATE NOCASE");
      break;
    case Kind::Integer:
    case Kind::Real:
      want = ToStored(c.value);
      break;
  }
  binds.append(want);
  return left + QLatin1String(OpSql(c.op));
}

QString Recordset::WhereSql(QVariantList& binds) const {
  QStringList parts;
  for (const Condition& c : filter_.Conditions()) parts.append(ConditionSql(c, binds));
  if (parts.isEmpty()) return QString();
  return QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
}

QString Recordset::OrderSql() const {
  QStringList parts;
  for (const auto& key : sortKeys_) {
    const Kind kind = Kind(fieldKinds_.value(key.first, int(Kind::Unknown)));
    QString part = QuoteName(fieldNames_.at(key.first));
    if (kind == Kind::Text || kind == Kind::Unknown) part += QStringLiteral(" COLLATE NOCASE");
    if (key.second) part += QStringLiteral(" DESC");
    parts.append(part);
  }
  // The key keeps equal rows in the table's order; a query without one keeps
  // its own order.
  for (int k : keyColumns_) parts.append(KeyRef(k));
  if (parts.isEmpty()) return QString();
  return QStringLiteral(" ORDER BY ") + parts.join(QStringLiteral(", "));
}

// ---------------------------------------------------------------- the view

int Recordset::Count() const {
  if (!conn_) return -1;
  if (count_ >= 0) return count_;
  QVariantList binds = selectValues_;
  const QString where = WhereSql(binds);
  QList<QVariantList> rows;
  if (!conn_->Execute(QStringLiteral("SELECT count(*) FROM %1%2").arg(source_, where), binds,
                      &rows) ||
      rows.isEmpty()) {
    error_ = conn_->LastError();
    return -1;
  }
  count_ = rows.first().value(0).toInt();
  return count_;
}

const Recordset::Row* Recordset::RowAt(int at) const {
  if (!conn_ || at < 0 || at >= Count()) return nullptr;
  const int end = windowStart_ + int(window_.size());
  if (at >= windowStart_ && at < end) return &window_[at - windowStart_];

  int start = at;
  if (!window_.empty() && at == end) {
    windowSize_ = std::min(windowSize_ * 2, kWindowMost);  // walking forward
  } else if (!window_.empty() && at == windowStart_ - 1) {
    windowSize_ = kWindowFirst;  // walking back
    start = std::max(0, at - windowSize_ + 1);
  } else {
    windowSize_ = kWindowFirst;
  }
  QVariantList binds = selectValues_;
  const QString sql = QStringLiteral("SELECT %1 FROM %2%3%4 LIMIT ? OFFSET ?")
                          .arg(selectList_, source_, WhereSql(binds), OrderSql());
  binds << windowSize_ << start;
  QList<QVariantList> rows;
  window_.clear();
  windowStart_ = start;
  if (!conn_->Execute(sql, binds, &rows)) {
    error_ = conn_->LastError();
    return nullptr;
  }
  window_.reserve(rows.size());
  for (QVariantList& r : rows) window_.push_back(std::move(r));
  if (at - start >= int(window_.size())) {
    // Rows went away since the count was taken (another process).
    count_ = start + int(window_.size());
    return nullptr;
  }
  return &window_[at - start];
}

const Recordset::Row* Recordset::Current() const {
  if (!conn_ || currentDeleted_ || pos_ < 0) return nullptr;
  return RowAt(pos_);
}

int Recordset::RecordCount() const { return conn_ ? Count() : -1; }

bool Recordset::Bof() const { return Count() <= 0 || pos_ < 0; }

bool Recordset::Eof() const { return Count() <= 0 || pos_ >= Count(); }

bool Recordset::HasCurrent() const { return Current() != nullptr; }

bool Recordset::SettleMove() {
  error_.Clear();
  if (!EnsureOpen()) return false;
  if (editMode_ != EditNone && !Update()) return false;
  return true;
}

bool Recordset::MoveFirst() {
  if (!SettleMove()) return false;
  pos_ = 0;
  currentDeleted_ = false;
  return true;
}

bool Recordset::MoveLast() {
  if (!SettleMove()) return false;
  pos_ = std::max(Count() - 1, 0);
  currentDeleted_ = false;
  return true;
}

bool Recordset::MoveNext() {
  if (!SettleMove()) return false;
  if (currentDeleted_) {
    currentDeleted_ = false;  // the row after the deleted one has moved up into its place
    return true;
  }
  if (Eof()) return Fail(kErrNoCurrentRow, kNoCurrentRow);
  ++pos_;
  return true;
}

bool Recordset::MovePrevious() {
  if (!SettleMove()) return false;
  if (currentDeleted_) currentDeleted_ = false;
  if (Bof()) return Fail(kErrNoCurrentRow, kNoCurrentRow);
  --pos_;
  return true;
}

bool Recordset::SetFilter(const Filter& filter) {
  error_.Clear();
  if (!EnsureOpen()) return false;
  for (const Condition& c : filter.Conditions())
    if (FieldIndex(c.column) < 0)
      return Fail(kErrNoSuchField, NoSuchField(c.column));
  CancelUpdate();
  filter_ = filter;
  Reset();
  return Count() >= 0;
}

void Recordset::ClearFilter() {
  if (!conn_) {
    filter_ = Filter();
    return;
  }
  SetFilter(Filter());
}

bool Recordset::SetSort(const QString& keys) {
  error_.Clear();
  if (!EnsureOpen()) return false;
  QList<QPair<int, bool>> parsed;
  for (const QString& part : keys.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QStringList words = part.simplified().split(QLatin1Char(' '));
    if (words.isEmpty() || words.first().isEmpty()) continue;
    bool desc = false;
    if (words.size() > 2 ||
        (words.size() == 2 && words[1].compare(QLatin1String("DESC"), Qt::CaseInsensitive) != 0 &&
         words[1].compare(QLatin1String("ASC"), Qt::CaseInsensitive) != 0))
      return Fail(kErrBadArgument, QStringLiteral("Invalid sort order: ") + part);
    if (words.size() == 2) desc = words[1].compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0;
    const int at = FieldIndex(words.first());
    if (at < 0)
      return Fail(kErrNoSuchField, NoSuchField(words.first()));
    parsed.append({at, desc});
  }
  CancelUpdate();
  sortText_ = keys;
  sortKeys_ = parsed;
  const int count = count_;
  Reset();
  count_ = count;  // the same rows in another order
  return true;
}

bool Recordset::Find(const Condition& condition) {
  if (!SettleMove()) return false;
  if (FieldIndex(condition.column) < 0)
    return Fail(kErrNoSuchField, NoSuchField(condition.column));
  const int from = std::max(pos_, 0);
  currentDeleted_ = false;
  if (from >= Count()) {
    pos_ = std::max(Count(), 0);
    return true;
  }
  // The view numbered in its order; the first hit at or after the current row.
  QVariantList binds;
  const QString hit = ConditionSql(condition, binds);
  binds = binds + selectValues_;
  const QString where = WhereSql(binds);
  QString order = OrderSql();
  order.remove(0, QStringLiteral(" ORDER BY ").size());
  binds << from;
  QList<QVariantList> rows;
  const QString sql =
      QStringLiteral("SELECT n FROM (SELECT row_number() OVER (%1) - 1 AS n, (%2) AS hit "
                     "FROM %3%4) WHERE hit AND n >= ? ORDER BY n LIMIT 1")
          .arg(order.isEmpty() ? QString() : QStringLiteral("ORDER BY ") + order, hit, source_,
               where);
  if (!conn_->Execute(sql, binds, &rows)) return FailFrom(*conn_);
  pos_ = rows.isEmpty() ? Count() : rows.first().value(0).toInt();
  return true;
}

int Recordset::FieldIndex(const QString& name) const {
  for (int i = 0; i < fieldNames_.size(); ++i)
    if (fieldNames_.at(i).compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

QString Recordset::FieldName(int index) const { return fieldNames_.value(index); }

QVariant Recordset::Typed(int column, const QVariant& stored) const {
  if (IsNull(stored)) return QVariant();
  switch (Kind(fieldKinds_.value(column, int(Kind::Unknown)))) {
    case Kind::Integer: {
      const qlonglong v = stored.toLongLong();
      if (v >= INT_MIN && v <= INT_MAX) return int(v);
      return v;
    }
    case Kind::Real:
      return stored.toDouble();
    case Kind::Boolean:
      return stored.toBool();
    case Kind::Date:
      return DateFromStored(stored);
    case Kind::Text:
      return stored.toString();
    case Kind::Unknown:
      break;
  }
  if (stored.typeId() == QMetaType::LongLong) {
    const qlonglong v = stored.toLongLong();
    if (v >= INT_MIN && v <= INT_MAX) return int(v);
  }
  return stored;
}

QVariant Recordset::Field(int index) const {
  if (index < 0 || index >= fieldNames_.size()) {
    const_cast<Recordset*>(this)->Fail(kErrNoSuchField, kNoSuchField + QLatin1Char('.'));
    return QVariant();
  }
  if (editMode_ == EditAdd || (editMode_ == EditInProgress && pendingSet_.value(index)))
    return Typed(index, pending_.value(index));
  const Row* row = Current();
  if (!row) {
    const_cast<Recordset*>(this)->Fail(kErrNoCurrentRow, kNoCurrentRow);
    return QVariant();
  }
  return Typed(index, row->at(index));
}

QVariant Recordset::Field(const QString& name) const {
  const int at = FieldIndex(name);
  if (at < 0) {
    const_cast<Recordset*>(this)->Fail(kErrNoSuchField, NoSuchField(name));
    return QVariant();
  }
  return Field(at);
}

QVariant Recordset::Nz(const QString& name, const QVariant& valueIfNull) const {
  return mLibrary::Nz(Field(name), valueIfNull);
}

bool Recordset::SetField(const QString& name, const QVariant& value) {
  error_.Clear();
  if (!EnsureOpen()) return false;
  const int at = FieldIndex(name);
  if (at < 0)
    return Fail(kErrNoSuchField, NoSuchField(name));
  if (table_.isEmpty())
    return Fail(kErrNotUpdatable, kNotUpdatable);
  if (editMode_ == EditNone) {
    const Row* row = Current();
    if (!row) return Fail(kErrNoCurrentRow, kNoCurrentRow);
    pending_ = *row;
    pendingSet_ = QList<bool>(pending_.size(), false);
    editMode_ = EditInProgress;
  }
  pending_[at] = ToStored(value);
  pendingSet_[at] = true;
  return true;
}

bool Recordset::AddNew() {
  error_.Clear();
  if (!EnsureOpen()) return false;
  if (table_.isEmpty())
    return Fail(kErrNotUpdatable, kNotUpdatable);
  if (editMode_ != EditNone && !Update()) return false;
  const int width = fieldNames_.size() + (hiddenRowid_ >= 0 ? 1 : 0);
  pending_ = QVariantList(width);
  pendingSet_ = QList<bool>(width, false);
  editMode_ = EditAdd;
  return true;
}

void Recordset::CancelUpdate() {
  editMode_ = EditNone;
  pending_.clear();
  pendingSet_.clear();
}

bool Recordset::Update() {
  error_.Clear();
  if (!EnsureOpen()) return false;
  if (editMode_ == EditNone) return true;
  // A refused row is dropped: the next AddNew starts clean instead of trying
  // the refused row again.
  const bool ok = editMode_ == EditAdd ? InsertPending() : UpdatePending();
  CancelUpdate();
  return ok;
}

namespace {

QString KeyWhere(const QStringList& keyNames) {
  QStringList parts;
  for (const QString& k : keyNames) parts.append(k + QStringLiteral(" IS ?"));
  return parts.join(QStringLiteral(" AND "));
}

}  // namespace

bool Recordset::InsertPending() {
  // The new row goes after the last row of the view: the count before it.
  const int before = Count();
  if (before < 0) return false;
  QStringList cols, marks;
  QVariantList values;
  for (int i = 0; i < fieldNames_.size(); ++i) {
    if (!pendingSet_.value(i)) continue;
    cols.append(QuoteName(fieldNames_.at(i)));
    marks.append(QStringLiteral("?"));
    values.append(pending_.at(i));
  }
  const QString sql =
      cols.isEmpty()
          ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(QuoteName(table_))
          : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(QuoteName(table_), cols.join(QStringLiteral(", ")),
                     marks.join(QStringLiteral(", ")));
  if (!conn_->Execute(sql, values)) return FailFrom(*conn_);

  // Read the row back for what the engine filled in (auto-number, defaults).
  QStringList keyNames;
  QVariantList keyValues;
  for (int k : keyColumns_) {
    if (k == hiddenRowid_) {
      keyNames.append(QStringLiteral("rowid"));
      keyValues.append(conn_->LastInsertId());
    } else {
      keyNames.append(QuoteName(fieldNames_.at(k)));
      keyValues.append(pendingSet_.value(k) ? pending_.at(k) : conn_->LastInsertId());
    }
  }
  Row row = pending_;
  QList<QVariantList> back;
  QStringList backCols;
  const QString readBack = QStringLiteral("SELECT *%1 FROM %2 WHERE %3")
                               .arg(hiddenRowid_ >= 0 ? QStringLiteral(", rowid") : QString(),
                                    QuoteName(table_), KeyWhere(keyNames));
  if (conn_->Execute(readBack, keyValues, &back, &backCols) && back.size() == 1) {
    for (int i = 0; i < fieldNames_.size(); ++i) {
      const int at = backCols.indexOf(fieldNames_.at(i));
      row[i] = at >= 0 ? back.first().at(at) : QVariant();
    }
    if (hiddenRowid_ >= 0) row[hiddenRowid_] = back.first().last();
  }
  count_ = before + 1;
  pos_ = before;
  currentDeleted_ = false;
  // The window keeps the new row; a long run of appends keeps only the last few.
  if (window_.empty() || windowStart_ + int(window_.size()) != before ||
      int(window_.size()) >= kAppendKeep) {
    window_.clear();
    windowStart_ = before;
  }
  window_.push_back(std::move(row));
  return true;
}

bool Recordset::UpdatePending() {
  if (!HasCurrent()) return Fail(kErrNoCurrentRow, kNoCurrentRow);
  Row& row = window_[pos_ - windowStart_];
  QStringList sets, where;
  QVariantList values, whereValues;
  for (int i = 0; i < fieldNames_.size(); ++i) {
    if (!pendingSet_.value(i)) continue;
    sets.append(QuoteName(fieldNames_.at(i)) + QStringLiteral(" = ?"));
    values.append(pending_.at(i));
    // Optimistic: the row must still hold what this copy read.
    where.append(QuoteName(fieldNames_.at(i)) + QStringLiteral(" IS ?"));
    whereValues.append(row.at(i));
  }
  if (sets.isEmpty()) return true;
  for (int k : keyColumns_) {
    where.append(KeyRef(k) + QStringLiteral(" IS ?"));
    whereValues.append(row.at(k));
  }
  const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                          .arg(QuoteName(table_), sets.join(QStringLiteral(", ")),
                               where.join(QStringLiteral(" AND ")));
  if (!conn_->Execute(sql, values + whereValues)) return FailFrom(*conn_);
  if (conn_->RowsAffected() == 0)
    return Fail(kErrRowChanged,
                QStringLiteral("Row cannot be located for updating. Some values may have been "
                               "changed since it was last read."));
  for (int i = 0; i < fieldNames_.size(); ++i)
    if (pendingSet_.value(i)) row[i] = pending_.at(i);
  return true;
}

bool Recordset::Delete() {
  error_.Clear();
  if (!EnsureOpen()) return false;
  if (table_.isEmpty())
    return Fail(kErrNotUpdatable, kNotUpdatable);
  CancelUpdate();
  if (!HasCurrent()) return Fail(kErrNoCurrentRow, kNoCurrentRow);
  const Row& row = window_[pos_ - windowStart_];
  QStringList keyNames;
  QVariantList keyValues;
  for (int k : keyColumns_) {
    keyNames.append(KeyRef(k));
    keyValues.append(row.at(k));
  }
  if (!conn_->Execute(QStringLiteral("DELETE FROM %1 WHERE %2").arg(QuoteName(table_), KeyWhere(keyNames)),
                      keyValues))
    return FailFrom(*conn_);
  if (conn_->RowsAffected() == 0)
    return Fail(kErrRowChanged,
                QStringLiteral("Row cannot be located for deletion. Some values may have been "
                               "changed since it was last read."));
  // The rows after it move up one place, in the window as in the file.
  window_.erase(window_.begin() + (pos_ - windowStart_));
  if (count_ > 0) --count_;
  currentDeleted_ = true;
  return true;
}

}  // namespace localdb
