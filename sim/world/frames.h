// Frames of the world and their conversions. World: NED (x north, y east, z down), origin on the
// ground at the motion-capture origin. Body: FRD (x forward, y right, z down), the IMU's axes.
// Attitude: the unit quaternion that turns body vectors into world vectors; Euler angles are
// yaw-pitch-roll (Z-Y-X): positive roll right side down, pitch nose up, yaw nose right.
#pragma once

#include <Eigen/Geometry>
#include <cmath>

namespace sim::world {

using Vec3 = Eigen::Vector3d;
using Quat = Eigen::Quaterniond;
using Mat3 = Eigen::Matrix3d;

struct Euler {
    double roll = 0;   // rad
    double pitch = 0;  // rad
    double yaw = 0;    // rad, (-pi, pi]
};

inline Quat quatFromEuler(const Euler& e) {
    return Quat(Eigen::AngleAxisd(e.yaw, Vec3::UnitZ()) *
                Eigen::AngleAxisd(e.pitch, Vec3::UnitY()) *
                Eigen::AngleAxisd(e.roll, Vec3::UnitX()));
}

// The heading alone: eulerFromQuat(q).yaw without the other two angles' trigonometry.
inline double yawFromQuat(const Quat& q) {
    const double w = q.w(), x = q.x(), y = q.y(), z = q.z();
    return std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z));
}

inline Euler eulerFromQuat(const Quat& q) {
    const double w = q.w(), x = q.x(), y = q.y(), z = q.z();
    Euler e;
    e.roll = std::atan2(2.0 * (w * x + y * z), 1.0 - 2.0 * (x * x + y * y));
    const double s = 2.0 * (w * y - z * x);
    e.pitch = std::asin(s > 1.0 ? 1.0 : (s < -1.0 ? -1.0 : s));
    e.yaw = yawFromQuat(q);
    return e;
}

// Angle wrapped into (-pi, pi].
inline double wrapAngle(double a) {
    // Within half a turn the remainder is the angle itself (the nearest multiple of the turn is
    // 0, and a tie at exactly half a turn goes to the even one, 0 again): no library call.
    if (!(std::fabs(a) <= M_PI)) a = std::remainder(a, 2.0 * M_PI);
    return a <= -M_PI ? a + 2.0 * M_PI : a;
}

}  // namespace sim::world
