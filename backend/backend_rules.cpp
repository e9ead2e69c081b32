/*
 * Turns the back-end's raw arguments into a slot, an adapter serial and two modes, and maps a
 * charger model and aux readings to display texts. SplitBackendArguments runs first and sets apart
 * the words after "--", the "--serial=" value and the positions of everything else. BackendWords
 * then joins the words the options left with the words after "--", placing the serial second.
 * ParseBackendCommandLine reads the slot from the first of those words through LeadingValue. The
 * picture key, aux texts and window sizes are separate pure functions.
 */
#include "backend/backend_rules.h"

#include <cmath>
#include <limits>


double LeadingValue(const QString& text) {
  // Only ASCII blanks, signs, digits, a point and exponent letters are ever accepted, so the
  // Latin-1 bytes are enough to read the number.
  const QByteArray s = text.toLatin1();
  int i = 0;
  const int n = s.size();
  while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  QByteArray number;
  if (i < n && (s[i] == '+' || s[i] == '-')) number += s[i++];
  bool digits = false;
  while (i < n && s[i] >= '0' && s[i] <= '9') number += s[i++], digits = true;
  if (i < n && s[i] == '.') {
    number += s[i++];
    while (i < n && s[i] >= '0' && s[i] <= '9') number += s[i++], digits = true;
  }
  if (!digits) return 0;
  if (i < n && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    QByteArray exponent = "e";
    int j = i + 1;
    if (j < n && (s[j] == '+' || s[j] == '-')) exponent += s[j++];
    const int firstDigit = j;
    while (j < n && s[j] >= '0' && s[j] <= '9') exponent += s[j++];
    // An exponent letter without digits is dropped rather than failing the read, so "2E" and "2e+"
    // both read 2.
    if (j > firstDigit) number += exponent;
  }
  bool ok = false;
  const double v = number.toDouble(&ok);
  // A number too large for a double, such as "1e999", gives 0 instead of an infinity.
  return ok && std::isfinite(v) ? v : 0;
}

BackendCommandLine ParseBackendCommandLine(const QStringList& words) {
  BackendCommandLine c;
  // Under the default rounding mode, halves go to even: "2.5" gives slot 2 and "3.5" gives slot 4.
  // LeadingValue is always finite, so only values outside the int16 range fall through to -1.
  const double slot = std::nearbyint(LeadingValue(words.value(0)));
  c.Slot = slot >= std::numeric_limits<int16_t>::min() && slot <= std::numeric_limits<int16_t>::max()
               ? static_cast<int16_t>(slot)
               : int16_t{-1};
  c.UsbSerial = words.value(1);
  // A missing word reads empty and so turns the mode off. " debug " matches because it is trimmed
  // and upper-cased first.
  c.DebugMode = words.value(2).trimmed().toUpper() == QLatin1String("DEBUG");
  c.DebugFw = words.value(3).trimmed().toUpper() == QLatin1String("DEBUGFW");
  return c;
}

BackendArguments SplitBackendArguments(const QStringList& arguments) {
  static const QLatin1String kSerialOption("--serial=");
  BackendArguments split;
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    // Only the first "--" splits the arguments. A later "--" stays a word.
    if (argument == QLatin1String("--")) {
      split.words = arguments.mid(i + 1);
      break;
    }
    if (argument.startsWith(kSerialOption)) {
      split.hasSerial = true;
      // The text after "=" is kept whole, even when it is empty. A later "--serial=" overwrites an
      // earlier one.
      split.serial = argument.mid(kSerialOption.size());
    } else {
      // Each other argument before "--" is kept as its index, so the option parser can be given
      // just those arguments.
      split.options << i;
    }
  }
  return split;
}

QStringList BackendWords(const BackendArguments& split, const QStringList& leftByOptions) {
  QStringList words = leftByOptions + split.words;
  if (split.hasSerial) {
    // With no words at all, an empty first word is added so that the serial still stands second.
    // The slot then reads 0, as in {"", "S"}.
    if (words.isEmpty()) words << QString();
    // Inserting at position 1 pushes any existing second word to third: {"2", "A"} with serial "S"
    // becomes {"2", "S", "A"}.
    words.insert(1, split.serial);
  }
  return words;
}

QString ChargerPictureKey(const QString& modelText) {
  const QString m = modelText.trimmed().toUpper();
  // The exact keys are compared with the first six characters only. A five-letter key such as
  // "QXPL5" therefore matches only a model text of exactly five characters.
  const QString m6 = m.left(6);
  for (const char* key : {"QXN4DM", "QHPL5E", "QXPL5E", "QXPL5", "QXN4D", "QXN8D"})
    if (m6 == QLatin1String(key)) return QString::fromLatin1(key);
  if (m6 == QLatin1String("QXN8DY")) {
    // The family's letter decides; any other ending has no picture, and the
    // looser rules below are not tried.
    if (m.endsWith(QLatin1Char('A'))) return QStringLiteral("QXN8DY-A");
    if (m.endsWith(QLatin1Char('B'))) return QStringLiteral("QXN8DY-B");
    return QString();
  }
  // These looser tests search the whole text, in this order. For example, "X-QXN4-2" gives
  // "QXN4D", and a text containing both "QXPL5" and "QXN4" gives "QXPL5".
  if (m.contains(QLatin1String("QXPL5"))) return QStringLiteral("QXPL5");
  if (m.contains(QLatin1String("QXN4"))) return QStringLiteral("QXN4D");
  if (m.contains(QLatin1String("QXN8"))) return QStringLiteral("QXN8D");
  return QString();
}

AuxTexts AuxStatusTexts(int32_t auxVoltageMv, int32_t auxCurrentMa) {
  AuxTexts t;
  t.Voltage = QString::number(auxVoltageMv) + QStringLiteral(" mV");
  // The current is widened to 64 bits before std::abs, so INT32_MIN does not overflow. Currents
  // from -100 to 100 mA inclusive show as zero whatever the voltage.
  if (std::abs(static_cast<int64_t>(auxCurrentMa)) <= 100) {
    t.Current = QStringLiteral("0 mA");
    t.Power = QStringLiteral("0 W");
    return t;
  }
  t.Current = QString::number(auxCurrentMa) + QStringLiteral(" mA");
  // Whole watts, halves away from zero as a display pattern rounds them.
  const double watts = auxVoltageMv / 1000.0 * (auxCurrentMa / 1000.0);
  t.Power = QString::number(std::round(watts), 'f', 0) + QStringLiteral(" W");
  return t;
}

int32_t DefaultWindowWidthTw(int32_t channelCount) {
  if (channelCount <= 0) return 0;
  // One to four channels get the narrow width and five or more get the wide one. A count of 0 or
  // less gives 0.
  return channelCount <= 4 ? 9000 : 14655;
}

// The height does not depend on how many channels there are, only on whether there is at least
// one.
int32_t DefaultWindowHeightTw(int32_t channelCount) { return channelCount >= 1 ? 9100 : 0; }
