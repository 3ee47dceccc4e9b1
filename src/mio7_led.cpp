// Status LED (placeholder until the LED driver lands).
#include "mio7_led.h"

void MIO7_led_on(void) {}
void MIO7_led_off(void) {}
void flash_MIO_7_led(int how_many_times, int ms_between_flashes) {
    (void)how_many_times;
    (void)ms_between_flashes;
}
