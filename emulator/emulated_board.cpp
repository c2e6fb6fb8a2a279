/*
 * Runs one program in a umockdev testbed and records what it does to a thermal zone, an I2C bus
 * and a strip file. Start_Board builds the testbed, starts the file watcher, then spawns the
 * program. From then on the umockdev ioctl handler, the watcher, two stream readers and the reaper
 * add to one Board_State under the board's mutex and signal its condition variable, on which
 * Wait_For sleeps. The inotify queue is drained before each bus ioctl is answered, so zone reads
 * and strip writes land in the log ahead of it. The reaper publishes the exit status last, and
 * destruction kills, joins and cleans up in that order.
 */
#include "emulated_board.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

// A Revision line of each board, as its firmware reports it.
std::string Cpuinfo_Text(Board board) {
    // Stays null for a board without a revision; that case must return before the string is put
    // together below.
    const char *revision = nullptr;
    switch (board) {
    case Board::Pi_5:
        revision = "d04170";
        break;
    case Board::Pi_4:
        revision = "c03114";
        break;
    case Board::Model_B:
        revision = "0003";
        break;
    case Board::Not_Pi:
        return "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Emulated PC\n\n";
    }
    return std::string("processor\t: 0\nmodel name\t: ARMv7 Processor rev 3 (v7l)\n\n") +
           "Hardware\t: BCM2835\nRevision\t: " + revision + "\nSerial\t\t: 00000000c0ffee00\n";
}

const char *Bus_Name(Board board) {
    // Board::Model_B has its header bus as number 0, the others as number 1. The name ends up both
    // in the device description and in the /dev path.
    return board == Board::Model_B ? "i2c-0" : "i2c-1";
}

bool Write_File(const fs::path &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // The explicit flush brings out a failed write while it can still be reported; a failed open
    // leaves the stream bad and gives false here as well.
    return static_cast<bool>(file.flush());
}

void Create_File(const fs::path &path, const std::string &text) {
    if (!Write_File(path, text)) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The offset and rate in libfaketime's own syntax: a factor of 10 gives "+0 x10", one of 0.5 gives
// "+0 x0.5".
std::string Faketime_Rate(double time_factor) {
    char text[64];
    std::snprintf(text, sizeof text, "+0 x%g", time_factor);
    return text;
}

} // namespace

// The form the kernel gives the file: 48500, which is 48.5 degrees, becomes "48500" and a newline.
Zone_Reading Zone_Millidegrees(int32_t millidegrees) {
    return {Zone_Reading::Kind::Text, std::to_string(millidegrees) + "\n"};
}

// The text goes into the file byte for byte, with no newline added, so malformed readings can be
// given too.
Zone_Reading Zone_Text(std::string text) {
    return {Zone_Reading::Kind::Text, std::move(text)};
}

Zone_Reading Zone_Unreadable() {
    return {Zone_Reading::Kind::Unreadable, {}};
}

Zone_Reading Zone_Missing() {
    return {Zone_Reading::Kind::Missing, {}};
}

// One printable line for a reading: text comes in quotes, which tells a text of "missing" from a
// zone that is missing. A newline shows as a backslash and an n.
std::string Zone_Describe(const Zone_Reading &reading) {
    switch (reading.kind) {
    case Zone_Reading::Kind::Unreadable:
        return "unreadable";
    case Zone_Reading::Kind::Missing:
        return "missing";
    case Zone_Reading::Kind::Text:
        break;
    }
    std::string text;
    for (char c : reading.text) {
        if (c == '\n') {
            text += "\\n";
        } else if (c >= ' ' && c < 127) {
            // Bytes from 128 up fail this test whether char is signed or not, so a two-byte UTF-8
            // character comes out as two question marks.
            text += c;
        } else {
            text += '?';
        }
    }
    return '"' + text + '"';
}

