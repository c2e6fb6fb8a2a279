// The peripherals of a Raspberry Pi 1 to 4 that light the strip, as the
// emulated board shows them: GPIO function select, the PWM block and its
// clock, the DMA channels, and the firmware mailbox that hands out VideoCore
// memory. The program writes the registers through its mapping of /dev/mem;
// the model looks at them at every step (a few tens of microseconds apart)
// and answers as the hardware does. A write the model sees is a word that
// differs from what it last left there: a write of the very value a register
// already holds goes unseen, and a write-1-to-clear or read-only bit reads as
// written until the next step. It also plays another user of the PWM, its
// clock, GPIO 12 or the strip's DMA channel, and a DMA late to the FIFO.
#pragma once

#include "bcm_peripherals.h"
#include "strip_frame.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

using Soc_Clock = std::chrono::steady_clock;

enum class Soc_Fault_Kind {
    Clock_Without_Password,   // a clock manager write without 0x5A, ignored
    Clock_Changed_While_Busy, // source, MASH or divisor changed while BUSY
    Clock_Off,                // a frame started with the PWM clock stopped
    Clock_Rate,               // not the oscillator, or a data rate off 800 kHz by over 5 %
    Gpio_Not_Pwm,             // a frame started with GPIO 12 not in ALT0
    Gpio_Disturbed,           // another pin's function changed
    Pwm_Not_Serializing,      // PWEN1, MODE1 or USEF1 clear, RPTL1 set, RNG1 not 32
    Pwm_Dma_Off,              // DMAC ENAB clear: the PWM never asks for data
    Pwm_Written_Clock_Off,    // CTL, RNG1, DMAC or STA written while the PWM clock was
                              // stopped, at the model's last look or at this one
    Pwm_Writes_Unspaced,      // two of them seen at one look while each pause of the
                              // program's ends with a look: no pause between them
    Dma_Foreign_Disturbed,    // a register of the strip's DMA channel written while another
                              // user's transfer ran on it
    Dma_Not_To_Fifo,          // DEST_AD, DEST_INC, SRC_INC, TDMODE, DEST_DREQ or PERMAP wrong
    Dma_Outside_Memory,       // a control block or source not in locked VideoCore memory
    Line_Inverted,            // POLA1 inverts the line, or SBIT1 rests it high
    Symbol_Malformed,         // a 3-bit symbol other than 110 and 100, or data after the reset
    Frame_Length,             // not six LEDs of 24 bits
};

struct Soc_Fault {
    Soc_Fault_Kind kind;
    std::string detail;
    bool operator==(const Soc_Fault &) const = default;
};

const char *Soc_Fault_Name(Soc_Fault_Kind kind);

// What another user of the strip's peripherals, or a busy bus, does to them.
enum class Soc_Upset {
    Clock_Taken,  // the clock rewritten as the analogue audio has it: PLLD, MASH 1
    Pwm_Taken,    // both PWM channels rewritten to PWM mode from the FIFO, ranges of 4096
    Gpio_Taken,   // GPIO 12 made an output
    Dma_Taken,    // another driver's transfer on DMA channel 10, until the upset ends
    Fifo_Starved, // the DMA answers DREQ late: each frame that starts runs the FIFO
                  // empty in its middle, until the upset ends
};

const char *Soc_Upset_Name(Soc_Upset upset);

// An upset from the start of cycle first (the program's read of the thermal
// zone, counted from 1) to the start of cycle last + 1; the first three
// happen once, at the start.
struct Soc_Upset_Window {
    Soc_Upset upset;
    size_t first;
    size_t last;
};

// An upset as the model played it.
struct Soc_Upset_Event {
    Soc_Upset upset;
    size_t cycle;
    bool ends; // over: the other driver's transfer ended, the DMA in time again
    bool operator==(const Soc_Upset_Event &) const = default;
};

// One DMA transfer to the PWM FIFO, decoded from the words it sends.
struct Soc_Frame {
    Soc_Clock::time_point time; // when the model saw ACTIVE set
    int channel = 0;
    std::vector<uint8_t> wire;           // the data bits as bytes, first on the wire first
    std::optional<Strip_Pin_Bytes> leds; // when the frame is exactly six LEDs, unbroken
    double data_rate_hz = 0;             // the serializer clock / 3; 0 without a known clock
    bool underrun = false; // the FIFO ran empty in its middle: the strip latched part of it
    bool operator==(const Soc_Frame &) const = default;
};

// Faults of the hardware the program has to cope with.
struct Soc_Switches {
    bool mailbox_refused = false;  // every property message answered MBOX_PARSE_ERROR
    bool dma_never_ends = false;   // ACTIVE stays set, END never comes
    bool clock_never_busy = false; // the PWM clock never starts
    std::vector<Soc_Upset_Window> upsets{};
};

