// The SoC of an emulated Raspberry Pi 1 to 4 in a umockdev testbed: the
// board's device tree and /dev/mem (soc_board.h), /dev/vcio answering the
// mailbox, and a thread that steps the register model (soc_model.h) on the
// shared mapping, every few tens of microseconds and at the end of each pause
// of the program's (soc_preload.cpp).
#pragma once

#include "emulated_board.h"
#include "soc_board.h"
#include "soc_model.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <umockdev.h>

struct Soc_Options {
    Soc_Switches switches;
    Mem_Fault mem = Mem_Fault::None;
    bool pauses_only = false; // the model steps only at the program's pauses
};

struct Soc_Testbed {
    Soc_Board_Info board;
    Soc_Options options;
    std::filesystem::path mem_path;
    Soc_Mem_File mem;
    UMockdevIoctlBase *vcio_handler = nullptr;
    std::function<void()> changed; // called after the record grew, with no lock held

    std::filesystem::path pause_socket; // empty: no model to step
    int pause_listener = -1;
    int wake_pipe[2] = {-1, -1}; // a byte in it ends the stepper

    std::mutex mutex;
    Soc_Model model;
    size_t mailbox_messages = 0;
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

// Puts the preload that steps the model at the program's pauses ahead of the
// others in its LD_PRELOAD, and tells it the socket; nothing without a model.
void Soc_Add_To_Environment(const Soc_Testbed &soc, std::string &preload,
                            std::vector<std::string> &environment);

// The model's record, its frames from the given one on.
Soc_Record Soc_Look(Soc_Testbed &soc, size_t first_frame = 0);
