// Positions and sizes of the controls of the monitor's windows and of the
// chart control in twips (1/1440 inch, 15 to a pixel at 96 dots per inch), and
// the fonts and colours they were drawn with.
//
// A control keeps the twips it was last given, not only the pixel they round
// to: a face that sinks by 50 twips and rises by 50 again ends on the twip it
// started from, and reads back 50 twips further while it is down. A control
// moved or sized in pixels by anyone else reads back as its pixels in twips.
#pragma once

#include <QFont>
#include <QString>
#include <QtGlobal>

#include "common/form_font.h"

class QWidget;

namespace formgeometry {

// Nearest whole number, a half to the even neighbour.
qint32 RoundEven(double value);

// n pixels in twips (the display's conversion, 15 twips per pixel).
double PixelsToTwips(double pixels);

double LeftTw(const QWidget* w);
double TopTw(const QWidget* w);
double WidthTw(const QWidget* w);
double HeightTw(const QWidget* w);
void SetLeftTw(QWidget* w, double left);
void SetTopTw(QWidget* w, double top);
void SetWidthTw(QWidget* w, double width);
void SetHeightTw(QWidget* w, double height);
void SetGeometryTw(QWidget* w, double left, double top, double width, double height);
// After a change made in pixels (a drop shadow grows a box by whole pixels):
// the twips become the given values while they still round to the pixels.
void AdoptSizeTw(QWidget* w, double width, double height);

// Moves a window, frame included, to the middle of its screen's free area.
void CentreOnScreen(QWidget* window);
// Centres the window at its first show, and again whenever the frame that a
// window manager puts around it changes until the window is first hidden:
// the frame's size is known only once the manager has taken the window. On X
// the frame is the manager's _NET_FRAME_EXTENTS of the window, however late
// they come. Where the manager or the user moves the window, it stays.
void CentreOnScreenAtFirstShow(QWidget* window);

using mLibrary::FormFont;

// A control's text colour, and its background colour, which it then paints
// itself; colours are Windows colour values.
void SetTextColour(QWidget* w, qint32 colour);
void SetBackColour(QWidget* w, qint32 colour);

}  // namespace formgeometry