// Where the model finds the memory the program maps: the peripheral window
// from periph_base on, and the VideoCore memory the mailbox hands out, from
// the physical address videocore_phys on. Either may be absent (null).
struct Soc_Memory {
    uint8_t *periph = nullptr;
    size_t periph_size = 0;
    uint8_t *videocore = nullptr;
    uint32_t videocore_phys = 0;
    uint32_t videocore_size = 0;
};

struct Vc_Allocation {
    uint32_t phys = 0;
    uint32_t size = 0;
    bool locked = false;
};

// A control block that copies PWM STA into memory, run once the words before
// it in the chain have gone into the FIFO.
struct Dma_Status_Copy {
    Soc_Clock::time_point time;
    uint8_t *destination;
};

struct Dma_Channel_State {
    uint32_t cs = 0; // what the model last left in CS
    bool running = false;
    std::optional<Soc_Clock::time_point> end; // none: no DREQ ever comes
    bool interrupt = false;                   // INTEN in the last block
    bool feeds_fifo = false;                  // paced by the PWM's DREQ
    std::vector<Dma_Status_Copy> copies;      // in the chain's order
    // Another user's transfer: the channel's registers from CS to DEBUG as
    // the model left them, each step compared with what they hold.
    bool foreign = false;
    std::array<uint32_t, 9> foreign_registers{};
};

struct Soc_Model {
    Bcm_Soc soc{};
    Soc_Switches switches;
    Soc_Memory memory;
    // What the model last left in the registers it answers.
    uint32_t cm_ctl = 0;
    uint32_t cm_div = 0;
    uint32_t pwm_ctl = 0;
    uint32_t pwm_rng1 = 0;
    uint32_t pwm_dmac = 0;
    uint32_t pwm_sta = 0;
    uint32_t pwm_sta_seen = 0; // what STA held at this look
    uint32_t pwm_errors = 0;   // STA's flags that stay until a 1 is written to them
    bool fifo_starved = false; // the DMA answers DREQ late
    // Each pause of the program's ends with a look of the model's, as the
    // emulated board's preload has it: two writes seen at one look had no
    // pause between them. Without, the model cannot tell.
    bool pauses_end_in_looks = false;
    std::array<uint32_t, 6> gpfsel_power_on{};
    std::array<Dma_Channel_State, DMA_CHANNELS> dma{};
    std::map<uint32_t, Vc_Allocation> allocations; // by handle
    uint32_t next_handle = 1;
    std::vector<Soc_Fault> faults; // each fault once
    std::vector<Soc_Frame> frames;
    std::vector<Soc_Upset_Event> upsets;
};

// What the model has recorded so far.
struct Soc_Record {
    std::vector<Soc_Fault> faults;
    std::vector<Soc_Frame> frames;
    std::map<uint32_t, Vc_Allocation> allocations; // live ones, by handle
    size_t mailbox_messages = 0;
    std::vector<Soc_Upset_Event> upsets;
};

// The registers as the firmware leaves them at boot, written into the
// peripheral window, and no allocation.
void Soc_Power_On(Soc_Model &model, const Bcm_Soc &soc, Soc_Memory memory, Soc_Switches switches);

// One look at the registers: takes in what the program wrote since the last
// step and moves the clock and the DMA on to the given time.
void Soc_Step(Soc_Model &model, Soc_Clock::time_point now);

// The program began cycle `cycle` (counted from 1): the switches' upsets that
// begin or end there happen now.
void Soc_Begin_Cycle(Soc_Model &model, size_t cycle);

// Answers a mailbox property message in place, as the firmware does.
void Mailbox_Property(Soc_Model &model, std::span<uint32_t> message);

// The GPFSEL registers at boot: I2C1 on GPIO 2 and 3, the serial console on
// 14 and 15, the SD card and the wireless chip on 34 to 39 and 48 to 53.
inline constexpr std::array<uint32_t, 6> GPFSEL_POWER_ON{0x00000900, 0x00012000, 0x00000000,
                                                         0x3FFFF000, 0x24000000, 0x00000924};

// The VideoCore memory the emulated firmware hands out, within the RAM of
// every board here, 512 MB the least; a fresh allocation holds this byte
// everywhere, as the firmware clears nothing.
inline constexpr uint32_t VIDEOCORE_PHYS = 0x1C000000;
inline constexpr uint32_t VIDEOCORE_SIZE = 0x100000;
inline constexpr uint8_t VIDEOCORE_LEFTOVER = 0xA5;

// The channel the strip record names, which another driver may take, and the
// bus address of that driver's control block, outside the VideoCore memory
// above.
inline constexpr int STRIP_DMA_CHANNEL = 10;
inline constexpr uint32_t FOREIGN_CONTROL_BLOCK = 0xDE000000;
