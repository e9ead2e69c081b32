/*
 * Draws and moves one charger slot's picture button, which is made of separate widgets: a face
 * holding a picture and a ShapeRect frame, plus a serial-number box and a firmware badge placed
 * over the face's edges. clsChargerPicButton keeps pointers to these parts from the SetObj_
 * setters, and most operations skip a part that is null. A shadow is drawn by enlarging a part by
 * the shadow width in twips, and flags such as mainShadowShown_ record which parts carry that
 * room, so show and hide calls pair up. Pressing moves the face down-right by a third of the
 * shadow and removes its shadow; releasing reverses both, and the serial box and badge follow the
 * face.
 */
#include "monitor/cls_charger_pic_button.h"

#include <QLabel>
#include <QPainter>

#include "common/mdropshadow.h"
#include "common/mlibrary.h"
#include "common/text_blanks.h"
#include "common/form_geometry.h"
#include "monitor/picture_list.h"

using formgeometry::HeightTw;
using formgeometry::LeftTw;
using formgeometry::PixelsToTwips;
using formgeometry::RoundEven;
using formgeometry::TopTw;
using formgeometry::WidthTw;

namespace {

// Holds the container's repaints back while a part changes size or place,
// so that the window is repainted once and does not flicker.
class RepaintFreeze {
 public:
  // With no part, or a part without a parent, nothing is frozen.
  explicit RepaintFreeze(QWidget* part) : container_(part ? part->parentWidget() : nullptr) {
    if (container_) {
      // The earlier state is restored rather than forced on, so when freezes nest only the
      // outermost turns repaints back on.
      wasEnabled_ = container_->updatesEnabled();
      container_->setUpdatesEnabled(false);
    }
  }
  ~RepaintFreeze() {
    if (container_) container_->setUpdatesEnabled(wasEnabled_);
  }
  // Not copyable, so a container's state is restored only once.
  RepaintFreeze(const RepaintFreeze&) = delete;
  RepaintFreeze& operator=(const RepaintFreeze&) = delete;

 private:
  QWidget* container_;
  bool wasEnabled_ = true;
};

// Model names compare after the blanks around them are gone, not other white space.
using textblanks::TrimBlanks;

}  // namespace

// ---- ShapeRect -----------------------------------------------------------

