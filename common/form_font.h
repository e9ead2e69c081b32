// Fonts as the windows name them.
#pragma once

#include <QFont>
#include <QString>

namespace mLibrary {

// A font as the windows name it ("Arial", "Arial Narrow", "Arial Black",
// "MS Sans Serif"); points at 96 dots per inch become a fixed pixel size, so
// the layout does not follow the screen's resolution. The Windows faces are
// met by the metric-compatible Liberation faces.
QFont FormFont(const QString& name, double points, bool bold, bool underline = false);

}  // namespace mLibrary
