// The program's process on the testbed: umockdev's preload, libfaketime's
// clock when the board runs faster than real time, its standard streams
// taken in as they come, and its end.
#include "board_internal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

struct Exec_Arguments {
    std::string path;
    std::vector<char *> argv;
    std::vector<char *> envp;
    bool needs_isolation; // as root always; else when the board lacks a device
    std::string stage;    // where the program's /dev is made
    std::string stage_pts;
    std::string stage_shm;
    std::array<bool, 3> closed; // standard descriptors left closed
    bool refuse_pauses;
};

// A device the emulated board leaves out on purpose.
bool Board_Lacks_A_Device(const Board_Options &options) {
    return options.i2c_missing || options.leds == Leds_Fault::Missing ||
           options.mem == Mem_Fault::Missing;
}

std::string Faketime_Rate(double time_factor) {
    char text[64];
    std::snprintf(text, sizeof text, "+0 x%g", time_factor);
    return text;
}

std::vector<std::string> Program_Environment(const Emulated_Board &board) {
    std::vector<std::string> environment;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (!text.starts_with("LD_PRELOAD=") && !text.starts_with("UMOCKDEV_DIR=") &&
            !text.starts_with("FAKETIME") && !text.starts_with("RUNTIME_DIRECTORY=") &&
            !text.starts_with("COOLBOARD_LEDS0") && !text.starts_with("NOTIFY_SOCKET=") &&
            !text.starts_with("JOURNAL_STREAM=")) {
            environment.emplace_back(text);
        }
    }
    std::string preload = "libumockdev-preload.so.0";
    if (board.options.time_factor != 1.0) {
        preload += std::string(":") + FAKETIME_LIBRARY;
        environment.push_back("FAKETIME=" + Faketime_Rate(board.options.time_factor));
        // Its pauses shorten all the same; its waits on the emulated SoC's
        // registers stay bounded in the machine's time, the model's.
        environment.emplace_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    }
    Leds0_Add_To_Environment(board, preload, environment);
    if (board.soc) {
        Soc_Add_To_Environment(*board.soc, preload, environment);
    }
    Notify_Add_To_Environment(board, environment);
    environment.push_back("LD_PRELOAD=" + preload);
    environment.push_back("UMOCKDEV_DIR=" + board.root.string());
    // As systemd sets it for the service: kept from one start to the next.
    environment.push_back("RUNTIME_DIRECTORY=" + board.runtime_directory.string());
    return environment;
}

