// Firmware memory outlives the process that allocated it: the VideoCore keeps
// it until it is released. The process gives it back when it exits or dies of
// a signal it can catch; for the ends it cannot catch (SIGKILL, a power cut of
// the process), the handle is kept in a file of the service's runtime
// directory, which survives restarts, and the next start releases it.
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

// Opens the file and locks it for this process's life (the kernel drops the
// lock however the process ends), and releases the memory that a process that
// ended left named in it. Neither the file nor its directory is taken through
// a symbolic link; both must be this user's, the directory not writable by
// others, the file a regular one with no other name that neither its group
// nor others may write. The descriptor; VCIO_HANDLE_NONE, after a line on
// standard error, when there is no such file (path nullptr: the path did not
// fit); or VCIO_HANDLE_HELD, after its line, when a running process holds the
// lock.
int Vcio_Handle_Claim(const char *path, int vcio_fd);

// Names the allocation in the file; Vcio_Handle_Forget empties it, before the
// memory is released (a file naming memory that is no longer this process's
// would have the next start release another's). Both safe in a signal handler.
void Vcio_Handle_Record(int handle_fd, uint32_t handle);
void Vcio_Handle_Forget(int handle_fd);
