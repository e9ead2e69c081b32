// The debug tables of the per-charger sample database, which the back-end
// keeps in debug mode: the calls the back-end makes on them. They do nothing
// yet; the tables come with the debug logging.
#pragma once

#include <QtGlobal>

namespace mDBOperations {

// Adds every missing debug table to the slot's sample database.
void VerifyDebug_QXLogDB(qint16 slot);
// (Re)opens the channel's debug recordset.
void OpenLogDB_DBG(qint16 slot, qint16 channel);
// Closes the channel's debug recordset when it is open.
void CloseLogDB_DBG(qint16 channel);

}  // namespace mDBOperations
