// Label and tooltip formats, fonts.
#include "chart_control/kit/chart_kit.h"

namespace chartkit {

QFont FontFromFile(const QString&, double pointSize) {
  QFont f("Liberation Sans");
  f.setPointSizeF(pointSize);
  return f;
}
QString FormatFields(const QString& format, double, double) { return format; }
QString FormatNumber(double value, int decimals) { return QString::number(value, 'f', decimals); }

}  // namespace chartkit
