// The emulated SoC's files as a program under umockdev's preload finds them:
// the device tree, the mailbox on /dev/vcio and /dev/mem shared with the
// model, which the emulator's preload for the SoC steps at each pause.
#include "soc_testbed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

// GoogleTest finds this printer by argument-dependent lookup, which does not look into the unnamed
// namespace below for a type declared outside it, so it has to stay out here.
void PrintTo(const Soc_Fault &fault, std::ostream *os) {
    *os << Soc_Fault_Name(fault.kind) << " (" << fault.detail << ")";
}

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// There is no SetUp: each test calls Attach itself, with the board and options it needs, before
// Probe or File, since both depend on root.
class SocFiles : public testing::Test {
  protected:
    // The handle goes first, while the testbed it was attached to still exists. Left to the
    // member's destructor it would outlive the testbed, because members are destroyed only after
    // TearDown. Both steps do nothing if the test never attached.
    void TearDown() override {
        soc.reset();
        if (testbed != nullptr) {
            g_object_unref(testbed);
        }
    }

    // Call it once a test: TearDown drops the reference of the last testbed only. The root path
    // comes back as a string the caller owns, hence the copy into root before g_free.
    void Attach(const Soc_Board_Info &board, Soc_Options options = {}) {
        testbed = umockdev_testbed_new();
        gchar *dir = umockdev_testbed_get_root_dir(testbed);
        root = dir;
        g_free(dir);
        soc = Soc_Attach(testbed, root, board, options, nullptr);
    }

    // Under umockdev's preload, and the SoC's ahead of it when soc_preload.
    std::string Probe(const std::string &arguments, bool soc_preload = false) {
        std::string preload = "libumockdev-preload.so.0";
        std::vector<std::string> environment;
        if (soc_preload) {
            Soc_Add_To_Environment(*soc, preload, environment);
        }
        // Assignments ahead of the program's name reach only that program, so the probe runs with
        // the preloads and the test process itself does not.
        std::string command = "LD_PRELOAD=" + preload + " UMOCKDEV_DIR=" + root.string();
        for (const std::string &entry : environment) {
            command += " " + entry;
        }
        // SOC_PROBE is joined to its neighbours as adjacent literals, so the build has to define
        // it as a quoted string.
        command += " " SOC_PROBE " " + arguments;
        FILE *output = popen(command.c_str(), "r");
        std::string text;
        char buffer[4096];
        for (size_t length; (length = std::fread(buffer, 1, sizeof buffer, output)) > 0;) {
            text.append(buffer, length);
        }
        // Waits for the probe to end, so what a test looks up in the model afterwards includes
        // everything the probe did. The exit status is dropped; a probe that stops early shows
        // only as lines missing from the text.
        pclose(output);
        return text;
    }

