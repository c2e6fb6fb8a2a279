// The Pi 5's strip output: /dev/leds0, a plain file of the testbed that the
// program opens through umockdev, whose writes the emulator's preload hands
// over to the model of the kernel's ws2812-pio driver (leds0_driver.h) on a
// socket of the testbed. The program waits in each write for the driver's
// answer, so the log has it in the program's order; the frame that a write
// leaves unfinished goes out at its timeout, on this part's own thread.
#include "board_internal.h"
#include "leds0_protocol.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The faults first: they stand for a device that refuses what the driver
// would take.
int64_t Answer_Locked(Emulated_Board &board, const Leds0_Request &request,
                      std::vector<uint8_t> bytes) {
    board.take_in_locked();
    Leds0_Capture &leds0 = board.leds0;
    Leds0_Answer answer{};
    if (board.options.leds == Leds_Fault::Writes_Fail) {
        answer.result = -ENOSPC;
    } else if (board.options.leds == Leds_Fault::Frames_Fail && leds0.writes > 0) {
        answer.result = -EPERM;
    } else {
        answer = Leds0_Write(leds0.driver, request.offset, request.length, bytes, Clock::now());
    }
    ++leds0.writes;
    Log_Strip_Write_Locked(board, request.offset, std::move(bytes),
                           answer.result < 0 ? static_cast<int>(-answer.result) : 0);
    if (answer.frame) {
        Log_Leds0_Frame_Locked(board, *answer.frame);
    }
    return answer.result;
}

// One write of the program's, from the preload.
void Answer_Write(Emulated_Board &board) {
    const int connection = accept4(board.leds0.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
        return;
    }
    Leds0_Request request{};
    std::vector<uint8_t> bytes;
    if (Leds0_Receive_All(connection, &request, sizeof request)) {
        bytes.resize(std::min(request.length, LEDS0_BYTES_HANDED_OVER));
        if (Leds0_Receive_All(connection, bytes.data(), bytes.size())) {
            int64_t answer = 0;
            {
                std::lock_guard lock(board.mutex);
                answer = Answer_Locked(board, request, std::move(bytes));
            }
            board.changed.notify_all();
            // A program killed in the write is gone: nothing to tell.
            [[maybe_unused]] const ssize_t sent =
                send(connection, &answer, sizeof answer, MSG_NOSIGNAL);
        }
    }
    close(connection);
}

void Send_Partial_Frame_If_Due(Emulated_Board &board) {
    {
        std::lock_guard lock(board.mutex);
        const auto frame = Leds0_Partial_Frame_Due(board.leds0.driver, Clock::now());
        if (!frame) {
            return;
        }
        board.take_in_locked();
        Log_Leds0_Frame_Locked(board, *frame);
    }
    board.changed.notify_all();
}

// poll's timeout until the unfinished frame is due, rounded up; -1 for none.
int Milliseconds_To_Partial_Frame(Emulated_Board &board) {
    std::lock_guard lock(board.mutex);
    const auto &due = board.leds0.driver.partial_frame_due;
    if (!due) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

void Serve(Emulated_Board &board) {
    Leds0_Capture &leds0 = board.leds0;
    pollfd fds[2] = {{leds0.listener, POLLIN, 0}, {leds0.wake_pipe[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, Milliseconds_To_Partial_Frame(board)) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents != 0) {
            Answer_Write(board);
        }
        Send_Partial_Frame_If_Due(board);
    }
}

} // namespace

void Leds0_Set_Up(Emulated_Board &board) {
    Leds0_Capture &leds0 = board.leds0;
    leds0.path = board.root / "dev/leds0";
    if (board.options.leds == Leds_Fault::Missing) {
        return;
    }
    const int num_leds = board.options.overlay_num_leds;
    if (num_leds < 1 ||
        static_cast<uint64_t>(num_leds) * LEDS0_BYTES_PER_LED > LEDS0_BYTES_HANDED_OVER) {
        throw std::invalid_argument("num_leds out of range: " + std::to_string(num_leds));
    }
    Create_File(leds0.path, "");
    leds0.driver = Leds0_Probe(num_leds);
    leds0.socket = board.root / "leds0-driver";
    leds0.listener = Listen_At(leds0.socket);
    if (pipe2(leds0.wake_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    leds0.server = std::thread(Serve, std::ref(board));
}

// After the program has ended, also on a set-up that failed part-way.
void Leds0_Tear_Down(Emulated_Board &board) {
    Leds0_Capture &leds0 = board.leds0;
    if (leds0.server.joinable()) {
        [[maybe_unused]] const ssize_t written = write(leds0.wake_pipe[1], "x", 1);
        leds0.server.join();
    }
    for (int fd : {leds0.listener, leds0.wake_pipe[0], leds0.wake_pipe[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void Leds0_Add_To_Environment(const Emulated_Board &board, std::string &preload,
                              std::vector<std::string> &environment) {
    if (board.leds0.socket.empty()) {
        return;
    }
    preload = Preload_Path(LEDS0_PRELOAD_LIBRARY) + ":" + preload;
    environment.push_back(std::string(LEDS0_FILE_VARIABLE) + "=" + board.leds0.path.string());
    environment.push_back(std::string(LEDS0_SOCKET_VARIABLE) + "=" + board.leds0.socket.string());
}