// Lines that have their newline, without it. A tail still being printed is left out: "a\nb" gives
// just "a", and "\n\n" gives two empty lines.
std::vector<std::string> Board_State::Console_Lines() const {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = console.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(console.substr(start, end - start));
    }
    return lines;
}

size_t Board_State::Count(Bus_Event::Kind kind) const {
    return static_cast<size_t>(std::count_if(
        events.begin(), events.end(), [kind](const Bus_Event &e) { return e.kind == kind; }));
}

// The newest cycle counts only once the next zone read or the program's own exit has closed it.
size_t Board_State::Complete_Cycles() const {
    return static_cast<size_t>(
        std::count_if(cycles.begin(), cycles.end(), [](const Cycle &c) { return c.complete; }));
}

// The mutex guards what the threads share once the program runs: state, next_reading, address and
// ended. The options and paths are set before the first thread starts and then stay as they are,
// so they are read without it.
struct Emulated_Board {
    Board_Options options;
    UMockdevTestbed *testbed = nullptr;
    UMockdevIoctlBase *bus_handler = nullptr;
    fs::path root;
    fs::path zone_path;
    fs::path leds_path;

    std::mutex mutex;
    std::condition_variable changed;
    Board_State state;
    // Index of the reading now in the zone file, which becomes the reading of the next cycle. It
    // goes on counting past the end of the profile.
    size_t next_reading = 0;
    uint16_t address = 0; // set by I2C_SLAVE

    int inotify_fd = -1;
    int zone_watch = -1;
    int dev_watch = -1;
    // A byte written to the second end makes Watch_Files return.
    int wake_pipe[2] = {-1, -1};
    // The process started as stdbuf, which then executes the program in its place, so signals and
    // waitpid reach the program itself.
    pid_t pid = -1;
    std::thread watcher;
    std::thread stdout_reader;
    std::thread stderr_reader;
    std::thread reaper;
    // Set with the exit status once the process has been waited for. From then on the pid may
    // belong to another process and must not be signalled.
    bool ended = false;

    ~Emulated_Board();
};

