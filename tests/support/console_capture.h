// Sends the program's standard output (or standard error) to a temporary
// file for one test.
#pragma once

#include <string>

#include <unistd.h>

class Console_Capture {
  public:
    explicit Console_Capture(int stream = STDOUT_FILENO);
    ~Console_Capture();
    Console_Capture(const Console_Capture &) = delete;
    Console_Capture &operator=(const Console_Capture &) = delete;

    // Everything printed since the capture began.
    std::string Text() const;

  private:
    int stream_;
    int saved_;
    int file_;
};
