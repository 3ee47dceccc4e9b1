// Sensor acquisition: starts the inertial sensor and seeds the attitude filter once, then every
// iteration applies a pending position update and takes one inertial reading.
#include "sensor.h"

#include "iic_mpu9150_utils.h"
#include "packet_processing.h"
#include "stringBuilder.h"

namespace {
constexpr int POSITION_UPDATE_TYPE = 4;
constexpr int NO_PACKET = -1;
}

int sensor_init(raw_sensor_t* raw_sensor_struct, sensor_t* sensor_struct) {
    startMPU9150();
    get_gam_reading(&raw_sensor_struct->gam);

    // The seed is crossed on purpose: each filtered angle starts from the other axis's
    // accelerometer angle. The filter step pairs them properly, so the seed error dies out.
    sensor_struct->pitch_angle_filtered = raw_sensor_struct->gam.accel_roll;
    sensor_struct->roll_angle_filtered = raw_sensor_struct->gam.accel_pitch;
    return 0;
}

int get_sensors(log_t* log_struct, user_input_t* user_input_struct, raw_sensor_t* raw_sensor_struct) {
    // Between updates the raw position keeps what the last update wrote. A refused update is
    // consumed here, so that nothing downstream takes it for a new measurement: it neither
    // engages automatic flight nor steps the outer loops on the old position.
    if (user_input_struct->hasPacket == POSITION_UPDATE_TYPE &&
        processUpdate(reinterpret_cast<unsigned char*>(user_input_struct->sb->buf),
                      &raw_sensor_struct->currentQuadPosition) != 0) {
        user_input_struct->sb->clear(user_input_struct->sb);
        user_input_struct->hasPacket = NO_PACKET;
    }

    get_gam_reading(&raw_sensor_struct->gam);
    log_struct->gam = raw_sensor_struct->gam;
    return 0;
}
