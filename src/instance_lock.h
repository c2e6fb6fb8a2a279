// One control program at a time: a second one would drive the same fan, bar
// and strip against the first.
#pragma once

#include <cstddef>

inline constexpr char INSTANCE_LOCK_NAME[] = "coolboard.lock";
// The service's RuntimeDirectory, kept across restarts; a run by hand uses it
// too once it exists, so both meet the same lock, else /run/lock.
inline constexpr char SERVICE_LOCK_DIRECTORY[] = "/run/coolboard";
inline constexpr char HAND_LOCK_DIRECTORY[] = "/run/lock";

// In $RUNTIME_DIRECTORY if set, else the first of the above that exists.
// Written into buffer; nullptr if it does not fit.
const char *Instance_Lock_Path(char *buffer, size_t size);

// flock()s path for the life of the process (the kernel drops it however the
// process ends) and writes our pid into it, unless another user owns it; the
// file is left readable by all. False, after logging the holder's pid, if
// another process holds it; any other failure is logged and ignored.
bool Claim_Instance_Lock(const char *path);

// Who holds the lock at path: open's errno, or whether a process holds it and
// the pid it wrote. Tried with a shared lock dropped at once, so a program
// starting in that instant would find it taken.
struct Lock_Holder {
    int error;
    bool held;
    long pid; // 0 when not written
};
Lock_Holder Instance_Lock_Holder(const char *path);
