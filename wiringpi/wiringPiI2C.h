// I2C register access, with wiringPi's C signatures.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int wiringPiI2CSetup(const int devId);
int wiringPiI2CReadReg8(int fd, int reg);
int wiringPiI2CWriteReg8(int fd, int reg, int data);

#ifdef __cplusplus
}
#endif
