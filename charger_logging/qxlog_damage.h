// The sample database of a slot when it reports itself damaged, and the one
// rule that keeps a charge's own log in order whatever its channel table
// went through.
#pragma once

#include <optional>

#include "common/local_db.h"

namespace mDBOperations {

// A damaged file (11, told as localdb::kDamagedText) and SQLite's "file is
// not a database" (26): the file itself is broken, not the statement.
inline constexpr int kErrDamagedFile = localdb::kErrDamaged;
inline constexpr int kErrNotADatabase = 26;
bool IsDamagedFileError(const localdb::DbError& error);

// The last failure of BEConnection (kept until it is opened again; a failed
// open counts) or of a channel's recordset (kept until that recordset's next
// step) says the file is damaged: a write refused for damage on one channel
// is still seen after the other channels' writes of the tick.
bool QXLogDBReportsDamage();

// The largest Sec stored in the charge's own log of the channel; none when
// the log is closed, empty or cannot be read.
std::optional<qint32> LastBckLogSecond(qint16 channel);

}  // namespace mDBOperations
