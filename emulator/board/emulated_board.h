// A Raspberry Pi with the cooling board, emulated with umockdev around the
// unmodified coolboard binary: /proc/cpuinfo, the thermal zone, the PCA9685
// on /dev/i2c-N, and the strip's /dev/leds0 on a Pi 5 or the SoC's PWM and
// DMA on a Pi 4 and a Pi 3.
#pragma once

#include "pca9685_model.h"
#include "soc_model.h"
#include "strip_frame.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

enum class Board {
    Pi_5,    // d04170, strip on /dev/leds0
    Pi_4,    // c03114, BCM2711: strip from the PWM fed by DMA, a 54 MHz oscillator
    Pi_3,    // a02082, BCM2837: the same with a 19.2 MHz oscillator
    Model_B, // 0003: 26-pin header, I2C on /dev/i2c-0
    Not_Pi,  // /proc/cpuinfo without a Revision line
};

// What the thermal zone holds for one cycle.
struct Zone_Reading {
    enum class Kind { Text, Unreadable, Missing };
    Kind kind;
    std::string text;
    bool operator==(const Zone_Reading &) const = default;
};

Zone_Reading Zone_Millidegrees(int32_t millidegrees); // "52000\n"
Zone_Reading Zone_Text(std::string text);
Zone_Reading Zone_Unreadable(); // opens, but read() fails (EISDIR)
Zone_Reading Zone_Missing();    // the file is gone

// "unreadable", "missing", or the text quoted, with \n and '?' for other
// unprintable bytes.
std::string Zone_Describe(const Zone_Reading &reading);

enum class Leds_Fault {
    None,
    Missing,     // no /dev/leds0
    Writes_Fail, // opens, every write fails (ENOSPC)
    Frames_Fail, // takes the start-up byte, then refuses every write (EPERM)
};

// A run of I2C transfers that fail with an errno: EREMOTEIO as from a chip
// that stops acknowledging, ENODEV as from a removed adapter. Transfers
// (I2C_SMBUS requests) are numbered from 1 on the board, a restarted program
// going on with the count, and afresh for a program run after (Run_After).
struct I2C_Fault {
    uint64_t first = 1;
    uint64_t last = UINT64_MAX; // UINT64_MAX: every transfer from first on
    bool reads_only = false;    // writes go through
    int error = EIO;
    uint64_t period = 1; // of the window's transfers, one in this many fails, first the first
};

// Reads that succeed with a wrong byte, as a glitch on the bus may give:
// the reads among transfers first to last (numbered as for I2C_Fault)
// answer value, whatever the register holds.
struct Corrupt_Reads {
    uint64_t first = 1;
    uint64_t last = UINT64_MAX;
    uint8_t value = 0xFF;
};

// A write of another bus master's just after the chip has answered the nth
// read of read_reg (reads counted for each register from the board's start,
// 1 for the first), as a program that writes while another reads: a
// channel's registers change between two reads of them.
struct Write_After_Read {
    uint8_t read_reg;
    uint64_t nth;
    uint8_t reg;
    uint8_t value;
};

// /dev/mem on a Pi 4 or 3.
enum class Mem_Fault {
    None,
    Missing,     // no /dev/mem
    Char_Device, // a character device, the harmless /dev/zero, as on a PC
};

// A device the kernel knows on the board's I2C bus, under /sys/bus/i2c/devices.
struct Kernel_I2C_Device {
    uint8_t address;
    std::string name;   // its name file, the chip's
    std::string driver; // bound to; empty: none. A bound address is busy for i2c-dev
};

// The Pi's set-up, as coolboard-status --check reads it from sysfs and the
// device tree; by default a Pi as install-on-pi.sh leaves it.
struct Pi_Setup {
    bool i2c_on = true;         // the bus's device-tree node: status "okay", else "disabled"
    bool i2c_dev_loaded = true; // /sys/class/i2c-dev
    std::vector<Kernel_I2C_Device> i2c_devices;
    bool analogue_audio = false; // Pi 4 and 3: a Headphones card before HDMI's
    // Pi 4 and 3: the DMA controller's brcm,dma-channel-mask; nothing: the
    // kernel's own, 0x07F5 on a BCM2711 and 0x7F35 before, channel 10 in both.
    std::optional<uint32_t> dma_channel_mask;
    // Its node's name: "dma@7e007000", or "dma-controller@7e007000" as
    // kernels that follow the device-tree bindings' naming call it.
    std::string dma_node = "dma@7e007000";
    // Pi 5: the ws2812-pio overlay's node, with overlay_num_leds LEDs on this
    // pin; no node at all when false.
    bool ws2812_overlay = true;
    uint32_t strip_gpio = 12;
    // coolboard.service's cgroup, listing the program's pid while it runs.
    bool under_service = false;
};

