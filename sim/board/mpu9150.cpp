// MPU9150 and AK8975 models: register files and their side effects, sampling worked out lazily on
// the internal sample grid, the configured low-pass filter and delay, ranges and quantisation.
#include "sim/board/mpu9150.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <cmath>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sim {

namespace {

// Digital low-pass settings (CONFIG DLPF_CFG): -3 dB bandwidth and delay of each path, and the
// internal sample rate. Setting 7 is reserved and behaves like 0 here. Each path is one pole at
// the bandwidth followed by whatever delay brings it to the row's figure (see docs/imu.md).
struct DlpfRow {
    double accelBandwidthHz;
    double accelDelayMs;
    double gyroBandwidthHz;
    double gyroDelayMs;
    int sampleRateHz;
};
constexpr DlpfRow kDlpf[8] = {
    {260, 0.0, 256, 0.98, 8000}, {184, 2.0, 188, 1.9, 1000}, {94, 3.0, 98, 2.8, 1000},
    {44, 4.9, 42, 4.8, 1000},    {21, 8.5, 20, 8.3, 1000},   {10, 13.8, 10, 13.4, 1000},
    {5, 19.0, 5, 18.6, 1000},    {260, 0.0, 256, 0.98, 8000},
};

constexpr double kAccelCountsPerG[4] = {16384, 8192, 4096, 2048};
constexpr double kGyroCountsPerDps[4] = {131, 65.5, 32.8, 16.4};
constexpr double kTempCountsPerC = 340.0;
constexpr double kTempOffsetC = 36.53;

// To the nearest count, halves to even (nearbyint in the default rounding mode), without the
// library call: 1.5 * 2^52 added leaves no bits below the units for anything within the counts'
// range, so the sum rounds to a whole number as the FPU rounds, and taking it away again is exact.
std::int16_t toCounts(double value) {
    // NaN (a world gone wrong) reads as 0: the clamp lets it through and converting it would be
    // undefined. 0 is what the conversion gave on x86 before, and what the wide counts give.
    if (value != value) return 0;
    constexpr double kWhole = 6755399441055744.0;  // 1.5 * 2^52
    const double r = (std::clamp(value, -32768.0, 32767.0) + kWhole) - kWhole;
    return static_cast<std::int16_t>(r);
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::uint8_t countsByte(const ImuCounts& c, std::uint8_t reg) {
    const int index = (reg - 0x3B) / 2;  // 0..6: ax ay az t gx gy gz
    std::int16_t v = 0;
    if (index < 3) v = c.accel[static_cast<std::size_t>(index)];
    else if (index == 3) v = c.temperature;
    else v = c.gyro[static_cast<std::size_t>(index - 4)];
    const auto u = static_cast<std::uint16_t>(v);
    return ((reg - 0x3B) % 2 == 0) ? static_cast<std::uint8_t>(u >> 8)
                                   : static_cast<std::uint8_t>(u & 0xFF);
}

}  // namespace

// ---- the low-pass filter ----

namespace {
using Lanes = Mpu9150::Filters::Lanes;
using Pair = double __attribute__((vector_size(16)));
using Quad = double __attribute__((vector_size(32)));  // the wide encoding's four lanes
// Lanes i.. of an array into or out of a vector (references only: a four-lane vector passed by
// value would take another convention in the baseline encoding).
template <class V>
[[gnu::always_inline]] inline void load(V& v, const Lanes& a, std::size_t i) {
    std::memcpy(&v, &a[i], sizeof v);
}
template <class V>
[[gnu::always_inline]] inline void store(Lanes& a, std::size_t i, const V& v) {
    std::memcpy(&a[i], &v, sizeof v);
}
// The pole of the sections i.. (as many as V has lanes), each lane its own section's operations
// in their order, whatever the vector's width.
template <class V>
[[gnu::always_inline]] inline void poleLanes(Mpu9150::Filters& fl, const Lanes& x,
                                             const Lanes& full, Lanes& out, std::size_t i,
                                             bool through) {
    V f, v, b0, b1, x1, a1, y1;
    load(f, full, i);
    load(v, x, i);
    load(b0, fl.b0, i);
    load(b1, fl.b1, i);
    load(x1, fl.x1, i);
    load(a1, fl.a1, i);
    load(y1, fl.y1, i);
    // std::clamp(v, -f, f) lane by lane: -f where v < -f, f where f < v, else v (a NaN too).
    const V lo = -f;
    V c = v < lo ? lo : v;
    c = f < v ? f : c;
    const V y = b0 * c + b1 * x1 - a1 * y1;
    store(fl.x1, i, c);
    store(fl.y1, i, y);
    store(out, i, y);
    if (through) {
        store(fl.fx1, i, y);
        store(fl.fy1, i, y);
    }
}
}  // namespace

void Mpu9150::Filters::stepPlain(const Lanes& x, const Lanes& full, Lanes& out) {
    const bool through = !allPass[0] && !allPass[1];  // the slow settings: both identities
    for (std::size_t i = 0; i < 6; i += 2) poleLanes<Pair>(*this, x, full, out, i, through);
    if (!through) stepAllPass(out);
}

// The same sections four and two at a time.
QUAD_WIDE void Mpu9150::Filters::stepWide(const Lanes& x, const Lanes& full, Lanes& out) {
    const bool through = !allPass[0] && !allPass[1];
    poleLanes<Quad>(*this, x, full, out, 0, through);
    poleLanes<Pair>(*this, x, full, out, 4, through);
    if (!through) stepAllPass(out);
}

void Mpu9150::Filters::stepAllPass(Lanes& out) {
    for (std::size_t path = 0; path < 2; ++path) {
        if (!allPass[path]) {
            for (std::size_t i = 3 * path; i < 3 * path + 3; ++i) fx1[i] = fy1[i] = out[i];
            continue;
        }
        for (std::size_t i = 3 * path; i < 3 * path + 3; ++i) {
            const double y = out[i];
            const double z = fb0[i] * y + fb1[i] * fx1[i] - fa1[i] * fy1[i];
            fx1[i] = y;
            fy1[i] = z;
            out[i] = z;
        }
    }
}

int Mpu9150::design(Filters& f, std::size_t path, double bandwidthHz, double delayMs,
                    double sampleHz) {
    // The pole through the bilinear transform prewarped at the bandwidth, so the digital filter
    // is exactly 3 dB down there. Its own delay at low frequencies is 1 / (2 tan(pi B / fs))
    // samples, about 1 / (2 pi B).
    const double t = std::tan(std::numbers::pi * bandwidthHz / sampleHz);
    const double poleB = t / (1.0 + t);
    const double poleA = (t - 1.0) / (t + 1.0);
    // What the table's delay asks beyond the pole's own: whole samples from the history, and a
    // first-order all-pass (unit gain, delay d = (1 - eta) / (1 + eta) samples) for the rest.
    // Where the pole alone is slower than the table, nothing is added.
    const double rest = delayMs * 1e-3 * sampleHz - 1.0 / (2.0 * t);
    int whole = 0;
    double fraction = 0.0;
    if (rest >= 0.5) {
        whole = static_cast<int>(std::floor(rest - 0.5));
        fraction = rest - whole;  // 0.5 <= fraction < 1.5: a well-damped all-pass
    } else if (rest > 0.1) {
        fraction = rest;
    }
    double passB0 = 1.0, passB1 = 0.0, passA1 = 0.0;  // identity unless a fraction is needed
    if (fraction > 0.0) {
        const double eta = (1.0 - fraction) / (1.0 + fraction);
        passB0 = eta;
        passB1 = 1.0;
        passA1 = eta;
    }
    for (std::size_t i = 3 * path; i < 3 * path + 3; ++i) {
        // Keep the state: a change of setting takes effect without a jump.
        f.b0[i] = f.b1[i] = poleB;
        f.a1[i] = poleA;
        f.fb0[i] = passB0;
        f.fb1[i] = passB1;
        f.fa1[i] = passA1;
    }
    f.allPass[path] = fraction > 0.0;
    return whole;
}

// ---- MPU9150 ----

Mpu9150::Mpu9150(Clock& clock) : clock_(clock), compass_(*this) {
    resetRegisters();
    configureFilter();
}

Mpu9150::~Mpu9150() = default;

void Mpu9150::resetRegisters() {
    regs_.fill(0);
    regs_[kPwrMgmt1] = 0x40;  // asleep
    outputs_ = ImuCounts{};
    snapshot_.fill(0);
    dataReady_ = false;
    rescale();
}

void Mpu9150::rescale() {
    scales_.period = kSec / kDlpf[regs_[kConfig] & 0x07].sampleRateHz;
    scales_.every = 1 + regs_[kSmplrtDiv];
    scales_.accelPerG = kAccelCountsPerG[(regs_[kAccelConfig] >> 3) & 3];
    scales_.gyroPerRads = kGyroCountsPerDps[(regs_[kGyroConfig] >> 3) & 3] * 180.0 / std::numbers::pi;
    scales_.accelFullScale = 32768.0 / scales_.accelPerG;
    scales_.gyroFullScale = 32768.0 / scales_.gyroPerRads;
    for (std::size_t i = 0; i < 3; ++i) {
        scales_.fullScale[i] = scales_.accelFullScale;
        scales_.fullScale[i + 3] = scales_.gyroFullScale;
    }
}

bool Mpu9150::bypassAt(Nanos t) const {
    return respondingAt(t) && (regs_[kIntPinCfg] & 0x02) && !(regs_[kUserCtrl] & 0x20);
}

void Mpu9150::setResponding(bool on) {
    const Nanos now = clock_.now();
    // Two changes at one instant: what stood before it stays the state before.
    if (now > respondingFrom_) respondingBefore_ = responding_;
    respondingFrom_ = now;
    responding_ = on;
}

std::size_t Mpu9150::promisedAcks(bool read, Nanos t, Nanos until) const {
    // A reset starts only with a register byte; silence comes at an instant of its own, which
    // respondingAt() dates.
    if (!respondingAt(t) || inReset(t)) return 0;
    if (!read) return 2;
    return catchUpKeeps(t, until) ? 1 : 0;
}

bool Mpu9150::catchUpKeeps(Nanos t, Nanos until) const {
    if (!running()) return true;
    const Nanos ts = samplePeriod();
    if (floorDiv(t, ts) < nextSample_) return true;
    // The earliest instant it reads is the next sample's (after a long silence it seeds from a
    // second back, which is later still). Half the source's reach: the rest covers the access
    // that works the transfer out, which comes after `until` by less than a poll.
    return until - nextSample_ * ts <= inertialExactFor_ / 2;
}

bool Mpu9150::running() const {
    const std::uint8_t pm = regs_[kPwrMgmt1];
    return !(pm & 0x40) && (pm & 0x07) != 0x07;  // awake and the clock not stopped
}

void Mpu9150::configureFilter() {
    const DlpfRow& row = kDlpf[regs_[kConfig] & 0x07];
    const double fs = row.sampleRateHz;
    accelDelaySamples_ = design(filters_, 0, row.accelBandwidthHz, row.accelDelayMs, fs);
    gyroDelaySamples_ = design(filters_, 1, row.gyroBandwidthHz, row.gyroDelayMs, fs);
}

void Mpu9150::seed(Nanos t) {
    // Waking up: the sensing elements have been running, so the filter starts settled on the
    // input of this instant.
    const ImuInput in = inertialInput(t);
    const double fsA = scales_.accelFullScale, fsG = scales_.gyroFullScale;
    std::array<double, 6> x{};
    for (std::size_t i = 0; i < 3; ++i) {
        x[i] = std::clamp(in.specificForce_g[i], -fsA, fsA);
        x[i + 3] = std::clamp(in.rate_rads[i], -fsG, fsG);
    }
    filters_.settle(x);
    history_.fill(x);
    const Nanos ts = samplePeriod();
    nextSample_ = floorDiv(t + ts - 1, ts);
    countsPlain(x, x, scales_.accelPerG, scales_.gyroPerRads, in.temperature_c, outputs_);
}

void Mpu9150::catchUp(Nanos t) {
    if (!running()) return;
    const Nanos ts = samplePeriod();
    const std::int64_t last = floorDiv(t, ts);
    const std::int64_t rate = kSec / ts;
    // After a long silence the filter has long forgotten what came before: start a second
    // before the end, settled, instead of working through every sample.
    if (last - nextSample_ > 2 * rate) seed((last - rate) * ts);
    // Each output update overwrites the one before, and nothing reads the registers between the
    // samples of one catch-up: only its last update is worked out (every sample still goes
    // through the filter).
    const std::int64_t latest = last - (last % scales_.every + scales_.every) % scales_.every;
    while (nextSample_ <= last) {
        const std::int64_t k = nextSample_++;
        sampleAt(k, k == latest);
    }
}

void Mpu9150::sampleAt(std::int64_t k, bool update) {
    const Nanos tk = k * scales_.period;
    const ImuInput in = inertialInput(tk);
    const std::array<double, 6> x = {in.specificForce_g[0], in.specificForce_g[1],
                                     in.specificForce_g[2], in.rate_rads[0],
                                     in.rate_rads[1],       in.rate_rads[2]};
    filters_.step(x, scales_.fullScale, history_[slot(k)]);
    if (update) latchOutputs(k, in.temperature_c);
}

void Mpu9150::latchOutputs(std::int64_t k, double temperatureC) {
    const auto& accel = history_[slot(k - accelDelaySamples_)];
    const auto& gyro = history_[slot(k - gyroDelaySamples_)];
    if (cpu::wide)
        countsWide(accel, gyro, scales_.accelPerG, scales_.gyroPerRads, temperatureC, outputs_);
    else
        countsPlain(accel, gyro, scales_.accelPerG, scales_.gyroPerRads, temperatureC, outputs_);
    dataReady_ = true;
}

void Mpu9150::countsPlain(const Filters::Lanes& accel, const Filters::Lanes& gyro,
                          double accelPerG, double gyroPerRads, double temperatureC,
                          ImuCounts& out) {
    for (std::size_t i = 0; i < 3; ++i) {
        out.accel[i] = toCounts(accel[i] * accelPerG);
        out.gyro[i] = toCounts(gyro[i + 3] * gyroPerRads);
    }
    out.temperature = toCounts((temperatureC - kTempOffsetC) * kTempCountsPerC);
}

#if defined(__x86_64__)
namespace {
// toCounts() of four lanes, each as a 32-bit word holding its low 16 bits.
[[gnu::always_inline]] QUAD_WIDE inline __m128i countsOfLanes(__m256d v) {
    const __m256d lo = _mm256_set1_pd(-32768.0), hi = _mm256_set1_pd(32767.0);
    const __m256d whole = _mm256_set1_pd(6755399441055744.0);  // as toCounts()
    v = _mm256_blendv_pd(v, lo, _mm256_cmp_pd(v, lo, _CMP_LT_OQ));
    v = _mm256_blendv_pd(v, hi, _mm256_cmp_pd(hi, v, _CMP_LT_OQ));
    const __m128i n = _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_add_pd(v, whole), whole));
    return _mm_and_si128(n, _mm_set1_epi32(0xFFFF));
}
}  // namespace

