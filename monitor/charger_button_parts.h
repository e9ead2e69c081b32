// The controls of the main window that make up one charger slot's picture
// button, as the window is drawn: the face in the 2 x 2 grid, the picture and
// the frame inside it, the serial box with its label and the new-firmware
// badge. SetUpChargerButton wires a clsChargerPicButton to them the way the
// monitor's start-up does.
#pragma once

#include <QtGlobal>

class QLabel;
class QWidget;
class PictureList;
class ShapeRect;
class clsChargerPicButton;

struct ChargerButtonParts {
  QWidget* chgPicButton = nullptr;   // face: 2055 x 1980 twips, blue, hidden
  QLabel* imgCharger = nullptr;      // picture inside the face
  ShapeRect* shBorder = nullptr;     // white frame, 6 pixels, inside the face
  QWidget* picSerno = nullptr;       // serial box on the window
  QLabel* lblSerno = nullptr;        // bold Arial 9.75, "<no charger>"
  QLabel* picExclamation = nullptr;  // 26 x 26 badge, "New firmware available!"
};

// Design values of the slot controls.
namespace chargerbutton {
inline constexpr qint32 kFaceColour = 0x8C6321;  // red 33, green 99, blue 140
inline constexpr qint32 kFaceWidthTw = 2055;
inline constexpr qint32 kFaceHeightTw = 1980;
// Top-left corners of slots 0 to 3 in twips: 0 top left, 1 top right,
// 2 bottom left, 3 bottom right.
inline constexpr qint32 kFaceLeftTw[4] = {480, 3120, 480, 3120};
inline constexpr qint32 kFaceTopTw[4] = {960, 960, 3360, 3360};
inline constexpr qint16 kBorderWidth = 6;
inline constexpr qint32 kBorderColour = 0xFFFFFF;
inline constexpr qint32 kInnerWidthPx = 125;
inline constexpr qint32 kInnerHeightPx = 120;
inline constexpr qint32 kSernoForeColour = 0xC80000;  // dark blue
inline constexpr qint32 kSernoBackColour = 0x00FFFF;  // yellow
}  // namespace chargerbutton

// Creates the controls of slot 0 to 3 on window, hidden.
ChargerButtonParts CreateChargerButtonParts(QWidget* window, int slot);

// Wires button to parts and list and brings it up as the start-up does:
// frame 6 pixels white, inner area 125 x 120 pixels, main shadow drawn,
// serial label dark blue on yellow, clicks allowed, state "not in use", visible.
void SetUpChargerButton(clsChargerPicButton& button, const ChargerButtonParts& parts,
                        const PictureList* list);
