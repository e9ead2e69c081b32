/*
 * Looks up the real user id in the password database and returns its name trimmed and upper-cased,
 * or "NOUSER" when the lookup gives none.
 */
#include "backend/mlibrary_user.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace mLibrary {

QString GetLoggedUserName() {
  QString name;
  struct passwd entry {};
  struct passwd* found = nullptr;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit, so the buffer then falls back to 16384 bytes;
  // an entry too big for it leaves the name empty.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name)
    name = QString::fromLocal8Bit(found->pw_name).trimmed();
  if (name.isEmpty()) name = QStringLiteral("nouser");
  return name.toUpper();
}

}  // namespace mLibrary
