// The I2C bus: /dev/i2c-1 (/dev/i2c-0 on the first Model B) as umockdev
// emulates it, whose ioctls the emulated PCA9685 at 0x7F answers.
#include "board_internal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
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

// What an ioctl on the bus device asks, with the program's memory it points
// at resolved: a copy that umockdev writes back when the call completes.
struct Bus_Request {
    gulong code = 0;
    UMockdevIoctlData *arg = nullptr;   // umockdev's
    UMockdevIoctlData *funcs = nullptr; // I2C_FUNCS: where the answer goes
    UMockdevIoctlData *smbus = nullptr; // I2C_SMBUS: the request
    UMockdevIoctlData *data = nullptr;  // and its byte, for a byte-data one
};

UMockdevIoctlData *Resolve(UMockdevIoctlData *block, gsize offset, gsize length) {
    GError *error = nullptr;
    UMockdevIoctlData *resolved = umockdev_ioctl_data_resolve(block, offset, length, &error);
    g_clear_error(&error);
    return resolved;
}

Bus_Request Resolve_Request(UMockdevIoctlClient *client) {
    Bus_Request request{};
    request.code = umockdev_ioctl_client_get_request(client);
    request.arg = umockdev_ioctl_client_get_arg(client);
    if (request.code == I2C_FUNCS) {
        request.funcs = Resolve(request.arg, 0, sizeof(unsigned long));
    } else if (request.code == I2C_SMBUS) {
        request.smbus = Resolve(request.arg, 0, sizeof(i2c_smbus_ioctl_data));
        const auto *args = request.smbus != nullptr
                               ? reinterpret_cast<const i2c_smbus_ioctl_data *>(request.smbus->data)
                               : nullptr;
        if (args != nullptr && args->size == I2C_SMBUS_BYTE_DATA) {
            request.data = Resolve(request.smbus, offsetof(i2c_smbus_ioctl_data, data),
                                   sizeof(i2c_smbus_data));
        }
    }
    return request;
}

void Release_Request(Bus_Request &request) {
    for (UMockdevIoctlData *block : {request.funcs, request.data, request.smbus}) {
        if (block != nullptr) {
            g_object_unref(block);
        }
    }
}

void Answer_Set_Address(Emulated_Board &board, const UMockdevIoctlData *arg, Bus_Event &logged) {
    unsigned long address = 0;
    std::memcpy(&address, arg->data, std::min(sizeof address, size_t(arg->data_len)));
    logged.kind = Bus_Event::Kind::Set_Address;
    logged.address = static_cast<uint16_t>(address);
    if (address > 0x7F) {
        logged.error = EINVAL;
    } else if (Address_Bound_By_Kernel(board, static_cast<uint16_t>(address))) {
        logged.error = EBUSY; // i2c-dev leaves an address alone that a driver holds
    } else {
        board.bus.address = static_cast<uint16_t>(address);
    }
}

void Answer_Functions(UMockdevIoctlData *funcs, Bus_Event &logged) {
    logged.kind = Bus_Event::Kind::Functions;
    if (funcs == nullptr) {
        logged.error = EFAULT;
        return;
    }
    const unsigned long supported = I2C_FUNC_SMBUS_BYTE_DATA;
    std::memcpy(funcs->data, &supported, sizeof supported);
}

bool In_Window(uint64_t transfer, uint64_t first, uint64_t last) {
    return transfer >= first && transfer <= last;
}

