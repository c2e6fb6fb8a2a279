// How the emulator's preload (leds0_preload.cpp) hands the program's writes on
// the testbed's /dev/leds0 to the emulated driver (leds0_capture.cpp), which
// answers each as the kernel's would: a plain file cannot refuse a write with
// EFBIG, and umockdev's preload, which wraps read, write and ioctl, leaves
// pwrite alone.
//
// One connection to the driver's socket for each write: the request, then
// its first bytes, at most LEDS0_BYTES_HANDED_OVER of them; the driver's
// answer is an int64_t, the bytes it took or -errno.
#pragma once

#include <cstdint>

// The testbed file that the program's /dev/leds0 is, recognised by its device
// and inode, and the driver's socket.
inline constexpr char LEDS0_FILE_VARIABLE[] = "COOLBOARD_LEDS0";
inline constexpr char LEDS0_SOCKET_VARIABLE[] = "COOLBOARD_LEDS0_DRIVER";

// More than the buffer of any overlay line: the driver refuses a longer
// write without looking at its bytes.
inline constexpr uint64_t LEDS0_BYTES_HANDED_OVER = 65536;

struct Leds0_Request {
    int64_t offset;  // the file position written at
    uint64_t length; // the write's length
};
