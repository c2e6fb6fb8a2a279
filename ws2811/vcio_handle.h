// The VideoCore keeps firmware memory until it is released, even after its process
// dies. Against deaths that cannot be caught (SIGKILL), the handle is kept in a
// file in the runtime directory, which survives restarts, for the next start to
// release.
#pragma once

#include <cstddef>
#include <cstdint>

// systemd's RuntimeDirectory=coolboard, named in $RUNTIME_DIRECTORY.
inline constexpr char VCIO_HANDLE_NAME[] = "vcio-handle";
inline constexpr char VCIO_HANDLE_DEFAULT_PATH[] = "/run/coolboard/vcio-handle";

// The file's path: $RUNTIME_DIRECTORY/vcio-handle when set, else the default.
// Uses buffer; nullptr when the path does not fit.
const char *Vcio_Handle_Path(char *buffer, size_t size);

inline constexpr int VCIO_HANDLE_NONE = -1; // no file to trust: nothing outlives a SIGKILL
inline constexpr int VCIO_HANDLE_HELD = -2; // another process drives the strip

// Opens and flock()s the file for the life of the process and releases any memory
// a dead process left named in it. No symbolic links; file and directory must be
// ours, the directory not writable by others, the file regular, with one link,
// not writable by group or others. Returns the fd, or after a log line
// VCIO_HANDLE_NONE (no usable file; path nullptr: it did not fit) or
// VCIO_HANDLE_HELD (a running process holds the lock).
int Vcio_Handle_Claim(const char *path, int vcio_fd);

// Record writes the handle to the file, Forget empties it. Forget before releasing
// the memory, or the next start could release another's. Both safe in a signal handler.
void Vcio_Handle_Record(int handle_fd, uint32_t handle);
void Vcio_Handle_Forget(int handle_fd);
