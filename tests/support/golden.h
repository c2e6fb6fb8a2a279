// What the cooling board must show, written out byte by byte from the
// PCA9685 datasheet, the board's wiring and its five levels, and never
// computed by a copy of the program's code. The unit tests and the
// end-to-end tests judge against these values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

struct Register_Write {
    uint8_t reg;
    uint8_t value;
    bool operator==(const Register_Write &) const = default;
};

// A channel's four registers LEDn_ON_L, LEDn_ON_H, LEDn_OFF_L, LEDn_OFF_H.
using Channel_Bytes = std::array<uint8_t, 4>;

// What one segment of the indicator bar shows; Other is a setting no
// pattern uses.
enum class Segment { Off, Dimmed, On, Other };
using Bar = std::array<Segment, 4>; // channels 3, 4, 5, 6

// The fan board as it shows after a cycle.
struct Fan_Board {
    uint16_t fan_ticks_on;             // of each 4096-tick period, on channel 7
    Bar bar;                           // channels 3 to 6
    std::array<uint8_t, 20> registers; // 18 (LED3_ON_L) to 37 (LED7_OFF_H)
    bool operator==(const Fan_Board &) const = default;
};

// One LED's bytes on the strip's wire: green, blue, red.
using Pin = std::array<uint8_t, 3>;
using Pin_Frame = std::array<Pin, 6>;
using Colours = std::array<uint32_t, 6>; // colour words 0x00RRGGBB, LED 0 first

struct Fan_Setting {
    int32_t speed;
    uint16_t off; // on from tick 0 for this many ticks of 4096
    Channel_Bytes bytes;
};

struct Level {
    int32_t speed;
    const char *speed_line;
    Fan_Board board;
    std::optional<uint32_t> colour; // on all six LEDs; none: random colours
    std::optional<Pin> pin;         // that colour on the wire at brightness 200
};