// Lanes (accel x, y, z, temperature) and (gyro x, y, z, unused), each as toCounts() takes its
// value: the product, std::clamp's two compares, the sum and difference with 1.5 * 2^52, the
// conversion that truncates; then the low 16 bits of each, in ImuCounts' order.
QUAD_WIDE void Mpu9150::countsWide(const Filters::Lanes& accel, const Filters::Lanes& gyro,
                                   double accelPerG, double gyroPerRads, double temperatureC,
                                   ImuCounts& out) {
    const __m256d a = _mm256_blend_pd(_mm256_loadu_pd(accel.data()),
                                      _mm256_set1_pd(temperatureC - kTempOffsetC), 0b1000);
    const __m256d aScale = _mm256_set_pd(kTempCountsPerC, accelPerG, accelPerG, accelPerG);
    // Lanes 3-5 of the gyro's array first (the fourth is lane 2, unused).
    const __m256d g = _mm256_permute4x64_pd(_mm256_loadu_pd(gyro.data() + 2), 0b00'11'10'01);
    const __m128i words = _mm_packus_epi32(
        countsOfLanes(_mm256_mul_pd(a, aScale)),
        countsOfLanes(_mm256_mul_pd(g, _mm256_set1_pd(gyroPerRads))));
    static_assert(sizeof(ImuCounts) == 7 * sizeof(std::int16_t) &&
                  offsetof(ImuCounts, temperature) == 6 && offsetof(ImuCounts, gyro) == 8);
    std::memcpy(static_cast<void*>(&out), &words, sizeof out);
}
#else
void Mpu9150::countsWide(const Filters::Lanes& accel, const Filters::Lanes& gyro,
                         double accelPerG, double gyroPerRads, double temperatureC,
                         ImuCounts& out) {
    countsPlain(accel, gyro, accelPerG, gyroPerRads, temperatureC, out);
}
#endif

void Mpu9150::setRunning(bool wasRunning, Nanos t) {
    if (!wasRunning && running()) seed(t);
}

void Mpu9150::writeRegister(std::uint8_t reg, std::uint8_t value, Nanos t) {
    switch (reg) {
    case kPwrMgmt1: {
        if (value & 0x80) {
            // Every register back to its default; the device is off the bus for a while.
            resetRegisters();
            configureFilter();
            resetUntil_ = t + kResetTime;
            return;
        }
        const bool was = running();
        catchUp(t);
        regs_[kPwrMgmt1] = value;
        setRunning(was, t);
        return;
    }
    case kConfig: {
        catchUp(t);
        const Nanos oldPeriod = samplePeriod();
        regs_[kConfig] = value;
        rescale();
        configureFilter();
        if (samplePeriod() != oldPeriod && running()) {
            // A new internal rate: carry the latest filtered values over to the new grid.
            history_.fill(filters_.fy1);
            const Nanos ts = samplePeriod();
            nextSample_ = floorDiv(t + ts - 1, ts);
        }
        return;
    }
    case kSmplrtDiv:
    case kGyroConfig:
    case kAccelConfig:
        catchUp(t);
        regs_[reg] = value;
        rescale();
        return;
    case kUserCtrl:
        regs_[reg] = value & ~0x07;  // the reset bits clear themselves
        return;
    case kIntStatus:
    case kWhoAmI:
        return;  // read-only
    default:
        if (reg >= kDataFirst && reg <= kDataLast) return;  // read-only
        if (reg < regs_.size() && reg < 0x76) regs_[reg] = value;
        return;
    }
}

std::uint8_t Mpu9150::registerValue(std::uint8_t reg) const {
    if (reg == kWhoAmI) return 0x68;
    if (reg == kIntStatus) return dataReady_ ? 0x01 : 0x00;
    if (reg >= kDataFirst && reg <= kDataLast) return snapshot_[reg - kDataFirst];
    if (reg >= 0x76) return 0;
    return regs_[reg];
}

// The seven words in register order, each big-endian, as countsByte() gives them: byte-swapped
// side by side (ImuCounts holds them in that order, with nothing between).
void Mpu9150::latch(const ImuCounts& c) {
    static_assert(sizeof(ImuCounts) == sizeof snapshot_ && offsetof(ImuCounts, temperature) == 6 &&
                  offsetof(ImuCounts, gyro) == 8);
    using Words = std::uint16_t __attribute__((vector_size(16)));
    Words w{};
    std::memcpy(&w, &c, sizeof c);
    if constexpr (std::endian::native == std::endian::little) w = (w << 8) | (w >> 8);
    std::memcpy(snapshot_.data(), &w, sizeof snapshot_);
}

bool Mpu9150::start(bool read) {
    if (!respondingAt(busTime_) || inReset(busTime_)) return false;
    expectPointer_ = !read;
    if (read) {
        // The user-facing data registers hold still while the interface is busy: the whole burst
        // comes from one sampling instant.
        catchUp(busTime_);
        latch(override_ ? *override_ : outputs_);
    }
    return true;
}

bool Mpu9150::writeByte(std::uint8_t byte) {
    if (inReset(busTime_)) return false;
    if (expectPointer_) {
        pointer_ = byte;
        expectPointer_ = false;
        return true;
    }
    writeRegister(pointer_, byte, busTime_);
    ++pointer_;
    return true;
}

std::uint8_t Mpu9150::readByte() {
    if (pointer_ == kIntStatus) catchUp(busTime_);
    const std::uint8_t value = registerValue(pointer_);
    if (pointer_ == kIntStatus) dataReady_ = false;
    ++pointer_;
    return value;
}

void Mpu9150::readBytes(const ByteTimes& times, std::span<std::uint8_t> out) {
    const std::size_t n = out.size();
    // Within the burst the bytes are the latched ones, whenever they cross the bus.
    if (pointer_ >= kDataFirst && pointer_ + n <= kDataLast + 1u) {
        std::memcpy(out.data(), &snapshot_[pointer_ - kDataFirst], n);
        pointer_ = static_cast<std::uint8_t>(pointer_ + n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        busTime_ = times[i];
        out[i] = Mpu9150::readByte();
    }
}

void Mpu9150::stop() { expectPointer_ = false; }

std::uint8_t Mpu9150::peek(std::uint8_t reg) {
    const Nanos t = clock_.now();
    catchUp(t);
    if (reg >= kDataFirst && reg <= kDataLast) return countsByte(counts(), reg);
    if (reg == kIntStatus) return dataReady_ ? 0x01 : 0x00;
    return registerValue(reg);
}

ImuCounts Mpu9150::counts() {
    catchUp(clock_.now());
    return override_ ? *override_ : outputs_;
}

// ---- AK8975 ----

Ak8975::Ak8975(const Mpu9150& host) : host_(host) {}

void Ak8975::update(Nanos t) {
    if (measurementDone_ <= t) complete(measurementDone_, regs_[kCntl] == 0x08);
}

void Ak8975::complete(Nanos at, bool selfTest) {
    std::array<std::int16_t, 3> counts{};
    bool overflow = false;
    if (override_) {
        counts = *override_;
    } else {
        // Self-test: the internal coil's field, roughly what a healthy part shows.
        const std::array<double, 3> field =
            selfTest ? std::array<double, 3>{0.0, 0.0, -150.0} : host_.input(at).field_uT;
        for (std::size_t i = 0; i < 3; ++i) {
            // The die's own sensitivity; the fuse-ROM bytes are what corrects it.
            const double factor = (asa_[i] + 128.0) / 256.0;
            const double c = std::nearbyint(field[i] / kMicroteslaPerCount / factor);
            overflow = overflow || c > 4095.0 || c < -4096.0;
            counts[i] = static_cast<std::int16_t>(std::clamp(c, -4096.0, 4095.0));
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const auto u = static_cast<std::uint16_t>(counts[i]);
        regs_[kHxl + 2 * i] = static_cast<std::uint8_t>(u & 0xFF);
        regs_[kHxl + 2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    regs_[kSt2] = overflow ? 0x08 : 0x00;
    regs_[kSt1] |= 0x01;
    regs_[kCntl] = 0x00;  // back to power-down by itself
    measurementDone_ = kNever;
}

std::uint8_t Ak8975::value(std::uint8_t reg) const {
    switch (reg) {
    case kWia:
        return 0x48;
    case kInfo:
        return 0x00;
    default:
        break;
    }
    if (reg >= kAsax && reg <= kAsaz) return regs_[kCntl] == 0x0F ? asa_[reg - kAsax] : 0x00;
    if (reg < regs_.size()) return regs_[reg];
    return 0x00;
}

std::size_t Ak8975::promisedAcks(bool read, Nanos t, Nanos until) const {
    (void)until;  // nothing it does at them reads the field
    if (measurementDone_ != kNever || !host_.bypassAt(t)) return 0;
    return read ? 1 : 2;
}

bool Ak8975::start(bool read) {
    if (!host_.bypassAt(busTime_)) return false;
    update(busTime_);
    expectPointer_ = !read;
    return true;
}

bool Ak8975::writeByte(std::uint8_t byte) {
    update(busTime_);
    if (expectPointer_) {
        pointer_ = byte;
        expectPointer_ = false;
        return true;
    }
    switch (pointer_) {
    case kCntl:
        // Measurements start from any mode; the part is not strict about passing through
        // power-down first.
        regs_[kCntl] = byte & 0x0F;
        if (byte == 0x01 || byte == 0x08) measurementDone_ = busTime_ + kMeasurementTime;
        else measurementDone_ = kNever;
        break;
    case kAstc:
    case 0x0F:  // I2CDIS
        regs_[pointer_] = byte;
        break;
    default:
        break;  // read-only or reserved
    }
    if (pointer_ < 0x0D) pointer_ = pointer_ == 0x0C ? 0x00 : static_cast<std::uint8_t>(pointer_ + 1);
    return true;
}

std::uint8_t Ak8975::readByte() {
    update(busTime_);
    const std::uint8_t v = value(pointer_);
    if ((pointer_ >= kHxl && pointer_ <= kHzh) || pointer_ == kSt2) regs_[kSt1] &= ~0x01;
    // The pointer advances within 0x00..0x0C and within 0x10..0x12, wrapping in each.
    if (pointer_ <= 0x0C) pointer_ = pointer_ == 0x0C ? 0x00 : static_cast<std::uint8_t>(pointer_ + 1);
    else if (pointer_ >= kAsax && pointer_ <= kAsaz)
        pointer_ = pointer_ == kAsaz ? kAsax : static_cast<std::uint8_t>(pointer_ + 1);
    return v;
}

void Ak8975::stop() { expectPointer_ = false; }

std::uint8_t Ak8975::peek(std::uint8_t reg, Nanos t) {
    update(t);
    return value(reg);
}

}  // namespace sim
