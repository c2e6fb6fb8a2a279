#include "pi_board.h"

#include "temp_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

TEST(Pi_Board, ReadsTheRevisionLine) {
    const Temp_File pi5("processor\t: 0\nBogoMIPS\t: 108.00\n\n"
                        "Hardware\t: BCM2835\nRevision\t: d04170\nSerial\t: 1\n");
    const Temp_File pc("processor\t: 0\nmodel name\t: x86\n");
    const Temp_File junk("Revision\t: zz\n");
    EXPECT_EQ(Pi_Read_Revision(pi5.Path()), 0xd04170u);
    EXPECT_EQ(Pi_Read_Revision(pc.Path()), std::nullopt);
    EXPECT_EQ(Pi_Read_Revision(junk.Path()), std::nullopt);
    EXPECT_EQ(Pi_Read_Revision("/nonexistent/cpuinfo"), std::nullopt);
}

struct Board_Case {
    uint32_t revision;
    bool known, pi5, header_26_pin, i2c_bus_0;
};

void PrintTo(const Board_Case &c, std::ostream *os) {
    *os << std::hex << c.revision;
}

class Pi_Board_Decode : public ::testing::TestWithParam<Board_Case> {};

TEST_P(Pi_Board_Decode, Fields) {
    const Board_Case &c = GetParam();
    EXPECT_EQ(Pi_Known_Revision(c.revision), c.known);
    EXPECT_EQ(Pi_Is_Pi5(c.revision), c.pi5);
    EXPECT_EQ(Pi_Has_26_Pin_Header(c.revision), c.header_26_pin);
    EXPECT_EQ(Pi_Header_I2C_On_Bus_0(c.revision), c.i2c_bus_0);
}

INSTANTIATE_TEST_SUITE_P(Revisions, Pi_Board_Decode,
                         ::testing::Values(Board_Case{0xd04170, true, true, false, false},  // Pi 5
                                           Board_Case{0xc03114, true, false, false, false}, // Pi 4
                                           Board_Case{0xa02082, true, false, false, false}, // Pi 3
                                           Board_Case{0x0002, true, false, true, true}, // B rev 1
                                           Board_Case{0x1000003, true, false, true, true}, // voided
                                           Board_Case{0x000e, true, false, true, false},  // B rev 2
                                           Board_Case{0x0010, true, false, false, false}, // B+
                                           Board_Case{0x0000, false, false, true, false},
                                           Board_Case{0x0016, false, false, false, false}),
                         [](const auto &info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "rev%06x", info.param.revision);
                             return std::string(name);
                         });

} // namespace
