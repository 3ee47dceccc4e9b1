// Per-motor offsets of the bench gain tuner; the flight mixer does not read them.
#include "controllers.h"

int motor0_bias = -9900;
int motor1_bias = -200;
int motor2_bias = -10200;
int motor3_bias = 250;
