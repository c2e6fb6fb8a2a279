// The program's process on the testbed: umockdev's preload, libfaketime's
// clock when the board runs faster than real time, its standard streams
// taken in as they come, and its end.
#include "board_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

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
            !text.starts_with("FAKETIME")) {
            environment.emplace_back(text);
        }
    }
    std::string preload = "LD_PRELOAD=libumockdev-preload.so.0";
    if (board.options.time_factor != 1.0) {
        preload += std::string(":") + FAKETIME_LIBRARY;
        environment.push_back("FAKETIME=" + Faketime_Rate(board.options.time_factor));
        environment.emplace_back("FAKETIME_DONT_FAKE_MONOTONIC=0");
    }
    environment.push_back(preload);
    environment.push_back("UMOCKDEV_DIR=" + board.root.string());
    return environment;
}

// argv or envp for posix_spawn: pointers into the texts, then a null.
std::vector<char *> C_Strings(std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    for (auto &text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Standard input from /dev/null, output and error to the pipes, and nothing
// else open, as from a shell: the handle the program prints is then the one it
// gets on a Pi.
void Add_Standard_Streams(posix_spawn_file_actions_t &actions, int out, int err) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

// Returns posix_spawnp's result.
int Spawn(Emulated_Board &board, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    Add_Standard_Streams(actions, out, err);
    // A process group of its own: a Ctrl-C at the terminal reaches the
    // emulator, which then stops the program and cleans up.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // The program's standard output to a pipe is fully buffered; stdbuf
    // makes it line buffered so each line arrives as it is printed.
    std::vector<std::string> arguments{"stdbuf", "-oL", board.options.program};
    std::vector<std::string> environment = Program_Environment(board);
    const int result = posix_spawnp(&board.program.pid, "stdbuf", &actions, &attributes,
                                    C_Strings(arguments).data(), C_Strings(environment).data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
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
    board.program.stdout_reader.join();
    board.program.stderr_reader.join();
    int status = 0;
    while (waitpid(board.program.pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(board.mutex);
        Take_In_Locked(board);
        if (!board.state.killed) {
            End_Cycle_Locked(board); // a killed program may have been cut off mid-cycle
        }
        board.state.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        board.program.ended = true;
    }
    board.changed.notify_all();
    // libfaketime keeps its clock in shared memory named after the process,
    // which a killed program leaves behind.
    std::error_code ignored;
    fs::remove("/dev/shm/faketime_shm_" + std::to_string(board.program.pid), ignored);
    fs::remove("/dev/shm/sem.faketime_sem_" + std::to_string(board.program.pid), ignored);
}

} // namespace

void Program_Start(Emulated_Board &board) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const int result = Spawn(board, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    if (result != 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error(std::string("cannot start stdbuf: ") + std::strerror(result));
    }
    Program_Process &program = board.program;
    program.stdout_reader =
        std::thread(Read_Stream, std::ref(board), out[0], &Board_State::console);
    program.stderr_reader = std::thread(Read_Stream, std::ref(board), err[0], &Board_State::errors);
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
