// The datagram tests broadcast, so they run in a network namespace of their
// own (with process and mount namespaces, see private_namespace.h): inside it
// there is only the loopback interface, brought up here with a route for the
// broadcast address 255.255.255.255, and no datagram can reach the machine's
// network. Tests that send skip themselves where no such namespace could be made.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tests/backend_datagram/private_network.h"
#include "tests/support/private_namespace.h"

namespace {

bool privateNetwork = false;

bool BringUpLoopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up && !(request.ifr_flags & IFF_UP)) {
    request.ifr_flags |= IFF_UP;
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return up;
}

// ip route add broadcast 255.255.255.255 dev lo
bool AddBroadcastRoute() {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const char* const args[] = {"ip", "route", "add", "broadcast", "255.255.255.255", "dev", "lo", nullptr};
    ::execvp("ip", const_cast<char* const*>(args));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Only the loopback interface: nothing sent here can leave the machine.
bool OnlyLoopback() {
  struct if_nameindex* list = ::if_nameindex();
  if (!list) return false;
  bool onlyLo = true;
  for (struct if_nameindex* i = list; i->if_index != 0; ++i)
    if (std::strcmp(i->if_name, "lo") != 0) onlyLo = false;
  ::if_freenameindex(list);
  return onlyLo;
}

}  // namespace

namespace datagramtest {
bool InPrivateNetwork() { return privateNetwork; }
}  // namespace datagramtest

int main(int argc, char* argv[]) {
  testsupport::EnterPrivateNamespace(argc, argv);
  if (testsupport::InPrivateNamespace()) {
    if (!OnlyLoopback()) std::fprintf(stderr, "the namespace has other interfaces than lo\n");
    else if (!BringUpLoopback()) std::fprintf(stderr, "loopback cannot be brought up\n");
    else if (!AddBroadcastRoute()) std::fprintf(stderr, "no broadcast route on loopback (ip route)\n");
    else privateNetwork = true;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
