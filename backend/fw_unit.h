// The firmware units of the watched charger, as the last firmware check found
// them: the firmware check fills what is listed, the firmware upgrade window
// what it fetched and uploaded. One table per back-end process.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

#include "backend/backend_state.h"

struct FwUnitEntry {
  int16_t NeedsUpdate = kBackendFalse;    // a newer version is listed
  QString FileName;                       // its Intel HEX file, as the definitions name it
  QString NewVersion;                     // the listed version
  int16_t FileAvailable = kBackendFalse;  // the file is in the firmware folder
  int16_t Upgraded = kBackendFalse;       // the last upload to the unit succeeded

  bool operator==(const FwUnitEntry&) const = default;
};

// Index 0 the control unit, 1 charger board 1 (or the single board of a
// charger without a control unit), 2 charger board 2.
constexpr int kFwUnitCount = 3;
inline std::array<FwUnitEntry, kFwUnitCount> FwUnit{};

// Versions are texts compared character code by character code, never parsed
// into numbers: "1.10" sorts before "1.9", and a prefix before the longer text.
bool FwVersionIsNewer(const QString& listed, const QString& reported);
