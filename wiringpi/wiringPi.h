// Set-up and timing calls, with wiringPi's C signatures.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int wiringPiSetup(void);
void delay(unsigned int howLong);
void delayMicroseconds(unsigned int howLong);

#ifdef __cplusplus
}
#endif
