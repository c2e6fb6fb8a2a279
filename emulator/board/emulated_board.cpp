// The board as a whole: its parts set up around the program and taken down
// after it, and the watch on the files the program reads and writes, which
// takes in what the program did in its order.
#include "board_internal.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

void Take_In_File_Event_Locked(Emulated_Board &board, const inotify_event &event) {
    const std::string_view name = event.len > 0 ? event.name : "";
    if (event.wd == board.zone.watch && name == "temp") {
        Zone_Was_Read_Locked(board);
        Soc_Cycle_Began_Locked(board);
    } else if (event.wd == board.bus.watch && name == board.bus.node.filename()) {
        Bus_Node_Was_Written_Locked(board);
    }
}

void Take_In_File_Events_Locked(Emulated_Board &board) {
    alignas(inotify_event) char buffer[4096];
    ssize_t length;
    while ((length = read(board.watch.inotify_fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            Take_In_File_Event_Locked(board, *event);
        }
    }
}

// The SoC's frames first: the model takes each in as soon as the DMA starts,
// long before the program's next look at the zone. Then the notifications:
// one waiting with a look at the zone was sent before it, at the end of the
// cycle before.
void Take_In_Locked(Emulated_Board &board) {
    Soc_Take_In_Locked(board);
    Notify_Take_In_Locked(board);
    Take_In_File_Events_Locked(board);
}

// Between the program's bus transfers the file events are all there is to
// see: take them in as they come.
void Watch_Files(Emulated_Board &board) {
    pollfd fds[3] = {{board.watch.wake_pipe[0], POLLIN, 0},
                     {board.watch.inotify_fd, POLLIN, 0},
                     {board.notify.fd, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 3, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (fds[1].revents != 0 || fds[2].revents != 0) {
            {
                std::lock_guard lock(board.mutex);
                Take_In_Locked(board);
            }
            board.changed.notify_all();
        }
    }
}

void File_Watch_Open(Emulated_Board &board) {
    board.watch.inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (board.watch.inotify_fd < 0) {
        throw std::runtime_error("inotify failed");
    }
    if (pipe2(board.watch.wake_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
}

void File_Watch_Close(Emulated_Board &board) {
    File_Watch &watch = board.watch;
    if (watch.wake_pipe[1] >= 0) {
        [[maybe_unused]] const ssize_t written = write(watch.wake_pipe[1], "x", 1);
    }
    if (watch.watcher.joinable()) {
        watch.watcher.join();
    }
    for (int fd : {watch.wake_pipe[0], watch.wake_pipe[1], watch.inotify_fd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// The strip's output as the board has it: the Pi 5's /dev/leds0, the SoC's
// PWM and DMA on a Pi 4 or 3; a first Model B has no GPIO 12 on its header,
// and a PC none at all.
void Strip_Output_Set_Up(Emulated_Board &board) {
    if (board.options.board == Board::Pi_5) {
        Leds0_Set_Up(board);
    } else if (Soc_Board_Of(board.options.board) != nullptr) {
        Soc_Set_Up(board);
    }
}

void Strip_Output_Tear_Down(Emulated_Board &board) {
    if (board.options.board == Board::Pi_5) {
        Leds0_Tear_Down(board);
    } else {
        Soc_Tear_Down(board);
    }
}

// Runs after the program has ended, also on a board whose set-up failed
// part-way.
void Take_Down(Emulated_Board &board) {
    Stop_Board(board);
    File_Watch_Close(board);
    Notify_Tear_Down(board);
    I2C_Bus_Tear_Down(board);
    Strip_Output_Tear_Down(board);
    Testbed_Remove(board);
}

} // namespace

void Board_Deleter::operator()(Emulated_Board *board) const {
    Take_Down(*board);
    delete board;
}

Board_Handle Start_Board(const Board_Options &options) {
    if (options.profile.empty()) {
        throw std::invalid_argument("the profile needs at least one reading");
    }
    Board_Handle board(new Emulated_Board);
    board->options = options;
    board->state.registers = PCA9685_Power_On();
    board->take_in_locked = [&board = *board] { Take_In_Locked(board); };
    File_Watch_Open(*board);
    Testbed_Set_Up(*board);
    Zone_Set_Up(*board);
    Notify_Set_Up(*board);
    Strip_Output_Set_Up(*board);
    I2C_Bus_Set_Up(*board);
    Pi_Setup_Set_Up(*board);
    board->watch.watcher = std::thread(Watch_Files, std::ref(*board));
    Program_Start(*board);
    return board;
}

bool Wait_For(Emulated_Board &board, const std::function<bool(const Board_State &)> &predicate,
              std::chrono::milliseconds timeout) {
    std::unique_lock lock(board.mutex);
    board.changed.wait_for(lock, timeout,
                           [&] { return predicate(board.state) || board.program.ended; });
    return predicate(board.state);
}

Board_State Snapshot(Emulated_Board &board) {
    std::lock_guard lock(board.mutex);
    return board.state;
}

std::string Testbed_Root(const Emulated_Board &board) {
    return board.root.string();
}
