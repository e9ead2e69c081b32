// Whether this test program runs in a network namespace of its own with only
// loopback up and a broadcast route on it (see datagram_main.cpp).
#pragma once

namespace datagramtest {
bool InPrivateNetwork();
}  // namespace datagramtest
