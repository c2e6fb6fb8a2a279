/*
 * Vets the record's pins and switches PWM0_GPIO over to the PWM through its function-select
 * register.
 */
#include "pwm_gpio.h"
#include "pwm_registers.h"
#include "strip_record.h"

// Ten pins share a register, so pin 12 falls in the second, 4 bytes after GPFSEL0.
static_assert(Gpio_Fsel_Register(PWM0_GPIO) == GPIO_GPFSEL0 + 4, "GPIO 12 is in GPFSEL1");

volatile uint32_t &Pwm_Gpio_Fsel(Pwm_Strip &strip) {
    return strip.gpio[Reg(Gpio_Fsel_Register(PWM0_GPIO))];
}

ws2811_return_t Pwm_Gpio_Check(const ws2811_t &ws2811) {
    for (int i = 0; i < RPI_PWM_CHANNELS; ++i) {
        const ws2811_channel_t &channel = ws2811.channel[i];
        // A channel without LEDs passes whatever its pin.
        if (channel.count > 0 && (i != 0 || channel.gpionum != PWM0_GPIO)) {
            Strip_Say_Illegal_Gpio(channel, i);
            return WS2811_ERROR_ILLEGAL_GPIO;
        }
    }
    return WS2811_SUCCESS;
}

void Pwm_Gpio_To_Pwm(Pwm_Strip &strip) {
    volatile uint32_t &fsel = Pwm_Gpio_Fsel(strip);
    fsel = (fsel & ~PWM_GPIO_FIELD_MASK) | PWM_GPIO_FIELD_VALUE;
}
