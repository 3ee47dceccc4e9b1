// MPU9150 and AK8975 models (placeholder until the full model lands).
#include "sim/board/mpu9150.h"

namespace sim {

Mpu9150::Mpu9150(Clock& clock) : clock_(clock), compass_(new Ak8975(clock, *this)) {}
Mpu9150::~Mpu9150() { delete compass_; }
bool Mpu9150::start(bool) { return true; }
bool Mpu9150::writeByte(std::uint8_t) { return true; }
std::uint8_t Mpu9150::readByte() { return 0; }
void Mpu9150::stop() {}
bool Mpu9150::bypass() const { return false; }

Ak8975::Ak8975(Clock& clock, Mpu9150& host) : clock_(clock), host_(host) {}
bool Ak8975::start(bool) { return host_.bypass(); }
bool Ak8975::writeByte(std::uint8_t) { return true; }
std::uint8_t Ak8975::readByte() { return 0; }
void Ak8975::stop() {}

}  // namespace sim
