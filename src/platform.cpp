// Platform set-up at start: caches and console stay as the start-up code left them.
#include "platform.h"

#include "xil_cache.h"

static void enable_caches(void) {
    // The start-up code has already set the caches up as this firmware wants them.
}

static void disable_caches(void) {
    Xil_DCacheDisable();
    Xil_ICacheDisable();
}

static void init_uart(void) {
    // The console port is configured before the firmware starts; the firmware changes nothing.
}

void init_platform(void) {
    enable_caches();
    init_uart();
}

void cleanup_platform(void) {
    disable_caches();
}
