#include "board_internal.h"
#include "soc_pause_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The model steps this often: far below the few milliseconds the program
// waits for a register, far above the microseconds it takes the hardware.
constexpr timespec STEP_PERIOD{0, 20000};

// A message holds at least its size, its code and the end tag, within a page.
constexpr uint32_t MBOX_SHORTEST = 12;
constexpr uint32_t MBOX_LONGEST = 4096;

// The time read with the lock held: steps from two threads never go back. A
// pause of the program's tells the model that its pauses end with a look.
void Step(Soc_Testbed &soc, bool at_pause) {
    bool grew = false;
    {
        std::lock_guard lock(soc.mutex);
        soc.model.pauses_end_in_looks |= at_pause;
        const size_t frames = soc.model.frames.size();
        const size_t faults = soc.model.faults.size();
        Soc_Step(soc.model, Soc_Clock::now());
        grew = soc.model.frames.size() != frames || soc.model.faults.size() != faults;
    }
    if (grew && soc.changed) {
        soc.changed();
    }
}

// Steps every STEP_PERIOD, and at once for each pause of the program's,
// which ends only with the answer after the step: the program's look after a
// pause sees the step however late this thread gets a processor.
void Step_Until_Stopped(Soc_Testbed &soc) {
    pollfd fds[2] = {{soc.pause_listener, POLLIN, 0}, {soc.wake_pipe[0], POLLIN, 0}};
    const timespec *period = soc.options.pauses_only ? nullptr : &STEP_PERIOD;
    for (;;) {
        const int ready = ppoll(fds, 2, period, nullptr);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || fds[1].revents != 0) {
            return;
        }
        const int pause =
            fds[0].revents != 0 ? accept4(soc.pause_listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        Step(soc, pause >= 0);
        if (pause >= 0) {
            // A program killed in its pause is gone: nothing to tell.
            const char answer = 0;
            [[maybe_unused]] const ssize_t sent = send(pause, &answer, 1, MSG_NOSIGNAL);
            close(pause);
        }
    }
}

// The message as the vcio driver takes it: first its size, then that many
// bytes. A resolved block does not grow, so the first word's block is
// widened and read again.
int Answer_Property(Soc_Testbed &soc, UMockdevIoctlData *arg) {
    GError *error = nullptr;
    UMockdevIoctlData *message = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
    if (message == nullptr) {
        g_clear_error(&error);
        return EFAULT;
    }
    uint32_t size = 0;
    std::memcpy(&size, message->data, sizeof size);
    if (size < MBOX_SHORTEST || size > MBOX_LONGEST || size % 4 != 0) {
        return EINVAL;
    }
    message->data = static_cast<guint8 *>(g_realloc(message->data, size));
    message->data_len = static_cast<gint>(size);
    if (!umockdev_ioctl_data_reload(message, &error)) {
        g_clear_error(&error);
        return EFAULT;
    }
    std::vector<uint32_t> words(size / 4);
    std::memcpy(words.data(), message->data, size);
    bool answered = false;
    {
        std::lock_guard lock(soc.mutex);
        const size_t allocations = soc.model.allocations.size();
        Mailbox_Property(soc.model, words);
        ++soc.mailbox_messages;
        answered = soc.model.allocations.size() != allocations;
    }
    std::memcpy(message->data, words.data(), size);
    if (answered && soc.changed) {
        soc.changed();
    }
    return 0;
}

// Runs on umockdev's thread, once for every ioctl on /dev/vcio.
gboolean On_Vcio_Ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user_data) {
    auto &soc = *static_cast<Soc_Testbed *>(user_data);
    const gulong request = umockdev_ioctl_client_get_request(client);
    const int error = request == MBOX_PROPERTY_64 || request == MBOX_PROPERTY_32
                          ? Answer_Property(soc, umockdev_ioctl_client_get_arg(client))
                          : ENOTTY;
    umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
    return TRUE;
}

void Attach_Vcio(Soc_Testbed &soc, UMockdevTestbed *testbed) {
    GError *error = nullptr;
    soc.vcio_handler = umockdev_ioctl_base_new();
    g_signal_connect(soc.vcio_handler, "handle-ioctl", G_CALLBACK(On_Vcio_Ioctl), &soc);
    if (!umockdev_testbed_add_from_string(testbed,
                                          "P: /devices/virtual/misc/vcio\nN: vcio\n"
                                          "E: SUBSYSTEM=misc\nE: DEVNAME=/dev/vcio\n",
                                          &error) ||
        !umockdev_testbed_attach_ioctl(testbed, "/dev/vcio", soc.vcio_handler, &error)) {
        const std::string message = error != nullptr ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("umockdev: " + message);
    }
}

} // namespace