// argv or envp for execve: pointers into the texts, then a null.
std::vector<char *> C_Strings(std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    for (auto &text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::string Find_In_Path(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
    while (!folders.empty()) {
        const size_t end = std::min(folders.find(':'), folders.size());
        const std::string candidate = std::string(folders.substr(0, end)) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        folders.remove_prefix(std::min(end + 1, folders.size()));
    }
    throw std::runtime_error("cannot find " + name + " on PATH");
}

// In the child, before exec, with only async-signal-safe calls: a private
// mount namespace whose /dev holds the memory devices, the ptys behind
// umockdev's emulated nodes and nothing else of the host's. umockdev hands
// the program the testbed's node where there is one and the host's
// otherwise, so a device the emulated board lacks would be the host's, a
// PC's own /dev/i2c-1 for one. The new /dev is made at stage, then moved
// onto /dev. Returns 0 or the errno.
int Isolate_Dev(const char *stage, const char *pts, const char *shm) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", stage, "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") != 0) {
        return errno;
    }
    const mode_t umask_before = umask(0);
    constexpr std::array<std::pair<const char *, unsigned>, 5> MEMORY_DEVICES{
        {{"null", 3}, {"zero", 5}, {"full", 7}, {"random", 8}, {"urandom", 9}}};
    int error = 0;
    const int dev = open(stage, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const auto &[name, minor] : MEMORY_DEVICES) {
        if (error == 0 && mknodat(dev, name, S_IFCHR | 0666, makedev(1, minor)) != 0) {
            error = errno;
        }
    }
    if (error == 0 && (mkdirat(dev, "pts", 0755) != 0 || mkdirat(dev, "shm", 01777) != 0 ||
                       mount("/dev/pts", pts, nullptr, MS_BIND, nullptr) != 0 ||
                       mount("tmpfs", shm, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0 ||
                       mount(stage, "/dev", nullptr, MS_MOVE, nullptr) != 0)) {
        error = errno;
    }
    close(dev);
    umask(umask_before);
    return error;
}

// In the child, the start faults: the standard descriptors to leave closed,
// then the filter, last, since it outlives the exec. Returns 0 or the errno.
int Start_Faults(const Exec_Arguments &exec) {
    for (int fd = 0; fd < 3; ++fd) {
        if (exec.closed[static_cast<size_t>(fd)] && close(fd) != 0) {
            return errno;
        }
    }
    return exec.refuse_pauses ? Refuse_Pauses() : 0;
}

// In the child: its own process group, so that a Ctrl-C at the terminal
// reaches only the emulator, which then stops the program and cleans up;
// standard input from /dev/null, output and error to the pipes, and nothing
// else open, as from a shell: the handle the program prints is then the one
// it gets on a Pi.
[[noreturn]] void Exec_Program(const Exec_Arguments &exec, int out, int err, int report) {
    int error = setpgid(0, 0) == 0 ? 0 : errno;
    if (error == 0) {
        error = Isolate_Dev(exec.stage.c_str(), exec.stage_pts.c_str(), exec.stage_shm.c_str());
        if (error == EPERM && !exec.needs_isolation) {
            error = 0; // not root: the testbed has every node the program opens
        }
    }
    const int in = error == 0 ? open("/dev/null", O_RDONLY) : -1;
    if (error == 0 && (in < 0 || dup2(in, 0) != 0 || dup2(out, 1) != 1 || dup2(err, 2) != 2 ||
                       close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0)) {
        error = errno;
    }
    if (error == 0) {
        error = Start_Faults(exec);
    }
    if (error == 0) {
        execve(exec.path.c_str(), exec.argv.data(), exec.envp.data());
        error = errno;
    }
    [[maybe_unused]] const ssize_t written = write(report, &error, sizeof error);
    _exit(127);
}

std::array<bool, 3> Closed_Descriptors(const Board_Options &options) {
    std::array<bool, 3> closed{};
    for (int fd : options.closed_descriptors) {
        closed.at(static_cast<size_t>(fd)) = true;
    }
    return closed;
}

} // namespace

