// PWM outputs and receiver inputs of the programmable logic, and the bench tools.
#pragma once

#include "type_def.h"

constexpr int clock_rate = 100000000;                   // Hz
constexpr int frequency = 450;                          // Hz, motor PWM
constexpr int period_width = clock_rate / frequency;    // 222222 counts
constexpr int pulse_throttle_low = clock_rate / 1000;   // 100000 counts, 1 ms
constexpr int pulse_throttle_high = clock_rate / 500;   // 200000 counts, 2 ms
constexpr unsigned PWM_PERIOD = 0;                      // register offsets
constexpr unsigned PWM_PULSE = 4;
constexpr int MOTOR_0_PERCENT = 115000;                 // counts

void pwm_init(void);
void pwm_write_channel(int pulseWidth, int channel);
void pwm_write_all(int pulseWidth);
int read_rec(int channel);
void read_rec_all(int* mixer);
int read_kill(int gear);
int read_flap(int flap);
void pwm_kill(void);
void msleep(int msecs);

// Bench tools; the flight firmware calls none of them.
void b_drive_pulse(void);
void sine_example(void);
void print_mixer(int* mixer);
void read_bluetooth_all(int* mixer);
void bluetoothTunePID(char instr, gam_t* gam, PID_t* CFpid, PID_t* Gpid);
