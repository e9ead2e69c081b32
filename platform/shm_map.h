// Named shared-memory maps: the Windows paging-file mappings of the system
// become POSIX shared memory (shm_open + mmap).
//
// Differences the callers must know:
// - A POSIX map outlives its processes; it goes away only with ShmRemove().
// - /dev/shm is one namespace for all users: a map that belongs to another
//   user is refused (EACCES), so nobody else can feed or read our records.
// Functions return false / an invalid value on failure and put the errno
// value in *error.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>

namespace platform {

using ShmHandle = int;  // file descriptor; kNoShmHandle when none
inline constexpr ShmHandle kNoShmHandle = -1;

struct ShmView {
  unsigned char* data = nullptr;
  std::size_t size = 0;
  bool isOpen() const { return data != nullptr; }
};

// "Orvane_MMap02" -> "/Orvane_MMap02". When ORVANE_SHM_PREFIX is set (tests
// that run next to other tests or a real monitor), it goes before the name:
// "/<prefix>Orvane_MMap02"; every process of one test run must have the same.
QByteArray PosixShmName(const QString& name);
// The environment variable of that prefix, and this process's prefix ("" when unset).
inline constexpr char kShmPrefixVariable[] = "ORVANE_SHM_PREFIX";
QByteArray ShmPrefix();

// Opens an existing map for reading and writing; ENOENT when there is none.
ShmHandle ShmOpenExisting(const QString& name, int* error);

// Opens the map, creating it (mode 0600) when it does not exist. A new map is
// sized to `size` bytes of zeros; an existing one keeps its contents and is
// only grown when it is smaller than `size`.
ShmHandle ShmCreateOrOpen(const QString& name, std::size_t size, int* error);

// Maps the whole map for reading and writing. Fails (EINVAL) when the map
// is smaller than minSize, so that no record reaches past its end.
ShmView ShmMapView(ShmHandle handle, std::size_t minSize, int* error);

bool ShmUnmapView(ShmView& view, int* error);
bool ShmCloseHandle(ShmHandle& handle, int* error);

// Deletes the name; processes that have the map open keep it until they close.
// A name that does not exist counts as removed.
bool ShmRemove(const QString& name, int* error);

// The system's description of an errno value.
QString ShmErrorText(int error);

}  // namespace platform
