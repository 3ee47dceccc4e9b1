// The I2C controller model: registers, transfers at their SCL bit times, acknowledge, HOLD, FIFO
// limits, faults, and poll skipping.
// Run alone: ctest --preset host -R 'CadenceI2c'
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "sim/board/bus.h"
#include "sim/board/byte_fifo.h"
#include "sim/board/cadence_i2c.h"
#include "sim/board/clock.h"
#include "sim/board/mpu9150.h"
#include "wire.h"

namespace sim {
namespace {

using C = CadenceI2c;
constexpr double kInputHz = 108333336.0;

double bitNs(std::uint32_t divA, std::uint32_t divB) {
    return 22.0 * (divA + 1) * (divB + 1) / kInputHz * 1e9;
}

class Recorder : public I2cTarget {
public:
    bool ackAddress = true;
    int nackDataIndex = -1;  // the written byte with this index is not acknowledged
    std::vector<std::uint8_t> written;
    std::vector<std::string> events;
    std::uint8_t nextRead = 0x10;

    bool start(bool read) override {
        events.push_back(read ? "start-read" : "start-write");
        return ackAddress;
    }
    bool writeByte(std::uint8_t b) override {
        written.push_back(b);
        return static_cast<int>(written.size()) - 1 != nackDataIndex;
    }
    std::uint8_t readByte() override { return nextRead++; }
    void stop() override { events.push_back("stop"); }
};

class CadenceI2cTest : public ::testing::Test {
protected:
    Clock clock;
    CadenceI2c i2c{clock};
    Recorder target;

    void SetUp() override { i2c.attach(0x50, target); }

    void master(std::uint32_t divA, std::uint32_t divB, bool read, bool hold = false) {
        i2c.write(C::kCr, (divA << 14) | (divB << 8) | C::kCrMs | C::kCrNea | C::kCrAckEn |
                              (read ? C::kCrRw : 0) | (hold ? C::kCrHold : 0) | C::kCrClrFifo);
    }
    // Steps the clock until (register & mask) != 0; returns the first time it was seen.
    Nanos waitFor(std::uint32_t offset, std::uint32_t mask, Nanos step = 10,
                  Nanos limit = 100 * kMs) {
        const Nanos end = clock.now() + limit;
        while (!(i2c.read(offset) & mask)) {
            if (clock.now() > end) {
                ADD_FAILURE() << "bit never set";
                return kNever;
            }
            clock.advance(step);
        }
        return clock.now();
    }
};

TEST(ByteFifoRun, ARunPushedAtOnceHoldsWhatItsBytesPushedOneByOneWould) {
    // From every place of the ring, with every fill before it and every run that fits: the
    // bytes come out in order, the size counts them, and what was there stays ahead of them.
    constexpr std::size_t kDepth = 16;
    std::uint8_t run[kDepth];
    for (std::size_t i = 0; i < kDepth; ++i) run[i] = static_cast<std::uint8_t>(0xA0 + i);
    for (std::size_t head = 0; head < kDepth; ++head) {
        for (std::size_t held = 0; held <= kDepth; ++held) {
            for (std::size_t n = 0; held + n <= kDepth; ++n) {
                SCOPED_TRACE(std::to_string(head) + " " + std::to_string(held) + " " +
                             std::to_string(n));
                ByteFifo<kDepth> once;
                for (std::size_t i = 0; i < head; ++i) once.push(0xEE);
                for (std::size_t i = 0; i < head; ++i) once.pop();
                for (std::size_t i = 0; i < held; ++i) once.push(static_cast<std::uint8_t>(i));
                once.pushRun(run, n);
                ASSERT_EQ(once.size(), held + n);
                ASSERT_EQ(once.full(), held + n == kDepth);
                for (std::size_t i = 0; i < held + n; ++i) {
                    const std::uint8_t expected =
                        i < held ? static_cast<std::uint8_t>(i) : run[i - held];
                    ASSERT_EQ(once.pop(), expected) << "byte " << i;
                }
                ASSERT_TRUE(once.empty());
            }
        }
    }
}

TEST_F(CadenceI2cTest, RegistersComeOutOfResetWithTheirDefaults) {
    const struct {
        std::uint32_t offset;
        std::uint32_t value;
    } cases[] = {{C::kCr, 0},        {C::kSr, 0},         {C::kAddr, 0},
                 {C::kIsr, 0},       {C::kTransSize, 0},  {C::kSlvPause, 0},
                 {C::kTimeOut, 0x1F}, {C::kImr, 0x2FF}};
    for (const auto& c : cases) EXPECT_EQ(i2c.read(c.offset), c.value) << "offset " << c.offset;
}

TEST_F(CadenceI2cTest, InterruptStatusClearsByWritingOnesAndMaskFollowsEnableAndDisable) {
    i2c.read(C::kData);  // empty FIFO: underflow
    master(0, 12, false);
    i2c.write(C::kAddr, 0x33);  // nobody there
    waitFor(C::kIsr, C::kIxrNack);
    ASSERT_EQ(i2c.read(C::kIsr), C::kIxrNack | C::kIxrRxUnf);
    i2c.write(C::kIsr, C::kIxrNack);
    EXPECT_EQ(i2c.read(C::kIsr), C::kIxrRxUnf);
    i2c.write(C::kIsr, C::kIxrAll);
    EXPECT_EQ(i2c.read(C::kIsr), 0u);

    i2c.write(C::kIer, C::kIxrComp | C::kIxrNack | C::kIxrArbLost);
    EXPECT_EQ(i2c.read(C::kImr), 0x2FFu & ~(C::kIxrComp | C::kIxrNack | C::kIxrArbLost));
    i2c.write(C::kIdr, C::kIxrNack);
    EXPECT_EQ(i2c.read(C::kImr), 0x2FFu & ~(C::kIxrComp | C::kIxrArbLost));
    EXPECT_EQ(i2c.read(C::kIer), 0u);
}

TEST_F(CadenceI2cTest, WriteTransferTakesStartNineBitsPerByteAndStopAtTheDividedRate) {
    const struct {
        std::uint32_t divA, divB;
    } rates[] = {{0, 12}, {1, 24}, {3, 63}, {0, 0}};
    for (const auto& r : rates) {
        SCOPED_TRACE("DIV_A " + std::to_string(r.divA) + " DIV_B " + std::to_string(r.divB));
        target.written.clear();
        target.events.clear();
        master(r.divA, r.divB, false);
        EXPECT_NEAR(i2c.sclHz(), kInputHz / (22.0 * (r.divA + 1) * (r.divB + 1)), 1e-6);
        i2c.write(C::kData, 0x6B);
        i2c.write(C::kData, 0x80);
        EXPECT_EQ(i2c.read(C::kTransSize), 2u);
        const Nanos t0 = clock.now();
        i2c.write(C::kAddr, 0x50);
        EXPECT_TRUE(i2c.read(C::kSr) & C::kSrBa);
        const Nanos done = waitFor(C::kIsr, C::kIxrComp, 5);
        // START + address + 2 bytes + STOP = 29 bit times
        EXPECT_NEAR(static_cast<double>(done - t0), 29 * bitNs(r.divA, r.divB), 6.0);
        EXPECT_FALSE(i2c.read(C::kSr) & C::kSrBa);
        EXPECT_EQ(target.written, (std::vector<std::uint8_t>{0x6B, 0x80}));
        EXPECT_EQ(target.events, (std::vector<std::string>{"start-write", "stop"}));
        i2c.write(C::kIsr, C::kIxrAll);
    }
}

TEST_F(CadenceI2cTest, FourteenByteReadAtAbout379kHzTakesItsBitsAndCountsDown) {
    master(0, 12, true);
    EXPECT_NEAR(i2c.sclHz(), 378787.9, 0.1);
    i2c.write(C::kTransSize, 14);
    const Nanos t0 = clock.now();
    i2c.write(C::kAddr, 0x50);
    // After START, address and 4 bytes the FIFO holds 4 and 10 are still expected.
    clock.advanceTo(t0 + static_cast<Nanos>((10 + 4 * 9) * bitNs(0, 12)) + 5);
    EXPECT_EQ(i2c.read(C::kTransSize), 10u);
    EXPECT_TRUE(i2c.read(C::kSr) & C::kSrRxDv);
    const Nanos done = waitFor(C::kIsr, C::kIxrComp, 5);
    // START + address + 14 bytes + STOP = 137 bit times, about 361.7 us
    EXPECT_NEAR(static_cast<double>(done - t0), 137 * bitNs(0, 12), 6.0);
    EXPECT_NEAR(static_cast<double>(done - t0), 361.7e3, 100.0);
    std::vector<std::uint8_t> got;
    while (i2c.read(C::kSr) & C::kSrRxDv) got.push_back(static_cast<std::uint8_t>(i2c.read(C::kData)));
    ASSERT_EQ(got.size(), 14u);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], 0x10 + i);
    EXPECT_EQ(i2c.read(C::kIsr) & C::kIxrRxUnf, 0u);
}

