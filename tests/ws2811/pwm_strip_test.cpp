// The strip on a Raspberry Pi 1 to 4, on a fake SoC: /dev/mem is a sparse
// temporary file that the layer maps, the mailbox ioctl is caught at link
// time (-Wl,--wrap=ioctl), and a small model of the clock and the DMA runs
// whenever the layer pauses between two looks at a register
// (-Wl,--wrap=clock_nanosleep), as the hardware moves on while it waits.
#include "bcm_peripherals.h"
#include "descriptors.h"
#include "program_record.h"
#include "pwm_clock.h"
#include "pwm_encoding.h"
#include "pwm_output.h"
#include "strip_output.h"
#include "vcio_handle.h"
#include "ws2811.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int __real_ioctl(int fd, unsigned long request, ...);
extern "C" int __real_clock_nanosleep(clockid_t clock, int flags, const timespec *request,
                                      timespec *remain);
extern "C" int __real_clock_gettime(clockid_t clock, timespec *time);

namespace {

// Where the fake firmware's memory is, below every SoC's peripherals.
constexpr uint32_t VC_PHYS = 0x1F000000;
constexpr uint32_t VC_BYTES = 0x10000;
// The PWM clock's divisor before the layer sets its own, and the PWM as the
// audio leaves it: PWEN1, USEF1, PWEN2, USEF2.
constexpr uint32_t OLD_DIV = 0x00005000;
constexpr uint32_t AUDIO_CTL = 0x00002121;
// What the firmware's memory holds when handed out: it clears nothing.
constexpr uint8_t VC_LEFTOVER = 0xA5;

struct Mailbox_Call {
    uint32_t tag;
    std::vector<uint32_t> values;
    bool operator==(const Mailbox_Call &) const = default;
};

void PrintTo(const Mailbox_Call &call, std::ostream *os) {
    *os << std::hex << "tag 0x" << call.tag;
    for (uint32_t value : call.values) {
        *os << " 0x" << value;
    }
}

Mailbox_Call Allocate(uint32_t flags) {
    return {MBOX_TAG_ALLOCATE, {4096, 4096, flags}};
}
Mailbox_Call Lock(uint32_t handle) {
    return {MBOX_TAG_LOCK, {handle}};
}
Mailbox_Call Unlock(uint32_t handle) {
    return {MBOX_TAG_UNLOCK, {handle}};
}
Mailbox_Call Release(uint32_t handle) {
    return {MBOX_TAG_RELEASE, {handle}};
}

// A write to the PWM block as the fake saw it at a pause of the layer's.
struct Pwm_Write_Seen {
    uint32_t reg;
    uint32_t value;
    bool clock_ran; // at the last pause and at this one
    int pause;      // the pause that ended with it seen, counted from 1
    bool operator==(const Pwm_Write_Seen &) const = default;
};

void PrintTo(const Pwm_Write_Seen &write, std::ostream *os) {
    *os << std::hex << "reg 0x" << write.reg << " = 0x" << write.value
        << (write.clock_ran ? "" : " without the clock") << std::dec << " at pause " << write.pause;
}

// The PWM registers the fake follows, in the order it looks at them.
constexpr std::array<uint32_t, 4> PWM_WRITTEN{PWM_CTL, PWM_RNG1, PWM_DMAC, PWM_STA};

// The firmware behind /dev/vcio, and the hardware behind /dev/mem.
struct Fake_Soc {
    bool active = false;
    std::vector<Mailbox_Call> calls;
    uint32_t refuse_tag = 0; // answered with an error
    uint32_t next_handle = 1;
    uint32_t bus_alias = 0;
    int report_fd = -1; // where unlock and release are written as they come, for a child
    int mem_fd = -1;    // the test's own descriptor of the /dev/mem file
    uint32_t periph_base = 0;
    int dmanum = 10;
    bool clock_never_busy = false;
    bool clock_never_stops = false;
    bool dma_never_ends = false;
    // What the model last saw of the clock, and whether DIV ever changed
    // while it ran.
    uint32_t last_div = 0;
    bool last_busy = false;
    bool div_changed_while_busy = false;
    int mmap_calls = 0;
    int mmap_fails_at = 0; // this call, counted from 1, fails with EPERM
    // The PWM block: what the fake last left in CTL, RNG1, DMAC and STA, the
    // writes it saw, and STA's error flags.
    std::array<uint32_t, PWM_WRITTEN.size()> pwm_left{};
    std::vector<Pwm_Write_Seen> pwm_writes;
    uint32_t pwm_errors = 0;
    int pauses = 0;
    long shortest_pause_ns = 1000000000;
    // STA as the DMA copies it behind each frame, and the flags the PWM sets
    // after it besides the gap of its empty FIFO.
    uint32_t frame_status = 0;
    uint32_t status_after = 0;
    // The layer's CM_PWMDIV divisor; a frame that started with the clock, the
    // PWM or GPIO 12 not as the layer sets them.
    uint32_t divisor_setting = 0;
    bool transfer_seen = false;
    bool frame_on_other_setting = false;
    time_t clock_offset_s = 0; // added to the monotonic clock
};
Fake_Soc fake;

uint32_t Peek(uint32_t phys) {
    uint32_t value = 0;
    EXPECT_EQ(pread(fake.mem_fd, &value, sizeof value, phys), 4);
    return value;
}

void Poke(uint32_t phys, uint32_t value) {
    EXPECT_EQ(pwrite(fake.mem_fd, &value, sizeof value, phys), 4);
}

uint32_t Periph(uint32_t offset) {
    return fake.periph_base + offset;
}

uint32_t Dma_Reg(uint32_t reg) {
    return Periph(Dma_Channel_Offset(fake.dmanum) + reg);
}

uint32_t Pwm_Reg(uint32_t reg) {
    return Periph(PWM_OFFSET + reg);
}

uint32_t Strip_Bus() {
    return fake.bus_alias | VC_PHYS;
}

// Whether the clock, the PWM and GPIO 12 are as the layer sets them.
bool As_Set() {
    const uint32_t gpio_12 = (Peek(Periph(GPIO_OFFSET + 4)) >> 6) & GPIO_FSEL_MASK;
    return (Peek(Periph(CM_PWM_OFFSET + CM_PWMCTL)) & 0x63F) == 0x11 &&
           (Peek(Periph(CM_PWM_OFFSET + CM_PWMDIV)) & 0xFFFFFF) == fake.divisor_setting &&
           Peek(Pwm_Reg(PWM_CTL)) == 0x23 && Peek(Pwm_Reg(PWM_RNG1)) == 32 &&
           Peek(Pwm_Reg(PWM_DMAC)) == 0x80000707 && gpio_12 == GPIO_FSEL_ALT0;
}

// The chain's second block, when it copies STA: where to.
std::optional<uint32_t> Status_Copy() {
    const uint32_t next = Peek(VC_PHYS + offsetof(Dma_Control_Block, nextconbk));
    if (next == 0 ||
        Peek(Bcm_Bus_To_Phys(next) + offsetof(Dma_Control_Block, source_ad)) != PWM_STA_BUS) {
        return std::nullopt;
    }
    return Bcm_Bus_To_Phys(Peek(Bcm_Bus_To_Phys(next) + offsetof(Dma_Control_Block, dest_ad)));
}

// The writes to the PWM since the last pause. CLRF1 reads 0, STA's error
// flags clear where a 1 is written.
void Step_Pwm(bool clock_ran) {
    ++fake.pauses;
    for (size_t i = 0; i < PWM_WRITTEN.size(); ++i) {
        const uint32_t reg = PWM_WRITTEN[i];
        const uint32_t value = Peek(Pwm_Reg(reg));
        if (value == fake.pwm_left[i]) {
            continue;
        }
        fake.pwm_writes.push_back({reg, value, clock_ran && fake.last_busy, fake.pauses});
        fake.pwm_left[i] = reg == PWM_CTL ? value & ~PWM_CTL_CLRF1 : value;
        Poke(Pwm_Reg(reg), fake.pwm_left[i]);
        if (reg == PWM_STA) {
            fake.pwm_errors &= ~(value & PWM_STA_ERRORS);
        }
    }
}

void Leave_Pwm(uint32_t reg, uint32_t value) {
    const auto i = static_cast<size_t>(std::find(PWM_WRITTEN.begin(), PWM_WRITTEN.end(), reg) -
                                       PWM_WRITTEN.begin());
    fake.pwm_left[i] = value;
    Poke(Pwm_Reg(reg), value);
}

// What the hardware did while the layer paused: the clock is BUSY while
// enabled (a divisor changed meanwhile is a glitch); the PWM takes its
// writes; the DMA sends the layer's frame, copies STA behind it and ends,
// and the FIFO runs empty after it. Another driver's transfer runs on.
void Step_Hardware() {
    const uint32_t div = Peek(Periph(CM_PWM_OFFSET + CM_PWMDIV));
    fake.div_changed_while_busy |= div != fake.last_div && fake.last_busy;
    fake.last_div = div;
    uint32_t ctl = Peek(Periph(CM_PWM_OFFSET + CM_PWMCTL));
    const bool enabled = (ctl & CM_CTL_ENAB) != 0 && (ctl & CM_CTL_KILL) == 0;
    const bool clock_ran = fake.last_busy;
    fake.last_busy = fake.clock_never_stops || (enabled && !fake.clock_never_busy);
    ctl = fake.last_busy ? ctl | CM_CTL_BUSY : ctl & ~CM_CTL_BUSY;
    Poke(Periph(CM_PWM_OFFSET + CM_PWMCTL), ctl);
    Step_Pwm(clock_ran);
    const uint32_t cs = Peek(Dma_Reg(DMA_CS));
    if ((cs & DMA_CS_ACTIVE) != 0 && Peek(Dma_Reg(DMA_CONBLK_AD)) == Strip_Bus()) {
        if (!fake.transfer_seen) {
            fake.frame_on_other_setting |= !As_Set();
            fake.transfer_seen = true;
        }
        if (!fake.dma_never_ends) {
            if (const auto copy = Status_Copy()) {
                Poke(*copy, fake.frame_status);
            }
            Poke(Dma_Reg(DMA_CS), (cs & ~DMA_CS_ACTIVE) | DMA_CS_END);
            Poke(Dma_Reg(DMA_CONBLK_AD), 0);
            fake.pwm_errors |= PWM_STA_GAPO1 | fake.status_after;
            fake.transfer_seen = false;
        }
    }
    Leave_Pwm(PWM_STA, fake.pwm_errors | PWM_STA_EMPT1);
}

std::string File_Text(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void Write_File(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// How many of this process's mappings are of the file.
int Mappings_Of(const std::string &path) {
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
        count += line.ends_with(" " + path) ? 1 : 0;
    }
    return count;
}

std::vector<uint8_t> Cells(std::initializer_list<uint32_t> cells) {
    std::vector<uint8_t> bytes;
    for (uint32_t cell : cells) {
        bytes.insert(bytes.end(),
                     {static_cast<uint8_t>(cell >> 24), static_cast<uint8_t>(cell >> 16),
                      static_cast<uint8_t>(cell >> 8), static_cast<uint8_t>(cell)});
    }
    return bytes;
}

// One board as its kernel and firmware show it, with what the layer must
// make of it.
struct Soc_Board {
    const char *name;
    const char *revision;
    std::vector<uint8_t> ranges; // the soc node's ranges, as the kernel has them
    std::string compatible;      // NUL-separated
    uint32_t periph_base;
    uint32_t bus_alias; // of the fake firmware's memory
    uint32_t mem_flags;
    uint32_t cm_pwmdiv;    // PASSWD | DIVI << 12
    uint32_t txfr_len;     // six LEDs and the reset
    uint32_t txfr_len_one; // one LED and the reset
    uint32_t type;
    const char *desc;
};

void PrintTo(const Soc_Board &board, std::ostream *os) {
    *os << board.name;
}

using namespace std::string_literals;

// 19.2 MHz / 8 = 2.4 MHz: 23 reset words (736 bits, 307 us); 54 MHz / 22:
// 24 (768 bits, 313 us). Six LEDs are 432 bits, 14 words; one LED 3.
const Soc_Board PI_1_B_PLUS{"Pi1BPlus",
                            "0010",
                            Cells({0x7E000000, 0x20000000, 0x01000000}),
                            "raspberrypi,model-b-plus\0brcm,bcm2835\0"s,
                            0x20000000,
                            0x40000000,
                            0xC,
                            0x5A008000,
                            148,
                            104,
                            RPI_HWVER_TYPE_PI1,
                            "Raspberry Pi Model B+"};
const Soc_Board PI_3_B{
    "Pi3B",
    "a02082",
    Cells({0x7E000000, 0x3F000000, 0x01000000, 0x40000000, 0x40000000, 0x00001000}),
    "raspberrypi,3-model-b\0brcm,bcm2837\0"s,
    0x3F000000,
    0xC0000000,
    0x4,
    0x5A008000,
    148,
    104,
    RPI_HWVER_TYPE_PI2,
    "Raspberry Pi 3 Model B"};
const Soc_Board PI_4_B{
    "Pi4B",
    "c03114",
    Cells({0x7E000000, 0x0, 0xFE000000, 0x01800000, 0x7C000000, 0x0, 0xFC000000, 0x02000000}),
    "raspberrypi,4-model-b\0brcm,bcm2711\0"s,
    0xFE000000,
    0xC0000000,
    0x4,
    0x5A016000,
    152,
    108,
    RPI_HWVER_TYPE_PI4,
    "Raspberry Pi 4 Model B"};

// A board's files in a directory of the test's own; every path the layer
// opens points into it.
class Soc_Files {
  public:
    explicit Soc_Files(const Soc_Board &board) : board_(board) {
        char dir[] = "/tmp/coolboard-soc-XXXXXX";
        dir_ = mkdtemp(dir);
        cpuinfo = dir_ + "/cpuinfo";
        ranges = dir_ + "/ranges";
        compatible = dir_ + "/compatible";
        mem = dir_ + "/mem";
        vcio = dir_ + "/vcio";
        handle = dir_ + "/vcio-handle";
        Write_File(cpuinfo, "Hardware\t: BCM2835\nRevision\t: "s + board.revision + "\n");
        Write_File(ranges, std::string(board.ranges.begin(), board.ranges.end()));
        Write_File(compatible, board.compatible);
        Write_File(vcio, "");
        // Sparse: the firmware's memory and the peripherals, nothing between.
        const int fd = open(mem.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(board.periph_base) + 0x01000000), 0);
        const std::vector<uint8_t> leftover(VC_BYTES, VC_LEFTOVER);
        EXPECT_EQ(pwrite(fd, leftover.data(), leftover.size(), VC_PHYS),
                  static_cast<ssize_t>(leftover.size()));
        fake = Fake_Soc{};
        fake.mem_fd = fd;
        fake.periph_base = board.periph_base;
        fake.bus_alias = board.bus_alias;
        fake.active = true;
        // GPFSEL0 with I2C on GPIO 2 and 3; GPFSEL1 a pattern that shows any
        // other pin's bits changed.
        Poke(Periph(GPIO_OFFSET + GPIO_GPFSEL0), 0x00000900);
        Poke(Periph(GPIO_OFFSET + GPIO_GPFSEL0 + 4), 0x2AAAAAAA);
        // The PWM clock running from the oscillator, and the PWM, as the
        // audio leaves them: both channels in PWM mode from the FIFO, which
        // has run empty.
        Poke(Periph(CM_PWM_OFFSET + CM_PWMCTL), CM_CTL_BUSY | CM_CTL_ENAB | CM_CTL_SRC_OSC);
        Poke(Periph(CM_PWM_OFFSET + CM_PWMDIV), OLD_DIV);
        fake.last_div = OLD_DIV;
        fake.last_busy = true;
        Leave_Pwm(PWM_CTL, AUDIO_CTL);
        Leave_Pwm(PWM_RNG1, 0x1000);
        Leave_Pwm(PWM_DMAC, 0x80000707);
        fake.pwm_errors = PWM_STA_GAPO1;
        Leave_Pwm(PWM_STA, PWM_STA_EMPT1 | PWM_STA_GAPO1);
        fake.divisor_setting = board.cm_pwmdiv & 0xFFFFFF;
        Use();
    }
    ~Soc_Files() {
        fake.active = false;
        close(fake.mem_fd);
        for (const std::string &path : {cpuinfo, ranges, compatible, mem, vcio, handle}) {
            unlink(path.c_str());
        }
        rmdir(dir_.c_str());
        // Nothing the layer may open is left pointing anywhere.
        Strip_Use_Paths({"/nonexistent/cpuinfo", "/nonexistent/leds0", "/nonexistent/ranges",
                         "/nonexistent/compatible", "/nonexistent/mem", "/nonexistent/vcio",
                         "/nonexistent/vcio-handle"});
    }
    Soc_Files(const Soc_Files &) = delete;
    Soc_Files &operator=(const Soc_Files &) = delete;

    void Use() const {
        Strip_Use_Paths({cpuinfo.c_str(), "/nonexistent/leds0", ranges.c_str(), compatible.c_str(),
                         mem.c_str(), vcio.c_str(), handle.c_str()});
    }

    uint32_t Bus() const {
        return board_.bus_alias | VC_PHYS;
    }

    std::string cpuinfo, ranges, compatible, mem, vcio, handle;

  private:
    const Soc_Board &board_;
    std::string dir_;
};

std::vector<uint32_t> Memory_Words(size_t first, size_t count) {
    std::vector<uint32_t> words;
    for (size_t i = 0; i < count; ++i) {
        words.push_back(Peek(VC_PHYS + static_cast<uint32_t>(4 * (first + i))));
    }
    return words;
}

// Six LEDs of 200, 0, 0 (0x00FF00 at brightness 200), each bit as 110 or 100.
const std::vector<uint32_t> GREEN_FRAME{0xDA4D2492, 0x49249249, 0x24DA4D24, 0x92492492, 0x4924DA4D,
                                        0x24924924, 0x924924DA, 0x4D249249, 0x24924924, 0xDA4D2492,
                                        0x49249249, 0x24DA4D24, 0x92492492, 0x49240000};

// Six LEDs of 0, 0, 0: every bit 100.
const std::vector<uint32_t> DARK_FRAME{0x92492492, 0x49249249, 0x24924924, 0x92492492, 0x49249249,
                                       0x24924924, 0x92492492, 0x49249249, 0x24924924, 0x92492492,
                                       0x49249249, 0x24924924, 0x92492492, 0x49240000};

class PwmStripBoards : public ::testing::TestWithParam<Soc_Board> {};

TEST_P(PwmStripBoards, InitSetsUpGpioClockPwmAndDmaThenFramesGoOut) {
    const Soc_Board &board = GetParam();
    const Soc_Files files(board);
    const size_t descriptors = Open_Descriptors();
    ws2811_t record = Program_Record();

    testing::internal::CaptureStderr();
    ASSERT_EQ(ws2811_init(&record), WS2811_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    ASSERT_NE(record.rpi_hw, nullptr);
    EXPECT_EQ(record.rpi_hw->type, board.type);
    EXPECT_EQ(record.rpi_hw->hwver, std::strtoul(board.revision, nullptr, 16));
    EXPECT_EQ(record.rpi_hw->periph_base, board.periph_base);
    EXPECT_EQ(record.rpi_hw->videocore_base, board.bus_alias);
    EXPECT_STREQ(record.rpi_hw->desc, board.desc);
    EXPECT_EQ(fake.calls, (std::vector<Mailbox_Call>{Allocate(board.mem_flags), Lock(1)}));
    EXPECT_EQ(File_Text(files.handle), "1\n");

    // GPIO 12 in ALT0; every other pin as it was.
    EXPECT_EQ(Peek(Periph(GPIO_OFFSET + GPIO_GPFSEL0)), 0x00000900u);
    EXPECT_EQ(Peek(Periph(GPIO_OFFSET + GPIO_GPFSEL0 + 4)), 0x2AAAAB2Au);
    // The oscillator, divided, enabled, and running (BUSY, from the model).
    EXPECT_EQ(Peek(Periph(CM_PWM_OFFSET + CM_PWMDIV)), board.cm_pwmdiv);
    EXPECT_EQ(Peek(Periph(CM_PWM_OFFSET + CM_PWMCTL)), 0x5A000091u);
    EXPECT_FALSE(fake.div_changed_while_busy);
    // PWEN1, MODE1, USEF1; 32 bits a word; DMA requests at 7 and 7.
    EXPECT_EQ(Peek(Periph(PWM_OFFSET + PWM_CTL)), 0x00000023u);
    EXPECT_EQ(Peek(Periph(PWM_OFFSET + PWM_RNG1)), 32u);
    EXPECT_EQ(Peek(Periph(PWM_OFFSET + PWM_DMAC)), 0x80000707u);
    // STA's error flags cleared by 1s: the gap the audio left is gone.
    EXPECT_EQ(Peek(Pwm_Reg(PWM_STA)), PWM_STA_EMPT1);
    // The channel reset: END and INT cleared, the errors too; not started.
    EXPECT_EQ(Peek(Dma_Reg(DMA_CS)), DMA_CS_INT | DMA_CS_END);
    EXPECT_EQ(Peek(Dma_Reg(DMA_DEBUG)), 7u);
    // The frame's control block: NO_WIDE_BURSTS, PERMAP 5, SRC_INC,
    // DEST_DREQ, WAIT_RESP; from the words of the fourth block on to the PWM
    // FIFO; then the second block: NO_WIDE_BURSTS, WAIT_RESP, one word from
    // STA into the third. Then all 0.
    EXPECT_EQ(Memory_Words(0, 8),
              (std::vector<uint32_t>{0x04050148, files.Bus() + 96, 0x7E20C018, board.txfr_len, 0,
                                     files.Bus() + 32, 0, 0}));
    EXPECT_EQ(Memory_Words(8, 8),
              (std::vector<uint32_t>{0x04000008, 0x7E20C004, files.Bus() + 64, 4, 0, 0, 0, 0}));
    const size_t words = board.txfr_len / 4;
    EXPECT_EQ(Memory_Words(16, 1024 - 16), std::vector<uint32_t>(1024 - 16, 0));

    std::fill_n(record.channel[0].leds, 6, 0x00FF00);
    EXPECT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    EXPECT_EQ(record.render_wait_time, 480u);
    EXPECT_EQ(Memory_Words(24, 14), GREEN_FRAME);
    EXPECT_EQ(Memory_Words(24 + 14, words - 14), std::vector<uint32_t>(words - 14, 0));
    EXPECT_EQ(Peek(Dma_Reg(DMA_CONBLK_AD)), files.Bus());
    // WAIT_FOR_OUTSTANDING_WRITES, both priorities 15, ACTIVE.
    EXPECT_EQ(Peek(Dma_Reg(DMA_CS)), 0x10FF0001u);

    // The next render waits for the DMA, which the model then ends.
    std::fill_n(record.channel[0].leds, 6, 0x000000);
    EXPECT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    EXPECT_EQ(Memory_Words(24, 14), DARK_FRAME);
    EXPECT_EQ(ws2811_wait(&record), WS2811_SUCCESS);
    EXPECT_EQ(Peek(Dma_Reg(DMA_CS)) & DMA_CS_ACTIVE, 0u);

    fake.calls.clear();
    ws2811_fini(&record);
    EXPECT_EQ(fake.calls, (std::vector<Mailbox_Call>{Unlock(1), Release(1)}));
    EXPECT_EQ(File_Text(files.handle), "");
    EXPECT_EQ(Peek(Periph(PWM_OFFSET + PWM_CTL)), 0u);
    EXPECT_EQ(Peek(Periph(PWM_OFFSET + PWM_DMAC)), 0u);
    EXPECT_EQ(Peek(Periph(CM_PWM_OFFSET + CM_PWMCTL)), 0x5A000020u); // KILL
    EXPECT_EQ(Open_Descriptors(), descriptors);
    EXPECT_EQ(Mappings_Of(files.mem), 0);
    EXPECT_EQ(record.device, nullptr);
}

TEST_P(PwmStripBoards, OneLedGoesOutAsItsSymbolsThenTheReset) {
    const Soc_Board &board = GetParam();
    const Soc_Files files(board);
    ws2811_t record = Program_Record();
    record.channel[0].count = 1;
    ASSERT_EQ(ws2811_init(&record), WS2811_SUCCESS);
    record.channel[0].leds[0] = 0x00FF00; // 200, 0, 0 on the wire
    ASSERT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    // 200 = 11001000: 110 110 100 100 110 100 100 100, then 0 and 0 as
    // 24 bits of 100 each; 72 bits, the word's last 24 bits 0.
    // 11011010 01001101 00100100 10010010  01001001 00100100 10010010 01001001
    // 00100100 00000000 00000000 00000000
    EXPECT_EQ(Memory_Words(24, 3), (std::vector<uint32_t>{0xDA4D2492, 0x49249249, 0x24000000}));
    const size_t words = board.txfr_len_one / 4;
    EXPECT_EQ(Memory_Words(24 + 3, words - 3), std::vector<uint32_t>(words - 3, 0));
    EXPECT_EQ(Memory_Words(3, 1), std::vector<uint32_t>{board.txfr_len_one});
    ws2811_fini(&record);
}

INSTANTIATE_TEST_SUITE_P(Socs, PwmStripBoards, ::testing::Values(PI_1_B_PLUS, PI_3_B, PI_4_B),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PwmEncode, EachDataBitAsThreeOutputBitsMostSignificantFirst) {
    std::array<uint32_t, 3> words{};
    words.fill(0xEEEEEEEE);
    Pwm_Encode(std::vector<uint8_t>{0xFF}, words);
    EXPECT_EQ(words[0], 0xDB6DB600u); // 110 x 8, then 0
    Pwm_Encode(std::vector<uint8_t>{0x00}, words);
    EXPECT_EQ(words[0], 0x92492400u); // 100 x 8
    // Orange at 200: 99 = 01100011, 0, 200 = 11001000.
    Pwm_Encode(std::vector<uint8_t>{99, 0, 200}, words);
    EXPECT_EQ(words, (std::array<uint32_t, 3>{0x9B493692, 0x4924DA4D, 0x24000000}));
}

TEST(PwmClock, DivisorFromTheOscillatorForThreeTimesTheDataRate) {
    const Bcm_Soc bcm2837 = *Bcm_Soc_Of(2);
    const Bcm_Soc bcm2711 = *Bcm_Soc_Of(3);
    EXPECT_EQ(Pwm_Clock_Divisor(bcm2837, 800000), 8u);  // 2.4 MHz
    EXPECT_EQ(Pwm_Clock_Divisor(bcm2711, 800000), 22u); // 2.4545 MHz, 818 kHz data
    EXPECT_EQ(Pwm_Clock_Divisor(bcm2837, 400000), 16u);
    EXPECT_EQ(Pwm_Clock_Divisor(bcm2837, 0), 0u);
    EXPECT_EQ(Pwm_Clock_Divisor(bcm2837, 7000000), 0u); // above 19.2 MHz / 3
    EXPECT_EQ(Pwm_Clock_Divisor(bcm2837, 1000), 0u);    // 6400, above DIVI's 4095
    EXPECT_EQ(Pwm_Frame_Words(18), 14u);                // 432 bits
    EXPECT_EQ(Pwm_Frame_Words(3), 3u);                  // 72 bits
    EXPECT_EQ(Pwm_Reset_Words(2400000), 23u);           // 720 bits for 300 us
    EXPECT_EQ(Pwm_Reset_Words(2454545), 24u);           // 737 bits
}

TEST(PwmStrip, InvertedLineByPolarity) {
    const Soc_Files files(PI_3_B);
    ws2811_t record = Program_Record();
    record.channel[0].invert = 1;
    ASSERT_EQ(ws2811_init(&record), WS2811_SUCCESS);
    EXPECT_EQ(Peek(Periph(PWM_OFFSET + PWM_CTL)), 0x00000033u); // POLA1 as well
    ws2811_fini(&record);
}

// A frame after a DMA error starts nothing; the channel is reset, and the
// next frame goes out.
TEST(PwmStrip, DmaErrorIsReportedWithTheDebugRegisterAndGivesNoFrame) {
    const Soc_Files files(PI_4_B);
    ws2811_t record = Program_Record();
    ASSERT_EQ(ws2811_init(&record), WS2811_SUCCESS);
    std::fill_n(record.channel[0].leds, 6, 0x00FF00);
    ASSERT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    fake.dma_never_ends = true;
    Poke(Dma_Reg(DMA_CS), Peek(Dma_Reg(DMA_CS)) | DMA_CS_ERROR);
    Poke(Dma_Reg(DMA_DEBUG), 0x00000004); // READ_ERROR
    std::fill_n(record.channel[0].leds, 6, 0x000000);

    testing::internal::CaptureStderr();
    EXPECT_EQ(ws2811_render(&record), WS2811_ERROR_DMA);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DMA Error: 00000004\n");
    EXPECT_EQ(Memory_Words(24, 14), GREEN_FRAME);
    EXPECT_EQ(Peek(Dma_Reg(DMA_CS)), DMA_CS_INT | DMA_CS_END);
    EXPECT_EQ(Peek(Dma_Reg(DMA_DEBUG)), 7u);

    fake.dma_never_ends = false;
    EXPECT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    EXPECT_EQ(Memory_Words(24, 14), DARK_FRAME);
    ws2811_fini(&record);
}

TEST(PwmStrip, DmaThatNeverEndsIsGivenUpAfterItsBound) {
    const Soc_Files files(PI_3_B);
    ws2811_t record = Program_Record();
    ASSERT_EQ(ws2811_init(&record), WS2811_SUCCESS);
    std::fill_n(record.channel[0].leds, 6, 0x00FF00);
    ASSERT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    fake.dma_never_ends = true;
    std::fill_n(record.channel[0].leds, 6, 0x000000);

    testing::internal::CaptureStderr();
    EXPECT_EQ(ws2811_render(&record), WS2811_ERROR_DMA);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DMA channel 10 did not finish the last frame: the PWM stopped taking data; set "
              "dtparam=audio=off, and stop any other program that drives the PWM\n");
    EXPECT_EQ(Memory_Words(24, 14), GREEN_FRAME);
    EXPECT_EQ(Peek(Dma_Reg(DMA_CS)) & DMA_CS_ACTIVE, 0u); // reset
    ws2811_fini(&record);
}

using Pwm_Writes = std::vector<std::pair<uint32_t, uint32_t>>;

Pwm_Writes Writes_Of(const std::vector<Pwm_Write_Seen> &seen) {
    Pwm_Writes writes;
    for (const Pwm_Write_Seen &write : seen) {
        writes.emplace_back(write.reg, write.value);
    }
    return writes;
}

// Each write seen alone at a pause, with the clock running then and at the
// pause before; every pause of the layer's at least 10 us.
testing::AssertionResult Spaced(const std::vector<Pwm_Write_Seen> &writes) {
    for (size_t i = 0; i < writes.size(); ++i) {
        if (!writes[i].clock_ran || (i > 0 && writes[i].pause == writes[i - 1].pause)) {
            return testing::AssertionFailure() << testing::PrintToString(writes);
        }
    }
    if (fake.shortest_pause_ns < 10000) {
        return testing::AssertionFailure() << "a pause of " << fake.shortest_pause_ns << " ns";
    }
    return testing::AssertionSuccess();
}

// The DMA channel's registers, CS to DEBUG.
constexpr std::array<uint32_t, 9> DMA_REGISTERS{DMA_CS,        DMA_CONBLK_AD, DMA_TI,
                                                DMA_SOURCE_AD, DMA_DEST_AD,   DMA_TXFR_LEN,
                                                DMA_STRIDE,    DMA_NEXTCONBK, DMA_DEBUG};

std::array<uint32_t, 9> Dma_Registers() {
    std::array<uint32_t, 9> values{};
    for (size_t i = 0; i < DMA_REGISTERS.size(); ++i) {
        values[i] = Peek(Dma_Reg(DMA_REGISTERS[i]));
    }
    return values;
}

void Poke_Dma_Registers(const std::array<uint32_t, 9> &values) {
    for (size_t i = 0; i < DMA_REGISTERS.size(); ++i) {
        Poke(Dma_Reg(DMA_REGISTERS[i]), values[i]);
    }
}

struct Spacing_Case {
    const char *name;
    bool clock_runs; // as the audio left it, with its PWM
    Pwm_Writes set_up;
};

void PrintTo(const Spacing_Case &c, std::ostream *os) {
    *os << c.name;
}

class PwmStripSpacing : public ::testing::TestWithParam<Spacing_Case> {};

// The PWM block runs on its own clock: each write to it comes alone, 10 us
// or more after the last, and only while the clock runs; a PWM found with
// its clock stopped is not written before the clock runs, not even to stop
// it. Set-up and tear-down alike.
TEST_P(PwmStripSpacing, PwmWritesComeAloneAndOnlyWhileTheClockRuns) {
    const Spacing_Case &c = GetParam();
    const Soc_Files files(PI_4_B);
    if (!c.clock_runs) {
        Poke(Periph(CM_PWM_OFFSET + CM_PWMCTL), CM_CTL_SRC_OSC);
        fake.last_busy = false;
        Leave_Pwm(PWM_DMAC, 0);
    }
    ws2811_t record = Program_Record();
    ASSERT_EQ(ws2811_init(&record), WS2811_SUCCESS);
    EXPECT_EQ(Writes_Of(fake.pwm_writes), c.set_up);
    EXPECT_TRUE(Spaced(fake.pwm_writes));

    fake.pwm_writes.clear();
    ws2811_fini(&record);
    EXPECT_EQ(Writes_Of(fake.pwm_writes), (Pwm_Writes{{PWM_DMAC, 0}, {PWM_CTL, 0}}));
    EXPECT_TRUE(Spaced(fake.pwm_writes));
}

const Pwm_Writes START_PWM{{PWM_RNG1, 32},
                           {PWM_CTL, PWM_CTL_CLRF1},
                           {PWM_DMAC, 0x80000707},
                           {PWM_CTL, 0x23},
                           {PWM_STA, PWM_STA_ERRORS}};

Pwm_Writes After_Stop(Pwm_Writes writes) {
    writes.insert(writes.begin(), {{PWM_DMAC, 0}, {PWM_CTL, 0}});
    return writes;
}

INSTANTIATE_TEST_SUITE_P(Clocks, PwmStripSpacing,
                         ::testing::Values(Spacing_Case{"ClockRunning", true,
                                                        After_Stop(START_PWM)},
                                           Spacing_Case{"ClockStopped", false, START_PWM}),
                         [](const auto &info) { return std::string(info.param.name); });

// A Pi 4's strip started, its first frame sent.
class PwmStripRunning : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(ws2811_init(&record), WS2811_SUCCESS);
        ASSERT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    }
    void TearDown() override {
        ws2811_fini(&record);
    }
    const Soc_Files files{PI_4_B};
    ws2811_t record = Program_Record();
};

