// The back-end's own addition to the helpers of mLibrary.
#pragma once

#include <QString>

namespace mLibrary {

// Name of the user this process runs for, without surrounding blanks and in
// upper case; "NOUSER" when the system gives none.
QString GetLoggedUserName();

}  // namespace mLibrary
