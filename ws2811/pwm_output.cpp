#include "pwm_output.h"
#include "journal_line.h"
#include "mailbox.h"
#include "monotonic_sleep.h"
#include "soc_memory.h"
#include "strip_output.h"
#include "vcio_handle.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace {

// Register poll interval.
constexpr timespec POLL_PAUSE{0, 10000};
// The PWM block runs in its own clock domain: a write to it closer than this
// to the last one may be lost, and sets STA's BERR.
constexpr timespec PWM_WRITE_SPACING{0, 10000};
// DREQ and PANIC below 7 FIFO words, the datasheet's reset values: 93 us of slack
// at 2.4 MHz before the line starves.
constexpr uint32_t PWM_DREQ_THRESHOLD = 7;
constexpr uint32_t PWM_PANIC_THRESHOLD = 7;
constexpr uint32_t PWM_DMAC_SETTING = PWM_DMAC_ENAB | PWM_PANIC_THRESHOLD << PWM_DMAC_PANIC_SHIFT |
                                      PWM_DREQ_THRESHOLD << PWM_DMAC_DREQ_SHIFT;
constexpr uint32_t DMA_PRIORITY_HIGHEST = 15;
constexpr uint32_t SERIAL_WORD_BITS = 32;
// Mapped length of each block: up to GPFSEL5, DAT2, CM_PWMDIV and DEBUG.
constexpr size_t GPIO_BLOCK_BYTES = 0x18;
constexpr size_t PWM_BLOCK_BYTES = 0x28;
constexpr size_t CM_PWM_BLOCK_BYTES = 0x08;
constexpr size_t DMA_BLOCK_BYTES = 0x24;

// The strip's settings that another user may change, compared before each frame;
// CLRF1 is write-only and left out.
constexpr uint32_t CM_CTL_SETTINGS =
    CM_CTL_SRC_MASK | CM_CTL_ENAB | CM_CTL_KILL | CM_CTL_MASH_MASK << CM_CTL_MASH_SHIFT;
constexpr uint32_t CM_DIV_SETTINGS = CM_DIV_DIVI_MASK << CM_DIV_DIVI_SHIFT | CM_DIV_DIVF_MASK;
constexpr uint32_t PWM_CTL_SETTINGS = 0xFFFF & ~PWM_CTL_CLRF1;
constexpr uint32_t PWM_DMAC_SETTINGS = PWM_DMAC_ENAB | 0xFFFF;
static_assert(Gpio_Fsel_Register(PWM0_GPIO) == GPIO_GPFSEL0 + 4, "GPIO 12 is in GPFSEL1");

constexpr char PWM_ADVICE[] = "set dtparam=audio=off in /boot/firmware/config.txt and stop any "
                              "other program that drives the PWM";
constexpr char GPIO_ADVICE[] = "stop any other program that drives GPIO 12";

// What each of STA's error flags means for the frame.
struct Pwm_Error {
    uint32_t bit;
    const char *meaning;
};
constexpr std::array<Pwm_Error, 4> PWM_ERRORS{{
    {PWM_STA_GAPO1, "a gap (the FIFO ran empty: the DMA fed it late)"},
    {PWM_STA_RERR1, "a FIFO read error"},
    {PWM_STA_WERR1, "a FIFO write error (a word lost)"},
    {PWM_STA_BERR, "a bus error (a register written while the PWM was not ready)"},
}};

constexpr uint32_t Reg(uint32_t offset) {
    return offset / sizeof(uint32_t);
}

// Each byte as its 24 output bits, most significant data bit first.
constexpr std::array<uint32_t, 256> SYMBOLS = [] {
    std::array<uint32_t, 256> symbols{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        for (int bit = 7; bit >= 0; --bit) {
            symbols[byte] = symbols[byte] << SERIAL_BITS_PER_DATA_BIT |
                            ((byte >> bit) & 1 ? SERIAL_SYMBOL_ONE : SERIAL_SYMBOL_ZERO);
        }
    }
    return symbols;
}();

