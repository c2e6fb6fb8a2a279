// BCM2835/6/7 and BCM2711 peripherals that drive the strip on a Pi 1 to 4: GPIO,
// PWM, the PWM clock, DMA and the firmware mailbox, named as in the datasheet.
// Offsets are from the peripheral base; bus addresses are as the DMA engine sees them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <sys/ioctl.h>

// What differs from one SoC to the next.
struct Bcm_Soc {
    uint32_t processor;      // the revision code's processor field
    uint32_t periph_base;    // CPU physical address of the peripherals
    uint32_t videocore_base; // bus address alias of SDRAM for the DMA engine
    uint32_t mem_flags;      // mailbox allocation flags for DMA memory
    uint32_t oscillator_hz;  // the clock manager's oscillator source
    const char *name;
    const char *compatible; // the SoC's entry in the device tree's compatible list
    int dma_channels;       // channels 0 to dma_channels - 1 have the register layout below
};

// BCM2711 channels 11-14 are DMA4 engines with another register layout and
// control block; 0-10 are as on the older SoCs.
inline constexpr std::array<Bcm_Soc, 4> BCM_SOCS{{
    // Pi 1, Zero, CM1: L1 non-allocating
    {0, 0x20000000, 0x40000000, 0xC, 19200000, "BCM2835", "brcm,bcm2835", 15},
    // Pi 2: direct, uncached
    {1, 0x3F000000, 0xC0000000, 0x4, 19200000, "BCM2836", "brcm,bcm2836", 15},
    // Pi 3, Zero 2, CM3, and the Pi 2 v1.2
    {2, 0x3F000000, 0xC0000000, 0x4, 19200000, "BCM2837", "brcm,bcm2837", 15},
    // Pi 4, 400, CM4
    {3, 0xFE000000, 0xC0000000, 0x4, 54000000, "BCM2711", "brcm,bcm2711", 11},
}};

// None for the BCM2712 (Pi 5), which lacks these peripherals, or an unknown SoC.
constexpr std::optional<Bcm_Soc> Bcm_Soc_Of(uint32_t processor) {
    for (const Bcm_Soc &soc : BCM_SOCS) {
        if (soc.processor == processor) {
            return soc;
        }
    }
    return std::nullopt;
}

// Peripherals sit at this bus address plus their offset on every SoC here.
inline constexpr uint32_t BCM_PERIPH_BUS_BASE = 0x7E000000;

// A bus address of SDRAM becomes a CPU physical address by clearing bits 30, 31.
constexpr uint32_t Bcm_Bus_To_Phys(uint32_t bus) {
    return bus & ~0xC0000000u;
}

// GPFSELn: 3 bits per pin, 10 pins per register.
inline constexpr uint32_t GPIO_OFFSET = 0x200000;
inline constexpr uint32_t GPIO_GPFSEL0 = 0x00; // GPFSEL0..5 at 0x00..0x14
inline constexpr uint32_t GPIO_FSEL_MASK = 0b111;
inline constexpr uint32_t GPIO_FSEL_ALT0 = 0b100;
inline constexpr uint32_t GPIO_FSEL_ALT5 = 0b010;

constexpr uint32_t Gpio_Fsel_Register(int pin) {
    return GPIO_GPFSEL0 + 4 * static_cast<uint32_t>(pin / 10);
}
constexpr uint32_t Gpio_Fsel_Shift(int pin) {
    return 3 * static_cast<uint32_t>(pin % 10);
}

// PWM channel 1 (PWM0 in the GPIO function table) is GPIO 12 in ALT0, or GPIO 18
// in ALT5; the strip uses GPIO 12 only.
inline constexpr int PWM0_GPIO = 12;
inline constexpr uint32_t PWM0_GPIO_FSEL = GPIO_FSEL_ALT0;

// PWM block.
inline constexpr uint32_t PWM_OFFSET = 0x20C000;
inline constexpr uint32_t PWM_CTL = 0x00;
inline constexpr uint32_t PWM_STA = 0x04;
inline constexpr uint32_t PWM_DMAC = 0x08;
inline constexpr uint32_t PWM_RNG1 = 0x10;
inline constexpr uint32_t PWM_DAT1 = 0x14;
inline constexpr uint32_t PWM_FIF1 = 0x18;
inline constexpr uint32_t PWM_RNG2 = 0x20;
inline constexpr uint32_t PWM_DAT2 = 0x24;

