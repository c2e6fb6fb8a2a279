// The strip's DMA channel and its two control blocks: the frame's words to
// the PWM's FIFO, paced by its DREQ, then STA copied into memory. The kernel
// may give the channel to another driver, whose transfer is never touched.
#pragma once

#include "pwm_registers.h"
#include "pwm_strip.h"
#include "ws2811.h"

#include <cstdint>

// The record's channel as strip.dmanum; WS2811_ERROR_DMA after a line for one
// the SoC lacks, or 5, the SD card's.
ws2811_return_t Pwm_Dma_Check_Channel(Pwm_Strip &strip, int dmanum);

// The transfer's words for the channel's LEDs and the reset, and the bound on
// its wait; WS2811_ERROR_DMA after a line when they do not fit one transfer.
// Needs strip.divisor.
ws2811_return_t Pwm_Dma_Size_Transfer(Pwm_Strip &strip, const ws2811_channel_t &channel);

// Both control blocks into the zeroed memory: the frame to FIF1, then STA
// into PWM_STATUS_COPY_WORD.
void Pwm_Dma_Write_Control_Blocks(Pwm_Strip &strip);

// WS2811_ERROR_DMA after a line when a control block is left on the channel,
// even a paused one: it is another's.
ws2811_return_t Pwm_Dma_Check_Free(const Pwm_Strip &strip);

// RESET, then END, INT and DEBUG's errors cleared.
void Pwm_Dma_Reset(Pwm_Strip &strip);

// No control block, or one of ours: the kernel's DMA engine may give the channel
// to another driver, whose transfer must not be touched.
inline bool Pwm_Dma_Own_Block(const Pwm_Strip &strip, uint32_t block) {
    return block == 0 || block == strip.bus ||
           block == strip.bus + PWM_STATUS_BLOCK_WORD * sizeof(uint32_t);
}

// Logs, once per run of frames, that another driver's block runs on the channel.
void Pwm_Dma_Tell_Foreign(Pwm_Strip &strip, uint32_t block);

// No control block on the channel, or one of ours; tells once per run of
// frames that another driver's runs there. Before every frame: inline.
inline bool Pwm_Dma_Check_Own(Pwm_Strip &strip) {
    const uint32_t block = strip.dma[Reg(DMA_CONBLK_AD)];
    if (!Pwm_Dma_Own_Block(strip, block)) {
        Pwm_Dma_Tell_Foreign(strip, block);
        return false;
    }
    strip.foreign_dma_told = false;
    return true;
}

// Waits, within dma_bound_us, for the DMA to finish the last frame. On a DMA error
// or timeout, logs, resets the channel and returns WS2811_ERROR_DMA. A channel
// another driver took meanwhile is left alone: the strip's frame is over.
ws2811_return_t Pwm_Wait_Frame(Pwm_Strip &strip);

// Starts the DMA on strip.frame; the last frame has ended.
void Pwm_Start_Frame(Pwm_Strip &strip);

// Lets the last frame end, then resets the channel unless another driver has it.
void Pwm_Dma_Stop(Pwm_Strip &strip);

// The same at process end, busy-waiting: safe in a signal handler.
void Pwm_Dma_Stop_At_Exit(Pwm_Strip &strip);
