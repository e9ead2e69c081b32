/*
 * Turns text into rounded whole numbers and splits the viewer's three arguments into slot, channel
 * and title; it holds no state.
 */
#include "chart_viewer/viewer_rules.h"

#include <cmath>
#include <limits>

#include "common/text_blanks.h"

namespace dravik {

std::optional<double> WholeNumberIn(const QString& text) {
  bool ok = false;
  const double value = textblanks::TrimBlanks(text).toDouble(&ok);
  // An infinite value or NaN counts as no number.
  if (!ok || !std::isfinite(value)) return std::nullopt;
  // The default rounding mode rounds halves to even.
  return std::nearbyint(value);
}

bool FitsInt16(double value) {
  // NaN fails both comparisons, so it never fits.
  return value >= std::numeric_limits<qint16>::min() && value <= std::numeric_limits<qint16>::max();
}

ViewerCommandLine ParseViewerCommandLine(const QStringList& arguments) {
  ViewerCommandLine line;
  line.Slot = WholeNumberOf(arguments.value(0));
  line.Channel = WholeNumberOf(arguments.value(1));
  QString title = textblanks::TrimBlanks(arguments.value(2));
  // The title is trimmed again after unquoting, so blanks inside the quotes go too.
  if (title.startsWith(QLatin1Char('"'))) {
    title.remove(0, 1);
    if (title.endsWith(QLatin1Char('"'))) title.chop(1);
  }
  line.Title = textblanks::TrimBlanks(title);
  return line;
}

}  // namespace dravik
