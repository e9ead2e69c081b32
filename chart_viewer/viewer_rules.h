// The chart viewer's command line and the numbers it takes from text.
//
// The back-end starts the viewer with three arguments (no shell in between):
//   Dravik <slot> <channel> <title>
// the title being "<charger model> #<charger serial>".
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

namespace dravik {

// A number written as text, rounded to the nearest whole number, a half to the
// even neighbour (2.5 gives 2); nullopt for text that is no number.
std::optional<double> WholeNumberIn(const QString& text);
// The same, with 0 for text that is no number.
inline double WholeNumberOf(const QString& text) { return WholeNumberIn(text).value_or(0); }
// A whole number that a 16-bit field can hold.
bool FitsInt16(double value);

struct ViewerCommandLine {
  double Slot = 0;     // whole; may lie beyond 16 bits
  double Channel = 0;  // likewise
  QString Title;
};

// Missing arguments count as empty texts. The title loses its blanks at both
// ends and the double quotes that enclose it; an opening quote without a
// closing one goes alone.
ViewerCommandLine ParseViewerCommandLine(const QStringList& arguments);

}  // namespace dravik
