// The SoC of an emulated Raspberry Pi 1 to 4 in a umockdev testbed: the
// board's device tree and /dev/mem (soc_board.h), /dev/vcio answering the
// mailbox, and a thread that steps the register model (soc_model.h) on the
// shared mapping.
#pragma once

#include "emulated_board.h"
#include "soc_board.h"
#include "soc_model.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <umockdev.h>

struct Soc_Options {
    Soc_Switches switches;
    Mem_Fault mem = Mem_Fault::None;
};

struct Soc_Testbed {
    Soc_Board_Info board;
    Soc_Options options;
    std::filesystem::path mem_path;
    Soc_Mem_File mem;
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

// The model's record, its frames from the given one on.
Soc_Record Soc_Look(Soc_Testbed &soc, size_t first_frame = 0);
