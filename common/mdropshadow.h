// Soft drop shadow to the right of and below a picture box: the box grows by
// the shadow width in both directions and the new strips show a darkened
// copy of whatever lay behind them in the container, darkest next to the box.
// Shrinking the box by the same width again removes the shadow; growing it
// again without a new drawing shows the strips painted before.
#pragma once

#include <QtGlobal>

class QWidget;

namespace mDropShadow {

// colour (Windows colour value, red + 256 * green + 65536 * blue) darkened
// by alpha / 255: 0 leaves it, 255 or more gives black.
qint32 ShadeColor(qint32 alpha, qint32 colour);

// Enlarges the box by shadowWidth pixels (1 or more) to the right and
// downwards and paints the shadow into the added strips; the darkening grows
// by darkStep / 255 per pixel towards the box. The box's "Tag" property
// becomes the shadow width as decimal text. The box must sit in a container.
void DrawDropShadow(QWidget* box, qint32 shadowWidth, qint32 darkStep);

}  // namespace mDropShadow
