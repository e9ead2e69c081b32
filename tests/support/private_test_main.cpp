#include "tests/support/private_test_main.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tests/support/private_namespace.h"

namespace {

bool privateNetwork = false;

// A new network namespace starts with its loopback down; the FTP and MariaDB
// servers of some tests listen on it.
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

// Without the private network no test of the program may run: any of them
// can make a back-end broadcast on the machine's network.
class NeedsPrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!privateNetwork)
      GTEST_SKIP() << "no network namespace of its own (unshare not permitted?): tests that can "
                      "broadcast run only there";
  }
};

}  // namespace

namespace testsupport {
bool InPrivateNetwork() { return privateNetwork; }
}  // namespace testsupport

int main(int argc, char* argv[]) {
  testsupport::EnterPrivateNamespace(argc, argv);
  if (testsupport::InPrivateNamespace()) {
    if (!OnlyLoopback()) std::fprintf(stderr, "the namespace has other interfaces than lo\n");
    else if (!BringUpLoopback()) std::fprintf(stderr, "loopback cannot be brought up\n");
    else if (!AddBroadcastRoute()) std::fprintf(stderr, "no broadcast route on loopback (ip route)\n");
    else privateNetwork = true;
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new NeedsPrivateNetwork);
  return RUN_ALL_TESTS();
}
