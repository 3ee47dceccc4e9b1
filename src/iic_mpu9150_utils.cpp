// I2C controller 0 and the MPU9150 on it: bus start-up, register access routed by address, sensor
// start-up and sleep, the accelerometer/gyroscope reading and the compass reading.
#include "iic_mpu9150_utils.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "sleep.h"
#include "xiicps.h"
#include "xil_io.h"
#include "xparameters.h"
#include "xtime_l.h"

namespace {

XIicPs I2C0;
XIicPs_Config* i2c_config = nullptr;

// -1.0: the compass factors have not been read yet.
double magX_correction = -1.0;
double magY_correction = 0;
double magZ_correction = 0;

constexpr unsigned IO_CLK_I2C0_MASK = 0x00040000;  // bit 18: CPU_1x clock of I2C controller 0

constexpr unsigned char LAST_COMPASS_REG = 0x12;
constexpr unsigned char LAST_REG = 0x75;

// Accelerometer/gyroscope registers
constexpr unsigned char PWR_MGMT_1 = 0x6B;
constexpr unsigned char CONFIG = 0x1A;
constexpr unsigned char GYRO_CONFIG = 0x1B;
constexpr unsigned char ACCEL_CONFIG = 0x1C;
constexpr unsigned char INT_PIN_CFG = 0x37;

// Compass registers
constexpr unsigned char MAG_ST1 = 0x02;
constexpr unsigned char MAG_CNTL = 0x0A;
constexpr unsigned char MAG_ASAX = 0x10;
constexpr unsigned char MAG_MODE_SINGLE = 0x01;
constexpr unsigned char MAG_MODE_FUSE_ROM = 0x0F;

// The compass's data-ready wait: at most this many status reads, each followed by a pause, so the
// wait lasts at least 20 ms beyond the 10 ms that precede it (a measurement takes 9 ms at most).
constexpr int MAG_READY_POLLS = 100;
constexpr unsigned MAG_READY_PAUSE_US = 200;

unsigned char deviceFor(unsigned char register_addr) {
    return register_addr <= LAST_COMPASS_REG ? MPU9150_COMPASS_ADDR : MPU9150_DEVICE_ADDR;
}

std::int16_t bigEndian(const unsigned char* b, int high, int low) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((b[high] << 8) | b[low]));
}

std::int16_t littleEndian(const unsigned char* b, int low, int high) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((b[high] << 8) | b[low]));
}

double sensitivityFactor(unsigned char asa) { return (asa - 128) * 0.5 / 128 + 1; }

// Failed readings: one console line for the first, then at most one a second, so a sensor that
// stays silent is reported without the console holding up the loop.
constexpr XTime FAILURE_REPORT_INTERVAL = COUNTS_PER_SECOND;
unsigned long failed_readings = 0;
unsigned long failed_since_report = 0;
bool failure_reported = false;
XTime last_failure_report = 0;

void reportFailedReading() {
    failed_readings++;
    failed_since_report++;
    XTime now = 0;
    XTime_GetTime(&now);
    if (failure_reported && now - last_failure_report < FAILURE_REPORT_INTERVAL) return;
    printf("ERROR (get_gam_reading): Sensor read failed (%lu in all, %lu since the last report); "
           "previous reading kept\r\n",
           failed_readings, failed_since_report);
    failure_reported = true;
    last_failure_report = now;
    failed_since_report = 0;
}

}  // namespace

int initI2C0(void) {
    if (Xil_In32(IO_CLK_CONTROL_REG_ADDR) & IO_CLK_I2C0_MASK) {
        printf("CPU_1x is set to I2C0\r\n");
    } else {
        printf("CPU_1x is not set to I2C0..Setting now\r\n");
        Xil_Out32(IO_CLK_CONTROL_REG_ADDR, Xil_In32(IO_CLK_CONTROL_REG_ADDR) | IO_CLK_I2C0_MASK);
    }

    i2c_config = XIicPs_LookupConfig(XPAR_PS7_I2C_0_DEVICE_ID);
    if (i2c_config == nullptr ||
        XIicPs_CfgInitialize(&I2C0, i2c_config, i2c_config->BaseAddress) != XST_SUCCESS) {
        puts("ERROR (initI2C0): Initializing I2C0\r");
        return -1;
    }

    XIicPs_Reset(&I2C0);
    XIicPs_SetSClk(&I2C0, 400000);
    return 0;
}

void iic0Write(unsigned char register_addr, unsigned char data) {
    if (register_addr > LAST_REG) {
        printf("ERROR (iic0Write) : Cannot write to register address, 0x%x: out of bounds\r\n",
               register_addr);
        return;
    }
    unsigned char buf[2] = {register_addr, data};
    XIicPs_MasterSendPolled(&I2C0, buf, 2, deviceFor(register_addr));
}

int iic0Read(unsigned char* recv_buffer, unsigned char register_addr, int size) {
    if (register_addr > LAST_REG) {
        printf("ERROR (iic0Read): Cannot read register address, 0x%x: out of bounds\r\n",
               register_addr);
        return -1;
    }
    const unsigned char device = deviceFor(register_addr);
    unsigned char buf[1] = {register_addr};
    // Both transfers are made either way; a pointer write that failed leaves the register
    // pointer unknown, so what the read returned could come from any register.
    const s32 pointer = XIicPs_MasterSendPolled(&I2C0, buf, 1, device);
    const s32 data = XIicPs_MasterRecvPolled(&I2C0, recv_buffer, size, device);
    return pointer == XST_SUCCESS && data == XST_SUCCESS ? 0 : -1;
}