uint64_t Monotonic_Us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// Polls ready() for at most bound_us; the clock is read only if the first poll
// fails.
template <typename Ready> bool Wait_For(uint64_t bound_us, Ready ready) {
    if (ready()) {
        return true;
    }
    const uint64_t deadline = Monotonic_Us() + bound_us;
    for (;;) {
        Sleep_For(POLL_PAUSE);
        if (ready()) {
            return true;
        }
        if (Monotonic_Us() >= deadline) {
            return false;
        }
    }
}

// The frame's words reach the memory before the DMA engine is started on it.
void Memory_Barrier() {
#if defined(__aarch64__)
    asm volatile("dsb sy" ::: "memory");
#elif defined(__arm__) && __ARM_ARCH >= 7
    asm volatile("dsb" ::: "memory");
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

// BUSY follows a CM_PWMCTL write only a few cycles of the clock's own domain
// later, so pause before the first poll.
bool Wait_For_Clock(volatile uint32_t *cm, bool busy) {
    Sleep_For(POLL_PAUSE);
    return Wait_For(SOC_REGISTER_BOUND_US,
                    [cm, busy] { return ((cm[Reg(CM_PWMCTL)] & CM_CTL_BUSY) != 0) == busy; });
}

bool Dma_Idle(const Pwm_Strip &strip) {
    return (strip.dma[Reg(DMA_CS)] & DMA_CS_ACTIVE) == 0;
}

// No control block, or one of ours: the kernel's DMA engine may give the channel
// to another driver, whose transfer must not be touched.
bool Own_Block(const Pwm_Strip &strip, uint32_t block) {
    return block == 0 || block == strip.bus ||
           block == strip.bus + PWM_STATUS_BLOCK_WORD * sizeof(uint32_t);
}

bool Own_Channel(const Pwm_Strip &strip) {
    return Own_Block(strip, strip.dma[Reg(DMA_CONBLK_AD)]);
}

// A write to the PWM block, then the pause it needs before the next one.
void Pwm_Write(Pwm_Strip &strip, uint32_t offset, uint32_t value) {
    strip.pwm[Reg(offset)] = value;
    Sleep_For(PWM_WRITE_SPACING);
}

// The engine's reset takes a few of its cycles; RESET itself reads 0.
void Dma_Reset(Pwm_Strip &strip) {
    strip.dma[Reg(DMA_CS)] = DMA_CS_RESET;
    Sleep_For(POLL_PAUSE);
    strip.dma[Reg(DMA_CS)] = DMA_CS_INT | DMA_CS_END;
    strip.dma[Reg(DMA_DEBUG)] = DMA_DEBUG_CLEAR_ERRORS;
}

// Refuses what this layer cannot drive; sets the clock divisor and the
// frame's size.
ws2811_return_t Check_Record(Pwm_Strip &strip, const ws2811_t &ws2811) {
    const Bcm_Soc &soc = strip.soc;
    for (int i = 0; i < RPI_PWM_CHANNELS; ++i) {
        const ws2811_channel_t &channel = ws2811.channel[i];
        // Only PWM channel 1 on GPIO 12 is supported.
        if (channel.count > 0 && (i != 0 || channel.gpionum != PWM0_GPIO)) {
            Strip_Say_Illegal_Gpio(channel, i);
            return WS2811_ERROR_ILLEGAL_GPIO;
        }
    }
    if (ws2811.dmanum < 0 || ws2811.dmanum >= soc.dma_channels ||
        ws2811.dmanum == DMA_CHANNEL_SD_CARD) {
        Say_Line(LOG_WARNING,
                 "DMA channel %d cannot drive the strip on the %s: take 10 (0 to %d, "
                 "but not 5, which the SD card uses)",
                 ws2811.dmanum, soc.name, soc.dma_channels - 1);
        return WS2811_ERROR_DMA;
    }
    strip.dmanum = ws2811.dmanum;
    strip.divisor = Pwm_Clock_Divisor(soc, ws2811.freq);
    if (strip.divisor == 0) {
        Say_Line(LOG_WARNING, "The PWM clock cannot make 3 x %u Hz from the %s's %u Hz",
                 ws2811.freq, soc.name, soc.oscillator_hz);
        return WS2811_ERROR_PWM_SETUP;
    }
    const ws2811_channel_t &channel = ws2811.channel[0];
    const size_t wire_bytes =
        static_cast<size_t>(std::max(channel.count, 0)) * Strip_Bytes_Per_Led(channel.strip_type);
    const uint32_t serial_hz = soc.oscillator_hz / strip.divisor;
    strip.frame_words = Pwm_Frame_Words(wire_bytes);
    strip.dma_words = strip.frame_words + Pwm_Reset_Words(serial_hz);
    if (strip.dma_words * sizeof(uint32_t) > DMA_LITE_MAX_LENGTH) {
        Say_Line(LOG_WARNING, "%d LEDs do not fit in one DMA transfer of at most %u bytes",
                 channel.count, DMA_LITE_MAX_LENGTH);
        return WS2811_ERROR_DMA;
    }
    strip.dma_bound_us =
        (strip.dma_words * SERIAL_WORD_BITS * 1000000 + serial_hz - 1) / serial_hz +
        SOC_REGISTER_BOUND_US;
    return WS2811_SUCCESS;
}

// The device tree must name a Raspberry Pi with the SoC of the revision code,
// with its peripherals where that SoC has them.
ws2811_return_t Check_Device_Tree(const Bcm_Soc &soc, uint32_t revision, const Strip_Paths &paths) {
    const std::optional<uint32_t> base = Soc_Read_Periph_Base(paths.soc_ranges);
    if (!base) {
        Say_Line(LOG_WARNING,
                 "No peripheral address in %s: the strip drives only a Raspberry Pi's "
                 "own SoC",
                 paths.soc_ranges);
        return WS2811_ERROR_HW_NOT_SUPPORTED;
    }
    if (*base != soc.periph_base) {
        Say_Line(LOG_WARNING,
                 "%s puts the peripherals at 0x%08x, but revision %04x is a %s with them at "
                 "0x%08x; the strip stays off",
                 paths.soc_ranges, *base, revision, soc.name, soc.periph_base);
        return WS2811_ERROR_HW_NOT_SUPPORTED;
    }
    if (!Soc_Is_Raspberry_Pi(paths.compatible, soc)) {
        Say_Line(LOG_WARNING,
                 "%s does not name a Raspberry Pi with the %s of revision %04x; the strip "
                 "stays off",
                 paths.compatible, soc.name, revision);
        return WS2811_ERROR_HW_NOT_SUPPORTED;
    }
    return WS2811_SUCCESS;
}

ws2811_return_t Open_Devices(Pwm_Strip &strip, const Strip_Paths &paths) {
    strip.mem_fd = Soc_Open_Mem(paths.mem);
    if (strip.mem_fd < 0) {
        return WS2811_ERROR_MMAP;
    }
    strip.vcio_fd = open(paths.vcio, O_RDWR | O_CLOEXEC);
    if (strip.vcio_fd < 0) {
        Say_Line(LOG_WARNING,
                 "Unable to open %s: %s; the strip needs root and the firmware's "
                 "mailbox",
                 paths.vcio, std::strerror(errno));
        return WS2811_ERROR_MAILBOX_DEVICE;
    }
    char buffer[PATH_MAX];
    const char *handle_path =
        paths.vcio_handle != nullptr ? paths.vcio_handle : Vcio_Handle_Path(buffer, sizeof buffer);
    strip.handle_fd = Vcio_Handle_Claim(handle_path, strip.vcio_fd);
    return strip.handle_fd == VCIO_HANDLE_HELD ? WS2811_ERROR_PWM_SETUP : WS2811_SUCCESS;
}

// Zeroes it all, as the firmware hands memory out as it was left, then writes the
// two control blocks.
ws2811_return_t Take_Memory(Pwm_Strip &strip, const Strip_Paths &paths) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = (PWM_FIRST_FRAME_WORD + strip.dma_words) * sizeof(uint32_t);
    strip.memory_bytes = (bytes + page - 1) / page * page;
    strip.handle = Mailbox_Allocate(strip.vcio_fd, static_cast<uint32_t>(strip.memory_bytes),
                                    static_cast<uint32_t>(page), strip.soc.mem_flags);
    if (strip.handle == 0) {
        Say_Line(LOG_WARNING,
                 "The firmware did not give the strip %zu bytes of memory; reboot to free "
                 "what other programs left allocated",
                 strip.memory_bytes);
        return WS2811_ERROR_OUT_OF_MEMORY;
    }
    Vcio_Handle_Record(strip.handle_fd, strip.handle);
    strip.bus = Mailbox_Lock(strip.vcio_fd, strip.handle);
    if (strip.bus == 0) {
        Say_Line(LOG_WARNING, "The firmware did not lock the strip's memory; reboot to free what "
                              "other programs left allocated");
        return WS2811_ERROR_MEM_LOCK;
    }
    strip.memory = Soc_Map(strip.mem_fd, Bcm_Bus_To_Phys(strip.bus), strip.memory_bytes);
    if (strip.memory == nullptr) {
        Say_Line(LOG_WARNING,
                 "Unable to map the strip's memory at 0x%08x through %s: %s; the kernel "
                 "must allow /dev/mem (no iomem=strict)",
                 Bcm_Bus_To_Phys(strip.bus), paths.mem, std::strerror(errno));
        return WS2811_ERROR_MMAP;
    }
    for (size_t i = 0; i < strip.memory_bytes / sizeof(uint32_t); ++i) {
        strip.memory[i] = 0;
    }
    const auto bus_of = [&strip](size_t word) {
        return strip.bus + static_cast<uint32_t>(word * sizeof(uint32_t));
    };
    volatile uint32_t *frame = strip.memory;
    frame[Reg(offsetof(Dma_Control_Block, ti))] =
        DMA_TI_NO_WIDE_BURSTS | DMA_TI_PERMAP_PWM << DMA_TI_PERMAP_SHIFT | DMA_TI_SRC_INC |
        DMA_TI_DEST_DREQ | DMA_TI_WAIT_RESP;
    frame[Reg(offsetof(Dma_Control_Block, source_ad))] = bus_of(PWM_FIRST_FRAME_WORD);
    frame[Reg(offsetof(Dma_Control_Block, dest_ad))] = PWM_FIF1_BUS;
    frame[Reg(offsetof(Dma_Control_Block, txfr_len))] =
        static_cast<uint32_t>(strip.dma_words * sizeof(uint32_t));
    frame[Reg(offsetof(Dma_Control_Block, nextconbk))] = bus_of(PWM_STATUS_BLOCK_WORD);
    // One word, unpaced, as soon as the frame's last word is in the FIFO.
    volatile uint32_t *status = strip.memory + PWM_STATUS_BLOCK_WORD;
    status[Reg(offsetof(Dma_Control_Block, ti))] = DMA_TI_NO_WIDE_BURSTS | DMA_TI_WAIT_RESP;
    status[Reg(offsetof(Dma_Control_Block, source_ad))] = PWM_STA_BUS;
    status[Reg(offsetof(Dma_Control_Block, dest_ad))] = bus_of(PWM_STATUS_COPY_WORD);
    status[Reg(offsetof(Dma_Control_Block, txfr_len))] = sizeof(uint32_t);
    return WS2811_SUCCESS;
}

