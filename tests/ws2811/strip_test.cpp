/*
 * Checks the LED strip layer from board detection to the bytes written to the device, without a
 * Raspberry Pi. Strip_Use_Paths points the layer at temporary or missing files, so ws2811_init
 * sees whatever cpuinfo and leds0 a case describes, and a plain file records what the Pi 5 path
 * writes. A colour word passes through shifts, brightness and the gamma table to become wire
 * bytes, then through LEDS0_INPUT into the driver's slots; the tests take these stages singly and
 * then together in Pi5Strip. The paths outlive a test, so tests that set them put missing ones
 * back.
 */
#include "descriptors.h"
#include "leds0_gamma.h"
#include "pi_board.h"
#include "program_record.h"
#include "strip_output.h"
#include "ws2811.h"

#include "temp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::vector<uint8_t> File_Bytes(const std::string &path) {
    // A file that cannot be opened reads as no bytes, the same as an empty one.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The lowest descriptor open on the file at path, -1 when none is.
int Descriptor_Of(const std::string &path) {
    // Walks the numbers below 1024 upwards, which makes the first match the lowest; readlink fails
    // with -1 on a number that is not open, and the length test passes over it.
    for (int fd = 0; fd < 1024; ++fd) {
        char target[256];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = readlink(link.c_str(), target, sizeof target);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == path) {
            return fd;
        }
    }
    return -1;
}

constexpr char NO_FILE[] = "/nonexistent/coolboard";

// The cpuinfo and leds0 given; nothing else the layer may open exists.
Strip_Paths Paths(const std::string &cpuinfo, const std::string &leds0) {
    return {cpuinfo.c_str(),           leds0.c_str(),      "/nonexistent/ranges",
            "/nonexistent/compatible", "/nonexistent/mem", "/nonexistent/vcio",
            "/nonexistent/vcio-handle"};
}
constexpr char MISSING_LEDS0[] = "/nonexistent/leds0";
// Opens for writing and refuses every write.
constexpr char FULL_DEVICE[] = "/dev/full";
// Stands for a leds0 that takes every write: a fresh empty file.
constexpr char WRITABLE_LEDS0[] = "";

// A Pi 1 to 4 goes to its SoC's device tree, here missing.
constexpr char NO_DEVICE_TREE[] = "No peripheral address in /nonexistent/ranges: the strip drives "
                                  "only a Raspberry Pi's own SoC\n";

struct Init_Case {
    const char *name;
    const char *cpuinfo; // the file's text; nullptr: no file
    const char *leds0;
    ws2811_return_t result;
    std::string error_output;
};

// googletest finds this by argument-dependent lookup and shows the name for a failing case instead
// of the struct's raw bytes.
void PrintTo(const Init_Case &c, std::ostream *os) {
    *os << c.name;
}

class StripInit : public ::testing::TestWithParam<Init_Case> {};

