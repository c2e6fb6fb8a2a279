// What --check reads: small files, device-tree properties and folders; the
// firmware driver's folder too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The file's first bytes; nothing when it cannot be opened or read.
std::optional<size_t> Read_Small_File(const char *path, std::span<char> buffer);

// The file's first line, without its newline or NULs, in a string of its own.
struct Line_Text {
    std::array<char, 128> text;
};
std::optional<Line_Text> Read_First_Line(const char *path);

// A device-tree property of one big-endian cell at index.
std::optional<uint32_t> Read_Cell(const char *path, size_t index = 0);

// folder/name written into the buffer; false when it does not fit.
struct Path_Text {
    std::array<char, 256> text;
};
Path_Text Join(const char *folder, const char *name);

bool Exists(const char *path);

// The names in a folder that begin with prefix, without . and .., sorted; 32
// at the most.
struct Folder_Names {
    std::array<std::array<char, 64>, 32> names;
    size_t count;
};
Folder_Names List_Folder(const char *folder, const char *prefix);
