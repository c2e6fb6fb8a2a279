/*
 * Finds the firmware's get_throttled file among the devices bound to the driver and reads its
 * hexadecimal word. A missing file, a failed read and a malformed text all give nothing, so the
 * caller sees one kind of "not known".
 */
#include "status_throttled.h"

#include "status_check_files.h"

#include <array>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::optional<uint32_t> Read_Word(const char *path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::array<char, 16> text{};
    const ssize_t length = read(fd, text.data(), text.size());
    close(fd);
    uint32_t word = 0;
    // "%x\n" from the driver; a "0x" in front is taken too, as vcgencmd shows it.
    const ssize_t first =
        length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    // Eight digits fill the 32 bits, so the shift loses nothing. A ninth is left over and fails
    // the check below.
    ssize_t i = first;
    for (; i < length && i < first + 8; ++i) {
        const char c = text[static_cast<size_t>(i)];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            break;
        }
        word = word << 4 | static_cast<uint32_t>(digit);
    }
    // The digits must reach the end of the text or one final newline: "50005\n" gives 0x50005. A
    // failed read has length -1 and matches neither.
    const bool ends = i == length || (text[static_cast<size_t>(i)] == '\n' && i + 1 == length);
    if (i == first || !ends) {
        return std::nullopt;
    }
    return word;
}

} // namespace

std::optional<uint32_t> Read_Get_Throttled(const char *firmware_driver) {
    // The driver's bind, unbind, uevent and module are no devices: none has
    // the file.
    const Folder_Names entries = List_Folder(firmware_driver, "");
    for (size_t i = 0; i < entries.count; ++i) {
        const Path_Text device = Join(firmware_driver, entries.names[i].data());
        const Path_Text path = Join(device.text.data(), "get_throttled");
        // The first device with the file decides; if its text is no number, no other is tried.
        if (Exists(path.text.data())) {
            return Read_Word(path.text.data());
        }
    }
    return std::nullopt;
}
