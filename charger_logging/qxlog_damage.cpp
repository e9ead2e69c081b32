/*
 * Tells whether a slot's sample database reports itself damaged, by checking the last error of the
 * back-end connection and of each channel's recordset against the two file-level codes. It also
 * reads the largest second in a charge's own log.
 */
#include "charger_logging/qxlog_damage.h"

#include "charger_logging/mdboperations_qxlog.h"
#include "common/mdboperations.h"

namespace mDBOperations {

bool IsDamagedFileError(const localdb::DbError& error) {
  return error.number == kErrDamagedFile || error.number == kErrNotADatabase;
}

bool QXLogDBReportsDamage() {
  if (IsDamagedFileError(BEConnection().LastError())) return true;
  for (int channel = 1; channel <= kChannels; ++channel)
    if (IsDamagedFileError(ChannelLogRs(channel).LastError())) return true;
  return false;
}

std::optional<qint32> LastBckLogSecond(qint16 channel) {
  // A bad channel, or any recordset state but 1, gives none without touching the log's connection.
  if (!ValidChannel(channel) || BckLogRs(channel).State() != 1) return std::nullopt;
  QList<QVariantList> rows;
  // Sec is the log's key: the engine finds its largest value at the index's end.
  if (!BckLogConn(channel).Execute(QStringLiteral("SELECT Max(Sec) FROM ") + localdb::QuoteName(kZyLogTable),
                                   {}, &rows) ||
      rows.isEmpty() || rows.first().value(0).isNull())
    return std::nullopt;
  return rows.first().value(0).toInt();
}

}  // namespace mDBOperations
