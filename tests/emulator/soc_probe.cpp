// Talks to the emulated SoC's files as a strip driver would, one line per
// step with its result, for the testbed's own tests.
//
// Usage: soc_probe ranges | mailbox FLAGS | clock PERIPH_BASE
//        | pause PERIPH_BASE CALL       (a pause call of the C library's, below)
//        | frame PERIPH_BASE FLAGS DIVI                      (numbers in hex)
//
// It runs under umockdev's preload, which opens the machine's own node for
// one the testbed lacks: it maps /dev/mem only as the testbed's regular file.
// It pauses with clock_nanosleep, as the strip layer does, which the
// emulator's preload for the SoC ends with a step of the model.
#include "bcm_peripherals.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <threads.h>
#include <unistd.h>

namespace {

constexpr unsigned long PROPERTY_64 = _IOC(_IOC_READ | _IOC_WRITE, MBOX_IOCTL_MAGIC, 0, 8);
constexpr unsigned long PROPERTY_32 = _IOC(_IOC_READ | _IOC_WRITE, MBOX_IOCTL_MAGIC, 0, 4);

// One tag with up to three values; prints the ioctl's result, word 1 and the
// first value.
uint32_t Property(int fd, const char *what, uint32_t tag, uint32_t a, uint32_t b = 0,
                  uint32_t c = 0, unsigned long request = PROPERTY_64) {
    uint32_t message[9] = {sizeof message, MBOX_REQUEST, tag, 12, 12, a, b, c, 0};
    const int result = ioctl(fd, request, message);
    std::printf("%s %d %d %08x %08x %x\n", what, result, result < 0 ? errno : 0, message[1],
                message[4], message[5]);
    return message[5];
}

// The testbed's /dev/mem, or the end of the probe.
int Open_Mem() {
    const int fd = open("/dev/mem", O_RDWR | O_SYNC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        std::printf("no emulated /dev/mem\n");
        std::exit(1);
    }
    return fd;
}

void *Map(int fd, uint32_t phys) {
    return mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, phys);
}

constexpr timespec PAUSE{0, 10000};

void Pause() {
    clock_nanosleep(CLOCK_MONOTONIC, 0, &PAUSE, nullptr);
}

volatile uint32_t &Clock_Control(int mem, uint32_t periph_base) {
    constexpr uint32_t page = CM_PWM_OFFSET & ~0xFFFu;
    auto *cm = static_cast<volatile uint32_t *>(Map(mem, periph_base + page));
    return cm[(CM_PWM_OFFSET - page + CM_PWMCTL) / 4];
}

int Ranges() {
    const int fd = open("/proc/device-tree/soc/ranges", O_RDONLY);
    unsigned char bytes[64];
    const ssize_t length = read(fd, bytes, sizeof bytes);
    std::printf("ranges");
    for (ssize_t i = 0; i < length; ++i) {
        std::printf(" %02x", bytes[i]);
    }
    std::printf("\n");
    return 0;
}

int Mailbox(uint32_t flags) {
    const int fd = open("/dev/vcio", O_RDWR);
    const uint32_t handle = Property(fd, "allocate", MBOX_TAG_ALLOCATE, 4096, 4096, flags);
    const uint32_t bus = Property(fd, "lock", MBOX_TAG_LOCK, handle);
    Property(fd, "lock-32", MBOX_TAG_LOCK, handle, 0, 0, PROPERTY_32);
    uint32_t too_short[2] = {8, 0};
    const int result = ioctl(fd, PROPERTY_64, too_short);
    std::printf("too-short %d %d\n", result, result < 0 ? errno : 0);
    const int other = ioctl(fd, _IOC(_IOC_READ | _IOC_WRITE, MBOX_IOCTL_MAGIC, 1, 8), too_short);
    std::printf("other-request %d %d\n", other, other < 0 ? errno : 0);

    const int mem = Open_Mem();
    auto *memory = static_cast<volatile uint32_t *>(Map(mem, Bcm_Bus_To_Phys(bus)));
    std::printf("leftover %08x\n", memory[0]);
    memory[1] = 0x12345678;
    Property(fd, "unlock", MBOX_TAG_UNLOCK, handle);
    Property(fd, "release", MBOX_TAG_RELEASE, handle);
    return 0;
}

