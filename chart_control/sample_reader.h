// Reads one sample table of a local database for the chart control, through
// a read-only connection (the control never writes, and on the back-end's WAL
// sample database it never holds up the logging).
//
// The first read takes the whole table; each later read takes only the rows
// whose Sec lies above the last one read (a bound condition, served by the key
// on Sec), unless the table changed under it: fewer rows than read, another
// first row (a channel table emptied for a new charge), or another file in the
// place of the one opened (the back-end made a damaged database again). Then
// the whole table is read again. Each read is one read transaction, so its
// checks and rows come from one state of the file.
//
// A sample table has at least eight columns (Sec, V, I, V1, V2, V3, V4, T) and
// is read in the order of Sec; its name reaches SQL only quoted.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <sys/types.h>

#include "chart_control/kit/chart_kit.h"
#include "common/local_db.h"
#include "common/recordset.h"

namespace glimora {

inline constexpr int kSampleColumns = 8;

class SampleReader {
 public:
  // Opens the file for reading and names the table; nothing is read yet.
  bool Open(const QString& path, const QString& table);
  void Close();
  // 1 from a successful Open to Close, as the layer's objects say; a file
  // that went away meanwhile is looked for again at each Read.
  int State() const { return open_ ? 1 : 0; }
  const localdb::Connection& Connection() const { return conn_; }
  localdb::Connection& Connection() { return conn_; }
  const QString& Table() const { return table_; }
  const localdb::DbError& LastError() const { return error_; }

  // Brings Table() up to the table's present rows; false with LastError()
  // when the table could not be read, and then the rows read before stay as
  // they were. wholeRead (when given) tells whether the whole table was read.
  bool Read(bool* wholeRead = nullptr);

  // Every row read so far, one column per field of the table.
  const std::shared_ptr<chartkit::DataTable>& Rows() const { return rows_; }
  const QStringList& FieldNames() const { return fields_; }

 private:
  struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
  };
  static bool IdOf(const QString& path, FileId& id);
  bool Fail(const localdb::DbError& error);
  bool ReadRows(bool& whole);

  bool open_ = false;
  localdb::Connection conn_;
  localdb::Recordset rs_;
  QString path_;
  QString table_;
  FileId file_;
  localdb::DbError error_;
  std::shared_ptr<chartkit::DataTable> rows_;
  QStringList fields_;
  QVariant lastSec_;      // Sec of the last row read, as stored
  QVariantList firstRow_;  // the first row, as stored
};

}  // namespace glimora
