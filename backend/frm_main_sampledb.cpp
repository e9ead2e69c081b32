// The slot's sample database when it reports itself damaged while the
// back-end runs or at its start: the file is made again as at a first start,
// and a running charge's channel table is filled again from the charge's own
// log, whose seconds then carry the charge's time axis on.
#include <cstdio>

#include "backend/frm_main.h"
#include "charger_logging/mdboperations_debug.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "charger_logging/qxlog_damage.h"
#include "common/mdboperations.h"

void frmMain::CheckSampleDatabase() {
  if (!mDBOperations::QXLogDBReportsDamage()) return;
  // Told again before the remade file stored a row: the same damage, which
  // the failing writes report themselves.
  if (sampleDbRemade_ && StoredChannelRows() <= rowsAfterRemake_) return;
  const localdb::DbError damage = mDBOperations::BEConnection().LastError();
  const QString file = mDBOperations::QXLogDBPath(Slot).section(QLatin1Char('/'), -1);
  const QString text = QStringLiteral("The sample database %1 is damaged (%2 [%3]); it is made again")
                           .arg(file, damage.description)
                           .arg(damage.number);
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  RemakeSampleDatabase();
  WriteStatusMsg(text);
  sampleDbRemade_ = true;
  rowsAfterRemake_ = StoredChannelRows();
}

void frmMain::RemakeSampleDatabase() {
  for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) {
    mDBOperations::CloseLogDB(ch);
    if (DebugMode) mDBOperations::CloseLogDB_DBG(ch);
  }
  mDBOperations::CloseBEConnection();
  mDBOperations::CreateQXLogDB(Slot);
  for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) mDBOperations::OpenLogDB(Slot, ch);
  if (DebugMode) {
    mDBOperations::VerifyDebug_QXLogDB(Slot);
    for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) mDBOperations::OpenLogDB_DBG(Slot, ch);
  }
  // A charge whose log holds samples continues as a resumed one does: its
  // table again holds the log, and the next sample lies after the log's last.
  // Other channels keep their time axis in their emptied tables.
  for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) {
    if (!mDBOperations::LastBckLogSecond(ch)) continue;
    BatteryRecord& b = Battery(ch);
    mDBOperations::CopyBckLogToLogDB(ch);
    mDBOperations::GetDatalogInfo(Slot, ch, b.SampleCount, b.SessionStart, b.LastSampleTime);
  }
}

qint64 frmMain::StoredChannelRows() const {
  qint64 rows = 0;
  for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) {
    localdb::Recordset& rs = mDBOperations::ChannelLogRs(ch);
    if (rs.State() == 1) rows += rs.RecordCount();
  }
  return rows;
}
