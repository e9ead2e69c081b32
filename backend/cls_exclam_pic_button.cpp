/*
 * Moves and resizes a picture box, in twips, so that it behaves like a push button with an
 * optional drop shadow. The shadow is shown by growing the box by the shadow width, drawing strips
 * through mDropShadow on a redraw, and hidden by shrinking the box back. shadowShown_ records
 * which state applies, so repeating Hide or Show does nothing. Button_Down hides the shadow and
 * shifts the box by a third of the shadow width; Button_Up restores the shadow and shifts it back.
 * Every move goes through MoveButtonTo, which redraws a shadow that is shown.
 */
#include "backend/cls_exclam_pic_button.h"

#include <cmath>

#include "backend/form_units.h"
#include "common/mdropshadow.h"

namespace {

// Nearest whole number, halves to the even neighbour.
int32_t RoundEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

// Holds a container's repaints back while the box changes size or place.
class UpdateLock {
 public:
  // Repaints are held back on the box's container, not on the box itself. A box without a parent
  // locks nothing.
  explicit UpdateLock(QWidget* box) : w_(box ? box->parentWidget() : nullptr) {
    if (w_) {
      was_ = w_->updatesEnabled();
      w_->setUpdatesEnabled(false);
    }
  }
  ~UpdateLock() {
    // The earlier setting is restored rather than forced on, so a container that was already
    // locked stays locked.
    if (w_) w_->setUpdatesEnabled(was_);
  }
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

 private:
  QWidget* w_;
  bool was_ = true;
};

}  // namespace

clsExclamPicButton::clsExclamPicButton() = default;

void clsExclamPicButton::RecomputeShadowWidthTw() {
  // The value stays 0 until a box is set, so MainShadow_Show(false) before then grows the box by
  // nothing.
  if (box_) shadowWidthTw_ = RoundEven(static_cast<double>(PixelsToTwips(shadowWidth_)));
}

void clsExclamPicButton::SetVisible(bool v) {
  visible_ = v;
  if (box_) box_->setVisible(v);
}

void clsExclamPicButton::SetShadowWidth(int32_t pixels) {
  shadowWidth_ = pixels;
  RecomputeShadowWidthTw();
}

void clsExclamPicButton::SetObj_Exclamation(QWidget* box) {
  box_ = box;
  RecomputeShadowWidthTw();
}

void clsExclamPicButton::SetObj_Buddy(QWidget* buddy) {
  buddy_ = buddy;
  BuddyHasMoved();
}

void clsExclamPicButton::MainShadow_Hide() {
  // Nothing happens when shadows are off, the shadow is already hidden, or there is no box.
  if (!withShadow_ || !shadowShown_ || !box_) return;
  {
    UpdateLock lock(box_);
    SetHeightTw(box_, HeightTw(box_) - PixelsToTwips(shadowWidth_));
    SetWidthTw(box_, WidthTw(box_) - PixelsToTwips(shadowWidth_));
    box_->update();
  }
  shadowShown_ = false;
}

void clsExclamPicButton::MainShadow_Show(bool Redraw) {
  if (!withShadow_ || shadowShown_ || !box_) return;
  {
    UpdateLock lock(box_);
    if (Redraw) {
      DrawShadow();
    } else {
      // The strips painted last time are still in the box's picture.
      SetHeightTw(box_, HeightTw(box_) + shadowWidthTw_);
      SetWidthTw(box_, WidthTw(box_) + shadowWidthTw_);
    }
    box_->update();
  }
  shadowShown_ = true;
}

void clsExclamPicButton::DrawShadow() {
  mDropShadow::DrawDropShadow(box_, shadowWidth_, shadowDark_);
}

void clsExclamPicButton::MainShadow_Refresh() {
  // A hidden shadow stays hidden after a move; only a shown one is redrawn.
  if (!shadowShown_) return;
  MainShadow_Hide();
  MainShadow_Show(true);
}

void clsExclamPicButton::Button_Down() {
  if (!allowClickMe_ || isPressed_ || !box_) return;
  MainShadow_Hide();
  // With shadowWidthTw_ at 150, the box moves 50 twips right and 50 twips down.
  MoveButtonTo(RoundEven(LeftTw(box_) + shadowWidthTw_ / 3.0),
               RoundEven(TopTw(box_) + shadowWidthTw_ / 3.0));
  isPressed_ = true;
}

void clsExclamPicButton::Button_Up(bool& Clicked) {
  if (!allowClickMe_ || !isPressed_ || !box_) {
    Clicked = false;
    return;
  }
  // The shadow comes back by resizing alone. MoveButtonTo then refreshes it with a full redraw at
  // the new place.
  MainShadow_Show(false);
  MoveButtonTo(RoundEven(LeftTw(box_) - shadowWidthTw_ / 3.0),
               RoundEven(TopTw(box_) - shadowWidthTw_ / 3.0));
  isPressed_ = false;
  // Clicked is true only for a release that follows a press that counted.
  Clicked = true;
}

void clsExclamPicButton::MoveButtonTo(int32_t TopLeftX, int32_t TopLeftY) {
  if (!box_) return;
  SetTopTw(box_, TopLeftY);
  SetLeftTw(box_, TopLeftX);
  MainShadow_Refresh();
}

void clsExclamPicButton::BuddyHasMoved() {
  if (!box_ || !buddy_) return;
  // The right edges are aligned, and the box pokes up by a fifth of its height. For example, a
  // buddy at left 1000, width 2000 and top 500 with a box 300 wide and 300 high gives x 2700 and y
  // 440.
  const int32_t x = LeftTw(buddy_) + WidthTw(buddy_) - WidthTw(box_);
  const int32_t y = RoundEven(TopTw(buddy_) - HeightTw(box_) / 5.0);
  MoveButtonTo(x, y);
}
