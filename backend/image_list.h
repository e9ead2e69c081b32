// The window's picture list: the charger pictures, the chart buttons and the
// USB state icons, by key, in a fixed order.
#pragma once

#include <QIcon>
#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>

class ImageList {
 public:
  ImageList();
  int Count() const { return keys_.size(); }
  // Index 1 to Count, as the list counts its pictures.
  QString Key(int index) const;
  QPixmap Picture(int index) const;
  // The picture whose key, trimmed and in upper case, equals key in upper
  // case; a null picture when there is none.
  QPixmap Picture(const QString& key) const;

 private:
  QStringList keys_;
};

// Pictures of the window that are not in the list.
namespace BackendPictures {
QPixmap Exclamation();  // 26 x 26, the new-firmware button
QPixmap HideButton();   // 34 x 33
QPixmap Logo();         // 100 x 57
QIcon WindowIcon();     // 48, 32 and 16 pixels
// 16 x 16: a fault that stands, beside the status bar's activity text; a
// disc of kFaultMarkColour with a white exclamation mark.
QPixmap FaultMark();
inline constexpr QRgb kFaultMarkColour = 0xffc80000;
}  // namespace BackendPictures

// Makes the back-end's pictures available; the window calls it itself, other
// users of the pictures call it before they load one.
void InitBackendResources();
