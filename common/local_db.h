// The local database files of the system on SQLite, through Qt SQL.
//
// One `Connection` per open file, each with a connection name of its own, so
// that any number of files (the eight charge logs of a back-end, the fleet
// database, the sample database) can be open in one process at once. Every
// connection waits for a busy file (busy timeout) instead of failing at once.
//
// Journal modes:
// - Files in the local data folder (sample databases, batteries on charge,
//   firmware definitions) use WAL: the back-end appends while chart viewers and
//   the monitor read the same file, and in WAL readers never block the writer.
//   synchronous=NORMAL: a crash of the machine can lose the last commits but
//   never damages the file.
// - Files in the fleet folder (fleet database, per-charge logs) keep the
//   rollback journal (DELETE) with full sync: the fleet folder may be a share on
//   another machine, where WAL's shared-memory index does not work. Readers
//   take their rows in one short statement (see Recordset), so a writer waits at
//   most for that statement, within the busy timeout.
//
// Column types as declared in the files (SQLite keeps the declared text, which
// the readers use to give each value its type back):
//   "INTEGER" 32-bit integer, "SMALLINT" 16-bit integer, "REAL" 32-bit float,
//   "BOOLEAN" (0/1, never null), "DATETIME" (local time as text
//   "yyyy-MM-dd HH:mm:ss", whole seconds), "VARCHAR(n)" text of at most n.
// Texts that users compare as names (battery and charger models, serial
// numbers) are declared COLLATE NOCASE so that SQL comparisons and indexes
// ignore case as the recordset filters do.
#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