TEST(CadenceI2cNack, UnansweredTransfersRaiseNackAndEndWithStop) {
    struct Case {
        const char* what;
        std::uint8_t addr;
        std::function<void(Clock&, Mpu9150&, Recorder&)> arrange;
        std::size_t bytesOnWire;  // data bytes sent before the refusal
    };
    const Case cases[] = {
        {"absent address", 0x51, [](Clock&, Mpu9150&, Recorder&) {}, 0},
        {"target declines its address", 0x50,
         [](Clock&, Mpu9150&, Recorder& r) { r.ackAddress = false; }, 0},
        {"target declines a data byte", 0x50,
         [](Clock&, Mpu9150&, Recorder& r) { r.nackDataIndex = 0; }, 1},
        {"MPU during its reset", 0x68,
         [](Clock& c, Mpu9150& m, Recorder&) { test::Wire(c, m).write({0x6B, 0x80}); }, 0},
        {"MPU not responding", 0x68, [](Clock&, Mpu9150& m, Recorder&) { m.setResponding(false); }, 0},
        {"compass with bypass off", 0x0C, [](Clock&, Mpu9150&, Recorder&) {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clock clock;
        CadenceI2c bus{clock};
        Mpu9150 mpu{clock};
        Recorder rec;
        bus.attach(0x50, rec);
        bus.attach(0x68, mpu);
        bus.attach(0x0C, mpu.compass());
        c.arrange(clock, mpu, rec);
        bus.write(C::kCr, (12u << 8) | C::kCrMs | C::kCrNea | C::kCrAckEn | C::kCrClrFifo);
        bus.write(C::kData, 0x75);
        bus.write(C::kData, 0x00);
        const Nanos t0 = clock.now();
        bus.write(C::kAddr, c.addr);
        while (!(bus.read(C::kIsr) & C::kIxrNack) && clock.now() < t0 + kMs) clock.advance(10);
        const double bits = 10.0 + 9.0 * static_cast<double>(c.bytesOnWire);
        EXPECT_NEAR(static_cast<double>(clock.now() - t0), bits * bitNs(0, 12), 12.0);
        EXPECT_TRUE(bus.read(C::kSr) & C::kSrBa);  // the STOP is still to come
        clock.advance(static_cast<Nanos>(bitNs(0, 12)) + 10);
        EXPECT_FALSE(bus.read(C::kSr) & C::kSrBa);
        EXPECT_EQ(bus.read(C::kIsr), C::kIxrNack);  // and no COMP
        ASSERT_EQ(bus.recentTransfers().size(), 1u);
        EXPECT_EQ(bus.recentTransfers().back().acked, c.bytesOnWire > 0);
        EXPECT_TRUE(bus.recentTransfers().back().stopped);
    }
}

TEST_F(CadenceI2cTest, HoldKeepsTheBusForARepeatedStartAndReleasingItSendsStop) {
    master(0, 12, false, /*hold=*/true);
    i2c.write(C::kData, 0x3B);
    i2c.write(C::kAddr, 0x50);
    waitFor(C::kIsr, C::kIxrComp);
    EXPECT_TRUE(i2c.read(C::kSr) & C::kSrBa);  // held, no STOP
    EXPECT_EQ(target.events, (std::vector<std::string>{"start-write"}));
    clock.advance(50 * kUs);
    EXPECT_TRUE(i2c.read(C::kSr) & C::kSrBa);

    i2c.write(C::kIsr, C::kIxrAll);
    master(0, 12, true, /*hold=*/true);
    i2c.write(C::kTransSize, 2);
    const Nanos t0 = clock.now();
    i2c.write(C::kAddr, 0x50);
    waitFor(C::kIsr, C::kIxrComp);
    EXPECT_NEAR(static_cast<double>(clock.now() - t0), 28 * bitNs(0, 12), 12.0);  // Sr, address, 2 bytes
    ASSERT_EQ(i2c.recentTransfers().size(), 2u);
    EXPECT_TRUE(i2c.recentTransfers().back().repeatedStart);
    EXPECT_EQ(target.events, (std::vector<std::string>{"start-write", "start-read"}));
    EXPECT_TRUE(i2c.read(C::kSr) & C::kSrBa);

    i2c.write(C::kCr, i2c.read(C::kCr) & ~C::kCrHold);
    clock.advance(static_cast<Nanos>(bitNs(0, 12)) + 10);
    EXPECT_FALSE(i2c.read(C::kSr) & C::kSrBa);
    EXPECT_EQ(target.events.back(), "stop");
    EXPECT_TRUE(i2c.recentTransfers().back().stopped);
}

TEST_F(CadenceI2cTest, ReadLongerThanTheFifoStallsWithHoldAndOverflowsWithout) {
    for (bool hold : {true, false}) {
        SCOPED_TRACE(hold ? "HOLD" : "no HOLD");
        target.nextRead = 0;
        i2c.write(C::kIsr, C::kIxrAll);
        master(0, 12, true, hold);
        i2c.write(C::kTransSize, 20);
        i2c.write(C::kAddr, 0x50);
        clock.advance(static_cast<Nanos>((10 + 20 * 9 + 1) * bitNs(0, 12)) + 100);
        EXPECT_EQ(i2c.read(C::kSr) & C::kSrRxDv, C::kSrRxDv);
        if (hold) {
            // 16 bytes in, SCL held until software makes room
            EXPECT_EQ(i2c.read(C::kTransSize), 4u);
            EXPECT_TRUE(i2c.read(C::kSr) & C::kSrBa);
            EXPECT_EQ(i2c.read(C::kIsr) & C::kIxrRxOvf, 0u);
            EXPECT_TRUE(i2c.read(C::kIsr) & C::kIxrComp);  // held with the FIFO full
            i2c.write(C::kIsr, C::kIxrComp);
            std::vector<std::uint8_t> got;
            i2c.write(C::kCr, i2c.read(C::kCr) & ~C::kCrHold);
            while (got.size() < 20) {
                if (i2c.read(C::kSr) & C::kSrRxDv) got.push_back(static_cast<std::uint8_t>(i2c.read(C::kData)));
                else clock.advance(100);
            }
            for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i);
            waitFor(C::kIsr, C::kIxrComp);
            EXPECT_FALSE(i2c.read(C::kSr) & C::kSrBa);
        } else {
            EXPECT_TRUE(i2c.read(C::kIsr) & C::kIxrRxOvf);
            EXPECT_TRUE(i2c.read(C::kSr) & C::kSrRxOvf);
            EXPECT_FALSE(i2c.read(C::kSr) & C::kSrBa);
            for (int i = 0; i < 16; ++i) EXPECT_EQ(i2c.read(C::kData), static_cast<std::uint32_t>(i));
            i2c.write(C::kCr, i2c.read(C::kCr) | C::kCrClrFifo);
            EXPECT_FALSE(i2c.read(C::kSr) & C::kSrRxOvf);
        }
    }
}

TEST(CadenceI2cWrite, AWriteComesAfterTheBusEventsDueByItsInstant) {
    // A two-byte read left alone to its end and beyond: a register write then comes after
    // everything due by its instant, the STOP at that very instant included. Clearing ISR leaves
    // nothing set; clearing the FIFO leaves no byte.
    struct Setup {
        Clock clock;
        CadenceI2c i2c{clock};
        Recorder target;
        Setup() {
            i2c.attach(0x50, target);
            i2c.write(C::kCr, (12u << 8) | C::kCrMs | C::kCrNea | C::kCrAckEn | C::kCrRw | C::kCrClrFifo);
            i2c.write(C::kTransSize, 2);
            i2c.write(C::kAddr, 0x50);
        }
    };
    Nanos stop = 0;
    {
        Setup ahead;
        ahead.clock.advance(kMs);
        stop = ahead.i2c.recentTransfers().back().end;
        ASSERT_LT(stop, ahead.clock.now());
    }
    for (const Nanos late : {Nanos{0}, Nanos{1}, 100 * kUs}) {
        for (const bool clearFifo : {false, true}) {
            SCOPED_TRACE((clearFifo ? "FIFO cleared " : "ISR cleared ") + std::to_string(late) +
                         " ns after the STOP");
            Setup s;
            s.clock.advanceTo(stop - 1);
            s.i2c.read(C::kIsr);  // everything before the STOP worked out
            s.clock.advanceTo(stop + late);
            if (clearFifo) {
                s.i2c.write(C::kCr, (12u << 8) | C::kCrMs | C::kCrNea | C::kCrAckEn | C::kCrClrFifo);
                EXPECT_EQ(s.i2c.read(C::kSr) & C::kSrRxDv, 0u);
            } else {
                s.i2c.write(C::kIsr, C::kIxrAll);
                EXPECT_EQ(s.i2c.read(C::kIsr), 0u);
            }
        }
    }
}

TEST_F(CadenceI2cTest, TransmitFifoHoldsSixteenAndClearFifoEmptiesIt) {
    master(0, 12, false);
    for (int i = 0; i < 16; ++i) i2c.write(C::kData, static_cast<std::uint32_t>(i));
    EXPECT_EQ(i2c.read(C::kIsr) & C::kIxrTxOvf, 0u);
    EXPECT_TRUE(i2c.read(C::kSr) & C::kSrTxDv);
    i2c.write(C::kData, 16);
    EXPECT_TRUE(i2c.read(C::kIsr) & C::kIxrTxOvf);
    EXPECT_EQ(i2c.read(C::kTransSize), 16u);
    i2c.write(C::kCr, i2c.read(C::kCr) | C::kCrClrFifo);
    EXPECT_EQ(i2c.read(C::kTransSize), 0u);
    EXPECT_FALSE(i2c.read(C::kSr) & C::kSrTxDv);
    EXPECT_EQ(i2c.read(C::kCr) & C::kCrClrFifo, 0u);  // clears itself
}

TEST_F(CadenceI2cTest, TheRecordsShowTheLatestTransfersOldestFirstHoweverManyWentBefore) {
    // The record store is reused in place (the latest records move to the front when it fills):
    // at every count, before and after each refill, it must show exactly the latest transfers,
    // each with its own bytes, direction and times, and none of an older transfer's bytes.
    constexpr std::size_t h = C::kHistory, room = C::kRoom, refill = 2 * room - h;
    const std::size_t checks[] = {1,          2,          h - 1,      h,          h + 1,
                                  room - 1,   room,       room + 1,   room + 2,   refill - 1,
                                  refill,     refill + 1, refill + 2, refill + h, refill + h + 7};
    const std::size_t total = checks[std::size(checks) - 1];
    std::vector<Nanos> starts;
    std::size_t next = 0;
    for (std::size_t n = 1; n <= total; ++n) {
        const bool read = n % 3 == 0;
        master(0, 0, read);
        if (read) {
            i2c.write(C::kTransSize, static_cast<std::uint32_t>(1 + n % 4));
        } else {
            for (std::size_t b = 0; b < 1 + n % 5; ++b)
                i2c.write(C::kData, static_cast<std::uint32_t>((n + b) & 0xFF));
        }
        starts.push_back(clock.now());
        i2c.write(C::kAddr, 0x50);
        if (next < std::size(checks) && checks[next] == n) {
            // Under way, in a record that may have served an older transfer: nothing of its end.
            const C::Transfer& now = i2c.recentTransfers().back();
            EXPECT_TRUE(!now.acked && !now.stopped && now.end == kNever && now.bytes.empty()) << n;
        }
        waitFor(C::kIsr, C::kIxrComp, 200);
        while (i2c.read(C::kSr) & C::kSrRxDv) i2c.read(C::kData);
        i2c.write(C::kIsr, C::kIxrAll);
        if (next < std::size(checks) && checks[next] == n) {
            ++next;
            SCOPED_TRACE("after " + std::to_string(n) + " transfers");
            const auto records = i2c.recentTransfers();
            ASSERT_EQ(records.size(), std::min<std::size_t>(n, C::kHistory));
            for (std::size_t j = 0; j < records.size(); ++j) {
                const std::size_t m = n - records.size() + 1 + j;  // the transfer's number
                const C::Transfer& t = records[j];
                EXPECT_EQ(t.read, m % 3 == 0) << m;
                EXPECT_EQ(t.start, starts[m - 1]) << m;
                EXPECT_TRUE(t.acked && t.stopped && !t.repeatedStart) << m;
                EXPECT_GT(t.end, t.start) << m;
                if (m % 3 == 0) {
                    EXPECT_EQ(t.bytes.size(), 1 + m % 4) << m;
                } else {
                    std::vector<std::uint8_t> sent;
                    for (std::size_t b = 0; b < 1 + m % 5; ++b)
                        sent.push_back(static_cast<std::uint8_t>((m + b) & 0xFF));
                    EXPECT_EQ(t.bytes, sent) << m;
                }
            }
        }
    }
    EXPECT_EQ(next, std::size(checks));
    EXPECT_EQ(i2c.transferCount(), total);
}

TEST_F(CadenceI2cTest, InjectedFaultsEndTheTransferWithTheirInterrupt) {
    // Lost arbitration: decided during the address byte, the bus is released without STOP.
    master(0, 12, false);
    i2c.write(C::kData, 1);
    i2c.injectFault(C::Fault::ArbitrationLost);
    const Nanos t0 = clock.now();
    i2c.write(C::kAddr, 0x50);
    waitFor(C::kIsr, C::kIxrArbLost);
    EXPECT_NEAR(static_cast<double>(clock.now() - t0), 10 * bitNs(0, 12), 12.0);
    EXPECT_FALSE(i2c.read(C::kSr) & C::kSrBa);
    EXPECT_TRUE(target.events.empty());

    // SCL held low: TIME_OUT + 1 bit times later the timeout fires and the transfer is given up.
    i2c.write(C::kIsr, C::kIxrAll);
    i2c.write(C::kTimeOut, 0x40);
    i2c.injectFault(C::Fault::SclStuckLow);
    const Nanos t1 = clock.now();
    i2c.write(C::kAddr, 0x50);
    clock.advance(30 * kUs);
    EXPECT_TRUE(i2c.read(C::kSr) & C::kSrBa);
    waitFor(C::kIsr, C::kIxrTo);
    EXPECT_NEAR(static_cast<double>(clock.now() - t1), 0x41 * bitNs(0, 12), 12.0);
    EXPECT_FALSE(i2c.read(C::kSr) & C::kSrBa);
    EXPECT_TRUE(target.events.empty());
}

TEST_F(CadenceI2cTest, StartDelayPostponesStartAndBusActiveByUpToOneBitTime) {
    const double bit = bitNs(0, 12);
    const struct {
        double set;
        double bits;  // the delay that takes effect
    } cases[] = {{0, 0}, {0.25, 0.25}, {0.6, 0.6}, {1, 1}, {3, 1}, {-1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("delay " + std::to_string(c.set));
        i2c.setStartDelay(c.set);
        target.events.clear();
        master(0, 12, true);
        i2c.write(C::kTransSize, 2);
        const Nanos t0 = clock.now();
        i2c.write(C::kAddr, 0x50);
        const Nanos active = t0 + static_cast<Nanos>(c.bits * bit);
        if (active > t0) {
            EXPECT_FALSE(i2c.read(C::kSr) & C::kSrBa);
            // A poller of SR may skip to the START and no further.
            EXPECT_EQ(i2c.stableUntil(C::kSr, clock.now()), active);
            clock.advanceTo(active - 1);
            EXPECT_FALSE(i2c.read(C::kSr) & C::kSrBa);
        }
        clock.advanceTo(active);
        EXPECT_TRUE(i2c.read(C::kSr) & C::kSrBa);
        // Everything after the START keeps its bit times: START + address + 2 bytes + STOP.
        const Nanos done = waitFor(C::kIsr, C::kIxrComp, 5);
        EXPECT_NEAR(static_cast<double>(done - t0), (c.bits + 29) * bit, 6.0);
        EXPECT_EQ(target.events, (std::vector<std::string>{"start-read", "stop"}));
        EXPECT_EQ(i2c.recentTransfers().back().start, t0);
        EXPECT_EQ(i2c.recentTransfers().back().bytes.size(), 2u);
        while (i2c.read(C::kSr) & C::kSrRxDv) i2c.read(C::kData);
        i2c.write(C::kIsr, C::kIxrAll);
    }
}

TEST(CadenceI2cStartDelay, EachTransferTakesTheDelayOfItsOwnDivisorsAndSetting) {
    // One controller through a row of settings and divisors (a setting kept while the divisors
    // change, and changed under the same divisors), each transfer against a controller new to
    // them: the START (and SR.BA) comes at the same instant.
    const struct {
        double delay;
        std::uint32_t divA, divB;
    } rows[] = {{0.5, 0, 12}, {0.5, 1, 5}, {0.5, 0, 12}, {0.25, 0, 12},
                {0.25, 3, 20}, {0, 3, 20}, {1, 3, 20}, {1, 0, 1}};
    Clock clock;
    CadenceI2c reused(clock);
    Recorder first;
    reused.attach(0x50, first);
    double setting = -1;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.delay) + " " + std::to_string(r.divA) + " " +
                     std::to_string(r.divB));
        CadenceI2c fresh(clock);
        Recorder second;
        fresh.attach(0x50, second);
        if (r.delay != setting) reused.setStartDelay(r.delay);
        setting = r.delay;
        fresh.setStartDelay(r.delay);
        for (CadenceI2c* c : {&reused, &fresh}) {
            c->write(C::kCr, (r.divA << 14) | (r.divB << 8) | C::kCrMs | C::kCrNea |
                                 C::kCrAckEn | C::kCrRw | C::kCrClrFifo);
            c->write(C::kTransSize, 2);
            c->write(C::kAddr, 0x50);
        }
        const Nanos active = fresh.stableUntil(C::kSr, clock.now());
        if (r.delay > 0) EXPECT_GT(active, clock.now());
        EXPECT_EQ(reused.stableUntil(C::kSr, clock.now()), active);
        clock.advance(kMs);
        EXPECT_EQ(reused.recentTransfers().back().end, fresh.recentTransfers().back().end);
        for (CadenceI2c* c : {&reused, &fresh}) {
            while (c->read(C::kSr) & C::kSrRxDv) c->read(C::kData);
            c->write(C::kIsr, C::kIxrAll);
        }
    }
}

