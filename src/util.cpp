// PWM outputs and receiver inputs of the programmable logic: period and pulse set-up, clamped
// motor pulses, receiver reads, switch decoding and the motor stop; below the marker, bench tools.
#include "util.h"

#include <cstdio>

#include "sleep.h"
#include "xil_io.h"
#include "xil_printf.h"
#include "xparameters.h"

// Motor outputs 0 to 3 and receiver channels 0 to 5, in index order.
static const UINTPTR pwm_outputs[4] = {
    XPAR_PWM_SIGNAL_OUT_WKILLSWITCH_0_BASEADDR, XPAR_PWM_SIGNAL_OUT_WKILLSWITCH_1_BASEADDR,
    XPAR_PWM_SIGNAL_OUT_WKILLSWITCH_2_BASEADDR, XPAR_PWM_SIGNAL_OUT_WKILLSWITCH_3_BASEADDR};
// read_rec accepts exactly the indices of this table, and read_rec_all walks all six, so a change
// in its size must be carried into the bounds of both.
static const UINTPTR pwm_recorders[6] = {
    XPAR_PWM_RECORDER_0_BASEADDR, XPAR_PWM_RECORDER_1_BASEADDR, XPAR_PWM_RECORDER_2_BASEADDR,
    XPAR_PWM_RECORDER_3_BASEADDR, XPAR_PWM_RECORDER_4_BASEADDR, XPAR_PWM_RECORDER_5_BASEADDR};

// Into [pulse_throttle_low, pulse_throttle_high]: the motor controllers know nothing else.
static int clamp_pulse(int pulseWidth) {
    // Both limits are themselves allowed: 250000 becomes 200000, 0 becomes 100000, and 150000
    // passes unchanged.
    if (pulseWidth > pulse_throttle_high) pulseWidth = pulse_throttle_high;
    if (pulseWidth < pulse_throttle_low) pulseWidth = pulse_throttle_low;
    return pulseWidth;
}

// Blocks for a second at the end, so it belongs in start-up, before the first real motor command.
// The minimum pulse of 100000 counts is 45 percent of the 222222-count period.
void pwm_init(void) {
    std::puts("Period initialization starting\r");
    for (int i = 0; i < 4; i++)
        Xil_Out32(pwm_outputs[i] + PWM_PERIOD, static_cast<u32>(period_width));
    std::printf("Period initialization successful %d\n", period_width);
    for (int i = 0; i < 4; i++)
        Xil_Out32(pwm_outputs[i] + PWM_PULSE, static_cast<u32>(pulse_throttle_low));
    std::printf("Pulse initialization successful %d\n", pulse_throttle_low);
    std::puts("In x config mode");
    // The motor controllers arm on a steady minimum pulse.
    usleep(1000000);
}

// A channel outside 0 to 3 is ignored without a report, which also keeps the index inside
// pwm_outputs.
void pwm_write_channel(int pulseWidth, int channel) {
    if (channel < 0 || channel > 3) return;
    Xil_Out32(pwm_outputs[channel] + PWM_PULSE, static_cast<u32>(clamp_pulse(pulseWidth)));
}

// Clamps its own copy only: a caller that keeps a running pulse width has to limit that itself, as
// b_drive_pulse does.
void pwm_write_all(int pulseWidth) {
    const u32 pulse = static_cast<u32>(clamp_pulse(pulseWidth));
    for (int i = 0; i < 4; i++) Xil_Out32(pwm_outputs[i] + PWM_PULSE, pulse);
}

// Gives the recorder's count as it stands, unscaled and unclamped. A channel outside 0 to 5 yields
// 0.
int read_rec(int channel) {
    if (channel < 0 || channel > 5) return 0;
    return static_cast<int>(Xil_In32(pwm_recorders[channel]));
}

// The caller's array must hold six ints, although it is passed as a bare pointer.
void read_rec_all(int* mixer) {
    for (int i = 0; i < 6; i++) mixer[i] = read_rec(i);
}

// A window with both ends excluded: 115001 to 124999 give 1, while 115000, 125000 and a reading of
// 0 give 0.
int read_kill(int gear) { return gear > 115000 && gear < 125000; }

int read_flap(int flap) { return flap > 150000; }

// The outputs keep pulsing at the minimum width rather than falling to zero. The function returns
// after its message, so leaving the flight loop is up to the caller.
void pwm_kill(void) {
    for (int i = 0; i < 4; i++)
        Xil_Out32(pwm_outputs[i] + PWM_PULSE, static_cast<u32>(pulse_throttle_low));
    xil_printf("Kill switch was touched, shutting off the motors and ending the program\n");
}

