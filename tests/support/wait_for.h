// Waiting in end-to-end tests for what another program does.
#pragma once

#include <QDeadlineTimer>
#include <functional>

#include "common/mlibrary.h"

namespace testsupport {

// Waits, with events going on, until the test holds or timeoutMs have
// passed; the test is tried once more at the end.
inline bool WaitFor(const std::function<bool()>& test, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    if (test()) return true;
    mLibrary::WaitSeconds(0.25f);
  }
  return test();
}

}  // namespace testsupport
