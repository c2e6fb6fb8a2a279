// A temporary file with the given text, removed when the test is done.
#pragma once

#include <string>

class Temp_File {
  public:
    explicit Temp_File(const std::string &text);
    ~Temp_File();
    Temp_File(const Temp_File &) = delete;
    Temp_File &operator=(const Temp_File &) = delete;

    const char *Path() const {
        return path_.c_str();
    }

  private:
    std::string path_;
};
