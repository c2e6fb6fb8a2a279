// The layer's own pieces behind wiringPiI2CSetup, reachable by the tests.
#pragma once

// "/dev/i2c-0" on the first Model B, "/dev/i2c-1" on every other board.
const char *I2C_Bus_Device(const char *cpuinfo_path);

// Opens the bus read-write and addresses the 7-bit device on it. A fan
// controller that cannot reach its fan must not run on: when the bus does not
// open this prints "Unable to open I2C device: <reason>" on standard error,
// when the address cannot be set "Unable to select I2C device: <reason>", and
// exits 1.
int I2C_Open_Device(const char *bus_device, int address);
