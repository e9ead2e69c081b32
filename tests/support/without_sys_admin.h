// Drops CAP_SYS_ADMIN from this process for good (bounding, effective,
// permitted and inheritable sets), as an ordinary user is without it: an
// exclusive tty (TIOCEXCL) then refuses its opens with EBUSY. The process
// stays who it is (uid 0 in the tests), so a tty's permissions let it in.
// Programs it starts afterwards lack the capability too.
#pragma once

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

inline bool DropSysAdmin() {
  if (::prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned bit = 1u << (CAP_SYS_ADMIN % 32);
  auto& set = data[CAP_SYS_ADMIN / 32];
  set.effective &= ~bit;
  set.permitted &= ~bit;
  set.inheritable &= ~bit;
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace testsupport
