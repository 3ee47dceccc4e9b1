// The flight log: one row per automatic-flight iteration kept in static storage during the flight,
// and the dump that sends every row to the ground station as a tab-separated text packet afterwards.
#include "log_data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "communication.h"
#include "sleep.h"
#include "uart.h"

log_t logArray[3 * LOG_STARTING_SIZE];
int arrayIndex = 0;
int arraySize = LOG_STARTING_SIZE;

// Size of the text buffer of one row; the longest possible row is 1620 characters.
constexpr std::size_t ROW_TEXT_SIZE = 8192;
// The ground station needs time to take each row off the line.
constexpr unsigned ROW_PAUSE_US = 15000;
// Header bytes echoed on the console, so a bench user sees that the dump started.
constexpr int ECHOED_HEADER_BYTES = 8;

static const char LOG_COMMENT_FORMAT[] = "# Tarvik On-board Quad Log\r\n# Sample size: %d\r\n";

// Printed as a format with no arguments: its first field reads "%Time".
#define LOG_HEADER_FORMAT                                                                        \
    "%%Time\tLoopPeriod\tX_Current_Position\tY_Current_Position\tZ_Current_Position\t"           \
    "Cam_Meas_Roll\tCam_Meas_Pitch\tCam_Meas_Yaw\tQuad_Meas_Roll\tQuad_Meas_Pitch\t"             \
    "roll_velocity\tpitch_velocity\tyaw_velocity\tX_setpoint\tY_setpoint\tZ_setpoint\t"          \
    "Roll_setpoint\tPitch_setpoint\tYaw_setpoint\tRoll_vel_setpoint\tPitch_vel_setpoint\t"       \
    "Yaw_vel_setpoint\tPID_x\tPID_y\tPID_z\tPID_roll\tPID_pitch\tPID_yaw\tPID_roll_vel\t"        \
    "PID_pitch_vel\tPID_yaw_vel\tRoll_trim\tPitch_trim\tYaw_trim\tThrottle_trim\tMotor_0\t"      \
    "Motor_1\tMotor_2\tMotor_3\n"

static const char LOG_UNITS[] =
    "&sec\tsec\tmeters\tmeters\tmeters\tradians\tradians\tradians\tradians\tradians\t"
    "radians//sec\tradians//sec\tradians//sec\tmeters\tmeters\tmeters\tradians\tradians\t"
    "radians\tradians//sec\tradians//sec\tradians//sec\tradians\tradians\tradians\t"
    "radians//sec\tradians//sec\tradians//sec\tnone\tnone\tnone\tnone\tnone\tnone\tnone\tnone\t"
    "none\tnone\tnone\n";

#define LOG_ROW_FORMAT                                                                           \
    "%.3f\t%.4f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t" \
    "%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t" \
    "%.3f\t%.2f\t%.2f\t%.2f\t%.2f\t%d\t%d\t%d\t%d\n"

int log_data(log_t* log_struct) {
    updateLog(*log_struct);
    return 0;
}

void updateLog(log_t log_struct) {
    if (arrayIndex < arraySize - 1) {
        logArray[arrayIndex] = log_struct;
        arrayIndex++;
    }
}

static metadata_t log_packet_header(int text_len) {
    metadata_t md;
    md.begin_char = BEGIN_CHAR;
    md.msg_type = static_cast<unsigned char>(MessageTypes[5].ID);
    md.msg_subtype = static_cast<unsigned char>(MessageTypes[5].subtypes[0].ID);
    md.msg_id = 0;
    md.data_len = text_len + 1;  // the terminating zero travels too
    return md;
}