namespace {

// Makes the zone path a file, a directory or nothing. Its own work must not look like a read by
// the program: the watch is for IN_CLOSE_NOWRITE, and closing a file opened for writing raises
// IN_CLOSE_WRITE instead.
void Set_Zone(Emulated_Board &board, const Zone_Reading &reading) {
    std::error_code ignored;
    // Plain removal: listing the directory would open it, and look like the
    // program reading the zone.
    if (reading.kind != Zone_Reading::Kind::Text || fs::is_directory(board.zone_path, ignored)) {
        fs::remove(board.zone_path, ignored);
    }
    switch (reading.kind) {
    case Zone_Reading::Kind::Text:
        // Runs on the emulator's threads too, where nothing can be done about
        // a full disk; the program then reads what is there.
        Write_File(board.zone_path, reading.text);
        break;
    case Zone_Reading::Kind::Unreadable:
        // Opens read-only like the file, but read() fails with EISDIR: root
        // reads past any file mode.
        fs::create_directory(board.zone_path, ignored);
        break;
    case Zone_Reading::Kind::Missing:
        break;
    }
}

// The last reading repeats for ever: with three readings, index 5 gives the one at index 2. The
// profile must not be empty, or size() - 1 would wrap; Start_Board refuses that.
const Zone_Reading &Profile_Reading(const Emulated_Board &board, size_t index) {
    const auto &profile = board.options.profile;
    return profile[std::min(index, profile.size() - 1)];
}

// Up to 256 bytes of the strip file from its start, empty when it cannot be opened or read. The
// /dev watch is for IN_MODIFY alone, so this read raises no event of its own.
std::vector<uint8_t> Read_Leds(const Emulated_Board &board) {
    std::vector<uint8_t> bytes(256);
    const int fd = open(board.leds_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    const ssize_t length = pread(fd, bytes.data(), bytes.size(), 0);
    close(fd);
    bytes.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return bytes;
}

// An immutable file refuses writes even on descriptors opened before.
void Set_Leds_Immutable(const Emulated_Board &board, bool immutable) {
    const int fd = open(board.leds_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    int flags = 0;
    // The flags are read first so that the file's other attributes survive the change. Where the
    // file system refuses these ioctls, the file stays as it was.
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    close(fd);
}

// Closes the open cycle with the registers as they stand now. Does nothing before the first zone
// read or when the last cycle is closed already, so it may be called twice.
void End_Cycle(Emulated_Board &board) {
    if (!board.state.cycles.empty() && !board.state.cycles.back().complete) {
        board.state.cycles.back().registers = board.state.registers;
        board.state.cycles.back().complete = true;
    }
}

// Takes in what the program did to the zone and the strip since the last
// look, in the order it did it. The program blocks in every bus transfer
// until it is answered, so a look at each transfer sees everything before it.
void Drain_File_Events_Locked(Emulated_Board &board) {
    // The buffer is cast to inotify_event below, so it needs that type's alignment.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = read(board.inotify_fd, buffer, sizeof buffer);
        // The descriptor is non-blocking: an empty queue ends the loop with EAGAIN. Whichever
        // thread comes second finds nothing left, so no event is logged twice.
        if (length <= 0) {
            return;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            // Records vary in length: for "temp" the kernel pads the name to 16 bytes, which with
            // the 16-byte header puts the next record 32 bytes on.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string name = event->len > 0 ? event->name : "";
            Bus_Event logged{};
            logged.time = std::chrono::steady_clock::now();
            if (event->wd == board.zone_watch && name == "temp") {
                // The old cycle is closed before the new one is added. As each bus ioctl drains
                // the queue before it changes a register, the closed cycle gets the registers from
                // before the new cycle's first transfer.
                End_Cycle(board);
                logged.kind = Bus_Event::Kind::Zone_Read;
                board.state.events.push_back(logged);
                Cycle cycle{};
                // The reading the program has just seen, so it is taken before next_reading moves
                // on. At the first read that is index 0, and index 1 then goes into the file.
                cycle.reading = Profile_Reading(board, board.next_reading);
                cycle.first_event = board.state.events.size() - 1;
                board.state.cycles.push_back(cycle);
                // The program reads the zone once a cycle: the next reading
                // goes in now, well before its next look.
                ++board.next_reading;
                Set_Zone(board, Profile_Reading(board, board.next_reading));
            } else if (event->wd == board.dev_watch && name == "leds0") {
                logged.kind = Bus_Event::Kind::Strip_Write;
                logged.bytes = Read_Leds(board);
                // A strip write before the first zone read is logged but belongs to no cycle. Of
                // several writes in one cycle the last becomes its frame.
                if (!board.state.cycles.empty()) {
                    board.state.cycles.back().frame = logged.bytes;
                }
                board.state.events.push_back(logged);
                // The first write gets through and is recorded; the file is closed to writing from
                // then on, so the program sees later frames fail.
                if (board.options.leds == Leds_Fault::Frames_Fail) {
                    Set_Leds_Immutable(board, true);
                }
            }
        }
    }
}

// Plays the bus adapter and the PCA9685 for one SMBus transfer. The result goes into the log
// entry, whose error the caller passes on as the program's errno. The board's mutex must be held,
// since registers and address are used.
void Answer_Smbus(Emulated_Board &board, UMockdevIoctlData *arg, Bus_Event &logged) {
    GError *error = nullptr;
    // The argument is a pointer in the program's memory. Resolving it fetches the struct behind
    // it, and the struct's own data pointer needs a second resolve further down.
    UMockdevIoctlData *request =
        umockdev_ioctl_data_resolve(arg, 0, sizeof(i2c_smbus_ioctl_data), &error);
    if (request == nullptr) {
        g_clear_error(&error);
        logged.kind = Bus_Event::Kind::Other_Ioctl;
        logged.error = EFAULT;
        return;
    }
    const auto *args = reinterpret_cast<const i2c_smbus_ioctl_data *>(request->data);
    logged.kind =
        args->read_write == I2C_SMBUS_READ ? Bus_Event::Kind::Read : Bus_Event::Kind::Write;
    logged.address = board.address;
    logged.reg = args->command;
    UMockdevIoctlData *data = nullptr;
    // Other transfer sizes leave data null. Their log entry keeps a value of 0, and they fail
    // below as unsupported.
    if (args->size == I2C_SMBUS_BYTE_DATA) {
        data = umockdev_ioctl_data_resolve(request, offsetof(i2c_smbus_ioctl_data, data),
                                           sizeof(i2c_smbus_data), &error);
        g_clear_error(&error);
    }
    auto *byte = data != nullptr ? reinterpret_cast<i2c_smbus_data *>(data->data) : nullptr;
    if (byte != nullptr && logged.kind == Bus_Event::Kind::Write) {
        logged.value = byte->byte; // what the master sent, taken or not
    }
    // The order decides which error wins: a broken bus fails whatever the address, a wrong address
    // fails before the transfer size is looked at, and the registers are touched only when nothing
    // failed.
    if (board.options.i2c_eio) {
        logged.error = EIO;
    } else if (board.address != PCA9685_ADDRESS) {
        logged.error = ENXIO; // no device acknowledges
    } else if (args->size != I2C_SMBUS_BYTE_DATA) {
        logged.error = EOPNOTSUPP;
    } else if (byte == nullptr) {
        logged.error = EFAULT;
    } else if (logged.kind == Bus_Event::Kind::Read) {
        byte->byte = board.state.registers.bytes[args->command];
        logged.value = byte->byte;
    } else {
        PCA9685_Write(board.state.registers, args->command, byte->byte);
    }
    if (data != nullptr) {
        g_object_unref(data);
    }
    g_object_unref(request);
}

// Runs on umockdev's own thread, once for every ioctl on the bus device.
gboolean On_Bus_Ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user_data) {
    auto &board = *static_cast<Emulated_Board *>(user_data);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    Bus_Event logged{};
    {
        std::lock_guard lock(board.mutex);
        // Before this ioctl is logged or changes a register, so that file events the program
        // caused earlier stand ahead of it.
        Drain_File_Events_Locked(board);
        logged.time = std::chrono::steady_clock::now();
        if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE) {
            // I2C_SLAVE passes the address by value, so the argument's own bytes are the number
            // and nothing is resolved. The zero start covers an argument shorter than a long.
            unsigned long address = 0;
            std::memcpy(&address, arg->data, std::min(sizeof address, size_t(arg->data_len)));
            logged.kind = Bus_Event::Kind::Set_Address;
            logged.address = static_cast<uint16_t>(address);
            // Addresses have seven bits: 0x7F is taken, 0x80 is refused and the address set before
            // stays in force.
            if (address > 0x7F) {
                logged.error = EINVAL;
            } else {
                board.address = static_cast<uint16_t>(address);
            }
        } else if (request == I2C_FUNCS) {
            logged.kind = Bus_Event::Kind::Functions;
            GError *error = nullptr;
            UMockdevIoctlData *funcs =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned long), &error);
            if (funcs == nullptr) {
                g_clear_error(&error);
                logged.error = EFAULT;
            } else {
                // Byte-data transfers are the one kind Answer_Smbus carries out, so no more than
                // that is announced.
                const unsigned long supported = I2C_FUNC_SMBUS_BYTE_DATA;
                std::memcpy(funcs->data, &supported, sizeof supported);
                g_object_unref(funcs);
            }
        } else if (request == I2C_SMBUS) {
            Answer_Smbus(board, arg, logged);
        } else {
            logged.kind = Bus_Event::Kind::Other_Ioctl;
            logged.error = ENOTTY;
        }
        board.state.events.push_back(logged);
    }
    board.changed.notify_all();
    // Last, and outside the lock: the program stays blocked in its ioctl until this answer, so the
    // event is in the record before the program can go on.
    umockdev_ioctl_client_complete(client, logged.error == 0 ? 0 : -1, logged.error);
    return TRUE;
}

