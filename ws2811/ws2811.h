// WS281x strip driver with rpi_ws281x's public names and struct layouts, so the
// program builds against either.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Strip types: 8 bits each, from the top, the right shift that picks the
// white, the first, the second and the third byte on the wire out of a colour
// word. Types with a white shift are 4 bytes per LED.
#define SK6812_STRIP_RGBW 0x18100800
#define SK6812_STRIP_RBGW 0x18100008
#define SK6812_STRIP_GRBW 0x18081000
#define SK6812_STRIP_GBRW 0x18080010
#define SK6812_STRIP_BRGW 0x18001008
#define SK6812_STRIP_BGRW 0x18000810

#define WS2811_STRIP_RGB 0x00100800
#define WS2811_STRIP_RBG 0x00100008
#define WS2811_STRIP_GRB 0x00081000
#define WS2811_STRIP_GBR 0x00080010
#define WS2811_STRIP_BRG 0x00001008
#define WS2811_STRIP_BGR 0x00000810

// The common parts by the order they take their bytes in.
#define WS2812_STRIP WS2811_STRIP_GRB
#define SK6812_STRIP WS2811_STRIP_GRB
#define SK6812W_STRIP SK6812_STRIP_GRBW

// A strip type with any of these bits set is a four-colour strip.
#define SK6812_SHIFT_WMASK 0xf0000000

// WS281x LEDs take their data at 800 kHz.
#define WS2811_TARGET_FREQ 800000

#define RPI_PWM_CHANNELS 2

// 0x00RRGGBB, white in bits 24 to 31 on four-colour strips.
typedef uint32_t ws2811_led_t;

// The peripheral map of the board's SoC: BCM2835; BCM2836 and BCM2837;
// BCM2711. A Pi 5 is of none of them.
#define RPI_HWVER_TYPE_UNKNOWN 0
#define RPI_HWVER_TYPE_PI1 1
#define RPI_HWVER_TYPE_PI2 2
#define RPI_HWVER_TYPE_PI4 3

typedef struct {
    uint32_t type;           // RPI_HWVER_TYPE_*
    uint32_t hwver;          // the board's revision code
    uint32_t periph_base;    // CPU physical address of the peripherals; 0 on a Pi 5
    uint32_t videocore_base; // bus address of SDRAM for the DMA engine; 0 on a Pi 5
    const char *desc;        // the board's name
} rpi_hw_t;

struct ws2811_device;

// Tagged as well, so that a program's own header can declare the records
// ahead of this one.
typedef struct ws2811_channel_t {
    int gpionum;
    int invert;
    int count;
    int strip_type;
    ws2811_led_t *leds; // count words, allocated by ws2811_init
    uint8_t brightness;
    uint8_t wshift;
    uint8_t rshift;
    uint8_t gshift;
    uint8_t bshift;
    uint8_t *gamma; // 256 entries; ws2811_init supplies an identity table
} ws2811_channel_t;

typedef struct ws2811_t {
    uint64_t render_wait_time; // microseconds between two frames
    struct ws2811_device *device;
    const rpi_hw_t *rpi_hw;
    uint32_t freq;
    int dmanum;
    ws2811_channel_t channel[RPI_PWM_CHANNELS];
} ws2811_t;

typedef enum {
    WS2811_SUCCESS = 0,
    WS2811_ERROR_GENERIC = -1,
    WS2811_ERROR_OUT_OF_MEMORY = -2,
    WS2811_ERROR_HW_NOT_SUPPORTED = -3,
    WS2811_ERROR_MEM_LOCK = -4,
    WS2811_ERROR_MMAP = -5,
    WS2811_ERROR_MAP_REGISTERS = -6,
    WS2811_ERROR_GPIO_INIT = -7,
    WS2811_ERROR_PWM_SETUP = -8,
    WS2811_ERROR_MAILBOX_DEVICE = -9,
    WS2811_ERROR_DMA = -10,
    WS2811_ERROR_ILLEGAL_GPIO = -11,
    WS2811_ERROR_PCM_SETUP = -12,
    WS2811_ERROR_SPI_SETUP = -13,
    WS2811_ERROR_SPI_TRANSFER = -14,
    // The enumerator after the last code, as the library has it: -13, not
    // the number of codes.
    WS2811_RETURN_STATE_COUNT
} ws2811_return_t;

ws2811_return_t ws2811_init(ws2811_t *ws2811);
void ws2811_fini(ws2811_t *ws2811);
ws2811_return_t ws2811_render(ws2811_t *ws2811);
ws2811_return_t ws2811_wait(ws2811_t *ws2811);
const char *ws2811_get_return_t_str(const ws2811_return_t state);
// Fills each channel's gamma table that is in place (ws2811_init supplies
// one) with entry i = 255 x (i / 255)^gamma_factor, rounded; a factor of 0 or
// less gives the identity. A channel without a table is left without one.
void ws2811_set_custom_gamma_factor(ws2811_t *ws2811, double gamma_factor);

#ifdef __cplusplus
}
#endif
