// The strip on a Raspberry Pi 1 to 4: PWM channel 1 in serializer mode on
// GPIO 12, fed by a DMA channel from memory that the firmware hands out. Its
// set-up, the looks before each frame and its end; each peripheral has a
// part of its own (pwm_clock, pwm_block, pwm_dma, pwm_gpio), the frame's
// words are pwm_encoding's.
#pragma once

#include "pwm_strip.h"
#include "strip_output.h"
#include "ws2811.h"

#include <cstdint>

// Checks the record and the board (device tree, DMA channel, GPIO, clock), takes
// the firmware memory and registers, and sets up GPIO 12, CM_PWM, PWM and DMA.
// On failure logs one line and gives back all it took.
ws2811_return_t Pwm_Open(Pwm_Strip &strip, const ws2811_t &ws2811, const Bcm_Soc &soc,
                         uint32_t revision, const Strip_Paths &paths);

// Register reads, and one write to clear STA, while all is well. Another driver's
// transfer on the channel gives WS2811_ERROR_DMA and is left alone. PWM errors
// are logged once per run of frames that has them. A clock, PWM or GPIO 12
// changed by another user is logged (at most once a minute) and set up again, so
// no frame goes out at another rate; WS2811_ERROR_PWM_SETUP if that fails.
ws2811_return_t Pwm_Check_Before_Frame(Pwm_Strip &strip);

// Stops the DMA (unless another driver has the channel), the PWM and its clock,
// gives the memory back, and unmaps and closes everything.
void Pwm_Close(Pwm_Strip &strip);

// At process end: lets the DMA finish, stops it unless another driver has the
// channel, and frees the memory; PWM and LEDs stay as they are. Safe in a
// signal handler.
void Pwm_Give_Back(Pwm_Strip &strip);
