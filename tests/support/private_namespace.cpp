/*
 * Puts the test program into namespaces of its own by re-executing it under unshare, with an
 * environment marker that tells the re-executed copy it is already inside. The outer pass sets the
 * marker to "1" and execs. The inner pass mounts a private tmpfs on /dev/shm and, when it is PID
 * 1, forks the test run and stays behind to reap. The outcome is kept in a file-local flag that
 * InPrivateNamespace reads back.
 */
#include "tests/support/private_namespace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr char kMarker[] = "ORVANE_PRIVATE_NAMESPACE";
bool inside = false;

// True when gtest is only asked to list the tests; then no namespace is made.
bool OnlyListing(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  return false;
}

}  // namespace

bool InPrivateNamespace() { return inside; }

bool EnterPrivateNamespace(int argc, char* argv[]) {
  if (OnlyListing(argc, argv)) return true;
  const char* marker = std::getenv(kMarker);
  // No marker means this is the outer pass. The marker is set before execvp so that the
  // re-executed program inherits it and does not exec again.
  if (!marker) {
    ::setenv(kMarker, "1", 1);
    std::vector<std::string> words = {"unshare", "--pid", "--fork", "--kill-child", "--mount",
                                      "--mount-proc", "--net"};
    // A process that is not root also needs a user namespace mapped to root before unshare can
    // create the others.
    if (::getuid() != 0) words.push_back("--map-root-user");
    words.push_back("--");
    for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    // Flushing stdio first keeps output buffered so far from being lost when execvp replaces the
    // process.
    std::fflush(nullptr);
    ::execvp("unshare", args.data());
    // Only reached when execvp fails. The marker "0" then makes later calls in this process return
    // false.
    std::fprintf(stderr, "no private namespace (unshare: %s); the tests skip\n", std::strerror(errno));
    ::setenv(kMarker, "0", 1);
    return inside = false;
  }
  // Any marker other than "1", such as the "0" a failed exec leaves, means there is no namespace.
  if (std::strcmp(marker, "1") != 0) return inside = false;
  if (::mount("orvane-test-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    std::fprintf(stderr, "no private /dev/shm (%s); the tests skip\n", std::strerror(errno));
    return inside = false;
  }
  // PID 1 of the namespace runs the tests in a child and reaps every process
  // that ends, the detached programs included, until the run ends.
  if (::getpid() == 1) {
    const pid_t run = ::fork();
    if (run < 0) return inside = false;
    if (run > 0) {
      int runStatus = 1;
      for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
          if (errno == EINTR) continue;
          break;
        }
        // Only the run's own end leaves the loop; other pids are orphans that are just reaped. The
        // exit status mirrors the run's, so a run killed by signal 9 exits with 137.
        if (pid == run) {
          runStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          break;
        }
      }
      std::fflush(nullptr);
      std::_Exit(runStatus);
    }
  }
  return inside = true;
}

}  // namespace testsupport
