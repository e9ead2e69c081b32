/*
 * Builds the hidden widgets of one charger slot's picture button on the main window and hands them
 * to a clsChargerPicButton. CreateChargerButtonParts makes the face with its picture and frame as
 * children, then the serial box and badge as separate children of the window. SetUpChargerButton
 * passes each pointer to the button's setters and applies the start-up look, so parts must exist
 * before set-up. Every part has a Qt parent, so the window owns them.
 */
#include "monitor/charger_button_parts.h"

#include <QLabel>

#include "monitor/cls_charger_pic_button.h"
#include "common/form_geometry.h"
#include "monitor/picture_list.h"

ChargerButtonParts CreateChargerButtonParts(QWidget* window, int slot) {
  using namespace chargerbutton;
  // Clamped so it can index the four-entry corner tables; slot 5 becomes 3 (bottom right) and -1
  // becomes 0.
  slot = qBound(0, slot, 3);
  // A suffix such as "_2" keeps each slot's object names apart, e.g. "lblSerno_2".
  const QString index = QStringLiteral("_%1").arg(slot);
  ChargerButtonParts parts;

  auto* face = new QWidget(window);
  face->setObjectName(QStringLiteral("chgPicButton") + index);
  formgeometry::SetBackColour(face, kFaceColour);
  formgeometry::SetGeometryTw(face, kFaceLeftTw[slot], kFaceTopTw[slot], kFaceWidthTw, kFaceHeightTw);
  face->hide();
  parts.chgPicButton = face;

  parts.imgCharger = new QLabel(face);
  parts.imgCharger->setObjectName(QStringLiteral("imgCharger") + index);
  parts.shBorder = new ShapeRect(face);
  parts.shBorder->setObjectName(QStringLiteral("shBorder") + index);
  parts.shBorder->SetBorderColor(kBorderColour);
  parts.shBorder->SetBorderWidth(kBorderWidth);

  // Serial box and badge lie over the face, so they come after it.
  parts.picSerno = new QWidget(window);
  parts.picSerno->setObjectName(QStringLiteral("picSerno") + index);
  // The serial box belongs to the window, not the face, so it can reach past the face's edge and
  // is moved separately by the button.
  parts.lblSerno = new QLabel(QStringLiteral("<no charger>"), parts.picSerno);
  parts.lblSerno->setObjectName(QStringLiteral("lblSerno") + index);
  parts.lblSerno->setTextFormat(Qt::PlainText);
  parts.lblSerno->setAlignment(Qt::AlignCenter);
  parts.lblSerno->setFont(formgeometry::FormFont(QStringLiteral("Arial"), 9.75, true));
  // The label takes the size of the placeholder text and the box takes the label's size, so the
  // box fits it exactly.
  parts.lblSerno->adjustSize();
  parts.picSerno->resize(parts.lblSerno->size());
  parts.picSerno->hide();

  const QPixmap badge = MonitorPictures::Exclamation();
  parts.picExclamation = new QLabel(window);
  parts.picExclamation->setObjectName(QStringLiteral("picExclamation") + index);
  parts.picExclamation->setPixmap(badge);
  parts.picExclamation->resize(badge.size());
  parts.picExclamation->setToolTip(QStringLiteral("New firmware available!"));
  parts.picExclamation->hide();
  return parts;
}

void SetUpChargerButton(clsChargerPicButton& button, const ChargerButtonParts& parts,
                        const PictureList* list) {
  using namespace chargerbutton;
  // Parts are wired before the other setters, which skip parts that are still null.
  button.SetObj_Button(parts.chgPicButton);
  button.SetObj_Image(parts.imgCharger);
  button.SetObj_Border(parts.shBorder);
  button.SetObj_Serno(parts.picSerno);
  button.SetObj_SernoLabel(parts.lblSerno);
  button.SetObj_Exclamation(parts.picExclamation);
  button.SetObj_ImageList(list);
  button.SetBorderWidth(kBorderWidth);
  button.SetBorderColor(kBorderColour);
  // The layout runs before MainShadow_Show, so it places the serial box and badge with no shadow
  // room; the shadow then enlarges the face.
  button.SetInnerPxSize(kInnerWidthPx, kInnerHeightPx);
  button.MainShadow_Show(true);
  button.SetSernoForeColor(kSernoForeColour);
  button.SetSernoBackColor(kSernoBackColour);
  button.SetAllowClickMe(true);
  // "Not in use" draws the SLOTNIU picture, hides the serial box and badge and leaves the button
  // unpressable, so clicks do nothing yet despite SetAllowClickMe.
  button.SetButtonState(clsChargerPicButton::kStateNotInUse, QString());
  button.SetVisible(true);
}
