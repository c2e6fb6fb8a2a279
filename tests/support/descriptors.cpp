#include "descriptors.h"

#include <dirent.h>

size_t Open_Descriptors() {
    DIR *dir = opendir("/proc/self/fd");
    size_t count = 0;
    while (const dirent *entry = readdir(dir)) {
        count += entry->d_name[0] != '.';
    }
    closedir(dir);
    // Less the descriptor that lists them.
    return count - 1;
}