// One block after the other; the first that fails ends it.
ws2811_return_t Map_Registers(Pwm_Strip &strip, const Strip_Paths &paths) {
    const uint32_t base = strip.soc.periph_base;
    strip.gpio = Soc_Map(strip.mem_fd, base + GPIO_OFFSET, GPIO_BLOCK_BYTES);
    if (strip.gpio != nullptr) {
        strip.pwm = Soc_Map(strip.mem_fd, base + PWM_OFFSET, PWM_BLOCK_BYTES);
    }
    if (strip.pwm != nullptr) {
        strip.cm_pwm = Soc_Map(strip.mem_fd, base + CM_PWM_OFFSET, CM_PWM_BLOCK_BYTES);
    }
    if (strip.cm_pwm != nullptr) {
        strip.dma = Soc_Map(strip.mem_fd, base + Dma_Channel_Offset(strip.dmanum), DMA_BLOCK_BYTES);
    }
    if (strip.dma == nullptr) {
        Say_Line(LOG_WARNING,
                 "Unable to map the %s's registers at 0x%08x through %s: %s; the kernel "
                 "must allow /dev/mem (no iomem=strict)",
                 strip.soc.name, base, paths.mem, std::strerror(errno));
        return WS2811_ERROR_MAP_REGISTERS;
    }
    return WS2811_SUCCESS;
}

