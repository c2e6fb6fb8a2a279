/*
 * Checks how a Raspberry Pi revision code is read out of a cpuinfo text and how that code is
 * decoded into board facts. Text rows go through a temporary file into Pi_Read_Revision, which
 * must give the exact code or nullopt; board rows pass code numbers straight to the decoders, so a
 * parser fault and a decoder fault show up in different tests. The parameterised suites pair a
 * struct of input and expected results with one test body, and the instantiation tables supply the
 * rows. Further cases place the revision line before, at and past the 64 KiB read limit, where a
 * single byte changes the expected result.
 */
#include "pi_board.h"

#include "temp_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// One file content and the code expected from it, with nullopt where no code may be reported. The
// text is a std::string because one row holds NUL bytes, which would end a C string early.
struct Text_Case {
    // Becomes the last part of the test's name, so it must be unique within its table and hold
    // only letters, digits and underscores, as GoogleTest demands.
    const char *name;
    std::string text;
    std::optional<uint32_t> revision;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the struct. Without it a failing row would be shown as raw bytes.
void PrintTo(const Text_Case &c, std::ostream *os) {
    *os << c.name;
}

// Needs no set-up of its own; it exists to tie the test body to two tables, the general texts and
// the 64 KiB edge cases.
class PiReadRevisionText : public ::testing::TestWithParam<Text_Case> {};

// Comparing the whole optional tests both outcomes in one line: a wrong code fails, and so does a
// code where nullopt is expected.
TEST_P(PiReadRevisionText, TakesOnlyAWholeRevisionLine) {
    const Temp_File cpuinfo(GetParam().text);
    EXPECT_EQ(Pi_Read_Revision(cpuinfo.Path()), GetParam().revision);
}

// The revision line stands after a blank line and between other keys, so a reader that stops at
// the first blank line, or looks only at the first or last line, fails this row.
const std::string PI_5_CPUINFO = "processor\t: 0\nBogoMIPS\t: 108.00\nFeatures\t: fp asimd\n\n"
                                 "Revision\t: d04170\nSerial\t\t: 8c2b1a7e2f3d4c5b\n"
                                 "Model\t\t: Raspberry Pi 5 Model B Rev 1.0\n";

// The rejected values include forms that strtoul in base 16 would accept, such as "-1" and
// "0x0002", so a bare call to it is not enough. Nine digits do not fit 32 bits: 0x100a02082 cut to
// its low 32 bits would be 0xa02082, a valid Pi 3 code. A first line with a longer key must be
// passed over without ending the search, while the first real revision line wins over a later one.
INSTANTIATE_TEST_SUITE_P(
    Texts, PiReadRevisionText,
    ::testing::Values(
        Text_Case{"Pi5", PI_5_CPUINFO, 0xd04170},
        Text_Case{"Pi1WithHardwareLine", "Hardware\t: BCM2835\nRevision\t: 000e\n", 0x000e},
        Text_Case{"UpperCaseDigits", "Revision\t: A02082\n", 0xa02082},
        Text_Case{"NoNewlineAtTheEnd", "Revision : c03114", 0xc03114},
        Text_Case{"BlanksAroundTheColon", "Revision   \t:\t  0002  \n", 0x0002},
        Text_Case{"FirstRevisionLineCounts", "Revision\t: 0003\nRevision\t: d04170\n", 0x0003},
        Text_Case{"Pc", "processor\t: 0\nmodel name\t: x86\n", std::nullopt},
        Text_Case{"Empty", "", std::nullopt},
        Text_Case{"LongerKey", "RevisionXYZ\t: d04170\n", std::nullopt},
        Text_Case{"LongerKeyThenTheRealOne", "RevisionXYZ\t: 0002\nRevision\t: c03114\n", 0xc03114},
        Text_Case{"KeyNotAtTheLineStart", "CPU Revision\t: 0002\n", std::nullopt},
        Text_Case{"LowerCaseKey", "revision\t: 0002\n", std::nullopt},
        Text_Case{"NoColon", "Revision 0002\n", std::nullopt},
        Text_Case{"NoDigits", "Revision\t: zz\n", std::nullopt},
        Text_Case{"NoValue", "Revision\t:\n", std::nullopt},
        Text_Case{"DigitsThenText", "Revision\t: 0002 (Model B)\n", std::nullopt},
        Text_Case{"MinusSign", "Revision\t: -1\n", std::nullopt},
        Text_Case{"HexPrefix", "Revision\t: 0x0002\n", std::nullopt},
        Text_Case{"NineDigits", "Revision\t: 100a02082\n", std::nullopt},
        // Read in 255-byte pieces, the second piece of this line would pass for
        // a line of its own.
        Text_Case{"InsideALongLine",
                  "Features\t: " + std::string(255 - 11, 'x') + "Revision\t: 0002\n", std::nullopt},
        Text_Case{"AfterALongLine",
                  "Features\t: " + std::string(5000, 'x') + "\nRevision\t: a02082\n", 0xa02082},
        Text_Case{"NulBytesBeforeIt", std::string(100, '\0') + "\nRevision\t: a02082\n", 0xa02082}),
    [](const auto &info) { return std::string(info.param.name); });

// size bytes that end in last, after lines of filler.
std::string Ending_At(size_t size, const std::string &last) {
    // The 1 taken off is for the newline, so the result is exactly size bytes: for 65536 and a
    // 17-byte last line, 65518 filler bytes + 1 + 17. size must be greater than last.size(), or
    // the unsigned subtraction wraps round to a huge length.
    return std::string(size - last.size() - 1, '#') + "\n" + last;
}

// The edge rows are placed by byte count from this value, so it has to change together with the
// limit in Pi_Read_Revision.
constexpr size_t LIMIT = 64 * 1024;
// 17 bytes with no newline, so that each row can choose what follows the last digit.
const std::string REVISION_LINE = "Revision\t: d04170";

// The last line within 64 KiB counts when it is whole there: the file ends,
// or the next byte is its newline. Cut at the edge, "Revision\t: d0417" would
// read as another code.
INSTANTIATE_TEST_SUITE_P(
    AtThe64KiBEdge, PiReadRevisionText,
    ::testing::Values(
        Text_Case{"EndsAtTheEdgeWithoutNewline", Ending_At(LIMIT, REVISION_LINE), 0xd04170},
        Text_Case{"NewlineJustPastTheEdge", Ending_At(LIMIT, REVISION_LINE) + "\n", 0xd04170},
        Text_Case{"NewlineJustPastTheEdgeThenMore",
                  Ending_At(LIMIT, REVISION_LINE) + "\nSerial\t\t: 8c2b1a7e\n", 0xd04170},
        Text_Case{"OneByteShortWithoutNewline", Ending_At(LIMIT - 1, REVISION_LINE), 0xd04170},
        Text_Case{"NewlineAtTheEdge", Ending_At(LIMIT - 1, REVISION_LINE) + "\n", 0xd04170},
        Text_Case{"NewlineAtTheEdgeThenMore", Ending_At(LIMIT - 1, REVISION_LINE) + "\nSerial",
                  0xd04170},
        Text_Case{"CrossesTheEdgeByOneByte", Ending_At(LIMIT, "Revision\t: d0417") + "0\n",
                  std::nullopt},
        Text_Case{"CrossesTheEdgeAndEndsWithoutNewline",
                  Ending_At(LIMIT, "Revision\t: d0417") + "0", std::nullopt},
        Text_Case{"StartsJustPastTheEdge", Ending_At(LIMIT, "") + REVISION_LINE, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// 64 KiB are read at the most: a line beyond them is not looked at, nor is
// the beginning of a line that the limit cuts.
TEST(PiReadRevision, ReadsTheFirst64KiBAtTheMost) {
    // Gives exactly size bytes including the newline, so whatever is appended starts a new line at
    // offset size.
    const auto lines_of = [](size_t size) { return std::string(size - 1, '#') + "\n"; };
    const Temp_File beyond(lines_of(LIMIT) + "Revision\t: c03114\n");
    // The revision line starts at offset 65536, the first byte past the limit.
    EXPECT_EQ(Pi_Read_Revision(beyond.Path()), std::nullopt);
    // "Revision\t: d04" lies within the limit, "170\n" beyond it.
    const Temp_File cut(lines_of(LIMIT - 14) + "Revision\t: d04170\n");
    // Taking the part that was read would give 0xd04, a wrong code rather than none.
    EXPECT_EQ(Pi_Read_Revision(cut.Path()), std::nullopt);
    // The line's newline is the limit's last byte.
    const Temp_File within(lines_of(LIMIT - 16) + "Revision\t: 0002\n");
    // The line is 16 bytes with its newline, so it fills offsets 65520 to 65535.
    EXPECT_EQ(Pi_Read_Revision(within.Path()), 0x0002u);
}

// /dev/zero never reports an end of file and never holds a newline, so neither can stop the read;
// only the size limit does. Without it this test would hang.
TEST(PiReadRevision, EndlessFileEndsTheRead) {
    EXPECT_EQ(Pi_Read_Revision("/dev/zero"), std::nullopt);
}

// A file that can't be opened gives the same nullopt as a text without a revision line, so a
// caller can't tell the two apart.
TEST(PiReadRevision, MissingFileIsNoBoard) {
    EXPECT_EQ(Pi_Read_Revision("/nonexistent/cpuinfo"), std::nullopt);
}

// The four flags are in the order of the Y and N columns in the table below. They are filled by
// position, so swapping two of them would compile and silently change what each row expects.
struct Board_Case {
    const char *name;
    uint32_t revision;
    bool known, pi5, header_26_pin, i2c_bus_0;
};

void PrintTo(const Board_Case &c, std::ostream *os) {
    *os << c.name;
}

class PiBoardDecode : public ::testing::TestWithParam<Board_Case> {};

// EXPECT rather than ASSERT lets all four decoders report on a row even when the first one
// disagrees.
TEST_P(PiBoardDecode, Fields) {
    const Board_Case &c = GetParam();
    EXPECT_EQ(Pi_Known_Revision(c.revision), c.known);
    EXPECT_EQ(Pi_Is_Pi5(c.revision), c.pi5);
    // This answer does not depend on the code being known: 0x0000 and 0x0001 are expected to be
    // unknown and still give true, while the unknown 0x0016 gives false.
    EXPECT_EQ(Pi_Has_26_Pin_Header(c.revision), c.header_26_pin);
    // True only for codes 2 and 3, with or without bit 24. 0x900002 and 0x10002 end in the same
    // digit and must give false, so a test of the low digits alone is not enough.
    EXPECT_EQ(Pi_Header_I2C_On_Bus_0(c.revision), c.i2c_bus_0);
}

// known, Pi 5, 26-pin header, header I2C on bus 0
constexpr bool Y = true;
constexpr bool N = false;

// Bit 23 marks a new-style code, in which bits 12 to 15 hold the processor and bits 4 to 11 the
// type: 0xd04170 has processor 4 and type 0x17. The flag bits above must not disturb this, so
// 0x2d04170 has to decode like 0xd04170.
INSTANTIATE_TEST_SUITE_P(
    Revisions, PiBoardDecode,
    ::testing::Values(
        // Old-style codes: the first Model B, with bus 0; then 26 pins on bus 1.
        Board_Case{"B1Dot0Code0002", 0x0002, Y, N, Y, Y},
        Board_Case{"B1Dot0Code0003", 0x0003, Y, N, Y, Y},
        Board_Case{"B2Dot0Code0004", 0x0004, Y, N, Y, N},
        Board_Case{"B2Dot0Code0005", 0x0005, Y, N, Y, N},
        Board_Case{"B2Dot0Code0006", 0x0006, Y, N, Y, N},
        Board_Case{"ACode0007", 0x0007, Y, N, Y, N}, Board_Case{"ACode0008", 0x0008, Y, N, Y, N},
        Board_Case{"ACode0009", 0x0009, Y, N, Y, N},
        Board_Case{"BWith512MBCode000D", 0x000d, Y, N, Y, N},
        Board_Case{"BWith512MBCode000E", 0x000e, Y, N, Y, N},
        Board_Case{"BWith512MBCode000F", 0x000f, Y, N, Y, N},
        // 40 pins from the B+ on.
        Board_Case{"BPlusCode0010", 0x0010, Y, N, N, N},
        Board_Case{"CM1Code0011", 0x0011, Y, N, N, N},
        Board_Case{"APlusCode0012", 0x0012, Y, N, N, N},
        Board_Case{"BPlusCode0013", 0x0013, Y, N, N, N},
        Board_Case{"CM1Code0014", 0x0014, Y, N, N, N},
        Board_Case{"APlusCode0015", 0x0015, Y, N, N, N},
        // Overvolted: bit 24 set on an old-style code.
        Board_Case{"B1Dot0Overvolted", 0x1000002, Y, N, Y, Y},
        Board_Case{"B1Dot0OvervoltedCode0003", 0x1000003, Y, N, Y, Y},
        Board_Case{"B2Dot0Overvolted", 0x100000e, Y, N, Y, N},
        Board_Case{"BPlusOvervolted", 0x1000010, Y, N, N, N},
        // New-style codes.
        Board_Case{"APlusCode900021", 0x900021, Y, N, N, N},
        Board_Case{"BPlusCode900032", 0x900032, Y, N, N, N},
        Board_Case{"CM1Code900061", 0x900061, Y, N, N, N},
        Board_Case{"ZeroCode900092", 0x900092, Y, N, N, N},
        Board_Case{"ZeroCode900093", 0x900093, Y, N, N, N},
        Board_Case{"ZeroWCode9000C1", 0x9000c1, Y, N, N, N},
        Board_Case{"ZeroEmbestCode920093", 0x920093, Y, N, N, N},
        Board_Case{"Pi2CodeA01040", 0xa01040, Y, N, N, N},
        Board_Case{"Pi2CodeA01041", 0xa01041, Y, N, N, N},
        Board_Case{"Pi2EmbestCodeA21041", 0xa21041, Y, N, N, N},
        Board_Case{"Pi2BCM2837CodeA22042", 0xa22042, Y, N, N, N},
        Board_Case{"Pi3CodeA02082", 0xa02082, Y, N, N, N},
        Board_Case{"Pi3EmbestCodeA22082", 0xa22082, Y, N, N, N},
        Board_Case{"Pi3StadiumCodeA52082", 0xa52082, Y, N, N, N},
        Board_Case{"Pi3APlusCode9020E0", 0x9020e0, Y, N, N, N},
        Board_Case{"Pi3BPlusCodeA020D3", 0xa020d3, Y, N, N, N},
        Board_Case{"CM3CodeA020A0", 0xa020a0, Y, N, N, N},
        Board_Case{"CM3PlusCodeA02100", 0xa02100, Y, N, N, N},
        Board_Case{"Zero2WCode902120", 0x902120, Y, N, N, N},
        Board_Case{"Pi4With1GBCodeA03111", 0xa03111, Y, N, N, N},
        Board_Case{"Pi4With2GBCodeB03115", 0xb03115, Y, N, N, N},
        Board_Case{"Pi4With4GBCodeC03114", 0xc03114, Y, N, N, N},
        Board_Case{"Pi4With8GBCodeD03115", 0xd03115, Y, N, N, N},
        Board_Case{"Pi400CodeC03130", 0xc03130, Y, N, N, N},
        Board_Case{"CM4CodeA03140", 0xa03140, Y, N, N, N},
        Board_Case{"CM4With8GBCodeD03140", 0xd03140, Y, N, N, N},
        Board_Case{"Pi5With4GBCodeC04170", 0xc04170, Y, Y, N, N},
        Board_Case{"Pi5With8GBCodeD04170", 0xd04170, Y, Y, N, N},
        Board_Case{"Pi5With2GBSteppingD0CodeB04171", 0xb04171, Y, Y, N, N},
        Board_Case{"Pi5With16GBCodeE04171", 0xe04171, Y, Y, N, N},
        Board_Case{"Pi500CodeD04190", 0xd04190, Y, Y, N, N},
        Board_Case{"CM5CodeD04180", 0xd04180, Y, Y, N, N},
        // Warranty voided (bit 25) and overvoltage and OTP locks (bits 29 to 31).
        Board_Case{"Pi3WarrantyVoid", 0x2a02082, Y, N, N, N},
        Board_Case{"Pi4WarrantyVoid", 0x2c03114, Y, N, N, N},
        Board_Case{"Pi5WarrantyVoid", 0x2d04170, Y, Y, N, N},
        Board_Case{"Pi4OvervoltageLocked", 0x80c03114, Y, N, N, N},
        // New-style codes whose low digits look like the first Model B's.
        Board_Case{"NewStyleCode900002", 0x900002, Y, N, N, N},
        Board_Case{"NewStyleCode800003", 0x800003, Y, N, N, N},
        // Codes no board has.
        Board_Case{"Zero", 0x0000, N, N, Y, N}, Board_Case{"OldStyleCode0016", 0x0016, N, N, N, N},
        Board_Case{"OldStyleCode0001", 0x0001, N, N, Y, N},
        Board_Case{"OldStyleHighBitsCode10002", 0x10002, N, N, N, N}),
    [](const auto &info) { return std::string(info.param.name); });

// The SoC (processor field, every old-style board a BCM2835) and the name
// the strip layer's board record gives.
struct Name_Case {
    uint32_t revision;
    // Digit four from the right in a new-style code, so 0xa22042 gives 2. Old-style codes have no
    // such field and expect 0.
    uint32_t processor;
    const char *model;
};

// The two Pi 2 rows share a name but differ in processor, 1 and 2, so neither answer can be
// derived from the other. The last row has type 0x0f and expects the general name instead of a
// null pointer, while its processor is still decoded.
TEST(PiModelName, SocAndNameOfEachKindOfCode) {
    for (const Name_Case &c : {
             Name_Case{0x0002, 0, "Raspberry Pi Model B"},
             Name_Case{0x0008, 0, "Raspberry Pi Model A"},
             Name_Case{0x1000010, 0, "Raspberry Pi Model B+"},
             Name_Case{0x0014, 0, "Raspberry Pi Compute Module 1"},
             Name_Case{0x0015, 0, "Raspberry Pi Model A+"},
             Name_Case{0x900093, 0, "Raspberry Pi Zero"},
             Name_Case{0xa01041, 1, "Raspberry Pi 2 Model B"},
             Name_Case{0xa22042, 2, "Raspberry Pi 2 Model B"},
             Name_Case{0xa02082, 2, "Raspberry Pi 3 Model B"},
             Name_Case{0x902120, 2, "Raspberry Pi Zero 2 W"},
             Name_Case{0xc03114, 3, "Raspberry Pi 4 Model B"},
             Name_Case{0xc03130, 3, "Raspberry Pi 400"},
             Name_Case{0xa03140, 3, "Raspberry Pi Compute Module 4"},
             Name_Case{0xd04170, 4, "Raspberry Pi 5"}, Name_Case{0xd04190, 4, "Raspberry Pi 500"},
             Name_Case{0xa020f0, 2, "Raspberry Pi"}, // a type no board has
         }) {
        // All rows run in one test, so the trace is what tells which row failed.
        SCOPED_TRACE(c.model);
        EXPECT_EQ(Pi_Soc_Processor(c.revision), c.processor);
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(Pi_Model_Name(c.revision), c.model);
    }
}

} // namespace