// Runs init on the described board, then takes success and failure to the same end state: a record
// without buffers or device and no descriptor more than before.
TEST_P(StripInit, ResultAndDiagnostic) {
    const Init_Case &c = GetParam();
    const Temp_File cpuinfo_file(c.cpuinfo ? c.cpuinfo : "");
    const std::string cpuinfo = c.cpuinfo ? cpuinfo_file.Path() : NO_FILE;
    const bool writable = std::string(c.leds0).empty();
    const Temp_File leds0_file("");
    const std::string leds0 = writable ? leds0_file.Path() : c.leds0;
    Strip_Use_Paths(Paths(cpuinfo, leds0));
    // Counted after the temporary files are made and before init, so that a difference later is
    // the layer's doing.
    const size_t descriptors = Open_Descriptors();
    ws2811_t record = Program_Record();

    testing::internal::CaptureStderr();
    EXPECT_EQ(ws2811_init(&record), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error_output);

    if (c.result == WS2811_SUCCESS) {
        ASSERT_NE(record.channel[0].leds, nullptr);
        EXPECT_EQ(std::vector<uint32_t>(record.channel[0].leds, record.channel[0].leds + 6),
                  std::vector<uint32_t>(6, 0));
        ASSERT_NE(record.channel[0].gamma, nullptr);
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(record.channel[0].gamma[i], i);
        }
        EXPECT_EQ(record.channel[1].leds, nullptr);
        ASSERT_NE(record.rpi_hw, nullptr);
        EXPECT_EQ(record.rpi_hw->type, RPI_HWVER_TYPE_UNKNOWN);
        // The revision text d04170 read as hexadecimal. The two base addresses below stay 0, as
        // the device file takes the place of mapped registers.
        EXPECT_EQ(record.rpi_hw->hwver, 0xd04170u);
        EXPECT_EQ(record.rpi_hw->periph_base, 0u);
        EXPECT_EQ(record.rpi_hw->videocore_base, 0u);
        EXPECT_STREQ(record.rpi_hw->desc, "Raspberry Pi 5");
        EXPECT_EQ(record.render_wait_time, 0u);
        // The device's own brightness, full, and no frame yet.
        EXPECT_EQ(File_Bytes(leds0), std::vector<uint8_t>{255});
        EXPECT_EQ(Open_Descriptors(), descriptors + 1);
        ws2811_fini(&record);
    }
    // Nothing of the layer's is left, after a failed init as after fini.
    for (const ws2811_channel_t &channel : record.channel) {
        EXPECT_EQ(channel.leds, nullptr);
        EXPECT_EQ(channel.gamma, nullptr);
    }
    EXPECT_EQ(record.device, nullptr);
    EXPECT_EQ(Open_Descriptors(), descriptors);
    // Rendering a record without a device has to answer with an error, and a further fini must
    // find nothing left to release.
    EXPECT_EQ(ws2811_render(&record), WS2811_ERROR_GENERIC);
    ws2811_fini(&record);

    Strip_Use_Paths(Paths(NO_FILE, MISSING_LEDS0));
}

