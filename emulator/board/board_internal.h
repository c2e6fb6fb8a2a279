// The emulated board's parts and the state they share. Each part emulates one
// thing of the board and lives in a file of its own:
//   testbed.cpp          the umockdev testbed and its files: /proc/cpuinfo,
//                        /dev and the service's runtime directory
//   thermal_zone.cpp     the thermal zone, one profile reading a cycle
//   program_process.cpp  the program's process under umockdev's preload and
//                        libfaketime's clock, its streams and its end
//   pause_filter.cpp     the system-call filter that refuses it every pause
//   run_after.cpp        a signal to the program, and a second program on the
//                        board after it, as the unit's ExecStopPost= runs one,
//                        or beside it, as a second start would
//   i2c_bus.cpp          /dev/i2c-N and the PCA9685 that answers on it
//   leds0_capture.cpp    the Pi 5's strip output, /dev/leds0, whose writes the
//                        emulator's preload (preload/leds0_preload.cpp) hands
//                        to the model of the kernel's driver
//                        (models/leds0_driver.cpp)
//   notify_socket.cpp    the service manager's notify socket, NOTIFY_SOCKET
//   soc_testbed.cpp      the Pi 4's and 3's strip output: the SoC's device
//                        tree and /dev/mem (models/soc_board.cpp), the
//                        mailbox on /dev/vcio and the register model stepping
//                        on the shared mapping (models/soc_model.cpp), also at
//                        the end of each pause of the program's
//                        (preload/soc_preload.cpp)
//   pi_setup.cpp         the Pi's set-up in sysfs and the device tree, as
//                        coolboard-status --check reads it, the firmware's
//                        get_throttled and the service's cgroup
//   preloads.cpp         where the emulator's preloads are, and the sockets
//                        on which the parts answer them
//   board_log.cpp        the event log and the cycles, which every part
//                        writes, and the watches on the testbed's directories
//   emulated_board.cpp   the board as a whole: start, stop, the watch on the
//                        program's files, which takes in what it did
// The models (the chip's register file, the SoC, the Pi 5's driver, what a
// frame shows on the LEDs) are in models/, libraries of their own, for the
// unit tests' fakes and the benchmark too.
// A part sets itself up before the program starts and tears itself down after
// the program has ended; what it sees the program do goes into the log with
// the mutex held (the functions named ..._Locked).
#pragma once

#include "emulated_board.h"
#include "leds0_driver.h"
#include "soc_testbed.h"

#include <sys/inotify.h>
#include <sys/types.h>
#include <umockdev.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct Thermal_Zone {
    std::filesystem::path path;
    int watch = -1;          // the zone's directory, for the program's reads
    size_t next_reading = 0; // index into the profile
};

struct Program_Process {
    pid_t pid = -1;
    int unread_stdout = -1; // with console_room: the read end nobody reads
    std::thread stdout_reader;
    std::thread stderr_reader;
    std::thread reaper;
    bool ended = false; // reaped
};

struct I2C_Bus {
    UMockdevIoctlBase *handler = nullptr;
    uint16_t address = 0; // set by I2C_SLAVE
    std::optional<I2C_Fault> fault;
    uint64_t transfers = 0;            // I2C_SMBUS requests of the running program
    std::array<uint64_t, 256> reads{}; // of each register, for writes_after_reads
    std::filesystem::path node;
    int watch = -1;            // /dev, for write() on the node
    off_t node_bytes_seen = 0; // of what write() put into the node
};

struct Notify_Listener {
    std::filesystem::path path;
    int fd = -1; // bound, non-blocking
};

struct Leds0_Capture {
    std::filesystem::path path;   // the testbed's dev/leds0
    std::filesystem::path socket; // the driver's, for the preload; empty: no device
    int listener = -1;
    int wake_pipe[2] = {-1, -1}; // a byte in it ends the server
    std::thread server;
    Leds0_Driver driver; // with the mutex held
    size_t writes = 0;   // answered, for the faults
};

struct File_Watch {
    int inotify_fd = -1;
    int wake_pipe[2] = {-1, -1}; // a byte in it ends the watcher
    std::thread watcher;
};

struct Emulated_Board {
    Board_Options options;

    // The state changes on the emulator's threads and umockdev's as the
    // program runs; Wait_For sleeps on the condition.
    std::mutex mutex;
    std::condition_variable changed;
    Board_State state;

