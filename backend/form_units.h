// Units of the back-end's window: positions and sizes in twips (15 to a pixel
// at 96 dots per inch), colours as Windows colour values
// (red + 256 * green + 65536 * blue), fonts by the names the window was drawn
// with (Arial and its kin), met by the metric-compatible Liberation fonts.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <cstdint>

#include "common/form_font.h"
#include "common/mlibrary.h"

class QWidget;

using mLibrary::kTwipsPerPixel;

// Twips to pixels for a control's position or size: the nearest pixel, so
// that a control moved there and back by the same twips ends where it began.
int TwipsToNearestPixel(double twips);
// Twips to pixels for a grid row height or column width: whole pixels only,
// so that the rows and columns never need more room than the twips the
// layout reserves for them.
inline int TwipsToCellPixels(int32_t twips) { return twips <= 0 ? 0 : mLibrary::TwipsToPixels(twips); }
constexpr int32_t PixelsToTwips(int pixels) { return pixels * kTwipsPerPixel; }

constexpr int32_t WinRGB(int red, int green, int blue) {
  return red + 256 * green + 65536 * blue;
}

// A style-sheet line ("color: #rrggbb;") for a Windows colour value.
inline QString ColourSheet(const char* property, int32_t colour) {
  return QStringLiteral("%1: %2;").arg(QLatin1String(property), mLibrary::WinColour(colour).name());
}

// A font as the window names it; points at 96 dots per inch become a fixed
// pixel size, so the layout does not move with the screen's resolution.
struct FormFontDef {
  QString Name;  // empty: the grid's default font
  double Size = 0;
  bool Bold = false;
  bool operator==(const FormFontDef&) const = default;
};
QFont FormFont(const FormFontDef& font);
using mLibrary::FormFont;

// Geometry of a child control in twips of its container.
int32_t LeftTw(const QWidget* w);
int32_t TopTw(const QWidget* w);
int32_t WidthTw(const QWidget* w);
int32_t HeightTw(const QWidget* w);
void SetLeftTw(QWidget* w, double left);
void SetTopTw(QWidget* w, double top);
void SetWidthTw(QWidget* w, double width);
void SetHeightTw(QWidget* w, double height);
void SetGeometryTw(QWidget* w, double left, double top, double width, double height);
