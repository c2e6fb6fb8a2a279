// What the PWM back end reaches through /dev/mem: the SoC the device tree
// names, the memory the firmware hands out for the DMA (the mailbox on
// /dev/vcio, its handle kept in the runtime file), and the four register
// blocks.
#pragma once

#include "pwm_strip.h"
#include "strip_output.h"
#include "ws2811.h"

#include <cstdint>

// The device tree must name a Raspberry Pi with the SoC of the revision code,
// with its peripherals where that SoC has them.
ws2811_return_t Pwm_Check_Device_Tree(const Bcm_Soc &soc, uint32_t revision,
                                      const Strip_Paths &paths);

// /dev/mem, /dev/vcio and the handle file, claimed from a run before.
ws2811_return_t Pwm_Open_Devices(Pwm_Strip &strip, const Strip_Paths &paths);

// Allocates, locks and maps the control blocks', the status copy's and the
// transfer's words, and zeroes it all, as the firmware hands memory out as it
// was left.
ws2811_return_t Pwm_Take_Memory(Pwm_Strip &strip, const Strip_Paths &paths);

// GPIO, PWM, CM_PWM and the DMA channel, one block after the other; the first
// that fails ends it.
ws2811_return_t Pwm_Map_Registers(Pwm_Strip &strip, const Strip_Paths &paths);

// Unlocks and releases the firmware's memory and forgets its handle. Safe in a
// signal handler.
void Pwm_Give_Back_Memory(Pwm_Strip &strip);

// Unmaps the memory and the register blocks and closes the devices.
void Pwm_Unmap_And_Close(Pwm_Strip &strip);