struct Status_Case {
    const char *name;
    uint32_t frame_status; // STA as the DMA copied it behind the frame
    uint32_t status_after; // flags set after it, besides the gap of the empty FIFO
    std::string line;
};

void PrintTo(const Status_Case &c, std::ostream *os) {
    *os << c.name;
}

class PwmStripStatus : public PwmStripRunning, public ::testing::WithParamInterface<Status_Case> {};

// Before the next frame: the errors within the last one, from the copy of
// STA behind it, and the write and bus errors since, told in one line with
// what they mean; then every flag cleared by one write of 1s, as the gap of
// the FIFO run empty after every frame may come after the look. That gap is
// no error.
TEST_P(PwmStripStatus, ErrorsOfTheLastFrameAreToldAndCleared) {
    const Status_Case &c = GetParam();
    fake.frame_status = c.frame_status;
    fake.status_after = c.status_after;
    Step_Hardware(); // the frame ends, and the render's clear of STA is seen
    fake.pwm_writes.clear();

    testing::internal::CaptureStderr();
    EXPECT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(Peek(Dma_Reg(DMA_CONBLK_AD)), files.Bus()) << "the next frame went out";
    Step_Hardware();
    EXPECT_EQ(Writes_Of(fake.pwm_writes), (Pwm_Writes{{PWM_STA, PWM_STA_ERRORS}}));
}