// ModelB26Pin expects only the GPIO message and no word of the device tree, so the pin has to be
// judged before the SoC's addresses are looked up. The processor field is bits 12 to 15 of a
// new-style revision: 3 in c03114, 4 in d04170, 5 in d05170. The names become test names, so they
// have to be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Boards, StripInit,
    ::testing::Values(
        Init_Case{"NoCpuinfo", nullptr, WRITABLE_LEDS0, WS2811_ERROR_HW_NOT_SUPPORTED, ""},
        Init_Case{"NotAPi", "processor\t: 0\nmodel name\t: x86\n", WRITABLE_LEDS0,
                  WS2811_ERROR_HW_NOT_SUPPORTED, ""},
        Init_Case{"UnknownOldStyleCode", "Revision\t: 0016\n", WRITABLE_LEDS0,
                  WS2811_ERROR_HW_NOT_SUPPORTED, ""},
        Init_Case{"ModelB26Pin", "Hardware\t: BCM2708\nRevision\t: 000e\n", WRITABLE_LEDS0,
                  WS2811_ERROR_ILLEGAL_GPIO, "Gpio 12 is illegal for LED channel 0\n"},
        Init_Case{"ModelBPlus", "Revision\t: 0010\n", WRITABLE_LEDS0, WS2811_ERROR_HW_NOT_SUPPORTED,
                  NO_DEVICE_TREE},
        Init_Case{"Pi4", "Revision\t: c03114\n", WRITABLE_LEDS0, WS2811_ERROR_HW_NOT_SUPPORTED,
                  NO_DEVICE_TREE},
        // A processor field this layer does not know (after the BCM2712).
        Init_Case{"UnknownSoc", "Revision\t: d05170\n", WRITABLE_LEDS0,
                  WS2811_ERROR_HW_NOT_SUPPORTED, ""},
        Init_Case{"Pi5WithoutLeds0", "Revision\t: d04170\n", MISSING_LEDS0, WS2811_ERROR_GENERIC,
                  "Unable to open /nonexistent/leds0: No such file or directory; the strip needs "
                  "\"dtoverlay=ws2812-pio,gpio=12,num_leds=6\" in /boot/firmware/config.txt\n"},
        Init_Case{"Pi5Leds0RefusesWrites", "Revision\t: d04170\n", FULL_DEVICE,
                  WS2811_ERROR_GENERIC,
                  "Unable to set the brightness of /dev/full: No space left on device\n"},
        Init_Case{"Pi5", "Revision\t: d04170\n", WRITABLE_LEDS0, WS2811_SUCCESS, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The shifts say where in the word 0xWWRRGGBB to find each byte in sending order: rshift serves
// the first byte on the wire, gshift the second, bshift the third and wshift the fourth. For GBR
// they are 8, 0 and 16, so 0xFF7F00 yields 7F, 00, FF, which is green, blue, red.
struct Shift_Case {
    const char *name;
    int strip_type;
    uint8_t wshift, rshift, gshift, bshift;
    int bytes_per_led;
};

void PrintTo(const Shift_Case &c, std::ostream *os) {
    *os << c.name;
}

class StripShifts : public ::testing::TestWithParam<Shift_Case> {};

TEST_P(StripShifts, FromStripType) {
    const Shift_Case &c = GetParam();
    ws2811_channel_t channel{};
    channel.strip_type = c.strip_type;
    Strip_Derive_Shifts(channel);
    EXPECT_EQ(channel.wshift, c.wshift);
    EXPECT_EQ(channel.rshift, c.rshift);
    EXPECT_EQ(channel.gshift, c.gshift);
    EXPECT_EQ(channel.bshift, c.bshift);
    EXPECT_EQ(Strip_Bytes_Per_Led(channel.strip_type), c.bytes_per_led);
}

INSTANTIATE_TEST_SUITE_P(Types, StripShifts,
                         ::testing::Values(Shift_Case{"Zero", 0, 0, 16, 8, 0, 3},
                                           Shift_Case{"RGB", WS2811_STRIP_RGB, 0, 16, 8, 0, 3},
                                           Shift_Case{"RBG", WS2811_STRIP_RBG, 0, 16, 0, 8, 3},
                                           Shift_Case{"GRB", WS2811_STRIP_GRB, 0, 8, 16, 0, 3},
                                           Shift_Case{"GBR", WS2811_STRIP_GBR, 0, 8, 0, 16, 3},
                                           Shift_Case{"BRG", WS2811_STRIP_BRG, 0, 0, 16, 8, 3},
                                           Shift_Case{"BGR", WS2811_STRIP_BGR, 0, 0, 8, 16, 3},
                                           Shift_Case{"RGBW", SK6812_STRIP_RGBW, 24, 16, 8, 0, 4},
                                           Shift_Case{"RBGW", SK6812_STRIP_RBGW, 24, 16, 0, 8, 4},
                                           Shift_Case{"GRBW", SK6812_STRIP_GRBW, 24, 8, 16, 0, 4},
                                           Shift_Case{"GBRW", SK6812_STRIP_GBRW, 24, 8, 0, 16, 4},
                                           Shift_Case{"BRGW", SK6812_STRIP_BRGW, 24, 0, 16, 8, 4},
                                           Shift_Case{"BGRW", SK6812_STRIP_BGRW, 24, 0, 8, 16, 4}),
                         [](const auto &info) { return std::string(info.param.name); });

// A type of 0 is replaced in the channel itself, so later readers of strip_type see the order that
// is used.
TEST(StripShifts, ZeroBecomesRgb) {
    ws2811_channel_t channel{};
    Strip_Derive_Shifts(channel);
    EXPECT_EQ(channel.strip_type, WS2811_STRIP_RGB);
}

std::array<uint8_t, 256> Gamma(bool inverted) {
    std::array<uint8_t, 256> gamma{};
    for (size_t i = 0; i < gamma.size(); ++i) {
        gamma[i] = static_cast<uint8_t>(inverted ? 255 - i : i);
    }
    return gamma;
}

struct Wire_Case {
    const char *name;
    int strip_type;
    uint8_t brightness;
    uint32_t word;
    bool inverted_gamma;
    std::vector<uint8_t> wire;
};

void PrintTo(const Wire_Case &c, std::ostream *os) {
    *os << c.name;
}

class StripWire : public ::testing::TestWithParam<Wire_Case> {};

TEST_P(StripWire, BytesOfOneLed) {
    const Wire_Case &c = GetParam();
    std::array<uint8_t, 256> gamma = Gamma(c.inverted_gamma);
    uint32_t word = c.word;
    ws2811_channel_t channel{};
    channel.count = 1;
    channel.strip_type = c.strip_type;
    channel.brightness = c.brightness;
    channel.leds = &word;
    channel.gamma = gamma.data();
    // The channel is built by hand without ws2811_init, so its shifts must be set before the wire
    // bytes are asked for.
    Strip_Derive_Shifts(channel);
    std::array<uint8_t, 4> wire{};
    const size_t written = Strip_Wire_Bytes(channel, wire);
    EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + written), c.wire);
}