// KILL, wait for BUSY to clear, set DIVI, then SRC and ENAB: the datasheet's
// order, never a change while BUSY. nullptr, or why the clock would not run.
const char *Start_Clock(Pwm_Strip &strip) {
    volatile uint32_t *cm = strip.cm_pwm;
    cm[Reg(CM_PWMCTL)] = CM_PASSWD | CM_CTL_KILL;
    if (!Wait_For_Clock(cm, false)) {
        return "The PWM clock does not stop: another program holds the PWM; stop it, and set "
               "dtparam=audio=off in /boot/firmware/config.txt";
    }
    cm[Reg(CM_PWMDIV)] = CM_PASSWD | strip.divisor << CM_DIV_DIVI_SHIFT;
    cm[Reg(CM_PWMCTL)] = CM_PASSWD | CM_CTL_SRC_OSC;
    cm[Reg(CM_PWMCTL)] = CM_PASSWD | CM_CTL_SRC_OSC | CM_CTL_ENAB;
    if (!Wait_For_Clock(cm, true)) {
        return "The PWM clock does not start: set dtparam=audio=off in "
               "/boot/firmware/config.txt, and stop any other program that drives the PWM";
    }
    return nullptr;
}

// DMAC then CTL, only while the clock runs: the block ignores writes without it.
void Stop_Pwm(Pwm_Strip &strip) {
    if ((strip.cm_pwm[Reg(CM_PWMCTL)] & CM_CTL_BUSY) != 0) {
        Pwm_Write(strip, PWM_DMAC, 0);
        Pwm_Write(strip, PWM_CTL, 0);
    }
}

