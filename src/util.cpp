// PWM outputs, receiver inputs and bench tools (placeholder until the drivers land).
#include "util.h"

void pwm_init(void) {}
void pwm_write_channel(int pulseWidth, int channel) {
    (void)pulseWidth;
    (void)channel;
}
void pwm_write_all(int pulseWidth) { (void)pulseWidth; }
int read_rec(int channel) {
    (void)channel;
    return 0;
}
void read_rec_all(int* mixer) {
    for (int i = 0; i < 6; i++) mixer[i] = read_rec(i);
}
int read_kill(int gear) { return gear > 115000 && gear < 125000; }
int read_flap(int flap) { return flap > 150000; }
void pwm_kill(void) {}
void msleep(int msecs) { (void)msecs; }
// ---- bench tools ----

void b_drive_pulse(void) {}
void sine_example(void) {}
void print_mixer(int* mixer) { (void)mixer; }
void read_bluetooth_all(int* mixer) { (void)mixer; }
void bluetoothTunePID(char instr, gam_t* gam, PID_t* CFpid, PID_t* Gpid) {
    (void)instr;
    (void)gam;
    (void)CFpid;
    (void)Gpid;
}