// Zero and negative times return at once. For 2500 the loop sleeps twice for a second and the last
// line sleeps the remaining 500000 microseconds.
void msleep(int msecs) {
    // In whole seconds first, so that long waits do not overflow the microsecond count.
    while (msecs > 1000) {
        usleep(1000000);
        msecs -= 1000;
    }
    if (msecs > 0) usleep(static_cast<unsigned>(msecs) * 1000U);
}
// ---- bench tools ----
// Kept in the firmware for bench work; nothing on the flight path calls them.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "controllers.h"
#include "sleep.h"
#include "uart.h"
#include "xil_io.h"
#include "xil_printf.h"
#include "xparameters.h"

// Pulse width that the motor tools drive on all four outputs, counts.
static int pulseW = 100000;

constexpr u32 BTN_0 = 1u << 0;
constexpr u32 BTN_1 = 1u << 1;
constexpr u32 BTN_2 = 1u << 2;
constexpr u32 BTN_3 = 1u << 3;
// A hundred steps cover the whole range from 100000 to 200000 counts.
constexpr int BENCH_PULSE_STEP = 1000;

static u32 bench_buttons(void) { return Xil_In32(XPAR_BTNS_BASEADDR); }

// One step per press, not per poll: hold here until the button is let go.
static void bench_wait_release(u32 button) {
    // Spins without a time limit; the outputs keep the pulse written just before the wait.
    while ((bench_buttons() & button) != 0) {
    }
}

// Handles one poll per call, so it has to be called repeatedly. With several buttons down, the
// lowest-numbered one wins.
void b_drive_pulse(void) {
    const u32 pressed = bench_buttons();
    if ((pressed & BTN_0) != 0) {
        pulseW += BENCH_PULSE_STEP;
        // pulseW is limited here as well as in pwm_write_all. Otherwise it would run on past the
        // limit with each press, and as many presses the other way would be needed before the
        // motors reacted.
        if (pulseW > pulse_throttle_high) pulseW = pulse_throttle_high;
        pwm_write_all(pulseW);
        bench_wait_release(BTN_0);
    } else if ((pressed & BTN_1) != 0) {
        pulseW -= BENCH_PULSE_STEP;
        if (pulseW < pulse_throttle_low) pulseW = pulse_throttle_low;
        pwm_write_all(pulseW);
        bench_wait_release(BTN_1);
    } else if ((pressed & BTN_2) != 0) {
        // This sets a fixed value, so repeating it while the button is held changes nothing and no
        // wait for release is needed.
        pulseW = MOTOR_0_PERCENT;
        pwm_write_all(pulseW);
    } else if ((pressed & BTN_3) != 0) {
        for (int channel = 0; channel < 4; channel++) {
            xil_printf("Channel %d:  %d\n", channel, read_rec(channel));
        }
        bench_wait_release(BTN_3);
    }
}

// Advances the wave by one step per call; the static phase carries it over to the next call.
void sine_example(void) {
    static double phase = 0;
    phase += 0.0001;
    // Taking the absolute value folds the negative half upwards, which keeps the pulse within
    // 100000 to 200000, the range the clamp allows. A phase of pi/2 gives the top, and multiples
    // of pi the bottom.
    pulseW = 100000 + static_cast<int>(std::fabs(std::sin(phase) * 100000));
    // Holding button 0 shows the new pulse beside the one still being driven.
    while ((bench_buttons() & BTN_0) != 0) {
        std::printf("%d", pulseW);
        std::printf("   %d\n",
                    static_cast<int>(Xil_In32(XPAR_PWM_SIGNAL_OUT_WKILLSWITCH_0_BASEADDR + PWM_PULSE)));
    }
    pwm_write_all(pulseW);
    usleep(300);
}

void print_mixer(int* mixer) {
    for (int i = 0; i < 4; i++) xil_printf("%d : %d\t\t\t", i, mixer[i]);
    xil_printf("\n");
}

// Frame: 'S', twelve data bytes, 'S'. Each channel is two big-endian bytes followed by a separator.
constexpr int BT_FRAME_DATA = 12;
// Every byte of this value is taken as a mark, even in the middle of a frame.
constexpr char BT_FRAME_MARK = 'S';

// Blocks until a complete frame has come. The caller's array must hold five ints.
void read_bluetooth_all(int* mixer) {
    // The extra byte stays zero, so the data can be printed as a string below.
    char data[BT_FRAME_DATA + 1];
    std::memset(data, 0, sizeof data);

    // Bytes before the first mark are discarded, since reception may start in the middle of a
    // frame.
    while (uart0_recvByte() != BT_FRAME_MARK) {
    }
    int count = 0;
    for (;;) {
        const char c = uart0_recvByte();
        if (c == BT_FRAME_MARK) {
            if (count == BT_FRAME_DATA) break;
            // A short frame is dropped; this mark opens the next one.
            count = 0;
            std::memset(data, 0, sizeof data);
            continue;
        }
        // Bytes past the twelfth are dropped and count stays at 12, so a longer frame is accepted
        // with its first twelve bytes.
        if (count < BT_FRAME_DATA) {
            std::printf("C=%c,\r\n", c);
            data[count++] = c;
        }
    }

    // The frame carries four channels, so the fifth entry keeps this zero.
    for (int i = 0; i < 5; i++) mixer[i] = 0;
    for (int i = 0; i < 4; i++) {
        // The casts stop bytes of 128 and above from counting as negative where char is signed.
        // Bytes 1 and 44 give 1 * 256 + 44 = 300; the separator at 3 * i + 2 is skipped.
        mixer[i] = static_cast<unsigned char>(data[3 * i]) * 256 +
                   static_cast<unsigned char>(data[3 * i + 1]);
    }
    std::printf("mixer: \"%s\" -> %d %d %d %d %d\r\n", data, mixer[0], mixer[1], mixer[2],
                mixer[3], mixer[4]);
}

