/*
 * Puts a Raspberry Pi's SoC onto a umockdev testbed: a device tree, a sparse file as /dev/mem and
 * a handler for the property ioctls on /dev/vcio. Soc_Attach builds these, powers the model on
 * and, when the peripherals are mapped, starts a thread that steps the model. That thread, the
 * ioctl handler and Soc_Look share the model under soc.mutex. News goes out through the changed
 * callback, which Soc_Set_Up makes take the new records into the board's state.
 */
#include "board_internal.h"
#include "pi_board.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_view_literals;

namespace {

// The BCM2711 has two-cell parent addresses: the main peripherals, the ARM
// local ones and the GIC.
constexpr std::array<uint32_t, 12> BCM2711_RANGES{
    0x7E000000, 0x0,        0xFE000000, 0x01800000, 0x7C000000, 0x0,
    0xFC000000, 0x02000000, 0x40000000, 0x0,        0xFF800000, 0x00800000,
};
// The BCM2837's peripherals and its ARM local block.
constexpr std::array<uint32_t, 6> BCM2837_RANGES{
    0x7E000000, 0x3F000000, 0x01000000, 0x40000000, 0x40000000, 0x00001000,
};

// The model steps this often: far below the few milliseconds the program
// waits for a register, far above the microseconds it takes the hardware.
constexpr timespec STEP_PERIOD{0, 20000};

// The kernel takes the property request with either pointer size.
constexpr unsigned long MBOX_PROPERTY_64 = _IOC(_IOC_READ | _IOC_WRITE, MBOX_IOCTL_MAGIC, 0, 8);
// The argument's size is part of an ioctl's number, so a 32-bit program's request differs from a
// 64-bit one's.
constexpr unsigned long MBOX_PROPERTY_32 = _IOC(_IOC_READ | _IOC_WRITE, MBOX_IOCTL_MAGIC, 0, 4);
// A message holds at least its size, its code and the end tag, within a page.
constexpr uint32_t MBOX_SHORTEST = 12;
constexpr uint32_t MBOX_LONGEST = 4096;

void Write_Bytes(const fs::path &path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream buffers, so a full disk may show only at the flush; a failed open ends here too.
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string Big_Endian(std::span<const uint32_t> cells) {
    std::string bytes;
    for (const uint32_t cell : cells) {
        // Highest byte first, whatever the host's order: 0x00C03114 becomes 00 C0 31 14.
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<char>((cell >> shift) & 0xFF));
        }
    }
    return bytes;
}

// The kernel shows the device tree under /sys/firmware/devicetree/base, and
// /proc/device-tree links to it.
void Write_Device_Tree(const fs::path &root, const Soc_Board_Info &board) {
    const fs::path base = root / "sys/firmware/devicetree/base";
    Write_Bytes(base / "compatible", board.compatible);
    Write_Bytes(base / "model", std::string(board.model) + '\0');
    Write_Bytes(base / "soc/ranges", Big_Endian(board.ranges));
    const std::array<uint32_t, 1> revision{board.revision};
    Write_Bytes(base / "system/linux,revision", Big_Endian(revision));
    fs::create_directories(root / "proc");
    fs::create_symlink("../sys/firmware/devicetree/base", root / "proc/device-tree");
}

void *Map(int fd, size_t size, off_t offset) {
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    if (map == MAP_FAILED) {
        throw std::runtime_error(std::string("cannot map the emulated /dev/mem: ") +
                                 std::strerror(errno));
    }
    return map;
}

