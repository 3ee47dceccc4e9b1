// The simulated Zynq-7000 board: the virtual clock, the bus, and every device model at its address.
// One board per process; the host platform layer reaches it through sim::board().
#pragma once

#include <array>
#include <cassert>
#include <memory>

#include "sim/board/axi_timer.h"
#include "sim/board/bus.h"
#include "sim/board/buttons.h"
#include "sim/board/cadence_i2c.h"
#include "sim/board/cadence_uart.h"
#include "sim/board/clock.h"
#include "sim/board/console.h"
#include "sim/board/global_timer.h"
#include "sim/board/gpio.h"
#include "sim/board/heap.h"
#include "sim/board/mpu9150.h"
#include "sim/board/pwm.h"
#include "sim/board/slcr.h"

namespace sim {

class Board {
public:
    struct Options {
        bool clockSkipping = true;      // off: --no-skip, every poll costs the plain bus time
        Nanos busAccessCost = 50;       // ns per register access
        bool uart0Present = true;       // false: UART0 does not answer (its set-up fails)
        bool i2c0Present = true;        // false: I2C0 absent (reads 0, ignores writes), as on an
                                        // emulator without it: the sensor reads as silent
        bool i2c0BusHeld = false;       // a device holds the I2C0 bus: the bus set-up fails
        double i2c0StartDelayBits = 1;  // START (and SR.BA) this many SCL bit times (0 to 1)
                                        // after the ADDR write: the worst case by default
        bool unmappedFatal = false;     // an access to an unmapped address ends the run
    };

    Board() : Board(Options{}) {}
    explicit Board(const Options& options);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const Options& options() const { return options_; }
    Clock& clock() { return clock_; }
    Bus& bus() { return bus_; }
    HeapControl& heap() { return heap_; }

    CadenceUart& uart0() { return uart0_; }
    CadenceUart& uart1() { return uart1_; }
    ConsoleSink& console() { return console_; }
    CadenceI2c& i2c0() { return i2c0_; }
    Mpu9150& mpu() { return mpu_; }
    Gpio& gpio() { return gpio_; }
    Slcr& slcr() { return slcr_; }
    GlobalTimer& globalTimer() { return globalTimer_; }
    AxiTimer& axiTimer() { return axiTimer_; }
    PwmGenerator& pwmOut(int motor) { return *pwmOut_.at(motor); }
    PwmRecorder& pwmIn(int channel) { return *pwmIn_.at(channel); }
    ButtonBlock& buttons() { return buttons_; }

    // What the boot environment leaves behind before the firmware's start-up code runs: UART1 set
    // up at 115200 baud 8N1 and enabled, the console attached to it, the global timer zeroed and
    // counting.
    void bootEnvironment();

    // Receiver at safe values: throttle low, kill switch off, flight-mode switch at manual.
    void setSafeReceiver();

private:
    Options options_;
    Clock clock_;
    Bus bus_;
    HeapControl heap_;
    CadenceUart uart0_;
    CadenceUart uart1_;
    ConsoleSink console_;
    CadenceI2c i2c0_;
    Mpu9150 mpu_;
    Gpio gpio_;
    Slcr slcr_;
    GlobalTimer globalTimer_;
    AxiTimer axiTimer_;
    std::array<std::unique_ptr<PwmGenerator>, 4> pwmOut_;
    std::array<std::unique_ptr<PwmRecorder>, 6> pwmIn_;
    ButtonBlock buttons_;
};

// The board the host platform layer talks to. Exactly one exists while the firmware runs.
Board& board();
bool hasBoard();

namespace detail {
extern Bus* g_boardBus;
}
// That board's bus, for the register accesses of the host platform layer: one load, no call.
inline Bus& boardBus() {
    assert(detail::g_boardBus && "no simulated board");
    return *detail::g_boardBus;
}

}  // namespace sim
