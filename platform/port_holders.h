// Who else uses a serial port, found without opening it: an open raises the
// port's modem lines and may disturb the instrument on it.
//
// A program that uses a port shows in one of four ways:
// - a lock on the port's device file in the kernel's lock table
//   (/proc/locks): an flock, a POSIX record lock, or an open file
//   description lock, which names no process;
// - a lock file of the serial-port convention in the system's lock folder
//   (/var/lock, or the folder ORVANE_LOCK_DIR names): "LCK..ttyUSB0" for
//   /dev/ttyUSB0, and for a port in a folder under /dev the path under /dev
//   with "/" as "_" ("LCK..pts_3" for /dev/pts/3); a program that opened the
//   port by one of its links in /dev/serial/by-id or /dev/serial/by-path
//   names the file after the link ("LCK..usb-FTDI_FT232R_A1B2-if00-port0").
//   The file holds the process id as text, or as a 4-byte binary number
//   (the older form); it counts while that process runs (an EPERM of
//   kill(pid, 0) is a process of another user that runs) and only when the
//   file is not older than the process (an older one was left by an earlier
//   process that had the same id). One that cannot be read (another user's,
//   readable by its owner only) counts as held: nothing tells that it is
//   stale, so it holds its port until someone removes it;
// - only its open descriptor: most serial libraries and terminal programs
//   take no lock. The descriptors of every process this one may read
//   (/proc/<pid>/fd) are matched by device number. That look costs a walk
//   over all processes, so it is made for all the ports asked about at once.
//   Without privilege the processes of other users cannot be read: such a
//   program is seen only by a lock, a lock file or an exclusive open. A lock
//   taken through another device node of the same tty (a container's own
//   /dev) is on another file and stays unseen too.
// Nothing here writes a lock file: the system's lock folder is not ours.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace platform {

inline constexpr char kLockDirVariable[] = "ORVANE_LOCK_DIR";
inline constexpr char kDefaultLockDir[] = "/var/lock";
// The folder whose "by-id" and "by-path" folders hold the ports' links;
// tests name another (a pseudo-terminal has no links).
inline constexpr char kSerialLinkDirVariable[] = "ORVANE_SERIAL_LINK_DIR";
inline constexpr char kDefaultSerialLinkDir[] = "/dev/serial";

// The kernel's lock table, read once.
class LockTable {
 public:
  // False when the table cannot be read.
  bool Read();
  bool read() const { return read_; }
  // The process that holds a lock on the file: > 0 the process, -1 a holder
  // the table does not name, 0 none. A named holder is told before one the
  // table does not name; the processes in passOver do not count.
  int HolderOf(const std::string& path, const std::vector<int>& passOver = {}) const;

 private:
  // (major, minor, inode) of the locked file, as the table names it.
  using Key = std::pair<std::pair<unsigned, unsigned>, unsigned long>;
  // Every lock's process, -1 for one the table does not name.
  std::map<Key, std::vector<int>> holders_;
  bool read_ = false;
};

// Without a lock table to read: a lock of our own on the port tells whether
// another open file description holds one (-1), or 0. A port opened
// exclusively by another program (the open fails with EBUSY) is held too.
int ProbeLockHolder(const std::string& port);

// The convention's lock file name of a port, e.g. "LCK..ttyUSB0".
std::string LockFileName(const std::string& port);
// Every name a lock file of the port may have: LockFileName, then one for
// each link to the port in the by-id and by-path folders.
std::vector<std::string> LockFileNames(const std::string& port);
// The running process that a lock file of the port names; 0 when there is no
// such file or none counts (see above); -1 when one cannot be read, its path
// then in unreadable.
int LockFileHolder(const std::string& port, std::string* unreadable = nullptr);

// A port asked about, and a process whose descriptors on it do not count
// (a simulated adapter's own simulator; 0: none).
struct PortQuery {
  std::string port;
  int peer = 0;
};
// For each port in order, the first process found with a descriptor open on
// it, 0 when none (and for a port that is no tty). This process and those in
// passOver are not looked at. The processes in first are looked at before
// the others (those found holding the ports the last time): while they
// still hold them, the look ends there. unread, when given, gets the
// processes looked at whose descriptors could not be read (another user's,
// without privilege): what they hold is not known.
std::vector<int> ProcessesHoldingOpen(const std::vector<PortQuery>& ports, const std::vector<int>& passOver,
                                      const std::vector<int>& first = {}, std::vector<int>* unread = nullptr);
// The process has a descriptor open on the port (a tty); false also when its
// descriptors cannot be read.
bool HasOpen(int pid, const std::string& port);

// "<program> (process <pid>)" as /proc names the process; "process <pid>"
// when it does not; "" for no process.
std::string ProcessName(int pid);

}  // namespace platform
