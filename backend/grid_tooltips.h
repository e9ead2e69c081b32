// Texts of the battery grid's tips: what the charge phase of a channel means.
#pragma once

#include <QString>
#include <cstdint>

// The explanation of a charge phase, lines joined by CR LF. A phase that
// charges ends with a line naming the session "[digital session]" or
// "[analog session]". Phase 3 reads as pre-charge while the charger reports
// the extended status and the current is below 1000 mA, the same rule under
// which the grid's status row shows "Pre-Charge". Unknown phases: "".
QString ChargePhaseHint(int32_t phase, bool extendedStatus, bool digitalSession,
                        int32_t currentMa);