Soc_Testbed::~Soc_Testbed() {
    if (stepper.joinable()) {
        [[maybe_unused]] const ssize_t written = write(wake_pipe[1], "x", 1);
        stepper.join();
    }
    for (int fd : {pause_listener, wake_pipe[0], wake_pipe[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (vcio_handler != nullptr) {
        g_object_unref(vcio_handler);
    }
    Soc_Close_Mem(mem);
}

void Soc_Deleter::operator()(Soc_Testbed *soc) const {
    delete soc;
}

Soc_Handle Soc_Attach(UMockdevTestbed *testbed, const fs::path &root, const Soc_Board_Info &board,
                      const Soc_Options &options, std::function<void()> changed) {
    Soc_Handle soc(new Soc_Testbed);
    soc->board = board;
    soc->options = options;
    soc->mem_path = root / "dev/mem";
    soc->changed = std::move(changed);
    const Bcm_Soc chip = Soc_Of(board);
    Soc_Write_Device_Tree(root, board);
    fs::create_directories(root / "dev");
    Soc_Memory memory{};
    switch (options.mem) {
    case Mem_Fault::None:
        Soc_Create_Mem(soc->mem, soc->mem_path, board);
        memory = soc->mem.memory;
        break;
    case Mem_Fault::Missing:
        break;
    case Mem_Fault::Char_Device:
        fs::create_symlink("/dev/zero", soc->mem_path);
        break;
    }
    Soc_Power_On(soc->model, chip, memory, options.switches);
    Attach_Vcio(*soc, testbed);
    if (memory.periph != nullptr) {
        soc->pause_socket = root / "soc-pauses";
        soc->pause_listener = Listen_At(soc->pause_socket);
        if (pipe2(soc->wake_pipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        soc->stepper = std::thread(Step_Until_Stopped, std::ref(*soc));
    }
    return soc;
}

void Soc_Add_To_Environment(const Soc_Testbed &soc, std::string &preload,
                            std::vector<std::string> &environment) {
    if (soc.pause_socket.empty()) {
        return;
    }
    const std::string variable = std::string(SOC_PAUSE_SOCKET_VARIABLE) + "=";
    // One from the emulator's own environment would come first.
    std::erase_if(environment,
                  [&](const std::string &entry) { return entry.starts_with(variable); });
    preload = Preload_Path(SOC_PRELOAD_LIBRARY) + ":" + preload;
    environment.push_back(variable + soc.pause_socket.string());
}

Soc_Record Soc_Look(Soc_Testbed &soc, size_t first_frame) {
    std::lock_guard lock(soc.mutex);
    const auto &frames = soc.model.frames;
    const auto first = frames.begin() + static_cast<long>(std::min(first_frame, frames.size()));
    return Soc_Record{soc.model.faults,
                      {first, frames.end()},
                      soc.model.allocations,
                      soc.mailbox_messages,
                      soc.model.upsets};
}

const Soc_Board_Info *Soc_Board_Of(Board board) {
    switch (board) {
    case Board::Pi_4:
        return &PI_4_INFO;
    case Board::Pi_3:
        return &PI_3_INFO;
    case Board::Pi_5:
    case Board::Model_B:
    case Board::Not_Pi:
        break;
    }
    return nullptr;
}

void Soc_Set_Up(Emulated_Board &board) {
    const Soc_Options options{board.options.soc, board.options.mem};
    board.soc = Soc_Attach(board.testbed, board.root, *Soc_Board_Of(board.options.board), options,
                           [&board] {
                               {
                                   std::lock_guard lock(board.mutex);
                                   board.take_in_locked();
                               }
                               board.changed.notify_all();
                           });
}

void Soc_Tear_Down(Emulated_Board &board) {
    board.soc.reset();
}

// The program has just read the zone: the cycle's frame is still to come.
void Soc_Cycle_Began_Locked(Emulated_Board &board) {
    if (!board.soc) {
        return;
    }
    std::lock_guard lock(board.soc->mutex);
    Soc_Begin_Cycle(board.soc->model, board.state.cycles.size());
    board.state.soc.upsets = board.soc->model.upsets;
}

void Soc_Take_In_Locked(Emulated_Board &board) {
    if (!board.soc) {
        return;
    }
    Soc_Record record = Soc_Look(*board.soc, board.state.soc.frames.size());
    for (Soc_Frame &frame : record.frames) {
        Log_Dma_Frame_Locked(board, frame);
        board.state.soc.frames.push_back(std::move(frame));
    }
    board.state.soc.faults = std::move(record.faults);
    board.state.soc.allocations = std::move(record.allocations);
    board.state.soc.mailbox_messages = record.mailbox_messages;
    board.state.soc.upsets = std::move(record.upsets);
}