namespace {

// Forks and execs the program with out and err as its standard output and
// error.
pid_t Fork_Program(Emulated_Board &board, const std::string &program,
                   const std::vector<std::string> &program_arguments, bool start_faults, int out,
                   int err) {
    // The program's standard output to a pipe is fully buffered; stdbuf
    // makes it line buffered so each line arrives as it is printed.
    std::vector<std::string> arguments{"stdbuf", "-oL", program};
    arguments.insert(arguments.end(), program_arguments.begin(), program_arguments.end());
    std::vector<std::string> environment = Program_Environment(board);
    // As systemd names the stream it connects: the device and inode.
    struct stat stream {};
    if (board.options.journal_stream && fstat(err, &stream) == 0) {
        environment.push_back("JOURNAL_STREAM=" + std::to_string(stream.st_dev) + ":" +
                              std::to_string(stream.st_ino));
    }
    const fs::path stage = board.root / "program-dev";
    fs::create_directory(stage);
    const Exec_Arguments exec{Find_In_Path("stdbuf"),
                              C_Strings(arguments),
                              C_Strings(environment),
                              geteuid() == 0 || Board_Lacks_A_Device(board.options),
                              stage,
                              stage / "pts",
                              stage / "shm",
                              start_faults ? Closed_Descriptors(board.options)
                                           : std::array<bool, 3>{},
                              start_faults && board.options.pauses_refused};
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        Exec_Program(exec, out, err, report[1]);
    }
    close(report[1]);
    int error = pid < 0 ? errno : 0;
    // The report pipe closes at a successful exec without a word.
    while (pid > 0 && read(report[0], &error, sizeof error) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (error != 0) {
        if (pid > 0) {
            waitpid(pid, nullptr, 0);
        }
        throw std::runtime_error(std::string("cannot start the program in a /dev of its own: ") +
                                 std::strerror(error));
    }
    return pid;
}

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

void Reap(Emulated_Board &board) {
    if (board.program.stdout_reader.joinable()) {
        board.program.stdout_reader.join();
    }
    board.program.stderr_reader.join();
    int status = 0;
    while (waitpid(board.program.pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(board.mutex);
        board.take_in_locked();
        if (!board.state.killed) {
            End_Cycle_Locked(board); // a killed program may have been cut off mid-cycle
        }
        board.state.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        Service_Cgroup_Update(board, false);
        board.program.ended = true;
    }
    board.changed.notify_all();
    if (board.program.unread_stdout >= 0) {
        close(board.program.unread_stdout);
    }
    // libfaketime keeps its clock in shared memory named after the process,
    // which a killed program leaves behind.
    std::error_code ignored;
    fs::remove("/dev/shm/faketime_shm_" + std::to_string(board.program.pid), ignored);
    fs::remove("/dev/shm/sem.faketime_sem_" + std::to_string(board.program.pid), ignored);
}

// A pipe holds a page at the least: filled up to the room asked for, it
// takes that many bytes more and then blocks its writer.
void Fill_Up_To(int out, size_t room) {
    const int capacity = fcntl(out, F_SETPIPE_SZ, 4096);
    if (capacity < 0 || room > static_cast<size_t>(capacity)) {
        throw std::runtime_error("cannot size the program's standard output");
    }
    const std::string filler(static_cast<size_t>(capacity) - room, '.');
    if (write(out, filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
        throw std::runtime_error("cannot fill the program's standard output");
    }
}

} // namespace

Spawned_Program Spawn_Program(Emulated_Board &board, const std::string &program,
                              const std::vector<std::string> &arguments, bool start_faults) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = -1;
    try {
        if (start_faults && board.options.console_room) {
            Fill_Up_To(out[1], *board.options.console_room);
        }
        pid = Fork_Program(board, program, arguments, start_faults, out[1], err[1]);
    } catch (...) {
        for (int fd : {out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        throw;
    }
    close(out[1]);
    close(err[1]);
    return {pid, out[0], err[0]};
}

void Program_Start(Emulated_Board &board) {
    const Spawned_Program spawned = Spawn_Program(board, board.options.program, {}, true);
    Program_Process &program = board.program;
    program.pid = spawned.pid;
    if (board.options.console_room) {
        program.unread_stdout = spawned.out; // open, so that the program's writes block
    } else {
        program.stdout_reader =
            std::thread(Read_Stream, std::ref(board), spawned.out, &Board_State::console);
    }
    program.stderr_reader =
        std::thread(Read_Stream, std::ref(board), spawned.err, &Board_State::errors);
    // In the cgroup before the reaper can take it out: a program that ends at
    // once must not be left listed.
    Service_Cgroup_Update(board, true);
    program.reaper = std::thread(Reap, std::ref(board));
}

void Stop_Board(Emulated_Board &board) {
    if (!board.program.reaper.joinable()) {
        return;
    }
    {
        std::lock_guard lock(board.mutex);
        if (!board.program.ended) {
            // The preload blocks signals during an emulated ioctl; SIGKILL
            // still ends the program.
            kill(board.program.pid, SIGKILL);
            board.state.killed = true;
        }
    }
    board.program.reaper.join();
}

void Restart_Program(Emulated_Board &board) {
    Stop_Board(board);
    {
        std::lock_guard lock(board.mutex);
        board.program = Program_Process{}; // its threads have ended
        board.state.exit_status.reset();
        board.state.killed = false;
    }
    Program_Start(board);
}

std::string Program_Maps(Emulated_Board &board) {
    std::lock_guard lock(board.mutex);
    if (board.program.ended) {
        return {};
    }
    std::ifstream maps("/proc/" + std::to_string(board.program.pid) + "/maps");
    return {std::istreambuf_iterator<char>(maps), {}};
}

pid_t Program_Pid(Emulated_Board &board) {
    std::lock_guard lock(board.mutex);
    return board.program.ended ? -1 : board.program.pid;
}

bool Program_Blocked_On_Console(Emulated_Board &board) {
    const pid_t pid = Program_Pid(board);
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd;
    syscall >> number >> fd;
    return pid > 0 && number == SYS_write && fd == "0x1";
}