constexpr char STATUS_LINE_END[] =
    "; the LEDs may show that frame wrong, and the next one goes out as usual\n";
constexpr char GAP[] = "a gap (the FIFO ran empty: the DMA fed it late)";
constexpr char BUS_ERROR[] = "a bus error (a register written while the PWM was not ready)";

INSTANTIATE_TEST_SUITE_P(
    Flags, PwmStripStatus,
    ::testing::Values(
        Status_Case{"GapAfterTheFrameAlone", 0, 0, ""},
        Status_Case{"GapInTheFrame", PWM_STA_GAPO1, 0,
                    "PWM STA 0x00000010 after the last frame: "s + GAP + STATUS_LINE_END},
        Status_Case{"ReadErrorInTheFrame", PWM_STA_RERR1, 0,
                    "PWM STA 0x00000008 after the last frame: a FIFO read error"s +
                        STATUS_LINE_END},
        Status_Case{"WriteErrorSince", 0, PWM_STA_WERR1,
                    "PWM STA 0x00000004 after the last frame: a FIFO write error (a word lost)"s +
                        STATUS_LINE_END},
        Status_Case{"BusErrorSince", 0, PWM_STA_BERR,
                    "PWM STA 0x00000100 after the last frame: "s + BUS_ERROR + STATUS_LINE_END},
        // STA1, channel 1 transmitting as the DMA copied STA, is no error.
        Status_Case{"AllOfThem", 0x21C, PWM_STA_BERR,
                    "PWM STA 0x0000031c after the last frame: "s + GAP +
                        ", a FIFO read error, a FIFO write error (a word lost), " + BUS_ERROR +
                        STATUS_LINE_END}),
    [](const auto &info) { return std::string(info.param.name); });