    // The path must be relative, as joining an absolute one to root would discard root and read
    // the machine's own file. NUL bytes are kept, and a file that cannot be opened gives an empty
    // string.
    std::string File(const std::string &path) {
        std::ifstream file(root / path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }

    UMockdevTestbed *testbed = nullptr;
    fs::path root;
    Soc_Handle soc;
};

TEST_F(SocFiles, Pi4DeviceTreeAsItsFirmwareWritesIt) {
    Attach(PI_4_INFO);
    // Each entry is a bus address, a CPU address and a size. Here the CPU address takes two cells,
    // making 16 bytes: bus 7e000000 is at fe000000 for 01800000 bytes. On the Pi 3 it takes one
    // cell, making 12 bytes.
    EXPECT_EQ(Probe("ranges"), "ranges 7e 00 00 00 00 00 00 00 fe 00 00 00 01 80 00 00"
                               " 7c 00 00 00 00 00 00 00 fc 00 00 00 02 00 00 00"
                               " 40 00 00 00 00 00 00 00 ff 80 00 00 00 80 00 00\n");
    // The s suffix keeps the embedded NULs in the expected text; a plain literal would end at the
    // first one.
    EXPECT_EQ(File("proc/device-tree/compatible"), "raspberrypi,4-model-b\0brcm,bcm2711\0"s);
    EXPECT_EQ(File("proc/device-tree/model"), "Raspberry Pi 4 Model B Rev 1.4\0"s);
    // A big-endian cell: the bytes 00 c0 31 14 are the c03114 that the cpuinfo text gives as its
    // revision.
    EXPECT_EQ(File("proc/device-tree/system/linux,revision"), "\x00\xc0\x31\x14"s);
    EXPECT_EQ(Soc_Cpuinfo_Text(PI_4_INFO),
              "processor\t: 0\nmodel name\t: ARMv7 Processor rev 3 (v7l)\n\n"
              "Hardware\t: BCM2835\nRevision\t: c03114\nSerial\t\t: 00000000c0ffee00\n"
              "Model\t\t: Raspberry Pi 4 Model B Rev 1.4\n");
    // The first range's CPU address plus its size: 0xFE000000 + 0x01800000.
    EXPECT_EQ(fs::file_size(root / "dev/mem"), 0xFF800000u) << "up to the end of the peripherals";
}

TEST_F(SocFiles, Pi3DeviceTreeAsItsFirmwareWritesIt) {
    Attach(PI_3_INFO);
    EXPECT_EQ(Probe("ranges"),
              "ranges 7e 00 00 00 3f 00 00 00 01 00 00 00 40 00 00 00 40 00 00 00 00 00 10 00\n");
    EXPECT_EQ(File("proc/device-tree/compatible"), "raspberrypi,3-model-b\0brcm,bcm2837\0"s);
    EXPECT_EQ(File("proc/device-tree/model"), "Raspberry Pi 3 Model B Rev 1.2\0"s);
    EXPECT_EQ(File("proc/device-tree/system/linux,revision"), "\x00\xa0\x20\x82"s);
    EXPECT_EQ(fs::file_size(root / "dev/mem"), 0x40000000u);
}

TEST_F(SocFiles, MailboxAnswersThroughTheIoctlAndItsMemoryIsShared) {
    Attach(PI_4_INFO);
    // After each name come the ioctl's result, errno, the response code, the tag's length word and
    // the first value. 80000004 is the response bit with 4 bytes of answer. On Linux errno 22 is
    // EINVAL and 25 is ENOTTY.
    EXPECT_EQ(Probe("mailbox 4"), "allocate 0 0 80000000 80000004 1\n"
                                  "lock 0 0 80000000 80000004 dc000000\n"
                                  "lock-32 0 0 80000000 80000004 dc000000\n"
                                  "too-short -1 22\n"
                                  "other-request -1 25\n"
                                  "leftover a5a5a5a5\n"
                                  "unlock 0 0 80000000 80000004 0\n"
                                  "release 0 0 80000000 80000004 0\n");
    const auto *memory = static_cast<const uint32_t *>(soc->mem.videocore_map);
    EXPECT_EQ(memory[1], 0x12345678u);
    const Soc_Record record = Soc_Look(*soc);
    EXPECT_TRUE(record.allocations.empty());
    // Allocate, lock, lock-32, unlock and release; the two refused ioctls do not count.
    EXPECT_EQ(record.mailbox_messages, 5u);
}

TEST_F(SocFiles, MailboxRefused) {
    Soc_Options options;
    options.switches.mailbox_refused = true;
    Attach(PI_3_INFO, options);
    const std::string text = Probe("mailbox 4");
    // The ioctl itself succeeds, and only the code 80000001 tells of the refusal. The length
    // 0000000c and the value 1000, which is 4096 in hex, are what the probe sent.
    EXPECT_TRUE(text.starts_with("allocate 0 0 80000001 0000000c 1000\n")) << text;
}

TEST_F(SocFiles, ClockGoesBusyThroughTheSharedMapping) {
    Attach(PI_3_INFO);
    // 00012000 has the three-bit fields of pins 14 and 15 at 2, which is ALT5. 00000091 is BUSY
    // 80, ENAB 10 and the oscillator as source 1; the password does not read back.
    EXPECT_EQ(Probe("clock 3f000000"), "gpfsel1 00012000\nctl 00000091\n");
    EXPECT_TRUE(Soc_Look(*soc).faults.empty());
}

// Something has to step the model: with pauses_only set and no soc_preload, the probe's waits
// would run out.
struct Stepping_Case {
    const char *name;
    bool pauses_only; // the model's own thread held off
    bool soc_preload;
};

void PrintTo(const Stepping_Case &c, std::ostream *os) {
    *os << c.name;
}

// SocFiles already derives from testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class SocFrame : public SocFiles, public testing::WithParamInterface<Stepping_Case> {};

TEST_P(SocFrame, GoesThroughTheSharedMappingInRealTime) {
    const Stepping_Case &c = GetParam();
    Soc_Options options;
    options.pauses_only = c.pauses_only;
    Attach(PI_3_INFO, options);
    EXPECT_EQ(Probe("frame 3f000000 4 8", c.soc_preload), "allocate 0 0 80000000 80000004 1\n"
                                                          "lock 0 0 80000000 80000004 dc000000\n"
                                                          "clock stopped 1\n"
                                                          "clock busy 1\n"
                                                          "dma reset 1\n"
                                                          "dma end 1\n"
                                                          "unlock 0 0 80000000 80000004 0\n"
                                                          "release 0 0 80000000 80000004 0\n");
    const Soc_Record record = Soc_Look(*soc);
    // The message is evaluated only when the check fails, so faults[0] exists whenever it is read.
    EXPECT_TRUE(record.faults.empty())
        << Soc_Fault_Name(record.faults[0].kind) << " " << record.faults[0].detail;
    ASSERT_EQ(record.frames.size(), 1u);
    // Six LEDs of three bytes, green first. The probe sends each data bit as three, 110 for a one
    // and 100 for a zero, so 200, or 11001000, goes out as DA4D24.
    EXPECT_EQ(record.frames[0].wire, (std::vector<uint8_t>{200, 0, 0, 200, 0, 0, 200, 0, 0, 200, 0,
                                                           0, 200, 0, 0, 200, 0, 0}));
    // The 19.2 MHz oscillator divided by 8 gives 2.4 MHz, and three symbol bits to a data bit
    // leave 800 kHz.
    EXPECT_DOUBLE_EQ(record.frames[0].data_rate_hz, 800000);
    EXPECT_TRUE(record.allocations.empty());
}

// The DMA moves on in real time at each step, whichever way the steps come.
INSTANTIATE_TEST_SUITE_P(Stepping, SocFrame,
                         testing::Values(Stepping_Case{"Every20Us", false, false},
                                         Stepping_Case{"AtThePausesAlone", true, true}),
                         [](const testing::TestParamInfo<Stepping_Case> &info) {
                             // The name becomes part of the test's name, so it has to be unique
                             // within the suite and free of spaces and punctuation.
                             return std::string(info.param.name);
                         });

struct Pause_Case {
    const char *name;
    const char *call;
    bool soc_preload;
    const char *after; // CM_PWMCTL after the one pause
};

void PrintTo(const Pause_Case &c, std::ostream *os) {
    *os << c.name;
}

class SocPause : public SocFiles, public testing::WithParamInterface<Pause_Case> {};

// With the model's own thread held off, only a pause that the preload ends
// steps it: until then ENAB reads back as written, password and all.
TEST_P(SocPause, EndsWithAStepOfTheModel) {
    const Pause_Case &c = GetParam();
    Soc_Options options;
    // Otherwise the model's thread could step between the probe's write and its first look, and
    // the first line would vary from run to run.
    options.pauses_only = true;
    Attach(PI_3_INFO, options);
    EXPECT_EQ(Probe("pause 3f000000 "s + c.call, c.soc_preload),
              "written 5a000011\nafter the pause "s + c.after + "\n");
    EXPECT_TRUE(Soc_Look(*soc).faults.empty());
}

// One case for each call that Pause_By knows, as any other name ends the probe before its second
// line. The last two are the controls: without the preload the same pause leaves the register as
// written.
INSTANTIATE_TEST_SUITE_P(
    Calls, SocPause,
    testing::Values(Pause_Case{"ClockNanosleep", "clock_nanosleep", true, "00000091"},
                    Pause_Case{"Nanosleep", "nanosleep", true, "00000091"},
                    Pause_Case{"ThrdSleep", "thrd_sleep", true, "00000091"},
                    Pause_Case{"Usleep", "usleep", true, "00000091"},
                    Pause_Case{"Select", "select", true, "00000091"},
                    Pause_Case{"Pselect", "pselect", true, "00000091"},
                    Pause_Case{"Poll", "poll", true, "00000091"},
                    Pause_Case{"Ppoll", "ppoll", true, "00000091"},
                    Pause_Case{"WithoutThePreload", "clock_nanosleep", false, "5a000011"},
                    Pause_Case{"UsleepWithoutThePreload", "usleep", false, "5a000011"}),
    [](const testing::TestParamInfo<Pause_Case> &info) { return std::string(info.param.name); });

TEST_F(SocFiles, MemMissing) {
    Soc_Options options;
    options.mem = Mem_Fault::Missing;
    Attach(PI_4_INFO, options);
    EXPECT_FALSE(fs::exists(root / "dev/mem"));
    EXPECT_TRUE(fs::exists(root / "dev/vcio"));
}

TEST_F(SocFiles, MemAsACharacterDeviceIsTheHarmlessDevZero) {
    Soc_Options options;
    options.mem = Mem_Fault::Char_Device;
    Attach(PI_4_INFO, options);
    struct stat status {};
    // stat follows the link, so the type checked next is that of the link's target; the link
    // itself is read after that. The probe's Open_Mem turns such a node down because it is not a
    // regular file.
    ASSERT_EQ(stat((root / "dev/mem").c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    EXPECT_EQ(fs::read_symlink(root / "dev/mem"), "/dev/zero");
}

} // namespace
