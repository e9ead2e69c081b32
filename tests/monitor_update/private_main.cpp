// The tests that use the slots' maps run in a private namespace (see
// private_namespace.h): /dev/shm is their own, so the fixed map names
// Orvane_MMap00..03 never meet those of other tests or of a running monitor.
// Where no namespace can be made they run in the shared one (they are SERIAL).
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tests/support/private_namespace.h"

namespace {

// A new network namespace starts with its loopback down; the FTP server of
// the download tests listens on it.
void BringUpLoopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && !(request.ifr_flags & IFF_UP)) {
    request.ifr_flags |= IFF_UP;
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) std::perror("loopback up");
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char* argv[]) {
  testsupport::EnterPrivateNamespace(argc, argv);
  if (testsupport::InPrivateNamespace()) BringUpLoopback();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