int startMPU9150(void) {
    iic0Write(PWR_MGMT_1, 0x80);  // device reset
    usleep(5000);
    iic0Write(PWR_MGMT_1, 0x03);    // awake, clock from the PLL on the Z gyroscope
    iic0Write(CONFIG, 0x06);        // low-pass filter setting 6, about 5 Hz
    iic0Write(GYRO_CONFIG, 0x18);   // +-2000 deg/s
    iic0Write(ACCEL_CONFIG, 0x10);  // +-8 g
    iic0Write(INT_PIN_CFG, 0x02);   // bypass: the compass answers at 0x0C
    usleep(100000);

    gam_t scratch;
    for (int i = 0; i < 20; i++) {
        get_gam_reading(&scratch);
        usleep(1000);
    }
    return 0;
}

void stopMPU9150(void) { iic0Write(PWR_MGMT_1, 0x40); }

int get_gam_reading(gam_t* gam) {
    unsigned char sensor_data[ACCEL_GYRO_READ_SIZE] = {};
    // A failed transfer (no acknowledgement, lost arbitration, a timeout, a stuck bus) leaves
    // zeros or part of a reading in the buffer; converted, that is a level, still aircraft
    // reading the biases alone. The previous reading stays in place instead.
    if (iic0Read(sensor_data, ACCEL_GYRO_BASE_ADDR, ACCEL_GYRO_READ_SIZE) != 0) {
        reportFailedReading();
        return -1;
    }

    const std::int16_t raw_accel_x = bigEndian(sensor_data, ACC_X_H, ACC_X_L);
    const std::int16_t raw_accel_y = bigEndian(sensor_data, ACC_Y_H, ACC_Y_L);
    const std::int16_t raw_accel_z = bigEndian(sensor_data, ACC_Z_H, ACC_Z_L);
    const std::int16_t raw_gyro_x = bigEndian(sensor_data, GYR_X_H, GYR_X_L);
    const std::int16_t raw_gyro_y = bigEndian(sensor_data, GYR_Y_H, GYR_Y_L);
    const std::int16_t raw_gyro_z = bigEndian(sensor_data, GYR_Z_H, GYR_Z_L);

    gam->accel_x = static_cast<float>(raw_accel_x / 4096.0 + ACCEL_X_BIAS);
    gam->accel_y = static_cast<float>(raw_accel_y / 4096.0 + ACCEL_Y_BIAS);
    gam->accel_z = static_cast<float>(raw_accel_z / 4096.0 + ACCEL_Z_BIAS);

    // Sums of squares in single precision, the rest in double.
    const float yz = gam->accel_y * gam->accel_y + gam->accel_z * gam->accel_z;
    gam->accel_pitch = static_cast<float>(std::atan(gam->accel_x / std::sqrt(static_cast<double>(yz))));
    const float xz = gam->accel_x * gam->accel_x + gam->accel_z * gam->accel_z;
    gam->accel_roll = static_cast<float>(-std::atan(gam->accel_y / std::sqrt(static_cast<double>(xz))));

    gam->gyro_xVel_p = static_cast<float>(raw_gyro_x / GYRO_SENS * DEG_TO_RAD + GYRO_X_BIAS);
    gam->gyro_yVel_q = static_cast<float>(raw_gyro_y / GYRO_SENS * DEG_TO_RAD + GYRO_Y_BIAS);
    gam->gyro_zVel_r = static_cast<float>(raw_gyro_z / GYRO_SENS * DEG_TO_RAD + GYRO_Z_BIAS);
    return 0;
}

void CalcMagSensitivity(void) {
    iic0Write(MAG_CNTL, MAG_MODE_FUSE_ROM);
    usleep(10000);
    unsigned char asa[3] = {0, 0, 0};
    // A failed read leaves zeros, which would halve every axis for the rest of the run: the
    // factors stay unread instead, and the next compass reading tries again.
    if (iic0Read(asa, MAG_ASAX, 3) != 0) return;
    magX_correction = sensitivityFactor(asa[0]);
    magY_correction = sensitivityFactor(asa[1]);
    magZ_correction = sensitivityFactor(asa[2]);
}

void ReadMag(gam_t* gam) {
    if (magX_correction == -1.0) CalcMagSensitivity();
    if (magX_correction == -1.0) {
        // Without its factors a measurement cannot be scaled: the previous values stay.
        printf("ERROR (ReadMag): Compass sensitivity not read\r\n");
        return;
    }

    iic0Write(MAG_CNTL, MAG_MODE_SINGLE);
    usleep(10000);

    unsigned char status = 0;
    for (int polls = 0; status == 0; polls++) {
        if (polls == MAG_READY_POLLS) {
            // No measurement: the previous compass values stay in the reading.
            printf("ERROR (ReadMag): Compass data not ready\r\n");
            return;
        }
        if (polls > 0) usleep(MAG_READY_PAUSE_US);
        iic0Read(&status, MAG_ST1, 1);
    }

    unsigned char mag_data[MAG_READ_SIZE] = {};
    iic0Read(mag_data, MAG_BASE_ADDR, MAG_READ_SIZE);
    const std::int16_t x = littleEndian(mag_data, MAG_X_L, MAG_X_H);
    const std::int16_t y = littleEndian(mag_data, MAG_Y_L, MAG_Y_H);
    const std::int16_t z = littleEndian(mag_data, MAG_Z_L, MAG_Z_H);
    gam->mag_x = static_cast<float>(x * magX_correction);
    gam->mag_y = static_cast<float>(y * magY_correction);
    gam->mag_z = static_cast<float>(z * magZ_correction);
}
