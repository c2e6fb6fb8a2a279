// One control program at a time: a second one would drive the same fan, bar
// and strip against the first.
#pragma once

#include <cstddef>

inline constexpr char INSTANCE_LOCK_NAME[] = "coolboard.lock";
// The service's runtime directory, kept from one start to the next; a run by
// hand takes it too once the service has made it, so that it meets the
// service's lock, and /run/lock before that.
inline constexpr char SERVICE_LOCK_DIRECTORY[] = "/run/coolboard";
inline constexpr char HAND_LOCK_DIRECTORY[] = "/run/lock";

// The lock's path: in $RUNTIME_DIRECTORY when set, else in the first of the
// directories above that exists. Uses buffer; nullptr when the path does not
// fit.
const char *Instance_Lock_Path(char *buffer, size_t size);

// Locks the file at path for the process's life (the kernel drops the lock
// however the process ends) and writes the process's pid into it. False,
// after a line on standard error naming the pid that holds it, when another
// process does. A lock that cannot be taken for any other reason is said on
// standard error and does not keep the program from running.
bool Claim_Instance_Lock(const char *path);
