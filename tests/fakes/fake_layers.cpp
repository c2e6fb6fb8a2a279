#include "fake_layers.h"
#include "console_capture.h"

namespace fake_layers {

std::vector<Layer_Call> calls;
int mode1_read_value = 0;
std::function<void(unsigned)> on_delay;

ws2811_return_t strip_init_result = WS2811_SUCCESS;
ws2811_t strip_at_init;
std::vector<Frame> frames;

void Reset() {
    calls.clear();
    mode1_read_value = 0;
    on_delay = nullptr;
    strip_init_result = WS2811_SUCCESS;
    strip_at_init = {};
    frames.clear();
}

std::vector<Register_Write> Writes_From(size_t first_call) {
    std::vector<Register_Write> writes;
    for (size_t i = first_call; i < calls.size(); ++i) {
        if (calls[i].kind == Layer_Call::WRITE_REG8) {
            writes.push_back({calls[i].reg, calls[i].value});
        }
    }
    return writes;
}

void Record(Layer_Call::Kind kind, int fd, int reg, int value) {
    calls.push_back({kind, fd, reg, value, Console_Capture::Bytes_So_Far()});
}

} // namespace fake_layers
