// The fleet window's pictures, drawn by pictures/make_pictures.cpp.
#pragma once

#include <QPixmap>
#include <QString>

namespace FleetPictures {

// Picture 1 to 18 of the tree's image list; null outside.
QPixmap TreePicture(int position);
// The grid's cell pictures by key: "selrow", "vgood-green", "vgood-red",
// "notsel"; null for another key.
QPixmap GridPicture(const QString& key);
QPixmap DoctorButton();
QPixmap RemoveRowButton();

}  // namespace FleetPictures