// Channel 1 serializes 32-bit words from the FIFO (CLRF1 first) that DMA fills;
// then STA errors from the set-up are cleared. Needs the clock running.
void Start_Pwm(Pwm_Strip &strip) {
    Pwm_Write(strip, PWM_RNG1, SERIAL_WORD_BITS);
    Pwm_Write(strip, PWM_CTL, PWM_CTL_CLRF1);
    Pwm_Write(strip, PWM_DMAC, PWM_DMAC_SETTING);
    Pwm_Write(strip, PWM_CTL, strip.pwm_ctl);
    Pwm_Write(strip, PWM_STA, PWM_STA_ERRORS);
}

// GPIO 12's three bits alone: the register also holds the SPI and serial
// console pins.
void Gpio_To_Pwm(Pwm_Strip &strip) {
    volatile uint32_t &fsel = strip.gpio[Reg(Gpio_Fsel_Register(PWM0_GPIO))];
    const uint32_t shift = Gpio_Fsel_Shift(PWM0_GPIO);
    fsel = (fsel & ~(GPIO_FSEL_MASK << shift)) | PWM0_GPIO_FSEL << shift;
}

// Sets up clock, PWM and GPIO 12 over whatever another user left; nullptr, or why
// the clock would not run.
const char *Set_Up(Pwm_Strip &strip) {
    Stop_Pwm(strip);
    if (const char *failure = Start_Clock(strip)) {
        return failure;
    }
    Start_Pwm(strip);
    Gpio_To_Pwm(strip);
    return nullptr;
}

// The registers the strip sets, compared before each frame.
void Note_Kept_Registers(Pwm_Strip &strip) {
    const uint32_t shift = Gpio_Fsel_Shift(PWM0_GPIO);
    strip.kept = {{
        {"The PWM clock", "CM_PWMCTL", &strip.cm_pwm[Reg(CM_PWMCTL)], CM_CTL_SETTINGS,
         CM_CTL_SRC_OSC | CM_CTL_ENAB, PWM_ADVICE},
        {"The PWM clock", "CM_PWMDIV", &strip.cm_pwm[Reg(CM_PWMDIV)], CM_DIV_SETTINGS,
         strip.divisor << CM_DIV_DIVI_SHIFT, PWM_ADVICE},
        {"GPIO 12's function", "GPFSEL1", &strip.gpio[Reg(Gpio_Fsel_Register(PWM0_GPIO))],
         GPIO_FSEL_MASK << shift, PWM0_GPIO_FSEL << shift, GPIO_ADVICE},
        {"The PWM", "CTL", &strip.pwm[Reg(PWM_CTL)], PWM_CTL_SETTINGS, strip.pwm_ctl, PWM_ADVICE},
        {"The PWM", "RNG1", &strip.pwm[Reg(PWM_RNG1)], ~0u, SERIAL_WORD_BITS, PWM_ADVICE},
        {"The PWM", "DMAC", &strip.pwm[Reg(PWM_DMAC)], PWM_DMAC_SETTINGS, PWM_DMAC_SETTING,
         PWM_ADVICE},
    }};
}

