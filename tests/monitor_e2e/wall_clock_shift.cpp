// The executable's own clock_gettime, gettimeofday and time stand before the
// C library's for every library of the process (Qt's among them): each asks
// the C library's and adds the shift to a wall-clock reading.
#include "tests/monitor_e2e/wall_clock_shift.h"

#include <atomic>
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

namespace {

std::atomic<long> shift{0};

template <typename Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

bool IsWallClock(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_TAI;
}

}  // namespace

namespace testsupport {

void ShiftWallClock(long seconds) { shift = seconds; }

}  // namespace testsupport

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
  static const auto real = Real<int (*)(clockid_t, struct timespec*)>("clock_gettime");
  const int rc = real(id, ts);
  if (rc == 0 && ts && IsWallClock(id)) ts->tv_sec += shift;
  return rc;
}

extern "C" int gettimeofday(struct timeval* tv, void* tz) noexcept {
  static const auto real = Real<int (*)(struct timeval*, void*)>("gettimeofday");
  const int rc = real(tv, tz);
  if (rc == 0 && tv) tv->tv_sec += shift;
  return rc;
}

extern "C" time_t time(time_t* out) noexcept {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  if (out) *out = now.tv_sec;
  return now.tv_sec;
}