TEST_F(CadenceI2cTest, ARepeatedStartKeepsTheBusActiveThroughItsDelay) {
    i2c.setStartDelay(1);
    master(0, 12, false, true);
    i2c.write(C::kData, 0x3B);
    i2c.write(C::kAddr, 0x50);
    waitFor(C::kIsr, C::kIxrComp, 5);  // held after the pointer byte
    master(0, 12, true, true);
    i2c.write(C::kTransSize, 1);
    i2c.write(C::kAddr, 0x50);
    EXPECT_TRUE(i2c.read(C::kSr) & C::kSrBa);
    EXPECT_TRUE(i2c.recentTransfers().back().repeatedStart);
}

TEST(CadenceI2cPolling, PollsSkipToTransferEventsAndSeeThemWhenAPlainPollWould) {
    Nanos seenAt[2] = {};
    std::uint64_t reads[2] = {};
    for (int skipping = 0; skipping < 2; ++skipping) {
        Clock clock;
        Bus bus(clock, 50);
        bus.setClockSkipping(skipping == 1);
        CadenceI2c i2c(clock);
        Recorder target;
        i2c.attach(0x50, target);
        bus.map(0xE0004000, 0x1000, i2c, "i2c0");
        bus.write(0xE0004000, (12u << 8) | C::kCrMs | C::kCrNea | C::kCrAckEn | C::kCrRw);
        bus.write(0xE0004014, 14);
        bus.write(0xE0004008, 0x50);
        const std::uint64_t before = bus.reads();
        while (!(bus.read(0xE0004010) & C::kIxrComp)) {
        }
        seenAt[skipping] = clock.now();
        reads[skipping] = bus.reads() - before;
    }
    EXPECT_LE(seenAt[1], seenAt[0]);
    EXPECT_LT(seenAt[0] - seenAt[1], 50);
    EXPECT_LT(reads[1], 20u);      // one poll per bus event
    EXPECT_GT(reads[0], 5000u);    // 361 us of 50 ns polls
}

