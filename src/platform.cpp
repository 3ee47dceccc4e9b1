// Platform set-up (placeholder).
#include "platform.h"

void init_platform(void) {}
void cleanup_platform(void) {}
