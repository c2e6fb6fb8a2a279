/*
 * Goes through the Pi's set-up item by item and says each result through Say_Ok or Say_Problem.
 * Run_Check works out the bus number from the board's revision and builds the bus node's path,
 * then runs the items in an order that matters: Check_Chip leaves MODE1 in Check for
 * Check_Bus_Devices, and Check_Service leaves the pid that Check_Lock compares with the lock's
 * holder. A problem does not end the run; it clears all_ok, from which the result is made at the
 * end.
 */
#include "status_check.h"
#include "instance_lock.h"
#include "pca9685.h"
#include "pi_board.h"
#include "status_check_lines.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <linux/i2c-dev.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wiringPiI2C.h>

namespace {

// A PCA9685 answers this too while MODE1 ALLCALL is set, as at power-on.
constexpr int PCA9685_ALLCALL_ADDRESS = 0x70;

// Follows the alias i2cN to the bus's node and reads that node's status. The alias holds the
// node's full path in the tree, so the check does not need to know where each model has its
// controller.
void Check_Device_Tree(Check &check) {
    std::array<char, 16> alias_name{};
    std::snprintf(alias_name.data(), alias_name.size(), "aliases/i2c%d", check.bus);
    const std::optional<Line_Text> node =
        Read_First_Line(Join(check.paths.device_tree, alias_name.data()).text.data());
    if (!node) {
        Say_Problem(check, "device tree",
                    "no %s in the running device tree: a kernel without the Raspberry Pi's "
                    "device tree; use Raspberry Pi OS",
                    alias_name.data());
        return;
    }
    // The alias's path begins with a slash; + 1 steps over it, as Join puts in one of its own.
    Path_Text status_path = Join(check.paths.device_tree, node->text.data() + 1);
    status_path = Join(status_path.text.data(), "status");
    const std::optional<Line_Text> status = Read_First_Line(status_path.text.data());
    // A node without status is enabled.
    if (!status || std::strcmp(status->text.data(), "okay") == 0 ||
        std::strcmp(status->text.data(), "ok") == 0) {
        Say_Ok("device tree", "I2C bus %d is on (%s)", check.bus, node->text.data());
        return;
    }
    Say_Problem(check, "device tree",
                "I2C bus %d is off (%s has status \"%s\"): add dtparam=i2c_arm=on to "
                "/boot/firmware/config.txt (install-on-pi.sh does), then reboot",
                check.bus, node->text.data(), status->text.data());
}

void Check_I2C_Dev(Check &check) {
    if (Exists(check.paths.i2c_dev_class)) {
        Say_Ok("i2c-dev", "loaded");
        return;
    }
    Say_Problem(check, "i2c-dev",
                "not loaded, so no bus has a node in /dev: sudo modprobe i2c-dev; for the "
                "next boot, install-on-pi.sh lists it in /etc/modules-load.d/coolboard.conf");
}

void Check_Bus_Node(Check &check) {
    if (Exists(check.bus_node.text.data())) {
        Say_Ok("bus node", "%s", check.bus_node.text.data());
        return;
    }
    Say_Problem(check, "bus node", "no %s: I2C is off or i2c-dev is not loaded (the lines above)",
                check.bus_node.text.data());
}

// MODE1 read as coolboard reads it: one byte-data transfer, nothing written.
void Check_Chip(Check &check) {
    // Opened with its own descriptor and closed again before returning, so the check leaves
    // nothing selected on the bus.
    const int fd = open(check.bus_node.text.data(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        Say_Problem(check, "chip", "cannot open %s: %s: %s", check.bus_node.text.data(),
                    std::strerror(errno),
                    errno == EACCES ? "run as root, or join the i2c group (the user line)"
                                    : "see the lines above");
        return;
    }
    // I2C_SLAVE, unlike I2C_SLAVE_FORCE, fails with EBUSY when a kernel driver is bound to the
    // address, which is how that case is told apart below.
    if (ioctl(fd, I2C_SLAVE, PCA9685_ADDRESS) < 0) {
        // Kept before close, which may change errno.
        const int error = errno;
        close(fd);
        Say_Problem(
            check, "chip", "cannot select 0x%02X: %s: %s", PCA9685_ADDRESS, std::strerror(error),
            error == EBUSY ? "a kernel driver holds it (the bus line)" : "see the lines above");
        return;
    }
    const int mode1 = wiringPiI2CReadReg8(fd, PCA9685_MODE1);
    const int error = errno;
    close(fd);
    if (mode1 < 0) {
        Say_Problem(check, "chip",
                    "no answer at 0x%02X: %s: check the board's seating and supply; sudo "
                    "i2cdetect -y -a %d must show 7f",
                    PCA9685_ADDRESS, std::strerror(error), check.bus);
        return;
    }
    // Check_Bus_Device needs this later. On each return above, mode1 stays empty, which means not
    // known.
    check.mode1 = static_cast<uint8_t>(mode1);
    Say_Ok("chip", "a PCA9685 answers at 0x%02X (MODE1 0x%02X)", PCA9685_ADDRESS, mode1);
}

// A device the kernel has on the bus, "1-0068", bound to a driver or not; a
// problem when it takes the chip's address or the one it answers with it.
bool Check_Bus_Device(Check &check, const char *entry, std::span<char> others, size_t &length) {
    // "1-0068" gives 0x68: the bus number is skipped and the rest read as hexadecimal. An entry
    // without that form is no device address and is passed over.
    unsigned address = 0;
    if (std::sscanf(entry, "%*d-%x", &address) != 1) {
        return false;
    }
    const Path_Text device = Join(check.paths.i2c_devices, entry);
    const std::optional<Line_Text> name =
        Read_First_Line(Join(device.text.data(), "name").text.data());
    // readlink does not end its text with a NUL; the zeroed buffer and the byte held back do.
    std::array<char, 128> link{};
    const ssize_t link_length =
        readlink(Join(device.text.data(), "driver").text.data(), link.data(), link.size() - 1);
    // The link's last part is the driver's name: "../../bus/i2c/drivers/rtc-ds1307" gives
    // "rtc-ds1307". A link without a slash is taken whole, and no link leaves driver null, which
    // means that no driver is bound.
    const char *driver = link_length > 0 ? std::strrchr(link.data(), '/') : nullptr;
    driver = driver != nullptr ? driver + 1 : link_length > 0 ? link.data() : nullptr;
    const char *shown_name = name ? name->text.data() : "?";
    // Without a driver nothing holds the address, so such a device goes on to the list of others.
    if (static_cast<int>(address) == PCA9685_ADDRESS && driver != nullptr) {
        Say_Problem(check, "bus devices",
                    "%s (%s) is bound to the kernel's %s, which holds 0x7F: remove the dtoverlay "
                    "line that adds it from /boot/firmware/config.txt, then reboot",
                    entry, shown_name, driver);
        return true;
    }
    // A MODE1 that could not be read counts as having ALLCALL set, so the conflict is reported
    // rather than missed.
    if (static_cast<int>(address) == PCA9685_ALLCALL_ADDRESS &&
        (!check.mode1 || (*check.mode1 & MODE1_ALLCALL) != 0)) {
        Say_Problem(check, "bus devices",
                    "%s (%s) is at 0x70, the PCA9685's ALLCALL address while MODE1 ALLCALL is "
                    "set: the chip takes what is written there too; move that device",
                    entry, shown_name);
        return true;
    }
    // With 192 bytes, a device is added while length is below 128; later ones are left out of the
    // line. snprintf returns the length before any cut, so one long name can carry length past the
    // buffer's end, and this test then keeps the next call from writing there.
    if (length + 64 < others.size()) {
        length += static_cast<size_t>(std::snprintf(
            others.data() + length, others.size() - length, "%s%s (%s%s%s)", length > 0 ? ", " : "",
            entry, shown_name, driver != nullptr ? ", " : "", driver != nullptr ? driver : ""));
    }
    return false;
}

void Check_Bus_Devices(Check &check) {
    std::array<char, 8> prefix{};
    std::snprintf(prefix.data(), prefix.size(), "%d-", check.bus);
    const Folder_Names devices = List_Folder(check.paths.i2c_devices, prefix.data());
    std::array<char, 192> others{};
    size_t length = 0;
    bool problem = false;
    for (size_t i = 0; i < devices.count; ++i) {
        // The call stands left of || so that it runs for each device; the other way round, the
        // first problem would end the checking.
        problem = Check_Bus_Device(check, devices.names[i].data(), others, length) || problem;
    }
    // The problems have their own lines by now, and an ok line after them would contradict them.
    if (problem) {
        return;
    }
    if (length == 0) {
        Say_Ok("bus devices", "no other device on bus %d", check.bus);
    } else {
        Say_Ok("bus devices", "bus %d also has %s", check.bus, others.data());
    }
}

void Check_Service(Check &check) {
    // cgroup.procs holds one pid a line, and the first one is taken. A missing or empty file gives
    // no number, and the service counts as not running.
    const std::optional<Line_Text> pid = Read_First_Line(check.paths.service_cgroup);
    if (pid && std::sscanf(pid->text.data(), "%ld", &check.service_pid) == 1 &&
        check.service_pid > 0) {
        Say_Ok("service", "coolboard.service runs as pid %ld", check.service_pid);
        return;
    }
    // sscanf may have stored a number that is not positive; Check_Lock relies on 0 for no service.
    check.service_pid = 0;
    Say_Problem(check, "service",
                "coolboard.service is not running: sudo systemctl enable --now coolboard; "
                "journalctl -u coolboard says why it stopped");
}

void Check_Lock(Check &check) {
    std::array<char, 256> buffer{};
    const char *path = Instance_Lock_Path(buffer.data(), buffer.size());
    // A null path means there is no name to look up; ENAMETOOLONG sends that case through the
    // error branch, which then prints "the lock" in place of the path.
    const Lock_Holder holder =
        path != nullptr ? Instance_Lock_Holder(path) : Lock_Holder{ENAMETOOLONG, false, 0};
    // The error comes first, then a free lock, then the holder. A service_pid of 0 fails the third
    // test, so a lock held while the service is stopped reaches the last branch.
    if (holder.error != 0) {
        Say_Problem(check, "lock",
                    "%s: %s: coolboard runs without its lock, or not at all, and a second one "
                    "would not be noticed; systemctl restart coolboard",
                    path != nullptr ? path : "the lock", std::strerror(holder.error));
    } else if (!holder.held) {
        Say_Problem(check, "lock", "nobody holds %s: coolboard is not running (the service line)",
                    path);
    } else if (check.service_pid != 0 && holder.pid == check.service_pid) {
        Say_Ok("lock", "coolboard.service holds %s", path);
    } else {
        Say_Problem(check, "lock",
                    "pid %ld holds %s, not coolboard.service: a coolboard started by hand runs; "
                    "stop it, then sudo systemctl restart coolboard",
                    holder.pid, path);
    }
}

void Check_User(Check &check) {
    // The effective user is the one whose rights count when the bus node is opened.
    const uid_t user = geteuid();
    if (user == 0) {
        Say_Ok("user", "root");
        return;
    }
    // A user id without an account still gets its line, with "this user" for the name.
    const passwd *account = getpwuid(user);
    const char *name = account != nullptr ? account->pw_name : "this user";
    const group *i2c = getgrnam("i2c");
    if (i2c == nullptr) {
        Say_Problem(check, "user",
                    "there is no i2c group to own the bus nodes: sudo apt install i2c-tools");
        return;
    }
    std::array<gid_t, 256> groups{};
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == i2c->gr_gid) {
            Say_Ok("user", "%s is in the i2c group", name);
            return;
        }
    }
    Say_Problem(check, "user", "%s is not in the i2c group: sudo adduser %s i2c, then log in again",
                name, name);
}

} // namespace

