// The program's end by a signal of the test's choice, what the service runs
// after every end (ExecStopPost=), and a second start beside a running one:
// another binary on the same testbed, chip and log.
#include "board_internal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long a program run after or beside the first may take before it is
// killed.
constexpr auto RUN_TIMEOUT = std::chrono::seconds(30);

// Both streams to their end, as they come, so that neither pipe fills; the
// program is killed once the timeout has passed.
void Read_Until_Closed(pid_t pid, int out, int err, Program_Run &run) {
    const auto deadline = std::chrono::steady_clock::now() + RUN_TIMEOUT;
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *texts[2] = {&run.console, &run.errors};
    int open_streams = 2;
    while (open_streams > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = poll(fds, 2, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (ready == 0) {
            kill(pid, SIGKILL); // its streams close as it ends
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t length = read(fds[i].fd, buffer, sizeof buffer);
            if (length > 0) {
                texts[i]->append(buffer, static_cast<size_t>(length));
            } else if (length == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
}

// Another binary on the testbed, to its end.
Program_Run Run_To_End(Emulated_Board &board, const std::string &program,
                       const std::vector<std::string> &arguments) {
    const Spawned_Program spawned = Spawn_Program(board, program, arguments, false);
    Program_Run run{};
    Read_Until_Closed(spawned.pid, spawned.out, spawned.err, run);
    close(spawned.out);
    close(spawned.err);
    int status = 0;
    while (waitpid(spawned.pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

} // namespace

void Signal_Program(Emulated_Board &board, int signal, std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(board.mutex);
        if (!board.program.ended) {
            kill(board.program.pid, signal);
            board.state.killed = true; // cut off wherever it was, as by Stop_Board
        }
    }
    Wait_For(
        board, [](const Board_State &state) { return state.exit_status.has_value(); }, timeout);
    Stop_Board(board);
}

Program_Run Run_After(Emulated_Board &board, const std::string &program,
                      std::optional<I2C_Fault> fault, const std::vector<std::string> &arguments) {
    {
        std::lock_guard lock(board.mutex);
        if (!board.program.ended) {
            throw std::logic_error("the program still runs");
        }
        board.bus.fault = fault;
        board.bus.transfers = 0;
    }
    return Run_To_End(board, program, arguments);
}

Program_Run Run_Beside(Emulated_Board &board, const std::string &program,
                       const std::vector<std::string> &arguments) {
    return Run_To_End(board, program, arguments);
}
