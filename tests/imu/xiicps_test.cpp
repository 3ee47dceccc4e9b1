// The I2C driver against the controller and sensor models: set-up, SCL divisors, transfers of
// every length, failures, and the bounds on every wait.
// Run alone: ctest --preset host -R 'XIicPs'
#include <gtest/gtest.h>

#include <string>
#include <array>
#include <map>
#include <vector>

#include "sim/board/board.h"
#include "xiicps.h"
#include "xparameters.h"

namespace {

using sim::CadenceI2c;
using sim::Nanos;

constexpr double kInputHz = 108333336.0;

double bitNs(u32 product) { return 22.0 * product / kInputHz * 1e9; }
double wireBits(int bytes) { return 1 + 9.0 * (bytes + 1) + 1; }

// The controller set up as the firmware does: initialised, reset, SCL at 400 kHz.
void bringUp(XIicPs* iic) {
    ASSERT_EQ(XIicPs_CfgInitialize(iic, XIicPs_LookupConfig(0), XPAR_PS7_I2C_0_BASEADDR), XST_SUCCESS);
    XIicPs_Reset(iic);
    ASSERT_EQ(XIicPs_SetSClk(iic, 400000), XST_SUCCESS);
}

class Echo : public sim::I2cTarget {
public:
    bool present = true;
    int nackDataIndex = -1;
    std::vector<u8> written;
    std::vector<u8> toRead;
    std::size_t readPos = 0;
    bool start(bool) override {
        readPos = 0;
        return present;
    }
    bool writeByte(u8 b) override {
        written.push_back(b);
        return static_cast<int>(written.size()) - 1 != nackDataIndex;
    }
    u8 readByte() override { return readPos < toRead.size() ? toRead[readPos++] : 0xEE; }
    void stop() override {}
};

class XIicPsTest : public ::testing::Test {
protected:
    sim::Board board;
    XIicPs iic{};
    Echo echo;