    UMockdevTestbed *testbed = nullptr;
    std::filesystem::path root;
    std::filesystem::path runtime_directory; // the service's, in the testbed
    Thermal_Zone zone;
    Program_Process program;
    I2C_Bus bus;
    Notify_Listener notify;
    Leds0_Capture leds0;
    Soc_Handle soc; // a Pi 4's or 3's; its frames join the log as they come
    File_Watch watch;
    // Takes in what the program has done to its files since the last look, in
    // its order; with the mutex held. The program blocks in every bus
    // transfer until it is answered, so a look at each transfer sees all it
    // did before. The board sets it; its parts call it.
    std::function<void()> take_in_locked;
};

// board_log.cpp: the log, the cycles and the watches, which every part writes.
void Begin_Cycle_Locked(Emulated_Board &board, const Zone_Reading &reading);
void End_Cycle_Locked(Emulated_Board &board);
void Log_Strip_Write_Locked(Emulated_Board &board, int64_t offset, std::vector<uint8_t> bytes,
                            int error);
void Log_Leds0_Frame_Locked(Emulated_Board &board, const Leds0_Frame &frame);
void Log_Dma_Frame_Locked(Emulated_Board &board, const Soc_Frame &frame);
// An inotify watch on a directory of the testbed; returns the watch.
int Watch_Directory(Emulated_Board &board, const std::filesystem::path &directory, uint32_t events);

// testbed.cpp
void Testbed_Set_Up(Emulated_Board &board); // the root, cpuinfo, /dev and /run
void Testbed_Remove(Emulated_Board &board);
void Create_File(const std::filesystem::path &path, const std::string &text); // throws
bool Write_File(const std::filesystem::path &path, const std::string &text);
// folder made, then folder/name with the text; throws.
void Create_File_In(const std::filesystem::path &folder, const std::string &name,
                    const std::string &text);

// thermal_zone.cpp
void Zone_Set_Up(Emulated_Board &board); // the first reading in place
void Zone_Was_Read_Locked(Emulated_Board &board);

// program_process.cpp
void Program_Start(Emulated_Board &board);
// A started binary and the read ends of its standard output and error.
struct Spawned_Program {
    pid_t pid;
    int out;
    int err;
};
// Starts a binary with these arguments on the testbed under the preloads,
// with its standard output and error on pipes of their own, and with the
// board's start faults when start_faults is set; throws when it cannot be
// started.
Spawned_Program Spawn_Program(Emulated_Board &board, const std::string &program,
                              const std::vector<std::string> &arguments, bool start_faults);

// pause_filter.cpp: in the child before exec, a system-call filter that
// refuses every pause with EPERM. Returns 0 or the errno.
int Refuse_Pauses();

// i2c_bus.cpp
void I2C_Bus_Set_Up(Emulated_Board &board);
void I2C_Bus_Tear_Down(Emulated_Board &board);
void Bus_Node_Was_Written_Locked(Emulated_Board &board);

// notify_socket.cpp
void Notify_Set_Up(Emulated_Board &board);
void Notify_Tear_Down(Emulated_Board &board);
void Notify_Add_To_Environment(const Emulated_Board &board, std::vector<std::string> &environment);
void Notify_Take_In_Locked(Emulated_Board &board);

// leds0_capture.cpp
void Leds0_Set_Up(Emulated_Board &board);
void Leds0_Tear_Down(Emulated_Board &board);
// Puts the preload ahead of the others in the program's LD_PRELOAD and tells
// it the device and the driver's socket; nothing without the device.
void Leds0_Add_To_Environment(const Emulated_Board &board, std::string &preload,
                              std::vector<std::string> &environment);

// pi_setup.cpp: after the bus and the strip's output are set up.
void Pi_Setup_Set_Up(Emulated_Board &board);
// With under_service, the service's cgroup lists the program while it runs
// and nothing once it has ended, as systemd leaves it.
void Service_Cgroup_Update(Emulated_Board &board, bool running);
// A kernel driver holds the address on the bus.
bool Address_Bound_By_Kernel(const Emulated_Board &board, uint16_t address);

// preloads.cpp
// The preload built at built, or the installed one in lib/coolboard beside
// the emulator's bin.
std::string Preload_Path(const std::filesystem::path &built);
// A unix socket listening at path; throws when it cannot.
int Listen_At(const std::filesystem::path &path);

// soc_testbed.cpp: the SoC of the boards that have one (Soc_Board_Of).
const Soc_Board_Info *Soc_Board_Of(Board board);
void Soc_Set_Up(Emulated_Board &board);
void Soc_Tear_Down(Emulated_Board &board);
void Soc_Take_In_Locked(Emulated_Board &board);
// The switches' upsets of the cycle just begun (soc_model.h).
void Soc_Cycle_Began_Locked(Emulated_Board &board);