// Brightness comes first and gamma second. Orange at 200: 0x7F is 127, 127 x 201 = 25527, and
// 25527 >> 8 = 99; 0xFF gives 51255 >> 8 = 200. OwnGammaTable shows the order: green scaled to 200
// becomes 55 and the two zeros become 255, where gamma before brightness would give 0, 200, 200.
// At brightness 255 the factor is 256, so components pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Colours, StripWire,
    ::testing::Values(
        Wire_Case{"Orange", WS2811_STRIP_GBR, 200, 0xFF7F00, false, {99, 0, 200}},
        Wire_Case{"Green", WS2811_STRIP_GBR, 200, 0x00FF00, false, {200, 0, 0}},
        Wire_Case{"Azure", WS2811_STRIP_GBR, 200, 0x007FFF, false, {99, 200, 0}},
        Wire_Case{"Blue", WS2811_STRIP_GBR, 200, 0x0000FF, false, {0, 200, 0}},
        // Each component x goes out as (x * 201) >> 8.
        Wire_Case{"Random", WS2811_STRIP_GBR, 200, 0x123456, false, {40, 67, 14}},
        Wire_Case{"WhiteBitsNotSentOnThreeColours",
                  WS2811_STRIP_GBR,
                  200,
                  0xFF00FF00,
                  false,
                  {200, 0, 0}},
        Wire_Case{"OwnGammaTable", WS2811_STRIP_GBR, 200, 0x00FF00, true, {55, 255, 255}},
        Wire_Case{
            "FullBrightnessKeepsComponents", WS2811_STRIP_RGB, 255, 0xFF7F01, false, {255, 127, 1}},
        Wire_Case{
            "WhiteLast", SK6812_STRIP_GRBW, 255, 0x80112233, false, {0x22, 0x11, 0x33, 0x80}}),
    [](const auto &info) { return std::string(info.param.name); });

// The Pi 5's ws2812-pio driver as the kernel has it, at the brightness 255 the
// layer sets: the byte it puts on the pin for the byte v it is given.
int Driver_Pin_Byte(int v) {
    // Worked out with floating-point pow, apart from the whole-power comparison in leds0_gamma.h,
    // so an error in that table would not hide in its own check. Rounding down matters: 21 gives
    // 0.99 and so 0, while 22 gives 1.
    return v == 0 ? 0 : static_cast<int>(std::floor(255.0 * std::pow(v / 255.0, 1 / 0.45)));
}

struct Input_Case {
    int wire;  // the byte the pin is to carry
    int input; // what the layer gives the driver for it
    int pin;   // what the driver then sends
};

// The driver's table reaches 0 to 74, then leaves out 75, 82, 87, ..., and
// towards the top one or two bytes between its entries: 200 at 229, 202 at
// 230, 224 at 241, 227 at 242, 252 at 254, 255 at 255.
TEST(Leds0Input, GoldenBytesThroughTheDriversGamma) {
    const std::vector<Input_Case> cases{
        {0, 0, 0},
        {1, 22, 1},
        {3, 35, 3},
        {99, 167, 99},
        {148, 200, 148},
        {200, 229, 200},
        {202, 230, 202},
        {255, 255, 255},
        // Not reached: the nearest entry, and of two as near the lower.
        {75, 147, 74},
        {201, 229, 200},
        {203, 230, 202},
        {225, 241, 224},
        {226, 242, 227},
        {253, 254, 252},
        {254, 255, 255},
    };
    for (const Input_Case &c : cases) {
        SCOPED_TRACE("wire byte " + std::to_string(c.wire));
        EXPECT_EQ(LEDS0_INPUT[static_cast<size_t>(c.wire)], c.input);
        EXPECT_EQ(Driver_Pin_Byte(c.input), c.pin);
    }
}

TEST(Leds0Input, EveryByteReachesThePinWithin1AndTheColoursBytesExactly) {
    int exact = 0;
    int worst = 0;
    for (int wire = 0; wire < 256; ++wire) {
        const int pin = Driver_Pin_Byte(LEDS0_INPUT[static_cast<size_t>(wire)]);
        exact += pin == wire ? 1 : 0;
        worst = std::max(worst, std::abs(pin - wire));
    }
    EXPECT_EQ(worst, 1);
    // Every byte that some input gives arrives as itself.
    EXPECT_EQ(exact, 183);
    for (const int colour_byte : {0, 99, 200}) {
        EXPECT_EQ(Driver_Pin_Byte(LEDS0_INPUT[static_cast<size_t>(colour_byte)]), colour_byte);
    }
}