inline constexpr uint32_t PWM_CTL_PWEN1 = 1u << 0;
inline constexpr uint32_t PWM_CTL_MODE1 = 1u << 1; // serializer
inline constexpr uint32_t PWM_CTL_RPTL1 = 1u << 2;
inline constexpr uint32_t PWM_CTL_SBIT1 = 1u << 3;
inline constexpr uint32_t PWM_CTL_POLA1 = 1u << 4;
inline constexpr uint32_t PWM_CTL_USEF1 = 1u << 5;
inline constexpr uint32_t PWM_CTL_CLRF1 = 1u << 6; // write-only
inline constexpr uint32_t PWM_CTL_MSEN1 = 1u << 7;
inline constexpr uint32_t PWM_CTL_PWEN2 = 1u << 8;
inline constexpr uint32_t PWM_CTL_MODE2 = 1u << 9;
inline constexpr uint32_t PWM_CTL_USEF2 = 1u << 13;

inline constexpr uint32_t PWM_STA_FULL1 = 1u << 0;
inline constexpr uint32_t PWM_STA_EMPT1 = 1u << 1;
inline constexpr uint32_t PWM_STA_WERR1 = 1u << 2;
inline constexpr uint32_t PWM_STA_RERR1 = 1u << 3;
inline constexpr uint32_t PWM_STA_GAPO1 = 1u << 4; // channel 1 had no data when it needed some
inline constexpr uint32_t PWM_STA_BERR = 1u << 8;  // a register written while not ready
// Error flags, write 1 to clear.
inline constexpr uint32_t PWM_STA_ERRORS =
    PWM_STA_BERR | PWM_STA_GAPO1 | PWM_STA_RERR1 | PWM_STA_WERR1;

inline constexpr uint32_t PWM_DMAC_ENAB = 1u << 31;
inline constexpr uint32_t PWM_DMAC_PANIC_SHIFT = 8; // bits 8-15
inline constexpr uint32_t PWM_DMAC_DREQ_SHIFT = 0;  // bits 0-7

// FIF1 and STA as bus addresses, for the DMA engine.
inline constexpr uint32_t PWM_FIF1_BUS = BCM_PERIPH_BUS_BASE + PWM_OFFSET + PWM_FIF1;
inline constexpr uint32_t PWM_STA_BUS = BCM_PERIPH_BUS_BASE + PWM_OFFSET + PWM_STA;

// PWM clock manager; every write must carry PASSWD in bits 31:24.
inline constexpr uint32_t CM_PWM_OFFSET = 0x1010A0;
inline constexpr uint32_t CM_PWMCTL = 0x00;
inline constexpr uint32_t CM_PWMDIV = 0x04;
inline constexpr uint32_t CM_PASSWD = 0x5Au << 24;
inline constexpr uint32_t CM_CTL_SRC_MASK = 0xF; // bits 0-3
inline constexpr uint32_t CM_CTL_SRC_OSC = 1;
inline constexpr uint32_t CM_CTL_ENAB = 1u << 4;
inline constexpr uint32_t CM_CTL_KILL = 1u << 5;
inline constexpr uint32_t CM_CTL_BUSY = 1u << 7;  // read-only
inline constexpr uint32_t CM_DIV_DIVI_SHIFT = 12; // bits 12-23
inline constexpr uint32_t CM_DIV_DIVI_MASK = 0xFFF;
inline constexpr uint32_t CM_DIV_DIVF_MASK = 0xFFF; // bits 0-11

// CM_PWMCTL MASH, bits 10:9; 0 is an integer divider, DIVF ignored.
inline constexpr uint32_t CM_CTL_MASH_SHIFT = 9;
inline constexpr uint32_t CM_CTL_MASH_MASK = 0x3;

// DMA channels 0 to 14, each a block of registers.
inline constexpr uint32_t DMA_OFFSET = 0x7000;
inline constexpr uint32_t DMA_CHANNEL_STRIDE = 0x100;
inline constexpr int DMA_CHANNELS = 15;
// Channels 7 and up are DMA LITE: TXFR_LEN at most 65535 bytes. On the BCM2711
// only 0-10 have this layout (Bcm_Soc::dma_channels). The firmware's SD card
// host uses channel 5.
inline constexpr int DMA_CHANNEL_SD_CARD = 5;
inline constexpr uint32_t DMA_LITE_MAX_LENGTH = 0xFFFF;
inline constexpr uint32_t DMA_CS = 0x00;
inline constexpr uint32_t DMA_CONBLK_AD = 0x04;
inline constexpr uint32_t DMA_TI = 0x08;
inline constexpr uint32_t DMA_SOURCE_AD = 0x0C;
inline constexpr uint32_t DMA_DEST_AD = 0x10;
inline constexpr uint32_t DMA_TXFR_LEN = 0x14;
inline constexpr uint32_t DMA_STRIDE = 0x18;
inline constexpr uint32_t DMA_NEXTCONBK = 0x1C;
inline constexpr uint32_t DMA_DEBUG = 0x20;

