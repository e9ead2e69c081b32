/*
 * Maps the windows' font names to Liberation faces and turns points into a fixed pixel size at 96
 * dots per inch. Any other name is used as given.
 */
#include "common/form_font.h"

#include <algorithm>
#include <cmath>

namespace mLibrary {

QFont FormFont(const QString& name, double points, bool bold, bool underline) {
  QString family = name;
  QFont::Weight weight = bold ? QFont::Bold : QFont::Normal;
  // The names are compared without regard to case, so "arial" maps as well.
  if (name.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0 ||
      name.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0) {
    family = QStringLiteral("Liberation Sans");
  } else if (name.compare(QLatin1String("Arial Narrow"), Qt::CaseInsensitive) == 0) {
    family = QStringLiteral("Liberation Sans Narrow");
  } else if (name.compare(QLatin1String("Arial Black"), Qt::CaseInsensitive) == 0) {
    // No free face matches its metrics; the heaviest Liberation Sans comes closest.
    family = QStringLiteral("Liberation Sans");
    weight = QFont::Black;
  }
  QFont f(family);
  // 12 points gives 16 pixels. A size that rounds below 1 is raised to 1 pixel.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(points * 96.0 / 72.0))));
  f.setWeight(weight);
  f.setUnderline(underline);
  return f;
}

}  // namespace mLibrary
