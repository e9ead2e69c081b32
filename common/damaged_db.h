// A database file of this PC that the engine cannot open, or whose
// quick_check fails, is never deleted: what it still gives goes into a new
// file made whole under a side name, the damaged file is kept under
// "<name>.damaged-<yyyyMMdd-HHmmss>.carried", and the new file takes its name
// in one step, so that a check cut short at any step leaves the damaged file
// in place for the next start and the name never stands empty.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

#include "common/local_db.h"

namespace mDBOperations {

// A table and the columns it should have, in order.
struct TableColumns {
  QString table;
  QStringList columns;
};

// The names of the table's columns in the file, in lower case; empty when
// the table is not there, false when the file cannot say.
bool ColumnsInFile(localdb::Connection& conn, const QString& table, QStringList* names);

// What a damaged file still gives of one table: the columns of the list it
// has, and its rows as far as they can be read.
struct CarriedTable {
  QString table;
  QStringList columns;
  QList<QVariantList> rows;
};
QList<CarriedTable> ReadableRows(const QString& path, const QList<TableColumns>& tables);

// The rows carried into conn, in one transaction: a row conn already holds
// (a program made one meanwhile) stays out. How many went in (*notCarried:
// how many stayed out); -1 when the transaction failed, and then nothing
// went in.
int CarryRows(localdb::Connection& conn, const QList<CarriedTable>& carried, int* notCarried);

// The error without the file's path, and its number: "<what> [<n>]".
QString DamageText(const localdb::DbError& error, const QString& path);

// The end of the name a damaged file is kept under once what it gave is carried.
inline const QString kCarriedSuffix = QStringLiteral(".carried");

// Side files of checks cut short (".<name>.<machine>.<pid>.<start>.<random>"
// beside path) whose process is gone; their journals with them.
void RemoveLeftSideFiles(const QString& path);

// Whether file has a journal with something in it beside it.
bool HasJournal(const QString& file);

// file takes the name done, its journal with it; false when it keeps its name.
bool RenameWithJournal(const QString& file, const QString& done);

// The kept names of damaged files: path + ".damaged-..." + kCarriedSuffix.
QStringList CarriedFiles(const QString& path);

// The end a kept file with a journal of its own takes once its rows, read
// with that journal, are carried: nothing reads it again.
inline const QString kReadSuffix = QStringLiteral(".read");

// Opens the new file at path for writing and makes its tables.
using NewFileOpener = std::function<bool(localdb::Connection& conn, const QString& path)>;

// The damaged file at path (fault: why) replaced by a new one holding what
// it still gives of tables (read with its journal where a check cut short
// left it beside the kept name, which is then taken again). kept: the name
// it is kept under; failure: what went wrong when it was not replaced (""
// when it was), and then the file stays as it was.
struct DamagedFileOutcome {
  QString kept;
  int carried = 0;
  int notCarried = 0;
  QString failure;
};
DamagedFileOutcome ReplaceDamagedFile(const QString& path, const localdb::DbError& fault,
                                      const QList<TableColumns>& tables, const NewFileOpener& open);

// Tests end the process at a named step of a check (ORVANE_TEST_END_CHECK_AT),
// as a kill or a power cut would.
void EndCheckHereWhenTestAsks(const char* step);

}  // namespace mDBOperations
