// Shared-memory maps seen from outside the programs: whether a map exists,
// for tests that check which maps a program made or took away, and what a
// monitor-link map holds.
#pragma once

#include <QFile>
#include <QString>
#include <optional>

#include "common/mshare_data.h"
#include "common/settings_keys.h"
#include "platform/shm_map.h"

namespace testsupport {

inline bool MapExists(const QString& name) {
  int error = 0;
  platform::ShmHandle h = platform::ShmOpenExisting(name, &error);
  if (h == platform::kNoShmHandle) return false;
  platform::ShmCloseHandle(h, &error);
  return true;
}

// The monitor-link record of a slot as the map of programs started with that
// shared-memory prefix holds it; nullopt when the map is not there.
inline std::optional<mShareData::MonitorLinkRecord> ReadMonitorLink(const QString& prefix, int slot) {
  QFile map(QStringLiteral("/dev/shm/") + prefix + settingskeys::MonitorMapName(slot));
  if (!map.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray image = map.read(mShareData::kMonitorLinkSize);
  if (image.size() != mShareData::kMonitorLinkSize) return std::nullopt;
  return mShareData::MonitorLinkFromImage(reinterpret_cast<const unsigned char*>(image.constData()));
}

}  // namespace testsupport
