// coolboard-status --check on the emulated Pi 4 and Pi 5 beside the running
// program: every item ok on a Pi set up as install-on-pi.sh leaves it, then
// each item failing in turn, with its line and exit status 1; and never a
// write on the bus.
#include "board_log.h"
#include "emulated_board.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Both tests start from this set-up, and a case then changes what it needs. With bit 10 (0x0400)
// cleared, 0x07F5 becomes 0x03F5, the value that the dma line of PI_4_OK shows, so the two must
// change together.
Board_Options Set_Up_Pi(Board board) {
    Board_Options options = Options(board, {Zone_Millidegrees(52000)});
    options.setup.under_service = true;
    // The kernel's own mask without channel 10, the strip's.
    options.setup.dma_channel_mask = 0x07F5 & ~(1u << 10);
    return options;
}

// The text with the testbed's root as ROOT and the program's pid as PID.
std::string Shown(std::string text, const std::string &root, pid_t pid) {
    // Each search resumes at the start of the text just put in, so root must not be empty or occur
    // within "ROOT"; either would keep the loop from ending.
    for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
        text.replace(at, root.size(), "ROOT");
    }
    // The leading space keeps the digits from matching inside another token: a pid of 7 leaves
    // 0x7F and i2c-1 as they are.
    const std::string number = " " + std::to_string(pid);
    // A pid of 0 or less replaces nothing and the text keeps its numbers.
    for (size_t at = text.find(number); pid > 0 && at != std::string::npos;
         at = text.find(number, at)) {
        text.replace(at, number.size(), " PID");
    }
    return text;
}

// The console is compared with these lines as a whole, so their order and spacing count. The label
// with its padding takes 13 characters, by which Expected finds the line to replace; a new item
// has to keep that width.
const std::vector<std::string> PI_4_OK{
    "board        ok: Raspberry Pi 4 Model B (revision c03114)",
    "device tree  ok: I2C bus 1 is on (/soc/i2c@7e804000)",
    "i2c-dev      ok: loaded",
    "bus node     ok: /dev/i2c-1",
    "chip         ok: a PCA9685 answers at 0x7F (MODE1 0x00)",
    "bus devices  ok: no other device on bus 1",
    "audio        ok: no analogue audio card",
    "dma          ok: channel 10 is outside the kernel's brcm,dma-channel-mask 0x03F5",
    "service      ok: coolboard.service runs as pid PID",
    "lock         ok: coolboard.service holds ROOT/run/coolboard/coolboard.lock",
    "user         ok: root",
};

// The Pi 5 has a leds0 line where the Pi 4 has audio and dma, so a changed line for one of those
// items fits one board only.
const std::vector<std::string> PI_5_OK{
    "board        ok: Raspberry Pi 5 (revision d04170)",
    "device tree  ok: I2C bus 1 is on (/axi/pcie@120000/rp1/i2c@74000)",
    "i2c-dev      ok: loaded",
    "bus node     ok: /dev/i2c-1",
    "chip         ok: a PCA9685 answers at 0x7F (MODE1 0x00)",
    "bus devices  ok: no other device on bus 1",
    "leds0        ok: /dev/leds0, 6 LEDs on GPIO 12",
    "service      ok: coolboard.service runs as pid PID",
    "lock         ok: coolboard.service holds ROOT/run/coolboard/coolboard.lock",
    "user         ok: root",
};

// Serves both for a program that could not start and for one that runs outside the service; the
// lock line tells the two apart.
const std::string NOT_RUNNING = "service      coolboard.service is not running: sudo systemctl "
                                "enable --now coolboard; journalctl -u coolboard says why it "
                                "stopped";
// ROOT is what Shown puts in place of the testbed's path, so the text holds for whatever directory
// a run gets.
const std::string NOBODY_HOLDS_THE_LOCK = "lock         nobody holds "
                                          "ROOT/run/coolboard/coolboard.lock: coolboard is not "
                                          "running (the service line)";

// I2C off in the device tree, or i2c-dev not loaded: the kernel then makes no
// bus node, and the program cannot start.
const std::vector<std::string> NO_BUS_NODE{
    "bus node     no /dev/i2c-1: I2C is off or i2c-dev is not loaded (the lines above)",
    "chip         cannot open /dev/i2c-1: No such file or directory: see the lines above",
    NOT_RUNNING,
    NOBODY_HOLDS_THE_LOCK,
};