    void SetUp() override {
        board.bootEnvironment();  // the global timer runs
        board.i2c0().attach(0x50, echo);
        ASSERT_EQ(XIicPs_CfgInitialize(&iic, XIicPs_LookupConfig(0), XPAR_PS7_I2C_0_BASEADDR),
                  XST_SUCCESS);
        XIicPs_Reset(&iic);
        ASSERT_EQ(XIicPs_SetSClk(&iic, 400000), XST_SUCCESS);
    }
    Nanos now() { return board.clock().now(); }
    const CadenceI2c::Transfer& last() { return board.i2c0().recentTransfers().back(); }
};

TEST(XIicPsConfig, LookupGivesControllerZeroAndNothingElse) {
    XIicPs_Config* c = XIicPs_LookupConfig(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->DeviceId, 0);
    EXPECT_EQ(c->BaseAddress, 0xE0004000u);
    EXPECT_EQ(c->InputClockHz, 108333336u);
    EXPECT_EQ(XIicPs_LookupConfig(1), nullptr);
}

TEST(XIicPsConfig, InitialisationFailsOnABusHeldByADevice) {
    sim::Board::Options options;
    options.i2c0BusHeld = true;
    sim::Board board(options);
    XIicPs iic{};
    EXPECT_EQ(XIicPs_CfgInitialize(&iic, XIicPs_LookupConfig(0), XPAR_PS7_I2C_0_BASEADDR), XST_FAILURE);
    EXPECT_NE(iic.IsReady, XIL_COMPONENT_IS_READY);
}

TEST(XIicPsConfig, AnAbsentControllerInitialisesAndItsTransfersFail) {
    // As on an emulator without the controller: registers read 0 and ignore writes.
    sim::Board::Options options;
    options.i2c0Present = false;
    sim::Board board(options);
    board.bootEnvironment();
    int unmapped = 0;
    board.bus().onUnmapped = [&](std::uint32_t, bool) { ++unmapped; };
    XIicPs iic{};
    ASSERT_EQ(XIicPs_CfgInitialize(&iic, XIicPs_LookupConfig(0), XPAR_PS7_I2C_0_BASEADDR), XST_SUCCESS);
    u8 msg[1] = {0x75};
    EXPECT_NE(XIicPs_MasterSendPolled(&iic, msg, 1, 0x68), XST_SUCCESS);
    EXPECT_GT(unmapped, 0);
}

TEST_F(XIicPsTest, SetSClkPicksTheHighestRateNotAboveTheRequest) {
    const struct {
        u32 hz;
        s32 status;
        u32 divA, divB;  // expected divisors when accepted
    } cases[] = {{400000, XST_SUCCESS, 0, 12}, {100000, XST_SUCCESS, 1, 24},
                 {378788, XST_SUCCESS, 0, 12}, {378787, XST_SUCCESS, 1, 6},
                 {20000, XST_SUCCESS, 3, 61},  {19240, XST_SUCCESS, 3, 63},
                 {19000, XST_INVALID_PARAM, 0, 0}, {0, XST_INVALID_PARAM, 0, 0},
                 {400001, XST_INVALID_PARAM, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz");
        ASSERT_EQ(XIicPs_SetSClk(&iic, 400000), XST_SUCCESS);
        const u32 before = Xil_In32(XPAR_PS7_I2C_0_BASEADDR);
        EXPECT_EQ(XIicPs_SetSClk(&iic, c.hz), c.status);
        const u32 cr = Xil_In32(XPAR_PS7_I2C_0_BASEADDR);
        if (c.status != XST_SUCCESS) {
            EXPECT_EQ(cr, before);
            continue;
        }
        EXPECT_EQ((cr >> 14) & 3u, c.divA);
        EXPECT_EQ((cr >> 8) & 63u, c.divB);
        const double rate = board.i2c0().sclHz();
        EXPECT_LE(rate, c.hz);
        EXPECT_EQ(XIicPs_GetSClk(&iic), static_cast<u32>(rate));
        // No pair of divisors does better without going over.
        for (u32 a = 0; a < 4; ++a)
            for (u32 b = 0; b < 64; ++b) {
                const double r = kInputHz / (22.0 * (a + 1) * (b + 1));
                if (r <= c.hz) {
                    EXPECT_LE(r, rate + 1e-6) << a << "," << b;
                }
            }
    }
}

TEST_F(XIicPsTest, WritesAndReadsRegistersOfTheSensor) {
    u8 set[2] = {0x19, 0x2A};
    EXPECT_EQ(XIicPs_MasterSendPolled(&iic, set, 2, 0x68), XST_SUCCESS);
    u8 pointer[1] = {0x19};
    EXPECT_EQ(XIicPs_MasterSendPolled(&iic, pointer, 1, 0x68), XST_SUCCESS);
    u8 got[1] = {0};
    EXPECT_EQ(XIicPs_MasterRecvPolled(&iic, got, 1, 0x68), XST_SUCCESS);
    EXPECT_EQ(got[0], 0x2A);
    u8 who[1] = {0x75};
    XIicPs_MasterSendPolled(&iic, who, 1, 0x68);
    EXPECT_EQ(XIicPs_MasterRecvPolled(&iic, got, 1, 0x68), XST_SUCCESS);
    EXPECT_EQ(got[0], 0x68);
    for (const auto& t : board.i2c0().recentTransfers()) {
        EXPECT_TRUE(t.acked);
        EXPECT_TRUE(t.stopped);
        EXPECT_FALSE(t.repeatedStart);
    }
}

TEST_F(XIicPsTest, TransfersOfAnyLengthArriveWholeInOneTransferEndedByStop) {
    for (int n : {0, 1, 2, 16, 17, 40, 255}) {
        SCOPED_TRACE(std::to_string(n) + " bytes");
        std::vector<u8> out(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = static_cast<u8>(i * 7 + 3);
        echo.written.clear();
        const Nanos t0 = now();
        ASSERT_EQ(XIicPs_MasterSendPolled(&iic, out.data(), n, 0x50), XST_SUCCESS);
        const double took = static_cast<double>(now() - t0);
        EXPECT_EQ(echo.written, out);
        EXPECT_TRUE(last().stopped);
        EXPECT_FALSE(last().read);
        EXPECT_GE(took, wireBits(n) * bitNs(13));
        EXPECT_LT(took, wireBits(n) * bitNs(13) + 20e3);
        if (n == 0) continue;

        echo.toRead = out;
        std::vector<u8> in(static_cast<std::size_t>(n), 0);
        const Nanos t1 = now();
        ASSERT_EQ(XIicPs_MasterRecvPolled(&iic, in.data(), n, 0x50), XST_SUCCESS);
        EXPECT_EQ(in, out);
        EXPECT_TRUE(last().read);
        EXPECT_TRUE(last().stopped);
        EXPECT_EQ(last().bytes.size(), static_cast<std::size_t>(n));
        EXPECT_GE(static_cast<double>(now() - t1), wireBits(n) * bitNs(13));
    }
}

TEST_F(XIicPsTest, RefusedLostOrFaultedTransfersReportFailure) {
    struct Case {
        const char* what;
        bool recv;
        u16 addr;
        CadenceI2c::Fault fault;
        int nackDataIndex;
    };
    const Case cases[] = {
        {"write to an absent address", false, 0x51, CadenceI2c::Fault::None, -1},
        {"read from an absent address", true, 0x51, CadenceI2c::Fault::None, -1},
        {"data byte refused", false, 0x50, CadenceI2c::Fault::None, 1},
        {"write loses arbitration", false, 0x50, CadenceI2c::Fault::ArbitrationLost, -1},
        {"read loses arbitration", true, 0x50, CadenceI2c::Fault::ArbitrationLost, -1},
        {"write meets SCL held low", false, 0x50, CadenceI2c::Fault::SclStuckLow, -1},
        {"read meets SCL held low", true, 0x50, CadenceI2c::Fault::SclStuckLow, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        echo.nackDataIndex = c.nackDataIndex;
        echo.written.clear();
        board.i2c0().injectFault(c.fault);
        u8 buf[4] = {1, 2, 3, 4};
        const Nanos t0 = now();
        const s32 status = c.recv ? XIicPs_MasterRecvPolled(&iic, buf, 4, c.addr)
                                  : XIicPs_MasterSendPolled(&iic, buf, 4, c.addr);
        EXPECT_EQ(status, XST_FAILURE);
        EXPECT_LT(now() - t0, 200 * sim::kUs);  // given up at the event, not at the deadline
        if (c.recv) {
            EXPECT_EQ(buf[0], 1);  // nothing arrived, nothing stored
        }
        // The bus is usable again right away.
        echo.nackDataIndex = -1;
        u8 probe[1] = {0};
        EXPECT_EQ(XIicPs_MasterSendPolled(&iic, probe, 1, 0x50), XST_SUCCESS);
    }
    u8 buf[1];
    EXPECT_EQ(XIicPs_MasterRecvPolled(&iic, buf, 0, 0x50), XST_INVALID_PARAM);
    EXPECT_EQ(XIicPs_MasterRecvPolled(&iic, buf, 256, 0x50), XST_INVALID_PARAM);
    EXPECT_EQ(XIicPs_MasterSendPolled(&iic, buf, -1, 0x50), XST_INVALID_PARAM);
    // 0x7F is the last 7-bit address: tried (and refused, nobody is there); 0x80 is none.
    EXPECT_EQ(XIicPs_MasterRecvPolled(&iic, buf, 1, 0x7F), XST_FAILURE);
    EXPECT_EQ(XIicPs_MasterSendPolled(&iic, buf, 1, 0x7F), XST_FAILURE);
    EXPECT_EQ(XIicPs_MasterRecvPolled(&iic, buf, 1, 0x80), XST_INVALID_PARAM);
    EXPECT_EQ(XIicPs_MasterSendPolled(&iic, buf, 1, 0x80), XST_INVALID_PARAM);
}

TEST_F(XIicPsTest, EntriesGivenNothingOrAnUninitialisedInstanceEndTheRunThroughTheAssertion) {
    XIicPs never{};
    never.Config = *XIicPs_LookupConfig(0);
    u8 buf[4] = {1, 2, 3, 4};
    EXPECT_THROW(XIicPs_CfgInitialize(nullptr, XIicPs_LookupConfig(0), XPAR_PS7_I2C_0_BASEADDR),
                 sim::StopRun);
    EXPECT_THROW(XIicPs_CfgInitialize(&never, nullptr, XPAR_PS7_I2C_0_BASEADDR), sim::StopRun);
    EXPECT_THROW(XIicPs_MasterSendPolled(&iic, nullptr, 2, 0x50), sim::StopRun);
    EXPECT_THROW(XIicPs_MasterRecvPolled(&iic, nullptr, 2, 0x50), sim::StopRun);
    for (XIicPs* bad : {static_cast<XIicPs*>(nullptr), &never}) {
        SCOPED_TRACE(bad ? "not initialised" : "no instance");
        EXPECT_THROW(XIicPs_Reset(bad), sim::StopRun);
        EXPECT_THROW(XIicPs_SetSClk(bad, 400000), sim::StopRun);
        EXPECT_THROW(XIicPs_GetSClk(bad), sim::StopRun);
        EXPECT_THROW(XIicPs_MasterSendPolled(bad, buf, 2, 0x50), sim::StopRun);
        EXPECT_THROW(XIicPs_MasterRecvPolled(bad, buf, 2, 0x50), sim::StopRun);
    }
    // Nothing reached the bus; an empty write needs no buffer.
    EXPECT_TRUE(echo.written.empty());
    EXPECT_EQ(XIicPs_MasterSendPolled(&iic, nullptr, 0, 0x50), XST_SUCCESS);
    board.clock().advance(100 * sim::kMs);
    EXPECT_NE(board.console().text().find("Xil_Assert: "), std::string::npos);
}

TEST_F(XIicPsTest, AStuckBusIsGivenUpAtTheDeadlineAndReportedBusyUntilItClears) {
    // The controller's own timeout (256 bit times) outlasts the driver's deadline for 2 bytes:
    // twice 29 bit times plus 64, 122 bit times in all.
    Xil_Out32(XPAR_PS7_I2C_0_BASEADDR + XIICPS_TIME_OUT_OFFSET, 0xFF);
    board.i2c0().injectFault(CadenceI2c::Fault::SclStuckLow);
    u8 msg[2] = {0x6B, 0x00};
    const Nanos t0 = now();
    EXPECT_EQ(XIicPs_MasterSendPolled(&iic, msg, 2, 0x68), XST_FAILURE);
    const double took = static_cast<double>(now() - t0);
    EXPECT_GE(took, 122 * bitNs(13));
    EXPECT_LT(took, 122 * bitNs(13) + 5e3);

    // Still held low: the next transfer waits at most 16 bit times for the bus.
    const Nanos t1 = now();
    EXPECT_EQ(XIicPs_MasterSendPolled(&iic, msg, 2, 0x68), XST_IIC_BUS_BUSY);
    EXPECT_LT(static_cast<double>(now() - t1), 16 * bitNs(13) + 5e3);

    board.clock().advanceTo(t0 + static_cast<Nanos>(256 * bitNs(13)) + 1000);
    EXPECT_EQ(XIicPs_MasterSendPolled(&iic, msg, 2, 0x68), XST_SUCCESS);
}

TEST(XIicPsStartDelay, TransfersWorkWhateverTheDelayFromAddrToTheStart) {
    // On the chip SR.BA follows the START, which may come up to a bit time after the ADDR write:
    // a read must not take the bus's not being active yet for a transfer already given up.
    for (double delay : {0.0, 0.01, 0.4, 1.0}) {
        for (bool skipping : {true, false}) {
            SCOPED_TRACE("delay " + std::to_string(delay) + (skipping ? " skipping" : " no skip"));
            sim::Board::Options options;
            options.i2c0StartDelayBits = delay;
            options.clockSkipping = skipping;
            sim::Board board(options);
            board.bootEnvironment();
            Echo echo;
            echo.toRead = {0x11, 0x22, 0x33};
            board.i2c0().attach(0x50, echo);
            XIicPs iic{};
            ASSERT_NO_FATAL_FAILURE(bringUp(&iic));

            u8 who[1] = {0x75};
            EXPECT_EQ(XIicPs_MasterSendPolled(&iic, who, 1, 0x68), XST_SUCCESS);
            u8 got[3] = {0, 0, 0};
            const Nanos t0 = board.clock().now();
            EXPECT_EQ(XIicPs_MasterRecvPolled(&iic, got, 1, 0x68), XST_SUCCESS);
            EXPECT_EQ(got[0], 0x68);
            EXPECT_GE(static_cast<double>(board.clock().now() - t0), (delay + wireBits(1)) * bitNs(13));
            EXPECT_EQ(XIicPs_MasterRecvPolled(&iic, got, 3, 0x50), XST_SUCCESS);
            EXPECT_EQ(got[0], 0x11);
            EXPECT_EQ(got[2], 0x33);

            // Refused and lost reads are still reported when the controller shows them.
            for (u16 addr : {0x51, 0x50}) {
                if (addr == 0x50) board.i2c0().injectFault(CadenceI2c::Fault::ArbitrationLost);
                u8 buf[2] = {7, 7};
                const Nanos t1 = board.clock().now();
                EXPECT_EQ(XIicPs_MasterRecvPolled(&iic, buf, 2, addr), XST_FAILURE) << addr;
                EXPECT_LT(board.clock().now() - t1, 60 * sim::kUs) << addr;
                EXPECT_EQ(buf[0], 7);
            }
        }
    }
}

TEST(XIicPsSlowCpu, LongTransfersArriveWholeFromACpuSlowerThanTheBus) {
    // Every register access takes 15 us, so the driver moves a byte in about 30 us while the bus
    // moves one in 22.5 us: only the held bus (HOLD until the rest fits the FIFO, the FIFO
    // refilled while held) keeps the receive FIFO from overflowing and the transmit FIFO from
    // running dry mid-transfer. Still well inside the deadline of twice the wire time.
    for (bool skipping : {true, false}) {
        for (int n : {17, 40, 255}) {
            SCOPED_TRACE(std::to_string(n) + (skipping ? " bytes, skipping" : " bytes, no skip"));
            sim::Board::Options options;
            options.busAccessCost = 15 * sim::kUs;
            options.clockSkipping = skipping;
            sim::Board board(options);
            board.bootEnvironment();
            Echo echo;
            board.i2c0().attach(0x50, echo);
            XIicPs iic{};
            ASSERT_NO_FATAL_FAILURE(bringUp(&iic));
            std::vector<u8> out(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = static_cast<u8>(i * 11 + 5);

            ASSERT_EQ(XIicPs_MasterSendPolled(&iic, out.data(), n, 0x50), XST_SUCCESS);
            EXPECT_EQ(echo.written, out);
            const CadenceI2c::Transfer& sent = board.i2c0().recentTransfers().back();
            EXPECT_EQ(sent.bytes, out);
            EXPECT_TRUE(sent.stopped);

            echo.toRead = out;
            std::vector<u8> in(static_cast<std::size_t>(n), 0);
            const std::uint64_t before = board.i2c0().transferCount();
            ASSERT_EQ(XIicPs_MasterRecvPolled(&iic, in.data(), n, 0x50), XST_SUCCESS);
            EXPECT_EQ(in, out);
            EXPECT_EQ(board.i2c0().transferCount(), before + 1);
            const CadenceI2c::Transfer& got = board.i2c0().recentTransfers().back();
            EXPECT_EQ(got.bytes.size(), static_cast<std::size_t>(n));
            EXPECT_TRUE(got.stopped);
            EXPECT_EQ(Xil_In32(XPAR_PS7_I2C_0_BASEADDR + XIICPS_SR_OFFSET) & XIICPS_SR_RXOVF_MASK, 0u);
        }
    }
}

TEST(XIicPsSilent, AControllerThatNeverCompletesCannotHangATransfer) {
    // 2 bytes: 122 bit times; divisors read as 0 from an absent controller: 203 ns each.
    const double bound = 122 * bitNs(1);
    const struct {
        bool timerRunning;
        double atMost;  // ns
    } cases[] = {
        {true, bound + 5e3},  // the global timer ends the wait (checked every 16 polls)
        {false, 4 * bound},   // without it, the poll count (polls of at least 20 ns) does
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timerRunning ? "timer running" : "timer stopped");
        sim::Board::Options options;
        options.i2c0Present = false;
        sim::Board board(options);
        if (c.timerRunning) board.bootEnvironment();
        board.bus().onUnmapped = [](std::uint32_t, bool) {};
        // Bound by hand, as if the controller had answered once.
        XIicPs iic{};
        iic.Config = *XIicPs_LookupConfig(0);
        iic.IsReady = XIL_COMPONENT_IS_READY;
        u8 msg[2] = {0x6B, 0x00};
        const Nanos t0 = board.clock().now();
        EXPECT_EQ(XIicPs_MasterSendPolled(&iic, msg, 2, 0x68), XST_FAILURE);
        const double took = static_cast<double>(board.clock().now() - t0);
        EXPECT_GE(took, bound);
        EXPECT_LT(took, c.atMost);
        u8 in[14] = {};
        EXPECT_EQ(XIicPs_MasterRecvPolled(&iic, in, 14, 0x68), XST_FAILURE);
    }
}

TEST(XIicPsSkipping, AReadCostsFewBusAccessesAndTheSameTimeAsWithoutSkipping) {
    Nanos took[2] = {};
    std::uint64_t accesses[2] = {};
    for (int skipping = 0; skipping < 2; ++skipping) {
        sim::Board::Options options;
        options.clockSkipping = skipping == 1;
        sim::Board board(options);
        board.bootEnvironment();
        XIicPs iic{};
        ASSERT_EQ(XIicPs_CfgInitialize(&iic, XIicPs_LookupConfig(0), XPAR_PS7_I2C_0_BASEADDR), XST_SUCCESS);
        XIicPs_Reset(&iic);
        XIicPs_SetSClk(&iic, 400000);
        u8 reg[1] = {0x3B};
        u8 data[14];
        const Nanos t0 = board.clock().now();
        const std::uint64_t a0 = board.bus().reads() + board.bus().writes();
        ASSERT_EQ(XIicPs_MasterSendPolled(&iic, reg, 1, 0x68), XST_SUCCESS);
        ASSERT_EQ(XIicPs_MasterRecvPolled(&iic, data, 14, 0x68), XST_SUCCESS);
        took[skipping] = board.clock().now() - t0;
        accesses[skipping] = board.bus().reads() + board.bus().writes() - a0;
    }
    EXPECT_LT(std::abs(static_cast<double>(took[1] - took[0])), 1000.0);
    // Each of the two transfers starts a bit time after its ADDR write on the default board.
    EXPECT_NEAR(static_cast<double>(took[1]), (wireBits(1) + wireBits(14) + 2) * bitNs(13), 5e3);
    EXPECT_LT(accesses[1], 150u);
    EXPECT_GT(accesses[0], 4000u);
    std::printf("one register write and 14-byte read: %.3f us skipping, %.3f us not; %llu bus "
                "accesses skipping, %llu not\n",
                static_cast<double>(took[1]) / 1e3, static_cast<double>(took[0]) / 1e3,
                static_cast<unsigned long long>(accesses[1]),
                static_cast<unsigned long long>(accesses[0]));
}


namespace rule {

// Stands between the bus and the controller: records every register access, and can make ISR
// show what the controller would show in faults the model does not produce by itself (an error
// in the middle of a read, a transfer whose completion never shows).
class Tap : public sim::Device {
public:
    Tap(sim::Clock& clock, CadenceI2c& i2c) : clock_(clock), i2c_(i2c) {}
    struct Access {
        std::uint32_t offset;
        bool write;
        Nanos at;
    };
    std::vector<Access> log;
    std::size_t errorAfterBytes = 0;  // ISR shows errorBits once this many bytes crossed the bus
    u32 errorBits = 0;
    bool hideComp = false;

    std::uint32_t read(std::uint32_t offset) override {
        std::uint32_t v = i2c_.read(offset);
        if (offset == CadenceI2c::kIsr) {
            if (hideComp) v &= ~CadenceI2c::kIxrComp;
            const auto& transfers = i2c_.recentTransfers();
            if (errorBits != 0 && !transfers.empty() &&
                transfers.back().bytes.size() >= errorAfterBytes)
                v |= errorBits;
        }
        log.push_back({offset, false, clock_.now()});
        return v;
    }
    void write(std::uint32_t offset, std::uint32_t value) override {
        log.push_back({offset, true, clock_.now()});
        i2c_.write(offset, value);
    }
    // What the tap adds changes only at the controller's own bus events.
    Nanos stableUntil(std::uint32_t offset, Nanos now) override {
        return i2c_.stableUntil(offset, now);
    }

private:
    sim::Clock& clock_;
    CadenceI2c& i2c_;
};

// A board whose I2C controller is reached through the tap.
struct TappedBoard {
    sim::Board board;
    Tap tap;
    Echo echo;
    XIicPs iic{};
    static sim::Board::Options options(bool skipping) {
        sim::Board::Options o;
        o.i2c0Present = false;  // mapped below, through the tap
        o.clockSkipping = skipping;
        return o;
    }
    explicit TappedBoard(bool skipping)
        : board(options(skipping)), tap(board.clock(), board.i2c0()) {
        board.bus().map(XPAR_PS7_I2C_0_BASEADDR, 0x1000, tap, "i2c0");
        board.bootEnvironment();
        board.i2c0().attach(0x50, echo);
    }
    Nanos now() { return board.clock().now(); }
};

std::vector<u8> pattern(int n) {
    std::vector<u8> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<u8>(i * 13 + 1);
    return v;
}

struct Counts {
    int sr = 0, isr = 0, data = 0;
    Nanos firstData = sim::kNever, lastData = 0;
};
// The accesses after the ADDR write that started the read.
Counts countAfterAddr(const std::vector<Tap::Access>& log) {
    std::size_t i = log.size();
    while (i > 0 && !(log[i - 1].write && log[i - 1].offset == CadenceI2c::kAddr)) --i;
    Counts c;
    for (; i < log.size(); ++i) {
        const Tap::Access& a = log[i];
        if (a.write) continue;
        if (a.offset == CadenceI2c::kSr) ++c.sr;
        if (a.offset == CadenceI2c::kIsr) ++c.isr;
        if (a.offset == CadenceI2c::kData) {
            ++c.data;
            if (c.firstData == sim::kNever) c.firstData = a.at;
            c.lastData = a.at;
        }
    }
    return c;
}

TEST(XIicPsRecvRule, ReadsThatFitTheFifoAreDrainedAfterTheStopLongerOnesByteByByte) {
    // At most a FIFO's worth: ISR is polled until COMP, then the FIFO is read back to back after
    // the STOP. Longer: HOLD and the byte loop, each byte read while the bus moves on. Skipping
    // changes only how many polls are made, never when the data is read or the call returns.
    std::map<int, std::array<Nanos, 2>> timesBy[2];  // [skipping][n]: first data read, return
    for (bool skipping : {true, false}) {
        for (int n : {1, 14, 16, 17, 40, 255}) {
            SCOPED_TRACE(std::to_string(n) + (skipping ? " bytes, skipping" : " bytes, no skip"));
            TappedBoard b(skipping);
            ASSERT_NO_FATAL_FAILURE(bringUp(&b.iic));
            b.echo.toRead = pattern(n);
            std::vector<u8> in(static_cast<std::size_t>(n), 0);
            ASSERT_EQ(XIicPs_MasterRecvPolled(&b.iic, in.data(), n, 0x50), XST_SUCCESS);
            EXPECT_EQ(in, b.echo.toRead);
            const CadenceI2c::Transfer& t = b.board.i2c0().recentTransfers().back();
            EXPECT_TRUE(t.stopped);
            EXPECT_EQ(t.bytes.size(), static_cast<std::size_t>(n));
            const Counts c = countAfterAddr(b.tap.log);
            EXPECT_EQ(c.data, n);  // every byte read once: no underflowing read
            // COMP cleared on the way out, on both paths.
            EXPECT_EQ(Xil_In32(XPAR_PS7_I2C_0_BASEADDR + XIICPS_ISR_OFFSET), 0u);
            if (n <= 16) {
                EXPECT_GE(c.firstData, t.end);
                EXPECT_EQ(c.sr, 0);
                // Back to back: n reads, n bus access times.
                EXPECT_EQ(c.lastData - c.firstData, (n - 1) * b.board.bus().accessCost());
                // Skipping: below the FIFO's DATA level nothing but the STOP changes ISR once the
                // address is taken, so the wait lands once after it (plus the address's poll, the
                // read after the drain and a time check); at 15 and 16 bytes the DATA level may
                // show at a byte, so a read per bus event.
                if (skipping) {
                    EXPECT_LE(c.isr, n <= 14 ? 6 : n + 8);
                }
            } else {
                EXPECT_LT(c.firstData, t.end);
                EXPECT_GE(c.sr, n);
            }
            timesBy[skipping ? 1 : 0][n] = {c.firstData, b.now()};
        }
    }
    EXPECT_EQ(timesBy[1], timesBy[0]);
}

TEST(XIicPsRecvRule, ErrorsAndAMissingCompletionFailTheReadWhicheverPathItTakes) {
    struct Case {
        const char* what;
        int n;
        u16 addr;
        std::size_t errorAfterBytes;
        u32 errorBits;
        bool hideComp;
        CadenceI2c::Fault fault;
    };
    const Case cases[] = {
        {"refused address, 14 bytes", 14, 0x51, 0, 0, false, CadenceI2c::Fault::None},
        {"refused address, 40 bytes", 40, 0x51, 0, 0, false, CadenceI2c::Fault::None},
        {"arbitration lost at the address, 14", 14, 0x50, 0, 0, false,
         CadenceI2c::Fault::ArbitrationLost},
        {"arbitration lost after 5 bytes, 14", 14, 0x50, 5, XIICPS_IXR_ARB_LOST_MASK, false,
         CadenceI2c::Fault::None},
        {"NACK shown after 5 bytes, 16", 16, 0x50, 5, XIICPS_IXR_NACK_MASK, false,
         CadenceI2c::Fault::None},
        {"arbitration lost after 5 bytes, 40", 40, 0x50, 5, XIICPS_IXR_ARB_LOST_MASK, false,
         CadenceI2c::Fault::None},
        {"receive overflow shown after 16 bytes, 16", 16, 0x50, 16, XIICPS_IXR_RX_OVR_MASK, false,
         CadenceI2c::Fault::None},
        {"completion never shown, 1 byte", 1, 0x50, 0, 0, true, CadenceI2c::Fault::None},
        {"completion never shown, 14", 14, 0x50, 0, 0, true, CadenceI2c::Fault::None},
        {"completion never shown, 40", 40, 0x50, 0, 0, true, CadenceI2c::Fault::None},
        {"SCL held low, 14", 14, 0x50, 0, 0, false, CadenceI2c::Fault::SclStuckLow},
    };
    for (bool skipping : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (skipping ? ", skipping" : ", no skip"));
            TappedBoard b(skipping);
            ASSERT_NO_FATAL_FAILURE(bringUp(&b.iic));
            b.echo.toRead = pattern(c.n);
            b.tap.errorAfterBytes = c.errorAfterBytes;
            b.tap.errorBits = c.errorBits;
            b.tap.hideComp = c.hideComp;
            b.board.i2c0().injectFault(c.fault);
            std::vector<u8> in(static_cast<std::size_t>(c.n), 0xA5);
            const Nanos t0 = b.now();
            EXPECT_EQ(XIicPs_MasterRecvPolled(&b.iic, in.data(), c.n, c.addr), XST_FAILURE);
            const double took = static_cast<double>(b.now() - t0);
            // The deadline: twice the wire time plus 64 bit times.
            const double deadline = (2 * wireBits(c.n) + 64) * bitNs(13);
            if (c.hideComp) {
                EXPECT_GE(took, deadline);
                EXPECT_LT(took, deadline + 5e3);
            } else {
                EXPECT_LT(took, deadline);
            }
            if (c.n <= 16) {
                // Nothing read from the FIFO, nothing stored.
                EXPECT_EQ(countAfterAddr(b.tap.log).data, 0);
                EXPECT_EQ(in, std::vector<u8>(static_cast<std::size_t>(c.n), 0xA5));
            }
            // Left clean: HOLD off, ISR clear; the next read (once the bus is free) succeeds.
            const u32 base = XPAR_PS7_I2C_0_BASEADDR;
            EXPECT_EQ(Xil_In32(base + XIICPS_CR_OFFSET) & XIICPS_CR_HOLD_MASK, 0u);
            b.tap.errorBits = 0;
            b.tap.hideComp = false;
            b.board.clock().advance(2 * sim::kMs);
            EXPECT_EQ(Xil_In32(base + XIICPS_ISR_OFFSET) & ~XIICPS_IXR_COMP_MASK & 0x2FFu, 0u);
            std::vector<u8> again(14, 0);
            b.echo.toRead = pattern(14);
            EXPECT_EQ(XIicPs_MasterRecvPolled(&b.iic, again.data(), 14, 0x50), XST_SUCCESS);
            EXPECT_EQ(again, b.echo.toRead);
        }
    }
}

TEST(XIicPsRecvRule, AWaitForTheDataLevelEndsWhereItWouldWithoutSkipping) {
    // A register-level read that polls ISR for DATA, which the FIFO's fill level raises at a byte
    // before the last once the rest no longer fits under it: the skip to the STOP must not jump
    // over that byte. Reads of 13 to 16 bytes straddle the level.
    for (int n : {13, 14, 15, 16}) {
        SCOPED_TRACE(std::to_string(n) + " bytes");
        Nanos seen[2] = {0, 0};
        u32 isrSeen[2] = {0, 0};
        for (bool skipping : {true, false}) {
            TappedBoard b(skipping);
            ASSERT_NO_FATAL_FAILURE(bringUp(&b.iic));
            b.echo.toRead = pattern(n);
            const UINTPTR base = XPAR_PS7_I2C_0_BASEADDR;
            const u32 cr = Xil_In32(base + XIICPS_CR_OFFSET);
            Xil_Out32(base + XIICPS_CR_OFFSET, cr | XIICPS_CR_MS_MASK | XIICPS_CR_NEA_MASK |
                                                   XIICPS_CR_ACKEN_MASK | XIICPS_CR_RD_WR_MASK |
                                                   XIICPS_CR_CLR_FIFO_MASK);
            Xil_Out32(base + XIICPS_ISR_OFFSET, Xil_In32(base + XIICPS_ISR_OFFSET));
            Xil_Out32(base + XIICPS_TRANS_SIZE_OFFSET, static_cast<u32>(n));
            Xil_Out32(base + XIICPS_ADDR_OFFSET, 0x50);
            u32 isr = 0;
            while (!((isr = Xil_In32(base + XIICPS_ISR_OFFSET)) &
                     (XIICPS_IXR_DATA_MASK | XIICPS_IXR_COMP_MASK))) {
            }
            seen[skipping ? 1 : 0] = b.now();
            isrSeen[skipping ? 1 : 0] = isr;
        }
        EXPECT_EQ(seen[1], seen[0]);
        EXPECT_EQ(isrSeen[1], isrSeen[0]);
        // 15 and 16 bytes show DATA first; 13 and 14 end with COMP alone.
        EXPECT_EQ((isrSeen[0] & XIICPS_IXR_DATA_MASK) != 0, n > 14);
    }
}

}  // namespace rule

}  // namespace
