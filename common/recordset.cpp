#include "common/recordset.h"

#include <QRegularExpression>
#include <algorithm>
#include <climits>

#include "common/mlibrary.h"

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
    case QMetaType::Bool:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

int Sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// Both non-null. Texts ignore case; a text meets a number as a number when it
// reads as one.
int CompareValues(const QVariant& a, const QVariant& b) {
  if (a.typeId() == QMetaType::QDateTime || b.typeId() == QMetaType::QDateTime) {
    const QDateTime x = DateFromStored(a), y = DateFromStored(b);
    return x < y ? -1 : (y < x ? 1 : 0);
  }
  const bool na = IsNumber(a), nb = IsNumber(b);
  if (na && nb) return Sign(a.toDouble() - b.toDouble());
  if (na != nb) {
    bool ok = false;
    const double t = (na ? b : a).toString().trimmed().toDouble(&ok);
    if (ok) return na ? Sign(a.toDouble() - t) : Sign(t - b.toDouble());
  }
  return QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
}

QRegularExpression LikeExpression(const QString& pattern) {
  QString rx;
  for (int i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern.at(i);
    if (c == QLatin1Char('*') || c == QLatin1Char('%')) {
      rx += QLatin1String(".*");
    } else if (c == QLatin1Char('?') || c == QLatin1Char('_')) {
      rx += QLatin1Char('.');
    } else if (c == QLatin1Char('#')) {
      rx += QLatin1String("[0-9]");
    } else if (c == QLatin1Char('[')) {
      const int end = pattern.indexOf(QLatin1Char(']'), i + 1);
      if (end < 0) {
        rx += QRegularExpression::escape(QString(c));
        continue;
      }
      QString set = pattern.mid(i + 1, end - i - 1);
      bool negate = set.startsWith(QLatin1Char('!'));
      if (negate) set.remove(0, 1);
      QString cls;
      for (const QChar s : set)
        cls += (s == QLatin1Char('-')) ? QString(s) : QRegularExpression::escape(QString(s));
      rx += QLatin1Char('[') + (negate ? QStringLiteral("^") : QString()) + cls + QLatin1Char(']');
      i = end;
    } else {
      rx += QRegularExpression::escape(QString(c));
    }
  }
  return QRegularExpression(QRegularExpression::anchoredPattern(rx),
                            QRegularExpression::CaseInsensitiveOption |
                                QRegularExpression::DotMatchesEverythingOption);
}

const QString kNoCurrentRow =
    QStringLiteral("Either BOF or EOF is True, or the current record has been deleted.");
const QString kNotUpdatable = QStringLiteral("Current Recordset does not support updating.");
const QString kNoSuchField = QStringLiteral(
    "Item cannot be found in the collection corresponding to the requested name or ordinal");

QString NoSuchField(const QString& name) { return kNoSuchField + QStringLiteral(": ") + name; }

}  // namespace

bool LikeMatches(const QString& text, const QString& pattern) {
  return LikeExpression(pattern).match(text).hasMatch();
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
    if (info.isEmpty()) return Fail(1, QStringLiteral("no such table: ") + table);
    for (const QVariantList& c : info) {
      tableCols.append(c.value(1).toString());
      tableTypes.append(c.value(2).toString().toUpper());
      if (c.value(5).toInt() > 0) keys.append({c.value(5).toInt(), c.value(1).toString()});
    }
    std::sort(keys.begin(), keys.end());
  }

  const bool ownTable = sql.isEmpty();
  if (ownTable) {
    selectSql_ = QStringLiteral("SELECT *") + (keys.isEmpty() ? QStringLiteral(", rowid") : QString()) +
                 QStringLiteral(" FROM ") + QuoteName(table);
    selectValues_.clear();
  } else {
    selectSql_ = sql;
    selectValues_ = values;
  }

  QStringList columns;
  if (!Fetch(conn, &columns)) return false;

  hiddenRowid_ = -1;
  if (ownTable && keys.isEmpty()) hiddenRowid_ = int(columns.size()) - 1;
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
  Rebuild();
  return true;
}