// Takes in file events while the program leaves the bus alone, for example when it drives the
// strip file. Without this thread, a waiter would learn of them at the next ioctl or at the
// program's end.
void Watch_Files(Emulated_Board &board) {
    pollfd fds[2] = {{board.inotify_fd, POLLIN, 0}, {board.wake_pipe[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents != 0) {
            {
                std::lock_guard lock(board.mutex);
                Drain_File_Events_Locked(board);
            }
            board.changed.notify_all();
        }
    }
}

// Copies one output pipe into the given member of the state until the write end is closed, then
// closes the read end, which it owns.
void Read_Stream(Emulated_Board &board, int fd, std::string Board_State::*text) {
    char buffer[4096];
    for (;;) {
        const ssize_t length = read(fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            break;
        }
        {
            std::lock_guard lock(board.mutex);
            (board.state.*text).append(buffer, static_cast<size_t>(length));
        }
        board.changed.notify_all();
    }
    close(fd);
}

// Waits for the program's end and publishes it. Both readers are joined first, so whoever sees the
// exit status also has the complete output. They need the mutex to finish, so it must not be held
// here yet.
void Reap(Emulated_Board &board) {
    board.stdout_reader.join();
    board.stderr_reader.join();
    int status = 0;
    while (waitpid(board.pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(board.mutex);
        // The last events may still be queued; they must be in before the last cycle is closed and
        // the end is announced.
        Drain_File_Events_Locked(board);
        if (!board.state.killed) {
            End_Cycle(board); // a killed program may have been cut off mid-cycle
        }
        // The shell's convention: an exit with 3 gives 3, an end by SIGKILL, signal 9, gives 137.
        board.state.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        board.ended = true;
    }
    board.changed.notify_all();
    // libfaketime keeps its clock in shared memory named after the process,
    // which a killed program leaves behind.
    std::error_code ignored;
    fs::remove("/dev/shm/faketime_shm_" + std::to_string(board.pid), ignored);
    fs::remove("/dev/shm/sem.faketime_sem_" + std::to_string(board.pid), ignored);
}

std::vector<std::string> Program_Environment(const Emulated_Board &board) {
    std::vector<std::string> environment;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        // A setting inherited from the emulator's own environment would stand before the one added
        // below and could win over it, so these are dropped first.
        if (!text.starts_with("LD_PRELOAD=") && !text.starts_with("UMOCKDEV_DIR=") &&
            !text.starts_with("FAKETIME")) {
            environment.emplace_back(text);
        }
    }
    std::string preload = "LD_PRELOAD=libumockdev-preload.so.0";
    // At exactly 1.0 libfaketime is not loaded at all and the program runs on the real clock.
    if (board.options.time_factor != 1.0) {
        preload += std::string(":") + FAKETIME_LIBRARY;
        environment.push_back("FAKETIME=" + Faketime_Rate(board.options.time_factor));
        // Makes libfaketime scale the monotonic clock too, so that intervals measured on it shrink
        // with the rest.
        environment.emplace_back("FAKETIME_DONT_FAKE_MONOTONIC=0");
    }
    environment.push_back(preload);
    environment.push_back("UMOCKDEV_DIR=" + board.root.string());
    return environment;
}

void Spawn_Program(Emulated_Board &board) {
    int out[2];
    int err[2];
    // Close-on-exec keeps the pipe ends out of other processes; the dup2 actions below make copies
    // at 1 and 2 that stay open in the program.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Only the three standard streams, as from a shell: the handle the
    // program prints is then the one it gets on a Pi.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The program's standard output to a pipe is fully buffered; stdbuf
    // makes it line buffered so each line arrives as it is printed.
    std::vector<std::string> arguments{"stdbuf", "-oL", board.options.program};
    // These pointers lead into the strings of arguments, which must stay unchanged until the spawn
    // has returned; envp depends on environment in the same way.
    std::vector<char *> argv;
    for (auto &argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = Program_Environment(board);
    std::vector<char *> envp;
    for (auto &entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    // A process group of its own: a Ctrl-C at the terminal reaches the
    // emulator, which then stops the program and cleans up.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // The result is an error number, not -1 with errno. It covers the start of stdbuf; a program
    // that stdbuf cannot run shows up later as an exit status and a message on the error stream.
    const int result =
        posix_spawnp(&board.pid, "stdbuf", &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must go, or the readers would never see the end of the stream and
    // the reaper would wait for them for ever.
    close(out[1]);
    close(err[1]);
    if (result != 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error(std::string("cannot start stdbuf: ") + std::strerror(result));
    }
    board.stdout_reader = std::thread(Read_Stream, std::ref(board), out[0], &Board_State::console);
    board.stderr_reader = std::thread(Read_Stream, std::ref(board), err[0], &Board_State::errors);
    // Started last, because it joins both readers straight away.
    board.reaper = std::thread(Reap, std::ref(board));
}

void Set_Up_Testbed(Emulated_Board &board) {
    board.testbed = umockdev_testbed_new();
    gchar *root = umockdev_testbed_get_root_dir(board.testbed);
    board.root = root;
    g_free(root);

    fs::create_directories(board.root / "proc");
    Create_File(board.root / "proc/cpuinfo", Cpuinfo_Text(board.options.board));

    const fs::path zone_dir = board.root / "sys/class/thermal/thermal_zone0";
    fs::create_directories(zone_dir);
    board.zone_path = zone_dir / "temp";
    // Before the watch is set, and so is the strip file below: the record then starts with what
    // the program does, not with the set-up.
    Set_Zone(board, Profile_Reading(board, 0));

    const fs::path dev_dir = board.root / "dev";
    fs::create_directories(dev_dir);
    board.leds_path = dev_dir / "leds0";
    // The other boards get no strip file, whatever the leds option says.
    if (board.options.board == Board::Pi_5) {
        switch (board.options.leds) {
        case Leds_Fault::None:
        case Leds_Fault::Frames_Fail:
            // A plain file: the strip layer pwrite()s whole frames at offset 0.
            Create_File(board.leds_path, "");
            break;
        case Leds_Fault::Writes_Fail:
            // Opening works, but each write fails with ENOSPC.
            fs::create_symlink("/dev/full", board.leds_path);
            break;
        case Leds_Fault::Missing:
            break;
        }
    }

    board.inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    board.zone_watch = inotify_add_watch(board.inotify_fd, zone_dir.c_str(), IN_CLOSE_NOWRITE);
    board.dev_watch = inotify_add_watch(board.inotify_fd, dev_dir.c_str(), IN_MODIFY);
    // One check does for all three: with a failed inotify_init1 the descriptor is -1, and adding a
    // watch to it fails too.
    if (board.inotify_fd < 0 || board.zone_watch < 0 || board.dev_watch < 0) {
        throw std::runtime_error("inotify failed");
    }

    // With the bus missing there is no device node and no handler, so the program fails as it
    // opens the bus.
    if (!board.options.i2c_missing) {
        const std::string bus = Bus_Name(board.options.board);
        const std::string device = "P: /devices/platform/soc/" + bus + "/i2c-dev/" + bus +
                                   "\nN: " + bus + "\nE: SUBSYSTEM=i2c-dev\nE: DEVNAME=/dev/" +
                                   bus + "\n";
        GError *error = nullptr;
        board.bus_handler = umockdev_ioctl_base_new();
        // The handler keeps the board's address, so the board must stay where it is and outlive
        // the program; it lives on the heap behind its handle.
        g_signal_connect(board.bus_handler, "handle-ioctl", G_CALLBACK(On_Bus_Ioctl), &board);
        if (!umockdev_testbed_add_from_string(board.testbed, device.c_str(), &error) ||
            !umockdev_testbed_attach_ioctl(board.testbed, ("/dev/" + bus).c_str(),
                                           board.bus_handler, &error)) {
            const std::string message = error != nullptr ? error->message : "unknown";
            g_clear_error(&error);
            throw std::runtime_error("umockdev: " + message);
        }
    }
}

} // namespace

// Also runs for a board whose set-up threw halfway, hence the tests for -1, null and joinable. The
// program and the reaper end first, as the reaper still drains the inotify descriptor, then the
// watcher; the descriptors are closed once no thread uses them.
Emulated_Board::~Emulated_Board() {
    Stop_Board(*this);
    if (wake_pipe[1] >= 0) {
        [[maybe_unused]] const ssize_t written = write(wake_pipe[1], "x", 1);
    }
    if (watcher.joinable()) {
        watcher.join();
    }
    for (int fd : {wake_pipe[0], wake_pipe[1], inotify_fd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (bus_handler != nullptr) {
        g_object_unref(bus_handler);
    }
    if (options.leds == Leds_Fault::Frames_Fail) {
        // An immutable file cannot be deleted, so the flag must go before the testbed removes its
        // directory.
        Set_Leds_Immutable(*this, false);
    }
    if (testbed != nullptr) {
        g_object_unref(testbed); // removes the testbed's directory
    }
}

void Board_Deleter::operator()(Emulated_Board *board) const {
    delete board;
}

// Throws when the profile is empty or a step of the set-up fails. The handle owns the board from
// the start, so a throw further down still cleans up what was made so far.
Board_Handle Start_Board(const Board_Options &options) {
    if (options.profile.empty()) {
        throw std::invalid_argument("the profile needs at least one reading");
    }
    Board_Handle board(new Emulated_Board);
    // Comes before the testbed, whose files depend on the board, the profile and the fault
    // options.
    board->options = options;
    board->state.registers = PCA9685_Power_On();
    Set_Up_Testbed(*board);
    if (pipe2(board->wake_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    board->watcher = std::thread(Watch_Files, std::ref(*board));
    Spawn_Program(*board);
    return board;
}

// True if the predicate holds by the timeout or the program's end; the end wakes it early, since
// nothing more will come. The predicate runs with the mutex held, so it must look only at the
// state it is given: a call to Snapshot from it would deadlock.
bool Wait_For(Emulated_Board &board, const std::function<bool(const Board_State &)> &predicate,
              std::chrono::milliseconds timeout) {
    std::unique_lock lock(board.mutex);
    board.changed.wait_for(lock, timeout, [&] { return predicate(board.state) || board.ended; });
    return predicate(board.state);
}

// Kills the program if it still runs and waits until its end is recorded. A second call, or one on
// a board whose program never started, returns at once because there is no reaper to join.
void Stop_Board(Emulated_Board &board) {
    if (!board.reaper.joinable()) {
        return;
    }
    {
        std::lock_guard lock(board.mutex);
        if (!board.ended) {
            // The preload blocks signals during an emulated ioctl; SIGKILL
            // still ends the program.
            kill(board.pid, SIGKILL);
            // Set under the same lock as the kill, so the reaper sees it and leaves a cut-off
            // cycle incomplete.
            board.state.killed = true;
        }
    }
    // Outside the lock, which the reaper and the readers need to finish.
    board.reaper.join();
}

// A copy taken under the lock, which the caller can examine at leisure while the program goes on.
Board_State Snapshot(Emulated_Board &board) {
    std::lock_guard lock(board.mutex);
    return board.state;
}

std::string Testbed_Root(const Emulated_Board &board) {
    return board.root.string();
}