// STA as copied after the last frame, plus WERR1 and BERR since. GAPO1 and RERR1
// only from the copy: the FIFO runs empty after every frame.
uint32_t Pwm_Status_Seen(const Pwm_Strip &strip, uint32_t status) {
    return strip.memory[PWM_STATUS_COPY_WORD] | (status & (PWM_STA_WERR1 | PWM_STA_BERR));
}

void Tell_Pwm_Errors(uint32_t seen) {
    char meanings[256] = "";
    size_t length = 0;
    for (const Pwm_Error &error : PWM_ERRORS) {
        if ((seen & error.bit) != 0) {
            length +=
                static_cast<size_t>(std::snprintf(meanings + length, sizeof meanings - length,
                                                  "%s%s", length > 0 ? ", " : "", error.meaning));
        }
    }
    Say_Line(LOG_WARNING,
             "PWM STA 0x%08x after the last frame: %s; the LEDs may show that frame wrong, "
             "and the next one goes out as usual",
             seen, meanings);
}

// At most once in PWM_TAKEN_TELL_US, however often it is taken.
void Tell_Taken(Pwm_Strip &strip, const Pwm_Kept_Register &kept, uint32_t value) {
    const uint64_t now = Monotonic_Us();
    if (strip.taken_told_us && now - *strip.taken_told_us < PWM_TAKEN_TELL_US) {
        return;
    }
    strip.taken_told_us = now;
    Say_Line(LOG_WARNING,
             "%s was changed by another user (%s 0x%08x, the strip's 0x%08x): %s; the strip "
             "sets it up again",
             kept.what, kept.name, value, (value & ~kept.mask) | kept.value, kept.advice);
}

void Give_Back_Memory(Pwm_Strip &strip) {
    Vcio_Handle_Forget(strip.handle_fd);
    if (strip.bus != 0) {
        Mailbox_Unlock(strip.vcio_fd, strip.handle);
        strip.bus = 0;
    }
    if (strip.handle != 0) {
        Mailbox_Release(strip.vcio_fd, strip.handle);
        strip.handle = 0;
    }
}

} // namespace

uint32_t Pwm_Clock_Divisor(const Bcm_Soc &soc, uint32_t freq) {
    const uint64_t serial_hz = uint64_t{SERIAL_BITS_PER_DATA_BIT} * freq;
    const uint64_t divisor = serial_hz == 0 ? 0 : soc.oscillator_hz / serial_hz;
    return divisor <= CM_DIV_DIVI_MASK ? static_cast<uint32_t>(divisor) : 0;
}

size_t Pwm_Frame_Words(size_t wire_bytes) {
    return (wire_bytes * 8 * SERIAL_BITS_PER_DATA_BIT + SERIAL_WORD_BITS - 1) / SERIAL_WORD_BITS;
}

size_t Pwm_Reset_Words(uint32_t serial_hz) {
    const uint64_t bits = (STRIP_LATCH_US * serial_hz + 999999) / 1000000;
    return static_cast<size_t>((bits + SERIAL_WORD_BITS - 1) / SERIAL_WORD_BITS);
}

void Pwm_Encode(std::span<const uint8_t> wire, std::span<uint32_t> words) {
    // Bits not yet in a word sit at the bottom of pending, at most 31 of them.
    uint64_t pending = 0;
    uint32_t bits = 0;
    size_t word = 0;
    for (const uint8_t byte : wire) {
        pending = pending << 24 | SYMBOLS[byte];
        bits += 24;
        if (bits >= SERIAL_WORD_BITS) {
            bits -= SERIAL_WORD_BITS;
            words[word++] = static_cast<uint32_t>(pending >> bits);
        }
    }
    if (bits > 0) {
        words[word] = static_cast<uint32_t>(pending << (SERIAL_WORD_BITS - bits));
    }
}

