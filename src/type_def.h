// The flight records: the whole state of one flight, one member record per concern of the control
// loop, held by main and handed to each stage by pointer.
#pragma once

#include <cstddef>

struct stringBuilder_s;
typedef struct stringBuilder_s stringBuilder_t;

enum flight_mode {
    AUTO_FLIGHT_MODE = 0,    // position controllers produce the attitude and altitude setpoints
    MANUAL_FLIGHT_MODE = 1,  // the pilot's sticks produce them
};

// Decoded header of one ground-link packet (wire format in communication.h).
typedef struct {
    unsigned char begin_char;   // BEGIN_CHAR in every valid packet
    unsigned char msg_type;     // 0..255, first index into MessageTypes
    unsigned char msg_subtype;  // 0..255, second index into MessageTypes
    int msg_id;                 // sender's message id; 16 bits on the wire
    int data_len;               // payload bytes; 16 bits on the wire
} metadata_t;

// One reading of the inertial sensor.
typedef struct {
    float gyro_xVel_p;  // rad/s, body rate p about x
    float gyro_yVel_q;  // rad/s, body rate q about y
    float gyro_zVel_r;  // rad/s, body rate r about z
    float accel_x;      // g
    float accel_y;      // g
    float accel_z;      // g
    float accel_roll;   // rad, roll from the accelerations
    float accel_pitch;  // rad, pitch from the accelerations
    float heading;      // never written; stays 0
    float mag_x;        // compass counts x sensitivity factor (0 in flight)
    float mag_y;        // compass counts x sensitivity factor (0 in flight)
    float mag_z;        // compass counts x sensitivity factor (0 in flight)
} gam_t;

// A position and attitude, measured by motion capture or desired.
typedef struct {
    int packetId;    // measurement number of the update that produced it
    double y_pos;    // m
    double x_pos;    // m
    double alt_pos;  // m, up
    double yaw;      // rad
    double roll;     // rad
    double pitch;    // rad
} quadPosition_t;

typedef struct {
    float yaw;       // only throttle is ever set
    float roll;
    float pitch;
    float throttle;  // counts of 10 ns: receiver throttle when automatic flight was requested
} quadTrims_t;

// State of one PID controller.
typedef struct {
    double current_point;   // measured value, set before each evaluation
    double setpoint;        // desired value, set before each evaluation
    float Kp;               // proportional gain
    float Ki;               // integral gain
    float Kd;               // derivative gain
    double prev_error;      // error of the previous evaluation
    double acc_error;       // sum of errors (not scaled by dt)
    double pid_correction;  // output of the latest evaluation
    float dt;               // s, evaluation interval
} PID_t;

// Report of one controller evaluation.
typedef struct {
    float P;
    float I;
    float D;
    float error;            // setpoint minus measured value
    float change_in_error;  // error minus previous error
    float pid_correction;   // P + I + D
} PID_values;

// Raw receiver pulse widths, counts of 10 ns.
typedef struct commands {
    int pitch;
    int roll;
    int yaw;
    int throttle;
} commands;

// What the pilot and the ground station sent in this iteration.
typedef struct {
    int rc_commands[6];                 // counts of 10 ns, indexed THROTTLE..FLAP
    float yaw_manual_setpoint;          // rad/s, within +-60 deg/s
    float roll_angle_manual_setpoint;   // rad, within +-10 deg
    float pitch_angle_manual_setpoint;  // rad, within +-12 deg
    int hasPacket;                      // -1, or the message type of the packet held in sb
    stringBuilder_t* sb;                // receive buffer of the ground link
} user_input_t;