// A sparse file as large as the physical address space up to the end of the
// peripherals: only the pages written take room.
Soc_Memory Create_Mem(Soc_Testbed &soc, const Bcm_Soc &chip) {
    soc.mem_fd = open(soc.mem_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Summed as off_t: peripherals at 0xFE000000 with 0x01800000 bytes need a file of 0xFF800000
    // bytes, beyond a signed 32-bit value.
    if (soc.mem_fd < 0 ||
        ftruncate(soc.mem_fd, off_t{chip.periph_base} + soc.board.periph_size) != 0) {
        throw std::runtime_error("cannot create " + soc.mem_path.string());
    }
    // Each mapping is stored in soc at once, so that the destructor releases the first if making
    // the second throws.
    soc.periph_map = Map(soc.mem_fd, soc.board.periph_size, chip.periph_base);
    soc.videocore_map = Map(soc.mem_fd, VIDEOCORE_SIZE, VIDEOCORE_PHYS);
    return Soc_Memory{static_cast<uint8_t *>(soc.periph_map), soc.board.periph_size,
                      static_cast<uint8_t *>(soc.videocore_map), VIDEOCORE_PHYS, VIDEOCORE_SIZE};
}

void Step_Until_Stopped(Soc_Testbed &soc) {
    while (!soc.stopping) {
        bool grew = false;
        {
            std::lock_guard lock(soc.mutex);
            // The sizes before the step show whether it added a frame or a fault; a step without
            // either wakes nobody.
            const size_t frames = soc.model.frames.size();
            const size_t faults = soc.model.faults.size();
            Soc_Step(soc.model, Soc_Clock::now());
            grew = soc.model.frames.size() != frames || soc.model.faults.size() != faults;
        }
        // Outside the lock: the callback may wait for board.mutex, whose holder may be waiting for
        // soc.mutex in Soc_Look.
        if (grew && soc.changed) {
            soc.changed();
        }
        clock_nanosleep(CLOCK_MONOTONIC, 0, &STEP_PERIOD, nullptr);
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
    // Checked before the block is widened, as the size comes from the program: 32 gives eight
    // words, 10 is too short and 30 is no whole number of words.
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
    // umockdev copies the block back into the program's memory when the ioctl completes, so the
    // answer only has to be put here.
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
    // The handler keeps this address, so soc must stay where it is while ioctls can come in;
    // Soc_Attach holds it on the heap.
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

// The sv suffix keeps the compatible text's whole length; as a plain C string it would end at the
// first null byte, after the board's name.
const Soc_Board_Info PI_4_INFO{
    0xC03114,
    "Raspberry Pi 4 Model B Rev 1.4",
    "raspberrypi,4-model-b\0brcm,bcm2711\0"sv,
    BCM2711_RANGES,
    0x01800000,
    "ARMv7 Processor rev 3 (v7l)",
};

const Soc_Board_Info PI_3_INFO{
    0xA02082,
    "Raspberry Pi 3 Model B Rev 1.2",
    "raspberrypi,3-model-b\0brcm,bcm2837\0"sv,
    BCM2837_RANGES,
    0x01000000,
    "ARMv7 Processor rev 4 (v7l)",
};

Bcm_Soc Soc_Of(const Soc_Board_Info &board) {
    return *Bcm_Soc_Of(Pi_Processor(board.revision));
}

// The revision is printed as six lower-case hex digits, c03114 for the Pi 4. The Hardware line
// reads BCM2835 for either board, so it cannot tell them apart.
std::string Soc_Cpuinfo_Text(const Soc_Board_Info &board) {
    char revision[16];
    std::snprintf(revision, sizeof revision, "%06x", board.revision);
    return std::string("processor\t: 0\nmodel name\t: ") + board.cpu +
           "\n\nHardware\t: BCM2835\nRevision\t: " + revision +
           "\nSerial\t\t: 00000000c0ffee00\nModel\t\t: " + board.model + "\n";
}

// The stepper is joined first, since a step works on the mappings released below. The checks let a
// testbed that Soc_Attach left half built be destroyed as well.
Soc_Testbed::~Soc_Testbed() {
    stopping = true;
    if (stepper.joinable()) {
        stepper.join();
    }
    if (vcio_handler != nullptr) {
        g_object_unref(vcio_handler);
    }
    if (periph_map != nullptr) {
        munmap(periph_map, board.periph_size);
    }
    if (videocore_map != nullptr) {
        munmap(videocore_map, VIDEOCORE_SIZE);
    }
    if (mem_fd >= 0) {
        close(mem_fd);
    }
}

void Soc_Deleter::operator()(Soc_Testbed *soc) const {
    delete soc;
}

// The handle owns the testbed from the start, so an exception at a later step releases what was
// made by then. The model is powered on before the handler and the stepper exist, because both use
// it from other threads.
Soc_Handle Soc_Attach(UMockdevTestbed *testbed, const fs::path &root, const Soc_Board_Info &board,
                      const Soc_Options &options, std::function<void()> changed) {
    Soc_Handle soc(new Soc_Testbed);
    soc->board = board;
    soc->options = options;
    soc->mem_path = root / "dev/mem";
    soc->changed = std::move(changed);
    const Bcm_Soc chip = Soc_Of(board);
    Write_Device_Tree(root, board);
    fs::create_directories(root / "dev");
    Soc_Memory memory{};
    switch (options.mem) {
    case Mem_Fault::None:
        memory = Create_Mem(*soc, chip);
        break;
    // No file and no memory: the pointers stay null and the stepper is not started, but the
    // mailbox still answers.
    case Mem_Fault::Missing:
        break;
    case Mem_Fault::Char_Device:
        fs::create_symlink("/dev/zero", soc->mem_path);
        break;
    }
    Soc_Power_On(soc->model, chip, memory, options.switches);
    Attach_Vcio(*soc, testbed);
    if (memory.periph != nullptr) {
        soc->stepper = std::thread(Step_Until_Stopped, std::ref(*soc));
    }
    return soc;
}

Soc_Record Soc_Look(Soc_Testbed &soc) {
    // One lock for the whole record, so that its lists and its count belong to the same moment.
    std::lock_guard lock(soc.mutex);
    return Soc_Record{soc.model.faults, soc.model.frames, soc.model.allocations,
                      soc.mailbox_messages};
}

// Null for a board that this model does not cover. Soc_Set_Up dereferences the answer, so it may
// run only for Pi_4 and Pi_3.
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

// The callback keeps a reference to board, which must therefore stay in place until Soc_Tear_Down.
// It runs on the stepper or on umockdev's thread.
void Soc_Set_Up(Emulated_Board &board) {
    const Soc_Options options{board.options.soc, board.options.mem};
    board.soc.testbed = Soc_Attach(board.testbed, board.root, *Soc_Board_Of(board.options.board),
                                   options, [&board] {
                                       {
                                           std::lock_guard lock(board.mutex);
                                           Take_In_Locked(board);
                                       }
                                       board.changed.notify_all();
                                   });
}

// Call this without board.mutex: the stepper being joined may be waiting for it in the callback.
void Soc_Tear_Down(Emulated_Board &board) {
    board.soc.testbed.reset();
}

void Soc_Take_In_Locked(Emulated_Board &board) {
    if (!board.soc.testbed) {
        return;
    }
    board.state.soc = Soc_Look(*board.soc.testbed);
    const auto &frames = board.state.soc.frames;
    // frames_taken is the place reached so far, so a frame is logged once: with 2 taken and 5
    // recorded, frames 2, 3 and 4 are logged and it ends at 5.
    for (; board.soc.frames_taken < frames.size(); ++board.soc.frames_taken) {
        Log_Dma_Frame_Locked(board, frames[board.soc.frames_taken]);
    }
}