namespace localdb {

class Recordset;

// Local: WAL (local data folder); Shared: rollback journal (fleet folder);
// AsIs: the file's mode is left as it is (for a reader that does not own it).
enum class Journal { Local, Shared, AsIs };

constexpr int kBusyTimeoutMs = 5000;
// The wait of a program that must keep its beat (the back-end's poll): long
// enough for another program's row, short beside a timer tick.
constexpr int kShortBusyTimeoutMs = 500;

// Error numbers of the layer's own failures; failures of the engine carry the
// SQLite result code (5 busy, 8 read-only, 13 disk full, 19 constraint, 26 not
// a database, ...).
enum : int {
  kErrSqliteBusy = 5,
  kErrSqliteLocked = 6,
  kErrSqliteReadOnly = 8,
  kErrSqliteConstraint = 19,
  kErrBadArgument = 3001,
  kErrNoCurrentRow = 3021,
  kErrFileNotFound = 3024,
  kErrRowChanged = 3197,
  kErrNotUpdatable = 3251,
  kErrNoSuchField = 3265,
  kErrClosed = 3704,
};
// The description that goes with kErrClosed.
inline const QString kClosedText =
    QStringLiteral("Operation is not allowed when the object is closed.");
// The engine's result code of a damaged file (its own text, "database disk
// image is malformed", is not passed on), and the one text of that fault,
// whether a statement or QuickCheck found it.
constexpr int kErrDamaged = 11;
inline const QString kDamagedText = QStringLiteral("the file is damaged");

struct DbError {
  int number = 0;
  QString description;
  bool IsSet() const { return number != 0 || !description.isEmpty(); }
  // Another connection holds the file: the same step can succeed later.
  bool IsBusy() const { return number == kErrSqliteBusy || number == kErrSqliteLocked; }
  void Clear() { *this = DbError(); }
};

// "Error in " + procedure + ": " + description + " [" + number + "]"
QString ErrorMessage(const QString& procedure, const DbError& error);

// Shows a trapped database failure to the operator. Programs and tests may
// install their own sink (the default goes through the common message helper).
void ReportError(const QString& procedure, const DbError& error);
using ErrorSink = std::function<void(const QString& message)>;
void SetErrorSink(ErrorSink sink);  // an empty sink restores the default
ErrorSink CurrentErrorSink();

// The present local time as the database procedures see it; tests fix it.
QDateTime Now();
void SetClock(std::function<QDateTime()> clock);  // empty: the system clock

// A date-time as the files store it, and back.
QString DateToStored(const QDateTime& value);
QDateTime DateFromStored(const QVariant& stored);
// Whole seconds from a to b, each taken at its whole second.
qint64 WholeSecondsBetween(const QDateTime& a, const QDateTime& b);

// A value as it is bound to a statement: dates become stored text, Booleans
// 0/1, 32-bit floats the double of the shortest decimal that reads back as
// the same float (25.1f -> 25.1, 1.49999988f -> 1.4999999). Every value the
// layer writes or compares goes through here.
QVariant ToStored(const QVariant& value);

// "name" with inner quotes doubled: for the names the code itself chooses.
QString QuoteName(const QString& name);

// Schema of one table, as the creating code declares it.
struct ColumnDef {
  QString name;
  QString type;           // see the type list at the top
  bool notNull = false;
  QString extra = {};     // "COLLATE NOCASE", "DEFAULT 0"
};
struct IndexDef {
  QString name;
  // Its terms in order: column names, or expressions as SQL text (a term that
  // is not a plain name, such as "trim(Model) COLLATE NOCASE").
  QStringList columns;
  bool unique = false;
};
struct TableDef {
  QString name;
  QList<ColumnDef> columns;
  QString keyName;        // name of the primary-key constraint
  QStringList keyColumns;
  bool autoNumber = false;  // single INTEGER key numbered by the engine, never reused
  QList<IndexDef> indexes = {};
};

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the file, closing an open connection first. A missing file is an
  // error unless createMissing: an empty file made by accident would pass
  // for an existing database without tables.
  bool Open(const QString& path, Journal journal, bool createMissing = false);
  // Opens an existing file for reading only (journal mode as it is): nothing
  // can be written through the connection, and on a WAL file the reader never
  // holds up the process that writes it.
  bool OpenReadOnly(const QString& path);
  // Opens a damaged file for reading what it still gives: read only, and its
  // schema taken as it is (a cut file's schema may name pages it no longer
  // has). False when the engine cannot open it at all.
  bool OpenDamaged(const QString& path);
  bool ReadOnly() const { return readOnly_; }
  // How long a statement waits for a file another connection holds before it
  // fails as busy; kBusyTimeoutMs unless set. Kept for later opens, and
  // applied at once to an open connection.
  void SetBusyTimeout(int milliseconds);
  int BusyTimeout() const { return busyTimeoutMs_; }
  // Closes every recordset still open on the connection, then the file.
  void Close();
  int State() const { return open_ ? 1 : 0; }
  const QString& Path() const { return path_; }
  const DbError& LastError() const { return error_; }
  QSqlDatabase Database() const;

  // One statement with bound values. Result rows, when asked for, are read
  // whole and the statement is finished at once, so no read lock stays behind.
  bool Execute(const QString& sql, const QVariantList& values = {},
               QList<QVariantList>* rows = nullptr, QStringList* columns = nullptr);
  int RowsAffected() const { return rowsAffected_; }
  QVariant LastInsertId() const { return lastInsertId_; }
  // Rolls back the transaction in progress after a failure: the failure's
  // error stays the last one.
  void Rollback();

 private:
  friend class Recordset;
  friend bool CreateTables(Connection& conn, const QList<TableDef>& tables);
  void Attach(Recordset* rs);
  void Detach(Recordset* rs);
  void SetError(int number, const QString& description);

  QString name_;
  QString path_;
  bool open_ = false;
  bool readOnly_ = false;
  bool openReadOnly_ = false;  // asked for by OpenReadOnly, taken by the next Open
  bool openDamaged_ = false;   // asked for by OpenDamaged, taken by the next Open
  int busyTimeoutMs_ = kBusyTimeoutMs;
  DbError error_;
  int rowsAffected_ = 0;
  QVariant lastInsertId_;
  QList<Recordset*> recordsets_;
};