// The working log row, reused every iteration.
typedef struct {
    float time_stamp;    // s, sum of the measured lengths of all earlier iterations
    float time_slice;    // s, measured length of the previous iteration
    int packetId;        // never written; stays 0
    gam_t gam;           // this iteration's inertial reading
    float phi_dot;       // rad/s
    float theta_dot;     // rad/s
    float psi_dot;       // rad/s
    quadPosition_t currentQuadPosition;  // heading-aligned position
    float roll_angle_filtered;   // rad
    float pitch_angle_filtered;  // rad
    float lidar_altitude;        // never written; stays 0
    float pid_P_component;       // never written; stays 0
    float pid_I_component;       // never written; stays 0
    float pid_D_component;       // never written; stays 0
    PID_t local_x_PID;
    PID_t local_y_PID;
    PID_t altitude_PID;
    PID_t angle_yaw_PID;
    PID_t angle_roll_PID;
    PID_t angle_pitch_PID;
    PID_t ang_vel_yaw_PID;
    PID_t ang_vel_roll_PID;
    PID_t ang_vel_pitch_PID;
    PID_values local_x_PID_values;
    PID_values local_y_PID_values;
    PID_values altitude_PID_values;
    PID_values angle_yaw_PID_values;
    PID_values angle_roll_PID_values;
    PID_values angle_pitch_PID_values;
    PID_values ang_vel_yaw_PID_values;
    PID_values ang_vel_roll_PID_values;
    PID_values ang_vel_pitch_PID_values;
    struct commands commands;  // raw pitch, roll, yaw, throttle of this iteration
    quadTrims_t trims;         // copy of sensor_t.trims at the last request for automatic flight
    int motors[4];             // counts of 10 ns written to the motor outputs
} log_t;

// Sensor values as acquired.
typedef struct raw_sensor {
    int acc_x, acc_x_t, acc_y, acc_y_t, acc_z, acc_z_t;  // unused; stay 0
    int gyr_x, gyr_x_t, gyr_y, gyr_y_t, gyr_z, gyr_z_t;  // unused; stay 0
    int ldr_z, ldr_z_t;                                  // unused; stay 0
    gam_t gam;                            // this iteration's inertial reading
    quadPosition_t currentQuadPosition;   // last position update received
} raw_sensor_t;

// Processed sensor state.
typedef struct sensor {
    int acc_x, acc_x_t, acc_y, acc_y_t, acc_z, acc_z_t;  // unused; stay 0
    int gyr_x, gyr_x_t, gyr_y, gyr_y_t, gyr_z, gyr_z_t;  // unused; stay 0
    int ldr_z, ldr_z_t;                                  // unused; stay 0
    float pitch_angle_filtered;  // rad
    float roll_angle_filtered;   // rad
    float lidar_altitude;        // unused; stays 0
    float phi_dot;               // rad/s, Euler-angle rate of roll
    float theta_dot;             // rad/s, Euler-angle rate of pitch
    float psi_dot;               // rad/s, Euler-angle rate of yaw
    quadPosition_t currentQuadPosition;  // raw position turned by the measured yaw
    quadTrims_t trims;
} sensor_t;

typedef struct {
    quadPosition_t desiredQuadPosition;  // position and attitude automatic flight holds
} setpoint_t;

// The nine controllers.
typedef struct {
    PID_t roll_angle_pid;
    PID_t roll_ang_vel_pid;
    PID_t pitch_angle_pid;
    PID_t pitch_ang_vel_pid;
    PID_t yaw_ang_vel_pid;
    PID_t local_x_pid;
    PID_t local_y_pid;
    PID_t yaw_angle_pid;
    PID_t alt_pid;
} parameter_t;

typedef struct {
    int flight_mode;    // a flight_mode value
    int engaging_auto;  // 0 none, 1 awaiting a position update, 2 update arrived
} user_defined_t;

typedef struct {
    int controller_corrected_motor_commands[6];  // counts, indexed THROTTLE..FLAP
} raw_actuator_t;

typedef struct {
    int pwms[4];  // counts of 10 ns, 100000..200000, per motor
} actuator_command_t;

typedef struct {
    user_input_t user_input_struct;
    log_t log_struct;
    raw_sensor_t raw_sensor_struct;
    sensor_t sensor_struct;
    setpoint_t setpoint_struct;
    parameter_t parameter_struct;
    user_defined_t user_defined_struct;
    raw_actuator_t raw_actuator_struct;
    actuator_command_t actuator_command_struct;
} modular_structs_t;
