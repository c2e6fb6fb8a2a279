// A Raspberry Pi 4's SoC for the cycle driver: its device tree, /dev/mem as
// a sparse file and a /dev/vcio in a folder; the mailbox answered where the
// strip layer calls ioctl (Pi4_Soc_Mailbox, from the driver's ioctl); and the
// emulator's register model on the shared memory, so that the PWM clock
// starts and each DMA frame ends as on the hardware. The model looks at the
// end of each pause (Pi4_Soc_Step_After_Pause, from the driver's
// clock_nanosleep), as on the emulated board, and
// the cycle's pause lets the frame go out, on the program's thread but in
// functions of their own, so that the measures leave them out, and every
// frame has ended when the next render looks.
#pragma once

#include "strip_output.h"

#include <cstdint>
#include <filesystem>
#include <string>

struct Pi4_Files {
    std::string cpuinfo, ranges, compatible, mem, vcio, vcio_handle;
};

// Makes the files under dir and points the paths at them; the strings are
// kept in files.
void Pi4_Soc_Start(const std::filesystem::path &dir, Pi4_Files &files, Strip_Paths &paths);
// Answers a property message to /dev/vcio as the firmware does; false for
// any other request.
bool Pi4_Soc_Mailbox(unsigned long request, void *argument);
// The model's look as a pause ends: the strip layer's look after a pause sees
// the hardware's answer. Not inlined, for the measures to leave out.
[[gnu::noinline]] void Pi4_Soc_Step_After_Pause();
// Lets the frame the render started go out; call it in the cycle's pause.
void Pi4_Soc_Step();

// Stops the model; true when the SoC sent exactly that many frames, with no
// fault.
bool Pi4_Soc_Stop(uint64_t frames);