// A connection's busy wait (SetBusyTimeout) for the duration of a scope.
class BusyWait {
 public:
  BusyWait(Connection& conn, int milliseconds) : conn_(conn), kept_(conn.BusyTimeout()) { Set(milliseconds); }
  ~BusyWait() { conn_.SetBusyTimeout(kept_); }
  BusyWait(const BusyWait&) = delete;
  BusyWait& operator=(const BusyWait&) = delete;
  void Set(int milliseconds) { conn_.SetBusyTimeout(milliseconds); }

 private:
  Connection& conn_;
  int kept_;
};

// One statement prepared once and run many times with bound values, for a
// loop over many rows (a merge): each run reads its result rows whole and
// finishes, so no read lock stays behind. Clear() it (or let it go) before
// its connection closes.
class Statement {
 public:
  Statement();
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Prepare(Connection& conn, const QString& sql);
  bool Run(const QVariantList& values, QList<QVariantList>* rows = nullptr);
  QVariant LastInsertId() const { return lastInsertId_; }
  const DbError& LastError() const { return error_; }
  void Clear();

 private:
  struct Query;
  std::unique_ptr<Query> query_;
  QString path_;
  DbError error_;
  QVariant lastInsertId_;
};

// Creates the tables that are missing, each with its indexes, in one
// transaction; an existing table is left as it is, its indexes included
// (AddMissingIndexes adds those).
bool CreateTables(Connection& conn, const QList<TableDef>& tables);

// Creates the file with its tables when it is missing, or adds the missing
// tables to an existing file, which is otherwise kept as it is. A file this
// call created is removed again when its tables could not be made, so that a
// half-made file never passes for a database.
bool MakeDatabase(const QString& path, Journal journal, const QList<TableDef>& tables,
                  DbError* error);

// Removes a database file together with its journal, WAL and shared-memory
// companions (a stale WAL next to a new file would be applied to it).
bool RemoveDatabaseFile(const QString& path);

bool IsNormalFile(const QString& path);

// PRAGMA quick_check on an open connection: true when the file's structure
// is whole; else *error holds the engine's failure, or, for a fault the check
// found, kErrDamaged and kDamagedText, naming the file. The check's
// own text of the first fault goes to standard error, on one line.
bool QuickCheck(Connection& conn, DbError* error);
// Opens an existing file read-write, its journal mode as it is, and checks
// it. The first read of a read-write open rolls back a journal that a writer
// left behind when it died inside a transaction (a read-only open cannot, and
// would read the torn pages), so a file that passes can be copied whole.
bool QuickCheck(const QString& path, DbError* error);

// What a database file is at one moment: the engine's file change counter
// (header bytes 24-27, raised by every commit of a rollback-journal file),
// and the file's identity, size and change time. Two equal stamps of a
// rollback-journal file mean that no write was committed between them. The
// change time tells a file written again in place, or put in place of one
// whose inode number it got, from the file it was.
struct FileStamp {
  quint32 counter = 0;
  quint64 device = 0, inode = 0;
  qint64 size = 0;
  // st_ctim in nanoseconds: moved by every write and by a new name or link,
  // never by a read or a lock.
  qint64 changed = 0;
  // The header says WAL: commits go into the -wal file and leave the
  // counter as it is, so the stamp proves nothing.
  bool wal = false;
  bool operator==(const FileStamp&) const = default;
};
// The longest wait for a lock of ReadStamp and RemoveIfUnchanged, and about
// the longest they hold one: far below kBusyTimeoutMs, so that a writer that
// waits for them never fails.
constexpr int kShortLockMs = 1000;
// Reads the stamp of an existing file under a short shared lock (no commit
// runs meanwhile). A link is followed. false with *error when the file
// cannot be opened or the lock cannot be had within kShortLockMs.
bool ReadStamp(const QString& path, FileStamp* stamp, DbError* error);
enum class Removal { Removed, Changed, Failed };
// Takes the file's exclusive lock for a moment and removes it (with its
// journal companions; a link itself, never what it points at) only when its
// stamp is still stamp: Changed when it differs, is WAL, or the lock cannot
// be had within kShortLockMs; Failed (with *error) when it cannot be opened
// or unlinked.
Removal RemoveIfUnchanged(const QString& path, const FileStamp& stamp, DbError* error);
// The longest time, in nanoseconds, that ReadStamp or RemoveIfUnchanged
// held a lock in this process (for measurements).
qint64 LongestShortLockNs();

