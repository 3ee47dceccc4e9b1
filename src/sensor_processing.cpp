// Attitude estimation: the position turned into the heading frame, the Euler-angle rates from the
// body rates, and the complementary filter on roll and pitch. Where a value is formed in double or
// in float is part of the behaviour; every mixed step is spelled out in its own statement.
#include "sensor_processing.h"

#include <cmath>

#include "timer.h"

namespace {
constexpr double GYRO_WEIGHT = 0.98;   // integrated gyroscope path
constexpr double ACCEL_WEIGHT = 0.02;  // accelerometer angle path

// One filter step: the bracket in float from the float rate, the blend in double.
float complementary_step(float angle, float rate, float accel_angle) {
    const float integrated = rate * LOOP_TIME;
    const float bracket = angle + integrated;
    const double gyro_part = GYRO_WEIGHT * static_cast<double>(bracket);
    const double accel_part = ACCEL_WEIGHT * static_cast<double>(accel_angle);
    return static_cast<float>(gyro_part + accel_part);
}
}  // namespace

int sensor_processing(log_t* log_struct, user_input_t* user_input_struct,
                      raw_sensor_t* raw_sensor_struct, sensor_t* sensor_struct) {
    (void)user_input_struct;
    quadPosition_t* pos = &sensor_struct->currentQuadPosition;

    deep_copy_Qpos(pos, &raw_sensor_struct->currentQuadPosition);

    // Only the copy is turned, so the turn never accumulates across iterations; both new values
    // come from the pair as copied.
    const double psi = pos->yaw;
    const double x = pos->x_pos;
    const double y = pos->y_pos;
    const double cos_psi = std::cos(psi);
    const double sin_psi = std::sin(psi);
    const double x_cos = x * cos_psi;
    const double y_sin = y * sin_psi;
    const double x_sin = x * sin_psi;
    const double y_cos = y * cos_psi;
    pos->x_pos = x_cos - y_sin;
    pos->y_pos = x_sin + y_cos;

    // Attitude as the previous iteration left it, before this iteration's filter step.
    const double roll = sensor_struct->roll_angle_filtered;
    const double pitch = sensor_struct->pitch_angle_filtered;
    const double sin_phi = std::sin(roll);
    const double cos_phi = std::cos(roll);
    const double tan_theta = std::tan(pitch);
    const double sec_theta = 1 / std::cos(pitch);

    const gam_t* gam = &raw_sensor_struct->gam;
    const double p = gam->gyro_xVel_p;
    const double q = gam->gyro_yVel_q;
    const double r = gam->gyro_zVel_r;

    // Body rates to Euler-angle rates; products and sums left to right. No guard near a pitch of
    // +-pi/2, where tan and sec grow without bound.
    const double q_sin_tan = (q * sin_phi) * tan_theta;
    const double r_cos_tan = (r * cos_phi) * tan_theta;
    const double p_plus = p + q_sin_tan;
    sensor_struct->phi_dot = static_cast<float>(p_plus + r_cos_tan);

    const double q_cos = q * cos_phi;
    const double r_sin = r * sin_phi;
    sensor_struct->theta_dot = static_cast<float>(q_cos - r_sin);

    const double q_sin_sec = (q * sin_phi) * sec_theta;
    const double r_cos_sec = (r * cos_phi) * sec_theta;
    sensor_struct->psi_dot = static_cast<float>(q_sin_sec + r_cos_sec);

    // Pitch first, then roll; each angle with its own rate and its own accelerometer angle.
    sensor_struct->pitch_angle_filtered = complementary_step(
        sensor_struct->pitch_angle_filtered, sensor_struct->theta_dot, gam->accel_pitch);
    sensor_struct->roll_angle_filtered = complementary_step(
        sensor_struct->roll_angle_filtered, sensor_struct->phi_dot, gam->accel_roll);

    deep_copy_Qpos(&log_struct->currentQuadPosition, pos);
    log_struct->roll_angle_filtered = sensor_struct->roll_angle_filtered;
    log_struct->pitch_angle_filtered = sensor_struct->pitch_angle_filtered;
    log_struct->phi_dot = sensor_struct->phi_dot;
    log_struct->theta_dot = sensor_struct->theta_dot;
    log_struct->psi_dot = sensor_struct->psi_dot;
    return 0;
}

void deep_copy_Qpos(quadPosition_t* dest, quadPosition_t* src) {
    dest->packetId = src->packetId;
    dest->y_pos = src->y_pos;
    dest->x_pos = src->x_pos;
    dest->alt_pos = src->alt_pos;
    dest->roll = src->roll;
    dest->pitch = src->pitch;
    dest->yaw = src->yaw;
}

void set_pitch_angle_filtered(sensor_t* sensor_struct, float pitch_angle) {
    sensor_struct->pitch_angle_filtered = pitch_angle;
}

void set_roll_angle_filtered(sensor_t* sensor_struct, float roll_angle) {
    sensor_struct->roll_angle_filtered = roll_angle;
}
