// One charger slot of the monitor's main window shown as a raised picture
// button. The class owns no window: it moves, sizes, colours and paints the
// controls the owner gives it (face, picture, frame, serial box and label,
// new-firmware badge, image list), draws their drop shadows, and tells the
// owner whether a press and release counts as a click.
//
// Positions and sizes are twips of the main window (15 to a pixel); shadow
// and frame widths are pixels; colours are Windows colour values
// (red + 256 * green + 65536 * blue).
//
// Set-up order of the owner: the seven parts, BorderWidth, BorderColor,
// SetInnerPxSize, MainShadow_Show(true), the serial colours, AllowClickMe,
// SetButtonState(kStateNotInUse, ""), Visible(true). Until a part is set the
// operations that need it do nothing.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <QtGlobal>

class QLabel;
class PictureList;

// A rectangle shape: a frame line of a colour and width around an outline, no
// fill. The line is centred on the outline, so half of it lies outside; the
// shape lets every mouse event through to the control beneath it.
class ShapeRect : public QWidget {
 public:
  explicit ShapeRect(QWidget* parent = nullptr);

  void SetBorderColor(qint32 colour);
  qint32 BorderColor() const { return colour_; }
  void SetBorderWidth(int pixels);
  int BorderWidth() const { return lineWidth_; }

  // The outline in twips of the container.
  void SetOutlineTw(double left, double top, double width, double height);
  double LeftTw() const { return left_; }
  double TopTw() const { return top_; }
  double WidthTw() const { return width_; }
  double HeightTw() const { return height_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Place();

  qint32 colour_ = 0;
  int lineWidth_ = 1;
  double left_ = 0, top_ = 0, width_ = 0, height_ = 0;
};

class clsChargerPicButton {
 public:
  // SetButtonState's states.
  static constexpr qint32 kStateCharger = 0;    // a charger answers: its model's picture
  static constexpr qint32 kStateAvailable = 1;  // adapter attached, no charger answering
  static constexpr qint32 kStateNotInUse = 2;   // slot not in use; takes no presses

  // Colours the states give the frame.
  static constexpr qint32 kAvailableBorderColour = 0x8C6321;  // the face's own blue
  static constexpr qint32 kNotInUseBorderColour = 0x808080;   // grey

  // The image-list key of a charger model's picture ("NOIMG" when the model
  // has none of its own). The model is trimmed and upper-cased first.
  static QString ModelPictureKey(const QString& model);

  clsChargerPicButton() = default;
  clsChargerPicButton(const clsChargerPicButton&) = delete;
  clsChargerPicButton& operator=(const clsChargerPicButton&) = delete;

  // ---- Properties ----
  void SetAllowClickMe(bool v) { allowClickMe_ = v; }
  bool AllowClickMe() const { return allowClickMe_; }
  // True shows the face, and the serial box when the serial number has a
  // non-blank character; the badge keeps its visibility. False hides all three.
  void SetVisible(bool v);
  bool Visible() const { return visible_; }

  void SetObj_SernoLabel(QLabel* label) { sernoLabel_ = label; }
  QLabel* Obj_SernoLabel() const { return sernoLabel_; }
  void SetObj_Image(QLabel* picture) { image_ = picture; }
  QLabel* Obj_Image() const { return image_; }
  void SetObj_Border(ShapeRect* border) { border_ = border; }
  ShapeRect* Obj_Border() const { return border_; }
  // The list must outlive the button (the main window keeps both).
  void SetObj_ImageList(const PictureList* list) { imageList_ = list; }
  const PictureList* Obj_ImageList() const { return imageList_; }

  void SetShadowDark(qint32 v) { shadowDark_ = v; }
  qint32 ShadowDark() const { return shadowDark_; }
  // Pixels; the twips equivalent follows when the face is set.
  void SetShadowWidth(qint32 pixels);
  qint32 ShadowWidth() const { return shadowWidth_; }
  void SetSernoBackColor(qint32 colour);
  qint32 SernoBackColor() const { return sernoBackColor_; }
  void SetSernoForeColor(qint32 colour);
  qint32 SernoForeColor() const { return sernoForeColor_; }
  // Used the next time a serial number is set.
  void SetSernoHasShadow(bool v) { sernoHasShadow_ = v; }
  bool SernoHasShadow() const { return sernoHasShadow_; }

