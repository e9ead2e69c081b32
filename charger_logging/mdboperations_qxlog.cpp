/*
 * Keeps the slot's sample file, with one table per channel reached through the single BEConnection
 * and one recordset per channel over it. Each sample goes to its channel table and, once charging
 * has been seen and the charge's log (BckLogRs/BckLogConn) is open, also to that log. The log only
 * moves forward in time, and the first charging sample first copies the table's earlier rows into
 * it as pause rows. RepeatLastBckSample fills a time gap in the log with copies of its newest row,
 * and CopyBckLogToLogDB puts the log's rows back into the channel table. GetDatalogInfo derives
 * the sample count and the start time from the table.
 */
#include "charger_logging/mdboperations_qxlog.h"

#include <array>
#include <utility>

#include "charger_logging/logging_status.h"
#include "charger_logging/qxlog_damage.h"
#include "common/local_log.h"
#include "common/mlibrary.h"

namespace mDBOperations {

using localdb::Condition;
using localdb::Connection;
using localdb::DbError;
using localdb::Filter;
using localdb::Journal;
using localdb::Op;
using localdb::Recordset;
using localdb::ReportError;
using localdb::TableDef;

namespace {

// Entry 0 stands for a channel out of range and is never opened.
std::array<Recordset, kChannels + 1>& ChannelRecordsets() {
  // Indexed by channel number, with entry 0 as the sink for any channel out of range.
  static std::array<Recordset, kChannels + 1> recordsets;
  return recordsets;
}

const QStringList& SampleColumns() {
  // ChannelTableDef takes this many leading columns from ZyLog's definition, and LogChannelSample
  // builds its values in this same order.
  static const QStringList columns = {QStringLiteral("Sec"), QStringLiteral("V"),
                                      QStringLiteral("I"),   QStringLiteral("V1"),
                                      QStringLiteral("V2"),  QStringLiteral("V3"),
                                      QStringLiteral("V4"),  QStringLiteral("T")};
  return columns;
}

QString TableTarget(qint16 channel) {
  return QStringLiteral("table %1 of %2").arg(ChannelTableName(channel), TargetFile(BEConnection()));
}

QString LogTarget(qint16 channel) {
  return QStringLiteral("the charge log %1 of channel %2").arg(TargetFile(BckLogConn(channel))).arg(channel);
}

// Reads the current row's fields in SampleColumns order, matching the sample layout.
QVariantList CurrentSample(const Recordset& rs) {
  QVariantList values;
  for (const QString& c : SampleColumns()) values.append(rs.Field(c));
  return values;
}

QStringList LogColumns() {
  // The sample columns plus CHS, where LogChannelSample stores the phase it appends to each row.
  QStringList columns = SampleColumns();
  columns.append(QStringLiteral("CHS"));
  return columns;
}

// One row of the charge's log (ZyLog's columns) through its recordset: a
// local log's with its checksum, and counted.
bool AppendLogRow(qint16 channel, QVariantList row, DbError& error) {
  QStringList columns = LogColumns();
  const bool counted = BckLogCounted(channel);
  if (counted) {
    // The checksum is computed over the row without itself, then added as the last value under
    // kRowSumColumn.
    row.append(LogRowSum(row));
    columns.append(kRowSumColumn);
  }
  return WriteCountedRow(
      BckLogConn(channel), counted, [&](DbError* fault) { return AppendRow(BckLogRs(channel), columns, row, *fault); },
      &error);
}

}  // namespace

// ---------------------------------------------------------------- file

QString QXLogDBPath(qint16 slot) {
  // For example, slot 2 gives LocalDataFolder() followed by "QXLog2.dat".
  return localdb::LocalDataFolder() + QStringLiteral("QXLog") + QString::number(slot) +
         QStringLiteral(".dat");
}

// For example, channel 3 gives "B3".
QString ChannelTableName(qint16 channel) { return QStringLiteral("B") + QString::number(channel); }

TableDef ChannelTableDef(qint16 channel) {
  TableDef t;
  t.name = ChannelTableName(channel);
  // The charge log's columns without its phase column.
  t.columns = ZyLogTableDef().columns.mid(0, SampleColumns().size());
  // Key names are per file, and all eight tables share the file.
  t.keyName = t.name + QStringLiteral("_I001");
  t.keyColumns = {QStringLiteral("Sec")};
  return t;
}

Connection& BEConnection() {
  // One connection for the process, also used by the DBG tables in the same file.
  static Connection conn;
  return conn;
}

Recordset& ChannelLogRs(int channel) {
  return ChannelRecordsets()[ValidChannel(channel) ? channel : 0];
}

void CreateQXLogDB(qint16 slot) {
  QList<TableDef> tables;
  // Every channel's table goes into one list, so the file is remade with all of them together.
  for (qint16 channel = 1; channel <= kChannels; ++channel) tables.append(ChannelTableDef(channel));
  RemakeDatabase(QStringLiteral("CreateQXLogDB"), QXLogDBPath(slot), Journal::Local, tables);
}

void SetBEConnection(qint16 slot) {
  // The connection is closed first, so a call for another slot moves it to that slot's file.
  if (BEConnection().State() == 1) BEConnection().Close();
  if (!BEConnection().Open(QXLogDBPath(slot), Journal::Local))
    ReportError(QStringLiteral("SetBEConnection"), BEConnection().LastError());
}

void CloseBEConnection() {
  if (BEConnection().State() != 0) BEConnection().Close();
}

// ---------------------------------------------------------------- channel tables

void OpenLogDB(qint16 slot, qint16 channel) {
  const QString proc = QStringLiteral("OpenLogDB");
  if (!ValidChannel(channel)) {
    ReportBadChannel(proc);
    return;
  }
  Recordset& rs = ChannelLogRs(channel);
  if (rs.State() == 1) rs.Close();
  // BEConnection is opened for this slot only when it is closed, and one already open on another
  // slot's file is kept.
  if (BEConnection().State() == 0) SetBEConnection(slot);
  if (!rs.Open(BEConnection(), ChannelTableName(channel))) ReportError(proc, rs.LastError());
  rs.ClearFilter();
}

void EraseLogDB(qint16 slot, qint16 channel) {
  const QString proc = QStringLiteral("EraseLogDB");
  if (!ValidChannel(channel)) {
    ReportBadChannel(proc);
    return;
  }
  if (BEConnection().State() == 0) SetBEConnection(slot);
  // A failed DELETE is reported, yet the recordset is still requeried or opened.
  if (!BEConnection().Execute(QStringLiteral("DELETE FROM ") +
                              localdb::QuoteName(ChannelTableName(channel))))
    ReportError(proc, BEConnection().LastError());
  Recordset& rs = ChannelLogRs(channel);
  if (rs.State() != 0) {
    if (!rs.Requery()) ReportError(proc, rs.LastError());
  } else {
    OpenLogDB(slot, channel);
  }
}

void CloseLogDB(qint16 channel) {
  if (ChannelLogRs(channel).State() != 0) ChannelLogRs(channel).Close();
}

// ---------------------------------------------------------------- samples

void LogChannelSample(qint32 sampleCount, const QDateTime& startTime, const QDateTime& sampleTime,
                      qint16 channel, qint32 V, qint32 I, qint32 V1, qint32 V2, qint32 V3,
                      qint32 V4, float T, qint16 phase, bool chargingSeen, QVariantList* refused,
                      DbError* logRefused) {
  // Both outputs are cleared first, so afterwards they hold only what this call refused.
  if (refused) refused->clear();
  if (logRefused) logRefused->Clear();
  if (!ValidChannel(channel)) return;
  const qint32 seconds = SampleSecond(sampleCount, startTime, sampleTime);
  const QVariantList sample = {seconds, V, I, V1, V2, V3, V4, T};

  Recordset& table = ChannelLogRs(channel);
  DbError error;
  const bool took = AppendRow(table, SampleColumns(), sample, error);
  NoteSampleWrite(TableTarget(channel), took, error);
  // The caller gets back the exact sample the table did not take, so it can try it again.
  if (!took && refused) *refused = sample;

  Recordset& log = BckLogRs(channel);
  // Only the channel table gets the sample before charging is seen or while the log is closed.
  if (log.State() != 1 || !chargingSeen) return;
  // A log whose content is not what this process left is no fault of the
  // disk: the caller makes it whole, and tells that.
  const auto noteLogWrite = [&](bool ok, const DbError& fault) {
    if (fault.number != kErrLogCountChanged) NoteSampleWrite(LogTarget(channel), ok, fault);
  };
  // The charge's log only moves forward in time, whatever became of the
  // channel table's time axis (a damaged sample database, a failed resume).
  const std::optional<qint32> lastLogged = LastBckLogSecond(channel);
  // For example, with 120 already logged, a sample at 120 or 90 stops here: the channel table has
  // its row, but the log does not.
  if (lastLogged && seconds <= *lastLogged) return;

  // The pause rows are gathered only when the log is empty and the channel table can be read.
  if (log.RecordCount() == 0 && table.State() == 1) {
    // The charge's first charging step: the rows logged before it (pause,
    // initialisation) join the charge's log as pause rows, in one transaction.
    QList<QVariantList> before;
    // For example, with seconds 30 this takes the rows before 30, each given kPausePhase as its
    // phase.
    table.SetFilter(Filter::Where(QStringLiteral("Sec"), Op::Lt, seconds));
    for (table.MoveFirst(); !table.Eof(); table.MoveNext())
      before.append(CurrentSample(table) << kPausePhase);
    table.ClearFilter();
    if (!before.isEmpty()) {
      const bool ok = WriteLogRows(BckLogConn(channel), before, &error);
      noteLogWrite(ok, error);
      if (!ok && logRefused) *logRefused = error;
      // A requery is needed so that RecordCount counts the rows just written.
      log.Requery();
    }
  }
  // The phase goes last, in the CHS column of LogColumns.
  QVariantList row = sample;
  row.append(phase);
  error.Clear();
  const bool logTook = AppendLogRow(channel, row, error);
  noteLogWrite(logTook, error);
  // A second the log has already is no refusal.
  if (!logTook && logRefused && error.number != localdb::kErrSqliteConstraint) *logRefused = error;
}

qint32 SampleSecond(qint32 sampleCount, const QDateTime& startTime, const QDateTime& sampleTime) {
  // The first sample is at 0 whatever the times are, and later ones count the whole seconds since
  // startTime.
  return sampleCount == 0 ? 0 : qint32(localdb::WholeSecondsBetween(startTime, sampleTime));
}

QList<QVariantList> ChannelSamples(qint16 slot, qint16 channel) {
  QList<QVariantList> rows;
  if (!ValidChannel(channel)) return rows;
  if (BEConnection().State() == 0) SetBEConnection(slot);
  QStringList names;
  for (const QString& c : SampleColumns()) names.append(localdb::QuoteName(c));
  const bool ok = BEConnection().Execute(QStringLiteral("SELECT %1 FROM %2 ORDER BY Sec")
                                             .arg(names.join(QStringLiteral(", ")),
                                                  localdb::QuoteName(ChannelTableName(channel))),
                                         {}, &rows);
  // A failed read is told and returns an empty list, just like an empty table does.
  if (!ok) {
    NoteSampleWrite(TableTarget(channel), false, BEConnection().LastError());
    rows.clear();
  }
  return rows;
}

void RepeatLastBckSample(qint16 channel, const QDateTime& lastLogTime) {
  if (!ValidChannel(channel)) return;
  qint64 gap = 0;
  if (lastLogTime.isValid())
    gap = localdb::WholeSecondsBetween(lastLogTime, localdb::Now()) /
          kLogIntervalSeconds;
  if (gap <= 0) return;
  // No more than kMaxFillerRows rows are added, however long the gap is.
  gap = std::min<qint64>(gap, kMaxFillerRows);
  Recordset& log = BckLogRs(channel);
  if (log.State() != 1 || log.RecordCount() == 0) return;

  log.SetSort(QStringLiteral("SEC DESC"));
  log.MoveFirst();
  const qint32 newest = log.Field(QStringLiteral("Sec")).toInt();
  const QVariant v = log.Field(QStringLiteral("V")).toInt();
  const QVariant v1 = log.Field(QStringLiteral("V1")).toInt();
  const QVariant v2 = log.Field(QStringLiteral("V2")).toInt();
  const QVariant v3 = log.Field(QStringLiteral("V3")).toInt();
  const QVariant v4 = log.Field(QStringLiteral("V4")).toInt();
  const QVariant t = log.Field(QStringLiteral("T")).toFloat();
  QList<QVariantList> rows;
  for (qint64 k = 1; k <= gap; ++k)
    rows.append({qint32(newest + kLogIntervalSeconds * k), v, 0, v1, v2, v3, v4, t, kPausePhase});
  log.SetSort(QString());
  DbError error;
  NoteSampleWrite(LogTarget(channel), WriteLogRows(BckLogConn(channel), rows, &error), error);
  log.Requery();
}

void CopyBckLogToLogDB(qint16 channel) {
  if (!ValidChannel(channel)) return;
  Recordset& log = BckLogRs(channel);
  if (log.State() != 1 || log.RecordCount() == 0) return;
  Recordset& table = ChannelLogRs(channel);
  // One statement, so one transaction, from the charge's log attached to the
  // sample database: a day's log takes a fraction of a second, and no row
  // passes through this program.
  Connection& be = BEConnection();
  DbError error;
  // The log file's path is a bound value of the ATTACH.
  bool ok = be.Execute(QStringLiteral("ATTACH DATABASE ? AS charge_log"),
                       {BckLogConn(channel).Path()});
  if (ok) {
    QStringList names;
    for (const QString& c : SampleColumns()) names.append(localdb::QuoteName(c));
    const QString columns = names.join(QStringLiteral(", "));
    // Rows whose Sec the channel table already has are skipped, and only the missing ones are
    // added.
    ok = be.Execute(QStringLiteral("INSERT OR IGNORE INTO %1 (%2) SELECT %2 FROM charge_log.%3 "
                                   "ORDER BY Sec")
                        .arg(localdb::QuoteName(ChannelTableName(channel)), columns,
                             localdb::QuoteName(kZyLogTable)));
    if (!ok) error = be.LastError();
    // The detach runs even after a failed insert, and its result is not checked.
    be.Execute(QStringLiteral("DETACH DATABASE charge_log"));
  } else {
    error = be.LastError();
  }
  NoteSampleWrite(TableTarget(channel), ok, error);
  // A requery is needed so that the channel's recordset sees the copied rows.
  if (table.State() == 1 && !table.Requery())
    NoteSampleWrite(TableTarget(channel), false, table.LastError());
}

void GetDatalogInfo(qint16 slot, qint16 channel, qint32& sampleCount, QDateTime& startTime,
                    QDateTime& lastLogTime) {
  const QString proc = QStringLiteral("GetDatalogInfo");
  if (!ValidChannel(channel)) {
    ReportBadChannel(proc);
    return;
  }
  if (BEConnection().State() == 0) SetBEConnection(slot);
  Recordset& rs = ChannelLogRs(channel);
  if (rs.State() == 0) OpenLogDB(slot, channel);
  // sampleCount is left unchanged when the recordset could not be opened.
  if (rs.State() == 1)
    sampleCount = rs.RecordCount();
  else
    ReportError(proc, DbError{localdb::kErrClosed, localdb::kClosedText});

  const QString table = localdb::QuoteName(ChannelTableName(channel));
  QList<QVariantList> result;
  const bool ok = BEConnection().Execute(
      QStringLiteral("SELECT Max(%1.Sec) AS Elapsed FROM %1").arg(table), {}, &result);
  if (!ok) ReportError(proc, BEConnection().LastError());
  // lastLogTime is always set to now, even when the query fails.
  lastLogTime = localdb::Now();
  if (ok && !result.isEmpty()) {
    const qint64 elapsed = mLibrary::Nz(result.first().value(0), 0).toLongLong();
    // For example, a largest Sec of 3600 puts startTime one hour before now.
    startTime = lastLogTime.addSecs(-elapsed);
  } else {
    // startTime is left unchanged when the query fails.
    ReportError(proc, DbError{localdb::kErrClosed, localdb::kClosedText});
  }
}

}  // namespace mDBOperations
