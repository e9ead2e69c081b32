// The wall clock of the test process as the programs in it read it (Qt's
// date and time, the C library's time and gettimeofday), shifted by a number
// of seconds, as an NTP correction or a clock set by hand would step it. The
// monotonic clocks are left alone. 0 (the default) is the real clock.
#pragma once

namespace testsupport {

void ShiftWallClock(long seconds);

}  // namespace testsupport