  void SetObj_Serno(QWidget* box) { serno_ = box; }
  QWidget* Obj_Serno() const { return serno_; }
  void SetObj_Exclamation(QWidget* badge) { badge_ = badge; }
  QWidget* Obj_Exclamation() const { return badge_; }
  void SetBorderColor(qint32 colour);
  qint32 BorderColor() const { return borderColor_; }
  // The label shows " " + s + " "; a blank s hides the serial box, another
  // one sizes the box to the label, keeps its centre and shows it.
  void SetSerialNumber(const QString& s);
  QString SerialNumber() const { return serialNumber_; }
  void SetObj_Button(QWidget* face);
  QWidget* Obj_Button() const { return face_; }
  // Pixels; given to the frame at once, the layout is not redone.
  void SetBorderWidth(qint16 pixels);
  qint16 BorderWidth() const { return borderWidth_; }

  // ---- Operations ----
  void MainShadow_Hide();
  void MainShadow_Show(bool Draw);
  void Serno_Hide();
  void Serno_Show(bool WithShadow);
  // Lays the parts out around an inner picture area of W x H pixels.
  void SetInnerPxSize(qint32 W, qint32 H);
  void Exclamation_Show(bool WithShadow, bool Draw);
  void Exclamation_Hide();
  void ExclamationShadow_Show(bool Draw);
  void ExclamationShadow_Hide();
  void ExclamationShadow_Refresh();
  // A press sinks the face by a third of the shadow width and takes its
  // shadow away; the release lifts it back and answers whether this release
  // completes a press: a click. Only in states 0 and 1 with AllowClickMe.
  void Button_Down();
  bool Button_Up();
  // 0 with the charger model, 1 or 2 (model not used); other states change nothing.
  void SetButtonState(qint32 State, const QString& ModelText);
  // Moves the face's top-left corner to (X, Y) twips and the serial box and
  // badge with it.
  void MoveButtonTo(qint32 X, qint32 Y);

  // ---- What the owner and tests may read ----
  qint32 ShadowWidthTwips() const { return shadowWidthTwips_; }
  bool MainShadowShown() const { return mainShadowShown_; }
  bool SernoShadowShown() const { return sernoShadowShown_; }
  bool ExclamationShadowShown() const { return exclamationShadowShown_; }
  bool Pressable() const { return pressable_; }
  bool Pressed() const { return pressed_; }
  // The key of the picture last placed on the face ("" before the first).
  QString PictureKey() const { return pictureKey_; }

 private:
  void MainShadow_Refresh();
  bool DrawButtonPicture(const QString& key);
  void SernoShadow_Show();
  void SernoShadow_Hide();
  void SernoShadow_Refresh();
  void LayoutButtonParts(qint32 W, qint32 H);
  void MoveAttachedParts(double Dx, double Dy);
  double ShadowTwips() const;
  // A drop shadow painted under box; box grows by the shadow width.
  void PaintShadow(QWidget* box);
  // Shrinks (-1) or grows (+1) box by the shadow width without painting.
  void ResizeByShadow(QWidget* box, int direction);
  bool BadgeShown() const;

  bool allowClickMe_ = false;
  bool visible_ = false;
  qint32 shadowDark_ = 15;
  qint32 shadowWidth_ = 10;
  qint32 sernoBackColor_ = 0xFFFFFF;
  qint32 sernoForeColor_ = 0;
  bool sernoHasShadow_ = false;
  qint32 borderColor_ = 0;
  QString serialNumber_;
  qint16 borderWidth_ = 5;

  QPointer<QLabel> sernoLabel_;
  QPointer<QLabel> image_;
  QPointer<ShapeRect> border_;
  const PictureList* imageList_ = nullptr;
  QPointer<QWidget> serno_;
  QPointer<QWidget> badge_;
  QPointer<QWidget> face_;

  qint32 shadowWidthTwips_ = 0;
  bool mainShadowShown_ = false;
  bool sernoShadowShown_ = false;
  bool exclamationShadowShown_ = false;
  bool exclamationWithShadow_ = false;
  bool pressable_ = false;
  bool pressed_ = false;
  QString pictureKey_;
};
