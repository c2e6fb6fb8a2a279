// The emulated SoC's registers, DMA and mailbox, driven as a strip driver
// would drive the hardware, on plain memory: what every end-to-end check of
// the Pi 1 to 4 strip rests on.
#include "soc_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// GoogleTest finds PrintTo through the namespace of the argument's type, so this overload and the
// next stand outside the unnamed namespace, where the case types have theirs.
void PrintTo(Soc_Fault_Kind kind, std::ostream *os) {
    *os << Soc_Fault_Name(kind);
}

void PrintTo(const Soc_Fault &fault, std::ostream *os) {
    *os << Soc_Fault_Name(fault.kind) << " (" << fault.detail << ")";
}

namespace {

using namespace std::chrono_literals;

// The lookup is dereferenced in a constant expression, so a number without an SoC would fail to
// compile here instead of failing in a test.
constexpr Bcm_Soc BCM2711 = *Bcm_Soc_Of(3);
constexpr Bcm_Soc BCM2837 = *Bcm_Soc_Of(2);
constexpr Bcm_Soc BCM2835 = *Bcm_Soc_Of(0);

// Enough of the window for the GPIO, PWM, clock and DMA blocks.
constexpr size_t PERIPH_SIZE = 0x210000;
// The DMA channel the tests drive; a decoded frame must name the same one.
constexpr int CHANNEL = 10;

// Six LEDs' bytes on the wire.
const std::vector<uint8_t> MIXED_WIRE{99, 0,   200, 200, 0,   0,   99, 200, 0,
                                      0,  200, 0,   255, 255, 255, 0,  0,   1};

// The same as FIFO words: each data bit 3 bits of line, 1 as 110 and 0 as
// 100, most significant first, from bit 31 of the first word; then two words
// of low line for the reset. 99 = 01100011, then 0:
// 100 110 110 100 100 100 110 110  100 100 10 = 0x9B493692.
const std::vector<uint32_t> MIXED_WORDS{
    0x9B493692, 0x4924DA4D, 0x24DA4D24, 0x92492492, 0x49249B49, 0x36DA4D24, 0x92492492, 0x4924DA4D,
    0x24924924, 0xDB6DB6DB, 0x6DB6DB6D, 0xB6924924, 0x92492492, 0x49260000, 0,          0};

// What a strip driver sets up, each field as the hardware wants it; a case
// spoils one.
struct Driver_Setup {
    uint32_t clock_source = CM_CTL_SRC_OSC;
    uint32_t divi = 22; // 54 MHz / 22 / 3 = 818 kHz
    // In 4096ths of the divisor, and of effect only with MASH on: 2048 with MASH 1 makes 22 into
    // 22.5.
    uint32_t divf = 0;
    uint32_t mash = 0;
    uint32_t gpio12_function = GPIO_FSEL_ALT0;
    // XORed into GPFSEL1 after GPIO 12 is set, so a 1 flips that bit whatever it was.
    uint32_t gpfsel1_other = 0; // bits changed besides GPIO 12's
    // Channel 1 on, sending its words bit by bit, and taking them from the FIFO; without any one
    // of the three no proper frame leaves the pin.
    uint32_t pwm_ctl = PWM_CTL_PWEN1 | PWM_CTL_MODE1 | PWM_CTL_USEF1;
    // How many bits of each word go out, from the top; anything below 32 would drop the rest of
    // every word.
    uint32_t rng1 = 32;
    uint32_t dmac = PWM_DMAC_ENAB | (7u << PWM_DMAC_PANIC_SHIFT) | (3u << PWM_DMAC_DREQ_SHIFT);
    // The source address moves on through the words while the destination stays on the FIFO, and
    // each write waits for the PWM's request. PERMAP says whose request that is.
    uint32_t ti = DMA_TI_NO_WIDE_BURSTS | DMA_TI_WAIT_RESP | DMA_TI_DEST_DREQ | DMA_TI_SRC_INC |
                  (DMA_TI_PERMAP_PWM << DMA_TI_PERMAP_SHIFT);
    // The DMA takes bus addresses; the same register at its CPU address is a fault.
    uint32_t dest = PWM_FIF1_BUS;
    std::vector<uint32_t> words = MIXED_WORDS;
    // Channel 2 on the FIFO too: each of channel 1's words is followed by
    // one of channel 2's.
    std::optional<uint32_t> channel_2_word;
    bool status_copy = false; // a second block copies STA behind the frame
};

// The fixture plays the driver on two plain vectors, which the model reads as registers and as
// RAM. A store through Reg() or Dma() does nothing by itself: the model notices it at the next
// Step(), and what was stored since the last one counts as one look. Time stands still except
// where Step() moves it.
class Soc : public testing::Test {
  protected:
    void SetUp() override {
        Power_On(BCM2711);
    }

    // SetUp() has already powered on a BCM2711; a test calls this again, before its first register
    // write, to have another SoC or to set switches.
    void Power_On(const Bcm_Soc &soc, Soc_Switches switches = {}) {
        // The model works on these vectors in place, so they must not be resized while it is in
        // use.
        Soc_Memory memory{reinterpret_cast<uint8_t *>(periph.data()), PERIPH_SIZE,
                          reinterpret_cast<uint8_t *>(videocore.data()), VIDEOCORE_PHYS,
                          VIDEOCORE_SIZE};
        Soc_Power_On(model, soc, memory, switches);
        model.pauses_end_in_looks = true; // each Step() stands for the end of a pause
    }

    // Takes a byte offset into the window, which must be a multiple of 4 and below PERIPH_SIZE, as
    // nothing checks it.
    uint32_t &Reg(uint32_t offset) {
        return periph[offset / 4];
    }

    uint32_t &Dma(uint32_t reg) {
        return Reg(Dma_Channel_Offset(CHANNEL) + reg);
    }

    // Without an argument the model looks again at the same instant, which is enough for a
    // register write to take effect but not for bits to be sent.
    void Step(Soc_Clock::duration later = 0us) {
        now += later;
        Soc_Step(model, now);
    }

    // Sends one tag with room for three values and returns the first word of its answer. A LOCK of
    // one handle is 9 words, 36 bytes: size, code, tag, room 12, length 4, the handle, two zeros,
    // end tag. At most three values may be passed, as more would be cut off.
    uint32_t Mailbox(uint32_t tag, std::vector<uint32_t> values) {
        std::vector<uint32_t> message{0, MBOX_REQUEST, tag, 12,
                                      static_cast<uint32_t>(4 * values.size())};
        // Pads to the 12 bytes of room the tag declares; the request length above has to be taken
        // before this, or it would be 12 for every tag.
        values.resize(3);
        message.insert(message.end(), values.begin(), values.end());
        message.push_back(0);
        // The total size goes in last, once the end tag is there to be counted.
        message[0] = static_cast<uint32_t>(4 * message.size());
        Mailbox_Property(model, message);
        // Holds for a request turned down as well: an allocation that fails is still an answered
        // tag, with 0 as its value. A message refused as a whole has to be sent without this
        // helper.
        EXPECT_EQ(message[1], MBOX_SUCCESS);
        EXPECT_EQ(message[4], MBOX_TAG_RESPONSE | 4);
        return message[5];
    }

