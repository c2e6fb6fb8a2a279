// The Pi's set-up as the kernel shows it: the I2C bus's device-tree node and
// the devices bound on it, i2c-dev, the sound cards, the DMA controller's
// channel mask on a Pi 4 and 3, the ws2812-pio overlay's node on a Pi 5;
// the firmware's get_throttled; coolboard.service's cgroup; the serial
// number and the model as the firmware puts them in the device tree.
#include "board_internal.h"
#include "soc_board.h"

#include <array>
#include <cstdio>

namespace fs = std::filesystem;

namespace {

fs::path Device_Tree(const Emulated_Board &board) {
    return board.root / "sys/firmware/devicetree/base";
}

int Bus_Number(Board board) {
    return board == Board::Model_B ? 0 : 1;
}

// The I2C controller the header's pins use, as the firmware's device tree
// names it.
std::string Bus_Node(Board board) {
    switch (board) {
    case Board::Pi_5:
        return "/axi/pcie@120000/rp1/i2c@74000";
    case Board::Model_B:
        return "/soc/i2c@7e205000";
    default:
        return "/soc/i2c@7e804000";
    }
}

void Write_String(const fs::path &path, const std::string &text) {
    Write_Bytes(path, text + '\0');
}

void Write_I2C_Node(const Emulated_Board &board) {
    const Board kind = board.options.board;
    const fs::path tree = Device_Tree(board);
    const std::string node = Bus_Node(kind);
    Write_String(tree / ("aliases/i2c" + std::to_string(Bus_Number(kind))), node);
    Write_String(tree / node.substr(1) / "status",
                 board.options.setup.i2c_on ? "okay" : "disabled");
}

void Write_Kernel_Devices(const Emulated_Board &board) {
    const fs::path devices = board.root / "sys/bus/i2c/devices";
    fs::create_directories(devices);
    for (const Kernel_I2C_Device &device : board.options.setup.i2c_devices) {
        std::array<char, 16> name{};
        std::snprintf(name.data(), name.size(), "%d-%04x", Bus_Number(board.options.board),
                      device.address);
        const fs::path folder = devices / name.data();
        Create_File_In(folder, "name", device.name + "\n");
        if (!device.driver.empty()) {
            const fs::path driver = board.root / "sys/bus/i2c/drivers" / device.driver;
            fs::create_directories(driver);
            fs::create_symlink(driver, folder / "driver");
        }
    }
}

// The bcm2835 driver's analogue card is "Headphones"; HDMI's is vc4's.
void Write_Sound_Cards(const Emulated_Board &board) {
    std::vector<std::string> ids;
    if (board.options.setup.analogue_audio) {
        ids.push_back("Headphones");
    }
    ids.push_back("vc4hdmi0");
    for (size_t card = 0; card < ids.size(); ++card) {
        Create_File_In(board.root / "sys/class/sound" / ("card" + std::to_string(card)), "id",
                       ids[card] + "\n");
    }
}

void Write_Dma_Mask(const Emulated_Board &board, const Soc_Board_Info &soc) {
    const bool bcm2711 = Soc_Of(soc).periph_base == 0xFE000000;
    const std::array<uint32_t, 1> mask{
        board.options.setup.dma_channel_mask.value_or(bcm2711 ? 0x07F5 : 0x7F35)};
    Write_Bytes(Device_Tree(board) / "soc" / board.options.setup.dma_node / "brcm,dma-channel-mask",
                Big_Endian(mask));
}

// As dtoverlay=ws2812-pio,gpio=12,num_leds=6 leaves it: leds-gpios holds the
// GPIO controller's phandle, the pin and its flags.
void Write_Ws2812_Node(const Emulated_Board &board) {
    const fs::path node = Device_Tree(board) / "ws2812_pio@0";
    Write_String(node / "compatible", "raspberrypi,ws2812-pio-rp1");
    const std::array<uint32_t, 3> gpios{0x2F, board.options.setup.strip_gpio, 0};
    Write_Bytes(node / "leds-gpios", Big_Endian(gpios));
    const std::array<uint32_t, 1> leds{static_cast<uint32_t>(board.options.overlay_num_leds)};
    Write_Bytes(node / "num-leds", Big_Endian(leds));
}

// The firmware's device under its SoC node, and the firmware driver's link
// to it beside the driver's own files. The Pi 5's firmware node sits under
// soc@107c000000, the others' under soc.
void Write_Get_Throttled(const Emulated_Board &board, const std::string &text) {
    const std::string soc = board.options.board == Board::Pi_5 ? "soc@107c000000" : "soc";
    const std::string device = soc + ":firmware";
    const fs::path in_sys = fs::path("devices/platform") / soc / device;
    Create_File_In(board.root / "sys" / in_sys, "get_throttled", text);
    const fs::path driver = board.root / "sys/bus/platform/drivers/raspberrypi-firmware";
    for (const char *name : {"bind", "uevent", "unbind"}) {
        Create_File_In(driver, name, "");
    }
    fs::create_symlink("../../../.." / in_sys, driver / device);
}

} // namespace

void Create_File_In(const fs::path &folder, const std::string &name, const std::string &text) {
    fs::create_directories(folder);
    Create_File(folder / name, text);
}

void Pi_Setup_Set_Up(Emulated_Board &board) {
    const Board kind = board.options.board;
    if (board.options.get_throttled) {
        Write_Get_Throttled(board, *board.options.get_throttled);
    }
    if (kind == Board::Not_Pi) {
        return;
    }
    Write_I2C_Node(board);
    // The Serial line of /proc/cpuinfo; the Pi 4's and 3's model is the SoC
    // testbed's.
    Write_String(Device_Tree(board) / "serial-number", "00000000c0ffee00");
    if (Soc_Board_Of(kind) == nullptr) {
        Write_String(Device_Tree(board) / "model", kind == Board::Pi_5
                                                       ? "Raspberry Pi 5 Model B Rev 1.0"
                                                       : "Raspberry Pi Model B Rev 2");
    }
    // The class is there once the module is loaded, with or without a bus.
    if (board.options.setup.i2c_dev_loaded) {
        fs::create_directories(board.root / "sys/class/i2c-dev");
    } else {
        fs::remove_all(board.root / "sys/class/i2c-dev");
    }
    Write_Kernel_Devices(board);
    if (const Soc_Board_Info *soc = Soc_Board_Of(kind)) {
        Write_Sound_Cards(board);
        Write_Dma_Mask(board, *soc);
    }
    if (kind == Board::Pi_5 && board.options.setup.ws2812_overlay) {
        Write_Ws2812_Node(board);
    }
}

void Service_Cgroup_Update(Emulated_Board &board, bool running) {
    if (!board.options.setup.under_service) {
        return;
    }
    // Also on the reaper's thread, where nothing can be done about a full disk.
    const fs::path cgroup = board.root / "sys/fs/cgroup/system.slice/coolboard.service";
    std::error_code ignored;
    fs::create_directories(cgroup, ignored);
    Write_File(cgroup / "cgroup.procs", running ? std::to_string(board.program.pid) + "\n" : "");
}

bool Address_Bound_By_Kernel(const Emulated_Board &board, uint16_t address) {
    for (const Kernel_I2C_Device &device : board.options.setup.i2c_devices) {
        if (device.address == address && !device.driver.empty()) {
            return true;
        }
    }
    return false;
}
