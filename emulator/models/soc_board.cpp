/*
 * Makes what a program reads to recognise a Raspberry Pi 4 or 3: cpuinfo text, device tree files
 * and a file standing for physical memory. One constant record per board feeds all of it, so
 * revision, model and ranges agree wherever they appear. The peripheral base is not in the record
 * but comes from the SoC that the revision code leads to. The memory file is mapped in two
 * windows, whose pointers the SoC model then works through until the file is closed.
 */
#include "soc_board.h"
#include "pi_board.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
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

void *Map(int fd, size_t size, off_t offset) {
    // MAP_SHARED puts every store into the file itself, where another process that maps the file
    // sees it; a private mapping would keep the two apart.
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    if (map == MAP_FAILED) {
        throw std::runtime_error(std::string("cannot map the emulated /dev/mem: ") +
                                 std::strerror(errno));
    }
    return map;
}

} // namespace

void Write_Bytes(const fs::path &path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush brings out errors while they can still be thrown, since the destructor would
    // swallow them. A failed open ends up here too, as the stream is already in its failed state.
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string Big_Endian(std::span<const uint32_t> cells) {
    std::string bytes;
    for (const uint32_t cell : cells) {
        // Shifting from the top byte down gives the same order on any host: 0x7E000000 becomes 7E
        // 00 00 00.
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<char>((cell >> shift) & 0xFF));
        }
    }
    return bytes;
}

// The sv suffix keeps the NULs inside the compatible list; a plain C string would end at the first
// one. The window size repeats the fourth cell of the ranges, so change both together.
const Soc_Board_Info PI_4_INFO{
    0xC03114,
    "Raspberry Pi 4 Model B Rev 1.4",
    "raspberrypi,4-model-b\0brcm,bcm2711\0"sv,
    BCM2711_RANGES,
    0x01800000,
    "ARMv7 Processor rev 3 (v7l)",
};

// Parent addresses take one cell here, so the window size repeats the third cell of the ranges.
const Soc_Board_Info PI_3_INFO{
    0xA02082,
    "Raspberry Pi 3 Model B Rev 1.2",
    "raspberrypi,3-model-b\0brcm,bcm2837\0"sv,
    BCM2837_RANGES,
    0x01000000,
    "ARMv7 Processor rev 4 (v7l)",
};

// The revision must be one whose processor has a Bcm_Soc, as the lookup's result is used without a
// check.
Bcm_Soc Soc_Of(const Soc_Board_Info &board) {
    return *Bcm_Soc_Of(Pi_Processor(board.revision));
}

std::string Soc_Cpuinfo_Text(const Soc_Board_Info &board) {
    char revision[16];
    std::snprintf(revision, sizeof revision, "%06x", board.revision);
    return std::string("processor\t: 0\nmodel name\t: ") + board.cpu +
           "\n\nHardware\t: BCM2835\nRevision\t: " + revision +
           "\nSerial\t\t: 00000000c0ffee00\nModel\t\t: " + board.model + "\n";
}

void Soc_Write_Device_Tree(const fs::path &root, const Soc_Board_Info &board) {
    const fs::path base = root / "sys/firmware/devicetree/base";
    Write_Bytes(base / "compatible", board.compatible);
    // Device tree strings end in a NUL, which the C string loses on conversion; compatible already
    // carries its own.
    Write_Bytes(base / "model", std::string(board.model) + '\0');
    Write_Bytes(base / "soc/ranges", Big_Endian(board.ranges));
    const std::array<uint32_t, 1> revision{board.revision};
    Write_Bytes(base / "system/linux,revision", Big_Endian(revision));
    fs::create_directories(root / "proc");
    // The relative target resolves from root/proc and so stays under root, where an absolute one
    // would lead to the host's own tree. An existing link makes this throw.
    fs::create_symlink("../sys/firmware/devicetree/base", root / "proc/device-tree");
}

// A sparse file as large as the physical address space up to the end of the
// peripherals: only the pages written take room.
void Soc_Create_Mem(Soc_Mem_File &mem, const fs::path &path, const Soc_Board_Info &board) {
    const Bcm_Soc chip = Soc_Of(board);
    mem.fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The size is set before anything touches the mappings, because access to a mapped page past
    // the file's end raises SIGBUS.
    if (mem.fd < 0 || ftruncate(mem.fd, off_t{chip.periph_base} + board.periph_size) != 0) {
        throw std::runtime_error("cannot create " + path.string());
    }
    // Each field is stored as soon as it is known, so if a later mapping throws, Soc_Close_Mem can
    // still release what was made.
    mem.periph_size = board.periph_size;
    mem.periph_map = Map(mem.fd, board.periph_size, chip.periph_base);
    mem.videocore_map = Map(mem.fd, VIDEOCORE_SIZE, VIDEOCORE_PHYS);
    mem.memory =
        Soc_Memory{static_cast<uint8_t *>(mem.periph_map), board.periph_size,
                   static_cast<uint8_t *>(mem.videocore_map), VIDEOCORE_PHYS, VIDEOCORE_SIZE};
}

// Takes a partly filled Soc_Mem_File as well, skipping what was never made. The reset at the end
// drops the model's pointers into the unmapped windows and makes a second call do nothing.
void Soc_Close_Mem(Soc_Mem_File &mem) {
    if (mem.periph_map != nullptr) {
        munmap(mem.periph_map, mem.periph_size);
    }
    if (mem.videocore_map != nullptr) {
        munmap(mem.videocore_map, VIDEOCORE_SIZE);
    }
    if (mem.fd >= 0) {
        close(mem.fd);
    }
    mem = Soc_Mem_File{};
}