TEST(Leds0Pack, WireOrderThroughTheGrbSlotsAsTheDriversInputs) {
    // Orange's and then an LED's 148, 1, 255 on the wire.
    const std::array<uint8_t, 6> wire{99, 0, 200, 148, 1, 255};
    std::array<uint8_t, 8> slots{};
    // Filled so that a byte left unwritten shows: the white slot of a three-colour LED has to be
    // set to 0.
    slots.fill(0xEE);
    Leds0_Pack(wire, 3, slots);
    // Slots run red, green, blue, white. The first wire byte, 99, goes to the green slot as 167,
    // the second to red, the third to blue.
    EXPECT_EQ(slots, (std::array<uint8_t, 8>{0, 167, 229, 0, 22, 200, 255, 0}));

    const std::array<uint8_t, 4> rgbw{200, 99, 148, 255};
    std::array<uint8_t, 4> slot{};
    Leds0_Pack(rgbw, 4, slot);
    EXPECT_EQ(slot, (std::array<uint8_t, 4>{167, 229, 200, 255}));
}

// A Pi 5 whose /dev/leds0 is a plain file, with the program's strip started.
class Pi5Strip : public ::testing::Test {
  protected:
    void SetUp() override {
        Strip_Use_Paths(Paths(cpuinfo, leds0));
        ASSERT_EQ(ws2811_init(&record), WS2811_SUCCESS);
    }
    // googletest runs this even when the ASSERT in SetUp failed, so fini has to cope with a record
    // whose init did not succeed.
    void TearDown() override {
        ws2811_fini(&record);
        Strip_Use_Paths(Paths(NO_FILE, MISSING_LEDS0));
    }
    const Temp_File cpuinfo_file{"Revision\t: d04170\n"};
    const Temp_File leds0_file{""};
    const std::string cpuinfo = cpuinfo_file.Path();
    const std::string leds0 = leds0_file.Path();
    ws2811_t record = Program_Record();
};

TEST_F(Pi5Strip, EachFrameIsOneWriteOfAllSlotsAtOffset0) {
    // Follow 0x123456: the wire bytes are 40, 67, 14; green's 40 goes out as 111 in the second
    // slot, blue's 67 as 140 in the first and red's 14 as 70 in the third.
    const std::array<uint32_t, 6> words{0xFF7F00, 0x00FF00, 0x007FFF, 0x0000FF, 0x123456, 0};
    std::copy(words.begin(), words.end(), record.channel[0].leds);
    EXPECT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    // Per LED R, G, B, W; the pin gets G, R, B: green, blue, red, through the
    // driver's table, which turns 167 into 99, 229 into 200, and 140, 111 and
    // 70 into 67, 40 and 14.
    EXPECT_EQ(File_Bytes(leds0),
              (std::vector<uint8_t>{0,   167, 229, 0, 0,   229, 0,  0, 229, 167, 0, 0,
                                    229, 0,   0,   0, 140, 111, 70, 0, 0,   0,   0, 0}));
    // Microseconds: 6 LEDs x 24 bits x 1.25 = 180, plus 300 for the latch.
    EXPECT_EQ(record.render_wait_time, 480u);

    // A second, different frame leaves the file at 24 bytes, which shows that it overwrote the
    // first instead of following it.
    std::fill_n(record.channel[0].leds, 6, 0x0000FF);
    EXPECT_EQ(ws2811_render(&record), WS2811_SUCCESS);
    EXPECT_EQ(ws2811_wait(&record), WS2811_SUCCESS);
    EXPECT_EQ(File_Bytes(leds0), (std::vector<uint8_t>{229, 0, 0, 0, 229, 0, 0, 0, 229, 0, 0, 0,
                                                       229, 0, 0, 0, 229, 0, 0, 0, 229, 0, 0, 0}));
}