// One line for a run of frames with errors; a clean frame ends the run.
TEST_F(PwmStripRunning, PwmErrorsAreToldOnceForEachRunOfFrames) {
    testing::internal::CaptureStderr();
    for (const uint32_t status : {PWM_STA_GAPO1, PWM_STA_GAPO1, 0u, 0u, PWM_STA_GAPO1}) {
        fake.frame_status = status;
        EXPECT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    }
    const std::string line = "PWM STA 0x00000010 after the last frame: "s + GAP + STATUS_LINE_END;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
}

struct Taken_Case {
    const char *name;
    uint32_t block; // GPIO_OFFSET, PWM_OFFSET or CM_PWM_OFFSET
    uint32_t reg;
    uint32_t value; // as another user leaves it
    std::string line;
};

void PrintTo(const Taken_Case &c, std::ostream *os) {
    *os << c.name;
}

// Another user's change: no write of the layer's, no glitch of its making.
void Take(const Taken_Case &c) {
    if (c.block == PWM_OFFSET) {
        Leave_Pwm(c.reg, c.value);
        return;
    }
    Poke(Periph(c.block + c.reg), c.value);
    if (c.block + c.reg == CM_PWM_OFFSET + CM_PWMDIV) {
        fake.last_div = c.value;
    }
}

class PwmStripTaken : public PwmStripRunning, public ::testing::WithParamInterface<Taken_Case> {};

// Another user's change of the clock, the PWM or GPIO 12 between two frames
// is told with the register, and all is set up again, the writes spaced,
// before the next frame goes out, at the layer's rate.
TEST_P(PwmStripTaken, IsToldAndSetUpAgainBeforeTheFrame) {
    const Taken_Case &c = GetParam();
    Step_Hardware();
    Take(c);
    fake.pwm_writes.clear();

    testing::internal::CaptureStderr();
    EXPECT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_TRUE(As_Set());
    EXPECT_EQ(Peek(Dma_Reg(DMA_CS)) & DMA_CS_ACTIVE, DMA_CS_ACTIVE);
    Step_Hardware();
    EXPECT_FALSE(fake.frame_on_other_setting);
    EXPECT_FALSE(fake.div_changed_while_busy);
    EXPECT_TRUE(Spaced(fake.pwm_writes));
}