// Puts the line that names the cause before the four that follow from it. Expected places lines by
// label, so the order here does not affect the result.
std::vector<std::string> And_No_Bus_Node(const std::string &line) {
    std::vector<std::string> lines{line};
    lines.insert(lines.end(), NO_BUS_NODE.begin(), NO_BUS_NODE.end());
    return lines;
}

// The two settings go together: one gives the node in the device tree its disabled status, the
// other takes away the bus node. The i2c-dev line stays ok, which sets this case apart from the
// module not being loaded.
void I2C_Off(Board_Options &options) {
    options.setup.i2c_on = false;
    options.i2c_missing = true;
}

// One row of the test table. The rows are filled by position, so a new or moved field means
// changing every row, and the one that StatusCheckAsAUser builds.
struct Check_Case {
    const char *name;
    Board board;
    // Runs after Set_Up_Pi and before the board starts, so it can override the defaults; nullptr
    // leaves them as they are.
    std::function<void(Board_Options &)> set_up;
    std::function<void(Emulated_Board &)> after_start; // once the program runs
    bool program_ends;                                 // it cannot start on that set-up
    std::vector<std::string> changed; // lines in place of the ok lines of their items
    // Follows the items that fail, not the lines that change: a changed line that still says ok,
    // as with other devices on the bus, goes with 0.
    int exit_status;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Check_Case. Without it a failure would print the struct's raw bytes.
void PrintTo(const Check_Case &c, std::ostream *os) {
    *os << c.name;
}

// The board's ok lines with each changed line in its item's place.
std::string Expected(const Check_Case &c) {
    // A copy, since the lines are overwritten below and the constants serve the other cases too.
    std::vector<std::string> lines = c.board == Board::Pi_5 ? PI_5_OK : PI_4_OK;
    for (const std::string &changed : c.changed) {
        // Compares the padded label alone. "lock         nobody holds ..." thus takes the place of
        // "lock         ok: ...", while the lines around it keep their order.
        const auto item = std::find_if(lines.begin(), lines.end(), [&](const std::string &line) {
            return line.substr(0, 13) == changed.substr(0, 13);
        });
        // A label that the board does not have, such as leds0 on a Pi 4, fails the test with the
        // line shown instead of being dropped unseen.
        EXPECT_NE(item, lines.end()) << changed;
        if (item != lines.end()) {
            *item = changed;
        }
    }
    // Every line ends in a newline, the last one too, as the console text must match exactly.
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    return text;
}

class StatusCheck : public testing::TestWithParam<Check_Case> {};

// Runs the check twice: beside the program, for its lines and exit status, then after the program
// has stopped, for what it does on the bus.
TEST_P(StatusCheck, SaysEachItemOnALine) {
    const Check_Case &c = GetParam();
    Board_Options options = Set_Up_Pi(c.board);
    // A nullptr in the table makes an empty std::function, and calling that would throw, hence the
    // test here and for after_start.
    if (c.set_up) {
        c.set_up(options);
    }
    auto board = Start_Board(options);
    // The check's answer depends on whether the program is up, so the case goes no further until
    // the expected state is confirmed; ASSERT leaves the test if it is not.
    ASSERT_TRUE(c.program_ends ? Has_Ended(*board) : Has_Cycles(*board, 2));
    if (c.after_start) {
        c.after_start(*board);
    }
    // Taken while the board is still up, because Shown needs it to turn the number in the service
    // and lock lines into PID.
    const pid_t pid = Program_Pid(*board);
    const Program_Run run = Run_Beside(*board, COOLBOARD_STATUS, {"--check"});
    EXPECT_EQ(Shown(run.console, Testbed_Root(*board), pid), Expected(c));
    // Failing items are reported on standard output along with the ok ones, so standard error
    // stays empty even when the exit status is 1.
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_status, c.exit_status);

    // Alone on the bus, its transfers are reads.
    Stop_Board(*board);
    // The program's own writes are in the same log. Counting the events once it has stopped marks
    // where those of the second run begin.
    const size_t before = Snapshot(*board).events.size();
    Run_After(*board, COOLBOARD_STATUS, std::nullopt, {"--check"});
    const Board_State state = Snapshot(*board);
    // Looks only at events from before onwards. The second run's console and exit status are not
    // compared, as the program no longer runs and the lines would differ.
    EXPECT_EQ(Writes(state, before, state.events.size()), std::vector<Register_Write>{});
}

