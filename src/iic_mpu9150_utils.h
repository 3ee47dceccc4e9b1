// I2C controller 0 and the MPU9150 inertial sensor with its compass.
#pragma once

#include "type_def.h"

constexpr unsigned char MPU9150_DEVICE_ADDR = 0b01101000;  // accelerometer/gyroscope, 0x68
constexpr unsigned char MPU9150_COMPASS_ADDR = 0x0C;
constexpr unsigned IO_CLK_CONTROL_REG_ADDR = 0xF800012C;

constexpr unsigned char ACCEL_GYRO_BASE_ADDR = 0x3B;
constexpr int ACCEL_GYRO_READ_SIZE = 14;
constexpr int ACC_X_H = 0, ACC_X_L = 1, ACC_Y_H = 2, ACC_Y_L = 3, ACC_Z_H = 4, ACC_Z_L = 5;
constexpr int GYR_X_H = 8, GYR_X_L = 9, GYR_Y_H = 10, GYR_Y_L = 11, GYR_Z_H = 12, GYR_Z_L = 13;

constexpr unsigned char MAG_BASE_ADDR = 0x03;
constexpr int MAG_READ_SIZE = 6;
constexpr int MAG_X_L = 0, MAG_X_H = 1, MAG_Y_L = 2, MAG_Y_H = 3, MAG_Z_L = 4, MAG_Z_H = 5;

constexpr double GYRO_SENS = 16.4;       // counts per deg/s at +-2000 deg/s
constexpr double DEG_TO_RAD = 0.0174533;
constexpr float GYRO_X_BIAS = 0.005f;    // rad/s
constexpr float GYRO_Y_BIAS = -0.014f;   // rad/s
constexpr float GYRO_Z_BIAS = 0.045f;    // rad/s
constexpr float ACCEL_X_BIAS = 0.023f;   // g
constexpr float ACCEL_Y_BIAS = 0.009f;   // g
constexpr float ACCEL_Z_BIAS = 0.087f;   // g

int initI2C0(void);
int startMPU9150(void);
void stopMPU9150(void);
void iic0Write(unsigned char register_addr, unsigned char data);
// 0, or -1 when the register is out of bounds or a transfer failed (the buffer then holds what
// arrived, if anything).
int iic0Read(unsigned char* recv_buffer, unsigned char register_addr, int size);
// 0, or -1 when the read failed: *gam is left as it was, the failure counted and reported on the
// console (the first at once, then at most one line a second).
int get_gam_reading(gam_t* gam);
void CalcMagSensitivity(void);
void ReadMag(gam_t* gam);
