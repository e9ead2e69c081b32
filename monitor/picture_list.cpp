/*
 * Loads the monitor's pictures from the ":/monitor/pictures/<name>.png" resources, registering
 * them first. Each list function loads every key anew on each call, so a missing file gives a null
 * picture under its key.
 */
#include "monitor/picture_list.h"

#include <QDir>

void InitMonitorResources() {
  // The static's initializer runs once per process, so later calls register nothing.
  static const bool done = [] {
    Q_INIT_RESOURCE(orvane_monitor);
    return true;
  }();
  Q_UNUSED(done);
}

namespace MonitorPictures {

namespace {

QPixmap Load(const QString& name) {
  InitMonitorResources();
  return QPixmap(QStringLiteral(":/monitor/pictures/") + name + QStringLiteral(".png"));
}

}  // namespace

PictureList ButtonPictures() {
  PictureList list;
  for (const QString& key : ButtonKeys()) list.Add(key, Load(key));
  return list;
}

PictureList PlacePictures() {
  PictureList list;
  for (const char* key : {"LOCAL", "SERVER"}) list.Add(QLatin1String(key), Load(QLatin1String(key)));
  return list;
}

QPixmap Exclamation() { return Load(QStringLiteral("exclamation")); }
QPixmap HideButton() { return Load(QStringLiteral("hide")); }
QPixmap Splash() { return Load(QStringLiteral("splash")); }

QIcon WindowIcon() {
  QIcon icon;
  for (const char* name : {"icon16", "icon32", "icon48"}) icon.addPixmap(Load(QLatin1String(name)));
  return icon;
}

}  // namespace MonitorPictures
