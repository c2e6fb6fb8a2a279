/*
 * Identifies the SoC from two device-tree files and maps physical memory for the caller. Each of
 * those files is read into a stack buffer, and only the bytes actually read count. For mappings,
 * the descriptor from Soc_Open_Mem goes to Soc_Map, whose address and length later go to
 * Soc_Unmap. No state is kept between calls, so the caller owns the descriptor and each mapping.
 */
#include "soc_memory.h"
#include "journal_line.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads the whole of a small file; how many bytes, or -1.
ssize_t Read_Small_File(const char *path, std::span<char> buffer) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // A longer file is cut at the buffer's size, and a failed read passes on its -1.
    const ssize_t length = read(fd, buffer.data(), buffer.size());
    close(fd);
    return length;
}

uint32_t Big_Endian_Cell(const uint8_t *bytes) {
    // Each byte is widened before its shift: as a plain int, 0xFE << 24 would run into the sign
    // bit.
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

size_t Page_Size() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

std::optional<uint32_t> Soc_Read_Periph_Base(const char *ranges_path) {
    std::array<char, 64> ranges{};
    const ssize_t length = Read_Small_File(ranges_path, ranges);
    const auto *cells = reinterpret_cast<const uint8_t *>(ranges.data());
    if (length < 8) {
        return std::nullopt;
    }
    const uint32_t parent = Big_Endian_Cell(cells + 4);
    // Cells 7E000000 3F000000 give 0x3F000000 here; 7E000000 00000000 FE000000 go on to byte 8 and
    // give 0xFE000000.
    if (parent != 0) {
        return parent;
    }
    if (length < 12) {
        return std::nullopt;
    }
    return Big_Endian_Cell(cells + 8);
}

bool Soc_Is_Raspberry_Pi(const char *compatible_path, const Bcm_Soc &soc) {
    std::array<char, 256> list{};
    const ssize_t length = Read_Small_File(compatible_path, list);
    if (length <= 0) {
        return false;
    }
    bool raspberry_pi = false;
    bool this_soc = false;
    // NUL-separated strings, the board's first.
    const std::string_view text(list.data(), static_cast<size_t>(length));
    for (size_t start = 0; start < text.size();) {
        // Without a final NUL, find gives npos, so min ends the entry at the text's end and the
        // next start ends the loop.
        const size_t end = std::min(text.find('\0', start), text.size());
        const std::string_view entry(text.data() + start, end - start);
        // By hand, not starts_with: its range check may throw, which would
        // load the C++ runtime.
        constexpr std::string_view RASPBERRY_PI = "raspberrypi,";
        raspberry_pi = raspberry_pi ||
                       (entry.size() >= RASPBERRY_PI.size() &&
                        std::memcmp(entry.data(), RASPBERRY_PI.data(), RASPBERRY_PI.size()) == 0);
        this_soc = this_soc || entry == soc.compatible;
        start = end + 1;
    }
    return raspberry_pi && this_soc;
}

int Soc_Open_Mem(const char *path) {
    const int fd = open(path, O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        Say_Line(LOG_WARNING, "Unable to open %s: %s; the strip needs root", path,
                 std::strerror(errno));
        return -1;
    }
#if !defined(__arm__) && !defined(__aarch64__)
    struct stat status {};
    // Checks the open descriptor, not the path, so the file checked is the one mapped; /dev/mem is
    // a character device and fails here.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        Say_Line(LOG_WARNING,
                 "Refusing to map %s: a build for this CPU drives only the emulated "
                 "board, whose %s is a regular file",
                 path, path);
        return -1;
    }
#endif
    return fd;
}

volatile uint32_t *Soc_Map(int mem_fd, uint32_t phys, size_t length) {
    const size_t page = Page_Size();
    // mmap takes only page-aligned offsets. With 4096-byte pages, phys 0x3F007500 maps from
    // 0x3F007000 and the result points 0x500 into it.
    const size_t in_page = phys & (page - 1);
    void *mapping = mmap(nullptr, in_page + length, PROT_READ | PROT_WRITE, MAP_SHARED, mem_fd,
                         static_cast<off_t>(phys - in_page));
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    return reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(mapping) + in_page);
}

void Soc_Unmap(volatile uint32_t *address, size_t length) {
    const size_t page = Page_Size();
    const auto start = reinterpret_cast<uintptr_t>(address);
    // The mapping began on a page boundary, so the address alone gives back the offset Soc_Map
    // added; length must be the one mapped.
    const size_t in_page = start & (page - 1);
    munmap(reinterpret_cast<void *>(start - in_page), in_page + length);
}