// Each name becomes part of a test's name, so it must be unique and hold only letters and digits,
// as GoogleTest demands. A row with no changed lines expects the board's ok lines untouched.
INSTANTIATE_TEST_SUITE_P(
    Status, StatusCheck,
    testing::Values(
        Check_Case{"Pi4AllOk", Board::Pi_4, nullptr, nullptr, false, {}, 0},
        Check_Case{"Pi4I2COff", Board::Pi_4, I2C_Off, nullptr, true,
                   And_No_Bus_Node("device tree  I2C bus 1 is off (/soc/i2c@7e804000 has status "
                                   "\"disabled\"): add dtparam=i2c_arm=on to "
                                   "/boot/firmware/config.txt (install-on-pi.sh does), then "
                                   "reboot"),
                   1},
        Check_Case{"Pi4I2CDevNotLoaded", Board::Pi_4,
                   [](Board_Options &options) {
                       // The bus stays on in the device tree, so that line remains ok and i2c-dev
                       // is named as the cause; the missing node follows from it.
                       options.setup.i2c_dev_loaded = false;
                       options.i2c_missing = true;
                   },
                   nullptr, true,
                   And_No_Bus_Node("i2c-dev      not loaded, so no bus has a node in /dev: sudo "
                                   "modprobe i2c-dev; for the next boot, install-on-pi.sh lists "
                                   "it in /etc/modules-load.d/coolboard.conf"),
                   1},
        // The program goes on writing every cycle, to no avail.
        Check_Case{"Pi4ChipNotAnswering",
                   Board::Pi_4,
                   [](Board_Options &options) {
                       // EREMOTEIO is the error whose text, "Remote I/O error", the chip line must
                       // repeat. The service and lock lines stay ok, since the program keeps
                       // running.
                       options.i2c_fault = I2C_Fault{1, EVERY_TRANSFER_ON, false, EREMOTEIO};
                   },
                   nullptr,
                   false,
                   {"chip         no answer at 0x7F: Remote I/O error: check the board's seating "
                    "and supply; sudo i2cdetect -y -a 1 must show 7f"},
                   1},
        Check_Case{"Pi4KernelDriverOn7F",
                   Board::Pi_4,
                   [](Board_Options &options) {
                       // Linux refuses to select an address that a kernel driver has bound, with
                       // "Device or resource busy". That stops the program as well as the check,
                       // so four lines change.
                       options.setup.i2c_devices = {{0x7F, "pca9685", "pca9685-pwm"}};
                   },
                   nullptr,
                   true,
                   {"chip         cannot select 0x7F: Device or resource busy: a kernel driver "
                    "holds it (the bus line)",
                    "bus devices  1-007f (pca9685) is bound to the kernel's pca9685-pwm, which "
                    "holds 0x7F: remove the dtoverlay line that adds it from "
                    "/boot/firmware/config.txt, then reboot",
                    NOT_RUNNING, NOBODY_HOLDS_THE_LOCK},
                   1},
        Check_Case{
            "Pi4OtherDevicesOnTheBus",
            Board::Pi_4,
            [](Board_Options &options) {
                // Given with 0x68 first, yet expected with 1-0050 first, so the check must order
                // them by address. Neither is at 0x7F, so the item stays ok.
                options.setup.i2c_devices = {{0x68, "ds3231", "rtc-ds1307"}, {0x50, "24c32", ""}};
            },
            nullptr,
            false,
            {"bus devices  ok: bus 1 also has 1-0050 (24c32), 1-0068 (ds3231, "
             "rtc-ds1307)"},
            0},
        Check_Case{"Pi4AnalogueAudio",
                   Board::Pi_4,
                   [](Board_Options &options) { options.setup.analogue_audio = true; },
                   nullptr,
                   false,
                   {"audio        card0 (Headphones) is the analogue audio, which takes the PWM "
                    "the strip needs: add dtparam=audio=off to /boot/firmware/config.txt "
                    "(install-on-pi.sh does), then reboot"},
                   1},
        Check_Case{"Pi4DmaChannel10InTheKernelsMask",
                   Board::Pi_4,
                   [](Board_Options &options) { options.setup.dma_channel_mask.reset(); },
                   nullptr,
                   false,
                   {"dma          channel 10, the strip's, is in the kernel's "
                    "brcm,dma-channel-mask 0x07F5 (/soc/dma@7e007000): the kernel may give it to "
                    "a driver while the strip uses it; troubleshooting.md, \"DMA channel 10\", "
                    "says how to take it out"},
                   1},
        Check_Case{
            "Pi4DmaControllerNodeName",
            Board::Pi_4,
            [](Board_Options &options) { options.setup.dma_node = "dma-controller@7e007000"; },
            nullptr,
            false,
            {},
            0},
        // A coolboard started by hand holds the lock.
        Check_Case{"Pi4ServiceNotRunning",
                   Board::Pi_4,
                   [](Board_Options &options) { options.setup.under_service = false; },
                   nullptr,
                   false,
                   {NOT_RUNNING,
                    "lock         pid PID holds ROOT/run/coolboard/coolboard.lock, not "
                    "coolboard.service: a coolboard started by hand runs; stop it, then sudo "
                    "systemctl restart coolboard"},
                   1},
        Check_Case{"Pi4LockGone",
                   Board::Pi_4,
                   nullptr,
                   [](Emulated_Board &board) {
                       // Removing the name does not stop a program that is already running, so the
                       // service line stays ok and only the lock line changes.
                       fs::remove(Testbed_Root(board) + "/run/coolboard/coolboard.lock");
                   },
                   false,
                   {"lock         ROOT/run/coolboard/coolboard.lock: No such file or directory: "
                    "coolboard runs without its lock, or not at all, and a second one would not "
                    "be noticed; systemctl restart coolboard"},
                   1},
        Check_Case{"Pi5AllOk", Board::Pi_5, nullptr, nullptr, false, {}, 0},
        Check_Case{"Pi5I2COff", Board::Pi_5, I2C_Off, nullptr, true,
                   And_No_Bus_Node("device tree  I2C bus 1 is off "
                                   "(/axi/pcie@120000/rp1/i2c@74000 has status \"disabled\"): add "
                                   "dtparam=i2c_arm=on to /boot/firmware/config.txt "
                                   "(install-on-pi.sh does), then reboot"),
                   1},
        Check_Case{"Pi5NoLeds0",
                   Board::Pi_5,
                   [](Board_Options &options) { options.leds = Leds_Fault::Missing; },
                   nullptr,
                   false,
                   {"leds0        no /dev/leds0: add dtoverlay=ws2812-pio,gpio=12,num_leds=6 to "
                    "/boot/firmware/config.txt (install-on-pi.sh does), then reboot"},
                   1},
        Check_Case{"Pi5NoOverlayNode",
                   Board::Pi_5,
                   [](Board_Options &options) { options.setup.ws2812_overlay = false; },
                   nullptr,
                   false,
                   {"leds0        /dev/leds0 is there, but no ws2812-pio node in the device tree: "
                    "add dtoverlay=ws2812-pio,gpio=12,num_leds=6 to /boot/firmware/config.txt "
                    "(install-on-pi.sh does), then reboot"},
                   1},
        Check_Case{"Pi5SixtyLeds",
                   Board::Pi_5,
                   [](Board_Options &options) { options.overlay_num_leds = 60; },
                   nullptr,
                   false,
                   {"leds0        the ws2812-pio overlay drives 60 LEDs, not 6: give its line "
                    "num_leds=6, then reboot"},
                   1},
        Check_Case{"Pi5OnGpio18",
                   Board::Pi_5,
                   [](Board_Options &options) { options.setup.strip_gpio = 18; },
                   nullptr,
                   false,
                   {"leds0        the ws2812-pio overlay drives GPIO 18, not 12: give its line "
                    "gpio=12, then reboot"},
                   1}),
    [](const testing::TestParamInfo<Check_Case> &info) { return std::string(info.param.name); });

