// Busy waits of the platform layer: usleep(us) waits at least us microseconds.
#pragma once

#include <unistd.h>