ws2811_return_t Pwm_Open(Pwm_Strip &strip, const ws2811_t &ws2811, const Bcm_Soc &soc,
                         uint32_t revision, const Strip_Paths &paths) {
    strip = Pwm_Strip{};
    strip.soc = soc;
    ws2811_return_t result = Check_Record(strip, ws2811);
    if (result == WS2811_SUCCESS) {
        result = Check_Device_Tree(soc, revision, paths);
    }
    if (result != WS2811_SUCCESS) {
        return result;
    }
    // One word more: no zero-sized allocation for a strip of no LEDs.
    strip.frame = static_cast<uint32_t *>(std::calloc(strip.frame_words + 1, sizeof(uint32_t)));
    if (strip.frame == nullptr) {
        return WS2811_ERROR_OUT_OF_MEMORY;
    }
    result = Open_Devices(strip, paths);
    if (result == WS2811_SUCCESS) {
        result = Take_Memory(strip, paths);
    }
    if (result == WS2811_SUCCESS) {
        result = Map_Registers(strip, paths);
    }
    // A control block left on the channel, even a paused one, is another's.
    if (result == WS2811_SUCCESS && (!Dma_Idle(strip) || strip.dma[Reg(DMA_CONBLK_AD)] != 0)) {
        Say_Line(LOG_WARNING,
                 "DMA channel %d is running already: another program or driver uses it; "
                 "stop it",
                 strip.dmanum);
        result = WS2811_ERROR_DMA;
    }
    if (result == WS2811_SUCCESS) {
        // POLA1 inverts the output, the rest between frames included.
        strip.pwm_ctl = PWM_CTL_PWEN1 | PWM_CTL_MODE1 | PWM_CTL_USEF1 |
                        (ws2811.channel[0].invert != 0 ? PWM_CTL_POLA1 : 0);
        if (const char *failure = Set_Up(strip)) {
            Say_Line(LOG_WARNING, "%s", failure);
            result = WS2811_ERROR_PWM_SETUP;
        }
    }
    if (result != WS2811_SUCCESS) {
        Pwm_Close(strip);
        return result;
    }
    Note_Kept_Registers(strip);
    Dma_Reset(strip);
    strip.running = true;
    return WS2811_SUCCESS;
}

ws2811_return_t Pwm_Wait_Frame(Pwm_Strip &strip) {
    volatile uint32_t *dma = strip.dma;
    const bool ended = Wait_For(strip.dma_bound_us, [&strip, dma] {
        return (dma[Reg(DMA_CS)] & (DMA_CS_ACTIVE | DMA_CS_ERROR)) != DMA_CS_ACTIVE ||
               !Own_Channel(strip);
    });
    if (!Own_Channel(strip)) {
        return WS2811_SUCCESS; // Pwm_Check_Before_Frame tells it
    }
    if ((dma[Reg(DMA_CS)] & DMA_CS_ERROR) != 0) {
        Say_Line(LOG_WARNING, "DMA Error: %08x", dma[Reg(DMA_DEBUG)]);
    } else if (!ended) {
        Say_Line(LOG_WARNING,
                 "DMA channel %d did not finish the last frame: the PWM stopped taking "
                 "data; set dtparam=audio=off, and stop any other program that drives "
                 "the PWM",
                 strip.dmanum);
    } else {
        return WS2811_SUCCESS;
    }
    Dma_Reset(strip);
    return WS2811_ERROR_DMA;
}