    // Bus addresses carry an alias in their top bits, which has to go before they can index the
    // vector. Addresses a page, 0x1000, apart are 0x400 words apart here.
    uint32_t *Videocore(uint32_t bus) {
        return &videocore[(Bcm_Bus_To_Phys(bus) - VIDEOCORE_PHYS) / 4];
    }

    // Where the second block copies STA: the third block of the allocation.
    uint32_t copy_bus = 0;

    // Stops the clock, sets divisor and source, and sets ENAB last, with a look after each stage.
    // The kill comes first because a new divisor on a busy clock is a fault, so this may also be
    // called on a clock already running.
    void Start_Clock(const Driver_Setup &setup) {
        Reg(CM_PWM_OFFSET + CM_PWMCTL) = CM_PASSWD | CM_CTL_KILL;
        Step();
        // MASH belongs to the control register, though it decides whether the fraction in the
        // divisor register counts.
        const uint32_t source = setup.clock_source | (setup.mash << CM_CTL_MASH_SHIFT);
        Reg(CM_PWM_OFFSET + CM_PWMDIV) = CM_PASSWD | (setup.divi << CM_DIV_DIVI_SHIFT) | setup.divf;
        Reg(CM_PWM_OFFSET + CM_PWMCTL) = CM_PASSWD | source;
        Step();
        // A write replaces the whole register, so source and MASH are given again along with ENAB.
        Reg(CM_PWM_OFFSET + CM_PWMCTL) = CM_PASSWD | source | CM_CTL_ENAB;
        Step();
    }

    // A write to the PWM block, then the driver's pause, which the model's
    // look ends.
    void Pwm_Write(uint32_t offset, uint32_t value) {
        Reg(PWM_OFFSET + offset) = value;
        // The look keeps this write apart from the next one; two PWM registers changed at one look
        // are a fault.
        Step();
    }

    // Memory, GPIO 12, the clock and the PWM; then the frame, started.
    void Send(const Driver_Setup &setup) {
        // One page holds everything the DMA reads: two control blocks of 32 bytes, 32 bytes for
        // the copy of STA, then the words.
        const uint32_t handle = Mailbox(MBOX_TAG_ALLOCATE, {4096, 4096, model.soc.mem_flags});
        // The allocation gives just a handle; locking it gives the bus address, and the memory
        // must stay locked while the DMA reads it.
        bus = Mailbox(MBOX_TAG_LOCK, {handle});
        copy_bus = bus + 2 * 32;
        uint32_t &gpfsel1 = Reg(GPIO_OFFSET + Gpio_Fsel_Register(12));
        // GPFSEL1 has 3 bits a pin from GPIO 10 on, so GPIO 12's begin at bit 6. The other pins'
        // bits must be kept, as GPIO 14 and 15 share the register.
        gpfsel1 = (gpfsel1 & ~(GPIO_FSEL_MASK << 6)) | (setup.gpio12_function << 6);
        gpfsel1 ^= setup.gpfsel1_other;
        // Has to come before the PWM writes, which are faults while the clock stands still.
        Start_Clock(setup);
        Pwm_Write(PWM_RNG1, setup.rng1);
        Pwm_Write(PWM_DMAC, setup.dmac);
        // Control goes last, when range and DMA requests are set, and empties the FIFO so that no
        // old word goes out ahead of the frame.
        Pwm_Write(PWM_CTL, setup.pwm_ctl | PWM_CTL_CLRF1);

        std::vector<uint32_t> words;
        for (const uint32_t word : setup.words) {
            words.push_back(word);
            if (setup.channel_2_word) {
                // Words a, b with channel 2's word x become a, x, b, x, which matches the turns
                // the two channels take at the FIFO.
                words.push_back(*setup.channel_2_word);
            }
        }
        const uint32_t first_word = bus + 3 * 32;
        // In the hardware's order: transfer information, source, destination, length in bytes,
        // stride, next block, reserved. The 16 words of the usual frame make a length of 64. A
        // next block of 0 ends the chain.
        Dma_Control_Block block{setup.ti,   first_word,
                                setup.dest, static_cast<uint32_t>(4 * words.size()),
                                0,          setup.status_copy ? bus + 32 : 0,
                                {0, 0}};
        // Moves a single word from STA to memory and waits for no request, so it runs as soon as
        // the last frame word is in the FIFO. It is always written, but reached only when the
        // first block points to it.
        const Dma_Control_Block copy{
            DMA_TI_NO_WIDE_BURSTS | DMA_TI_WAIT_RESP, PWM_STA_BUS, copy_bus, 4, 0, 0, {0, 0}};
        std::memcpy(Videocore(bus), &block, sizeof block);
        std::memcpy(Videocore(bus + 32), &copy, sizeof copy);
        *Videocore(copy_bus) = 0;
        std::memcpy(Videocore(first_word), words.data(), 4 * words.size());
        // Must follow the copies, as the channel reads its block from memory once it is started.
        Start_Dma();
    }

    // The channel reset, then started on the frame in memory.
    void Start_Dma() {
        // The reset clears the block address too, so the model has to see it before the new
        // address is stored.
        Dma(DMA_CS) = DMA_CS_RESET;
        Step();
        Dma(DMA_CONBLK_AD) = bus;
        // ACTIVE sets the channel going, which is why the block address is stored first. The
        // control blocks and words stay in memory, so a test can call this again to send the same
        // frame without the rest of the setup.
        Dma(DMA_CS) =
            DMA_CS_WAIT_FOR_OUTSTANDING_WRITES | (15u << DMA_CS_PRIORITY_SHIFT) | DMA_CS_ACTIVE;
        Step();
    }

    // For tests that care which faults came, and in what order, but not about their detail texts.
    std::vector<Soc_Fault_Kind> Fault_Kinds() const {
        std::vector<Soc_Fault_Kind> kinds;
        for (const Soc_Fault &fault : model.faults) {
            kinds.push_back(fault.kind);
        }
        return kinds;
    }

