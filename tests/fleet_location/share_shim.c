/* A preload library for the tests: the file system of a share that lacks
 * what a local disk offers, below one folder only.
 *
 *   ORVANE_SHARE_ROOT  the folder (a path prefix) whose entries it concerns
 *   ORVANE_SHARE       words, separated by commas:
 *     noflags          renameat2 with flags fails with EINVAL (NFS, FUSE)
 *     links=EPERM      link and linkat fail with EPERM (FAT, exFAT)
 *     links=ENOTSUP    link and linkat fail with ENOTSUP (some FUSE folders)
 *     noreplace        a rename onto an existing entry fails with EPERM
 *     nosync           fsync and fdatasync return at once (a server that
 *                      keeps what it was given; it keeps the tests short)
 *     machine=ID       /etc/machine-id reads ID (anywhere): the program runs
 *                      as another PC would
 *
 * And another PC on the same share, wherever it is preloaded:
 *   ORVANE_MACHINE_ID  the text read from /etc/machine-id
 *   ORVANE_HOST        the host name uname gives
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

static int Has(const char* word) {
  const char* share = getenv("ORVANE_SHARE");
  if (!share) return 0;
  const size_t n = strlen(word);
  for (const char* at = share; (at = strstr(at, word)) != NULL; at += n)
    if ((at == share || at[-1] == ',') && (at[n] == ',' || at[n] == '\0')) return 1;
  return 0;
}

static int Below(const char* path) {
  const char* root = getenv("ORVANE_SHARE_ROOT");
  return root && *root && path && strncmp(path, root, strlen(root)) == 0;
}

static int LinkError(void) {
  if (Has("links=EPERM")) return EPERM;
  if (Has("links=ENOTSUP")) return ENOTSUP;
  return 0;
}

/* 0 when the call may go on, else the errno it fails with. */
static int Refused(const char* to, unsigned int flags) {
  if (!Below(to)) return 0;
  if (flags != 0 && Has("noflags")) return EINVAL;
  struct stat st;
  if (flags == 0 && Has("noreplace") && lstat(to, &st) == 0) return EPERM;
  return 0;
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  const int e = Refused(newpath, flags);
  if (e) {
    errno = e;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, unsigned int) =
      (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  const int e = Refused(newpath, 0);
  if (e) {
    errno = e;
    return -1;
  }
  int (*real)(int, const char*, int, const char*) =
      (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  return real(olddirfd, oldpath, newdirfd, newpath);
}

int rename(const char* oldpath, const char* newpath) {
  const int e = Refused(newpath, 0);
  if (e) {
    errno = e;
    return -1;
  }
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return real(oldpath, newpath);
}

int link(const char* oldpath, const char* newpath) {
  if (Below(newpath) && LinkError()) {
    errno = LinkError();
    return -1;
  }
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
  return real(oldpath, newpath);
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  if (Below(newpath) && LinkError()) {
    errno = LinkError();
    return -1;
  }
  int (*real)(int, const char*, int, const char*, int) =
      (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

int fsync(int fd) {
  if (Has("nosync")) return 0;
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return real(fd);
}

int fdatasync(int fd) {
  if (Has("nosync")) return 0;
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  return real(fd);
}

/* The machine ID the words give, or NULL. */
static const char* Machine(void) {
  const char* share = getenv("ORVANE_SHARE");
  static const char word[] = "machine=";
  if (!share) return getenv("ORVANE_MACHINE_ID");
  for (const char* at = share; (at = strstr(at, word)) != NULL; at += sizeof word - 1)
    if (at == share || at[-1] == ',') return at + sizeof word - 1;
  return getenv("ORVANE_MACHINE_ID");
}

/* A descriptor that reads the given machine ID, for /etc/machine-id; -1
 * when the path is another or no ID is given. */
static int MachineFile(const char* path) {
  const char* machine = Machine();
  if (!machine || !path || strcmp(path, "/etc/machine-id") != 0) return -1;
  const size_t n = strcspn(machine, ",");
  const int fd = memfd_create("machine-id", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (write(fd, machine, n) != (ssize_t)n || write(fd, "\n", 1) != 1 || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

#define OPEN_LIKE(name, ...)                                                                   \
  {                                                                                            \
    const int machine = MachineFile(path);                                                     \
    if (machine >= 0) return machine;                                                          \
    mode_t mode = 0;                                                                           \
    if (flags & (O_CREAT | O_TMPFILE)) {                                                       \
      va_list args;                                                                            \
      va_start(args, flags);                                                                   \
      mode = va_arg(args, mode_t);                                                             \
      va_end(args);                                                                            \
    }                                                                                          \
    return real(__VA_ARGS__, mode);                                                            \
  }

int open(const char* path, int flags, ...) {
  int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  OPEN_LIKE(open, path, flags)
}

int open64(const char* path, int flags, ...) {
  int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open64");
  OPEN_LIKE(open64, path, flags)
}

int openat(int dirfd, const char* path, int flags, ...) {
  int (*real)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  OPEN_LIKE(openat, dirfd, path, flags)
}

int openat64(int dirfd, const char* path, int flags, ...) {
  int (*real)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat64");
  OPEN_LIKE(openat64, dirfd, path, flags)
}

int uname(struct utsname* buf) {
  int (*real)(struct utsname*) = (int (*)(struct utsname*))dlsym(RTLD_NEXT, "uname");
  const int r = real(buf);
  const char* host = getenv("ORVANE_HOST");
  if (r == 0 && host) {
    strncpy(buf->nodename, host, sizeof buf->nodename - 1);
    buf->nodename[sizeof buf->nodename - 1] = '\0';
  }
  return r;
}
