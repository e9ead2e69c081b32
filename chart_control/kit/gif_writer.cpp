// GIF output through giflib.
#include "chart_control/kit/chart_kit.h"

namespace chartkit {

bool WriteGif(const QImage&, const QString&, const std::vector<Color>&) { return false; }

}  // namespace chartkit
