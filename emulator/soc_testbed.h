// The SoC of an emulated Raspberry Pi 1 to 4 in a umockdev testbed: the
// device tree the firmware writes, /dev/mem as a sparse regular file that
// holds the peripheral window and the VideoCore memory, /dev/vcio answering
// the mailbox, and a thread that steps the register model (soc_model.h) on
// the shared mapping.
#pragma once

#include "emulated_board.h"
#include "soc_model.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include <umockdev.h>

// What one board's firmware and kernel show of it.
struct Soc_Board_Info {
    uint32_t revision;
    const char *model;                // /proc/device-tree/model and cpuinfo's Model line
    std::string_view compatible;      // NUL-separated strings, the last one NUL-ended too
    std::span<const uint32_t> ranges; // /proc/device-tree/soc/ranges, big-endian cells
    uint32_t periph_size;             // the peripheral window the first range maps
    const char *cpu;                  // cpuinfo's model name
};

extern const Soc_Board_Info PI_4_INFO; // c03114, BCM2711, 54 MHz
extern const Soc_Board_Info PI_3_INFO; // a02082, BCM2837, 19.2 MHz

// The SoC the board's revision code names.
Bcm_Soc Soc_Of(const Soc_Board_Info &board);

// /proc/cpuinfo as a 32-bit Raspberry Pi OS kernel shows it on that board.
std::string Soc_Cpuinfo_Text(const Soc_Board_Info &board);

struct Soc_Options {
    Soc_Switches switches;
    Mem_Fault mem = Mem_Fault::None;
};

struct Soc_Testbed {
    Soc_Board_Info board;
    Soc_Options options;
    std::filesystem::path mem_path;
    int mem_fd = -1;
    void *periph_map = nullptr;
    void *videocore_map = nullptr;
    UMockdevIoctlBase *vcio_handler = nullptr;
    std::function<void()> changed; // called after the record grew, with no lock held

    std::mutex mutex;
    Soc_Model model;
    size_t mailbox_messages = 0;
    std::atomic<bool> stopping = false;
    std::thread stepper;

    ~Soc_Testbed(); // stops the model, unmaps, leaves the files to the testbed
};

struct Soc_Deleter {
    void operator()(Soc_Testbed *soc) const;
};
using Soc_Handle = std::unique_ptr<Soc_Testbed, Soc_Deleter>;

// Writes the device tree, /dev/mem and /dev/vcio into the testbed at root and
// starts the model. The registers start at their power-on values, and stay
// with their allocations while programs come and go.
Soc_Handle Soc_Attach(UMockdevTestbed *testbed, const std::filesystem::path &root,
                      const Soc_Board_Info &board, const Soc_Options &options,
                      std::function<void()> changed);

Soc_Record Soc_Look(Soc_Testbed &soc);
