// The status LED on MIO pin 7.
#pragma once

void MIO7_led_on(void);
void MIO7_led_off(void);
void flash_MIO_7_led(int how_many_times, int ms_between_flashes);