// The values go to Check_Paths by position, so they must keep the order of its fields.
Check_Paths Check_Paths_Of_The_Pi() {
    return {PI_CPUINFO_PATH,
            "/sys/firmware/devicetree/base",
            "/dev",
            "/sys/class/i2c-dev",
            "/sys/bus/i2c/devices",
            "/sys/class/sound",
            "/sys/fs/cgroup/system.slice/coolboard.service/cgroup.procs"};
}

int Run_Check(const Check_Paths &paths) {
    // Check keeps a reference to paths, so the caller's object must live until this returns. The
    // items start from bus 1, no problem, no MODE1 and no service pid.
    Check check{paths, 1, {}, true, std::nullopt, 0};
    const std::optional<uint32_t> revision = Pi_Read_Revision(paths.cpuinfo);
    // An unknown board is a problem but not the end: bus 1 stays, and the items that do not depend
    // on the model still run.
    if (!revision || !Pi_Known_Revision(*revision)) {
        Say_Problem(check, "board", "no Raspberry Pi's Revision line in %s: coolboard needs a Pi",
                    paths.cpuinfo);
    } else {
        Say_Ok("board", "%s (revision %04x)", Pi_Model_Name(*revision), *revision);
        check.bus = Pi_Header_I2C_On_Bus_0(*revision) ? 0 : 1;
    }
    std::array<char, 8> node_name{};
    std::snprintf(node_name.data(), node_name.size(), "i2c-%d", check.bus);
    // Must come before Check_Bus_Node and Check_Chip, which take the path from here.
    check.bus_node = Join(paths.dev, node_name.data());
    Check_Device_Tree(check);
    Check_I2C_Dev(check);
    Check_Bus_Node(check);
    Check_Chip(check);
    Check_Bus_Devices(check);
    // The strip's items depend on the model: a Pi 5 is checked for /dev/leds0, other boards for
    // audio and DMA. A board with the 26-pin header, or an unknown one, gets none of them.
    if (revision && Pi_Known_Revision(*revision)) {
        if (Pi_Is_Pi5(*revision)) {
            Check_Leds0(check);
        } else if (!Pi_Has_26_Pin_Header(*revision)) {
            Check_Audio(check);
            Check_Dma(check);
        }
    }
    Check_Service(check);
    Check_Lock(check);
    Check_User(check);
    return check.all_ok ? 0 : 1;
}
