/*
 * Keeps an in-memory copy of one table from a database file that another process may still be
 * writing to. Open records the path and table and opens a read-only connection; each later Read
 * checks the file by device and inode, reopens it if it was replaced, and runs ReadRows inside one
 * transaction. ReadRows either appends the rows whose Sec lies above lastSec_ to rows_, or builds
 * a fresh table. rows_, fields_, lastSec_ and firstRow_ carry the state from one read to the next,
 * and Close drops all of it.
 */
#include "chart_control/sample_reader.h"

#include <QFile>
#include <sys/stat.h>

namespace glimora {

namespace {

using localdb::DbError;
using localdb::QuoteName;

// Column that orders the rows and bounds each incremental read; it is matched against field names
// without regard to case.
const QString kSec = QStringLiteral("Sec");

}  // namespace

// stat follows links; a missing path or anything but a regular file gives false and leaves id as
// it was.
bool SampleReader::IdOf(const QString& path, FileId& id) {
  struct stat st{};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

// Stores the error and returns false, so that failure paths can end with return Fail(...).
bool SampleReader::Fail(const DbError& error) {
  error_ = error;
  return false;
}

// Close comes first, so a second Open drops the rows, the last Sec and the first row of the
// earlier table, and the next Read reads the whole table.
bool SampleReader::Open(const QString& path, const QString& table) {
  Close();
  error_.Clear();
  path_ = path;
  table_ = table;
  if (!IdOf(path, file_))
    return Fail({localdb::kErrFileNotFound, QStringLiteral("Could not find file '%1'.").arg(path)});
  if (!conn_.OpenReadOnly(path)) return Fail(conn_.LastError());
  open_ = true;
  return true;
}

void SampleReader::Close() {
  open_ = false;
  rs_.Close();
  conn_.Close();
  rows_.reset();
  fields_.clear();
  lastSec_ = QVariant();
  firstRow_.clear();
}

// whole starts true when nothing has been read yet (rows_ reset by Close) or the last read found
// an empty table.
bool SampleReader::Read(bool* wholeRead) {
  error_.Clear();
  if (!open_) return Fail({localdb::kErrClosed, localdb::kClosedText});
  FileId now;
  if (!IdOf(path_, now))
    return Fail({localdb::kErrFileNotFound, QStringLiteral("Could not find file '%1'.").arg(path_)});
  bool whole = !rows_ || rows_->rowCount() == 0;
  // State() other than 1 also reopens, so a connection that dropped is opened again on the same
  // path.
  if (!(now == file_) || conn_.State() != 1) {
    // Another file in the place of the one opened: the open connection still
    // reads the old one.
    rs_.Close();
    if (!conn_.OpenReadOnly(path_)) return Fail(conn_.LastError());
    file_ = now;
    whole = true;
  }
  // The first row, the count and the new rows are read between BEGIN and COMMIT, so they all come
  // from one state of the file.
  if (!conn_.Execute(QStringLiteral("BEGIN"))) return Fail(conn_.LastError());
  const bool ok = ReadRows(whole);
  if (!ok || !conn_.Execute(QStringLiteral("COMMIT"))) conn_.Execute(QStringLiteral("ROLLBACK"));
  // wholeRead is written only on success.
  if (ok && wholeRead) *wholeRead = whole;
  return ok;
}

bool SampleReader::ReadRows(bool& whole) {
  const QString from = QStringLiteral(" FROM ") + QuoteName(table_);
  const QString order = QStringLiteral(" ORDER BY ") + QuoteName(kSec);
  QList<QVariantList> first;
  if (!conn_.Execute(QStringLiteral("SELECT *") + from + order + QStringLiteral(" LIMIT 1"), {},
                     &first))
    return Fail(conn_.LastError());
  // An empty table gives an empty list here, which equals a cleared firstRow_.
  const QVariantList firstRow = first.value(0);
  if (!whole) {
    QList<QVariantList> count;
    if (!conn_.Execute(QStringLiteral("SELECT COUNT(*)") + from, {}, &count))
      return Fail(conn_.LastError());
    if (!rs_.OpenQuery(conn_,
                       QStringLiteral("SELECT *") + from + QStringLiteral(" WHERE ") +
                           QuoteName(kSec) + QStringLiteral(" > ?") + order,
                       {lastSec_}))
      return Fail(rs_.LastError());
    // Rows gone, or rows that are not behind the last one read: read it all.
    whole = firstRow != firstRow_ ||
            count.value(0).value(0).toLongLong() != qint64(rows_->rowCount()) + rs_.RecordCount();
  }
  if (whole && !rs_.OpenQuery(conn_, QStringLiteral("SELECT *") + from + order))
    return Fail(rs_.LastError());
  // A quoted name that is no column is a text to SQLite, so a table without
  // Sec would read: its fields are looked at instead.
  int secField = -1;
  for (int i = 0; i < rs_.FieldCount(); ++i)
    if (rs_.FieldName(i).compare(kSec, Qt::CaseInsensitive) == 0) secField = i;
  if (rs_.FieldCount() < kSampleColumns || secField < 0)
    return Fail({localdb::kErrNoSuchField,
                 QStringLiteral("Item cannot be found in the collection corresponding to the "
                                "requested name or ordinal.")});

  // An append goes into the shared rows_ table in place. A full read fills a new table and swaps
  // it in only after the loop.
  auto rows = whole ? std::make_shared<chartkit::DataTable>(rs_.FieldCount()) : rows_;
  QVariantList row;
  row.reserve(rs_.FieldCount());
  for (bool more = rs_.MoveFirst() && !rs_.Eof(); more; more = rs_.MoveNext() && !rs_.Eof()) {
    row.clear();
    for (int i = 0; i < rs_.FieldCount(); ++i) row.append(rs_.Field(i));
    rows->AddRow(row);
    // The raw stored value is kept, so the next bound compares like with like.
    lastSec_ = row.at(secField);
  }
  if (whole) {
    rows_ = rows;
    fields_.clear();
    for (int i = 0; i < rs_.FieldCount(); ++i) fields_.append(rs_.FieldName(i));
    firstRow_ = firstRow;
    // With no rows there is no bound; the next Read reads the whole table again anyway, because
    // rowCount is 0.
    if (rows_->rowCount() == 0) lastSec_ = QVariant();
  }
  return true;
}

}  // namespace glimora
