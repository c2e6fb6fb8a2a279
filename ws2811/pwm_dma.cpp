/*
 * Moves each encoded frame from the strip's memory to the PWM's FIFO by DMA, and keeps off the
 * channel while another driver has it. At set-up the channel is checked, the transfer is sized
 * from the clock's divisor, and the two control blocks are written from that size. For each frame,
 * Pwm_Wait_Frame must see the last transfer end before Pwm_Start_Frame overwrites the memory the
 * engine reads. Ownership is judged from the control block address in the channel, and read again
 * after each wait, as it can change meanwhile.
 */
#include "pwm_dma.h"
#include "journal_line.h"
#include "pwm_clock.h"
#include "pwm_encoding.h"
#include "pwm_registers.h"
#include "strip_record.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace {

constexpr uint32_t DMA_PRIORITY_HIGHEST = 15;

// The frame's words reach the memory before the DMA engine is started on it.
void Memory_Barrier() {
#if defined(__aarch64__)
    // A dsb holds the CPU until the earlier writes have completed, not merely put them in order.
    asm volatile("dsb sy" ::: "memory");
#elif defined(__arm__) && __ARM_ARCH >= 7
    asm volatile("dsb" ::: "memory");
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

bool Dma_Idle(const Pwm_Strip &strip) {
    return (strip.dma[Reg(DMA_CS)] & DMA_CS_ACTIVE) == 0;
}

// A channel without a control block counts as own too, so this still holds once the strip's
// transfer has ended.
bool Own_Channel(const Pwm_Strip &strip) {
    return Pwm_Dma_Own_Block(strip, strip.dma[Reg(DMA_CONBLK_AD)]);
}

} // namespace

ws2811_return_t Pwm_Dma_Check_Channel(Pwm_Strip &strip, int dmanum) {
    const Bcm_Soc &soc = strip.soc;
    if (dmanum < 0 || dmanum >= soc.dma_channels || dmanum == DMA_CHANNEL_SD_CARD) {
        Say_Line(LOG_WARNING,
                 "DMA channel %d cannot drive the strip on the %s: take 10 (0 to %d, "
                 "but not 5, which the SD card uses)",
                 dmanum, soc.name, soc.dma_channels - 1);
        return WS2811_ERROR_DMA;
    }
    strip.dmanum = dmanum;
    return WS2811_SUCCESS;
}

ws2811_return_t Pwm_Dma_Size_Transfer(Pwm_Strip &strip, const ws2811_channel_t &channel) {
    // A negative count is taken as 0 LEDs; cast to size_t unclamped, it would become a huge size.
    const size_t wire_bytes =
        static_cast<size_t>(std::max(channel.count, 0)) * Strip_Bytes_Per_Led(channel.strip_type);
    const uint32_t serial_hz = Pwm_Clock_Serial_Hz(strip);
    strip.frame_words = Pwm_Frame_Words(wire_bytes);
    strip.dma_words = strip.frame_words + Pwm_Reset_Words(serial_hz);
    if (strip.dma_words * sizeof(uint32_t) > DMA_LITE_MAX_LENGTH) {
        Say_Line(LOG_WARNING, "%d LEDs do not fit in one DMA transfer of at most %u bytes",
                 channel.count, DMA_LITE_MAX_LENGTH);
        return WS2811_ERROR_DMA;
    }
    // Time to shift out all the words, rounded up to a whole microsecond, plus a margin: 1000
    // words of 32 bits at 2400000 Hz take 13333.3 us, so 13334 before the margin.
    strip.dma_bound_us =
        (strip.dma_words * SERIAL_WORD_BITS * 1000000 + serial_hz - 1) / serial_hz +
        SOC_REGISTER_BOUND_US;
    return WS2811_SUCCESS;
}

void Pwm_Dma_Write_Control_Blocks(Pwm_Strip &strip) {
    // The engine takes bus addresses, not the process's pointers: word 8 of the memory lies at
    // strip.bus + 32.
    const auto bus_of = [&strip](size_t word) {
        return strip.bus + static_cast<uint32_t>(word * sizeof(uint32_t));
    };
    volatile uint32_t *frame = strip.memory;
    // Only the source address advances, so every word goes to the same FIFO register, and DREQ
    // holds the engine back until the FIFO has room.
    frame[Reg(offsetof(Dma_Control_Block, ti))] =
        DMA_TI_NO_WIDE_BURSTS | DMA_TI_PERMAP_PWM << DMA_TI_PERMAP_SHIFT | DMA_TI_SRC_INC |
        DMA_TI_DEST_DREQ | DMA_TI_WAIT_RESP;
    frame[Reg(offsetof(Dma_Control_Block, source_ad))] = bus_of(PWM_FIRST_FRAME_WORD);
    frame[Reg(offsetof(Dma_Control_Block, dest_ad))] = PWM_FIF1_BUS;
    frame[Reg(offsetof(Dma_Control_Block, txfr_len))] =
        static_cast<uint32_t>(strip.dma_words * sizeof(uint32_t));
    frame[Reg(offsetof(Dma_Control_Block, nextconbk))] = bus_of(PWM_STATUS_BLOCK_WORD);
    // One word, unpaced, as soon as the frame's last word is in the FIFO.
    volatile uint32_t *status = strip.memory + PWM_STATUS_BLOCK_WORD;
    status[Reg(offsetof(Dma_Control_Block, ti))] = DMA_TI_NO_WIDE_BURSTS | DMA_TI_WAIT_RESP;
    status[Reg(offsetof(Dma_Control_Block, source_ad))] = PWM_STA_BUS;
    status[Reg(offsetof(Dma_Control_Block, dest_ad))] = bus_of(PWM_STATUS_COPY_WORD);
    // The status block's nextconbk is not written: it stays 0 from the zeroed memory, which ends
    // the chain here.
    status[Reg(offsetof(Dma_Control_Block, txfr_len))] = sizeof(uint32_t);
}