constexpr char PWM_ADVICE[] = "set dtparam=audio=off in /boot/firmware/config.txt and stop any "
                              "other program that drives the PWM; the strip sets it up again\n";

INSTANTIATE_TEST_SUITE_P(
    Registers, PwmStripTaken,
    ::testing::Values(
        // The analogue audio's: PLLD through MASH 1, and its divisor.
        Taken_Case{"ClockSource", CM_PWM_OFFSET, CM_PWMCTL, 0x00000296,
                   "The PWM clock was changed by another user (CM_PWMCTL 0x00000296, the strip's "
                   "0x00000091): "s +
                       PWM_ADVICE},
        Taken_Case{"ClockDivisor", CM_PWM_OFFSET, CM_PWMDIV, 0x000029C4,
                   "The PWM clock was changed by another user (CM_PWMDIV 0x000029c4, the strip's "
                   "0x00016000): "s +
                       PWM_ADVICE},
        Taken_Case{"ClockStopped", CM_PWM_OFFSET, CM_PWMCTL, 0x00000021,
                   "The PWM clock was changed by another user (CM_PWMCTL 0x00000021, the strip's "
                   "0x00000011): "s +
                       PWM_ADVICE},
        // GPIO 12 an output; its neighbours as they were.
        Taken_Case{"Gpio12", GPIO_OFFSET, 4, 0x2AAAAA6A,
                   "GPIO 12's function was changed by another user (GPFSEL1 0x2aaaaa6a, the "
                   "strip's 0x2aaaab2a): stop any other program that drives GPIO 12; the strip "
                   "sets it up again\n"},
        Taken_Case{"PwmModeOnBothChannels", PWM_OFFSET, PWM_CTL, AUDIO_CTL,
                   "The PWM was changed by another user (CTL 0x00002121, the strip's "
                   "0x00000023): "s +
                       PWM_ADVICE},
        Taken_Case{"Range", PWM_OFFSET, PWM_RNG1, 0x1000,
                   "The PWM was changed by another user (RNG1 0x00001000, the strip's "
                   "0x00000020): "s +
                       PWM_ADVICE},
        Taken_Case{"DmaThresholds", PWM_OFFSET, PWM_DMAC, 0x80000101,
                   "The PWM was changed by another user (DMAC 0x80000101, the strip's "
                   "0x80000707): "s +
                       PWM_ADVICE}),
    [](const auto &info) { return std::string(info.param.name); });

// Taken again and again: told at the first time, and then once a minute
// (the monotonic clock moved on by the test), set up again every time.
TEST_F(PwmStripRunning, TakenAgainAndAgainIsToldAtMostOnceAMinute) {
    testing::internal::CaptureStderr();
    for (const time_t later : {0, 30, 59, 60, 119, 120}) {
        SCOPED_TRACE(later);
        Step_Hardware();
        Leave_Pwm(PWM_RNG1, 0x1000);
        fake.clock_offset_s = later;
        EXPECT_EQ(ws2811_render(&record), WS2811_SUCCESS);
        EXPECT_TRUE(As_Set());
    }
    const std::string line =
        "The PWM was changed by another user (RNG1 0x00001000, the strip's 0x00000020): "s +
        PWM_ADVICE;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line + line);
}

// A clock that another user holds is never used at its rate: no frame while
// it does not stop, and the frames go on, untold, once it does.
TEST_F(PwmStripRunning, TakenClockThatDoesNotStopSendsNoFrameUntilItDoes) {
    Step_Hardware();
    Poke(Periph(CM_PWM_OFFSET + CM_PWMCTL), 0x00000296);
    fake.clock_never_stops = true;

    testing::internal::CaptureStderr();
    EXPECT_EQ(ws2811_render(&record), WS2811_ERROR_PWM_SETUP);
    EXPECT_EQ(Peek(Dma_Reg(DMA_CS)) & DMA_CS_ACTIVE, 0u);
    fake.clock_never_stops = false;
    EXPECT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The PWM clock was changed by another user (CM_PWMCTL 0x00000296, the strip's "
              "0x00000091): "s +
                  PWM_ADVICE);
    EXPECT_TRUE(As_Set());
    Step_Hardware();
    EXPECT_FALSE(fake.frame_on_other_setting);
}

constexpr uint32_t FOREIGN_BLOCK = 0xDE000000;
// The SD card's FIFO into memory of its driver's, paced by the card's DREQ.
constexpr std::array<uint32_t, 9> FOREIGN_TRANSFER{
    0, FOREIGN_BLOCK, 0x000B0518, 0x7E300020, 0xDE001000, 512, 0, 0, 0};

struct Foreign_Case {
    const char *name;
    bool strip_frame_hung; // the strip's last frame never ended
    uint32_t cs;           // the other driver's
};

void PrintTo(const Foreign_Case &c, std::ostream *os) {
    *os << c.name;
}

class PwmStripForeignDma : public PwmStripRunning,
                           public ::testing::WithParamInterface<Foreign_Case> {};

// Another driver's transfer on the channel is never reset, aborted or
// restarted: its registers stay as it left them, frames wait, told once,
// and go out again once its chain has ended.
TEST_P(PwmStripForeignDma, IsNeverTouchedAndFramesComeBackOnceItEnds) {
    const Foreign_Case &c = GetParam();
    fake.dma_never_ends = c.strip_frame_hung;
    Step_Hardware();
    std::array<uint32_t, 9> foreign = FOREIGN_TRANSFER;
    foreign[0] = c.cs;
    Poke_Dma_Registers(foreign);

    testing::internal::CaptureStderr();
    for (int render = 0; render < 2; ++render) {
        EXPECT_EQ(ws2811_render(&record), WS2811_ERROR_DMA);
        EXPECT_EQ(Dma_Registers(), foreign);
    }
    Poke(Dma_Reg(DMA_CS), DMA_CS_END | 1u << DMA_CS_PRIORITY_SHIFT);
    Poke(Dma_Reg(DMA_CONBLK_AD), 0);
    fake.dma_never_ends = false;
    EXPECT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DMA channel 10 runs a control block at 0xde000000 that is not the strip's: another "
              "driver uses the channel; the strip sends no frame until it is idle\n");
    EXPECT_EQ(Peek(Dma_Reg(DMA_CONBLK_AD)), files.Bus());
    EXPECT_EQ(Peek(Dma_Reg(DMA_CS)), 0x10FF0001u);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, PwmStripForeignDma,
    ::testing::Values(
        Foreign_Case{"WhileTheStripIsIdle", false, DMA_CS_ACTIVE | 1u << DMA_CS_PRIORITY_SHIFT},
        Foreign_Case{"OverAHungFrame", true, DMA_CS_ACTIVE | 1u << DMA_CS_PRIORITY_SHIFT},
        Foreign_Case{"WithAnErrorOfItsOwn", false,
                     DMA_CS_ACTIVE | DMA_CS_ERROR | 1u << DMA_CS_PRIORITY_SHIFT},
        Foreign_Case{"Paused", false, 1u << DMA_CS_PRIORITY_SHIFT}),
    [](const auto &info) { return std::string(info.param.name); });

// At the end too: the PWM and its clock stopped, the other driver's channel
// left as it is.
TEST_F(PwmStripRunning, FiniLeavesAnotherDriversTransferAlone) {
    Step_Hardware();
    std::array<uint32_t, 9> foreign = FOREIGN_TRANSFER;
    foreign[0] = DMA_CS_ACTIVE;
    Poke_Dma_Registers(foreign);
    ws2811_fini(&record);
    EXPECT_EQ(Dma_Registers(), foreign);
    EXPECT_EQ(Peek(Pwm_Reg(PWM_CTL)), 0u);
    EXPECT_EQ(Peek(Periph(CM_PWM_OFFSET + CM_PWMCTL)), 0x5A000020u);
}

std::string Expand(std::string text,
                   std::initializer_list<std::pair<std::string, std::string>> names) {
    for (const auto &[name, path] : names) {
        for (size_t at; (at = text.find(name)) != std::string::npos;) {
            text.replace(at, name.size(), path);
        }
    }
    return text;
}

std::string Expand(const std::string &text, const Soc_Files &files) {
    return Expand(text, {{"{mem}", files.mem},
                         {"{vcio}", files.vcio},
                         {"{handle}", files.handle},
                         {"{ranges}", files.ranges},
                         {"{compatible}", files.compatible}});
}

enum class Fault {
    No_Vcio,
    No_Mem,
    Allocate_Refused,
    Lock_Refused,
    Memory_Map_Fails,
    Register_Map_Fails,
    Clock_Never_Busy,
    Clock_Never_Stops,
    Dma_Channel_Busy,
    Dma_Channel_Paused,
    Handle_Held,
};

struct Failure_Case {
    const char *name;
    Fault fault;
    ws2811_return_t result;
    std::string line; // {mem}, {vcio} and {handle} stand for the files' paths
    std::vector<Mailbox_Call> calls;
};

void PrintTo(const Failure_Case &c, std::ostream *os) {
    *os << c.name;
}

class PwmStripFails : public ::testing::TestWithParam<Failure_Case> {};