ws2811_return_t Pwm_Check_Before_Frame(Pwm_Strip &strip) {
    const uint32_t block = strip.dma[Reg(DMA_CONBLK_AD)];
    if (!Own_Block(strip, block)) {
        if (!strip.foreign_dma_told) {
            Say_Line(LOG_WARNING,
                     "DMA channel %d runs a control block at 0x%08x that is not the strip's: "
                     "another driver uses the channel; the strip sends no frame until it "
                     "is idle",
                     strip.dmanum, block);
            strip.foreign_dma_told = true;
        }
        return WS2811_ERROR_DMA;
    }
    strip.foreign_dma_told = false;
    const uint32_t status = strip.pwm[Reg(PWM_STA)];
    const uint32_t seen = Pwm_Status_Seen(strip, status);
    const bool errors = (seen & PWM_STA_ERRORS) != 0;
    if (errors && !strip.pwm_errors_told) {
        Tell_Pwm_Errors(seen);
    }
    strip.pwm_errors_told = errors;
    for (const Pwm_Kept_Register &kept : strip.kept) {
        const uint32_t value = *kept.reg;
        if ((value & kept.mask) != kept.value) {
            Tell_Taken(strip, kept, value);
            return Set_Up(strip) == nullptr ? WS2811_SUCCESS : WS2811_ERROR_PWM_SETUP;
        }
    }
    // Clear all flags regardless: the FIFO empties just after the DMA ends, and
    // that gap would show in the next frame's copy. No write spacing needed: the
    // last PWM write was a frame ago.
    strip.pwm[Reg(PWM_STA)] = PWM_STA_ERRORS;
    return WS2811_SUCCESS;
}

void Pwm_Start_Frame(Pwm_Strip &strip) {
    volatile uint32_t *words = strip.memory + PWM_FIRST_FRAME_WORD;
    for (size_t i = 0; i < strip.frame_words; ++i) {
        words[i] = strip.frame[i];
    }
    strip.memory[PWM_STATUS_COPY_WORD] = 0;
    Memory_Barrier();
    volatile uint32_t *dma = strip.dma;
    dma[Reg(DMA_CS)] = DMA_CS_END;
    dma[Reg(DMA_CONBLK_AD)] = strip.bus;
    dma[Reg(DMA_CS)] = DMA_CS_WAIT_FOR_OUTSTANDING_WRITES |
                       DMA_PRIORITY_HIGHEST << DMA_CS_PANIC_PRIORITY_SHIFT |
                       DMA_PRIORITY_HIGHEST << DMA_CS_PRIORITY_SHIFT | DMA_CS_ACTIVE;
}

void Pwm_Give_Back(Pwm_Strip &strip) {
    if (strip.running) {
        // Busy-wait: Sleep_For exits when the kernel refuses to sleep, which a
        // signal handler must not do.
        const uint64_t deadline = Monotonic_Us() + strip.dma_bound_us;
        while (!Dma_Idle(strip) && Own_Channel(strip) && Monotonic_Us() < deadline) {
        }
        if (Own_Channel(strip)) {
            strip.dma[Reg(DMA_CS)] = DMA_CS_RESET;
        }
    }
    Give_Back_Memory(strip);
}

void Pwm_Close(Pwm_Strip &strip) {
    if (strip.running) {
        Wait_For(strip.dma_bound_us, [&strip] { return Dma_Idle(strip) || !Own_Channel(strip); });
        if (Own_Channel(strip)) {
            Dma_Reset(strip);
        }
        Stop_Pwm(strip);
        volatile uint32_t *cm = strip.cm_pwm;
        cm[Reg(CM_PWMCTL)] = CM_PASSWD | CM_CTL_KILL;
        Wait_For_Clock(cm, false);
        strip.running = false;
    }
    Give_Back_Memory(strip);
    if (strip.memory != nullptr) {
        Soc_Unmap(strip.memory, strip.memory_bytes);
    }
    const std::array<std::pair<volatile uint32_t *, size_t>, 4> blocks{{
        {strip.gpio, GPIO_BLOCK_BYTES},
        {strip.pwm, PWM_BLOCK_BYTES},
        {strip.cm_pwm, CM_PWM_BLOCK_BYTES},
        {strip.dma, DMA_BLOCK_BYTES},
    }};
    for (const auto &[registers, bytes] : blocks) {
        if (registers != nullptr) {
            Soc_Unmap(registers, bytes);
        }
    }
    for (const int fd : {strip.mem_fd, strip.vcio_fd, strip.handle_fd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    std::free(strip.frame);
    strip = Pwm_Strip{};
}