// Not root, as nobody: a group file of the test's own is bind-mounted over
// /etc/group in a mount namespace of the run's own, so that the host's groups
// play no part, and the testbed is as a Pi has it: /sys and /proc readable by
// all, the bus node root:i2c 0660.
constexpr gid_t I2C_GID = 998;
// The number must equal I2C_GID, which owns the bus node. The member list is empty: membership
// comes from the groups the process is given, not from this file.
const std::string I2C_GROUP = "i2c:x:998:\n";
// Follows from the node's mode 0660: a user who is neither root nor in its group may not open it.
const std::string NO_ACCESS = "chip         cannot open /dev/i2c-1: Permission denied: run as "
                              "root, or join the i2c group (the user line)";

struct User_Case {
    const char *name;
    // The lines written between root and nogroup in the test's group file; empty where the i2c
    // group is not to exist.
    std::string group_file;
    bool in_i2c;                      // the run's supplementary group
    std::vector<std::string> changed; // as Check_Case's
    int exit_status;
};

void PrintTo(const User_Case &c, std::ostream *os) {
    *os << c.name;
}

class StatusCheckAsAUser : public testing::TestWithParam<User_Case> {};

// Has to run as root: it gives the bus node an owner, mounts over /etc/group, and only then drops
// to nobody for the check itself.
TEST_P(StatusCheckAsAUser, SaysWhetherTheUserIsInTheI2cGroup) {
    const User_Case &c = GetParam();
    const std::string group = Test_File("group");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is mounted.
    std::ofstream(group) << "root:x:0:\n" << c.group_file << "nogroup:x:65534:\n";
    // At the machine's own time: libfaketime's shared clock is root's alone.
    Board_Options options = Set_Up_Pi(Board::Pi_4);
    options.time_factor = 1.0;
    auto board = Start_Board(options);
    // The walk below changes only what exists by then, so the program has to be up, with its files
    // in place, before it starts.
    ASSERT_TRUE(Has_Cycles(*board, 1));
    const std::string root = Testbed_Root(*board);
    // The emulated devices' sockets stand for the kernel's drivers, which
    // anyone may reach once the node is open.
    const fs::perms all_may_look = fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;
    // The recursive iterator does not yield the directory it starts from, so root is opened up on
    // its own.
    fs::permissions(root, all_may_look, fs::perm_options::add);
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
        // A directory needs the execute bit to be passed through as well as the read bit to be
        // listed. Ordinary files keep the modes they have.
        if (entry.is_directory()) {
            fs::permissions(entry.path(), all_may_look, fs::perm_options::add);
        } else if (entry.is_socket()) {
            // Connecting to a Unix socket takes write permission on it, which read access alone
            // would not give.
            fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
        }
    }
    // Comes after the walk, so that whatever the walk added to the node is overridden by the owner
    // and exact mode set here.
    ASSERT_EQ(chown((root + "/dev/i2c-1").c_str(), 0, I2C_GID), 0);
    ASSERT_EQ(chmod((root + "/dev/i2c-1").c_str(), 0660), 0);

    const pid_t pid = Program_Pid(*board);
    // setpriv refuses to change the group id unless told what to do with the supplementary groups,
    // so one of the two options is given in either case.
    const std::string groups =
        c.in_i2c ? "--groups=" + std::to_string(I2C_GID) : std::string("--clear-groups");
    // The shell gets "sh" as $0, the group file as $1 and the check as $2. It mounts while still
    // root, then setpriv drops to 65534, nobody. Private propagation keeps the mount from the
    // host, && keeps the check from running against the host's groups, and exec makes the check's
    // exit status the run's.
    const Program_Run run =
        Run_Beside(*board, "/usr/bin/unshare",
                   {"--mount", "--propagation", "private", "/bin/sh", "-c",
                    "mount --bind \"$1\" /etc/group && exec setpriv --reuid=65534 --regid=65534 " +
                        groups + " \"$2\" --check",
                    "sh", group, COOLBOARD_STATUS});
    // Wraps the case only so that Expected can be used, which reads the board and the changed
    // lines. The closing 0 is not compared; the exit status checked is the one in User_Case.
    const Check_Case as_check{c.name, Board::Pi_4, nullptr, nullptr, false, c.changed, 0};
    EXPECT_EQ(Shown(run.console, root, pid), Expected(as_check));
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_status, c.exit_status);
}

// The user line changes in every row, because the ok line in PI_4_OK is root's. The other items
// stay ok for nobody, except the chip where the node cannot be opened. In the last row the node
// still belongs to group 998, but no name exists for it.
INSTANTIATE_TEST_SUITE_P(
    Status, StatusCheckAsAUser,
    testing::Values(
        User_Case{
            "InTheGroup", I2C_GROUP, true, {"user         ok: nobody is in the i2c group"}, 0},
        User_Case{"NotInTheGroup",
                  I2C_GROUP,
                  false,
                  {NO_ACCESS, "user         nobody is not in the i2c group: sudo adduser nobody "
                              "i2c, then log in again"},
                  1},
        User_Case{"NoI2cGroup",
                  "",
                  false,
                  {NO_ACCESS, "user         there is no i2c group to own the bus nodes: sudo apt "
                              "install i2c-tools"},
                  1}),
    [](const testing::TestParamInfo<User_Case> &info) { return std::string(info.param.name); });

} // namespace
