// The I2C bus: /dev/i2c-1 (/dev/i2c-0 on the first Model B) as umockdev
// emulates it, whose ioctls the emulated PCA9685 at 0x7F answers.
#include "board_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

namespace fs = std::filesystem;

namespace {

std::string Bus_Name(Board board) {
    return board == Board::Model_B ? "i2c-0" : "i2c-1";
}

// The device as udev would list it, under /dev/<bus>.
std::string Bus_Device(const std::string &bus) {
    return "P: /devices/platform/soc/" + bus + "/i2c-dev/" + bus + "\nN: " + bus +
           "\nE: SUBSYSTEM=i2c-dev\nE: DEVNAME=/dev/" + bus + "\n";
}

void Answer_Set_Address(Emulated_Board &board, const UMockdevIoctlData *arg, Bus_Event &logged) {
    unsigned long address = 0;
    std::memcpy(&address, arg->data, std::min(sizeof address, size_t(arg->data_len)));
    logged.kind = Bus_Event::Kind::Set_Address;
    logged.address = static_cast<uint16_t>(address);
    if (address > 0x7F) {
        logged.error = EINVAL;
    } else {
        board.bus.address = static_cast<uint16_t>(address);
    }
}

void Answer_Functions(UMockdevIoctlData *arg, Bus_Event &logged) {
    logged.kind = Bus_Event::Kind::Functions;
    GError *error = nullptr;
    UMockdevIoctlData *funcs = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned long), &error);
    if (funcs == nullptr) {
        g_clear_error(&error);
        logged.error = EFAULT;
        return;
    }
    const unsigned long supported = I2C_FUNC_SMBUS_BYTE_DATA;
    std::memcpy(funcs->data, &supported, sizeof supported);
    g_object_unref(funcs);
}

// What the bus answers a transfer with, before the chip sees it; 0 when it
// reaches the chip.
int Transfer_Error(const Emulated_Board &board, const i2c_smbus_ioctl_data &args,
                   const i2c_smbus_data *byte) {
    if (board.options.i2c_eio) {
        return EIO;
    }
    const std::optional<I2C_Fault> &fault = board.bus.fault;
    if (fault && board.bus.transfers >= fault->first && board.bus.transfers <= fault->last &&
        (!fault->reads_only || args.read_write == I2C_SMBUS_READ)) {
        return fault->error;
    }
    if (board.bus.address != PCA9685_ADDRESS) {
        return ENXIO; // no device acknowledges
    }
    if (args.size != I2C_SMBUS_BYTE_DATA) {
        return EOPNOTSUPP;
    }
    return byte == nullptr ? EFAULT : 0;
}

// One byte-data transfer on the chip's register file; the chip ignores the
// registers it does not take.
void Transfer_Byte_Data(Emulated_Board &board, uint8_t reg, i2c_smbus_data &byte,
                        Bus_Event &logged) {
    if (logged.kind == Bus_Event::Kind::Read) {
        byte.byte = board.state.registers.bytes[reg];
        logged.value = byte.byte;
    } else {
        PCA9685_Write(board.state.registers, reg, byte.byte);
    }
}

void Answer_Smbus_Request(Emulated_Board &board, UMockdevIoctlData *request, Bus_Event &logged) {
    const auto *args = reinterpret_cast<const i2c_smbus_ioctl_data *>(request->data);
    logged.kind =
        args->read_write == I2C_SMBUS_READ ? Bus_Event::Kind::Read : Bus_Event::Kind::Write;
    logged.address = board.bus.address;
    logged.reg = args->command;
    UMockdevIoctlData *data = nullptr;
    if (args->size == I2C_SMBUS_BYTE_DATA) {
        GError *error = nullptr;
        data = umockdev_ioctl_data_resolve(request, offsetof(i2c_smbus_ioctl_data, data),
                                           sizeof(i2c_smbus_data), &error);
        g_clear_error(&error);
    }
    auto *byte = data != nullptr ? reinterpret_cast<i2c_smbus_data *>(data->data) : nullptr;
    if (byte != nullptr && logged.kind == Bus_Event::Kind::Write) {
        logged.value = byte->byte; // what the master sent, taken or not
    }
    ++board.bus.transfers;
    logged.error = Transfer_Error(board, *args, byte);
    if (logged.error == 0) {
        Transfer_Byte_Data(board, args->command, *byte, logged);
    }
    if (data != nullptr) {
        g_object_unref(data);
    }
}