// What the bus answers a transfer with, before the chip sees it; 0 when it
// reaches the chip.
int Transfer_Error(const Emulated_Board &board, const i2c_smbus_ioctl_data &args,
                   const i2c_smbus_data *byte) {
    if (board.options.i2c_eio) {
        return EIO;
    }
    const std::optional<I2C_Fault> &fault = board.bus.fault;
    if (fault && In_Window(board.bus.transfers, fault->first, fault->last) &&
        (board.bus.transfers - fault->first) % fault->period == 0 &&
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

void Log_Chip_Reset_Locked(Emulated_Board &board) {
    board.state.registers = PCA9685_Power_On();
    Bus_Event event{};
    event.kind = Bus_Event::Kind::Chip_Reset;
    event.time = std::chrono::steady_clock::now();
    board.state.events.push_back(std::move(event));
}

// Another master's writes due after this read of reg, once it is answered.
void Write_After_Read_Of(Emulated_Board &board, uint8_t reg) {
    const uint64_t nth = ++board.bus.reads[reg];
    for (const Write_After_Read &write : board.options.writes_after_reads) {
        if (write.read_reg == reg && write.nth == nth) {
            PCA9685_Write(board.state.registers, write.reg, write.value);
        }
    }
}

// One byte-data transfer on the chip's register file; the chip ignores the
// registers it does not take. A corrupt read answers its byte instead.
void Transfer_Byte_Data(Emulated_Board &board, uint8_t reg, i2c_smbus_data &byte,
                        Bus_Event &logged) {
    if (logged.kind == Bus_Event::Kind::Read) {
        const std::optional<Corrupt_Reads> &corrupt = board.options.corrupt_reads;
        byte.byte = corrupt && In_Window(board.bus.transfers, corrupt->first, corrupt->last)
                        ? corrupt->value
                        : board.state.registers.bytes[reg];
        logged.value = byte.byte;
        Write_After_Read_Of(board, reg);
    } else {
        PCA9685_Write(board.state.registers, reg, byte.byte);
    }
}

void Answer_Smbus(Emulated_Board &board, const Bus_Request &request, Bus_Event &logged) {
    if (request.smbus == nullptr) {
        logged.kind = Bus_Event::Kind::Other_Ioctl;
        logged.error = EFAULT;
        return;
    }
    const auto *args = reinterpret_cast<const i2c_smbus_ioctl_data *>(request.smbus->data);
    logged.kind =
        args->read_write == I2C_SMBUS_READ ? Bus_Event::Kind::Read : Bus_Event::Kind::Write;
    logged.address = board.bus.address;
    logged.reg = args->command;
    auto *byte =
        request.data != nullptr ? reinterpret_cast<i2c_smbus_data *>(request.data->data) : nullptr;
    if (byte != nullptr && logged.kind == Bus_Event::Kind::Write) {
        logged.value = byte->byte; // what the master sent, taken or not
    }
    ++board.bus.transfers;
    const auto &resets = board.options.chip_resets;
    if (std::find(resets.begin(), resets.end(), board.bus.transfers) != resets.end()) {
        Log_Chip_Reset_Locked(board);
    }
    logged.error = Transfer_Error(board, *args, byte);
    if (logged.error == 0) {
        Transfer_Byte_Data(board, args->command, *byte, logged);
    }
}

void Answer_Locked(Emulated_Board &board, const Bus_Request &request, Bus_Event &logged) {
    if (request.code == I2C_SLAVE || request.code == I2C_SLAVE_FORCE) {
        Answer_Set_Address(board, request.arg, logged);
    } else if (request.code == I2C_FUNCS) {
        Answer_Functions(request.funcs, logged);
    } else if (request.code == I2C_SMBUS) {
        Answer_Smbus(board, request, logged);
    } else {
        logged.kind = Bus_Event::Kind::Other_Ioctl;
        logged.error = ENOTTY;
    }
}

// The stop a test asks for, inside the transfer, before the bus answers it.
void Stop_If_Asked(Emulated_Board &board, gulong request) {
    {
        std::lock_guard lock(board.mutex);
        if (request != I2C_SMBUS || board.options.stop_in_transfer != board.bus.transfers + 1 ||
            board.program.ended) {
            return;
        }
        kill(board.program.pid, SIGSTOP);
        board.state.stopped = true;
    }
    board.changed.notify_all();
}

// Runs on umockdev's own thread, once for every ioctl on the bus device. The
// program's memory is read and written with no lock held: a program stopped
// in the call does not answer, and the board must still see and stop it.
gboolean On_Bus_Ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user_data) {
    auto &board = *static_cast<Emulated_Board *>(user_data);
    Stop_If_Asked(board, umockdev_ioctl_client_get_request(client));
    Bus_Request request = Resolve_Request(client);
    Bus_Event logged{};
    {
        std::lock_guard lock(board.mutex);
        board.take_in_locked();
        logged.time = std::chrono::steady_clock::now();
        Answer_Locked(board, request, logged);
        board.state.events.push_back(logged);
    }
    board.changed.notify_all();
    umockdev_ioctl_client_complete(client, logged.error == 0 ? 0 : -1, logged.error);
    Release_Request(request);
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

void Reset_Chip(Emulated_Board &board) {
    {
        std::lock_guard lock(board.mutex);
        board.take_in_locked();
        Log_Chip_Reset_Locked(board);
    }
    board.changed.notify_all();
}

void Write_Chip(Emulated_Board &board, uint8_t reg, uint8_t value) {
    Write_Chip(board, {{reg, value}});
}

void Write_Chip(Emulated_Board &board, const std::vector<std::pair<uint8_t, uint8_t>> &writes) {
    std::lock_guard lock(board.mutex);
    for (const auto &[reg, value] : writes) {
        PCA9685_Write(board.state.registers, reg, value);
    }
}