TEST_F(Pi5Strip, FrameTheDeviceRefusesIsAFailureToldOnce) {
    // From now on the layer's descriptor for the device refuses every write.
    const int device_fd = Descriptor_Of(leds0);
    ASSERT_GE(device_fd, 0);
    const int refusing = open(FULL_DEVICE, O_WRONLY);
    // dup2 makes the layer's own number refer to /dev/full, so the layer writes there without
    // knowing; the duplicate stays open when refusing is closed.
    ASSERT_EQ(dup2(refusing, device_fd), device_fd);
    close(refusing);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ws2811_render(&record), WS2811_ERROR_GENERIC);
    EXPECT_EQ(ws2811_render(&record), WS2811_ERROR_GENERIC);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to send a frame to " + leds0 + ": No space left on device\n");
}

// What run writes to standard error, through a pipe: the file size limit
// does not cover pipes.
std::string Standard_Error_Of(const std::function<void()> &run) {
    // googletest's own capture goes to a temporary file, which a limit of 0 bytes would silence.
    // Nothing reads the pipe until run returns, so its output has to fit into the pipe's buffer or
    // run would block.
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    const int saved = dup(STDERR_FILENO);
    dup2(ends[1], STDERR_FILENO);
    // From here standard error is the only write end. Restoring it after run closes that end, and
    // so the read loop meets the end of the text instead of waiting for more.
    close(ends[1]);
    run();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    char buffer[512];
    for (ssize_t length; (length = read(ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(length));
    }
    close(ends[0]);
    return text;
}

// A driver made for fewer LEDs than the frame answers EFBIG, as a file does
// past the file size limit.
TEST_F(Pi5Strip, FrameTooBigForTheDeviceNamesTheOverlayLine) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit falls; a lowered hard limit could not be raised again without privilege.
    const rlimit no_bytes{0, limit.rlim_max};
    std::vector<ws2811_return_t> results;
    const std::string told = Standard_Error_Of([&] {
        // By default SIGXFSZ ends the process, so it is ignored before the limit drops and its
        // handler is put back only after the limit is. With it ignored, the write fails with
        // EFBIG.
        const auto signal_before = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &no_bytes);
        // A braced list is evaluated left to right, so these are two frames in turn; the text
        // below shows that only the first is reported.
        results = {ws2811_render(&record), ws2811_render(&record)};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, signal_before);
    });
    EXPECT_EQ(results, (std::vector{WS2811_ERROR_GENERIC, WS2811_ERROR_GENERIC}));
    EXPECT_EQ(told,
              "Unable to send a frame to " + leds0 +
                  ": File too large; the strip needs "
                  "\"dtoverlay=ws2812-pio,gpio=12,num_leds=6\" in /boot/firmware/config.txt\n");
}

struct Gamma_Case {
    const char *name;
    double factor;
    std::vector<std::pair<int, int>> entries; // index, value
};

void PrintTo(const Gamma_Case &c, std::ostream *os) {
    *os << c.name;
}

class StripGammaFactor : public ::testing::TestWithParam<Gamma_Case> {};

TEST_P(StripGammaFactor, FillsBothChannelsTablesInPlace) {
    const Gamma_Case &c = GetParam();
    std::array<uint8_t, 256> table0{};
    std::array<uint8_t, 256> table1{};
    // 0xAA is 170, which no listed entry expects, so an entry left alone would fail.
    table0.fill(0xAA);
    table1.fill(0xAA);
    ws2811_t record{};
    record.channel[0].gamma = table0.data();
    record.channel[1].gamma = table1.data();
    ws2811_set_custom_gamma_factor(&record, c.factor);
    EXPECT_EQ(record.channel[0].gamma, table0.data());
    EXPECT_EQ(record.channel[1].gamma, table1.data());
    for (const auto &[index, value] : c.entries) {
        EXPECT_EQ(table0[index], value) << "entry " << index;
        EXPECT_EQ(table1[index], value) << "entry " << index;
    }
}

// 255 x (i / 255)^factor to the nearest integer: 55.98 at 128 and 2.2 gives
// 56, 15.97 at 1 and 0.5 gives 16.
INSTANTIATE_TEST_SUITE_P(
    Factors, StripGammaFactor,
    ::testing::Values(
        Gamma_Case{
            "Factor2Point2",
            2.2,
            {{0, 0}, {1, 0}, {20, 1}, {64, 12}, {128, 56}, {200, 149}, {254, 253}, {255, 255}}},
        Gamma_Case{"Factor0Point5",
                   0.5,
                   {{0, 0}, {1, 16}, {20, 71}, {64, 128}, {128, 181}, {200, 226}, {255, 255}}},
        Gamma_Case{
            "Factor1", 1.0, {{0, 0}, {1, 1}, {127, 127}, {128, 128}, {254, 254}, {255, 255}}}),
    [](const auto &info) { return std::string(info.param.name); });

