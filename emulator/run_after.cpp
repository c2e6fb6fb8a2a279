// The program's end by a signal of the test's choice, and what the service
// runs after every end (ExecStopPost=): a second binary on the same testbed,
// chip and log.
#include "board_internal.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Both streams to their end, as they come, so that neither pipe fills.
void Read_Until_Closed(int out, int err, Program_Run &run) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *texts[2] = {&run.console, &run.errors};
    int open_streams = 2;
    while (open_streams > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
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
                      std::optional<I2C_Fault> fault) {
    {
        std::lock_guard lock(board.mutex);
        if (!board.program.ended) {
            throw std::logic_error("the program still runs");
        }
        board.bus.fault = fault;
        board.bus.transfers = 0;
    }
    const Spawned_Program spawned = Spawn_Program(board, program, false);
    Program_Run run{};
    Read_Until_Closed(spawned.out, spawned.err, run);
    close(spawned.out);
    close(spawned.err);
    int status = 0;
    while (waitpid(spawned.pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
