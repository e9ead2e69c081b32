/*
 * Paints the fleet-location dialog's option buttons itself: the picture that ShownPicture picks
 * for the enabled state, then a 2-pixel shaded edge drawn sunken while pressed, then a focus frame
 * inside it.
 */
#include "fleet/option_picture_button.h"

#include <QPainter>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

namespace fleet {

OptionPictureButton::OptionPictureButton(const QPixmap& picture, const QPixmap& disabledPicture,
                                         QWidget* parent)
    : QToolButton(parent), picture_(picture), disabledPicture_(disabledPicture) {
  // Strong focus lets the button take focus by Tab and by click, so the focus frame below can
  // show.
  setFocusPolicy(Qt::StrongFocus);
}

void OptionPictureButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A pressed button's picture sinks by a pixel, under a sunken edge.
  const bool down = isDown();
  painter.drawPixmap(down ? QPoint(1, 1) : QPoint(), ShownPicture());
  qDrawShadePanel(&painter, rect(), palette(), down, 2);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    // Inset by 4 pixels, the focus frame stays clear of the 2-pixel edge.
    focus.rect = rect().adjusted(4, 4, -4, -4);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
  }
}

}  // namespace fleet
