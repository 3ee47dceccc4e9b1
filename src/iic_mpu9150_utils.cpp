// I2C0 and the MPU9150 (placeholder until the driver lands).
#include "iic_mpu9150_utils.h"

int initI2C0(void) { return 0; }
int startMPU9150(void) { return 0; }
void stopMPU9150(void) {}
void iic0Write(unsigned char register_addr, unsigned char data) {
    (void)register_addr;
    (void)data;
}
void iic0Read(unsigned char* recv_buffer, unsigned char register_addr, int size) {
    (void)recv_buffer;
    (void)register_addr;
    (void)size;
}
int get_gam_reading(gam_t* gam) {
    (void)gam;
    return 0;
}
void CalcMagSensitivity(void) {}
void ReadMag(gam_t* gam) { (void)gam; }
