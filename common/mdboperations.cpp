#include "common/mdboperations.h"

#include <QDateTime>
#include <QDir>
#include <array>
#include <optional>

#include "common/local_log.h"
#include "common/mlibrary.h"
#include "common/pending_charges.h"
#include "common/settings_keys.h"

namespace mDBOperations {

using localdb::ColumnDef;
using localdb::Connection;
using localdb::DbError;
using localdb::Journal;
using localdb::Recordset;
using localdb::ReportError;
using localdb::TableDef;

namespace {

struct LogChannel {
  Connection conn;
  Recordset rs;
  // The file the connection was opened on, as it was then.
  std::optional<mLibrary::FileIdentity> identity;
  // The log counts its rows and sums each one (a local log of today's form).
  bool counted = false;
};

// Entry 0 is never used by a valid channel; it stands for a channel out of range.
std::array<LogChannel, kChannels + 1>& LogChannels() {
  static std::array<LogChannel, kChannels + 1> channels;
  return channels;
}

void MakeDatabase(const QString& procedure, const QString& path, Journal journal,
                  const QList<TableDef>& tables) {
  DbError error;
  if (!localdb::MakeDatabase(path, journal, tables, &error)) ReportError(procedure, error);
}

}  // namespace

void ReportBadChannel(const QString& procedure) {
  ReportError(procedure, DbError{9, QStringLiteral("Subscript out of range")});
}

void RemakeDatabase(const QString& procedure, const QString& path, Journal journal,
                    const QList<TableDef>& tables) {
  if (localdb::IsNormalFile(path) && !localdb::RemoveDatabaseFile(path))
    ReportError(procedure, DbError{localdb::kErrFileNotFound,
                                   QStringLiteral("The file cannot be replaced: ") + path});
  MakeDatabase(procedure, path, journal, tables);
}

// ---------------------------------------------------------------- paths

QString FleetDbPath() {
  return localdb::FleetFolder() + QLatin1String(settingskeys::kFleetDbFileName);
}

QString LogFolder() { return localdb::FleetFolder() + kLogFolderName; }

QString SessionLogPath(qint32 id) {
  // A charge the fleet has not taken yet keeps its log on this PC.
  if (id < 0)
    return PendingLogFolder() + QStringLiteral("%1").arg(-qint64(id), 7, 10, QLatin1Char('0')) +
           QStringLiteral(".dat");
  return LogFolder() + QStringLiteral("%1").arg(id, 7, 10, QLatin1Char('0')) +
         QStringLiteral(".dat");
}

QString RTSDBPath() { return localdb::LocalDataFolder() + kRTSDbName; }

QString DatedViewQuery() {
  return QStringLiteral("SELECT *, strftime('%Y%m%d', ChDate) AS UnDate FROM ") + kDatalogTable;
}

// ---------------------------------------------------------------- schemas

TableDef DatalogTableDef() {
  const QString i32 = QStringLiteral("INTEGER"), i16 = QStringLiteral("SMALLINT"),
                f32 = QStringLiteral("REAL"), yesno = QStringLiteral("BOOLEAN");
  const QString nocase = QStringLiteral("COLLATE NOCASE"), no = QStringLiteral("DEFAULT 0");
  TableDef t;
  t.name = kDatalogTable;
  t.columns = {
      {QStringLiteral("ID"), i32, true},
      {QStringLiteral("Model"), QStringLiteral("VARCHAR(30)"), false, nocase},
      {QStringLiteral("Serno"), QStringLiteral("VARCHAR(10)"), false, nocase},
      {QStringLiteral("ChDate"), QStringLiteral("DATETIME")},
      {QStringLiteral("CCount"), i32},
      {QStringLiteral("FCC"), i32},
      {QStringLiteral("SOC"), i32},
      {QStringLiteral("SOH"), i32},
      {QStringLiteral("DesCap"), i32},
      {QStringLiteral("BStat"), i32},
      {QStringLiteral("PStat"), i32},
      // A Boolean is never null: a new row holds False.
      {QStringLiteral("ChgEnd"), yesno, true, no},
      {QStringLiteral("BAnalysis"), yesno, true, no},
      {QStringLiteral("CLoss"), f32},
      {QStringLiteral("PC_time"), i32},
      {QStringLiteral("PC_cap"), f32},
      {QStringLiteral("PC_err"), i16},
      {QStringLiteral("CC_time"), i32},
      {QStringLiteral("CC_cap"), f32},
      {QStringLiteral("CC_err"), i16},
      {QStringLiteral("CC_SOC"), i16},
      {QStringLiteral("CC_ImbAvg"), i16},
      {QStringLiteral("CC_ImbIni"), f32},
      {QStringLiteral("CC_ImbFin"), f32},
      {QStringLiteral("CV_time"), i32},
      {QStringLiteral("CV_cap"), f32},
      {QStringLiteral("CV_err"), i16},
      {QStringLiteral("CV_ImbAvg"), i16},
      {QStringLiteral("CV_ImbIni"), f32},
      {QStringLiteral("CV_ImbFin"), f32},
  };
  t.keyName = QStringLiteral("I001");
  t.keyColumns = {QStringLiteral("ID")};
  t.autoNumber = true;
  // A charge record is found by its battery and date (the ID is the table's
  // own row number and needs none). The fleet window's batteries come in the
  // order of their keys, with the columns the session filters test beside
  // them, so that a filtered tree reads this index and no row.
  t.indexes = {{QStringLiteral("I002"),
                {QStringLiteral("Model"), QStringLiteral("Serno"), QStringLiteral("ChDate")}},
               {QStringLiteral("I003"),
                {kModelKey, kSernoKey, QStringLiteral("Model"), QStringLiteral("Serno"),
                 QStringLiteral("ChDate"), QStringLiteral("CCount"), QStringLiteral("ChgEnd")}}};
  return t;
}

TableDef ZyLogTableDef() {
  const QString i32 = QStringLiteral("INTEGER");
  TableDef t;
  t.name = kZyLogTable;
  t.columns = {
      {QStringLiteral("Sec"), i32, true}, {QStringLiteral("V"), i32},
      {QStringLiteral("I"), i32},         {QStringLiteral("V1"), i32},
      {QStringLiteral("V2"), i32},        {QStringLiteral("V3"), i32},
      {QStringLiteral("V4"), i32},        {QStringLiteral("T"), QStringLiteral("REAL")},
      {QStringLiteral("CHS"), i32},
  };
  t.keyName = QStringLiteral("I001");
  t.keyColumns = {QStringLiteral("Sec")};
  return t;
}

TableDef RTSLogTableDef() {
  const QString i32 = QStringLiteral("INTEGER");
  TableDef t;
  t.name = kRTSTable;
  t.columns = {
      {QStringLiteral("BattID"), i32, true},
      {QStringLiteral("Serno"), i32, true},
      {QStringLiteral("Mfgdate"), i32, true},
      {QStringLiteral("LastLog"), QStringLiteral("DATETIME"), true},
      {QStringLiteral("ChgEnd"), QStringLiteral("BOOLEAN"), true, QStringLiteral("DEFAULT 0")},
  };
  t.keyName = QStringLiteral("I001");
  t.keyColumns = {QStringLiteral("BattID")};
  t.indexes = {{QStringLiteral("I002"), {QStringLiteral("Serno")}, false}};
  return t;
}

// ---------------------------------------------------------------- module state

Connection& FleetConn() {
  static Connection conn;
  return conn;
}

Recordset& FleetTableRs() {
  static Recordset rs;
  return rs;
}

Recordset& FleetQueryRs() {
  static Recordset rs;
  return rs;
}

Connection& BckLogConn(int channel) {
  return LogChannels()[ValidChannel(channel) ? channel : 0].conn;
}

Recordset& BckLogRs(int channel) { return LogChannels()[ValidChannel(channel) ? channel : 0].rs; }

Connection& RTSConn() {
  static Connection conn;
  return conn;
}

Recordset& RTSRs() {
  static Recordset rs;
  return rs;
}

// ---------------------------------------------------------------- fleet database

void CreateFleetLogDB() {
  MakeDatabase(QStringLiteral("CreateFleetLogDB"), FleetDbPath(), Journal::Shared,
               {DatalogTableDef()});
}

bool OpenFleetDB(bool view, FleetAccess access) {
  const QString path = FleetDbPath();
  if (!localdb::IsNormalFile(path)) return false;
  bool result = true;
  const QString proc = QStringLiteral("OpenFleetDB");
  const bool charges = access == FleetAccess::Charges;
  // A busy file is told by the caller that opens it again; anything else is shown.
  const auto report = [&](const DbError& error) {
    if (!charges || !error.IsBusy()) ReportError(proc, error);
  };
  if (FleetConn().State() == 0) {
    if (!FleetConn().Open(path, Journal::Shared)) {
      // Nothing opens on a connection that failed: its own error is the one
      // that tells what is wrong with the file.
      report(FleetConn().LastError());
      return false;
    }
    if (!charges) localdb::AddMissingIndexes(FleetConn(), DatalogTableDef());
  }
  Recordset& rs = view ? FleetQueryRs() : FleetTableRs();
  if (rs.State() == 0) {
    const bool opened = view ? rs.OpenQuery(FleetConn(), DatedViewQuery(), {}, kDatalogTable)
                             : rs.Open(FleetConn(), kDatalogTable);
    if (!opened) {
      report(rs.LastError());
      result = false;
    }
    rs.ClearFilter();
  }
  return result;
}

bool AddFleetIndexes() {
  const QString path = FleetDbPath();
  if (!localdb::IsNormalFile(path)) return false;
  Connection conn;
  // The monitor's start waits no longer than this for a file in use, the
  // opening's own first read included.
  conn.SetBusyTimeout(localdb::kShortBusyTimeoutMs);
  if (!conn.Open(path, Journal::Shared)) return false;
  return localdb::AddMissingIndexes(conn, DatalogTableDef(), localdb::IndexBuild::AllInOne);
}

void CloseFleetDB() {
  if (FleetTableRs().State() != 0) FleetTableRs().Close();
  if (FleetConn().State() != 0) FleetConn().Close();
}

// ---------------------------------------------------------------- per-charge logs

namespace {

// The failures of a local log (a charge waiting for the fleet) are told with
// those of Pending.dat, once per fault; those of the fleet's in a box.
void ReportLogError(const QString& procedure, qint32 id, const DbError& error) {
  if (id < 0)
    NotePending(localdb::DisplayPath(SessionLogPath(id)), false, error);
  else
    ReportError(procedure, error);
}

// A channel's log connection closed: the log's content is no longer followed.
void CloseLogConnection(Connection& conn) {
  if (conn.State() == 0) return;
  FollowLogCount(conn.Path(), std::nullopt);
  conn.Close();
}

}  // namespace

void CreateBckLogDB(qint32 id) {
  if (id < 0) {
    QDir().mkpath(PendingLogFolder());
    // Its record says so first: a record whose log is missing then waits
    // for it, never taken for a charge without samples.
    if (!localdb::IsNormalFile(SessionLogPath(id))) NoteLocalLogMade(-id);
  }
  DbError error;
  if (!localdb::MakeDatabase(SessionLogPath(id), Journal::Shared, {id < 0 ? LocalLogTableDef() : ZyLogTableDef()},
                             &error))
    ReportLogError(QStringLiteral("CreateBckLogDB"), id, error);
}

bool OpenBckLogDB(qint16 channel, qint32 id, bool create) {
  const QString proc = QStringLiteral("OpenBckLogDB");
  if (!ValidChannel(channel)) {
    ReportBadChannel(proc);
    return false;
  }
  const QString path = SessionLogPath(id);
  bool result = true;
  if (!localdb::IsNormalFile(path)) {
    if (!create) return false;
    CreateBckLogDB(id);
    if (!localdb::IsNormalFile(path)) return false;
  }
  LogChannel& log = LogChannels()[channel];
  Connection& conn = log.conn;
  Recordset& rs = log.rs;
  if (rs.State() == 1) rs.Close();
  CloseLogConnection(conn);
  log.identity.reset();
  const std::optional<mLibrary::FileIdentity> before = mLibrary::IdentityOf(path);
  if (!conn.Open(path, Journal::Shared)) {
    ReportLogError(proc, id, conn.LastError());
    return false;
  }
  // Another file came to the name while it opened: which one the
  // connection is on cannot be told, and the next look opens it again.
  log.identity = mLibrary::IdentityOf(path);
  if (!before || log.identity != before) {
    conn.Close();
    log.identity.reset();
    return false;
  }
  log.counted = HasRowSums(conn);
  // Its content is followed from what it holds now: a resume, a log put
  // back at its name, a session moved to another key each start it anew.
  if (log.counted) FollowLogCount(path, WrittenLogRows(conn));
  if (!rs.Open(conn, kZyLogTable)) {
    ReportLogError(proc, id, rs.LastError());
    result = false;
  }
  rs.ClearFilter();
  // A running charge's local log is never taken for an orphan.
  if (id < 0) HoldLocalLog(-id);
  return result;
}

void CloseBckLogDB(qint16 channel) {
  if (!ValidChannel(channel)) {
    ReportBadChannel(QStringLiteral("CloseBckLogDB"));
    return;
  }
  if (BckLogRs(channel).State() != 0) BckLogRs(channel).Close();
  CloseLogConnection(BckLogConn(channel));
  LogChannels()[channel].identity.reset();
}

bool BckLogCounted(int channel) { return ValidChannel(channel) && LogChannels()[channel].counted; }

std::optional<LogCounts> BckLogCountChanged(int channel) {
  if (!ValidChannel(channel) || !LogChannels()[channel].counted) return std::nullopt;
  Connection& conn = LogChannels()[channel].conn;
  if (conn.State() != 1) return std::nullopt;
  const std::optional<qint64> followed = FollowedLogCount(conn.Path());
  const std::optional<qint64> found = followed ? WrittenLogRows(conn) : std::nullopt;
  if (!found || *found == *followed) return std::nullopt;
  return LogCounts{*found, *followed};
}

bool BckLogAtItsName(int channel) {
  if (!ValidChannel(channel)) return false;
  const LogChannel& log = LogChannels()[channel];
  return log.conn.State() == 1 && log.identity && mLibrary::IdentityOf(log.conn.Path()) == log.identity;
}

// ---------------------------------------------------------------- batteries on charge

void CreateRTSDB() {
  RemakeDatabase(QStringLiteral("CreateRTSDB"), RTSDBPath(), Journal::Local, {RTSLogTableDef()});
}

namespace {
// The file RTSConn was last opened on (or tried on).
std::optional<mLibrary::FileIdentity>& RTSOpenedIdentity() {
  static std::optional<mLibrary::FileIdentity> identity;
  return identity;
}
}  // namespace

bool OpenRTSDB() {
  const QString proc = QStringLiteral("OpenRTSDB");
  bool result = true;
  const QString path = RTSDBPath();
  if (!localdb::IsNormalFile(path)) CreateRTSDB();
  if (RTSConn().State() == 0) {
    RTSOpenedIdentity() = mLibrary::IdentityOf(path);
    if (RTSConn().Open(path, Journal::Local)) {
      localdb::AddMissingIndexes(RTSConn(), RTSLogTableDef());
    } else {
      ReportError(proc, RTSConn().LastError());
      result = false;
    }
  }
  if (RTSRs().State() == 0) {
    if (!RTSRs().Open(RTSConn(), kRTSTable)) {
      ReportError(proc, RTSRs().LastError());
      result = false;
    }
    RTSRs().ClearFilter();
  }
  return result;
}

void PackRTSDB() {
  const QString proc = QStringLiteral("PackRTSDB");
  if (OpenRTSDB()) {
    Recordset& rs = RTSRs();
    if (!rs.SetSort(QStringLiteral("LASTLOG"))) ReportError(proc, rs.LastError());
    if (rs.RecordCount() > 0) {
      rs.MoveFirst();
      const QDateTime now = localdb::Now();
      while (!rs.Eof()) {
        const QDateTime lastLog = rs.Field(QStringLiteral("LastLog")).toDateTime();
        if (!lastLog.isValid()) {
          ReportError(proc, DbError{13, QStringLiteral("Type mismatch")});
        } else {
          const qint64 age = localdb::WholeSecondsBetween(lastLog, now);
          if ((age > kRTSKeepSeconds || rs.Field(QStringLiteral("ChgEnd")).toBool()) &&
              !rs.Delete())
            ReportError(proc, rs.LastError());
        }
        if (!rs.MoveNext()) {
          ReportError(proc, rs.LastError());
          break;
        }
      }
    }
  }
  CloseRTSDB();
}

void FollowRTSDB() {
  const std::optional<mLibrary::FileIdentity> now = mLibrary::IdentityOf(RTSDBPath());
  // Nothing there is no other file: the next opening makes one.
  if (!now || now == RTSOpenedIdentity()) return;
  CloseRTSDB();
  OpenRTSDB();
}

void CloseRTSDB() {
  if (RTSRs().State() != 0) RTSRs().Close();
  if (RTSConn().State() != 0) RTSConn().Close();
}

}  // namespace mDBOperations