struct Board_Options {
    std::string program; // the coolboard binary
    Board board = Board::Pi_5;
    // One reading per cycle; the last one stays once the profile runs out.
    std::vector<Zone_Reading> profile{Zone_Millidegrees(52000)};
    double time_factor = 1.0; // > 1 runs the program's clock faster (libfaketime)
    bool i2c_eio = false;     // every I2C transfer fails with EIO
    bool i2c_missing = false; // no /dev/i2c-N
    std::optional<I2C_Fault> i2c_fault;
    std::optional<Corrupt_Reads> corrupt_reads;
    std::vector<Write_After_Read> writes_after_reads;
    // The chip loses its power for a moment (a brown-out) just before it
    // answers each of these transfers, and comes back at its power-on values.
    std::vector<uint64_t> chip_resets;
    // The program is stopped (SIGSTOP) inside this transfer, before the bus
    // answers it, as a debugger or a terminal's job control would.
    std::optional<uint64_t> stop_in_transfer;
    Leds_Fault leds = Leds_Fault::None;
    // Faults of the program's start: of its standard descriptors 0, 1 and 2
    // those it starts with closed; a system-call filter that refuses it every
    // pause (clock_nanosleep, nanosleep) with EPERM.
    std::vector<int> closed_descriptors;
    bool pauses_refused = false;
    Soc_Switches soc;                // Pi 4 and 3: mailbox, DMA and clock faults
    Mem_Fault mem = Mem_Fault::None; // Pi 4 and 3
    // A datagram socket in the testbed as the service manager's: the
    // program gets it in NOTIFY_SOCKET, and what it sends joins the log.
    bool notify_socket = false;
    // Standard error as the journal's stream under systemd: JOURNAL_STREAM
    // names it, for the program and a program run after it.
    bool journal_stream = false;
    // Standard output takes this many bytes, then nobody reads it: the
    // program's next line blocks, as on a pipe nobody drains.
    std::optional<size_t> console_room;
    // Pi 5: the num_leds of the ws2812-pio overlay line. 60, the overlay's
    // own, when the line leaves it out: each frame of six then goes out at
    // the driver's timeout. Below 6 the driver refuses every frame (EFBIG).
    int overlay_num_leds = STRIP_LED_COUNT;
    Pi_Setup setup;
    // The firmware's get_throttled, "50005\n" say, in the device the
    // raspberrypi-firmware driver's folder links to: soc@107c000000:firmware
    // on a Pi 5, soc:firmware on the others; nothing: no such file.
    std::optional<std::string> get_throttled;
};

struct Bus_Event {
    enum class Kind {
        Set_Address, // I2C_SLAVE
        Functions,   // I2C_FUNCS
        Read,        // I2C_SMBUS byte-data read
        Write,       // I2C_SMBUS byte-data write
        Other_Ioctl, // anything else on the bus device
        Strip_Write, // the program wrote /dev/leds0 at offset; bytes hold what it wrote
        Dma_Frame,   // a DMA transfer into the PWM FIFO began; bytes hold its wire bytes
        Leds0_Frame, // the Pi 5's driver sent a frame; bytes hold its wire bytes
        Zone_Read,   // the program opened, read and closed the thermal zone
        Node_Write,  // write() on the bus device; bytes hold what was written
        Notify,      // a datagram to the notify socket; bytes hold its text
        Chip_Reset,  // the chip came back from a power-on reset
    };
    Kind kind;
    std::chrono::steady_clock::time_point time;
    uint16_t address = 0; // Set_Address: the address; Read/Write: the one in use
    uint8_t reg = 0;
    uint8_t value = 0; // written, or read back
    int error = 0;     // errno the emulation answered with, 0 on success
    std::vector<uint8_t> bytes;
    int64_t offset = 0;         // Strip_Write: the file position
    bool after_timeout = false; // Leds0_Frame: unfinished, sent 50 ms after its last write
};

