// Internals of wiringPiI2CSetup, exposed for the tests.
#pragma once

// "/dev/i2c-0" on the first Model B, "/dev/i2c-1" on every other board.
const char *I2C_Bus_Device(const char *cpuinfo_path);

// Opens the bus and sets I2C_SLAVE to the 7-bit address. On failure prints
// "Unable to open I2C device: <reason>" or "Unable to select I2C device: <reason>"
// on standard error and exits 1: a fan controller that cannot reach its fan must
// not run on.
int I2C_Open_Device(const char *bus_device, int address);