// One line that says what failed and what to do, and everything taken given
// back: the memory to the firmware, the maps, the descriptors, the arrays.
TEST_P(PwmStripFails, WithOneLineAndGivesBackWhatItTook) {
    const Failure_Case &c = GetParam();
    const Soc_Files files(PI_4_B);
    int held = -1;
    switch (c.fault) {
    case Fault::No_Vcio:
        unlink(files.vcio.c_str());
        break;
    case Fault::No_Mem:
        unlink(files.mem.c_str());
        break;
    case Fault::Allocate_Refused:
        fake.refuse_tag = MBOX_TAG_ALLOCATE;
        break;
    case Fault::Lock_Refused:
        fake.refuse_tag = MBOX_TAG_LOCK;
        break;
    case Fault::Memory_Map_Fails:
        fake.mmap_fails_at = 1;
        break;
    case Fault::Register_Map_Fails:
        fake.mmap_fails_at = 3; // the PWM block
        break;
    case Fault::Clock_Never_Busy:
        fake.clock_never_busy = true;
        break;
    case Fault::Clock_Never_Stops:
        fake.clock_never_stops = true;
        break;
    case Fault::Dma_Channel_Busy:
        Poke(Dma_Reg(DMA_CS), DMA_CS_ACTIVE);
        break;
    case Fault::Dma_Channel_Paused:
        Poke(Dma_Reg(DMA_CONBLK_AD), 0xDE000000);
        break;
    case Fault::Handle_Held:
        held = open(files.handle.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        break;
    }
    const size_t descriptors = Open_Descriptors();
    ws2811_t record = Program_Record();

    testing::internal::CaptureStderr();
    EXPECT_EQ(ws2811_init(&record), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), Expand(c.line, files));

    EXPECT_EQ(fake.calls, c.calls);
    Step_Hardware(); // a divisor written last is seen now
    EXPECT_FALSE(fake.div_changed_while_busy);
    EXPECT_EQ(File_Text(files.handle), "");
    EXPECT_EQ(Open_Descriptors(), descriptors);
    EXPECT_EQ(Mappings_Of(files.mem), 0);
    EXPECT_EQ(record.device, nullptr);
    EXPECT_EQ(record.channel[0].leds, nullptr);
    EXPECT_EQ(ws2811_render(&record), WS2811_ERROR_GENERIC);
    if (held >= 0) {
        close(held);
    }
}

const std::vector<Mailbox_Call> TAKEN_AND_GIVEN_BACK{Allocate(4), Lock(1), Unlock(1), Release(1)};

