/*
 * Fills the program's version record once from the build's version macros and fixed texts, and
 * formats its numbers as Major.Minor.Revision. Compilation stops if the build defines no major
 * version.
 */
#include "monitor/version_info.h"

#ifndef ORVANE_VERSION_MAJOR
#error "the build passes the project version"
#endif

namespace MonitorVersion {

const VersionInfo& Info() {
  // Built on the first call; every later call returns the same record.
  static const VersionInfo info = [] {
    VersionInfo v;
    v.Title = QStringLiteral("Orvane");
    v.Major = ORVANE_VERSION_MAJOR;
    v.Minor = ORVANE_VERSION_MINOR;
    v.Revision = ORVANE_VERSION_PATCH;
    v.FileDescription = QStringLiteral("Orvane battery charger monitor");
    v.LegalCopyright = QStringLiteral("Copyright \u00A9 Kestrivon ");
    v.LegalTrademarks = QStringLiteral("2025");
    return v;
  }();
  return info;
}

QString VersionNumber() {
  const VersionInfo& v = Info();
  return QStringLiteral("%1.%2.%3").arg(v.Major).arg(v.Minor).arg(v.Revision);
}

}  // namespace MonitorVersion
