// Assembly of the simulated board: devices mapped at their addresses.
#include "sim/board/board.h"

#include <cassert>

#include "sim/board/address_map.h"

namespace sim {

namespace {
Board* g_board = nullptr;
}

namespace detail {
Bus* g_boardBus = nullptr;
}

Board& board() {
    assert(g_board && "no simulated board");
    return *g_board;
}

bool hasBoard() { return g_board != nullptr; }

Board::Board(const Options& options)
    : options_(options),
      bus_(clock_, options.busAccessCost),
      uart0_(clock_, "uart0"),
      uart1_(clock_, "uart1"),
      i2c0_(clock_),
      mpu_(clock_),
      gpio_(clock_),
      globalTimer_(clock_),
      axiTimer_(clock_) {
    assert(!g_board && "one board per process");
    g_board = this;
    detail::g_boardBus = &bus_;
    bus_.setClockSkipping(options.clockSkipping);
    bus_.setUnmappedFatal(options.unmappedFatal);

    if (options.uart0Present) bus_.map(addr::kUart0, addr::kPsWindow, uart0_, "uart0");
    bus_.map(addr::kUart1, addr::kPsWindow, uart1_, "uart1");
    uart1_.attachPeer(&console_);
    uart1_.setPeerBaud(115200);
    if (options.i2c0Present) bus_.map(addr::kI2c0, addr::kPsWindow, i2c0_, "i2c0");
    i2c0_.holdBus(options.i2c0BusHeld);
    i2c0_.setStartDelay(options.i2c0StartDelayBits);
    i2c0_.attach(0x68, mpu_);
    i2c0_.attach(0x0C, mpu_.compass());
    bus_.map(addr::kGpio, addr::kPsWindow, gpio_, "gpio");
    bus_.map(addr::kSlcr, addr::kPsWindow, slcr_, "slcr");
    bus_.map(addr::kGlobalTimer, 0x100, globalTimer_, "global-timer");
    bus_.map(addr::kAxiTimer, addr::kPlWindow, axiTimer_, "axi-timer");
    bus_.map(addr::kButtons, addr::kPlWindow, buttons_, "buttons");
    for (int i = 0; i < 4; ++i) {
        pwmOut_[i] = std::make_unique<PwmGenerator>(clock_);
        bus_.map(addr::kPwmOut[i], addr::kPlWindow, *pwmOut_[i], "pwm-out" + std::to_string(i));
    }
    for (int i = 0; i < 6; ++i) {
        pwmIn_[i] = std::make_unique<PwmRecorder>();
        bus_.map(addr::kPwmIn[i], addr::kPlWindow, *pwmIn_[i], "pwm-in" + std::to_string(i));
    }
}

Board::~Board() {
    g_board = nullptr;
    detail::g_boardBus = nullptr;
}

void Board::bootEnvironment() {
    // As a first-stage boot loader leaves the console: 8N1 from the 50 MHz reference clock,
    // 115200 baud (CD 62, BDIV 6), transmitter and receiver enabled.
    uart1_.write(0x04, 0x20);
    uart1_.write(0x18, 62);
    uart1_.write(0x34, 6);
    uart1_.write(0x00, 0x03);
    uart1_.write(0x00, 0x114);
    // The start-up code zeroes the global timer and starts it before main.
    globalTimer_.write(GlobalTimer::kControl, 0);
    globalTimer_.write(GlobalTimer::kCounterLow, 0);
    globalTimer_.write(GlobalTimer::kCounterHigh, 0);
    globalTimer_.write(GlobalTimer::kControl, GlobalTimer::kTimerEnable);
}

void Board::setSafeReceiver() {
    // throttle low, roll/pitch/yaw centred, gear away from kill, flap at manual
    const std::uint32_t safe[6] = {110200, 149800, 149700, 149800, 170800, 192000};
    for (int i = 0; i < 6; ++i) pwmIn_[i]->setPulse(safe[i]);
}

}  // namespace sim