ws2811_return_t Pwm_Dma_Check_Free(const Pwm_Strip &strip) {
    // ACTIVE alone would miss a paused transfer, whose control block address is still in the
    // channel.
    if (!Dma_Idle(strip) || strip.dma[Reg(DMA_CONBLK_AD)] != 0) {
        Say_Line(LOG_WARNING,
                 "DMA channel %d is running already: another program or driver uses it; "
                 "stop it",
                 strip.dmanum);
        return WS2811_ERROR_DMA;
    }
    return WS2811_SUCCESS;
}

// The engine's reset takes a few of its cycles; RESET itself reads 0.
void Pwm_Dma_Reset(Pwm_Strip &strip) {
    strip.dma[Reg(DMA_CS)] = DMA_CS_RESET;
    Sleep_For(POLL_PAUSE);
    // INT and END are cleared by writing 1 to them, as are DEBUG's error flags.
    strip.dma[Reg(DMA_CS)] = DMA_CS_INT | DMA_CS_END;
    strip.dma[Reg(DMA_DEBUG)] = DMA_DEBUG_CLEAR_ERRORS;
}

void Pwm_Dma_Tell_Foreign(Pwm_Strip &strip, uint32_t block) {
    if (!strip.foreign_dma_told) {
        Say_Line(LOG_WARNING,
                 "DMA channel %d runs a control block at 0x%08x that is not the strip's: "
                 "another driver uses the channel; the strip sends no frame until it "
                 "is idle",
                 strip.dmanum, block);
        strip.foreign_dma_told = true;
    }
}

ws2811_return_t Pwm_Wait_Frame(Pwm_Strip &strip) {
    volatile uint32_t *dma = strip.dma;
    const bool ended = Wait_For(strip.dma_bound_us, [&strip, dma] {
        // Goes on waiting only while ACTIVE is set without ERROR: an idle channel, an error or
        // another driver's block each ends the wait.
        return (dma[Reg(DMA_CS)] & (DMA_CS_ACTIVE | DMA_CS_ERROR)) != DMA_CS_ACTIVE ||
               !Own_Channel(strip);
    });
    // Comes before the error check, as the flags now belong to the other driver's transfer and a
    // reset would break it.
    if (!Own_Channel(strip)) {
        return WS2811_SUCCESS; // Pwm_Check_Before_Frame tells it
    }
    // Tested before the timeout, since an error also ends the wait early and would otherwise pass
    // for a finished frame.
    if ((dma[Reg(DMA_CS)] & DMA_CS_ERROR) != 0) {
        Say_Line(LOG_WARNING, "DMA Error: %08x", dma[Reg(DMA_DEBUG)]);
    } else if (!ended) {
        Say_Line(LOG_WARNING,
                 "DMA channel %d did not finish the last frame: the PWM stopped taking "
                 "data; set dtparam=audio=off, and stop any other program that drives "
                 "the PWM",
                 strip.dmanum);
    } else {
        return WS2811_SUCCESS;
    }
    Pwm_Dma_Reset(strip);
    return WS2811_ERROR_DMA;
}

void Pwm_Start_Frame(Pwm_Strip &strip) {
    volatile uint32_t *words = strip.memory + PWM_FIRST_FRAME_WORD;
    // Copies the frame's words only; the reset words behind them are part of the transfer but are
    // not rewritten.
    for (size_t i = 0; i < strip.frame_words; ++i) {
        words[i] = strip.frame[i];
    }
    // Clears the last frame's status, so that Pwm_Block_Look_At_Errors cannot take it for this
    // frame's if the status block never runs.
    strip.memory[PWM_STATUS_COPY_WORD] = 0;
    Memory_Barrier();
    volatile uint32_t *dma = strip.dma;
    // Clears END from the last transfer. The block's address must be in place before ACTIVE is
    // set, as the engine then loads the block from it.
    dma[Reg(DMA_CS)] = DMA_CS_END;
    dma[Reg(DMA_CONBLK_AD)] = strip.bus;
    dma[Reg(DMA_CS)] = DMA_CS_WAIT_FOR_OUTSTANDING_WRITES |
                       DMA_PRIORITY_HIGHEST << DMA_CS_PANIC_PRIORITY_SHIFT |
                       DMA_PRIORITY_HIGHEST << DMA_CS_PRIORITY_SHIFT | DMA_CS_ACTIVE;
}

void Pwm_Dma_Stop(Pwm_Strip &strip) {
    // The result is not needed: a transfer that is still running at the bound is cut off by the
    // reset below.
    Wait_For(strip.dma_bound_us, [&strip] { return Dma_Idle(strip) || !Own_Channel(strip); });
    if (Own_Channel(strip)) {
        Pwm_Dma_Reset(strip);
    }
}

void Pwm_Dma_Stop_At_Exit(Pwm_Strip &strip) {
    // Busy-wait: Sleep_For exits when the kernel refuses to sleep, which a
    // signal handler must not do.
    const uint64_t deadline = Monotonic_Us() + strip.dma_bound_us;
    while (!Dma_Idle(strip) && Own_Channel(strip) && Monotonic_Us() < deadline) {
    }
    // Only the RESET write: Pwm_Dma_Reset would sleep before it clears the flags.
    if (Own_Channel(strip)) {
        strip.dma[Reg(DMA_CS)] = DMA_CS_RESET;
    }
}