void Recordset::ConnectionClosing() {
  conn_ = nullptr;
  rows_.clear();
  view_.clear();
  pos_ = 0;
  currentDeleted_ = false;
  editMode_ = EditNone;
}

void Recordset::Close() {
  if (conn_) conn_->Detach(this);
  ConnectionClosing();
  filter_ = Filter();
  prepared_.clear();
  sortText_.clear();
  sortKeys_.clear();
}

bool Recordset::Fetch(Connection& conn, QStringList* columns) {
  QList<QVariantList> rows;
  if (!conn.Execute(selectSql_, selectValues_, &rows, columns)) return FailFrom(conn);
  rows_.clear();
  rows_.reserve(rows.size());
  for (QVariantList& r : rows) rows_.push_back(Row{std::move(r), false});
  return true;
}

bool Recordset::Requery() {
  error_.Clear();
  if (!EnsureOpen()) return false;
  CancelUpdate();
  if (!Fetch(*conn_)) return false;
  Rebuild();
  return true;
}

void Recordset::Prepare() {
  prepared_.clear();
  for (const Condition& c : filter_.Conditions()) {
    Prepared p;
    p.column = FieldIndex(c.column);
    p.op = c.op;
    p.want = c.value;
    const Kind kind = Kind(fieldKinds_.value(p.column, int(Kind::Unknown)));
    if (kind == Kind::Date) p.want = DateFromStored(ToStored(p.want));
    if (kind == Kind::Boolean && !IsNull(p.want)) p.want = p.want.toBool();
    if (c.op == Op::Like) p.pattern = LikeExpression(c.value.toString());
    prepared_.append(p);
  }
}

bool Recordset::Passes(const Row& row) const {
  for (const Prepared& c : prepared_) {
    const QVariant v = Typed(c.column, row.values.at(c.column));
    if (IsNull(v) || IsNull(c.want)) return false;
    if (c.op == Op::Like) {
      if (!c.pattern.match(v.toString()).hasMatch()) return false;
      continue;
    }
    const int cmp = CompareValues(v, c.want);
    bool pass = false;
    switch (c.op) {
      case Op::Eq: pass = cmp == 0; break;
      case Op::Ne: pass = cmp != 0; break;
      case Op::Lt: pass = cmp < 0; break;
      case Op::Le: pass = cmp <= 0; break;
      case Op::Gt: pass = cmp > 0; break;
      case Op::Ge: pass = cmp >= 0; break;
      case Op::Like: break;
    }
    if (!pass) return false;
  }
  return true;
}

void Recordset::Rebuild() {
  view_.clear();
  for (int i = 0; i < int(rows_.size()); ++i)
    if (!rows_[i].deleted && Passes(rows_[i])) view_.push_back(i);
  if (!sortKeys_.isEmpty()) {
    std::stable_sort(view_.begin(), view_.end(), [this](int x, int y) {
      for (const auto& key : sortKeys_) {
        const QVariant a = Typed(key.first, rows_[x].values.at(key.first));
        const QVariant b = Typed(key.first, rows_[y].values.at(key.first));
        int cmp;
        if (IsNull(a) || IsNull(b))
          cmp = IsNull(a) == IsNull(b) ? 0 : (IsNull(a) ? -1 : 1);
        else
          cmp = CompareValues(a, b);
        if (cmp != 0) return key.second ? cmp > 0 : cmp < 0;
      }
      return false;
    });
  }
  pos_ = 0;
  currentDeleted_ = false;
}

int Recordset::RecordCount() const { return conn_ ? int(view_.size()) : -1; }

bool Recordset::Bof() const { return view_.empty() || pos_ < 0; }

bool Recordset::Eof() const { return view_.empty() || pos_ >= int(view_.size()); }

bool Recordset::HasCurrent() const {
  return conn_ && !currentDeleted_ && pos_ >= 0 && pos_ < int(view_.size());
}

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
  pos_ = view_.empty() ? 0 : int(view_.size()) - 1;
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
  Prepare();
  Rebuild();
  return true;
}

