/*
 * Reads small files, device-tree cells and folder listings into buffers of fixed size.
 * Read_First_Line and Read_Cell both go through Read_Small_File, and Join builds the paths they
 * are given. Failure comes back as a value and prints nothing: nullopt, an empty path or an empty
 * list, so the caller decides what it means.
 */
#include "status_check_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

std::optional<size_t> Read_Small_File(const char *path, std::span<char> buffer) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // One read, so a longer file is cut at the buffer's size. No NUL is added; a caller that wants
    // a string must leave room for it.
    const ssize_t length = read(fd, buffer.data(), buffer.size());
    close(fd);
    if (length < 0) {
        return std::nullopt;
    }
    return static_cast<size_t>(length);
}

std::optional<Line_Text> Read_First_Line(const char *path) {
    Line_Text line{};
    const std::optional<size_t> length =
        Read_Small_File(path, std::span(line.text.data(), line.text.size() - 1));
    if (!length) {
        return std::nullopt;
    }
    for (size_t i = 0; i < *length; ++i) {
        // Device-tree strings end in a NUL, most /proc and /sys lines in a newline; either ends
        // the line.
        if (line.text[i] == '\n' || line.text[i] == '\0') {
            line.text[i] = '\0';
            break;
        }
    }
    // length is at most 127, as one byte was held back, so this stays inside the array.
    line.text[*length] = '\0';
    return line;
}

std::optional<uint32_t> Read_Cell(const char *path, size_t index) {
    std::array<char, 64> bytes{};
    const std::optional<size_t> length = Read_Small_File(path, bytes);
    // Index 1 needs 8 bytes and uses bytes 4 to 7; a shorter property has no such cell.
    if (!length || *length < 4 * (index + 1)) {
        return std::nullopt;
    }
    uint32_t cell = 0;
    for (size_t i = 4 * index; i < 4 * (index + 1); ++i) {
        // The most significant byte comes first: 00 00 00 0C gives 12 whatever the host's byte
        // order.
        cell = cell << 8 | static_cast<uint8_t>(bytes[i]);
    }
    return cell;
}

Path_Text Join(const char *folder, const char *name) {
    Path_Text path{};
    const int length = std::snprintf(path.text.data(), path.text.size(), "%s/%s", folder, name);
    // snprintf returns the length it needed, so 256 or more means the path was cut. It is emptied
    // because a cut path could name another file.
    if (length < 0 || static_cast<size_t>(length) >= path.text.size()) {
        path.text[0] = '\0';
    }
    return path;
}

bool Exists(const char *path) {
    return path[0] != '\0' && access(path, F_OK) == 0;
}

Folder_Names List_Folder(const char *folder, const char *prefix) {
    Folder_Names list{};
    DIR *directory = opendir(folder);
    if (directory == nullptr) {
        return list;
    }
    const size_t prefix_length = std::strlen(prefix);
    for (const dirent *entry = readdir(directory);
         entry != nullptr && list.count < list.names.size(); entry = readdir(directory)) {
        // The length test leaves room for the NUL, which makes the strcpy fit; a name of 64
        // characters or more is skipped.
        if (std::strncmp(entry->d_name, prefix, prefix_length) == 0 &&
            std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
            std::strlen(entry->d_name) < list.names[0].size()) {
            std::strcpy(list.names[list.count++].data(), entry->d_name);
        }
    }
    closedir(directory);
    // Only the filled entries are sorted. When more than 32 match, the ones kept are the first
    // that readdir gave, not the first by name.
    std::sort(list.names.begin(), list.names.begin() + static_cast<ptrdiff_t>(list.count),
              [](const auto &a, const auto &b) { return std::strcmp(a.data(), b.data()) < 0; });
    return list;
}
