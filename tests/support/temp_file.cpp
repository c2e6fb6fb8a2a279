/*
 * Writes the text through a stream that is closed before the constructor returns, so Path() names
 * a complete file.
 */
#include "temp_file.h"

#include <cstdlib>
#include <fstream>

#include <unistd.h>

Temp_File::Temp_File(const std::string &text) {
    char path[] = "/tmp/coolboard-test-XXXXXX";
    close(mkstemp(path));
    path_ = path;
    std::ofstream(path_, std::ios::binary) << text;
}

Temp_File::~Temp_File() {
    unlink(path_.c_str());
}