void Recordset::ClearFilter() {
  if (!conn_) {
    filter_ = Filter();
    prepared_.clear();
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
  Rebuild();
  return true;
}

bool Recordset::Find(const Condition& condition) {
  if (!SettleMove()) return false;
  if (FieldIndex(condition.column) < 0)
    return Fail(kErrNoSuchField, NoSuchField(condition.column));
  const Filter saved = filter_;
  filter_ = Filter::Where(condition.column, condition.op, condition.value);
  Prepare();
  int at = std::max(pos_, 0);
  currentDeleted_ = false;
  while (at < int(view_.size()) && !Passes(rows_[view_[at]])) ++at;
  filter_ = saved;
  Prepare();
  pos_ = at;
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
  if (!HasCurrent()) {
    const_cast<Recordset*>(this)->Fail(kErrNoCurrentRow, kNoCurrentRow);
    return QVariant();
  }
  return Typed(index, rows_[view_[pos_]].values.at(index));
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
    if (!HasCurrent()) return Fail(kErrNoCurrentRow, kNoCurrentRow);
    pending_ = rows_[view_[pos_]].values;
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
  Row row{pending_, false};
  QList<QVariantList> back;
  QStringList backCols;
  const QString readBack = QStringLiteral("SELECT *%1 FROM %2 WHERE %3")
                               .arg(hiddenRowid_ >= 0 ? QStringLiteral(", rowid") : QString(),
                                    QuoteName(table_), KeyWhere(keyNames));
  if (conn_->Execute(readBack, keyValues, &back, &backCols) && back.size() == 1) {
    for (int i = 0; i < fieldNames_.size(); ++i) {
      const int at = backCols.indexOf(fieldNames_.at(i));
      row.values[i] = at >= 0 ? back.first().at(at) : QVariant();
    }
    if (hiddenRowid_ >= 0) row.values[hiddenRowid_] = back.first().last();
  }
  rows_.push_back(std::move(row));
  view_.push_back(int(rows_.size()) - 1);
  pos_ = int(view_.size()) - 1;
  currentDeleted_ = false;
  return true;
}

bool Recordset::UpdatePending() {
  if (!HasCurrent()) return Fail(kErrNoCurrentRow, kNoCurrentRow);
  Row& row = rows_[view_[pos_]];
  QStringList sets, where;
  QVariantList values, whereValues;
  for (int i = 0; i < fieldNames_.size(); ++i) {
    if (!pendingSet_.value(i)) continue;
    sets.append(QuoteName(fieldNames_.at(i)) + QStringLiteral(" = ?"));
    values.append(pending_.at(i));
    // Optimistic: the row must still hold what this copy read.
    where.append(QuoteName(fieldNames_.at(i)) + QStringLiteral(" IS ?"));
    whereValues.append(row.values.at(i));
  }
  if (sets.isEmpty()) return true;
  for (int k : keyColumns_) {
    where.append((k == hiddenRowid_ ? QStringLiteral("rowid") : QuoteName(fieldNames_.at(k))) +
                 QStringLiteral(" IS ?"));
    whereValues.append(row.values.at(k));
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
    if (pendingSet_.value(i)) row.values[i] = pending_.at(i);
  return true;
}

bool Recordset::Delete() {
  error_.Clear();
  if (!EnsureOpen()) return false;
  if (table_.isEmpty())
    return Fail(kErrNotUpdatable, kNotUpdatable);
  CancelUpdate();
  if (!HasCurrent()) return Fail(kErrNoCurrentRow, kNoCurrentRow);
  Row& row = rows_[view_[pos_]];
  QStringList keyNames;
  QVariantList keyValues;
  for (int k : keyColumns_) {
    keyNames.append(k == hiddenRowid_ ? QStringLiteral("rowid") : QuoteName(fieldNames_.at(k)));
    keyValues.append(row.values.at(k));
  }
  if (!conn_->Execute(QStringLiteral("DELETE FROM %1 WHERE %2").arg(QuoteName(table_), KeyWhere(keyNames)),
                      keyValues))
    return FailFrom(*conn_);
  if (conn_->RowsAffected() == 0)
    return Fail(kErrRowChanged,
                QStringLiteral("Row cannot be located for deletion. Some values may have been "
                               "changed since it was last read."));
  row.deleted = true;
  view_.erase(view_.begin() + pos_);
  currentDeleted_ = true;
  return true;
}

}  // namespace localdb