enum bench_report { REPORT_NONE, REPORT_SETPOINT, REPORT_GAINS, REPORT_GYRO, REPORT_BIASES };

// The wait comes once, after the last repetition, not between them. The terminating zero is not
// sent.
static void bench_send_report(const char* text, int times, unsigned wait_us) {
    for (int i = 0; i < times; i++) {
        uart0_sendBytes(const_cast<char*>(text), static_cast<int>(std::strlen(text)));
    }
    usleep(wait_us);
}

// Applies one command character, then reports the value after the change. The gains and setpoint
// change in the caller's structures, the biases in globals.
void bluetoothTunePID(char instr, gam_t* gam, PID_t* CFpid, PID_t* Gpid) {
    // The bias commands and unknown characters leave this default in place, so both are answered
    // with the biases.
    bench_report report = REPORT_BIASES;
    switch (instr) {
        case 'P': CFpid->Kp += 0.5f; report = REPORT_GAINS; break;
        case 'p': CFpid->Kp -= 0.5f; report = REPORT_GAINS; break;
        case 'O': CFpid->Kp += 0.2f; report = REPORT_GAINS; break;
        case 'o': CFpid->Kp -= 0.2f; report = REPORT_GAINS; break;
        case 'I': CFpid->Kp += 0.1f; report = REPORT_GAINS; break;
        case 'i': CFpid->Kp -= 0.1f; report = REPORT_GAINS; break;
        case 'D': CFpid->Kd += 0.1f; report = REPORT_GAINS; break;
        case 'd': CFpid->Kd -= 0.1f; report = REPORT_GAINS; break;
        case 'W': Gpid->Kp += 1.0f; report = REPORT_GAINS; break;
        case 'w': Gpid->Kp -= 1.0f; report = REPORT_GAINS; break;
        case 'E': Gpid->Kp += 2.0f; report = REPORT_GAINS; break;
        case 'e': Gpid->Kp -= 2.0f; report = REPORT_GAINS; break;
        case 'R': Gpid->Kp += 5.0f; report = REPORT_GAINS; break;
        case 'r': Gpid->Kp -= 5.0f; report = REPORT_GAINS; break;
        case 'S': CFpid->setpoint += 1.0; report = REPORT_SETPOINT; break;
        case 's': CFpid->setpoint -= 1.0; report = REPORT_SETPOINT; break;
        case '0': motor0_bias += 100; break;
        case '1': motor1_bias += 100; break;
        case '2': motor2_bias += 100; break;
        case '3': motor3_bias += 100; break;
        // These are the shifted digits 0 to 3 of a US keyboard: Shift turns an increase into a
        // decrease for the same motor.
        case ')': motor0_bias -= 100; break;
        case '!': motor1_bias -= 100; break;
        case '@': motor2_bias -= 100; break;
        case '#': motor3_bias -= 100; break;
        case ' ': report = REPORT_GYRO; break;
        case 'x': report = REPORT_NONE; break;
        default: break;
    }

    // snprintf is given this size, so a longer report would be cut short, not written past the
    // end.
    char text[100];
    switch (report) {
        case REPORT_NONE:
            return;
        case REPORT_SETPOINT:
            std::snprintf(text, sizeof text, "Setpoint: %4.1f\n\r", CFpid->setpoint);
            bench_send_report(text, 1, 5000);
            return;
        case REPORT_GAINS:
            std::snprintf(text, sizeof text, "CFP Coeff: %4.1f D %4.1f GP Coeff: %4.1f\n\r",
                          static_cast<double>(CFpid->Kp), static_cast<double>(CFpid->Kd),
                          static_cast<double>(Gpid->Kp));
            bench_send_report(text, 1, 5000);
            return;
        case REPORT_GYRO:
            std::snprintf(text, sizeof text, "CX %5.2f GP GX: %5.2f\n\r", 0.0,
                          static_cast<double>(gam->gyro_xVel_p));
            bench_send_report(text, 1, 5000);
            return;
        case REPORT_BIASES:
            std::snprintf(text, sizeof text, "Motor bias's \t\t0: %d 1: %d 2: %d 3: %d \r\n",
                          motor0_bias, motor1_bias, motor2_bias, motor3_bias);
            bench_send_report(text, 2, 10000);
            return;
    }
}
