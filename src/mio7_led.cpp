// The status LED on MIO pin 7. Every call sets the pin up afresh on a driver instance of its own,
// so the LED works at any moment, before or after any other start-up step.
#include "mio7_led.h"

#include "sleep.h"
#include "xgpiops.h"
#include "xparameters.h"

static const u32 LED_PIN = 7;

static void write_led(u32 level) {
    XGpioPs gpio;
    XGpioPs_Config* config = XGpioPs_LookupConfig(XPAR_PS7_GPIO_0_DEVICE_ID);
    if (config == nullptr) return;
    XGpioPs_CfgInitialize(&gpio, config, config->BaseAddress);
    XGpioPs_SetDirectionPin(&gpio, LED_PIN, 1);
    XGpioPs_WritePin(&gpio, LED_PIN, level);
}

void MIO7_led_on(void) {
    write_led(1);
}

void MIO7_led_off(void) {
    write_led(0);
}

void flash_MIO_7_led(int how_many_times, int ms_between_flashes) {
    if (how_many_times <= 0) return;
    // Half the period on, half off: ms * 1000 / 2 microseconds each.
    const unsigned half_period_us =
        ms_between_flashes > 0 ? static_cast<unsigned>(ms_between_flashes) * 500U : 0U;
    for (int i = 0; i < how_many_times; i++) {
        MIO7_led_on();
        usleep(half_period_us);
        MIO7_led_off();
        usleep(half_period_us);
    }
}