namespace golden {

// The PCA9685 at 7-bit address 0x7F, and its registers.
inline constexpr int PCA9685_ADDRESS = 0x7F;
inline constexpr uint8_t MODE1 = 0x00;
inline constexpr uint8_t MODE2 = 0x01;
inline constexpr uint8_t PRE_SCALE = 0xFE;
inline constexpr uint8_t LED0_ON_L = 6;
inline constexpr uint8_t LED3_ON_L = 18;
inline constexpr uint8_t LED4_ON_L = 22;
inline constexpr uint8_t LED5_ON_L = 26;
inline constexpr uint8_t LED6_ON_L = 30;
inline constexpr uint8_t LED7_ON_L = 34;
inline constexpr uint8_t LED15_ON_L = 66;
inline constexpr uint8_t LED15_OFF_H = 69;

// The board's wiring.
inline constexpr int FAN_CHANNEL = 7;
inline constexpr std::array<int, 4> BAR_CHANNELS{3, 4, 5, 6};

// Start-up at 100 Hz when MODE1 reads back 0x00: the bytes written, in this
// order. The one read, of MODE1, comes after the first write and the 200 us
// pause after the fourth.
inline constexpr std::array<Register_Write, 6> START_UP_WRITES{{
    {MODE1, 0x00},
    {MODE1, 0x10},
    {PRE_SCALE, 60},
    {MODE1, 0x00},
    {MODE1, 0x80},
    {MODE2, 0x04},
}};
inline constexpr unsigned START_UP_PAUSE_US = 200;
// 25 MHz / (4096 x (60 + 1)), to within 0.005 Hz.
inline constexpr double PWM_HZ = 100.06;

inline constexpr Channel_Bytes HELD_OFF{0x00, 0x00, 0x00, 0x10}; // (0, 4096): the full-off flag
inline constexpr Channel_Bytes HELD_ON{0x00, 0x10, 0x00, 0x00};  // (4096, 0): the full-on flag
inline constexpr Channel_Bytes DIMMED{0x00, 0x00, 0x80, 0x0F};   // (0, 3968)
inline constexpr uint16_t DIMMED_TICKS = 3968;

inline constexpr Fan_Setting FAN_0{0, 1023, {0x00, 0x00, 0xFF, 0x03}};
inline constexpr Fan_Setting FAN_40{40, 2252, {0x00, 0x00, 0xCC, 0x08}};
inline constexpr Fan_Setting FAN_50{50, 2559, {0x00, 0x00, 0xFF, 0x09}};
inline constexpr Fan_Setting FAN_60{60, 2866, {0x00, 0x00, 0x32, 0x0B}};
inline constexpr Fan_Setting FAN_75{75, 3327, {0x00, 0x00, 0xFF, 0x0C}};
inline constexpr Fan_Setting FAN_90{90, 3788, {0x00, 0x00, 0xCC, 0x0E}};
inline constexpr Fan_Setting FAN_100{100, 4095, {0x00, 0x00, 0xFF, 0x0F}};

// Registers 18 to 37: the bar's channels 3 to 6, then the fan's channel 7.
constexpr std::array<uint8_t, 20> Registers_18_To_37(const std::array<Channel_Bytes, 4> &bar,
                                                     const Channel_Bytes &fan) {
    std::array<uint8_t, 20> bytes{};
    for (size_t i = 0; i < 16; ++i) {
        bytes[i] = bar[i / 4][i % 4];
    }
    for (size_t i = 0; i < 4; ++i) {
        bytes[16 + i] = fan[i];
    }
    return bytes;
}

constexpr Segment OFF = Segment::Off;
constexpr Segment DIM = Segment::Dimmed;
constexpr Segment ON = Segment::On;

// The five cooling levels, from cool to hot.
inline constexpr std::array<Level, 5> LEVELS{{
    {40,
     "speed:40 %",
     {2252,
      {OFF, DIM, ON, ON},
      Registers_18_To_37({HELD_OFF, DIMMED, HELD_ON, HELD_ON}, FAN_40.bytes)},
     std::nullopt,
     std::nullopt},
    {50,
     "speed:50 %",
     {2559,
      {OFF, OFF, ON, ON},
      Registers_18_To_37({HELD_OFF, HELD_OFF, HELD_ON, HELD_ON}, FAN_50.bytes)},
     0xFF7F00, // orange
     Pin{99, 0, 200}},
    {75,
     "speed:75 %",
     {3327,
      {OFF, OFF, OFF, ON},
      Registers_18_To_37({HELD_OFF, HELD_OFF, HELD_OFF, HELD_ON}, FAN_75.bytes)},
     0x00FF00, // green
     Pin{200, 0, 0}},
    {90,
     "speed:90 %",
     {3788,
      {OFF, OFF, OFF, DIM},
      Registers_18_To_37({HELD_OFF, HELD_OFF, HELD_OFF, DIMMED}, FAN_90.bytes)},
     0x007FFF, // azure
     Pin{99, 200, 0}},
    {100,
     "speed:100 %",
     {4095,
      {OFF, OFF, OFF, OFF},
      Registers_18_To_37({HELD_OFF, HELD_OFF, HELD_OFF, HELD_OFF}, FAN_100.bytes)},
     0x0000FF, // blue
     Pin{0, 200, 0}},
}};

// glibc's rand() when never seeded, as after srand(1): its first value, the
// coolest level's first four frames (18 draws each, red, green, blue for LED
// 0 first) as colour words and as bytes on the wire, and the 37th draw,
// which follows the first two frames.
inline constexpr int FIRST_RAND = 1804289383;
inline constexpr int RAND_AFTER_TWO_FRAMES = 1059961393;

inline constexpr std::array<Colours, 4> RANDOM_COLOURS{{
    {0x67C669, 0x7351FF, 0x4AEC29, 0xCDBAAB, 0xF2FBE3, 0x467CC2},
    {0x54F81B, 0xE8E78D, 0x765A2E, 0x63339F, 0xC99A66, 0x320DB7},
    {0x3158A3, 0x5A255D, 0x051758, 0xE95ED4, 0xABB2CD, 0xC69BB4},
    {0x54110E, 0x827441, 0x213DDC, 0x8770E9, 0x3EA141, 0xE1FC67},
}};

inline constexpr std::array<Pin_Frame, 4> RANDOM_PINS{{
    {{{155, 82, 80},
      {63, 200, 90},
      {185, 32, 58},
      {146, 134, 160},
      {197, 178, 190},
      {97, 152, 54}}},
    {{{194, 21, 65}, {181, 110, 182}, {70, 36, 92}, {40, 124, 77}, {120, 80, 157}, {10, 143, 39}}},
    {{{69, 127, 38}, {29, 73, 70}, {18, 69, 3}, {73, 166, 182}, {139, 160, 134}, {121, 141, 155}}},
    {{{13, 10, 65}, {91, 51, 102}, {47, 172, 25}, {87, 182, 105}, {126, 51, 48}, {197, 80, 176}}},
}};

} // namespace golden
