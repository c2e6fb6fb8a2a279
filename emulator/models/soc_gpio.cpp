// GPIO function select: GPIO 12's function is the strip's, every other pin's
// stays as the firmware set it.
#include "soc_parts.h"

#include <string>

uint32_t soc_parts::Gpio_Fsel(Soc_Model &model, int pin) {
    const uint32_t word = Reg(model, GPIO_OFFSET + Gpio_Fsel_Register(pin)).load();
    return (word >> Gpio_Fsel_Shift(pin)) & GPIO_FSEL_MASK;
}

// The program may change GPIO 12's function alone: a change to any other
// pin's is a fault.
void soc_parts::Step_Gpio(Soc_Model &model) {
    const uint32_t strip_register = Gpio_Fsel_Register(PWM0_GPIO) / 4;
    const uint32_t strip_bits = GPIO_FSEL_MASK << Gpio_Fsel_Shift(PWM0_GPIO);
    for (uint32_t i = 0; i < model.gpfsel_power_on.size(); ++i) {
        uint32_t word = Reg(model, GPIO_OFFSET + GPIO_GPFSEL0 + 4 * i).load();
        uint32_t power_on = model.gpfsel_power_on[i];
        if (i == strip_register) {
            word &= ~strip_bits;
            power_on &= ~strip_bits;
        }
        if (word != power_on) {
            Fault(model, Soc_Fault_Kind::Gpio_Disturbed,
                  "GPFSEL" + std::to_string(i) + " " + Hex(word) + ", was " + Hex(power_on));
        }
    }
}