// Register-level transfers through a bus, polled on ISR as a driver polls it, to compare polls
// that jump (to the STOP where the target promises its acknowledges) with polls that do not.
struct PolledBus {
    static constexpr std::uint32_t kBase = 0xE0004000;
    static constexpr std::uint32_t kEnds =
        C::kIxrComp | C::kIxrNack | C::kIxrArbLost | C::kIxrData;
    Clock clock;
    Bus bus{clock, 50};
    CadenceI2c i2c{clock};
    Mpu9150 mpu{clock};
    Recorder recorder;
    // Answers each byte with its own bus time, and records that.
    struct Timed : I2cTarget {
        Nanos busTime = 0;
        std::vector<Nanos> times;
        bool start(bool) override { return true; }
        bool writeByte(std::uint8_t) override { return true; }
        std::uint8_t readByte() override {
            times.push_back(busTime);
            return static_cast<std::uint8_t>(busTime / 7);
        }
        void stop() override {}
        void atBusTime(Nanos t) override { busTime = t; }
    } timed;
    double latest = 0;  // what a source that knows only its latest state answers

    explicit PolledBus(bool skipping) {
        bus.setClockSkipping(skipping);
        bus.map(kBase, 0x1000, i2c, "i2c0");
        i2c.attach(0x68, mpu);
        i2c.attach(0x0C, mpu.compass());
        i2c.attach(0x50, recorder);
        i2c.attach(0x51, timed);
        // Moves every microsecond without touching a register, as the physics does, and far
        // enough to show in the counts.
        clock.every(kUs, kUs, [this] { latest = static_cast<double>(clock.now() / kUs); },
                    Clock::Reach::Quiet);
        mpu.setSource([this](Nanos) {
            ImuInput in;
            in.specificForce_g = {std::sin(latest), std::cos(latest), -1.0};
            in.rate_rads = {std::sin(latest), 0.5 * std::cos(latest), -std::sin(latest)};
            in.field_uT = {100 * std::sin(latest), 20.0, -100 * std::cos(latest)};
            return in;
        });
    }
    void control(bool read, bool hold) {
        bus.write(kBase + C::kCr, (12u << 8) | C::kCrMs | C::kCrNea | C::kCrAckEn |
                                      (read ? C::kCrRw : 0) | (hold ? C::kCrHold : 0) |
                                      C::kCrClrFifo);
        bus.write(kBase + C::kIsr, C::kIxrAll);
    }
    struct End {
        Nanos at;
        std::uint32_t isr;
        std::uint64_t polls;
    };
    End await() {
        const std::uint64_t before = bus.reads();
        std::uint32_t isr = 0;
        while (!((isr = bus.read(kBase + C::kIsr)) & kEnds) && clock.now() < 2 * kSec) {
        }
        return {clock.now(), isr, bus.reads() - before};
    }
    End write(std::uint8_t addr, const std::vector<std::uint8_t>& bytes, bool hold = false) {
        control(false, hold);
        for (std::uint8_t b : bytes) bus.write(kBase + C::kData, b);
        bus.write(kBase + C::kAddr, addr);
        return await();
    }
    End startRead(std::uint8_t addr, std::uint32_t n) {
        control(true, false);
        bus.write(kBase + C::kTransSize, n);
        bus.write(kBase + C::kAddr, addr);
        return await();
    }
    // A read as a driver drains it: at COMP or DATA, everything in the FIFO.
    std::vector<std::uint8_t> receive(std::uint8_t addr, std::uint32_t n, bool hold) {
        control(true, hold);
        bus.write(kBase + C::kTransSize, n);
        bus.write(kBase + C::kAddr, addr);
        std::vector<std::uint8_t> got;
        while (got.size() < n && clock.now() < 2 * kSec) {
            const std::uint32_t isr = bus.read(kBase + C::kIsr);
            if (!(isr & (C::kIxrComp | C::kIxrData))) continue;
            while (bus.read(kBase + C::kSr) & C::kSrRxDv)
                got.push_back(static_cast<std::uint8_t>(bus.read(kBase + C::kData)));
            bus.write(kBase + C::kIsr, isr);
        }
        return got;
    }
    // A register read: the pointer, then n bytes once the STOP is done.
    std::vector<std::uint8_t> read(std::uint8_t addr, std::uint8_t reg, std::uint32_t n) {
        write(addr, {reg});
        startRead(addr, n);
        while (!(bus.read(kBase + C::kIsr) & C::kIxrComp) && clock.now() < 2 * kSec) {
        }
        std::vector<std::uint8_t> got;
        for (std::uint32_t i = 0; i < n; ++i)
            got.push_back(static_cast<std::uint8_t>(bus.read(kBase + C::kData)));
        return got;
    }
};