// How AddMissingIndexes builds what the file lacks.
enum class IndexBuild {
  // Each index in a transaction of its own, each waiting the connection's
  // busy timeout for the file.
  EachAlone,
  // All of them in one exclusive transaction, taken within the connection's
  // busy timeout before anything is built: when the file is held by another
  // program nothing is built (and nothing thrown away after a build), and
  // readers wait for the build instead of a build for them.
  AllInOne,
};

// A database file's bytes read through the engine's own handle of the file.
// Closing any descriptor of a file drops every POSIX lock this process holds
// on it, those of the engine's connections included; the engine keeps its
// descriptors open until no connection of the process holds a lock on the
// file, so reading through it drops none.
class EngineFile {
 public:
  // The file of an open connection (its main database).
  explicit EngineFile(Connection& conn);
  // Opens path for reading only, through a connection of its own that takes
  // no lock; whatever the bytes are (a damaged file too).
  explicit EngineFile(const QString& path);
  ~EngineFile();
  EngineFile(const EngineFile&) = delete;
  EngineFile& operator=(const EngineFile&) = delete;

  // 0 when the file can be read, else an errno value (ENOTSUP when the Qt
  // driver's engine is not the one linked here).
  int Error() const { return error_; }
  // The file's size now; -1 on failure.
  qint64 Size() const;
  // Up to size bytes at offset (fewer at the end of the file); -1 on failure.
  qint64 Read(char* buffer, qint64 size, qint64 offset) const;

 private:
  void* db_ = nullptr;    // the connection opened here (sqlite3*), if any
  void* file_ = nullptr;  // the engine's sqlite3_file
  int error_ = 0;
};

// Empty when the Qt driver's engine (QSQLITE) is the one this program links,
// so that EngineFile can reach its files; else why not, in words.
QString EngineMismatch();

// Adds the indexes of the table that the file lacks, rows untouched. An index
// counts as there when the file has one over the same terms in the same order
// (whole-table, and unique where it must be), whatever its name and however
// its terms are spelled: the engine itself reads each wanted index on an
// empty copy of the table in memory, and a term is compared by its column,
// collation and order as PRAGMA index_xinfo gives them; an expression by its
// text read with the engine's grammar (brackets, blanks, comments, quotes and
// letter case of names alike; the COLLATEs of the whole term are its
// collation). An index is made only when the table has every column its
// terms name (an older table may lack some). An index that is missing gets
// its own name, or that name with "_2", "_3", ... when another index of the
// file holds the name. Each index made is read back: one that is still not
// found serving is dropped again, told once on stderr, and not made again in
// this process, so a file never grows by an index per opening. Indexes of
// the file are never changed or dropped. A file that cannot take them (read
// only, busy) is left as it is: they speed up searches, they are not needed
// for them. true when the file has all of them it can take.
bool AddMissingIndexes(Connection& conn, const TableDef& table, IndexBuild build = IndexBuild::EachAlone);

// One statement run once for each list of values in rows, prepared once, in
// one transaction: all rows are written or none. A row the table refuses by
// its key or constraints is left out when sql says INSERT OR IGNORE.
bool ExecuteEach(Connection& conn, const QString& sql, const QList<QVariantList>& rows,
                 DbError* error);

// How an error names the file it concerns: the path relative to the local
// data folder for the files there, the full path otherwise (the fleet folder
// may be anywhere).
QString DisplayPath(const QString& path);
// The error's description without the file the layer named in it, for a
// message that names the file its own way.
QString WithoutFile(const DbError& error, const QString& path);

// The two folders the database files live in, each ending with "/".
QString LocalDataFolder();
QString FleetFolder();

}  // namespace localdb
