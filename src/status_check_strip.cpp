/*
 * Checks what the LED strip needs from the system. Run_Check calls Check_Audio and Check_Dma for
 * boards that drive the strip with PWM and DMA, and Check_Leds0 for a Pi 5, where an overlay
 * drives it. They find their facts by listing folders by prefix and reading the files inside, and
 * each says one line and returns.
 */
#include "status_check_lines.h"

#include <array>
#include <cstring>

namespace {

// The strip's DMA channel on a Pi 1 to 4, and its pin and length.
constexpr uint32_t STRIP_DMA_CHANNEL = 10;
// The pin and the length are also written out as text in Check_Leds0's overlay_line and in its
// messages, so a change here must be made there too.
constexpr uint32_t STRIP_GPIO = 12;
constexpr uint32_t STRIP_LEDS = 6;

} // namespace

// The bcm2835 driver's analogue card is "Headphones", "ALSA" on older
// kernels; it drives the PWM the strip needs.
void Check_Audio(Check &check) {
    // A missing sound folder gives an empty list, which ends in the ok line: no card, no conflict.
    const Folder_Names cards = List_Folder(check.paths.sound_cards, "card");
    for (size_t i = 0; i < cards.count; ++i) {
        const char *name = cards.names[i].data();
        const Path_Text card = Join(check.paths.sound_cards, name);
        const std::optional<Line_Text> id =
            Read_First_Line(Join(card.text.data(), "id").text.data());
        if (id && (std::strcmp(id->text.data(), "Headphones") == 0 ||
                   std::strcmp(id->text.data(), "ALSA") == 0)) {
            Say_Problem(check, "audio",
                        "%s (%s) is the analogue audio, which takes the PWM the strip needs: add "
                        "dtparam=audio=off to /boot/firmware/config.txt (install-on-pi.sh does), "
                        "then reboot",
                        name, id->text.data());
            return;
        }
    }
    Say_Ok("audio", "no analogue audio card");
}

// The kernel's DMA engine hands out the channels of its mask. Its node is
// "dma@7e007000", or "dma-controller@7e007000" in trees that follow the
// bindings' generic names.
void Check_Dma(Check &check) {
    const Path_Text soc = Join(check.paths.device_tree, "soc");
    const Folder_Names nodes = List_Folder(soc.text.data(), "dma");
    for (size_t i = 0; i < nodes.count; ++i) {
        const char *name = nodes.names[i].data();
        // The prefix "dma" also lets in other entries, such as a dma-ranges property, so the name
        // is compared up to its @. The lengths 4 and 15 are those of the two prefixes.
        if (std::strncmp(name, "dma@", 4) != 0 && std::strncmp(name, "dma-controller@", 15) != 0) {
            continue;
        }
        const Path_Text node = Join(soc.text.data(), name);
        const std::optional<uint32_t> mask =
            Read_Cell(Join(node.text.data(), "brcm,dma-channel-mask").text.data());
        // A controller without a mask settles nothing, so the next node is tried. If none has one,
        // the loop ends in the problem below.
        if (!mask) {
            continue;
        }
        // The shift binds tighter than &, so this tests bit 10, 0x0400. A mask of 0x7F35 has it,
        // and the kernel may hand the channel out; 0x7B35 does not.
        if ((*mask & 1u << STRIP_DMA_CHANNEL) != 0) {
            Say_Problem(check, "dma",
                        "channel %u, the strip's, is in the kernel's brcm,dma-channel-mask 0x%04X "
                        "(/soc/%s): the kernel may give it to a driver while the strip uses it; "
                        "troubleshooting.md, \"DMA channel 10\", says how to take it out",
                        STRIP_DMA_CHANNEL, *mask, name);
        } else {
            Say_Ok("dma", "channel %u is outside the kernel's brcm,dma-channel-mask 0x%04X",
                   STRIP_DMA_CHANNEL, *mask);
        }
        // The first controller with a mask decides, so one line is said even if the tree has more.
        return;
    }
    Say_Problem(check, "dma",
                "no DMA controller with a brcm,dma-channel-mask in the device tree: the strip's "
                "channel %u cannot be checked; use Raspberry Pi OS's kernel",
                STRIP_DMA_CHANNEL);
}

// The ws2812-pio overlay's node, "ws2812_pio@0": leds-gpios holds the GPIO
// controller's phandle, the pin and its flags.
void Check_Leds0(Check &check) {
    const Path_Text leds0 = Join(check.paths.dev, "leds0");
    const char *overlay_line = "dtoverlay=ws2812-pio,gpio=12,num_leds=6 to "
                               "/boot/firmware/config.txt (install-on-pi.sh does), then reboot";
    // Without the device there is nothing to compare, so the tree is read only once it exists.
    if (!Exists(leds0.text.data())) {
        Say_Problem(check, "leds0", "no %s: add %s", leds0.text.data(), overlay_line);
        return;
    }
    const Folder_Names nodes = List_Folder(check.paths.device_tree, "ws2812");
    std::optional<uint32_t> gpio;
    std::optional<uint32_t> leds;
    // Stops at the first node on the right pin; an empty gpio is unequal to STRIP_GPIO, so an
    // unreadable node does not stop it. With nodes on pins 18 and 12 the second one counts. If
    // none is on pin 12, the last node's values remain and are the ones reported.
    for (size_t i = 0; i < nodes.count && gpio != STRIP_GPIO; ++i) {
        const Path_Text node = Join(check.paths.device_tree, nodes.names[i].data());
        // Cell 0 is the phandle, so the pin is read at index 1. Both values come from the same
        // node in each pass and so are never mixed between two overlays.
        gpio = Read_Cell(Join(node.text.data(), "leds-gpios").text.data(), 1);
        leds = Read_Cell(Join(node.text.data(), "num-leds").text.data());
    }
    // Also covers an empty listing, where neither was ever set. It must come before the
    // comparisons below, which read both values.
    if (!gpio || !leds) {
        Say_Problem(check, "leds0",
                    "%s is there, but no ws2812-pio node in the device tree: add %s",
                    leds0.text.data(), overlay_line);
    } else if (*gpio != STRIP_GPIO) {
        Say_Problem(check, "leds0",
                    "the ws2812-pio overlay drives GPIO %u, not %u: give its line gpio=12, then "
                    "reboot",
                    *gpio, STRIP_GPIO);
    } else if (*leds != STRIP_LEDS) {
        Say_Problem(check, "leds0",
                    "the ws2812-pio overlay drives %u LEDs, not %u: give its line num_leds=6, "
                    "then reboot",
                    *leds, STRIP_LEDS);
    } else {
        Say_Ok("leds0", "%s, %u LEDs on GPIO %u", leds0.text.data(), STRIP_LEDS, STRIP_GPIO);
    }
}