// A factor of 0 or less is not put through the formula: a power of 0 would turn every entry into
// 255, and a negative one would be infinite at entry 0.
TEST(StripGammaFactor, ZeroAndNegativeGiveTheWholeIdentity) {
    for (const double factor : {0.0, -2.2}) {
        std::array<uint8_t, 256> table{};
        table.fill(0xAA);
        ws2811_t record{};
        record.channel[0].gamma = table.data();
        ws2811_set_custom_gamma_factor(&record, factor);
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(table[i], i) << "factor " << factor << ", entry " << i;
        }
    }
}

TEST(StripGammaFactor, ChannelWithoutTableKeepsNone) {
    std::array<uint8_t, 256> table{};
    ws2811_t record{};
    record.channel[0].gamma = table.data();
    ws2811_set_custom_gamma_factor(&record, 2.2);
    EXPECT_EQ(record.channel[1].gamma, nullptr);
    EXPECT_EQ(table[128], 56);
}

// The factor is set after init, on the table init supplied, and acts on bytes already scaled by
// brightness. These wire bytes are still without the driver's inverse, which Leds0_Pack adds
// later.
TEST_F(Pi5Strip, GammaFactorReachesTheWire) {
    ws2811_set_custom_gamma_factor(&record, 2.2);
    std::fill_n(record.channel[0].leds, 6, 0xFF7F00);
    std::array<uint8_t, 18> wire{};
    ASSERT_EQ(Strip_Wire_Bytes(record.channel[0], wire), 18u);
    // Orange at brightness 200: 99, 0 and 200 looked up in the 2.2 table.
    EXPECT_EQ((std::vector<uint8_t>(wire.begin(), wire.begin() + 3)),
              (std::vector<uint8_t>{32, 0, 149}));
}

// Each bit takes 1.25 microseconds and 300 are added at the end. GRBW raises 6 LEDs from 24 to 32
// bits: 6 x 32 x 1.25 + 300 = 540. With 10 three-colour LEDs on channel 1 the result is 10 x 24 x
// 1.25 + 300 = 600, the longer channel alone and not the sum, which would be 840. Without LEDs
// only the 300 stay.
TEST(StripRenderWaitTime, LongestChannelOnTheWirePlusLatch) {
    ws2811_t record = Program_Record();
    EXPECT_EQ(Strip_Render_Wait_Time(record), 480u);
    record.channel[0].strip_type = SK6812_STRIP_GRBW;
    EXPECT_EQ(Strip_Render_Wait_Time(record), 540u);
    record.channel[1].count = 10;
    EXPECT_EQ(Strip_Render_Wait_Time(record), 600u);
    record.channel[0].count = 0;
    record.channel[1].count = 0;
    EXPECT_EQ(Strip_Render_Wait_Time(record), 300u);
}

TEST(Ws2811GetReturnTStr, TextsByCode) {
    EXPECT_STREQ(ws2811_get_return_t_str(WS2811_SUCCESS), "Success");
    EXPECT_STREQ(ws2811_get_return_t_str(WS2811_ERROR_GENERIC), "Generic failure");
    EXPECT_STREQ(ws2811_get_return_t_str(WS2811_ERROR_HW_NOT_SUPPORTED),
                 "Hardware revision is not supported");
    EXPECT_STREQ(ws2811_get_return_t_str(WS2811_ERROR_DMA), "DMA error");
    EXPECT_STREQ(ws2811_get_return_t_str(WS2811_ERROR_ILLEGAL_GPIO), "Selected GPIO not possible");
    EXPECT_STREQ(ws2811_get_return_t_str(WS2811_ERROR_SPI_TRANSFER), "SPI transfer error");
    // Values on either side of the defined codes still get a text, so a caller can print such a
    // result too.
    EXPECT_STREQ(ws2811_get_return_t_str(static_cast<ws2811_return_t>(-15)), "Unknown result");
    EXPECT_STREQ(ws2811_get_return_t_str(static_cast<ws2811_return_t>(1)), "Unknown result");
}

} // namespace
