/*
 * Builds the battery grid's tip for a charge phase. Lines joins fixed lines with CR LF, and Tagged
 * adds a last line naming the session to the phases that charge.
 */
#include "backend/grid_tooltips.h"

#include <QStringList>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Each Latin-1 literal becomes one line, joined with no trailing CR LF, so a single line comes
// back unchanged.
QString Lines(std::initializer_list<const char*> lines) {
  QStringList l;
  for (const char* s : lines) l << QString::fromLatin1(s);
  return l.join(kCrLf);
}

// The session tag always goes on its own last line, after a CR LF.
QString Tagged(const QString& text, bool digitalSession) {
  return text + kCrLf + (digitalSession ? "[digital session]" : "[analog session]");
}

// Below this current a constant-current phase of an extended-status charger
// is still shown as pre-charge (mA).
constexpr int32_t kPreChargeCurrentLimitMa = 1000;

}  // namespace

QString ChargePhaseHint(int32_t phase, bool extendedStatus, bool digitalSession,
                        int32_t currentMa) {
  const QString preCharge = Lines({"The battery is in Pre-Charge:", "a low current is provided to",
                                   "prepare the cells for fast", "charging"});
  switch (phase) {
    case 1:
      return Lines({"The battery is paused and", "will be charged later"});
    case 2:
      return Tagged(preCharge, digitalSession);
    case 3:
      // Extended status at 800 mA gives the pre-charge text, tagged. At exactly 1000 mA the strict
      // comparison fails, so it gives "Constant Current charge". Without extended status, phase 3
      // always reads as constant current, whatever the current.
      if (extendedStatus && currentMa < kPreChargeCurrentLimitMa)
        return Tagged(preCharge, digitalSession);
      return Tagged("Constant Current charge", digitalSession);
    case 4:
      return Tagged(Lines({"Constant Voltage charge:", "the charge current taper",
                           "down while keeping the", "voltage constant"}),
                    digitalSession);
    // Phases 1 and 5 to 14 carry no session tag, because only phases 2 to 4 pass through Tagged.
    case 5:
      return "The battery is fully charged";
    case 6:
      return Lines({"The battery has an ID out of", "range and not recognized"});
    case 7:
      return "The battery can't be charged";
    case 8:
      return "The battery voltage is too low";
    case 9:
      return Lines({"Timeout in the charging process:", "remove and reinsert the battery"});
    case 10:
      return Lines({"Unexpected temporary charge failure:", "the charger will automatically make",
                    "new attempt to charge this battery"});
    case 11:
      return "Initializing the charge session";
    case 12:
      return Lines({"The battery is ready to power", "the AUX port"});
    case 13:
      return Lines({"The battery is powering", "the AUX port"});
    case 14:
      return Lines({"The battery cannot power the", "AUX port: voltage too low"});
    // Phase 0, negative phases and any phase above 14 give an empty string.
    default:
      return QString();
  }
}
