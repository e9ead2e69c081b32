// The poll tick's status read: one command, then the live fields of the
// record. A failed read leaves every live field as it was.
#include "charger_comm/qx_protocol.h"

namespace mQXProtocol {

bool PollCharger(ChargerLink& link, ChargerInfo& info) {
  if (link.Mode == 1)
    PollChargerDirect(link, info);
  else if (link.Mode == 2)
    PollChargerViaHMI(link, info);
  return false;
}

bool PollChargerViaHMI(ChargerLink& link, ChargerInfo& info) {
  QString payload;
  if (ReadHMIStatus(link, payload)) ApplyHMIStatus(info, payload);
  return false;
}

bool PollChargerDirect(ChargerLink& link, ChargerInfo& info) {
  if (!(info.BoardMask & 1)) return false;
  QString payload;
  if (ReadStatus(link, payload)) ApplyDirectStatus(info, payload);
  return false;
}

}  // namespace mQXProtocol