int Clock(uint32_t periph_base) {
    const int mem = Open_Mem();
    auto *gpio = static_cast<volatile uint32_t *>(Map(mem, periph_base + GPIO_OFFSET));
    std::printf("gpfsel1 %08x\n", gpio[1]);
    volatile uint32_t &ctl = Clock_Control(mem, periph_base);
    ctl = CM_PASSWD | CM_CTL_SRC_OSC | CM_CTL_ENAB;
    // The emulator looks every few tens of microseconds: a second is plenty.
    for (int i = 0; i < 100000 && (ctl & CM_CTL_BUSY) == 0; ++i) {
        Pause();
    }
    std::printf("ctl %08x\n", ctl);
    return 0;
}

// One pause of 10 us by the named call, as a driver might take it; false for
// a name it does not know. The waits on descriptors wait on none.
bool Pause_By(const std::string &call) {
    timeval pause_timeval{0, 10};
    if (call == "clock_nanosleep") {
        Pause();
    } else if (call == "nanosleep") {
        nanosleep(&PAUSE, nullptr);
    } else if (call == "thrd_sleep") {
        thrd_sleep(&PAUSE, nullptr);
    } else if (call == "usleep") {
        usleep(10);
    } else if (call == "select") {
        select(0, nullptr, nullptr, nullptr, &pause_timeval);
    } else if (call == "pselect") {
        pselect(0, nullptr, nullptr, nullptr, &PAUSE, nullptr);
    } else if (call == "poll") {
        poll(nullptr, 0, 1);
    } else if (call == "ppoll") {
        ppoll(nullptr, 0, &PAUSE, nullptr);
    } else {
        return false;
    }
    return true;
}

// The clock started, then one look right after the write and one after a
// single pause of the given call.
int Pause_Once(uint32_t periph_base, const std::string &call) {
    volatile uint32_t &ctl = Clock_Control(Open_Mem(), periph_base);
    ctl = CM_PASSWD | CM_CTL_SRC_OSC | CM_CTL_ENAB;
    std::printf("written %08x\n", ctl);
    if (!Pause_By(call)) {
        return 2;
    }
    std::printf("after the pause %08x\n", ctl);
    return 0;
}

// Waits up to a second for the bits to read as wanted.
bool Wait_Bits(volatile uint32_t &reg, uint32_t mask, uint32_t wanted) {
    for (int i = 0; i < 100000; ++i) {
        if ((reg & mask) == wanted) {
            return true;
        }
        Pause();
    }
    return false;
}

volatile uint32_t &Word(void *page, uint32_t offset) {
    return static_cast<volatile uint32_t *>(page)[(offset & 0xFFF) / 4];
}

// Six LEDs of green 200 as symbols, 24 bits a byte, packed into words first
// bit first, then two words of reset.
std::vector<uint32_t> Frame_Words() {
    std::vector<uint32_t> words;
    uint64_t pending = 0;
    int bits = 0;
    for (int led = 0; led < 6; ++led) {
        for (const uint32_t group : {0xDA4D24u, 0x924924u, 0x924924u}) {
            pending = (pending << 24) | group;
            bits += 24;
            if (bits >= 32) {
                words.push_back(static_cast<uint32_t>(pending >> (bits - 32)));
                bits -= 32;
            }
        }
    }
    words.push_back(static_cast<uint32_t>(pending << (32 - bits)));
    words.push_back(0);
    words.push_back(0);
    return words;
}

