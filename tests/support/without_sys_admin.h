// Drops capabilities from this process for good (bounding, effective,
// permitted and inheritable sets), as an ordinary user is without them. The
// process stays who it is (uid 0 in the tests), so files and ttys of its own
// let it in. Programs it starts afterwards lack the capabilities too.
#pragma once

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

namespace testsupport {

inline bool DropCapabilities(std::initializer_list<unsigned> capabilities) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  for (const unsigned cap : capabilities)
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const unsigned cap : capabilities) {
    const unsigned bit = 1u << (cap % 32);
    auto& set = data[cap / 32];
    set.effective &= ~bit;
    set.permitted &= ~bit;
    set.inheritable &= ~bit;
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Without CAP_SYS_ADMIN an exclusive tty (TIOCEXCL) refuses its opens with
// EBUSY.
inline bool DropSysAdmin() { return DropCapabilities({CAP_SYS_ADMIN}); }

// As the lab's desktop user: CAP_SYS_ADMIN gone, and the processes and files
// of other users closed (no CAP_SYS_PTRACE, CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH): another user's descriptors in /proc/<pid>/fd, and a
// file only its owner may read, cannot be read; neither can those of a
// process that keeps capabilities this one lacks.
inline bool DropOtherUsersAccess() {
  return DropCapabilities({CAP_SYS_ADMIN, CAP_SYS_PTRACE, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
}

}  // namespace testsupport
