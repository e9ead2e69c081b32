// A client-side recordset over one table or one query of a local database.
//
// Opening (and Requery) reads every row into memory in one statement; filter,
// sort, find and moves then work on that copy, as the programs expect of a
// client-side cursor. AddNew/SetField/Update, Delete write one row at once
// with bound values; an update names the row by its key and by the values it
// had when read (optimistic locking), so a row changed meanwhile by another
// process is refused rather than overwritten.
//
// Texts compare without regard to case in filters, sorts and finds. Field
// names are found without regard to case. Values come back typed after the
// column's declared type (int, double, bool, QDateTime, QString); a null
// comes back as an invalid QVariant.
#pragma once

#include <QList>
#include <QRegularExpression>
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
  struct Row {
    QVariantList values;  // as stored
    bool deleted = false;
  };

  bool Load(Connection& conn, const QString& sql, const QVariantList& values,
            const QString& table);
  // Runs the select and keeps its rows; its column names in columns when given.
  bool Fetch(Connection& conn, QStringList* columns = nullptr);
  void Rebuild();
  void ConnectionClosing();
  int FieldIndex(const QString& name) const;
  bool Fail(int number, const QString& description);
  bool FailFrom(const Connection& conn);
  bool EnsureOpen();
  bool HasCurrent() const;
  bool SettleMove();
  bool InsertPending();
  bool UpdatePending();
  QVariant Typed(int column, const QVariant& stored) const;
  void Prepare();
  bool Passes(const Row& row) const;

  Connection* conn_ = nullptr;
  QString selectSql_;
  QVariantList selectValues_;
  QString table_;            // the table rows are written to; empty = read-only
  QStringList fieldNames_;
  QList<int> fieldKinds_;    // how each field's stored value is read back, from its declared type
  QList<int> keyColumns_;    // indexes of the key's fields in fieldNames_
  int hiddenRowid_ = -1;     // field index of the rowid selected for tables without key
  std::vector<Row> rows_;
  std::vector<int> view_;    // indexes into rows_, filtered and sorted
  int pos_ = 0;              // -1 = BOF, view_.size() = EOF
  bool currentDeleted_ = false;
  Filter filter_;
  struct Prepared {
    int column;
    Op op;
    QVariant want;  // read as the field is read
    QRegularExpression pattern;
  };
  QList<Prepared> prepared_;
  QString sortText_;
  QList<QPair<int, bool>> sortKeys_;  // field index, descending
  int editMode_ = EditNone;
  QVariantList pending_;
  QList<bool> pendingSet_;
  mutable DbError error_;
};

}  // namespace localdb