constexpr uint32_t Dma_Channel_Offset(int channel) {
    return DMA_OFFSET + DMA_CHANNEL_STRIDE * static_cast<uint32_t>(channel);
}

inline constexpr uint32_t DMA_CS_ACTIVE = 1u << 0;
inline constexpr uint32_t DMA_CS_END = 1u << 1; // write 1 to clear
inline constexpr uint32_t DMA_CS_INT = 1u << 2; // write 1 to clear
inline constexpr uint32_t DMA_CS_ERROR = 1u << 8;
inline constexpr uint32_t DMA_CS_PRIORITY_SHIFT = 16;       // bits 16-19, 15 the highest
inline constexpr uint32_t DMA_CS_PANIC_PRIORITY_SHIFT = 20; // bits 20-23
inline constexpr uint32_t DMA_CS_WAIT_FOR_OUTSTANDING_WRITES = 1u << 28;
inline constexpr uint32_t DMA_CS_ABORT = 1u << 30;
inline constexpr uint32_t DMA_CS_RESET = 1u << 31;

inline constexpr uint32_t DMA_TI_WAIT_RESP = 1u << 3;
inline constexpr uint32_t DMA_TI_DEST_DREQ = 1u << 6;
inline constexpr uint32_t DMA_TI_SRC_INC = 1u << 8;
inline constexpr uint32_t DMA_TI_PERMAP_SHIFT = 16; // bits 16-20
inline constexpr uint32_t DMA_TI_PERMAP_PWM = 5;
inline constexpr uint32_t DMA_TI_NO_WIDE_BURSTS = 1u << 26;

inline constexpr uint32_t DMA_DEBUG_CLEAR_ERRORS = 7; // its three error flags

// TI bits the strip's transfers leave clear; INTEN would set CS INT at the end of
// each block.
inline constexpr uint32_t DMA_TI_INTEN = 1u << 0;
inline constexpr uint32_t DMA_TI_TDMODE = 1u << 1; // 2D mode, which lite channels lack
inline constexpr uint32_t DMA_TI_DEST_INC = 1u << 4;

// Control block: 32-byte aligned, read by the engine uncached. Setting CS ACTIVE
// starts the block at CONBLK_AD; NEXTCONBK 0 ends the chain.
struct Dma_Control_Block {
    uint32_t ti;
    uint32_t source_ad;
    uint32_t dest_ad;
    uint32_t txfr_len;
    uint32_t stride;
    uint32_t nextconbk;
    uint32_t reserved[2];
};
static_assert(sizeof(Dma_Control_Block) == 32);

// Firmware mailbox property interface on /dev/vcio: a message of 32-bit words
// [size in bytes, 0 (request), tag, value buffer size, request size, values...,
// 0 (end tag)]; word 1 reads back MBOX_SUCCESS.
inline constexpr unsigned MBOX_IOCTL_MAGIC = 100;
// The ioctl number encodes sizeof(char *), so 32- and 64-bit builds differ; the
// kernel accepts both.
inline constexpr unsigned long MBOX_PROPERTY = _IOWR(MBOX_IOCTL_MAGIC, 0, char *);
inline constexpr uint32_t MBOX_REQUEST = 0;
inline constexpr uint32_t MBOX_SUCCESS = 0x80000000;
inline constexpr uint32_t MBOX_TAG_ALLOCATE = 0x3000C; // size, alignment, flags -> handle
inline constexpr uint32_t MBOX_TAG_LOCK = 0x3000D;     // handle -> bus address
inline constexpr uint32_t MBOX_TAG_UNLOCK = 0x3000E;   // handle -> status
inline constexpr uint32_t MBOX_TAG_RELEASE = 0x3000F;  // handle -> status

// Word 1 when the firmware could not parse the message.
inline constexpr uint32_t MBOX_PARSE_ERROR = 0x80000001;
// Set in an answered tag's request size word, above the answer's length in bytes.
inline constexpr uint32_t MBOX_TAG_RESPONSE = 1u << 31;

// The serializer sends each data bit as three output bits, most significant
// bit of each byte first: 1 as 110, 0 as 100, at 3 x the data rate.
inline constexpr uint32_t SERIAL_BITS_PER_DATA_BIT = 3;
inline constexpr uint32_t SERIAL_SYMBOL_ONE = 0b110;
inline constexpr uint32_t SERIAL_SYMBOL_ZERO = 0b100;
