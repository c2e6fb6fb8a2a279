#include "pwm_output.h"
#include "journal_line.h"
#include "pwm_block.h"
#include "pwm_clock.h"
#include "pwm_dma.h"
#include "pwm_gpio.h"
#include "pwm_memory.h"
#include "pwm_takeover.h"

#include <cstdlib>

namespace {

// What the record asks of each peripheral, refused where this layer cannot
// drive it: the pin, the DMA channel, the clock's rate, the transfer's size.
ws2811_return_t Take_Record(Pwm_Strip &strip, const ws2811_t &ws2811) {
    ws2811_return_t result = Pwm_Gpio_Check(ws2811);
    if (result == WS2811_SUCCESS) {
        result = Pwm_Dma_Check_Channel(strip, ws2811.dmanum);
    }
    if (result == WS2811_SUCCESS) {
        result = Pwm_Clock_Check(strip, ws2811.freq);
    }
    if (result == WS2811_SUCCESS) {
        result = Pwm_Dma_Size_Transfer(strip, ws2811.channel[0]);
    }
    strip.pwm_ctl = Pwm_Block_Setting(ws2811.channel[0]);
    return result;
}

// The PWM stopped, its clock started, the PWM started, then GPIO 12 to it,
// over whatever another user left; nullptr, or why the clock would not run.
const char *Set_Up(Pwm_Strip &strip) {
    Pwm_Block_Stop(strip);
    if (const char *failure = Pwm_Clock_Start(strip)) {
        return failure;
    }
    Pwm_Block_Start(strip);
    Pwm_Gpio_To_Pwm(strip);
    return nullptr;
}

} // namespace

ws2811_return_t Pwm_Open(Pwm_Strip &strip, const ws2811_t &ws2811, const Bcm_Soc &soc,
                         uint32_t revision, const Strip_Paths &paths) {
    strip = Pwm_Strip{};
    strip.soc = soc;
    ws2811_return_t result = Take_Record(strip, ws2811);
    if (result == WS2811_SUCCESS) {
        result = Pwm_Check_Device_Tree(soc, revision, paths);
    }
    if (result != WS2811_SUCCESS) {
        return result;
    }
    // One word more: no zero-sized allocation for a strip of no LEDs.
    strip.frame = static_cast<uint32_t *>(std::calloc(strip.frame_words + 1, sizeof(uint32_t)));
    if (strip.frame == nullptr) {
        return WS2811_ERROR_OUT_OF_MEMORY;
    }
    // From here on, what is taken is given back on failure.
    result = Pwm_Open_Devices(strip, paths);
    if (result == WS2811_SUCCESS) {
        result = Pwm_Take_Memory(strip, paths);
    }
    if (result == WS2811_SUCCESS) {
        Pwm_Dma_Write_Control_Blocks(strip);
        result = Pwm_Map_Registers(strip, paths);
    }
    if (result == WS2811_SUCCESS) {
        result = Pwm_Dma_Check_Free(strip);
    }
    if (result == WS2811_SUCCESS) {
        if (const char *failure = Set_Up(strip)) {
            Say_Line(LOG_WARNING, "%s", failure);
            result = WS2811_ERROR_PWM_SETUP;
        }
    }
    if (result != WS2811_SUCCESS) {
        Pwm_Close(strip);
        return result;
    }
    Pwm_Note_Kept_Registers(strip);
    Pwm_Dma_Reset(strip);
    strip.running = true;
    return WS2811_SUCCESS;
}

ws2811_return_t Pwm_Check_Before_Frame(Pwm_Strip &strip) {
    if (!Pwm_Dma_Check_Own(strip)) {
        return WS2811_ERROR_DMA;
    }
    Pwm_Block_Look_At_Errors(strip);
    if (Pwm_Taken(strip)) {
        return Set_Up(strip) == nullptr ? WS2811_SUCCESS : WS2811_ERROR_PWM_SETUP;
    }
    Pwm_Block_Clear_Status(strip);
    return WS2811_SUCCESS;
}

void Pwm_Give_Back(Pwm_Strip &strip) {
    if (strip.running) {
        Pwm_Dma_Stop_At_Exit(strip);
    }
    Pwm_Give_Back_Memory(strip);
}

void Pwm_Close(Pwm_Strip &strip) {
    if (strip.running) {
        Pwm_Dma_Stop(strip);
        Pwm_Block_Stop(strip);
        Pwm_Clock_Stop(strip);
        strip.running = false;
    }
    Pwm_Give_Back_Memory(strip);
    Pwm_Unmap_And_Close(strip);
    std::free(strip.frame);
    strip = Pwm_Strip{};
}
