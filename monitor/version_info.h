// The monitor's version information: what the title bar and the About box
// say about the program.
#pragma once

#include <QString>

namespace MonitorVersion {

struct VersionInfo {
  QString Title;            // the program's title, "Orvane"
  int Major = 0;
  int Minor = 0;
  int Revision = 0;
  QString FileDescription;
  QString LegalCopyright;   // ends with a blank: the trademark text follows
  QString LegalTrademarks;  // the first year of the copyright
};

const VersionInfo& Info();

// "Major.Minor.Revision", plain decimals.
QString VersionNumber();

}  // namespace MonitorVersion