// The whole path of a strip driver: memory, pin, clock, PWM, one DMA frame.
int Frame(uint32_t periph_base, uint32_t flags, uint32_t divi) {
    const int fd = open("/dev/vcio", O_RDWR);
    const uint32_t handle = Property(fd, "allocate", MBOX_TAG_ALLOCATE, 4096, 4096, flags);
    const uint32_t bus = Property(fd, "lock", MBOX_TAG_LOCK, handle);
    const int mem = Open_Mem();
    auto *memory = static_cast<uint32_t *>(Map(mem, Bcm_Bus_To_Phys(bus)));
    void *gpio = Map(mem, periph_base + GPIO_OFFSET);
    void *pwm = Map(mem, periph_base + PWM_OFFSET);
    void *cm = Map(mem, periph_base + (CM_PWM_OFFSET & ~0xFFFu));
    const uint32_t channel = Dma_Channel_Offset(10);
    void *dma = Map(mem, periph_base + (channel & ~0xFFFu));
    const uint32_t cm_ctl = CM_PWM_OFFSET + CM_PWMCTL;
    const uint32_t cm_div = CM_PWM_OFFSET + CM_PWMDIV;

    volatile uint32_t &gpfsel1 = Word(gpio, Gpio_Fsel_Register(12));
    gpfsel1 = (gpfsel1 & ~(GPIO_FSEL_MASK << Gpio_Fsel_Shift(12))) |
              (GPIO_FSEL_ALT0 << Gpio_Fsel_Shift(12));
    Word(cm, cm_ctl) = CM_PASSWD | CM_CTL_KILL;
    std::printf("clock stopped %d\n", Wait_Bits(Word(cm, cm_ctl), CM_CTL_BUSY, 0));
    Word(cm, cm_div) = CM_PASSWD | (divi << CM_DIV_DIVI_SHIFT);
    Word(cm, cm_ctl) = CM_PASSWD | CM_CTL_SRC_OSC;
    Word(cm, cm_ctl) = CM_PASSWD | CM_CTL_SRC_OSC | CM_CTL_ENAB;
    std::printf("clock busy %d\n", Wait_Bits(Word(cm, cm_ctl), CM_CTL_BUSY, CM_CTL_BUSY));
    // A pause after each write to the PWM block, which runs on its own clock.
    for (const auto &[offset, value] :
         {std::pair{PWM_RNG1, 32u},
          {PWM_DMAC, PWM_DMAC_ENAB | (7u << PWM_DMAC_PANIC_SHIFT) | 3},
          {PWM_CTL, PWM_CTL_CLRF1},
          {PWM_CTL, PWM_CTL_PWEN1 | PWM_CTL_MODE1 | PWM_CTL_USEF1}}) {
        Word(pwm, offset) = value;
        Pause();
    }

    const std::vector<uint32_t> words = Frame_Words();
    const Dma_Control_Block block{DMA_TI_NO_WIDE_BURSTS | DMA_TI_WAIT_RESP | DMA_TI_DEST_DREQ |
                                      DMA_TI_SRC_INC | (DMA_TI_PERMAP_PWM << DMA_TI_PERMAP_SHIFT),
                                  bus + 32,
                                  PWM_FIF1_BUS,
                                  static_cast<uint32_t>(4 * words.size()),
                                  0,
                                  0,
                                  {0, 0}};
    std::memcpy(memory, &block, sizeof block);
    std::memcpy(memory + 8, words.data(), 4 * words.size());
    Word(dma, channel + DMA_CS) = DMA_CS_RESET;
    std::printf("dma reset %d\n", Wait_Bits(Word(dma, channel + DMA_CS), ~0u, 0));
    Word(dma, channel + DMA_CONBLK_AD) = bus;
    Word(dma, channel + DMA_CS) = DMA_CS_ACTIVE;
    std::printf("dma end %d\n",
                Wait_Bits(Word(dma, channel + DMA_CS), DMA_CS_ACTIVE | DMA_CS_END, DMA_CS_END));
    Property(fd, "unlock", MBOX_TAG_UNLOCK, handle);
    Property(fd, "release", MBOX_TAG_RELEASE, handle);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const uint32_t number = argc > 2 ? std::strtoul(argv[2], nullptr, 16) : 0;
    if (mode == "ranges") {
        return Ranges();
    }
    if (mode == "mailbox") {
        return Mailbox(number);
    }
    if (mode == "clock") {
        return Clock(number);
    }
    if (mode == "pause" && argc == 4) {
        return Pause_Once(number, argv[3]);
    }
    if (mode == "frame" && argc == 5) {
        return Frame(number, std::strtoul(argv[3], nullptr, 16),
                     std::strtoul(argv[4], nullptr, 16));
    }
    return 2;
}
