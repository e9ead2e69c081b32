/*
 * Keeps one recordset per channel over the shared BEConnection and writes each debug sample as one
 * row of that channel's DBG table. VerifyDebug_QXLogDB adds the missing tables through a
 * connection of its own, OpenLogDB_DBG opens a channel's recordset, and EraseLogDB_DBG empties the
 * table and then requeries or opens that recordset. Both of these first open BEConnection for the
 * slot when it is closed. LogDebugSample appends through the recordset they opened. File failures
 * go to ReportError, and a refused sample row goes to NoteSampleWrite.
 */
#include "charger_logging/mdboperations_debug.h"

#include <array>

#include "charger_logging/logging_status.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "common/mdboperations.h"

namespace mDBOperations {

using localdb::Connection;
using localdb::DbError;
using localdb::Journal;
using localdb::Recordset;
using localdb::ReportError;
using localdb::TableDef;

namespace {

// Entry 0 stands for a channel out of range and is never opened.
std::array<Recordset, kChannels + 1>& DebugRecordsets() {
  // One array for the whole process, made on the first call and indexed by channel number, so
  // channel 3 uses recordsets[3].
  static std::array<Recordset, kChannels + 1> recordsets;
  return recordsets;
}

const QStringList& DebugColumns() {
  // The order matters: LogDebugSample builds its values in this order, and the first
  // kReplyColumnsFrom names become INTEGER columns.
  static const QStringList columns = {
      QStringLiteral("Sec"),   QStringLiteral("CHS"),   QStringLiteral("CHS_RX"),
      QStringLiteral("V_RX"),  QStringLiteral("I_RX"),  QStringLiteral("V1_RX"),
      QStringLiteral("V2_RX"), QStringLiteral("V3_RX"), QStringLiteral("V4_RX"),
      QStringLiteral("T_RX")};
  return columns;
}
// Sec and CHS are integers, and CHS_RX to T_RX from index 2 on are reply texts.
constexpr int kReplyColumnsFrom = 2;

QString DebugTarget(qint16 channel) {
  return QStringLiteral("table %1 of %2").arg(DebugTableName(channel), TargetFile(BEConnection()));
}

// The replies are never null in the file: a reply not read yet is "".
QVariant ReplyText(const QString& text) {
  // Only a null QString is turned into "", and an empty but non-null text is passed on as it is.
  return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

}  // namespace

QString DebugTableName(qint16 channel) { return QStringLiteral("DBG_") + ChannelTableName(channel); }

TableDef DebugTableDef(qint16 channel) {
  TableDef t;
  t.name = DebugTableName(channel);
  const QStringList& names = DebugColumns();
  for (int i = 0; i < kReplyColumnsFrom; ++i)
    t.columns.append({names.at(i), QStringLiteral("INTEGER"), true});
  // The engine keeps any length in a text column; the check holds the
  // column to its declared size.
  const QString text = QStringLiteral("VARCHAR(%1)").arg(kDebugReplyLength);
  // Each reply column carries its own length check, so a 256-character reply makes the insert of
  // the whole row fail.
  for (int i = kReplyColumnsFrom; i < names.size(); ++i)
    t.columns.append({names.at(i), text, false,
                      QStringLiteral("CHECK (length(%1) <= %2)")
                          .arg(localdb::QuoteName(names.at(i)))
                          .arg(kDebugReplyLength)});
  // Key names are per file, shared with the sample tables.
  t.keyName = t.name + QStringLiteral("_I001");
  // Sec is the key, so a second sample with the same second is refused.
  t.keyColumns = {QStringLiteral("Sec")};
  return t;
}

// Any channel outside 1 to kChannels, e.g. 0 or 9, lands on entry 0.
Recordset& DebugLogRs(int channel) { return DebugRecordsets()[ValidChannel(channel) ? channel : 0]; }

void VerifyDebug_QXLogDB(qint16 slot) {
  const QString proc = QStringLiteral("VerifyDebug_QXLogDB");
  // A connection of its own for the schema, while BEConnection may be open.
  Connection catalog;
  // This list stays empty when the catalog cannot be opened or the query fails, and creation is
  // then tried for every channel.
  QStringList existing;
  if (!catalog.Open(QXLogDBPath(slot), Journal::Local)) {
    ReportError(proc, catalog.LastError());
  } else {
    QList<QVariantList> rows;
    if (!catalog.Execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"), {},
                         &rows))
      ReportError(proc, catalog.LastError());
    for (const QVariantList& row : rows) existing.append(row.value(0).toString());
  }
  for (qint16 channel = 1; channel <= kChannels; ++channel) {
    // The match is case-sensitive, so a table named "dbg_b1" does not count and "DBG_B1" is still
    // created.
    if (existing.contains(DebugTableName(channel), Qt::CaseSensitive)) continue;
    // One table at a time, so that one that fails does not keep the others out.
    if (!localdb::CreateTables(catalog, {DebugTableDef(channel)}))
      ReportError(proc, catalog.LastError());
  }
  // Only this catalog connection is closed, and BEConnection is left as it was.
  catalog.Close();
}

void OpenLogDB_DBG(qint16 slot, qint16 channel) {
  const QString proc = QStringLiteral("OpenLogDB_DBG");
  if (!ValidChannel(channel)) {
    ReportBadChannel(proc);
    return;
  }
  Recordset& rs = DebugLogRs(channel);
  // A recordset that is already open is closed first, so that a second call really reopens it.
  if (rs.State() == 1) rs.Close();
  // BEConnection is opened for this slot only when it is closed, and one already open on another
  // slot's file is kept.
  if (BEConnection().State() == 0) SetBEConnection(slot);
  if (!rs.Open(BEConnection(), DebugTableName(channel))) ReportError(proc, rs.LastError());
  rs.ClearFilter();
}

void EraseLogDB_DBG(qint16 slot, qint16 channel) {
  const QString proc = QStringLiteral("EraseLogDB_DBG");
  if (!ValidChannel(channel)) {
    ReportBadChannel(proc);
    return;
  }
  if (BEConnection().State() == 0) SetBEConnection(slot);
  // A failed DELETE is reported, yet the recordset is still requeried or opened below.
  if (!BEConnection().Execute(QStringLiteral("DELETE FROM ") +
                              localdb::QuoteName(DebugTableName(channel))))
    ReportError(proc, BEConnection().LastError());
  Recordset& rs = DebugLogRs(channel);
  if (rs.State() != 0) {
    if (!rs.Requery()) ReportError(proc, rs.LastError());
  } else {
    // A closed recordset is opened here instead of requeried, and it then sees the emptied table.
    OpenLogDB_DBG(slot, channel);
  }
}

void CloseLogDB_DBG(qint16 channel) {
  if (DebugLogRs(channel).State() != 0) DebugLogRs(channel).Close();
}

void LogDebugSample(qint32 sampleCount, const QDateTime& startTime, const QDateTime& sampleTime,
                    qint16 channel, qint16 phase, const QString& chsRx, const QString& vRx,
                    const QString& iRx, const QString& v1Rx, const QString& v2Rx,
                    const QString& v3Rx, const QString& v4Rx, const QString& tRx) {
  // A row for a channel out of range is dropped without any message.
  if (!ValidChannel(channel)) return;
  // The first sample is always at second 0, and later ones count from startTime, e.g. 10:00:00 to
  // 10:00:05 gives 5.
  const qint32 seconds =
      sampleCount == 0 ? 0 : qint32(localdb::WholeSecondsBetween(startTime, sampleTime));
  const QVariantList values = {seconds,         qint32(phase),   ReplyText(chsRx),
                               ReplyText(vRx),  ReplyText(iRx),  ReplyText(v1Rx),
                               ReplyText(v2Rx), ReplyText(v3Rx), ReplyText(v4Rx),
                               ReplyText(tRx)};
  DbError error;
  const bool ok = AppendRow(DebugLogRs(channel), DebugColumns(), values, error);
  // The category "Debug rows" keeps these failures apart from those of the sample rows.
  NoteSampleWrite(DebugTarget(channel), ok, error, QStringLiteral("Debug rows"));
}

}  // namespace mDBOperations
