// port_holder: another program on a serial port, as a lab's terminal
// program or a script with a serial library uses one.
//
//   port_holder <tty> [--settings] [--lock posix|ofd|flock] [--lock-file <path>]
//               [--binary] [--private] [--close] [--uid <n>]
//               [--without-sys-admin] [--try]
//
// Opens the tty without a lock, unless --lock names one; --settings puts it
// to 115200 baud 7E1, canonical, without echo. --uid then makes it a
// program of that user (it keeps the port it opened). --lock-file writes a
// lock file of the serial-port convention at <path> naming this process:
// its id as text, or with --binary as the 4 bytes of an int; --private
// makes it readable by its owner only. --close lets the port go after that
// (the lock file is then all that shows). It prints "held" when done and
// keeps everything until its standard input ends. --without-sys-admin drops
// CAP_SYS_ADMIN first. --try only opens: it prints "opened" or "refused
// <errno name>" and ends.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/without_sys_admin.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: port_holder <tty> [options]\n");
    return 2;
  }
  const char* tty = argv[1];
  bool settings = false, close = false, tryOnly = false, binary = false, ownerOnly = false;
  long uid = -1;
  std::string lock, lockFile;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--settings") settings = true;
    else if (word == "--close") close = true;
    else if (word == "--try") tryOnly = true;
    else if (word == "--binary") binary = true;
    else if (word == "--private") ownerOnly = true;
    else if (word == "--uid" && i + 1 < argc) uid = std::strtol(argv[++i], nullptr, 10);
    else if (word == "--lock" && i + 1 < argc) lock = argv[++i];
    else if (word == "--lock-file" && i + 1 < argc) lockFile = argv[++i];
    else if (word == "--without-sys-admin") {
      if (!testsupport::DropSysAdmin()) {
        std::perror("port_holder: dropping CAP_SYS_ADMIN");
        return 1;
      }
    } else {
      std::fprintf(stderr, "port_holder: unknown option %s\n", word.c_str());
      return 2;
    }
  }
  const int fd = ::open(tty, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (tryOnly) {
    if (fd >= 0)
      std::printf("opened\n");
    else
      std::printf("refused %s\n", strerrorname_np(errno));
    return 0;
  }
  if (fd < 0) {
    std::printf("refused %s\n", strerrorname_np(errno));
    return 1;
  }
  if (settings) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARODD | CSTOPB)) | CS7 | PARENB | CREAD | CLOCAL;
    t.c_lflag |= ICANON;
    t.c_lflag &= ~(ECHO | ECHONL);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    if (tcsetattr(fd, TCSANOW, &t) != 0) return 1;
  }
  bool locked = true;
  if (lock == "flock") {
    locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  } else if (lock == "posix" || lock == "ofd") {
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    locked = ::fcntl(fd, lock == "posix" ? F_SETLK : F_OFD_SETLK, &region) == 0;
  } else if (!lock.empty()) {
    locked = false;
  }
  if (!locked) {
    std::printf("no lock: %s\n", std::strerror(errno));
    return 1;
  }
  if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)) {
    std::printf("no uid %ld: %s\n", uid, std::strerror(errno));
    return 1;
  }
  if (!lockFile.empty()) {
    FILE* f = std::fopen(lockFile.c_str(), "w");
    if (!f) {
      std::printf("no lock file: %s\n", std::strerror(errno));
      return 1;
    }
    const int pid = static_cast<int>(::getpid());
    if (binary)
      std::fwrite(&pid, sizeof pid, 1, f);
    else
      // The HDB form: the process id as ten characters, right-aligned, and
      // a line end.
      std::fprintf(f, "%10d\n", pid);
    std::fclose(f);
    if (ownerOnly && ::chmod(lockFile.c_str(), 0600) != 0) return 1;
  }
  if (close) ::close(fd);
  std::printf("held\n");
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}
