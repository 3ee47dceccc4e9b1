// Start-up in its fixed order (the first failure stops it), and the arming gate.
#include "initialize_components.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "communication.h"
#include "control_algorithm.h"
#include "controllers.h"
#include "iic_mpu9150_utils.h"
#include "mio7_led.h"
#include "platform.h"
#include "sleep.h"
#include "sensor.h"
#include "stringBuilder.h"
#include "timer.h"
#include "uart.h"
#include "util.h"

int initializeAllComponents(user_input_t* user_input_struct, log_t* log_struct,
                            raw_sensor_t* raw_sensor_struct, sensor_t* sensor_struct,
                            setpoint_t* setpoint_struct, parameter_t* parameter_struct,
                            user_defined_t* user_defined_struct, raw_actuator_t* raw_actuator_struct,
                            actuator_command_t* actuator_command_struct) {
    (void)log_struct;
    (void)setpoint_struct;
    (void)raw_actuator_struct;
    (void)actuator_command_struct;

    MIO7_led_off();

    user_input_struct->sb = stringBuilder_create();
    if (user_input_struct->sb == nullptr) return -1;

    control_algorithm_init(parameter_struct);
    init_platform();

    if (uart0_init(0, 921600) == nullptr) return -1;
    uart0_clearFIFOs();

    if (initI2C0() == -1) return -1;

    pwm_init();
    timer_init();

    user_defined_struct->flight_mode = MANUAL_FLIGHT_MODE;

    sensor_init(raw_sensor_struct, sensor_struct);
    return 0;
}

// ---- arming gate ----

// Receiver alive: below this the throttle recorder sees no pulses from the radio.
constexpr int GATE_RECEIVER_ALIVE_MIN = 75000;
// Safe transmitter: throttle stick at or below this.
constexpr int GATE_THROTTLE_SAFE_MAX = 125000;
// Pause between two announcements, and before a new try at the receive buffer.
constexpr unsigned GATE_ANSWER_WAIT_US = 10000;
constexpr unsigned GATE_NO_MEMORY_WAIT_US = 100000;

static const char GATE_ANNOUNCEMENT[] = "The quad is ready to receive VRPN data.\r\n";

// Sends the ready announcement once, framed as a type-4 subtype-1 packet with message id 0, each
// byte echoed on the console before it goes out.
static void gate_announce(unsigned char update_type, unsigned char begin_subtype) {
    char text[255];
    std::memset(text, 0, sizeof text);
    std::strcpy(text, GATE_ANNOUNCEMENT);

    metadata_t md;
    md.begin_char = BEGIN_CHAR;
    md.msg_type = update_type;
    md.msg_subtype = begin_subtype;
    md.msg_id = 0;
    md.data_len = static_cast<int>(std::strlen(text)) + 1;  // the terminating zero travels too

    unsigned char* packet = nullptr;
    if (formatPacket(&md, text, &packet) != 0 || packet == nullptr) {
        // Only when the heap is exhausted; the next attempt announces again.
        std::printf("ERROR (protection_loops): No memory for the announcement packet\n");
        return;
    }
    const int packet_len = md.data_len + 8;
    for (int i = 0; i < packet_len; i++) {
        std::printf("%d: 0x%x\n", i, packet[i]);
        uart0_sendByte(packet[i]);
    }
    std::free(packet);
}

int protection_loops(void) {
    int rc_commands[6];

    read_rec_all(rc_commands);
    while (rc_commands[THROTTLE] < GATE_RECEIVER_ALIVE_MIN) read_rec_all(rc_commands);

    while (rc_commands[THROTTLE] > GATE_THROTTLE_SAFE_MAX || read_kill(rc_commands[GEAR]) != 0 ||
           read_flap(rc_commands[FLAP]) == 0) {
        read_rec_all(rc_commands);
    }

    // Start-up created the same kind of buffer moments ago, so a failure here means the heap is
    // exhausted for now; the gate has no way out but to wait for memory.
    stringBuilder_t* ack_packet = stringBuilder_create();
    while (ack_packet == nullptr) {
        std::printf("ERROR (protection_loops): No memory for the receive buffer, trying again\n");
        usleep(GATE_NO_MEMORY_WAIT_US);
        ack_packet = stringBuilder_create();
    }

    const unsigned char update_type = static_cast<unsigned char>(MessageTypes[4].ID);
    const unsigned char begin_subtype = static_cast<unsigned char>(MessageTypes[4].subtypes[1].ID);

    for (;;) {
        gate_announce(update_type, begin_subtype);
        usleep(GATE_ANSWER_WAIT_US);

        tryReceivePacket(ack_packet, 0);

        unsigned char* payload = nullptr;
        metadata_t answer;
        std::memset(&answer, 0, sizeof answer);
        const int parsed =
            parse_packet(reinterpret_cast<unsigned char*>(ack_packet->buf), &payload, &answer);
        if (parsed == 0) {
            std::free(payload);
            if (answer.msg_type == update_type && answer.msg_subtype == begin_subtype) break;
        }
        // The next attempt must judge only a newly received answer.
        ack_packet->clear(ack_packet);
    }

    stringBuilder_free(ack_packet);
    MIO7_led_on();
    return 0;
}