ShapeRect::ShapeRect(QWidget* parent) : QWidget(parent) {
  // Mouse events pass through the frame to the face below, and with no system background only the
  // line is painted, leaving the picture visible inside.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

void ShapeRect::SetBorderColor(qint32 colour) {
  colour_ = colour;
  update();
}

void ShapeRect::SetBorderWidth(int pixels) {
  // At least 1 pixel; 0 or a negative width becomes 1.
  lineWidth_ = std::max(1, pixels);
  Place();
}

void ShapeRect::SetOutlineTw(double left, double top, double width, double height) {
  left_ = left;
  top_ = top;
  // Negative sizes become 0.
  width_ = std::max(0.0, width);
  height_ = std::max(0.0, height);
  Place();
}

// The widget covers the outline and the half line outside it.
void ShapeRect::Place() {
  // Half the line, rounded up: 6 gives 3 and 5 gives 3. For a 100-pixel outline and a 6-pixel line
  // the widget is 106 pixels wide, so the pen, centred on the outline, is not clipped.
  const int half = (lineWidth_ + 1) / 2;
  const QRect outline(mLibrary::TwipsToPixels(left_), mLibrary::TwipsToPixels(top_),
                      mLibrary::TwipsToPixels(width_), mLibrary::TwipsToPixels(height_));
  setGeometry(outline.adjusted(-half, -half, half, half));
  update();
}

void ShapeRect::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int half = (lineWidth_ + 1) / 2;
  QPen pen(mLibrary::WinColour(colour_), lineWidth_, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // The rectangle is inset by that half, so in the 106-pixel widget it runs from 3 to 103, the
  // outline's own place.
  painter.drawRect(QRectF(half, half, width() - 2 * half, height() - 2 * half));
}

// ---- clsChargerPicButton ---------------------------------------------------

QString clsChargerPicButton::ModelPictureKey(const QString& model) {
  // Blanks are trimmed and case ignored, so "  qxn4dm " matches QXN4DM; p holds at most the first
  // six characters.
  const QString m = TrimBlanks(model).toUpper();
  const QString p = m.left(6);
  // Exact names first; a QXN8DY board is told by its last letter alone.
  for (const char* key : {"QXN4DM", "QHPL5E", "QXPL5E", "QXPL5", "QXN4D", "QXN8D"})
    if (p == QLatin1String(key)) return QLatin1String(key);
  // A name starting QXN8DY is decided by the last character of the whole name: "QXN8DY-12A" gives
  // QXN8DY-A, and any other ending gives NOIMG without reaching the QXN8 test below.
  if (p == QLatin1String("QXN8DY")) {
    if (m.endsWith(QLatin1Char('A'))) return QStringLiteral("QXN8DY-A");
    if (m.endsWith(QLatin1Char('B'))) return QStringLiteral("QXN8DY-B");
    return QStringLiteral("NOIMG");
  }
  // Otherwise the first family found anywhere in the name wins, in this order: "XQXN4DM2" has
  // prefix "XQXN4D", matching no exact key, so it gets QXN4D.
  if (m.contains(QLatin1String("QXPL5"))) return QStringLiteral("QXPL5");
  if (m.contains(QLatin1String("QXN4"))) return QStringLiteral("QXN4D");
  if (m.contains(QLatin1String("QXN8"))) return QStringLiteral("QXN8D");
  return QStringLiteral("NOIMG");
}

void clsChargerPicButton::SetVisible(bool v) {
  visible_ = v;
  if (v) {
    if (face_) face_->show();
    // The serial box comes back only when the serial number has more than blanks, so an empty slot
    // shows no box.
    if (serno_ && !TrimBlanks(serialNumber_).isEmpty()) serno_->show();
  } else {
    if (face_) face_->hide();
    if (serno_) serno_->hide();
    if (badge_) badge_->hide();
  }
}

void clsChargerPicButton::SetShadowWidth(qint32 pixels) {
  shadowWidth_ = pixels;
  // The twips value is cached only once a face is set; SetObj_Button computes it too, so either
  // call order fills it.
  if (face_) shadowWidthTwips_ = RoundEven(PixelsToTwips(pixels));
}

void clsChargerPicButton::SetSernoBackColor(qint32 colour) {
  sernoBackColor_ = colour;
  if (sernoLabel_) formgeometry::SetBackColour(sernoLabel_, colour);
}

void clsChargerPicButton::SetSernoForeColor(qint32 colour) {
  sernoForeColor_ = colour;
  if (sernoLabel_) formgeometry::SetTextColour(sernoLabel_, colour);
}

void clsChargerPicButton::SetBorderColor(qint32 colour) {
  borderColor_ = colour;
  if (border_) border_->SetBorderColor(colour);
}

void clsChargerPicButton::SetSerialNumber(const QString& s) {
  serialNumber_ = s;
  if (!sernoLabel_) return;
  // A space on each side pads the text inside the box.
  sernoLabel_->setText(QLatin1Char(' ') + s + QLatin1Char(' '));
  if (TrimBlanks(s).isEmpty()) {
    // A blank serial hides the box and takes its shadow room back.
    Serno_Hide();
    return;
  }
  if (!serno_) return;
  // a is the box width before the change and b the label width after fitting the new text.
  const qint32 a = RoundEven(WidthTw(serno_));
  sernoLabel_->adjustSize();
  const qint32 b = RoundEven(WidthTw(sernoLabel_));
  formgeometry::SetWidthTw(serno_, b);
  formgeometry::SetHeightTw(serno_, HeightTw(sernoLabel_));
  formgeometry::SetLeftTw(sernoLabel_, 0);
  // The box moves left by half its growth so its centre stays put: a box growing from 1000 to 1400
  // twips moves 200 twips left.
  formgeometry::SetLeftTw(serno_, LeftTw(serno_) - (b - a) / 2.0);
  Serno_Show(sernoHasShadow_);
}

void clsChargerPicButton::SetObj_Button(QWidget* face) {
  face_ = face;
  if (face_) shadowWidthTwips_ = RoundEven(PixelsToTwips(shadowWidth_));
}

void clsChargerPicButton::SetBorderWidth(qint16 pixels) {
  borderWidth_ = pixels;
  if (border_) border_->SetBorderWidth(pixels);
}

// ---- Shadows ---------------------------------------------------------------

double clsChargerPicButton::ShadowTwips() const { return PixelsToTwips(shadowWidth_); }

void clsChargerPicButton::PaintShadow(QWidget* box) {
  RepaintFreeze freeze(box);
  // The shadow routine shows the box when it is done; a hidden part stays hidden.
  const bool wasHidden = box->isHidden();
  // The size is read before drawing, and the box then gets that size plus the shadow width, e.g.
  // 2000 twips wide becomes 2000 plus ShadowTwips.
  const double width = WidthTw(box);
  const double height = HeightTw(box);
  mDropShadow::DrawDropShadow(box, shadowWidth_, shadowDark_);
  formgeometry::AdoptSizeTw(box, width + ShadowTwips(), height + ShadowTwips());
  if (wasHidden) box->hide();
  box->update();
}

void clsChargerPicButton::ResizeByShadow(QWidget* box, int direction) {
  RepaintFreeze freeze(box);
  // Direction +1 adds the shadow room and -1 takes it away; only the size changes, nothing is
  // redrawn.
  formgeometry::SetHeightTw(box, HeightTw(box) + direction * ShadowTwips());
  formgeometry::SetWidthTw(box, WidthTw(box) + direction * ShadowTwips());
  box->update();
}

void clsChargerPicButton::MainShadow_Hide() {
  // The flag stops a second hide from shrinking the face twice.
  if (!mainShadowShown_ || !face_) return;
  ResizeByShadow(face_, -1);
  mainShadowShown_ = false;
}

void clsChargerPicButton::MainShadow_Show(bool Draw) {
  if (mainShadowShown_ || !face_) return;
  // Draw paints the shadow afresh; otherwise only the room is given back.
  if (Draw) {
    PaintShadow(face_);
  } else {
    // The strips painted last time come back with the room.
    ResizeByShadow(face_, +1);
  }
  mainShadowShown_ = true;
}

// Redraws the shadow at the face's current place by shrinking and then drawing again; without a
// shadow it does nothing.
void clsChargerPicButton::MainShadow_Refresh() {
  if (!mainShadowShown_) return;
  MainShadow_Hide();
  MainShadow_Show(true);
}

void clsChargerPicButton::SernoShadow_Show() {
  if (sernoShadowShown_ || !serno_) return;
  PaintShadow(serno_);
  sernoShadowShown_ = true;
}

void clsChargerPicButton::SernoShadow_Hide() {
  if (!sernoShadowShown_ || !serno_) return;
  ResizeByShadow(serno_, -1);
  sernoShadowShown_ = false;
}

void clsChargerPicButton::SernoShadow_Refresh() {
  if (!sernoShadowShown_) return;
  SernoShadow_Hide();
  SernoShadow_Show();
}

void clsChargerPicButton::Serno_Show(bool WithShadow) {
  if (!serno_) return;
  // The shadow is drawn only when asked for and not already there.
  if (WithShadow && !sernoShadowShown_) SernoShadow_Show();
  serno_->show();
}

void clsChargerPicButton::Serno_Hide() {
  if (!serno_) return;
  serno_->hide();
  if (sernoShadowShown_) SernoShadow_Hide();
}

void clsChargerPicButton::ExclamationShadow_Show(bool Draw) {
  if (exclamationShadowShown_ || !badge_) return;
  if (Draw)
    PaintShadow(badge_);
  else
    ResizeByShadow(badge_, +1);
  exclamationShadowShown_ = true;
}

void clsChargerPicButton::ExclamationShadow_Hide() {
  if (!exclamationShadowShown_ || !badge_) return;
  ResizeByShadow(badge_, -1);
  exclamationShadowShown_ = false;
}

void clsChargerPicButton::ExclamationShadow_Refresh() {
  if (!exclamationShadowShown_) return;
  ExclamationShadow_Hide();
  ExclamationShadow_Show(true);
}

void clsChargerPicButton::Exclamation_Show(bool WithShadow, bool Draw) {
  if (!badge_) return;
  if (WithShadow) ExclamationShadow_Show(Draw);
  badge_->show();
  // Remembered so that press and release toggle the badge's shadow only when it was shown with
  // one.
  exclamationWithShadow_ = WithShadow;
}

void clsChargerPicButton::Exclamation_Hide() {
  if (!badge_) return;
  badge_->hide();
  ExclamationShadow_Hide();
}

// True only for a badge that is set and not hidden.
bool clsChargerPicButton::BadgeShown() const { return badge_ && !badge_->isHidden(); }

// ---- Layout and pictures ---------------------------------------------------

void clsChargerPicButton::SetInnerPxSize(qint32 W, qint32 H) { LayoutButtonParts(W, H); }

void clsChargerPicButton::LayoutButtonParts(qint32 W, qint32 H) {
  if (!face_ || !border_) return;
  const qint32 b = border_->BorderWidth();
  // The face is the inner area plus a border on each side: 125 x 120 with a 6-pixel border gives
  // 137 x 132 pixels.
  const double faceHeight = PixelsToTwips(2 * b + H);
  const double faceWidth = PixelsToTwips(2 * b + W);
  formgeometry::SetHeightTw(face_, faceHeight);
  formgeometry::SetWidthTw(face_, faceWidth);

  // b / 2 is integer division, so a 6-pixel border puts the outline 3 pixels in, and the outline
  // is b - 1 pixels smaller than the face.
  const double edge = PixelsToTwips(b / 2);
  border_->SetOutlineTw(edge, edge, WidthTw(face_) - PixelsToTwips(b - 1),
                        HeightTw(face_) - PixelsToTwips(b - 1));

  // s is the shadow room on the face, taken off so parts are placed against the face without its
  // shadow.
  const double s = mainShadowShown_ ? RoundEven(ShadowTwips()) : 0;
  const double faceTop = TopTw(face_);
  const double faceLeft = LeftTw(face_);
  if (serno_) {
    const double h = HeightTw(serno_);
    const double w = WidthTw(serno_);
    // With s at 0, a 1980-twip face and a 300-twip box, the top is faceTop + 1530, so the box's
    // lower edge sits 150 twips above the face's.
    formgeometry::SetTopTw(serno_, faceTop + faceHeight - s - 1.5 * (h - s));
    // Centred across the face, leaving out both shadows.
    formgeometry::SetLeftTw(serno_, faceLeft + ((faceWidth - s) - (w - s)) / 2);
  }
  if (badge_) {
    const double h = HeightTw(badge_);
    const double w = WidthTw(badge_);
    // The badge's top sits a third of its height above the face, and two thirds of its width lie
    // left of the face's right edge, so it overlaps the top-right corner.
    formgeometry::SetTopTw(badge_, faceTop - (h - s) / 3);
    formgeometry::SetLeftTw(badge_, faceLeft + faceWidth - s - 2 * (w - s) / 3);
  }
}

bool clsChargerPicButton::DrawButtonPicture(const QString& key) {
  // Fails, changing nothing, when a part or the list is missing or the key is not in the list.
  if (!face_ || !image_ || !imageList_ || !imageList_->Contains(key)) return false;
  const QPixmap picture = imageList_->Picture(key);
  image_->setPixmap(picture);
  formgeometry::SetWidthTw(image_, PixelsToTwips(picture.width()));
  formgeometry::SetHeightTw(image_, PixelsToTwips(picture.height()));
  // The picture is centred in the face area that excludes the shadow room.
  const double s = mainShadowShown_ ? shadowWidthTwips_ : 0;
  formgeometry::SetTopTw(image_, (HeightTw(face_) - s - HeightTw(image_)) / 2);
  formgeometry::SetLeftTw(image_, (WidthTw(face_) - s - WidthTw(image_)) / 2);
  pictureKey_ = key;
  return true;
}

// A missing part or picture ends the change at that step, as a failing
// operation would; what was changed before it stays.
void clsChargerPicButton::SetButtonState(qint32 State, const QString& ModelText) {
  switch (State) {
    case kStateCharger:
      // A charger's picture comes from its model name; the serial box and badge are left as they
      // are.
      if (!DrawButtonPicture(ModelPictureKey(ModelText)) || !border_) return;
      border_->SetBorderColor(borderColor_);
      pressable_ = true;
      return;
    case kStateAvailable:
    case kStateNotInUse: {
      if (!border_) return;
      const bool available = State == kStateAvailable;
      border_->SetBorderColor(available ? kAvailableBorderColour : kNotInUseBorderColour);
      if (!DrawButtonPicture(available ? QStringLiteral("SLOTAV") : QStringLiteral("SLOTNIU")))
        return;
      Serno_Hide();
      Exclamation_Hide();
      // An available slot can be pressed; one not in use cannot.
      pressable_ = available;
      return;
    }
    default:
      // An unknown state changes nothing.
      return;
  }
}

// ---- Press, release, move --------------------------------------------------

void clsChargerPicButton::Button_Down() {
  // pressed_ keeps down and up paired, so a second down before an up does nothing.
  if (!pressable_ || !allowClickMe_ || pressed_ || !face_) return;
  MainShadow_Hide();
  if (BadgeShown() && exclamationWithShadow_) ExclamationShadow_Hide();
  // The face moves right and down by a third of the shadow: a 90-twip shadow gives 30 twips.
  MoveButtonTo(RoundEven(LeftTw(face_) + shadowWidthTwips_ / 3.0),
               RoundEven(TopTw(face_) + shadowWidthTwips_ / 3.0));
  pressed_ = true;
}

bool clsChargerPicButton::Button_Up() {
  if (!pressable_ || !allowClickMe_ || !pressed_ || !face_) return false;
  MainShadow_Show(false);
  if (BadgeShown() && exclamationWithShadow_) ExclamationShadow_Show(false);
  MoveButtonTo(RoundEven(LeftTw(face_) - shadowWidthTwips_ / 3.0),
               RoundEven(TopTw(face_) - shadowWidthTwips_ / 3.0));
  pressed_ = false;
  // True only when a press was completed, so a caller can treat it as a click.
  return true;
}

void clsChargerPicButton::MoveButtonTo(qint32 X, qint32 Y) {
  if (!face_) return;
  // The offsets are taken before the move so the serial box and badge shift by the same amounts.
  const double dy = RoundEven(Y - TopTw(face_));
  const double dx = RoundEven(X - LeftTw(face_));
  formgeometry::SetTopTw(face_, Y);
  formgeometry::SetLeftTw(face_, X);
  // Repaints the face's shadow at its new place, if shown.
  MainShadow_Refresh();
  MoveAttachedParts(dx, dy);
}

void clsChargerPicButton::MoveAttachedParts(double Dx, double Dy) {
  if (serno_) {
    formgeometry::SetTopTw(serno_, TopTw(serno_) + Dy);
    formgeometry::SetLeftTw(serno_, LeftTw(serno_) + Dx);
    // Each part's shadow is redrawn after that part moves.
    SernoShadow_Refresh();
  }
  if (badge_) {
    formgeometry::SetTopTw(badge_, TopTw(badge_) + Dy);
    formgeometry::SetLeftTw(badge_, LeftTw(badge_) + Dx);
    ExclamationShadow_Refresh();
  }
}
