/*
 * Loads the back-end's pictures from the compiled-in Qt resource under :/backend/pictures/,
 * registering that resource once before any load. ImageList maps 1-based indexes to keys and keys
 * to pictures. FaultMark is painted rather than loaded.
 */
#include "backend/image_list.h"

#include <QIcon>
#include <QPainter>

void InitBackendResources() {
  // A function-local static is initialised once per process, so Q_INIT_RESOURCE runs once however
  // often this is called.
  static const bool done = [] {
    Q_INIT_RESOURCE(orvane_backend);
    return true;
  }();
  (void)done;
}

namespace {

QPixmap FromResource(const QString& name) {
  InitBackendResources();
  return QPixmap(":/backend/pictures/" + name + ".png");
}

}  // namespace

ImageList::ImageList()
    : keys_{"QXN8D",    "QXPL5",  "NOIMG",  "QXN4D",    "QXN8DY-B", "QXN8DY-A", "QXPL5E",
            "QHPL5E",   "QXN4DM", "BCHART01", "BCHART02", "USBOK",  "USBNOK"} {}

QString ImageList::Key(int index) const {
  // Index 1 reads keys_[0]. An index of 0, below 0 or above Count gives an empty key, and
  // Picture(int) then returns a null pixmap.
  return index >= 1 && index <= Count() ? keys_[index - 1] : QString();
}

QPixmap ImageList::Picture(int index) const {
  const QString key = Key(index);
  return key.isEmpty() ? QPixmap() : FromResource(key);
}

QPixmap ImageList::Picture(const QString& key) const {
  // Only the stored keys are trimmed, so a key passed with blanks around it finds nothing. The
  // first matching key wins.
  const QString wanted = key.toUpper();
  for (int i = 1; i <= Count(); ++i) {
    if (Key(i).trimmed().toUpper() == wanted) return Picture(i);
  }
  return QPixmap();
}

namespace BackendPictures {

QPixmap Exclamation() { return FromResource("exclamation"); }
QPixmap HideButton() { return FromResource("hide"); }
QPixmap Logo() { return FromResource("logo"); }

QPixmap FaultMark() {
  QPixmap mark(16, 16);
  mark.fill(Qt::transparent);
  QPainter painter(&mark);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgb(kFaultMarkColour));
  painter.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  // Antialiasing goes off after the disc, so the white bars are drawn as whole-pixel rectangles.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setBrush(Qt::white);
  painter.drawRect(7, 3, 2, 7);
  painter.drawRect(7, 11, 2, 2);
  return mark;
}

QIcon WindowIcon() {
  QIcon icon;
  for (int size : {48, 32, 16}) icon.addPixmap(FromResource(QString("icon%1").arg(size)));
  return icon;
}

}  // namespace BackendPictures
