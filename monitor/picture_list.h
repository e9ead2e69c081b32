// The monitor's pictures: the image list of the charger buttons, fetched by
// key, and the pictures that live on their own (badge, splash, icons).
#pragma once

#include <QIcon>
#include <QMap>
#include <QPixmap>
#include <QString>
#include <QStringList>

// Pictures under keys, as a window's image list holds them. Keys are compared
// exactly, as the callers spell them.
class PictureList {
 public:
  void Add(const QString& key, const QPixmap& picture) { pictures_.insert(key, picture); }
  bool Contains(const QString& key) const { return pictures_.contains(key); }
  // A null picture when the key is not there.
  QPixmap Picture(const QString& key) const { return pictures_.value(key); }
  QStringList Keys() const { return pictures_.keys(); }

 private:
  QMap<QString, QPixmap> pictures_;
};

namespace MonitorPictures {

// Keys of the charger buttons' image list: one picture per charger model, one
// for a model without a picture of its own, one per slot state.
inline const QStringList& ButtonKeys() {
  static const QStringList keys = {"QXN4DM", "QHPL5E",   "QXPL5E",   "QXPL5", "QXN4D",  "QXN8D",
                                   "QXN8DY-A", "QXN8DY-B", "NOIMG", "SLOTAV", "SLOTNIU"};
  return keys;
}

// The charger buttons' image list, every key of ButtonKeys() filled.
PictureList ButtonPictures();
// The status bar's pictures of the fleet database's place: "LOCAL", "SERVER".
PictureList PlacePictures();

QPixmap Exclamation();  // 26 x 26, the new-firmware badge
QPixmap HideButton();   // 34 x 33
QPixmap Splash();       // 716 x 382, the splash's background
QIcon WindowIcon();     // 16, 32 and 48 pixels; also the tray icon

}  // namespace MonitorPictures

// Makes the monitor's pictures available. The functions above call it
// themselves; the program calls it before it loads a picture by its path.
void InitMonitorResources();