static void send_log_header(void) {
    // Static rather than on the stack: together they are several KiB, more than the board's
    // stack should carry for a one-off.
    static char comments[256];
    static char header[1024];
    static char units[1024];
    static char buf[2304];
    std::memset(comments, 0, sizeof comments);
    std::memset(header, 0, sizeof header);
    std::memset(units, 0, sizeof units);
    std::memset(buf, 0, sizeof buf);

    std::snprintf(comments, sizeof comments, LOG_COMMENT_FORMAT, arrayIndex);
    std::snprintf(header, sizeof header, LOG_HEADER_FORMAT);
    std::snprintf(units, sizeof units, "%s", LOG_UNITS);
    std::strcat(buf, comments);
    std::strcat(buf, header);
    std::strcat(buf, units);

    metadata_t md = log_packet_header(static_cast<int>(std::strlen(buf)));
    unsigned char* packet = nullptr;
    if (formatPacket(&md, buf, &packet) != 0 || packet == nullptr) {
        std::printf("ERROR (printLogging): No memory for the log header packet, skipped\n");
        return;
    }
    const int packet_len = md.data_len + 8;
    for (int i = 0; i < packet_len; i++) {
        if (i < ECHOED_HEADER_BYTES) std::printf("%d: 0x%02x\n", i, packet[i]);
        uart0_sendByte(packet[i]);
    }
    std::free(packet);
}

// One row to the line. A row that cannot be prepared for lack of memory is skipped with one
// console line, so the rest of the log still reaches the ground station.
static void send_log_row(int row) {
    char* text = format(logArray[row]);
    if (text == nullptr) {
        std::printf("ERROR (printLogging): No memory for the text of row %d, skipped\n", row);
        return;
    }
    metadata_t md = log_packet_header(static_cast<int>(std::strlen(text)));
    unsigned char* packet = nullptr;
    if (formatPacket(&md, text, &packet) != 0 || packet == nullptr) {
        std::printf("ERROR (printLogging): No memory for the packet of row %d, skipped\n", row);
        std::free(text);
        return;
    }
    uart0_sendMetaData(md);
    uart0_sendBytes(text, md.data_len);
    uart0_sendByte(packet[7 + md.data_len]);
    usleep(ROW_PAUSE_US);
    std::free(text);
    std::free(packet);
}

void printLogging(void) {
    send_log_header();
    for (int row = 0; row < arrayIndex; row++) send_log_row(row);
}

char* format(log_t log) {
    char* text = static_cast<char*>(std::malloc(ROW_TEXT_SIZE));
    if (text == nullptr) return nullptr;
    std::snprintf(
        text, ROW_TEXT_SIZE, LOG_ROW_FORMAT, static_cast<double>(log.time_stamp),
        static_cast<double>(log.time_slice), log.local_x_PID.current_point,
        log.local_y_PID.current_point, log.altitude_PID.current_point,
        log.currentQuadPosition.roll, log.currentQuadPosition.pitch, log.currentQuadPosition.yaw,
        static_cast<double>(log.roll_angle_filtered),
        static_cast<double>(log.pitch_angle_filtered), static_cast<double>(log.phi_dot),
        static_cast<double>(log.theta_dot), static_cast<double>(log.psi_dot),
        log.local_x_PID.setpoint, log.local_y_PID.setpoint, log.altitude_PID.setpoint,
        log.angle_roll_PID.setpoint, log.angle_pitch_PID.setpoint, log.angle_yaw_PID.setpoint,
        log.ang_vel_roll_PID.setpoint, log.ang_vel_pitch_PID.setpoint, log.ang_vel_yaw_PID.setpoint,
        static_cast<double>(log.local_x_PID_values.pid_correction),
        static_cast<double>(log.local_y_PID_values.pid_correction),
        static_cast<double>(log.altitude_PID_values.pid_correction),
        static_cast<double>(log.angle_roll_PID_values.pid_correction),
        static_cast<double>(log.angle_pitch_PID_values.pid_correction),
        static_cast<double>(log.angle_yaw_PID_values.pid_correction),
        static_cast<double>(log.ang_vel_roll_PID_values.pid_correction),
        static_cast<double>(log.ang_vel_pitch_PID_values.pid_correction),
        static_cast<double>(log.ang_vel_yaw_PID_values.pid_correction),
        static_cast<double>(log.trims.roll), static_cast<double>(log.trims.pitch),
        static_cast<double>(log.trims.yaw), static_cast<double>(log.trims.throttle),
        log.motors[0], log.motors[1], log.motors[2], log.motors[3]);
    return text;
}
