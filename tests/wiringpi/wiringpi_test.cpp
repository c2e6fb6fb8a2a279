/*
 * Checks how the bus device is chosen from the text of a cpuinfo file, and how opening a device
 * fails. The choice is made on small temporary files, so no board is needed. The failures end the
 * process, so each runs in a child whose status and message are compared.
 */
#include "i2c_dev.h"

#include "temp_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

TEST(I2CBusDevice, OnlyTheFirstModelBUsesBus0) {
    const Temp_File rev1("Hardware\t: BCM2708\nRevision\t: 0003\n");
    // Must give the same bus as revision 0002: the leading 1 does not make it a later board.
    const Temp_File rev1_voided("Revision\t: 1000002\n");
    const Temp_File rev2("Revision\t: 000e\n");
    const Temp_File pi4("Revision\t: c03114\n");
    const Temp_File pc("model name\t: x86\n");
    EXPECT_STREQ(I2C_Bus_Device(rev1.Path()), "/dev/i2c-0");
    EXPECT_STREQ(I2C_Bus_Device(rev1_voided.Path()), "/dev/i2c-0");
    EXPECT_STREQ(I2C_Bus_Device(rev2.Path()), "/dev/i2c-1");
    EXPECT_STREQ(I2C_Bus_Device(pi4.Path()), "/dev/i2c-1");
    // Text without a revision, like a file that cannot be opened, falls back to bus 1.
    EXPECT_STREQ(I2C_Bus_Device(pc.Path()), "/dev/i2c-1");
    EXPECT_STREQ(I2C_Bus_Device("/nonexistent/cpuinfo"), "/dev/i2c-1");
}

TEST(I2COpenDevice, MissingBusExitsWithStatus1) {
    EXPECT_EXIT(I2C_Open_Device("/nonexistent/i2c-1", 0x7F), ::testing::ExitedWithCode(1),
                "^Unable to open I2C device: No such file or directory\n$");
}

TEST(I2COpenDevice, DeviceThatCannotBeAddressedExitsWithStatus1) {
    // A plain file opens but takes no I2C_SLAVE request.
    const Temp_File file("");
    EXPECT_EXIT(I2C_Open_Device(file.Path(), 0x7F), ::testing::ExitedWithCode(1),
                "^Unable to select I2C device: Inappropriate ioctl for device\n$");
}

} // namespace
