// A picture box turned into a small push button: the back-end's new-firmware
// button. It sits on the top-right corner of a buddy control, pokes above it
// by a fifth of its own height, moves right and down a little while pressed,
// and can carry a drop shadow.
//
// Positions and sizes are in twips of the box's container.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>

class clsExclamPicButton {
 public:
  clsExclamPicButton();

  void SetWithShadow(bool v) { withShadow_ = v; }
  bool WithShadow() const { return withShadow_; }
  // Kept for the owner; the button itself does not act on it.
  void SetLockedToBuddy(bool v) { lockedToBuddy_ = v; }
  bool LockedToBuddy() const { return lockedToBuddy_; }
  // Presses and releases count only while this is set.
  void SetAllowClickMe(bool v) { allowClickMe_ = v; }
  bool AllowClickMe() const { return allowClickMe_; }
  void SetVisible(bool v);
  bool Visible() const { return visible_; }
  void SetShadowDark(int32_t v) { shadowDark_ = v; }
  int32_t ShadowDark() const { return shadowDark_; }
  // Shadow width in pixels; also converted to twips with the current box.
  void SetShadowWidth(int32_t pixels);
  int32_t ShadowWidth() const { return shadowWidth_; }
  int32_t ShadowWidthTw() const { return shadowWidthTw_; }
  void SetObj_Exclamation(QWidget* box);
  QWidget* Obj_Exclamation() const { return box_; }
  // Any control with a position and a width; the button moves onto its corner.
  void SetObj_Buddy(QWidget* buddy);
  QWidget* Obj_Buddy() const { return buddy_; }
  bool ShadowShown() const { return shadowShown_; }
  bool IsPressed() const { return isPressed_; }

  void MainShadow_Hide();
  void MainShadow_Show(bool Redraw);
  void Button_Down();
  void Button_Up(bool& Clicked);
  void MoveButtonTo(int32_t TopLeftX, int32_t TopLeftY);
  void BuddyHasMoved();

 private:
  void MainShadow_Refresh();
  void DrawShadow();
  void RecomputeShadowWidthTw();

  int32_t shadowWidth_ = 10;  // pixels
  int32_t shadowWidthTw_ = 0;
  int32_t shadowDark_ = 15;
  QPointer<QWidget> box_;
  QPointer<QWidget> buddy_;
  bool visible_ = false;
  bool allowClickMe_ = false;
  bool lockedToBuddy_ = false;
  bool withShadow_ = false;
  bool shadowShown_ = false;
  bool isPressed_ = false;
};
