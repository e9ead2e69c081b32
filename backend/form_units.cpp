/*
 * Converts between twips and pixels for widget geometry and turns font definitions into Qt fonts.
 * Each setter rounds its twips value to the nearest pixel and keeps the other coordinate or
 * dimension as it was.
 */
#include "backend/form_units.h"

#include <QWidget>
#include <cmath>

int TwipsToNearestPixel(double twips) {
  return static_cast<int>(std::nearbyint(twips / kTwipsPerPixel));
}

QFont FormFont(const FormFontDef& font) { return mLibrary::FormFont(font.Name, font.Size, font.Bold); }

int32_t LeftTw(const QWidget* w) { return PixelsToTwips(w->x()); }
int32_t TopTw(const QWidget* w) { return PixelsToTwips(w->y()); }
int32_t WidthTw(const QWidget* w) { return PixelsToTwips(w->width()); }
int32_t HeightTw(const QWidget* w) { return PixelsToTwips(w->height()); }

void SetLeftTw(QWidget* w, double left) { w->move(TwipsToNearestPixel(left), w->y()); }
void SetTopTw(QWidget* w, double top) { w->move(w->x(), TwipsToNearestPixel(top)); }
void SetWidthTw(QWidget* w, double width) {
  // A negative width would round to a negative pixel size, so it is clamped to zero.
  w->resize(std::max(0, TwipsToNearestPixel(width)), w->height());
}
void SetHeightTw(QWidget* w, double height) {
  w->resize(w->width(), std::max(0, TwipsToNearestPixel(height)));
}
void SetGeometryTw(QWidget* w, double left, double top, double width, double height) {
  w->setGeometry(TwipsToNearestPixel(left), TwipsToNearestPixel(top), std::max(0, TwipsToNearestPixel(width)),
                 std::max(0, TwipsToNearestPixel(height)));
}
