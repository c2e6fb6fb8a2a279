// Sends the program's standard output to a temporary file for one test.
#pragma once

#include <string>

class Console_Capture {
  public:
    Console_Capture();
    ~Console_Capture();
    Console_Capture(const Console_Capture &) = delete;
    Console_Capture &operator=(const Console_Capture &) = delete;

    // Everything printed since the capture began.
    std::string Text() const;

  private:
    int saved_stdout_;
    int file_;
};