TEST(CadenceI2cPolling, AJumpOverPromisedAcknowledgesEndsWhereAndAsPollingEveryStepWould) {
    // Each case: set-up, then the transfer under test (a write, or a read of `readBytes`), which
    // may meet an event `eventAfter` ns after its ADDR write (the address is on the bus 26.4 us
    // after it, each byte 23.8 us later). Then the accelerometer burst and the compass data, which
    // show any sample or measurement worked out from the input at another moment than without
    // jumping (the input changes every microsecond).
    struct Case {
        const char* what;
        std::uint8_t addr;
        std::vector<std::uint8_t> bytes;
        std::function<void(PolledBus&)> arrange;
        Nanos eventAfter;
        std::function<void(PolledBus&)> event;
        std::uint32_t isr;        // how the transfer ends
        std::uint64_t jumpPolls;  // at most this many ISR reads when jumping
        std::uint32_t readBytes = 0;
        bool hold = false;
    };
    // Awake a while: samples to work out at the next step that needs them.
    const auto wake = [](PolledBus& b) {
        b.write(0x68, {0x6B, 0x01});
        b.clock.advance(10 * kMs);
    };
    const auto bypass = [&](PolledBus& b) {
        b.write(0x68, {0x37, 0x02});
        wake(b);
    };
    // Awake on a source with a history `depth` deep, and that says so: farther back it knows
    // only its latest state (as the world's does).
    const auto history = [](Nanos depth, Nanos awake = 10 * kMs) {
        return [depth, awake](PolledBus& b) {
            b.mpu.setInertialSource(
                [&b, depth](Nanos t) {
                    const Nanos now = b.clock.now();
                    const double at = static_cast<double>(now - t <= depth ? t : now) / kUs;
                    ImuInput in;
                    in.specificForce_g = {std::sin(at), std::cos(at), -1.0};
                    in.rate_rads = {std::sin(at), 0.5 * std::cos(at), -std::sin(at)};
                    return in;
                },
                depth);
            b.write(0x68, {0x6B, 0x01});
            b.clock.advance(awake);
        };
    };
    const auto silent = [](PolledBus& b) { b.mpu.setResponding(false); };
    const auto lost = [](PolledBus& b) { b.i2c.injectFault(CadenceI2c::Fault::ArbitrationLost); };
    const std::uint32_t comp = C::kIxrComp;
    const Case cases[] = {
        {"register pointer", 0x68, {0x3B}, wake, 0, nullptr, comp, 2},
        {"no byte at all", 0x68, {}, wake, 0, nullptr, comp, 2},
        {"a setting that samples first", 0x68, {0x1A, 0x03}, wake, 0, nullptr, comp, 5},
        {"two settings", 0x68, {0x1B, 0x18, 0x10}, wake, 0, nullptr, comp, 6},
        {"reset then a byte refused", 0x68, {0x6B, 0x80, 0x00}, wake, 0, nullptr, C::kIxrNack, 5},
        {"in reset", 0x68, {0x3B},
         [&](PolledBus& b) {
             wake(b);
             b.write(0x68, {0x6B, 0x80});
         },
         0, nullptr, C::kIxrNack, 2},
        {"pointer held for a repeated start", 0x68, {0x3B}, wake, 0, nullptr, comp, 3, 0, true},
        {"the burst (it latches a sample)", 0x68, {}, wake, 0, nullptr, comp, 3, 14},
        {"the burst from a source with a history", 0x68, {}, history(kSec), 0, nullptr, comp, 2,
         14},
        {"the burst sampled from beyond the source's history", 0x68, {}, history(100 * kUs), 0,
         nullptr, comp, 3, 14},
        {"the burst, its one sample beyond the history only by the STOP", 0x68, {},
         history(300 * kUs, 100 * kUs), 0, nullptr, comp, 3, 14},
        {"the burst of a sensor asleep", 0x68, {}, [](PolledBus&) {}, 0, nullptr, comp, 2, 14},
        {"the burst from a source with a history, silent from before the address", 0x68, {},
         history(kSec), 20 * kUs, silent, C::kIxrNack, 3, 14},
        {"silent from before the address", 0x68, {0x3B}, wake, 20 * kUs, silent, C::kIxrNack, 3},
        {"silent from after the address", 0x68, {0x3B}, wake, 30 * kUs, silent, comp, 4},
        {"lost arbitration from before the address", 0x68, {0x3B}, wake, 20 * kUs, lost,
         C::kIxrArbLost, 3},
        {"lost arbitration from after the address", 0x68, {0x3B}, wake, 30 * kUs, lost, comp, 4},
        {"compass, bypass off", 0x0C, {0x0A}, wake, 0, nullptr, C::kIxrNack, 2},
        {"compass pointer", 0x0C, {0x03}, bypass, 0, nullptr, comp, 2},
        {"compass measurement started", 0x0C, {0x0A, 0x01}, bypass, 0, nullptr, comp, 5},
        {"compass, a measurement done but not taken in", 0x0C, {0x03},
         [&](PolledBus& b) {
             bypass(b);
             b.write(0x0C, {0x0A, 0x01});
             b.clock.advance(8 * kMs);
         },
         0, nullptr, comp, 4},
        {"compass read to the FIFO's data level", 0x0C, {}, bypass, 0, nullptr,
         C::kIxrData, 16, 15},
        {"compass read under the data level", 0x0C, {}, bypass, 0, nullptr, comp, 2, 14},
        {"compass, its bypass lost on the way", 0x0C, {0x0A}, bypass, 30 * kUs, silent, comp, 4},
        {"a target that promises nothing", 0x50, {0x01, 0x02}, wake, 0, nullptr, comp, 5},
        {"its refusal of a byte", 0x50, {0x01, 0x02},
         [&](PolledBus& b) {
             wake(b);
             b.recorder.nackDataIndex = 1;
         },
         0, nullptr, C::kIxrNack, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PolledBus::End end[2] = {};
        std::vector<std::uint8_t> burst[2], field[2];
        for (int skipping = 0; skipping < 2; ++skipping) {
            PolledBus b(skipping == 1);
            c.arrange(b);
            if (c.event) b.clock.schedule(b.clock.now() + 100 + c.eventAfter, [&] { c.event(b); });
            end[skipping] = c.readBytes > 0 ? b.startRead(c.addr, c.readBytes)
                                            : b.write(c.addr, c.bytes, c.hold);
            b.clock.advance(3 * kMs);  // past a reset
            b.mpu.setResponding(true);
            b.i2c.injectFault(CadenceI2c::Fault::None);
            burst[skipping] = b.read(0x68, 0x3B, 14);
            b.write(0x68, {0x37, 0x02});
            field[skipping] = b.read(0x0C, 0x03, 6);
        }
        EXPECT_EQ(end[1].at, end[0].at);
        EXPECT_EQ(end[1].isr, end[0].isr);
        EXPECT_EQ(end[0].isr & PolledBus::kEnds, c.isr);
        EXPECT_EQ(burst[1], burst[0]);
        EXPECT_EQ(field[1], field[0]);
        EXPECT_LE(end[1].polls, c.jumpPolls);
        EXPECT_GT(end[0].polls, 100u);
    }
}

TEST(CadenceI2cPolling, ARunOfReceivedBytesMeetsTheTargetAtEachBytesOwnInstant) {
    // Polled without skipping, the controller takes in one byte at a time; skipping, the bytes
    // due at a poll come as one run: the same bus times, bytes, FIFO and flags. Lengths around
    // the DATA level and the FIFO's depth, with HOLD (stalls at a full FIFO) and without
    // (overflow).
    const struct {
        std::uint32_t n;
        bool hold;
    } reads[] = {{1, false}, {2, false}, {14, false}, {15, false}, {16, false},
                 {17, false}, {20, true},  {40, true},  {16, true}};
    for (const auto& r : reads) {
        SCOPED_TRACE(std::to_string(r.n) + (r.hold ? " bytes with HOLD" : " bytes"));
        std::vector<Nanos> times[2];
        std::vector<std::uint8_t> got[2];
        std::uint32_t isr[2] = {};
        for (int skipping = 0; skipping < 2; ++skipping) {
            PolledBus b(skipping == 1);
            got[skipping] = b.receive(0x51, r.n, r.hold);
            b.clock.advance(kMs);
            isr[skipping] = b.bus.read(PolledBus::kBase + C::kIsr);
            times[skipping] = b.timed.times;
            ASSERT_EQ(b.i2c.recentTransfers().back().bytes.size(), r.n);
        }
        EXPECT_EQ(times[1], times[0]);
        EXPECT_EQ(got[1], got[0]);
        EXPECT_EQ(isr[1], isr[0]);
        ASSERT_EQ(times[0].size(), r.n);
        // 9 bits a byte after the first.
        for (std::size_t i = 1; i < times[0].size(); ++i) {
            if (!r.hold) {
                EXPECT_NEAR(static_cast<double>(times[0][i] - times[0][i - 1]), 9 * bitNs(0, 12), 1.0);
            }
        }
    }
    // A reader that looks in only now and then, under HOLD: the run stops at the byte that fills
    // the FIFO, however many came before it in the FIFO and however late the look.
    {
        PolledBus b(true);
        b.control(true, true);
        b.bus.write(PolledBus::kBase + C::kTransSize, 20);
        b.bus.write(PolledBus::kBase + C::kAddr, 0x51);
        b.clock.advance(static_cast<Nanos>((10 + 5 * 9) * bitNs(0, 12)) + 100);
        b.bus.read(PolledBus::kBase + C::kSr);  // five bytes in
        ASSERT_EQ(b.timed.times.size(), 5u);
        b.clock.advance(kMs);
        EXPECT_EQ(b.bus.read(PolledBus::kBase + C::kIsr), C::kIxrComp | C::kIxrData);  // held, no overflow
        EXPECT_EQ(b.bus.read(PolledBus::kBase + C::kTransSize), 4u);
        EXPECT_EQ(b.timed.times.size(), 16u);
    }
    // With the FIFO at the DATA level and bytes still to come, each byte raises DATA again: a
    // reader that clears it without draining sees it back after the next byte, but not after the
    // last (nothing more to come).
    for (int skipping = 0; skipping < 2; ++skipping) {
        SCOPED_TRACE(skipping ? "skipping" : "polling every step");
        PolledBus b(skipping == 1);
        b.control(true, false);
        b.bus.write(PolledBus::kBase + C::kTransSize, 16);
        const Nanos start = b.clock.now();
        b.bus.write(PolledBus::kBase + C::kAddr, 0x51);
        const std::uint32_t expected[] = {C::kIxrData, C::kIxrData, 0};  // after bytes 14, 15, 16
        for (int k = 14; k <= 16; ++k) {
            b.clock.advanceTo(start + static_cast<Nanos>((10 + 9 * k + 4) * bitNs(0, 12)));
            EXPECT_EQ(b.bus.read(PolledBus::kBase + C::kIsr) & C::kIxrData, expected[k - 14])
                << "after byte " << k;
            b.bus.write(PolledBus::kBase + C::kIsr, C::kIxrData);
        }
        EXPECT_EQ(b.bus.read(PolledBus::kBase + C::kTransSize), 0u);
    }
    // The sensor's run: INT_STATUS first, taken in at its own byte's instant, which here comes
    // just after a sample that the address came before.
    for (int skipping = 0; skipping < 2; ++skipping) {
        SCOPED_TRACE(skipping ? "skipping" : "polling every step");
        PolledBus b(skipping == 1);
        b.write(0x68, {0x6B, 0x01});
        b.write(0x68, {0x1A, 0x06});  // a sample every millisecond
        b.clock.advanceTo(5 * kMs + 100 * kUs);
        b.read(0x68, 0x3A, 1);  // takes data ready away
        b.write(0x68, {0x3A});
        b.clock.advanceTo(6 * kMs - 30 * kUs);  // the address before the sample, the byte after
        b.startRead(0x68, 14);
        while (!(b.bus.read(PolledBus::kBase + C::kIsr) & C::kIxrComp)) {
        }
        EXPECT_EQ(b.bus.read(PolledBus::kBase + C::kData), 0x01u);
    }
}

}  // namespace
}  // namespace sim
