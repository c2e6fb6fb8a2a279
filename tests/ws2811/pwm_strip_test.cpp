// The strip on a Raspberry Pi 1 to 4, on a fake SoC: /dev/mem is a sparse
// temporary file that the layer maps, the mailbox ioctl is caught at link
// time (-Wl,--wrap=ioctl), and a small model of the clock and the DMA runs
// whenever the layer pauses between two looks at a register
// (-Wl,--wrap=clock_nanosleep), as the hardware moves on while it waits.
#include "bcm_peripherals.h"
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
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int __real_ioctl(int fd, unsigned long request, ...);
extern "C" int __real_clock_nanosleep(clockid_t clock, int flags, const timespec *request,
                                      timespec *remain);

namespace {

// Where the fake firmware's memory is, below every SoC's peripherals.
constexpr uint32_t VC_PHYS = 0x1F000000;
constexpr uint32_t VC_BYTES = 0x10000;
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
    bool dma_never_ends = false;
    int mmap_calls = 0;
    int mmap_fails_at = 0; // this call, counted from 1, fails with EPERM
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

// What the hardware did while the layer paused: the clock is BUSY while
// enabled, and the DMA sends its frame and ends.
void Step_Hardware() {
    uint32_t ctl = Peek(Periph(CM_PWM_OFFSET + CM_PWMCTL));
    if ((ctl & CM_CTL_ENAB) != 0 && !fake.clock_never_busy) {
        ctl |= CM_CTL_BUSY;
    } else {
        ctl &= ~CM_CTL_BUSY;
    }
    Poke(Periph(CM_PWM_OFFSET + CM_PWMCTL), ctl);
    const uint32_t cs = Peek(Dma_Reg(DMA_CS));
    if ((cs & DMA_CS_ACTIVE) != 0 && !fake.dma_never_ends) {
        Poke(Dma_Reg(DMA_CS), (cs & ~DMA_CS_ACTIVE) | DMA_CS_END);
    }
}

std::string File_Text(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void Write_File(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

int Open_Descriptors() {
    DIR *fds = opendir("/proc/self/fd");
    int count = 0;
    while (readdir(fds) != nullptr) {
        ++count;
    }
    closedir(fds);
    return count;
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

// The record as the program fills it.
ws2811_t Program_Record() {
    ws2811_t record{};
    record.freq = 800000;
    record.dmanum = 10;
    record.channel[0].gpionum = 12;
    record.channel[0].count = 6;
    record.channel[0].strip_type = WS2811_STRIP_GBR;
    record.channel[0].brightness = 200;
    return record;
}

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

class Pwm_Strip_Boards : public ::testing::TestWithParam<Soc_Board> {};

TEST_P(Pwm_Strip_Boards, InitSetsUpGpioClockPwmAndDmaThenFramesGoOut) {
    const Soc_Board &board = GetParam();
    const Soc_Files files(board);
    const int descriptors = Open_Descriptors();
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
    // PWEN1, MODE1, USEF1; 32 bits a word; DMA requests at 7 and 7.
    EXPECT_EQ(Peek(Periph(PWM_OFFSET + PWM_CTL)), 0x00000023u);
    EXPECT_EQ(Peek(Periph(PWM_OFFSET + PWM_RNG1)), 32u);
    EXPECT_EQ(Peek(Periph(PWM_OFFSET + PWM_DMAC)), 0x80000707u);
    // The channel reset: END and INT cleared, the errors too; not started.
    EXPECT_EQ(Peek(Dma_Reg(DMA_CS)), DMA_CS_INT | DMA_CS_END);
    EXPECT_EQ(Peek(Dma_Reg(DMA_DEBUG)), 7u);
    // The control block: NO_WIDE_BURSTS, PERMAP 5, SRC_INC, DEST_DREQ,
    // WAIT_RESP; from the words after it to the PWM FIFO; then all 0.
    EXPECT_EQ(Memory_Words(0, 8), (std::vector<uint32_t>{0x04050148, files.Bus() + 32, 0x7E20C018,
                                                         board.txfr_len, 0, 0, 0, 0}));
    const size_t words = board.txfr_len / 4;
    EXPECT_EQ(Memory_Words(8, 1024 - 8), std::vector<uint32_t>(1024 - 8, 0));

    std::fill_n(record.channel[0].leds, 6, 0x00FF00);
    EXPECT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    EXPECT_EQ(record.render_wait_time, 480u);
    EXPECT_EQ(Memory_Words(8, 14), GREEN_FRAME);
    EXPECT_EQ(Memory_Words(8 + 14, words - 14), std::vector<uint32_t>(words - 14, 0));
    EXPECT_EQ(Peek(Dma_Reg(DMA_CONBLK_AD)), files.Bus());
    // WAIT_FOR_OUTSTANDING_WRITES, both priorities 15, ACTIVE.
    EXPECT_EQ(Peek(Dma_Reg(DMA_CS)), 0x10FF0001u);

    // The next render waits for the DMA, which the model then ends.
    std::fill_n(record.channel[0].leds, 6, 0x000000);
    EXPECT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    EXPECT_EQ(Memory_Words(8, 14), DARK_FRAME);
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

INSTANTIATE_TEST_SUITE_P(Socs, Pwm_Strip_Boards, ::testing::Values(PI_1_B_PLUS, PI_3_B, PI_4_B),
                         [](const auto &info) { return std::string(info.param.name); });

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
// that does not allow /dev/mem fails it. A 32-bit build with a 64-bit off_t
// calls mmap64.
#if SIZE_MAX == UINT32_MAX
#define MMAP_WRAPPER __wrap_mmap64
#define MMAP_REAL __real_mmap64
#else
#define MMAP_WRAPPER __wrap_mmap
#define MMAP_REAL __real_mmap
#endif

extern "C" void *MMAP_REAL(void *address, size_t length, int protection, int flags, int fd,
                           off_t offset);

extern "C" void *MMAP_WRAPPER(void *address, size_t length, int protection, int flags, int fd,
                              off_t offset) {
    if (fake.active && ++fake.mmap_calls == fake.mmap_fails_at) {
        errno = EPERM;
        return MAP_FAILED;
    }
    return MMAP_REAL(address, length, protection, flags, fd, offset);
}

extern "C" int __wrap_clock_nanosleep(clockid_t clock, int flags, const timespec *request,
                                      timespec *remain) {
    if (fake.active) {
        Step_Hardware();
    }
    return __real_clock_nanosleep(clock, flags, request, remain);
}