INSTANTIATE_TEST_SUITE_P(
    Faults, PwmStripFails,
    ::testing::Values(
        Failure_Case{"NoMailbox",
                     Fault::No_Vcio,
                     WS2811_ERROR_MAILBOX_DEVICE,
                     "Unable to open {vcio}: No such file or directory; the strip needs root and "
                     "the firmware's mailbox\n",
                     {}},
        Failure_Case{"NoMem",
                     Fault::No_Mem,
                     WS2811_ERROR_MMAP,
                     "Unable to open {mem}: No such file or directory; the strip needs root\n",
                     {}},
        Failure_Case{"AllocationRefused",
                     Fault::Allocate_Refused,
                     WS2811_ERROR_OUT_OF_MEMORY,
                     "The firmware did not give the strip 4096 bytes of memory; reboot to free "
                     "what other programs left allocated\n",
                     {Allocate(4)}},
        Failure_Case{"LockRefused",
                     Fault::Lock_Refused,
                     WS2811_ERROR_MEM_LOCK,
                     "The firmware did not lock the strip's memory; reboot to free what other "
                     "programs left allocated\n",
                     {Allocate(4), Lock(1), Release(1)}},
        Failure_Case{"MemoryNotMapped", Fault::Memory_Map_Fails, WS2811_ERROR_MMAP,
                     "Unable to map the strip's memory at 0x1f000000 through {mem}: Operation "
                     "not permitted; the kernel must allow /dev/mem (no iomem=strict)\n",
                     TAKEN_AND_GIVEN_BACK},
        Failure_Case{"RegistersNotMapped", Fault::Register_Map_Fails, WS2811_ERROR_MAP_REGISTERS,
                     "Unable to map the BCM2711's registers at 0xfe000000 through {mem}: "
                     "Operation not permitted; the kernel must allow /dev/mem (no iomem=strict)\n",
                     TAKEN_AND_GIVEN_BACK},
        Failure_Case{"ClockNeverBusy", Fault::Clock_Never_Busy, WS2811_ERROR_PWM_SETUP,
                     "The PWM clock does not start: set dtparam=audio=off in "
                     "/boot/firmware/config.txt, and stop any other program that drives the "
                     "PWM\n",
                     TAKEN_AND_GIVEN_BACK},
        Failure_Case{"ClockNeverStops", Fault::Clock_Never_Stops, WS2811_ERROR_PWM_SETUP,
                     "The PWM clock does not stop: another program holds the PWM; stop it, and "
                     "set dtparam=audio=off in /boot/firmware/config.txt\n",
                     TAKEN_AND_GIVEN_BACK},
        Failure_Case{"DmaChannelRunning", Fault::Dma_Channel_Busy, WS2811_ERROR_DMA,
                     "DMA channel 10 is running already: another program or driver uses it; "
                     "stop it\n",
                     TAKEN_AND_GIVEN_BACK},
        // ACTIVE clear, another's control block on it: paused, not to be reset.
        Failure_Case{"DmaChannelPaused", Fault::Dma_Channel_Paused, WS2811_ERROR_DMA,
                     "DMA channel 10 is running already: another program or driver uses it; "
                     "stop it\n",
                     TAKEN_AND_GIVEN_BACK},
        Failure_Case{"AnotherCoolboard",
                     Fault::Handle_Held,
                     WS2811_ERROR_PWM_SETUP,
                     "{handle} is locked: another coolboard drives the strip; stop it first "
                     "(systemctl stop coolboard)\n",
                     {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Refused before anything is opened or taken: what the device tree, the
// revision and the record say.
struct Refusal_Case {
    const char *name;
    const Soc_Board *board;
    const char *revision = nullptr;               // the board's when nullptr
    std::optional<std::vector<uint8_t>> ranges{}; // the board's when none
    std::optional<std::string> compatible{};      // the board's when none
    int dmanum = 10;
    int gpionum = 12;
    int count = 6;
    int channel_1_count = 0;
    uint32_t freq = 800000;
    ws2811_return_t result = WS2811_SUCCESS;
    std::string line{}; // {ranges} and {compatible} stand for the files' paths
};

void PrintTo(const Refusal_Case &c, std::ostream *os) {
    *os << c.name;
}

class PwmStripRefuses : public ::testing::TestWithParam<Refusal_Case> {};

TEST_P(PwmStripRefuses, BeforeTakingAnything) {
    const Refusal_Case &c = GetParam();
    const Soc_Files files(*c.board);
    if (c.revision != nullptr) {
        Write_File(files.cpuinfo, "Revision\t: "s + c.revision + "\n");
    }
    if (c.ranges) {
        Write_File(files.ranges, std::string(c.ranges->begin(), c.ranges->end()));
    }
    if (c.compatible) {
        Write_File(files.compatible, *c.compatible);
    }
    fake.dmanum = c.dmanum;
    const size_t descriptors = Open_Descriptors();
    ws2811_t record = Program_Record();
    record.dmanum = c.dmanum;
    record.freq = c.freq;
    record.channel[0].gpionum = c.gpionum;
    record.channel[0].count = c.count;
    record.channel[1].gpionum = 13;
    record.channel[1].count = c.channel_1_count;

    testing::internal::CaptureStderr();
    EXPECT_EQ(ws2811_init(&record), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), Expand(c.line, files));
    if (c.result == WS2811_SUCCESS) {
        EXPECT_EQ(Peek(Dma_Reg(DMA_CS)), DMA_CS_INT | DMA_CS_END); // this channel reset
        ws2811_fini(&record);
        return;
    }
    EXPECT_EQ(fake.calls, std::vector<Mailbox_Call>{});
    EXPECT_EQ(fake.mmap_calls, 0);
    EXPECT_EQ(Open_Descriptors(), descriptors);
    EXPECT_EQ(record.device, nullptr);
}

const std::vector<uint8_t> PI_3_RANGES = PI_3_B.ranges;
const std::vector<uint8_t> PI_4_RANGES = PI_4_B.ranges;

INSTANTIATE_TEST_SUITE_P(
    Records, PwmStripRefuses,
    ::testing::Values(
        Refusal_Case{.name = "NoRanges",
                     .board = &PI_4_B,
                     .ranges = std::vector<uint8_t>{},
                     .result = WS2811_ERROR_HW_NOT_SUPPORTED,
                     .line = "No peripheral address in {ranges}: the strip drives only a "
                             "Raspberry Pi's own SoC\n"},
        // The BCM2711's parent address is the cell at byte 8, not there.
        Refusal_Case{.name = "ShortTwoCellRanges",
                     .board = &PI_4_B,
                     .ranges = Cells({0x7E000000, 0x0}),
                     .result = WS2811_ERROR_HW_NOT_SUPPORTED,
                     .line = "No peripheral address in {ranges}: the strip drives only a "
                             "Raspberry Pi's own SoC\n"},
        Refusal_Case{.name = "Pi3RangesOnAPi4",
                     .board = &PI_4_B,
                     .ranges = PI_3_RANGES,
                     .result = WS2811_ERROR_HW_NOT_SUPPORTED,
                     .line = "{ranges} puts the peripherals at 0x3f000000, but revision c03114 "
                             "is a BCM2711 with them at 0xfe000000; the strip stays off\n"},
        Refusal_Case{.name = "Pi4RangesOnAPi3",
                     .board = &PI_3_B,
                     .ranges = PI_4_RANGES,
                     .result = WS2811_ERROR_HW_NOT_SUPPORTED,
                     .line = "{ranges} puts the peripherals at 0xfe000000, but revision a02082 "
                             "is a BCM2837 with them at 0x3f000000; the strip stays off\n"},
        Refusal_Case{.name = "NotARaspberryPi",
                     .board = &PI_4_B,
                     .compatible = "brcm,bcm2711\0"s,
                     .result = WS2811_ERROR_HW_NOT_SUPPORTED,
                     .line = "{compatible} does not name a Raspberry Pi with the BCM2711 of "
                             "revision c03114; the strip stays off\n"},
        // The same peripheral base, another SoC: a Pi 2's revision on a Pi 3.
        Refusal_Case{.name = "Bcm2836RevisionOnABcm2837",
                     .board = &PI_3_B,
                     .revision = "a01041",
                     .result = WS2811_ERROR_HW_NOT_SUPPORTED,
                     .line = "{compatible} does not name a Raspberry Pi with the BCM2836 of "
                             "revision a01041; the strip stays off\n"},
        Refusal_Case{.name = "NoCompatible",
                     .board = &PI_3_B,
                     .compatible = ""s,
                     .result = WS2811_ERROR_HW_NOT_SUPPORTED,
                     .line = "{compatible} does not name a Raspberry Pi with the BCM2837 of "
                             "revision a02082; the strip stays off\n"},
        Refusal_Case{.name = "DmaChannelMinus1",
                     .board = &PI_3_B,
                     .dmanum = -1,
                     .result = WS2811_ERROR_DMA,
                     .line = "DMA channel -1 cannot drive the strip on the BCM2837: take 10 (0 "
                             "to 14, but not 5, which the SD card uses)\n"},
        Refusal_Case{.name = "DmaChannel15",
                     .board = &PI_3_B,
                     .dmanum = 15,
                     .result = WS2811_ERROR_DMA,
                     .line = "DMA channel 15 cannot drive the strip on the BCM2837: take 10 (0 "
                             "to 14, but not 5, which the SD card uses)\n"},
        Refusal_Case{.name = "DmaChannel5",
                     .board = &PI_1_B_PLUS,
                     .dmanum = 5,
                     .result = WS2811_ERROR_DMA,
                     .line = "DMA channel 5 cannot drive the strip on the BCM2835: take 10 (0 "
                             "to 14, but not 5, which the SD card uses)\n"},
        // DMA4 engines, with another register layout.
        Refusal_Case{.name = "DmaChannel11OnTheBcm2711",
                     .board = &PI_4_B,
                     .dmanum = 11,
                     .result = WS2811_ERROR_DMA,
                     .line = "DMA channel 11 cannot drive the strip on the BCM2711: take 10 (0 "
                             "to 10, but not 5, which the SD card uses)\n"},
        Refusal_Case{.name = "DmaChannel14OnTheBcm2837", .board = &PI_3_B, .dmanum = 14},
        Refusal_Case{.name = "DmaChannel0OnTheBcm2711", .board = &PI_4_B, .dmanum = 0},
        Refusal_Case{.name = "Gpio18",
                     .board = &PI_4_B,
                     .gpionum = 18,
                     .result = WS2811_ERROR_ILLEGAL_GPIO,
                     .line = "Gpio 18 is illegal for LED channel 0\n"},
        Refusal_Case{.name = "SecondChannel",
                     .board = &PI_4_B,
                     .channel_1_count = 1,
                     .result = WS2811_ERROR_ILLEGAL_GPIO,
                     .line = "Gpio 13 is illegal for LED channel 1\n"},
        Refusal_Case{.name = "NoFrequency",
                     .board = &PI_4_B,
                     .freq = 0,
                     .result = WS2811_ERROR_PWM_SETUP,
                     .line = "The PWM clock cannot make 3 x 0 Hz from the BCM2711's 54000000 Hz\n"},
        // 7271 x 72 bits and 24 reset words are 65536 bytes, over a lite
        // channel's 16-bit TXFR_LEN.
        Refusal_Case{.name = "LedsBeyondOneTransfer",
                     .board = &PI_4_B,
                     .count = 7271,
                     .result = WS2811_ERROR_DMA,
                     .line = "7271 LEDs do not fit in one DMA transfer of at most 65535 bytes\n"}),
    [](const auto &info) { return std::string(info.param.name); });

#if !defined(__arm__) && !defined(__aarch64__)
// A PC's /dev/mem is its own physical memory: a build for a PC maps only the
// emulated board's regular file.
TEST(PwmStrip, OffArmACharacterDeviceMemIsNeverMapped) {
    const Soc_Files files(PI_4_B);
    Strip_Use_Paths({files.cpuinfo.c_str(), "/nonexistent/leds0", files.ranges.c_str(),
                     files.compatible.c_str(), "/dev/null", files.vcio.c_str(),
                     files.handle.c_str()});
    const size_t descriptors = Open_Descriptors();
    ws2811_t record = Program_Record();

    testing::internal::CaptureStderr();
    EXPECT_EQ(ws2811_init(&record), WS2811_ERROR_MMAP);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Refusing to map /dev/null: a build for this CPU drives only the emulated board, "
              "whose /dev/null is a regular file\n");
    EXPECT_EQ(fake.mmap_calls, 0);
    EXPECT_EQ(fake.calls, std::vector<Mailbox_Call>{});
    EXPECT_EQ(Open_Descriptors(), descriptors);
}
#endif

// What a process that was killed left allocated is released at the next
// start, before this one allocates.
TEST(PwmStrip, LeftoverHandleIsReleasedAtStart) {
    const Soc_Files files(PI_3_B);
    Write_File(files.handle, "7\n");
    fake.next_handle = 8;
    ws2811_t record = Program_Record();
    testing::internal::CaptureStderr();
    const ws2811_return_t result = ws2811_init(&record);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(result, WS2811_SUCCESS);
    EXPECT_EQ(fake.calls, (std::vector<Mailbox_Call>{Unlock(7), Release(7), Allocate(4), Lock(8)}));
    EXPECT_EQ(File_Text(files.handle), "8\n");
    ws2811_fini(&record);
    EXPECT_EQ(File_Text(files.handle), "");
}

TEST(PwmStrip, ForeignTextInTheHandleFileReleasesNothing) {
    const Soc_Files files(PI_3_B);
    for (const char *text : {"", "x\n", "12345678901\n", "-1\n", "0\n", "7 8\n"}) {
        SCOPED_TRACE(text);
        Write_File(files.handle, text);
        fake.calls.clear();
        ws2811_t record = Program_Record();
        ASSERT_EQ(ws2811_init(&record), WS2811_SUCCESS);
        EXPECT_EQ(fake.calls, (std::vector<Mailbox_Call>{Allocate(4), Lock(fake.next_handle - 1)}));
        ws2811_fini(&record);
    }
}

enum class Untrusted {
    Symlink,
    Fifo,
    Hard_Link,
    Group_Writable,
    World_Writable,
    Other_Users_File,
    Directory_Symlink,
    Directory_Writable,
    Other_Users_Directory,
    No_Directory,
};

struct Untrusted_Case {
    const char *name;
    Untrusted fault;
    std::string line; // {run} and {handle} stand for the directory's and the file's paths
};

void PrintTo(const Untrusted_Case &c, std::ostream *os) {
    *os << c.name;
}

constexpr char UNPROTECTED[] =
    "; after a SIGKILL the strip's firmware memory stays allocated until the reboot\n";
constexpr uid_t OTHER_USER = 65534;

class PwmStripUntrusted : public ::testing::TestWithParam<Untrusted_Case> {};

// A handle file that another user could have written, or that leads to
// another file, is never read, released or truncated; the strip starts
// without it, and says so.
TEST_P(PwmStripUntrusted, IsLeftAloneAndTheStripStarts) {
    const Untrusted_Case &c = GetParam();
    const Soc_Files files(PI_3_B);
    char base_name[] = "/tmp/coolboard-run-XXXXXX";
    const std::string base = mkdtemp(base_name);
    const std::string run = base + "/run";
    const std::string handle = run + "/vcio-handle";
    const std::string elsewhere = base + "/elsewhere";
    // The file that the handle's path leads to, naming handle 7.
    std::string named;
    const auto name_seven = [&named](const std::string &path) {
        Write_File(path, "7\n");
        named = path;
    };
    int fifo = -1;
    if (c.fault == Untrusted::Directory_Symlink) {
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
        ASSERT_EQ(symlink(elsewhere.c_str(), run.c_str()), 0);
    } else if (c.fault != Untrusted::No_Directory) {
        ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
    }
    switch (c.fault) {
    case Untrusted::Symlink:
        name_seven(elsewhere);
        ASSERT_EQ(symlink(elsewhere.c_str(), handle.c_str()), 0);
        break;
    case Untrusted::Fifo:
        ASSERT_EQ(mkfifo(handle.c_str(), 0600), 0);
        fifo = open(handle.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_EQ(write(fifo, "7\n", 2), 2);
        break;
    case Untrusted::Hard_Link:
        name_seven(elsewhere);
        ASSERT_EQ(link(elsewhere.c_str(), handle.c_str()), 0);
        break;
    case Untrusted::Group_Writable:
        name_seven(handle);
        ASSERT_EQ(chmod(handle.c_str(), 0620), 0);
        break;
    case Untrusted::World_Writable:
        name_seven(handle);
        ASSERT_EQ(chmod(handle.c_str(), 0602), 0);
        break;
    case Untrusted::Other_Users_File:
        name_seven(handle);
        ASSERT_EQ(chown(handle.c_str(), OTHER_USER, OTHER_USER), 0);
        break;
    case Untrusted::Directory_Symlink:
        name_seven(handle);
        break;
    case Untrusted::Directory_Writable:
        name_seven(handle);
        ASSERT_EQ(chmod(run.c_str(), 01777), 0);
        break;
    case Untrusted::Other_Users_Directory:
        name_seven(handle);
        ASSERT_EQ(chown(run.c_str(), OTHER_USER, OTHER_USER), 0);
        break;
    case Untrusted::No_Directory:
        break;
    }
    Strip_Use_Paths({files.cpuinfo.c_str(), "/nonexistent/leds0", files.ranges.c_str(),
                     files.compatible.c_str(), files.mem.c_str(), files.vcio.c_str(),
                     handle.c_str()});
    const size_t descriptors = Open_Descriptors();
    ws2811_t record = Program_Record();

    testing::internal::CaptureStderr();
    const ws2811_return_t result = ws2811_init(&record);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              Expand(c.line, {{"{run}", run}, {"{handle}", handle}}) + UNPROTECTED);
    ASSERT_EQ(result, WS2811_SUCCESS);
    EXPECT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    ws2811_fini(&record);

    EXPECT_EQ(fake.calls, TAKEN_AND_GIVEN_BACK);
    EXPECT_EQ(Open_Descriptors(), descriptors);
    if (!named.empty()) {
        EXPECT_EQ(File_Text(named), "7\n");
    }
    if (fifo >= 0) {
        std::array<char, 4> left{};
        EXPECT_EQ(read(fifo, left.data(), left.size()), 2);
        EXPECT_EQ(std::string(left.data(), 2), "7\n");
        close(fifo);
    }
    if (c.fault == Untrusted::No_Directory) {
        EXPECT_NE(access(run.c_str(), F_OK), 0); // not made either
    }
    std::filesystem::remove_all(base);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PwmStripUntrusted,
    ::testing::Values(Untrusted_Case{"Symlink", Untrusted::Symlink, "{handle} is a symbolic link"},
                      Untrusted_Case{"Fifo", Untrusted::Fifo, "{handle} is not a regular file"},
                      Untrusted_Case{"HardLink", Untrusted::Hard_Link, "{handle} has 2 hard links"},
                      Untrusted_Case{"GroupWritable", Untrusted::Group_Writable,
                                     "{handle} is writable by other users (mode 0620)"},
                      Untrusted_Case{"WorldWritable", Untrusted::World_Writable,
                                     "{handle} is writable by other users (mode 0602)"},
                      Untrusted_Case{"OtherUsersFile", Untrusted::Other_Users_File,
                                     "{handle} is owned by uid 65534, not by uid 0"},
                      Untrusted_Case{"DirectorySymlink", Untrusted::Directory_Symlink,
                                     "{run} is a symbolic link"},
                      Untrusted_Case{"DirectoryWritableByOthers", Untrusted::Directory_Writable,
                                     "{run} is writable by other users (mode 1777)"},
                      Untrusted_Case{"OtherUsersDirectory", Untrusted::Other_Users_Directory,
                                     "{run} is owned by uid 65534, not by uid 0"},
                      Untrusted_Case{"NoDirectory", Untrusted::No_Directory,
                                     "Unable to open {run}: No such file or directory"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VcioHandlePath, InTheServicesRuntimeDirectory) {
    char buffer[64];
    unsetenv("RUNTIME_DIRECTORY");
    EXPECT_STREQ(Vcio_Handle_Path(buffer, sizeof buffer), "/run/coolboard/vcio-handle");
    setenv("RUNTIME_DIRECTORY", "/run/emulated", 1);
    EXPECT_STREQ(Vcio_Handle_Path(buffer, sizeof buffer), "/run/emulated/vcio-handle");
    EXPECT_EQ(Vcio_Handle_Path(buffer, 10), nullptr);
    unsetenv("RUNTIME_DIRECTORY");
}

// The program never calls ws2811_fini: the memory goes back as it exits or
// dies of a signal, and the process ends as it would have.
class PwmStripExit : public ::testing::Test {
  protected:
    void Start() {
        fake.report_fd = STDERR_FILENO;
        if (ws2811_init(&record) != WS2811_SUCCESS) {
            std::_Exit(99);
        }
        ASSERT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    }
    const Soc_Files files{PI_4_B};
    // Lives on, as the program's does, while the process ends.
    ws2811_t record = Program_Record();
};

TEST_F(PwmStripExit, ExitGivesTheMemoryBack) {
    EXPECT_EXIT(
        {
            Start();
            std::exit(255);
        },
        ::testing::ExitedWithCode(255), "^mailbox unlock 1\nmailbox release 1\n$");
    EXPECT_EQ(File_Text(files.handle), "");
}

struct Signal_Case {
    const char *name;
    int signal_number;
};

void PrintTo(const Signal_Case &c, std::ostream *os) {
    *os << c.name;
}

class PwmStripSignal : public PwmStripExit, public ::testing::WithParamInterface<Signal_Case> {};

// Every signal whose default action ends the process. SIGSEGV, SIGBUS and
// SIGFPE are left out: under AddressSanitizer its own handler takes them.
TEST_P(PwmStripSignal, GivesTheMemoryBackAndStillKills) {
    const int signal_number = GetParam().signal_number;
    EXPECT_EXIT(
        {
            prctl(PR_SET_DUMPABLE, 0); // no core file of the signals that dump one
            Start();
            std::raise(signal_number);
        },
        ::testing::KilledBySignal(signal_number), "^mailbox unlock 1\nmailbox release 1\n$");
    EXPECT_EQ(File_Text(files.handle), "");
}

INSTANTIATE_TEST_SUITE_P(
    Fatal, PwmStripSignal,
    ::testing::Values(Signal_Case{"Sighup", SIGHUP}, Signal_Case{"Sigint", SIGINT},
                      Signal_Case{"Sigquit", SIGQUIT}, Signal_Case{"Sigill", SIGILL},
                      Signal_Case{"Sigtrap", SIGTRAP}, Signal_Case{"Sigabrt", SIGABRT},
                      Signal_Case{"Sigusr1", SIGUSR1}, Signal_Case{"Sigusr2", SIGUSR2},
                      Signal_Case{"Sigpipe", SIGPIPE}, Signal_Case{"Sigalrm", SIGALRM},
                      Signal_Case{"Sigterm", SIGTERM}, Signal_Case{"Sigstkflt", SIGSTKFLT},
                      Signal_Case{"Sigxcpu", SIGXCPU}, Signal_Case{"Sigxfsz", SIGXFSZ},
                      Signal_Case{"Sigvtalrm", SIGVTALRM}, Signal_Case{"Sigprof", SIGPROF},
                      Signal_Case{"Sigio", SIGIO}, Signal_Case{"Sigpwr", SIGPWR},
                      Signal_Case{"Sigsys", SIGSYS}, Signal_Case{"Sigrtmin", SIGRTMIN},
                      Signal_Case{"Sigrtmin1", SIGRTMIN + 1}, Signal_Case{"Sigrtmax", SIGRTMAX}),
    [](const auto &info) { return std::string(info.param.name); });

void Own_Handler(int) {
    std::_Exit(3);
}

struct Disposition_Case {
    const char *name;
    int signal_number;
    void (*handler)(int);
};

void PrintTo(const Disposition_Case &c, std::ostream *os) {
    *os << c.name;
}

class PwmStripDisposition : public PwmStripExit,
                            public ::testing::WithParamInterface<Disposition_Case> {};

// A signal the program handles, or ignores as the service has it ignore
// SIGPIPE (IgnoreSIGPIPE=yes), is left alone.
TEST_P(PwmStripDisposition, IsLeftAlone) {
    const Disposition_Case &c = GetParam();
    EXPECT_EXIT(
        {
            std::signal(c.signal_number, c.handler);
            Start();
            std::raise(c.signal_number);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(3), "^$");
}

INSTANTIATE_TEST_SUITE_P(Programs, PwmStripDisposition,
                         ::testing::Values(Disposition_Case{"OwnHandlerOfSigterm", SIGTERM,
                                                            Own_Handler},
                                           Disposition_Case{"IgnoredSigpipe", SIGPIPE, SIG_IGN},
                                           Disposition_Case{"IgnoredSigrtmax", SIGRTMAX, SIG_IGN}),
                         [](const auto &info) { return std::string(info.param.name); });

// Once the strip is given back, the signals end the process as they did.
TEST_F(PwmStripExit, FiniGivesTheSignalsTheirDefaultActionsBack) {
    EXPECT_EXIT(
        {
            Start();
            ws2811_fini(&record);
            std::raise(SIGUSR1);
        },
        ::testing::KilledBySignal(SIGUSR1), "^mailbox unlock 1\nmailbox release 1\n$");
}

TEST_F(PwmStripExit, AfterSigkillTheNextStartReleasesTheMemory) {
    EXPECT_EXIT(
        {
            Start();
            std::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "^$");
    EXPECT_EQ(File_Text(files.handle), "1\n");
    Step_Hardware(); // the frame the killed process started has long gone out
    fake.next_handle = 2;
    ASSERT_EQ(ws2811_init(&record), WS2811_SUCCESS);
    EXPECT_EQ(fake.calls, (std::vector<Mailbox_Call>{Unlock(1), Release(1), Allocate(4), Lock(2)}));
    ws2811_fini(&record);
}

} // namespace

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    if (!fake.active || request != MBOX_PROPERTY) {
        return __real_ioctl(fd, request, argument);
    }
    auto *message = static_cast<uint32_t *>(argument);
    const uint32_t tag = message[2];
    const uint32_t length = message[4] / sizeof(uint32_t);
    fake.calls.push_back({tag, std::vector<uint32_t>(message + 5, message + 5 + length)});
    if (fake.report_fd >= 0 && (tag == MBOX_TAG_UNLOCK || tag == MBOX_TAG_RELEASE)) {
        char line[48];
        const int size = std::snprintf(line, sizeof line, "mailbox %s %u\n",
                                       tag == MBOX_TAG_UNLOCK ? "unlock" : "release", message[5]);
        [[maybe_unused]] const ssize_t written =
            write(fake.report_fd, line, static_cast<size_t>(size));
    }
    if (tag == fake.refuse_tag) {
        message[1] = 0x80000001; // the firmware's error
        return 0;
    }
    message[1] = MBOX_SUCCESS;
    message[4] = 0x80000004;
    switch (tag) {
    case MBOX_TAG_ALLOCATE:
        message[5] = fake.next_handle++;
        break;
    case MBOX_TAG_LOCK:
        message[5] = fake.bus_alias | VC_PHYS;
        break;
    default:
        message[5] = 0; // unlocked, released
    }
    return 0;
}

// The layer's maps of /dev/mem, counted; one of them may fail as a kernel
// that does not allow /dev/mem fails it. With a 64-bit off_t, which the layer
// is built with, the C library's mmap is mmap64.
extern "C" void *__real_mmap64(void *address, size_t length, int protection, int flags, int fd,
                               off_t offset);

extern "C" void *__wrap_mmap64(void *address, size_t length, int protection, int flags, int fd,
                               off_t offset) {
    if (fake.active && ++fake.mmap_calls == fake.mmap_fails_at) {
        errno = EPERM;
        return MAP_FAILED;
    }
    return __real_mmap64(address, length, protection, flags, fd, offset);
}

extern "C" int __wrap_clock_nanosleep(clockid_t clock, int flags, const timespec *request,
                                      timespec *remain) {
    if (fake.active) {
        fake.shortest_pause_ns =
            std::min(fake.shortest_pause_ns, request->tv_sec * 1000000000 + request->tv_nsec);
        Step_Hardware();
    }
    return __real_clock_nanosleep(clock, flags, request, remain);
}

// The monotonic clock as far ahead as a test asks.
extern "C" int __wrap_clock_gettime(clockid_t clock, timespec *time) {
    const int result = __real_clock_gettime(clock, time);
    if (fake.active && clock == CLOCK_MONOTONIC) {
        time->tv_sec += fake.clock_offset_s;
    }
    return result;
}
