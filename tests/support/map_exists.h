// Whether a named shared-memory map exists, for tests that check which maps a
// program made or took away.
#pragma once

#include <QString>

#include "platform/shm_map.h"

namespace testsupport {

inline bool MapExists(const QString& name) {
  int error = 0;
  platform::ShmHandle h = platform::ShmOpenExisting(name, &error);
  if (h == platform::kNoShmHandle) return false;
  platform::ShmCloseHandle(h, &error);
  return true;
}

}  // namespace testsupport
