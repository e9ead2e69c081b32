/*
 * Opens and maps named POSIX shared memory. Each name becomes a '/'-led name with an optional
 * prefix, is opened with shm_open, and is refused unless the effective user owns it.
 * ShmCreateOrOpen grows a new or short map with ftruncate, and ShmMapView maps its whole current
 * size. Unmapping and closing reset their argument, so a repeated call does nothing. Callers open
 * or create, then map, then unmap and close; ShmRemove unlinks the name at any time.
 */
#include "platform/shm_map.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A null error pointer means the caller does not want the code.
void SetError(int* error, int value) {
  if (error) *error = value;
}

// Our maps are ours alone: refuse one that another user made.
bool OwnedByUs(ShmHandle fd, struct stat& st, int* error) {
  // The stat is handed back, so ShmCreateOrOpen can read the size without a second fstat.
  if (::fstat(fd, &st) != 0) {
    SetError(error, errno);
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    SetError(error, EACCES);
    return false;
  }
  return true;
}

void CloseQuietly(ShmHandle fd) {
  // close may set errno; restoring it keeps the failure that led here in errno as well as in
  // *error.
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

ShmHandle OpenOwned(const QString& name, int flags, mode_t mode, struct stat& st, int* error) {
  const ShmHandle fd = ::shm_open(PosixShmName(name).constData(), flags, mode);
  if (fd < 0) {
    SetError(error, errno);
    return kNoShmHandle;
  }
  // Ownership is checked after the open, so another user's map is closed again and refused with
  // EACCES, even when O_CREAT only found it existing.
  if (!OwnedByUs(fd, st, error)) {
    CloseQuietly(fd);
    return kNoShmHandle;
  }
  return fd;
}

}  // namespace

QByteArray ShmPrefix() { return qgetenv(kShmPrefixVariable); }

QByteArray PosixShmName(const QString& name) {
  QByteArray posix = name.toLocal8Bit();
  // A leading '/' is dropped so that it is not doubled: with prefix "t1_", "/Orvane_MMap02"
  // becomes "/t1_Orvane_MMap02".
  if (posix.startsWith('/')) posix.remove(0, 1);
  posix.prepend(ShmPrefix());
  posix.prepend('/');
  return posix;
}

ShmHandle ShmOpenExisting(const QString& name, int* error) {
  struct stat st {};
  return OpenOwned(name, O_RDWR | O_CLOEXEC, 0, st, error);
}

ShmHandle ShmCreateOrOpen(const QString& name, std::size_t size, int* error) {
  struct stat st {};
  const ShmHandle fd = OpenOwned(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600, st, error);
  if (fd == kNoShmHandle) return fd;
  // A new map has size 0 until it is sized; growing keeps what is there and
  // fills the rest with zeros, and two creators sizing it alike do no harm.
  if (static_cast<std::size_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    SetError(error, errno);
    CloseQuietly(fd);
    return kNoShmHandle;
  }
  return fd;
}

ShmView ShmMapView(ShmHandle handle, std::size_t minSize, int* error) {
  ShmView view;
  struct stat st {};
  if (handle < 0) {
    SetError(error, EBADF);
    return view;
  }
  if (::fstat(handle, &st) != 0) {
    SetError(error, errno);
    return view;
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  // A map that was opened but never sized has length 0, which mmap refuses.
  if (size == 0 || size < minSize) {
    SetError(error, EINVAL);
    return view;
  }
  void* addr = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, handle, 0);
  if (addr == MAP_FAILED) {
    SetError(error, errno);
    return view;
  }
  view.data = static_cast<unsigned char*>(addr);
  view.size = size;
  return view;
}

bool ShmUnmapView(ShmView& view, int* error) {
  if (!view.isOpen()) return true;
  const int rc = ::munmap(view.data, view.size);
  // The view is emptied even when munmap fails, so a second call returns true at once.
  view = ShmView();
  if (rc != 0) {
    SetError(error, errno);
    return false;
  }
  return true;
}

bool ShmCloseHandle(ShmHandle& handle, int* error) {
  if (handle < 0) return true;
  const int rc = ::close(handle);
  handle = kNoShmHandle;
  if (rc != 0) {
    SetError(error, errno);
    return false;
  }
  return true;
}

bool ShmRemove(const QString& name, int* error) {
  // errno is read only when shm_unlink failed; a missing name is no failure.
  if (::shm_unlink(PosixShmName(name).constData()) != 0 && errno != ENOENT) {
    SetError(error, errno);
    return false;
  }
  return true;
}

QString ShmErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace platform