// One pass of the program's cycle, from one read of the thermal zone to the next.
struct Cycle {
    Zone_Reading reading;                      // what the zone held for that read
    size_t first_event = 0;                    // index of its Zone_Read in the event log
    PCA9685_Registers registers{};             // the chip when the cycle ended
    std::optional<std::vector<uint8_t>> frame; // the wire bytes of the last frame sent in it
    std::optional<Strip_Pin_Bytes> leds;       // what that frame put on the strip
    bool complete = false;                     // the next read came, or the program ended
};

struct Board_State {
    std::vector<Bus_Event> events;
    std::vector<Cycle> cycles;
    PCA9685_Registers registers{};
    std::string console;            // standard output, as received
    std::string errors;             // standard error
    std::optional<int> exit_status; // once the program ended by itself or by a signal
    bool killed = false;
    bool stopped = false; // by stop_in_transfer
    Soc_Record soc;       // Pi 4 and 3: the SoC model's faults, frames and allocations

    std::vector<std::string> Console_Lines() const; // split at '\n', '\n' dropped
    size_t Count(Bus_Event::Kind kind) const;
    size_t Complete_Cycles() const;
};

struct Emulated_Board;
struct Board_Deleter {
    void operator()(Emulated_Board *board) const; // stops the program, removes the testbed
};
using Board_Handle = std::unique_ptr<Emulated_Board, Board_Deleter>;

// Sets up the testbed and starts the program on it.
Board_Handle Start_Board(const Board_Options &options);

// Waits until the predicate holds on the board's state, which changes as the
// program runs; false when it still did not after the timeout or once the
// program has ended without it.
bool Wait_For(Emulated_Board &board, const std::function<bool(const Board_State &)> &predicate,
              std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Kills the program (SIGKILL) if it still runs and waits for its end.
void Stop_Board(Emulated_Board &board);

// Sends the program a signal if it still runs and waits for its end; kills
// it if the signal did not end it within the timeout.
void Signal_Program(Emulated_Board &board, int signal,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// What a program run after the first one did.
struct Program_Run {
    int exit_status;
    std::string console; // standard output
    std::string errors;  // standard error
};

// Once the program has ended, runs another binary with these arguments on
// the same testbed and chip, as the unit's ExecStopPost= does, and waits for
// its end; its bus transactions go into the board's log. The bus has fault
// for it (none by default), its transfers numbered afresh; the program's
// start faults do not apply.
Program_Run Run_After(Emulated_Board &board, const std::string &program,
                      std::optional<I2C_Fault> fault = std::nullopt,
                      const std::vector<std::string> &arguments = {});

// While the program runs, runs another binary with these arguments on the
// same testbed, as a second start of it would, and waits for its end; killed
// after 30 s.
Program_Run Run_Beside(Emulated_Board &board, const std::string &program,
                       const std::vector<std::string> &arguments = {});

// A power-on reset of the chip now, as a brown-out of its supply gives.
void Reset_Chip(Emulated_Board &board);

// One register write from another bus master, taken as the chip takes it.
void Write_Chip(Emulated_Board &board, uint8_t reg, uint8_t value);
// Register writes from another bus master, in their order, with no transfer
// of the program's between them.
void Write_Chip(Emulated_Board &board, const std::vector<std::pair<uint8_t, uint8_t>> &writes);

// The running program's pid; -1 once it has ended.
pid_t Program_Pid(Emulated_Board &board);

// The program sleeps in a write() to its standard output.
bool Program_Blocked_On_Console(Emulated_Board &board);

// Kills the program and starts it again on the same board, as a service
// restart does: the SoC keeps its registers and the firmware its allocations.
// The log goes on.
void Restart_Program(Emulated_Board &board);

Board_State Snapshot(Emulated_Board &board);

// The running program's memory mappings, /proc/PID/maps; empty once it has
// ended.
std::string Program_Maps(Emulated_Board &board);

// The testbed's root, UMOCKDEV_DIR for the program.
std::string Testbed_Root(const Emulated_Board &board);
