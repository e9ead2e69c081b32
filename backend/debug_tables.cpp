/*
 * Empty bodies of the debug-table calls, so each call links and does nothing.
 */
#include "backend/debug_tables.h"

namespace mDBOperations {

void VerifyDebug_QXLogDB(qint16) {}
void OpenLogDB_DBG(qint16, qint16) {}
void CloseLogDB_DBG(qint16) {}

}  // namespace mDBOperations
