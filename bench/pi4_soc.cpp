/*
 * Runs one shared register model behind the files the strip layer opens. Pi4_Soc_Start powers it
 * on over the mapped memory; the mailbox and the steps then act on it. Finished frames are tallied
 * until Pi4_Soc_Stop compares the total with the count expected.
 */
#include "pi4_soc.h"
#include "soc_board.h"

#include <cstdio>
#include <fstream>
#include <span>

#include <time.h>

namespace fs = std::filesystem;

namespace {

Soc_Model model;
Soc_Mem_File mem;
bool started = false;
uint64_t frames_sent = 0;

void Write_File(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

// As the emulated board's preload has it.
void Pi4_Soc_Step_After_Pause() {
    // Pauses before Start find no memory behind the model, and those after Stop find it closed.
    if (started) {
        Soc_Step(model, Soc_Clock::now());
    }
}

bool Pi4_Soc_Mailbox(unsigned long request, void *argument) {
    if (request != MBOX_PROPERTY_64 && request != MBOX_PROPERTY_32) {
        return false;
    }
    auto *words = static_cast<uint32_t *>(argument);
    // Word 0 is the message's size in bytes, so 32 gives a span of 8 words.
    Mailbox_Property(model, std::span(words, words[0] / 4));
    return true;
}

void Pi4_Soc_Start(const fs::path &dir, Pi4_Files &files, Strip_Paths &paths) {
    Soc_Write_Device_Tree(dir, PI_4_INFO);
    files.cpuinfo = dir / "cpuinfo";
    files.ranges = dir / "proc/device-tree/soc/ranges";
    files.compatible = dir / "proc/device-tree/compatible";
    files.mem = dir / "mem";
    files.vcio = dir / "vcio";
    files.vcio_handle = dir / "vcio-handle";
    Write_File(files.cpuinfo, Soc_Cpuinfo_Text(PI_4_INFO));
    Write_File(files.vcio, "");
    Soc_Create_Mem(mem, files.mem, PI_4_INFO);
    Soc_Power_On(model, Soc_Of(PI_4_INFO), mem.memory, {});
    model.pauses_end_in_looks = true;
    started = true;
    // These pointers borrow from files, whose strings must outlive paths and stay unchanged.
    paths.cpuinfo = files.cpuinfo.c_str();
    paths.soc_ranges = files.ranges.c_str();
    paths.compatible = files.compatible.c_str();
    paths.mem = files.mem.c_str();
    paths.vcio = files.vcio.c_str();
    paths.vcio_handle = files.vcio_handle.c_str();
}

void Pi4_Soc_Step() {
    const Soc_Clock::time_point now = Soc_Clock::now();
    Soc_Step(model, now);                           // the frame starts,
    // A time one second ahead ends the frame without really waiting.
    Soc_Step(model, now + std::chrono::seconds(1)); // and has ended
    frames_sent += model.frames.size();
    // Cleared so that the next step does not count these frames again.
    model.frames.clear();
}

bool Pi4_Soc_Stop(uint64_t frames) {
    started = false;
    Soc_Close_Mem(mem);
    for (const Soc_Fault &fault : model.faults) {
        std::fprintf(stderr, "bench_cycles: the SoC saw a fault: %s (%s)\n",
                     Soc_Fault_Name(fault.kind), fault.detail.c_str());
    }
    return model.faults.empty() && frames_sent + model.frames.size() == frames;
}
