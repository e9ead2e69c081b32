/*
 * Loads the fleet window's PNG pictures from the built-in resource, registering it once and
 * caching each pixmap by name; the public getters turn a position or key into a name and give a
 * null pixmap for anything else.
 */
#include "fleet/fleet_pictures.h"

#include <QHash>
#include <QStringList>

static void InitFleetResources() {
  // A function-local static, so the resource is registered once, before the first load.
  static const bool once = [] {
    Q_INIT_RESOURCE(orvane_fleet);
    return true;
  }();
  (void)once;
}

namespace FleetPictures {
namespace {

QPixmap Load(const QString& name) {
  InitFleetResources();
  static QHash<QString, QPixmap> cache;
  auto it = cache.find(name);
  // A name whose file is missing is cached too, as a null pixmap.
  if (it == cache.end()) it = cache.insert(name, QPixmap(QStringLiteral(":/fleet/pictures/") + name + QStringLiteral(".png")));
  return *it;
}

}  // namespace

QPixmap TreePicture(int position) {
  if (position < 1 || position > 18) return QPixmap();
  // Zero-padded to two digits: position 7 loads "tree07".
  return Load(QStringLiteral("tree%1").arg(position, 2, 10, QLatin1Char('0')));
}

QPixmap GridPicture(const QString& key) {
  static const QStringList keys = {QStringLiteral("selrow"), QStringLiteral("vgood-green"),
                                   QStringLiteral("vgood-red"), QStringLiteral("notsel")};
  return keys.contains(key) ? Load(key) : QPixmap();
}

QPixmap DoctorButton() { return Load(QStringLiteral("doctor")); }
QPixmap RemoveRowButton() { return Load(QStringLiteral("removerow")); }

}  // namespace FleetPictures