    std::vector<uint32_t> periph = std::vector<uint32_t>(PERIPH_SIZE / 4);
    std::vector<uint32_t> videocore = std::vector<uint32_t>(VIDEOCORE_SIZE / 4);
    Soc_Model model;
    // The model's time, begun at the clock's epoch and never read from a real clock, so no test
    // depends on the machine's speed.
    Soc_Clock::time_point now{};
    // Where the first control block lies; 0 until Send() has locked its memory, so Start_Dma()
    // needs a Send() before it.
    uint32_t bus = 0;
};

TEST_F(Soc, PowerOnLeavesTheFirmwaresPinsAndAStoppedClock) {
    // ALT0 is 4 in a pin's 3 bits: 4 << 6 for GPIO 2 and 4 << 9 for GPIO 3 give 0x900.
    EXPECT_EQ(Reg(GPIO_OFFSET + 0x00), 0x00000900u) << "I2C1 on GPIO 2 and 3";
    // ALT5 is 2: 2 << 12 for GPIO 14 and 2 << 15 for GPIO 15 give 0x12000, and GPIO 12's bits at 6
    // are 0.
    EXPECT_EQ(Reg(GPIO_OFFSET + 0x04), 0x00012000u) << "GPIO 12 an input, 14 and 15 ALT5";
    EXPECT_EQ(Reg(CM_PWM_OFFSET + CM_PWMCTL), 0u);
    EXPECT_EQ(Reg(PWM_OFFSET + PWM_RNG1), 32u);
    EXPECT_EQ(Reg(PWM_OFFSET + PWM_STA), PWM_STA_EMPT1);
    EXPECT_EQ(Dma(DMA_CS), 0u);
}

TEST_F(Soc, ClockGoesBusyAfterEnabWithThePasswordAndStopsOnKill) {
    Reg(CM_PWM_OFFSET + CM_PWMDIV) = CM_PASSWD | (22u << CM_DIV_DIVI_SHIFT);
    Reg(CM_PWM_OFFSET + CM_PWMCTL) = CM_PASSWD | CM_CTL_SRC_OSC | CM_CTL_ENAB;
    Step();
    // 0x80 + 0x10 + 0x01. BUSY was not in the value written: the model sets it, and takes the
    // password out.
    EXPECT_EQ(Reg(CM_PWM_OFFSET + CM_PWMCTL), 0x91u) << "BUSY, ENAB, SRC 1; no password";
    // 22 << 12, read back without the password as well.
    EXPECT_EQ(Reg(CM_PWM_OFFSET + CM_PWMDIV), 0x16000u);

    Reg(CM_PWM_OFFSET + CM_PWMCTL) = CM_PASSWD | CM_CTL_SRC_OSC | CM_CTL_KILL;
    Step();
    EXPECT_EQ(Reg(CM_PWM_OFFSET + CM_PWMCTL), 0x21u) << "KILL, SRC 1, BUSY gone";

    Reg(CM_PWM_OFFSET + CM_PWMCTL) = CM_PASSWD | CM_CTL_SRC_OSC | CM_CTL_ENAB;
    Step();
    // The second way to stop: the source stays as it is and ENAB is left out, with no KILL.
    Reg(CM_PWM_OFFSET + CM_PWMCTL) = CM_PASSWD | CM_CTL_SRC_OSC;
    Step();
    EXPECT_EQ(Reg(CM_PWM_OFFSET + CM_PWMCTL), 0x01u) << "ENAB cleared: BUSY gone";
    EXPECT_TRUE(model.faults.empty());
}

TEST_F(Soc, ClockWritesWithoutThePasswordAreIgnored) {
    Reg(CM_PWM_OFFSET + CM_PWMCTL) = CM_CTL_SRC_OSC | CM_CTL_ENAB;
    Step();
    // The stored value must be gone after the look, as the real register would never have taken
    // it.
    EXPECT_EQ(Reg(CM_PWM_OFFSET + CM_PWMCTL), 0u);
    Reg(CM_PWM_OFFSET + CM_PWMDIV) = 8u << CM_DIV_DIVI_SHIFT;
    Step();
    EXPECT_EQ(Reg(CM_PWM_OFFSET + CM_PWMDIV), 0u);
    // One fault for each of the two refused writes.
    EXPECT_EQ(Fault_Kinds(),
              std::vector<Soc_Fault_Kind>(2, Soc_Fault_Kind::Clock_Without_Password));
}

TEST_F(Soc, ChangingARunningClockIsAFaultStoppingItFirstIsNot) {
    Start_Clock(Driver_Setup{});
    ASSERT_TRUE(model.faults.empty());
    // Killed and given its new divisor before the model looked: no glitch.
    Reg(CM_PWM_OFFSET + CM_PWMCTL) = CM_PASSWD | CM_CTL_SRC_OSC | CM_CTL_KILL;
    // No Step() after the kill, so both writes are seen at one look; the kill must count before
    // the divisor.
    Reg(CM_PWM_OFFSET + CM_PWMDIV) = CM_PASSWD | (8u << CM_DIV_DIVI_SHIFT);
    Step();
    EXPECT_TRUE(model.faults.empty());

    Start_Clock(Driver_Setup{});
    // This time nothing stops the clock first, and the new divisor meets BUSY.
    Reg(CM_PWM_OFFSET + CM_PWMDIV) = CM_PASSWD | (8u << CM_DIV_DIVI_SHIFT);
    Step();
    EXPECT_EQ(Fault_Kinds(), std::vector{Soc_Fault_Kind::Clock_Changed_While_Busy});
}

TEST_F(Soc, ClockThatNeverGoesBusy) {
    Power_On(BCM2711, Soc_Switches{.clock_never_busy = true});
    Start_Clock(Driver_Setup{});
    // Waiting must not help: the switch stands for a clock that stays dead, so that a driver's own
    // time limit can be tried.
    Step(10ms);
    EXPECT_EQ(Reg(CM_PWM_OFFSET + CM_PWMCTL) & CM_CTL_BUSY, 0u);
}

TEST_F(Soc, DmaEndAndIntClearOnAOneResetClearsTheChannel) {
    Send(Driver_Setup{});
    // The frame takes 512 bits at 54 MHz / 22, about 209 us, so it is over by now.
    Step(1ms);
    // END is cleared by writing a 1 to it. The same write leaves out ACTIVE and the priority, so
    // the register reads 0 afterwards.
    Dma(DMA_CS) = DMA_CS_END | DMA_CS_INT; // INT was never set: TI has no INTEN
    Step();
    EXPECT_EQ(Dma(DMA_CS), 0u) << "END cleared, and the priority as written";
    Dma(DMA_CS) = DMA_CS_RESET;
    // Stored after the reset but seen at the same look, so the reset clears it too; this is why
    // Start_Dma() steps between the two.
    Dma(DMA_CONBLK_AD) = bus;
    Step();
    EXPECT_EQ(Dma(DMA_CS), 0u);
    EXPECT_EQ(Dma(DMA_CONBLK_AD), 0u);
    // The error bits are cleared by ones as well and must not stay in the register as written.
    Dma(DMA_DEBUG) = DMA_DEBUG_CLEAR_ERRORS;
    Step();
    EXPECT_EQ(Dma(DMA_DEBUG), 0u);
}

struct Rate_Case {
    const char *name;
    Bcm_Soc soc;
    uint32_t divi;
    uint32_t divf;
    uint32_t mash;
    // Oscillator / divisor / 3, as each data bit takes 3 bits on the line.
    double data_rate_hz;
};

void PrintTo(const Rate_Case &c, std::ostream *os) {
    *os << c.name;
}

// Joins the fixture with a parameter, which gives these cases the same driver helpers as the plain
// tests.
class SocFrames : public Soc, public testing::WithParamInterface<Rate_Case> {};

TEST_P(SocFrames, AFrameIsDecodedToItsWireBytesAndEndsWhenSent) {
    Power_On(GetParam().soc);
    Driver_Setup setup;
    setup.divi = GetParam().divi;
    setup.divf = GetParam().divf;
    setup.mash = GetParam().mash;
    Send(setup);

    // The frame is decoded when the DMA starts, so it is there before any time has passed; just
    // the end of the transfer waits for the clock.
    ASSERT_EQ(model.frames.size(), 1u);
    const Soc_Frame &frame = model.frames[0];
    EXPECT_EQ(frame.channel, CHANNEL);
    EXPECT_EQ(frame.wire, MIXED_WIRE);
    ASSERT_TRUE(frame.leds.has_value());
    // Three bytes an LED, in the order of the wire.
    EXPECT_EQ(frame.leds->leds[0], (std::array<uint8_t, 3>{99, 0, 200}));
    EXPECT_EQ(frame.leds->leds[5], (std::array<uint8_t, 3>{0, 0, 1}));
    EXPECT_NEAR(frame.data_rate_hz, GetParam().data_rate_hz, 1);
    EXPECT_TRUE(model.faults.empty()) << testing::PrintToString(model.faults);

    // 16 words of 32 bits: 512 bits at three times the data rate.
    const auto sent = std::chrono::duration<double>(512 / (3 * GetParam().data_rate_hz));
    // No time has passed since the start, so the transfer must still be running and the FIFO must
    // hold words.
    EXPECT_EQ(Dma(DMA_CS) & (DMA_CS_ACTIVE | DMA_CS_END), DMA_CS_ACTIVE);
    EXPECT_EQ(Reg(PWM_OFFSET + PWM_STA) & PWM_STA_EMPT1, 0u);
    // At 818 kHz the frame takes 209 us: 188 us in, it must still run. The next step brings the
    // time to 1.1 times the length, when it must have ended. The margins keep rounding out of the
    // result.
    Step(std::chrono::duration_cast<Soc_Clock::duration>(sent * 0.9));
    EXPECT_EQ(Dma(DMA_CS) & (DMA_CS_ACTIVE | DMA_CS_END), DMA_CS_ACTIVE);
    Step(std::chrono::duration_cast<Soc_Clock::duration>(sent * 0.2));
    EXPECT_EQ(Dma(DMA_CS) & (DMA_CS_ACTIVE | DMA_CS_END), DMA_CS_END);
    EXPECT_EQ(Dma(DMA_CONBLK_AD), 0u) << "NEXTCONBK 0 ended the chain";
    Step();
    EXPECT_EQ(Reg(PWM_OFFSET + PWM_STA), PWM_STA_EMPT1 | PWM_STA_GAPO1)
        << "the FIFO ran empty after the last word: a gap, until a 1 clears it";
}

// 54 MHz / 22 / 3 = 818181.8 Hz, and 54 MHz / 22.5 / 3 = 800000 Hz with MASH. The same fraction
// without MASH leaves the rate at that of 22. The older SoCs run from 19.2 MHz: 19.2 MHz / 8 / 3 =
// 800000 Hz.
INSTANTIATE_TEST_SUITE_P(
    Oscillators, SocFrames,
    testing::Values(Rate_Case{"BCM2711At54MHzBy22", BCM2711, 22, 0, 0, 818181.8},
                    Rate_Case{"BCM2711At54MHzBy22Point5WithMash", BCM2711, 22, 2048, 1, 800000},
                    Rate_Case{"BCM2711FractionUnusedWithoutMash", BCM2711, 22, 2048, 0, 818181.8},
                    Rate_Case{"BCM2837At19Point2MHzBy8", BCM2837, 8, 0, 0, 800000},
                    Rate_Case{"BCM2835At19Point2MHzBy8", BCM2835, 8, 0, 0, 800000}),
    [](const testing::TestParamInfo<Rate_Case> &info) { return std::string(info.param.name); });

struct Fault_Case {
    const char *name;
    // Changes the good setup before it is sent, so that what follows has one cause.
    std::function<void(Driver_Setup &)> spoil;
    Soc_Fault_Kind fault;
    bool ends; // the DMA still comes to its END
};

void PrintTo(const Fault_Case &c, std::ostream *os) {
    *os << c.name;
}

class SocFaults : public Soc, public testing::WithParamInterface<Fault_Case> {};

TEST_P(SocFaults, AreRecordedAndStallTheDmaAsTheHardwareWould) {
    Driver_Setup setup;
    GetParam().spoil(setup);
    Send(setup);
    // Some 48 times the length of a good frame, so a channel still ACTIVE after it is stalled and
    // not just slow.
    Step(10ms);
    // The whole list is compared: the spoiled field must give its one fault, and no second one in
    // its wake.
    EXPECT_EQ(Fault_Kinds(), std::vector{GetParam().fault}) << testing::PrintToString(model.faults);
    EXPECT_EQ(Dma(DMA_CS) & (DMA_CS_ACTIVE | DMA_CS_END),
              GetParam().ends ? DMA_CS_END : DMA_CS_ACTIVE);
}

// The first five LEDs' bytes alone.
const std::vector<uint32_t> FIVE_LEDS_WORDS{
    0x9B493692, 0x4924DA4D, 0x24DA4D24, 0x92492492, 0x49249B49, 0x36DA4D24, 0x92492492,
    0x4924DA4D, 0x24924924, 0xDB6DB6DB, 0x6DB6DB6D, 0xB6000000, 0,          0};

// 24 bits of low line after the ninth byte.
const std::vector<uint32_t> GAP_WORDS{0x9B493692, 0x4924DA4D, 0x24DA4D24, 0x92492492, 0x49249B49,
                                      0x36DA4D24, 0x92492400, 0x00009249, 0x24DA4D24, 0x924924DB,
                                      0x6DB6DB6D, 0xB6DB6DB6, 0x92492492, 0x49249249, 0x26000000,
                                      0,          0};

// The DMA hangs in three cases, where nothing takes or asks for words: FIFO unused, channel off,
// requests off. In the others the words drain and END comes, though the strip gets nothing usable.
// A divisor of 20 gives 54 MHz / 20 / 3 = 900 kHz. Gpio14Clobbered flips bit 13, which turns GPIO
// 14 from ALT5 into an input.
INSTANTIATE_TEST_SUITE_P(
    Spoiled, SocFaults,
    testing::Values(
        Fault_Case{"ClockAt900kHz", [](Driver_Setup &s) { s.divi = 20; },
                   Soc_Fault_Kind::Clock_Rate, true},
        Fault_Case{"ClockNotFromTheOscillator", [](Driver_Setup &s) { s.clock_source = 6; },
                   Soc_Fault_Kind::Clock_Rate, true},
        Fault_Case{"Gpio12AnInput", [](Driver_Setup &s) { s.gpio12_function = 0; },
                   Soc_Fault_Kind::Gpio_Not_Pwm, true},
        Fault_Case{"Gpio12InAlt5", [](Driver_Setup &s) { s.gpio12_function = GPIO_FSEL_ALT5; },
                   Soc_Fault_Kind::Gpio_Not_Pwm, true},
        Fault_Case{"Gpio14Clobbered", [](Driver_Setup &s) { s.gpfsel1_other = 0x2u << 12; },
                   Soc_Fault_Kind::Gpio_Disturbed, true},
        Fault_Case{"SerializerOff", [](Driver_Setup &s) { s.pwm_ctl &= ~PWM_CTL_MODE1; },
                   Soc_Fault_Kind::Pwm_Not_Serializing, true},
        Fault_Case{"FifoOff", [](Driver_Setup &s) { s.pwm_ctl &= ~PWM_CTL_USEF1; },
                   Soc_Fault_Kind::Pwm_Not_Serializing, false},
        Fault_Case{"ChannelOff", [](Driver_Setup &s) { s.pwm_ctl &= ~PWM_CTL_PWEN1; },
                   Soc_Fault_Kind::Pwm_Not_Serializing, false},
        Fault_Case{"LastWordRepeated", [](Driver_Setup &s) { s.pwm_ctl |= PWM_CTL_RPTL1; },
                   Soc_Fault_Kind::Pwm_Not_Serializing, true},
        // Channel 1 takes every other word of a frame not split for two.
        Fault_Case{"Channel2SharesTheFifo",
                   [](Driver_Setup &s) { s.pwm_ctl |= PWM_CTL_PWEN2 | PWM_CTL_USEF2; },
                   Soc_Fault_Kind::Symbol_Malformed, true},
        Fault_Case{"WordsCutTo24Bits", [](Driver_Setup &s) { s.rng1 = 24; },
                   Soc_Fault_Kind::Pwm_Not_Serializing, true},
        Fault_Case{"LineInverted", [](Driver_Setup &s) { s.pwm_ctl |= PWM_CTL_POLA1; },
                   Soc_Fault_Kind::Line_Inverted, true},
        Fault_Case{"PwmDmaRequestsOff", [](Driver_Setup &s) { s.dmac &= ~PWM_DMAC_ENAB; },
                   Soc_Fault_Kind::Pwm_Dma_Off, false},
        Fault_Case{"DmaToDat1", [](Driver_Setup &s) { s.dest = 0x7E20C014; },
                   Soc_Fault_Kind::Dma_Not_To_Fifo, true},
        Fault_Case{"DmaToTheFifosCpuAddress", [](Driver_Setup &s) { s.dest = 0xFE20C018; },
                   Soc_Fault_Kind::Dma_Not_To_Fifo, true},
        Fault_Case{"DmaWithoutDreq", [](Driver_Setup &s) { s.ti &= ~DMA_TI_DEST_DREQ; },
                   Soc_Fault_Kind::Dma_Not_To_Fifo, true},
        Fault_Case{"DmaPacedByAnotherPeripheral",
                   [](Driver_Setup &s) { s.ti = (s.ti & ~(0x1Fu << 16)) | (2u << 16); },
                   Soc_Fault_Kind::Dma_Not_To_Fifo, true},
        Fault_Case{"DmaDestinationIncrementing", [](Driver_Setup &s) { s.ti |= DMA_TI_DEST_INC; },
                   Soc_Fault_Kind::Dma_Not_To_Fifo, true},
        // The fifth byte's bits as 110 x 7 then 111, in the top 24 bits of word 3.
        Fault_Case{"Symbol111", [](Driver_Setup &s) { s.words[3] = 0xDB6DB792; },
                   Soc_Fault_Kind::Symbol_Malformed, true},
        Fault_Case{"GapInsideTheFrame", [](Driver_Setup &s) { s.words = GAP_WORDS; },
                   Soc_Fault_Kind::Symbol_Malformed, true},
        Fault_Case{"FiveLeds", [](Driver_Setup &s) { s.words = FIVE_LEDS_WORDS; },
                   Soc_Fault_Kind::Frame_Length, true}),
    [](const testing::TestParamInfo<Fault_Case> &info) { return std::string(info.param.name); });

TEST_F(Soc, AClockThatDoesNotRunStallsTheDma) {
    Power_On(BCM2711, Soc_Switches{.clock_never_busy = true});
    // The setup writes RNG1 as well, but with the 32 it holds since power-on, and a store that
    // changes nothing cannot be seen in plain memory. That leaves two PWM writes to be noticed.
    Send(Driver_Setup{});
    Step(1s);
    // The driver went on without BUSY: its DMAC and CTL writes found no clock.
    EXPECT_EQ(Fault_Kinds(),
              (std::vector{Soc_Fault_Kind::Pwm_Written_Clock_Off,
                           Soc_Fault_Kind::Pwm_Written_Clock_Off, Soc_Fault_Kind::Clock_Off}));
    // Without a clock no word leaves the FIFO, so even a second later the transfer is not done.
    EXPECT_EQ(Dma(DMA_CS) & (DMA_CS_ACTIVE | DMA_CS_END), DMA_CS_ACTIVE);
}

TEST_F(Soc, DmaThatNeverEnds) {
    Power_On(BCM2711, Soc_Switches{.dma_never_ends = true});
    Send(Driver_Setup{});
    Step(1s);
    // The hang is the emulated hardware's, not a mistake of the driver's, so it is no fault, and
    // the frame itself still counts as sent.
    EXPECT_TRUE(model.faults.empty());
    EXPECT_EQ(model.frames.size(), 1u);
    EXPECT_EQ(Dma(DMA_CS) & (DMA_CS_ACTIVE | DMA_CS_END), DMA_CS_ACTIVE);
}

TEST_F(Soc, DmaFromMemoryNotLockedReadsNothingAndEnds) {
    Send(Driver_Setup{});
    Step(1ms);
    // Send() keeps its handle to itself; the first one handed out after power-on is 1.
    const uint32_t handle = 1;
    Mailbox(MBOX_TAG_UNLOCK, {handle});
    Dma(DMA_CONBLK_AD) = bus;
    // One write both clears the END left by the first frame and starts the channel again.
    Dma(DMA_CS) = DMA_CS_END | DMA_CS_ACTIVE;
    Step();
    EXPECT_EQ(Fault_Kinds(), std::vector{Soc_Fault_Kind::Dma_Outside_Memory});
    // Still the first frame alone: the second start found no control block it could read.
    EXPECT_EQ(model.frames.size(), 1u);
    EXPECT_EQ(Dma(DMA_CS) & (DMA_CS_ACTIVE | DMA_CS_END), DMA_CS_END);
}

TEST_F(Soc, MailboxHandsOutPagesOfLeftoversAtTheVideocoreAlias) {
    // 100 bytes still take a whole page, as the second allocation's address shows.
    const uint32_t first = Mailbox(MBOX_TAG_ALLOCATE, {100, 16, 0x4});
    const uint32_t second = Mailbox(MBOX_TAG_ALLOCATE, {4096, 4096, 0x4});
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(Mailbox(MBOX_TAG_LOCK, {first}), 0xDC000000u) << "0x1C000000 | 0xC0000000";
    EXPECT_EQ(Mailbox(MBOX_TAG_LOCK, {second}), 0xDC001000u) << "a page further";
    EXPECT_EQ(*Videocore(0xDC000000), 0xA5A5A5A5u) << "never cleared";
    EXPECT_EQ(model.allocations.size(), 2u);

    // For UNLOCK and RELEASE 0 means done, while for ALLOCATE and LOCK 0 means failure; the last
    // checks of this test need both readings.
    EXPECT_EQ(Mailbox(MBOX_TAG_UNLOCK, {first}), 0u);
    EXPECT_FALSE(model.allocations.at(first).locked);
    EXPECT_EQ(Mailbox(MBOX_TAG_RELEASE, {first}), 0u);
    EXPECT_EQ(Mailbox(MBOX_TAG_RELEASE, {first}), 1u) << "gone already";
    EXPECT_EQ(Mailbox(MBOX_TAG_LOCK, {first}), 0u);
    EXPECT_EQ(model.allocations.size(), 1u);
}

TEST_F(Soc, MailboxRefusesTheFlagsOfAnotherSoc) {
    // The refusal shows in the handle alone, as the message as a whole succeeds.
    EXPECT_EQ(Mailbox(MBOX_TAG_ALLOCATE, {4096, 4096, 0xC}), 0u) << "BCM2835's on a BCM2711";
    Power_On(BCM2835);
    EXPECT_EQ(Mailbox(MBOX_TAG_ALLOCATE, {4096, 4096, 0x4}), 0u);
    const uint32_t handle = Mailbox(MBOX_TAG_ALLOCATE, {4096, 4096, 0xC});
    // The BCM2835 uses another alias than the later SoCs, so the same physical page has another
    // bus address here.
    EXPECT_EQ(Mailbox(MBOX_TAG_LOCK, {handle}), 0x5C000000u) << "0x1C000000 | 0x40000000";
    // Asks for the whole area while one page of it is taken.
    EXPECT_EQ(Mailbox(MBOX_TAG_ALLOCATE, {VIDEOCORE_SIZE, 4096, 0xC}), 0u) << "no room left";
}

TEST_F(Soc, MailboxAnswersParseErrorsAndLeavesUnknownTagsUnanswered) {
    std::vector<uint32_t> unknown{28, MBOX_REQUEST, 0x10001, 4, 0, 0, 0};
    Mailbox_Property(model, unknown);
    // Only the code in the second word changes. The tag's own length stays without its response
    // bit, so a caller has to check that bit as well as the code.
    EXPECT_EQ(unknown, (std::vector<uint32_t>{28, MBOX_SUCCESS, 0x10001, 4, 0, 0, 0}));

    // 24 bytes that end right after the tag's value, with no 0 to close the list.
    std::vector<uint32_t> no_end_tag{24, MBOX_REQUEST, MBOX_TAG_LOCK, 4, 4, 1};
    Mailbox_Property(model, no_end_tag);
    EXPECT_EQ(no_end_tag[1], MBOX_PARSE_ERROR);

    // The tag claims 64 bytes of room in a message of 28, so it would run past the end.
    std::vector<uint32_t> too_long{28, MBOX_REQUEST, MBOX_TAG_LOCK, 64, 4, 1, 0};
    Mailbox_Property(model, too_long);
    EXPECT_EQ(too_long[1], MBOX_PARSE_ERROR);

    Power_On(BCM2711, Soc_Switches{.mailbox_refused = true});
    // Well formed in itself, so the error can come from nothing but the switch.
    std::vector<uint32_t> allocate{36, MBOX_REQUEST, MBOX_TAG_ALLOCATE, 12, 12, 4096, 4096, 4, 0};
    Mailbox_Property(model, allocate);
    EXPECT_EQ(allocate[1], MBOX_PARSE_ERROR);
    EXPECT_EQ(allocate[5], 4096u) << "nothing answered";
    EXPECT_TRUE(model.allocations.empty());
}

struct Shared_Fifo_Case {
    const char *name;
    uint32_t channel_2_word;
    uint32_t mode_2; // MODE2, or 0 for PWM mode
    uint32_t dreq;   // DMAC's threshold
};

void PrintTo(const Shared_Fifo_Case &c, std::ostream *os) {
    *os << c.name;
}

class SocSharedFifo : public Soc, public testing::WithParamInterface<Shared_Fifo_Case> {};

// The PWM's one FIFO, with channel 2 on it too: the channels take its words
// in turn, channel 1 the first, and channel 2's pin is not the strip's.
TEST_P(SocSharedFifo, Channel1SendsItsOwnWordsAndTheDmaEndsWhenTheyAreOut) {
    const Shared_Fifo_Case &c = GetParam();
    Driver_Setup setup;
    setup.pwm_ctl |= PWM_CTL_PWEN2 | PWM_CTL_USEF2 | c.mode_2;
    // As in the usual setup except for the threshold, which decides when the FIFO asks for more
    // and must not change what goes out.
    setup.dmac = PWM_DMAC_ENAB | (7u << PWM_DMAC_PANIC_SHIFT) | c.dreq;
    setup.channel_2_word = c.channel_2_word;
    Send(setup);

    // The doubled words must decode to the same bytes as the plain frame: channel 2's are left out
    // and not taken for malformed symbols.
    ASSERT_EQ(model.frames.size(), 1u);
    EXPECT_EQ(model.frames[0].wire, MIXED_WIRE);
    EXPECT_TRUE(model.frames[0].leds.has_value());
    EXPECT_TRUE(model.faults.empty()) << testing::PrintToString(model.faults);
    // 32 words in the FIFO, channel 1's 16 of them: 512 bits at 54 MHz / 22.
    const auto sent = std::chrono::duration<double>(512 / (54e6 / 22));
    // The end is timed by channel 1's 16 words; counting all 32 as sent one after another would
    // double it, and the last check would still find ACTIVE.
    Step(std::chrono::duration_cast<Soc_Clock::duration>(sent * 0.9));
    EXPECT_EQ(Dma(DMA_CS) & (DMA_CS_ACTIVE | DMA_CS_END), DMA_CS_ACTIVE);
    Step(std::chrono::duration_cast<Soc_Clock::duration>(sent * 0.2));
    EXPECT_EQ(Dma(DMA_CS) & (DMA_CS_ACTIVE | DMA_CS_END), DMA_CS_END);
}

// Thresholds of 1, 7 and 15 words, and channel 2 both as a serializer of zeros and in PWM mode
// with all bits set, so that its words would show if they reached the strip's line.
INSTANTIATE_TEST_SUITE_P(
    TwoChannels, SocSharedFifo,
    testing::Values(Shared_Fifo_Case{"Channel2IdleInSerializerModeDreq1", 0, PWM_CTL_MODE2, 1},
                    Shared_Fifo_Case{"Channel2WordsUnusedInPwmModeDreq7", 0xFFFFFFFF, 0, 7},
                    Shared_Fifo_Case{"Channel2IdleDreq15", 0, PWM_CTL_MODE2, 15}),
    [](const testing::TestParamInfo<Shared_Fifo_Case> &info) {
        return std::string(info.param.name);
    });

// GAPO1 comes each time the FIFO runs empty, after the last word too; a copy
// of STA behind the frame, while its last words still wait in the FIFO,
// shows the gaps within it alone.
TEST_F(Soc, StaCopiedBehindTheFrameShowsNoGapAndTheFifoRunsEmptyAfterIt) {
    Driver_Setup setup;
    setup.status_copy = true;
    Send(setup);
    Step(1ms);
    EXPECT_EQ(Dma(DMA_CS) & (DMA_CS_ACTIVE | DMA_CS_END), DMA_CS_END);
    // Neither EMPT1 nor GAPO1: when STA was copied, words were still waiting to be sent.
    EXPECT_EQ(*Videocore(copy_bus), 0u);
    EXPECT_EQ(Reg(PWM_OFFSET + PWM_STA), PWM_STA_EMPT1 | PWM_STA_GAPO1);
    // Clears the gap alone; EMPT1 tells the present state and stays as long as the FIFO is empty.
    Reg(PWM_OFFSET + PWM_STA) = PWM_STA_GAPO1;
    Step();
    EXPECT_EQ(Reg(PWM_OFFSET + PWM_STA), PWM_STA_EMPT1) << "cleared by its 1";
    EXPECT_TRUE(model.faults.empty()) << testing::PrintToString(model.faults);
}

// A DMA late to the FIFO, from cycle 2 to the start of cycle 3: the frame
// sent meanwhile runs it empty in its middle.
TEST_F(Soc, StarvedFifoBreaksTheFrameAndItsStaCopyShowsTheGap) {
    // First and last cycle of the upset. It acts when the test begins those cycles, not after some
    // time.
    Power_On(BCM2711, Soc_Switches{.upsets = {{Soc_Upset::Fifo_Starved, 2, 2}}});
    Soc_Begin_Cycle(model, 1);
    Soc_Begin_Cycle(model, 2);
    Driver_Setup setup;
    setup.status_copy = true;
    Send(setup);
    Step(1ms);
    ASSERT_EQ(model.frames.size(), 1u);
    EXPECT_TRUE(model.frames[0].underrun);
    // Wire bytes are decoded from the words, which arrived whole; the pause shows in the underrun
    // mark and in the missing LEDs.
    EXPECT_EQ(model.frames[0].wire, MIXED_WIRE) << "the bits are right, the line paused";
    EXPECT_FALSE(model.frames[0].leds.has_value()) << "the strip latched part of it";
    EXPECT_EQ(*Videocore(copy_bus), PWM_STA_GAPO1);

    // GAPO1 stays until a 1 is written to it, so without this the next frame's copy would show the
    // old gap.
    Reg(PWM_OFFSET + PWM_STA) = PWM_STA_GAPO1;
    Step();
    Soc_Begin_Cycle(model, 3);
    // The same blocks and words again, now outside the upset's window.
    Start_Dma();
    Step(1ms);
    ASSERT_EQ(model.frames.size(), 2u);
    EXPECT_FALSE(model.frames[1].underrun);
    EXPECT_TRUE(model.frames[1].leds.has_value());
    // The word held the first frame's GAPO1, so 0 shows that the second frame wrote its own copy.
    EXPECT_EQ(*Videocore(copy_bus), 0u);
    // Two entries for one upset: its start in cycle 2, and its end, marked true, when cycle 3
    // begins.
    EXPECT_EQ(model.upsets, (std::vector<Soc_Upset_Event>{{Soc_Upset::Fifo_Starved, 2, false},
                                                          {Soc_Upset::Fifo_Starved, 3, true}}));
    EXPECT_TRUE(model.faults.empty()) << testing::PrintToString(model.faults);
}

struct Write_Case {
    const char *name;
    bool clock_started;
    std::vector<std::pair<uint32_t, uint32_t>> writes; // offset in the window, value; one look
    // Compared with its detail text, which names the registers and values written.
    Soc_Fault fault;
};

void PrintTo(const Write_Case &c, std::ostream *os) {
    *os << c.name;
}

class SocPwmWrites : public Soc, public testing::WithParamInterface<Write_Case> {};

// The PWM block takes a write only on its running clock and with a pause
// before the next one; the model sees the program's pauses as its looks.
TEST_P(SocPwmWrites, WithoutTheirClockOrAPauseBetweenAreAFaultAndSetBerr) {
    const Write_Case &c = GetParam();
    if (c.clock_started) {
        Start_Clock(Driver_Setup{});
    }
    // All stores come before the one look, so the model sees them together.
    for (const auto &[offset, value] : c.writes) {
        Reg(offset) = value;
    }
    Step();
    EXPECT_EQ(model.faults, std::vector{c.fault});
    // The hardware's own sign of a bad write, beside the model's fault list.
    EXPECT_EQ(Reg(PWM_OFFSET + PWM_STA), PWM_STA_EMPT1 | PWM_STA_BERR);
}

constexpr uint32_t CM_CTL_REG = CM_PWM_OFFSET + CM_PWMCTL;

// The written values differ from what the registers held, or the model would see no write. In the
// last two cases the clock changes at the same look: the write counts as made without a clock
// whether the clock is just stopping, 0x20 = KILL, or just starting, 0x91 = BUSY, ENAB and source
// 1.
INSTANTIATE_TEST_SUITE_P(
    Looks, SocPwmWrites,
    testing::Values(
        Write_Case{"TwoRegistersAtOneLook",
                   true,
                   {{PWM_OFFSET + PWM_RNG1, 24}, {PWM_OFFSET + PWM_DMAC, 0x80000101}},
                   {Soc_Fault_Kind::Pwm_Writes_Unspaced, "RNG1 0x00000018, DMAC 0x80000101"}},
        Write_Case{"CtlAndStaAtOneLook",
                   true,
                   {{PWM_OFFSET + PWM_CTL, PWM_CTL_CLRF1}, {PWM_OFFSET + PWM_STA, PWM_STA_ERRORS}},
                   {Soc_Fault_Kind::Pwm_Writes_Unspaced, "CTL 0x00000040, STA 0x0000011C"}},
        Write_Case{
            "ClockStopped",
            false,
            {{PWM_OFFSET + PWM_CTL, 0x23}},
            {Soc_Fault_Kind::Pwm_Written_Clock_Off, "CTL 0x00000023 with CM_PWMCTL 0x00000000"}},
        Write_Case{
            "InTheLookThatStopsTheClock",
            true,
            {{CM_CTL_REG, CM_PASSWD | CM_CTL_KILL}, {PWM_OFFSET + PWM_DMAC, 0}},
            {Soc_Fault_Kind::Pwm_Written_Clock_Off, "DMAC 0x00000000 with CM_PWMCTL 0x00000020"}},
        Write_Case{
            "InTheLookThatStartsTheClock",
            false,
            {{CM_PWM_OFFSET + CM_PWMDIV, CM_PASSWD | (22u << CM_DIV_DIVI_SHIFT)},
             {CM_CTL_REG, CM_PASSWD | CM_CTL_SRC_OSC | CM_CTL_ENAB},
             {PWM_OFFSET + PWM_DMAC, 0x80000707}},
            {Soc_Fault_Kind::Pwm_Written_Clock_Off, "DMAC 0x80000707 with CM_PWMCTL 0x00000091"}}),
    [](const testing::TestParamInfo<Write_Case> &info) { return std::string(info.param.name); });

// Where the program's pauses do not end with a look of the model's, two
// writes seen at one look may have had a pause between them: no fault.
TEST_F(Soc, PwmWritesAtOneLookAreNoFaultUnlessEachPauseEndsInALook) {
    // Set after SetUp(), which turns it on for the other tests.
    model.pauses_end_in_looks = false;
    Start_Clock(Driver_Setup{});
    Reg(PWM_OFFSET + PWM_RNG1) = 24;
    // The same two writes as in TwoRegistersAtOneLook, which there are a fault and set BERR.
    Reg(PWM_OFFSET + PWM_DMAC) = 0x80000101;
    Step();
    EXPECT_TRUE(model.faults.empty()) << testing::PrintToString(model.faults);
    EXPECT_EQ(Reg(PWM_OFFSET + PWM_STA), PWM_STA_EMPT1);
}

struct Taken_Case {
    const char *name;
    Soc_Upset upset;
    std::vector<std::pair<uint32_t, uint32_t>> registers; // offset in the window, value then
    // More than one where the new registers spoil the frame in several ways, in the order the
    // model records them.
    std::vector<Soc_Fault_Kind> frame_faults;             // of a frame sent as they are
};

void PrintTo(const Taken_Case &c, std::ostream *os) {
    *os << c.name;
}

class SocTaken : public Soc, public testing::WithParamInterface<Taken_Case> {};

// Another user rewrites the registers at the start of cycle 2, which is no
// fault of the program's; a frame sent on them as they are is wrong.
TEST_P(SocTaken, AtTheCycleAndAFrameSentThenIsWrong) {
    const Taken_Case &c = GetParam();
    Power_On(BCM2711, Soc_Switches{.upsets = {{c.upset, 2, 2}}});
    // A good frame first, so that the registers are known to be right before they are taken.
    Send(Driver_Setup{});
    Step(1ms);
    Soc_Begin_Cycle(model, 1);
    Soc_Begin_Cycle(model, 2);
    Step();
    for (const auto &[offset, value] : c.registers) {
        EXPECT_EQ(Reg(offset), value) << std::hex << offset;
    }
    // Checked before the next frame is sent, as that one does add faults.
    EXPECT_TRUE(model.faults.empty()) << testing::PrintToString(model.faults);
    // Just the start is recorded, since cycle 3, which would end the window, never begins.
    EXPECT_EQ(model.upsets, (std::vector<Soc_Upset_Event>{{c.upset, 2, false}}));

    // Starts the channel alone and leaves clock, PWM and pin as the other user set them, as a
    // driver would that does not check them.
    Start_Dma();
    Step(1ms);
    EXPECT_EQ(Fault_Kinds(), c.frame_faults) << testing::PrintToString(model.faults);
}

// Clock: 0x296 is MASH 1 (0x200), BUSY (0x80), ENAB (0x10) and source 6. Pwm: 0x2121 has enable
// and FIFO bits for both channels but no serializer bit. Gpio: 0x12040 makes GPIO 12 an output, 1
// << 6, and leaves GPIO 14 and 15 in ALT5.
INSTANTIATE_TEST_SUITE_P(
    Upsets, SocTaken,
    testing::Values(
        // PLLD through MASH 1, BUSY; DIVI 2 and a fraction.
        Taken_Case{"Clock",
                   Soc_Upset::Clock_Taken,
                   {{CM_CTL_REG, 0x00000296}, {CM_PWM_OFFSET + CM_PWMDIV, 0x000029C4}},
                   {Soc_Fault_Kind::Clock_Rate}},
        // Both channels in PWM mode from the FIFO: channel 1 takes every
        // other word, each as a duty cycle.
        Taken_Case{"Pwm",
                   Soc_Upset::Pwm_Taken,
                   {{PWM_OFFSET + PWM_CTL, 0x00002121},
                    {PWM_OFFSET + PWM_RNG1, 4096},
                    {PWM_OFFSET + PWM_RNG2, 4096}},
                   {Soc_Fault_Kind::Pwm_Not_Serializing, Soc_Fault_Kind::Symbol_Malformed}},
        Taken_Case{"Gpio",
                   Soc_Upset::Gpio_Taken,
                   {{GPIO_OFFSET + 4, 0x00012040}},
                   {Soc_Fault_Kind::Gpio_Not_Pwm}}),
    [](const testing::TestParamInfo<Taken_Case> &info) { return std::string(info.param.name); });

// Another driver's transfer holds the channel from the start of cycle 2 to
// that of cycle 4, whatever the time, and then ends as a chain does.
TEST_F(Soc, AnotherDriversTransferHoldsTheChannelUntilItsWindowEnds) {
    Power_On(BCM2711, Soc_Switches{.upsets = {{Soc_Upset::Dma_Taken, 2, 3}}});
    Send(Driver_Setup{});
    Step(1ms);
    Soc_Begin_Cycle(model, 2);
    // A whole second must not end the transfer; the cycles alone decide.
    Step(1s);
    Soc_Begin_Cycle(model, 3);
    Step(1s);
    // Priority 1, where the driver writes 15, tells the other transfer from its own.
    EXPECT_EQ(Dma(DMA_CS), DMA_CS_ACTIVE | (1u << DMA_CS_PRIORITY_SHIFT));
    EXPECT_EQ(Dma(DMA_CONBLK_AD), FOREIGN_CONTROL_BLOCK);
    EXPECT_EQ(Dma(DMA_TXFR_LEN), 512u);
    Soc_Begin_Cycle(model, 4);
    Step();
    EXPECT_EQ(Dma(DMA_CS), DMA_CS_END | (1u << DMA_CS_PRIORITY_SHIFT));
    EXPECT_EQ(Dma(DMA_CONBLK_AD), 0u);
    // The driver's one frame from before the window; the other transfer is not taken for a frame.
    EXPECT_EQ(model.frames.size(), 1u);
    EXPECT_TRUE(model.faults.empty()) << testing::PrintToString(model.faults);
    // The window covers cycles 2 and 3, so its end is recorded at the start of cycle 4.
    EXPECT_EQ(model.upsets, (std::vector<Soc_Upset_Event>{{Soc_Upset::Dma_Taken, 2, false},
                                                          {Soc_Upset::Dma_Taken, 4, true}}));
}

struct Disturbance_Case {
    const char *name;
    uint32_t reg;
    uint32_t value;
    // The exact text expected, with the value written and the address of the transfer it hit.
    std::string detail;
};

void PrintTo(const Disturbance_Case &c, std::ostream *os) {
    *os << c.name;
}

class SocForeignDma : public Soc, public testing::WithParamInterface<Disturbance_Case> {};

TEST_P(SocForeignDma, WrittenOverIsAFault) {
    const Disturbance_Case &c = GetParam();
    Power_On(BCM2711, Soc_Switches{.upsets = {{Soc_Upset::Dma_Taken, 1, 1}}});
    Soc_Begin_Cycle(model, 1);
    // Lets the model look once with the other transfer in place, so that the write below is a
    // change of its own at the next look.
    Step();
    Dma(c.reg) = c.value;
    Step();
    EXPECT_EQ(model.faults,
              (std::vector<Soc_Fault>{{Soc_Fault_Kind::Dma_Foreign_Disturbed, c.detail}}));
}

// A driver must keep its hands off the whole channel while another holds it: stopping the
// transfer, pointing it to another block and even clearing the error bits each count as a fault.
INSTANTIATE_TEST_SUITE_P(
    Registers, SocForeignDma,
    testing::Values(Disturbance_Case{"Reset", DMA_CS, DMA_CS_RESET,
                                     "CS 0x80000000 written over the transfer at 0xDE000000"},
                    Disturbance_Case{"Abort", DMA_CS, DMA_CS_ABORT | DMA_CS_ACTIVE,
                                     "CS 0x40000001 written over the transfer at 0xDE000000"},
                    Disturbance_Case{"AnotherBlock", DMA_CONBLK_AD, 0xDC000000,
                                     "CONBLK_AD 0xDC000000 written over the transfer at "
                                     "0xDE000000"},
                    Disturbance_Case{"DebugCleared", DMA_DEBUG, DMA_DEBUG_CLEAR_ERRORS,
                                     "DEBUG 0x00000007 written over the transfer at 0xDE000000"}),
    [](const testing::TestParamInfo<Disturbance_Case> &info) {
        return std::string(info.param.name);
    });

} // namespace