void Answer_Smbus(Emulated_Board &board, UMockdevIoctlData *arg, Bus_Event &logged) {
    GError *error = nullptr;
    UMockdevIoctlData *request =
        umockdev_ioctl_data_resolve(arg, 0, sizeof(i2c_smbus_ioctl_data), &error);
    if (request == nullptr) {
        g_clear_error(&error);
        logged.kind = Bus_Event::Kind::Other_Ioctl;
        logged.error = EFAULT;
        return;
    }
    Answer_Smbus_Request(board, request, logged);
    g_object_unref(request);
}

void Answer_Locked(Emulated_Board &board, gulong request, UMockdevIoctlData *arg,
                   Bus_Event &logged) {
    if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE) {
        Answer_Set_Address(board, arg, logged);
    } else if (request == I2C_FUNCS) {
        Answer_Functions(arg, logged);
    } else if (request == I2C_SMBUS) {
        Answer_Smbus(board, arg, logged);
    } else {
        logged.kind = Bus_Event::Kind::Other_Ioctl;
        logged.error = ENOTTY;
    }
}

// Runs on umockdev's own thread, once for every ioctl on the bus device.
gboolean On_Bus_Ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user_data) {
    auto &board = *static_cast<Emulated_Board *>(user_data);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    Bus_Event logged{};
    {
        std::lock_guard lock(board.mutex);
        Take_In_Locked(board);
        logged.time = std::chrono::steady_clock::now();
        Answer_Locked(board, request, arg, logged);
        board.state.events.push_back(logged);
    }
    board.changed.notify_all();
    umockdev_ioctl_client_complete(client, logged.error == 0 ? 0 : -1, logged.error);
    return TRUE;
}

} // namespace

void I2C_Bus_Set_Up(Emulated_Board &board) {
    if (board.options.i2c_missing) {
        return;
    }
    board.bus.fault = board.options.i2c_fault;
    const std::string bus = Bus_Name(board.options.board);
    GError *error = nullptr;
    board.bus.handler = umockdev_ioctl_base_new();
    g_signal_connect(board.bus.handler, "handle-ioctl", G_CALLBACK(On_Bus_Ioctl), &board);
    if (!umockdev_testbed_add_from_string(board.testbed, Bus_Device(bus).c_str(), &error) ||
        !umockdev_testbed_attach_ioctl(board.testbed, ("/dev/" + bus).c_str(), board.bus.handler,
                                       &error)) {
        const std::string message = error != nullptr ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("umockdev: " + message);
    }
    // umockdev makes the node a pty and keeps its other end to itself: a
    // plain file in its place keeps what a write() on the node sends, for the
    // watch to take in, while the ioctls still come to the handler. The
    // strip's device may be watched in the same directory: add to its mask.
    board.bus.node = board.root / "dev" / bus;
    fs::remove(board.bus.node);
    Create_File(board.bus.node, "");
    board.bus.watch = Watch_Directory(board, board.bus.node.parent_path(), IN_MODIFY | IN_MASK_ADD);
}

void I2C_Bus_Tear_Down(Emulated_Board &board) {
    if (board.bus.handler != nullptr) {
        g_object_unref(board.bus.handler);
    }
}

// i2c-dev would send the bytes to the chip as one raw message; the program
// never writes one, so they are logged as they came and the chip left alone.
void Bus_Node_Was_Written_Locked(Emulated_Board &board) {
    const int fd = open(board.bus.node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::vector<uint8_t> bytes(4096);
    const ssize_t length = pread(fd, bytes.data(), bytes.size(), board.bus.node_bytes_seen);
    close(fd);
    if (length <= 0) {
        return;
    }
    bytes.resize(static_cast<size_t>(length));
    board.bus.node_bytes_seen += length;
    Bus_Event event{};
    event.kind = Bus_Event::Kind::Node_Write;
    event.time = std::chrono::steady_clock::now();
    event.address = board.bus.address;
    event.bytes = std::move(bytes);
    board.state.events.push_back(std::move(event));
}
