// How the emulator's preload for the Pi 4 and 3 (soc_preload.cpp) lets the
// SoC's model (soc_testbed.cpp) move on whenever the program pauses: at the
// end of each pause it connects to the model's socket, and the model answers
// with one byte once it has taken a step; the connection then closes.
#pragma once

// The model's socket.
inline constexpr char SOC_PAUSE_SOCKET_VARIABLE[] = "COOLBOARD_SOC_PAUSES";
