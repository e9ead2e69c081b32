// A recordset over one table or one query of a local database.
//
// The rows stay in the file: a filter becomes a WHERE with bound values, a
// sort an ORDER BY (the table's key breaks ties, and orders an unsorted
// table), and rows are read only when asked for, a window of them at a time,
// each window by one short statement that is finished at once, so no read
// lock outlives a call. The count under the filter is asked of the engine
// when the view is made (Open, Requery, a new filter) and then kept up to
// date with this recordset's own appends and deletes; rows that other
// programs add show after a Requery. A row read stays
// as it was read while it is in the window (the values an update checks
// against). Appending never reads the table again and keeps at most a few of
// the rows it wrote.
//
// AddNew/SetField/Update, Delete write one row at once with bound values; an
// update names the row by its key and by the values it had when read
// (optimistic locking), so a row changed meanwhile by another process is
// refused rather than overwritten. A row appended becomes the current row,
// after the last row of the view, until the view is read again.
//
// Texts compare without regard to case in filters, sorts and finds (the
// engine's NOCASE and upper(): ASCII letters); a number meets a text that
// reads as a number as that number. Field names are found without regard to
// case. Values come back typed after the
// column's declared type (int, double, bool, QDateTime, QString); a null
// comes back as an invalid QVariant.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <vector>

#include "common/local_db.h"

namespace localdb {

enum class Op { Eq, Ne, Lt, Le, Gt, Ge, Like };

struct Condition {
  QString column;
  Op op;
  QVariant value;
};

// Conditions joined by AND. Like takes the pattern syntax users type: "*" any
// text, "?" any character, "#" a digit, "[xy]" one of x and y, "[!xy]" none.
class Filter {
 public:
  Filter() = default;
  static Filter Where(const QString& column, Op op, const QVariant& value);
  Filter& And(const QString& column, Op op, const QVariant& value);
  Filter& And(const Filter& other);
  bool IsEmpty() const { return conditions_.isEmpty(); }
  const QList<Condition>& Conditions() const { return conditions_; }

 private:
  QList<Condition> conditions_;
};

// A text against such a pattern, checked in memory.
bool LikeMatches(const QString& text, const QString& pattern);

class Recordset {
 public:
  enum EditMode { EditNone = 0, EditInProgress = 1, EditAdd = 2 };

  Recordset();
  ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  // The whole table.
  bool Open(Connection& conn, const QString& table);
  // A query text written in the code, with bound values. With updatableTable,
  // rows can be changed and deleted through the table's key, which the query
  // must select.
  bool OpenQuery(Connection& conn, const QString& select, const QVariantList& values = {},
                 const QString& updatableTable = {});
  void Close();
  int State() const { return conn_ ? 1 : 0; }
  bool Requery();
  const DbError& LastError() const { return error_; }

  // Under the filter in force.
  int RecordCount() const;
  bool Bof() const;
  bool Eof() const;
  bool MoveFirst();
  bool MoveLast();
  bool MoveNext();
  bool MovePrevious();

  bool SetFilter(const Filter& filter);
  void ClearFilter();
  const Filter& CurrentFilter() const { return filter_; }
  // " WHERE ..." of the filter in force ("" when none), its values appended
  // to binds: for a statement of one's own over the same source (a summary
  // that must see the rows this recordset sees).
  QString FilterWhereSql(QVariantList& binds) const { return WhereSql(binds); }
  // Column names, each optionally followed by ASC or DESC, separated by
  // commas ("CHDATE DESC", "SEC"); "" removes the sort.
  bool SetSort(const QString& keys);
  const QString& Sort() const { return sortText_; }
  // Moves forward from the current row (included) to the first row that meets
  // the condition; Eof when none does.
  bool Find(const Condition& condition);

  int FieldCount() const { return int(fieldNames_.size()); }
  QString FieldName(int index) const;
  QVariant Field(const QString& name) const;
  QVariant Field(int index) const;
  QVariant Nz(const QString& name, const QVariant& valueIfNull) const;
  bool SetField(const QString& name, const QVariant& value);

  bool AddNew();
  bool Update();
  void CancelUpdate();
  bool Delete();
  int CurrentEditMode() const { return editMode_; }

 private:
  friend class Connection;
  using Row = QVariantList;  // as stored

  bool Load(Connection& conn, const QString& sql, const QVariantList& values,
            const QString& table);
  void ConnectionClosing();
  void Reset();  // forgets the count and the window, back to the first row
  int FieldIndex(const QString& name) const;
  bool Fail(int number, const QString& description);
  bool FailFrom(const Connection& conn);
  bool EnsureOpen();
  int Count() const;
  bool HasCurrent() const;
  const Row* Current() const;
  const Row* RowAt(int at) const;
  bool SettleMove();
  bool InsertPending();
  bool UpdatePending();
  QVariant Typed(int column, const QVariant& stored) const;
  // SQL of one condition on a field, its values added to binds.
  QString ConditionSql(const Condition& c, QVariantList& binds) const;
  // " WHERE ..." of the filter in force (or ""), with its values.
  QString WhereSql(QVariantList& binds) const;
  QString OrderSql() const;
  QString KeyRef(int column) const;

  Connection* conn_ = nullptr;
  QString source_;           // quoted table name or (query)
  QString selectList_;       // "*" or "*, rowid"
  QVariantList selectValues_;
  QString table_;            // the table rows are written to; empty = read-only
  bool ownTable_ = false;
  QStringList fieldNames_;
  QList<int> fieldKinds_;    // how each field's stored value is read back, from its declared type
  QList<int> keyColumns_;    // indexes of the key's fields in fieldNames_
  int hiddenRowid_ = -1;     // field index of the rowid selected for tables without key
  mutable int count_ = -1;   // rows under the filter; -1 = not asked yet
  mutable std::vector<Row> window_;
  mutable int windowStart_ = 0;  // view position of window_[0]
  mutable int windowSize_ = 0;   // rows the next sequential read asks for
  int pos_ = 0;              // -1 = BOF, count = EOF
  bool currentDeleted_ = false;
  Filter filter_;
  QString sortText_;
  QList<QPair<int, bool>> sortKeys_;  // field index, descending
  int editMode_ = EditNone;
  QVariantList pending_;
  QList<bool> pendingSet_;
  mutable DbError error_;
};

}  // namespace localdb
