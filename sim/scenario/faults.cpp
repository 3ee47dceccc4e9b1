// Fault injection for scenario flights.
#include "sim/scenario/faults.h"

#include <algorithm>
#include <vector>

namespace sim::scenario {

namespace {

using Kind = FaultWindow::Kind;

// The cast drops any fraction of a nanosecond: 0.25 s becomes 250,000,000.
Nanos toNanos(double s) {
    return static_cast<Nanos>(s * 1e9);
}

// Noise is put on the line in slices of this much time.
constexpr Nanos kNoiseSlice = kMs;

}  // namespace

// A window counts even when its rates are zero, because a window of pure noise must also go
// through the line hook.
bool FaultConfig::linkFaults() const {
    auto any = [](const LinkErrorRates& r) { return r.byteLoss > 0 || r.bitFlip > 0; };
    if (any(uplink) || any(downlink)) return true;
    for (const FaultWindow& w : windows)
        if (w.kind == Kind::Uplink || w.kind == Kind::Downlink) return true;
    return false;
}

// Keeps its own copy of the config but only a reference to the board, which must outlive this
// object because the destructor still uses it.
FaultInjector::FaultInjector(Board& board, const FaultConfig& config, std::uint64_t seed)
    : board_(board), config_(config), state_(seed * 0x9E3779B97F4A7C15ull + 0x5EED0F417ull) {
    lineFaults_ = config_.linkFaults();
    if (lineFaults_) board_.uart0().setLineFault(this);
    Clock& clock = board_.clock();
    bool heap = false;
    for (const FaultWindow& w : config_.windows) {
        const Nanos start = toNanos(w.start), end = toNanos(w.start + w.duration);
        switch (w.kind) {
            case Kind::Uplink:
            case Kind::Downlink:
                // A window with rates alone needs no timer: lineAt() looks the windows up for
                // every character that passes.
                if (w.noise) {
                    const FaultWindow window = w;
                    clock.schedule(start, [this, window, start] { noiseTick(window, start); });
                }
                break;
            case Kind::I2cClockStuck:
            case Kind::I2cArbitrationLost: {
                const auto fault = w.kind == Kind::I2cClockStuck ? CadenceI2c::Fault::SclStuckLow
                                                                 : CadenceI2c::Fault::ArbitrationLost;
                clock.schedule(start, [this, fault] { board_.i2c0().injectFault(fault, true); });
                clock.schedule(end,
                               [this] { board_.i2c0().injectFault(CadenceI2c::Fault::None); });
                break;
            }
            case Kind::ImuSilent:
                clock.schedule(start, [this] { board_.mpu().setResponding(false); });
                clock.schedule(end, [this] { board_.mpu().setResponding(true); });
                break;
            case Kind::HeapFailure:
                heap = true;
                break;
        }
    }
    if (heap) {
        // One predicate serves all heap windows. It ignores its arguments and decides by the clock
        // at the moment it is asked.
        board_.heap().failWhen = [this](std::uint64_t, std::size_t) {
            const double t = board_.clock().now() / 1e9;
            for (const FaultWindow& w : config_.windows)
                if (w.kind == Kind::HeapFailure && w.covers(t)) return true;
            return false;
        };
    }
}

// Both hooks lead back to this object, so they are taken off the board before it goes away.
FaultInjector::~FaultInjector() {
    if (lineFaults_) board_.uart0().setLineFault(nullptr);
    board_.heap().failWhen = nullptr;
}

double FaultInjector::uniform() {
    // splitmix64: a stream of its own, so the faults do not move the world's noise.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits scaled by 2^-53 give a value from 0 up to but not including 1, so callers
    // can multiply by 8 or 256 and truncate without passing 7 or 255.
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

FaultInjector::LineState FaultInjector::lineAt(Kind direction, Nanos at) const {
    LineState s;
    s.rates = direction == Kind::Uplink ? config_.uplink : config_.downlink;
    for (const FaultWindow& w : config_.windows) {
        if (w.kind != direction || !w.covers(at / 1e9)) continue;
        // A covering window replaces the base rates instead of adding to them, and the last one in
        // the list wins: base loss 0.01 under windows of 0.2 and then 0.5 gives 0.5. Noise from
        // any covering window stays on.
        s.rates = w.rates;
        s.noise = s.noise || w.noise;
    }
    return s;
}

// Returns false when the character is dropped; otherwise it may have changed `byte` in place. Loss
// is drawn first and flips apply to survivors, so 0.1 for both flips about 9% of characters. A
// rate of zero takes no draw, so changing which rates are set shifts the random sequence.
bool FaultInjector::pass(Kind direction, std::uint8_t& byte, Nanos at, std::uint64_t& lost,
                         std::uint64_t& flipped) {
    const LineState s = lineAt(direction, at);
    if (s.noise) {
        ++lost;  // the noise takes the character's place
        return false;
    }
    if (s.rates.byteLoss > 0 && uniform() < s.rates.byteLoss) {
        ++lost;
        return false;
    }
    if (s.rates.bitFlip > 0 && uniform() < s.rates.bitFlip) {
        // A draw of 0.4 gives 3.2, so bit 3 is toggled and 0x41 becomes 0x49.
        byte ^= static_cast<std::uint8_t>(1u << static_cast<unsigned>(uniform() * 8));
        ++flipped;
    }
    return true;
}

bool FaultInjector::toDevice(std::uint8_t& byte, Nanos at) {
    return pass(Kind::Uplink, byte, at, counts_.uplinkLost, counts_.uplinkFlipped);
}

bool FaultInjector::toPeer(std::uint8_t& byte, Nanos at) {
    return pass(Kind::Downlink, byte, at, counts_.downlinkLost, counts_.downlinkFlipped);
}

// `from` is where the previous slice's last whole character ended, not when that tick ran, so the
// leftover time carries over.
void FaultInjector::noiseTick(const FaultWindow& w, Nanos from) {
    // Random characters back to back at the line's rate, each one the time of a character after
    // the last; the slice ends at the window's end.
    Clock& clock = board_.clock();
    const Nanos end = toNanos(w.start + w.duration);
    const Nanos until = std::min(clock.now(), end);
    const std::uint32_t baud = board_.uart0().peerBaud();
    Nanos t = from;
    if (baud > 0) {
        // Ten bit times per character. At 115200 baud that is 86,805 ns: the first 1 ms slice fits
        // 11 characters and leaves 45,145 ns, so the next one fits 12.
        const Nanos charTime = static_cast<Nanos>(10e9 / baud);
        std::vector<std::uint8_t> bytes;
        for (; t + charTime <= until; t += charTime) {
            const auto b = static_cast<std::uint8_t>(uniform() * 256);
            if (w.kind == Kind::Uplink) {
                bytes.push_back(b);
            } else if (UartLinePeer* peer = board_.uart0().peer()) {
                peer->onByteFromDevice(b, t + charTime);
            }
        }
        if (w.kind == Kind::Uplink) {
            board_.uart0().injectToDevice(bytes);
            counts_.uplinkNoise += bytes.size();
        } else {
            // `t` advanced in whole steps of charTime, so the division is exact. Characters are
            // counted even when no peer is attached.
            counts_.downlinkNoise += static_cast<std::uint64_t>((t - from) / charTime);
        }
    } else {
        // With no baud rate the time is skipped, so no backlog of noise bursts out once a rate is
        // set.
        t = until;
    }
    if (until >= end) return;
    // The window is captured by value because `w` is only a reference, and the next tick runs
    // after this call has returned.
    clock.schedule(std::min(clock.now() + kNoiseSlice, end),
                   [this, w, t] { noiseTick(w, t); });
}

// Heap failures come from the heap's own counter, and "windows" is the number configured, whether
// or not the run reached them.
nlohmann::json FaultInjector::summary() const {
    return {{"uplink", {{"lost", counts_.uplinkLost},
                        {"flipped", counts_.uplinkFlipped},
                        {"noise", counts_.uplinkNoise}}},
            {"downlink", {{"lost", counts_.downlinkLost},
                          {"flipped", counts_.downlinkFlipped},
                          {"noise", counts_.downlinkNoise}}},
            {"heap_failures", board_.heap().failures()},
            {"windows", config_.windows.size()}};
}

}  // namespace sim::scenario
