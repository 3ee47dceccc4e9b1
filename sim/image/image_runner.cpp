// The emulator loop of the board image: counting, device accesses, exception entry, figures.
#include "sim/image/image_runner.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "sim/image/little_endian.h"
#include "sim/image/unicorn_library.h"

namespace sim::image {

namespace {

using Wall = std::chrono::steady_clock;

// QEMU's exception numbers, as Unicorn's interrupt hook passes them.
constexpr int kExcpUndefined = 1;
constexpr int kExcpSvc = 2;
constexpr int kExcpPrefetchAbort = 3;
constexpr int kExcpDataAbort = 4;
constexpr int kExcpIrq = 5;
constexpr int kExcpFiq = 6;
constexpr int kExcpBreakpoint = 7;

constexpr std::uint32_t kModeMask = 0x1F;
constexpr std::uint32_t kModeSvc = 0x13, kModeAbt = 0x17, kModeUnd = 0x1B, kModeIrq = 0x12,
                        kModeFiq = 0x11;
constexpr std::uint32_t kPsrT = 1u << 5, kPsrF = 1u << 6, kPsrI = 1u << 7, kPsrA = 1u << 8;
constexpr std::uint32_t kPsrItMask = 0x0600FC00u, kPsrJ = 1u << 24;

constexpr std::uint32_t kWfiArm = 0xE320F003u;
constexpr std::uint16_t kWfiThumb = 0xBF30u;
constexpr std::uint32_t kStackPaint = 0x5A5AA5A5u;

// RAM of the board as the image's translation table maps it: DDR (with the boot loader's low
// OCM) and the OCM mapped high.
constexpr std::uint64_t kDdrBase = 0x00000000, kDdrSize = 0x40000000;
constexpr std::uint64_t kOcmHighBase = 0xFFFC0000, kOcmHighSize = 0x40000;
// Address windows the translation table maps as device or strongly ordered: all go through the
// simulated bus, which decodes them (or reports an address no device answers).
struct DeviceWindow {
    std::uint64_t base, size;
};
constexpr DeviceWindow kDeviceWindows[] = {
    {0x40000000, 0x80000000},  // programmable logic
    {0xE0000000, 0x00300000},  // I/O peripherals
    {0xE1000000, 0x05000000},  // static memory controller
    {0xF8000000, 0x01000000},  // SLCR, PS system registers, CPU private region
    {0xFC000000, 0x02000000},  // Quad-SPI linear window
};

bool thumbWide(std::uint16_t first) { return (first >> 11) >= 0x1D; }

// Extra cycles of a VFP divide or square root (encodings without the condition field, which is
// 0b1110 in Thumb and for unconditional ARM code).
std::uint32_t extraCycles(std::uint32_t insn) {
    const std::uint32_t body = insn & 0x0FFFFFFFu;
    const bool vdiv = (body & 0x0FB00E50u) == 0x0E800A00u;
    const bool vsqrt = (body & 0x0FBF0ED0u) == 0x0EB10AC0u;
    if (!vdiv && !vsqrt) return 0;
    const bool f64 = (insn & 0x100u) != 0;
    return f64 ? CycleModel::kDivSqrtF64 : CycleModel::kDivSqrtF32;
}

// Loads and stores that can reach a device register: every kind (and the VFP/NEON ones) but those
// through the stack pointer or the PC (stack frames, literal pools), which never do. The clock is
// charged up to each of a block's candidates in turn as its device accesses come, and an access no
// device decodes is placed at its candidate.
bool viaStackOrPc(std::uint32_t rn) { return rn == 13 || rn == 15; }

bool armDeviceCandidate(std::uint32_t insn) {
    const std::uint32_t rn = (insn >> 16) & 0xF;
    if ((insn >> 28) == 0xF) return (insn & 0xFF100000u) == 0xF4000000u && !viaStackOrPc(rn);
    bool memory = false;
    if ((insn & 0x0C000000u) == 0x04000000u) memory = (insn & 0x02000010u) != 0x02000010u;
    else if ((insn & 0x0E000000u) == 0x08000000u) memory = true;  // LDM/STM
    else if ((insn & 0x0E000000u) == 0x0C000000u) memory = (insn & 0x0FE00000u) != 0x0C400000u;
    else memory = (insn & 0x0E000090u) == 0x00000090u && (insn & 0x60u) != 0;  // halfword, dual
    return memory && !viaStackOrPc(rn);
}

bool thumbDeviceCandidate16(std::uint16_t hw) {
    // Register offset, immediate word/byte/halfword, LDM/STM; not the literal, SP-relative or
    // push/pop forms.
    return (hw & 0xF000u) == 0x5000u || (hw & 0xE000u) == 0x6000u || (hw & 0xF000u) == 0x8000u ||
           (hw & 0xF000u) == 0xC000u;
}

bool thumbDeviceCandidate32(std::uint16_t hw1) {
    const bool memory = (hw1 & 0xFE00u) == 0xE800u || (hw1 & 0xFE00u) == 0xF800u ||
                        ((hw1 & 0xEE00u) == 0xEC00u && (hw1 & 0xEFE0u) != 0xEC40u) ||
                        (hw1 & 0xFF10u) == 0xF900u;
    return memory && !viaStackOrPc(hw1 & 0xFu);
}

const char* exceptionName(int intno) {
    switch (intno) {
    case kExcpUndefined: return "undefined instruction";
    case kExcpSvc: return "supervisor call";
    case kExcpPrefetchAbort: return "prefetch abort";
    case kExcpDataAbort: return "data abort";
    case kExcpIrq: return "interrupt (IRQ)";
    case kExcpFiq: return "fast interrupt (FIQ)";
    case kExcpBreakpoint: return "breakpoint";
    default: return "exception";
    }
}

std::string hex(std::uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof t, "0x%08x", static_cast<unsigned>(v));
    return t;
}

template <typename T>
nlohmann::json spread(std::vector<T> v) {
    if (v.empty()) return nullptr;
    std::sort(v.begin(), v.end());
    return {{"min", v.front()}, {"median", v[v.size() / 2]}, {"max", v.back()}};
}

}  // namespace

struct ImageRunner::Impl {
    Board& board;
    Clock& clock;
    Bus& bus;
    const ElfFile& elf;
    ImageOptions options;
    uc_engine* uc = nullptr;
    std::vector<uc_hook> hooks;

    // Counting: instructions and cycles executed, and the cycles already turned into clock time.
    static constexpr std::uint32_t kMemMarks = 6;
    struct BlockCost {
        std::uint32_t instructions, cycles;
        // Cycles up to and including each of the block's first device candidates, and where
        // each is (bytes from the block's start).
        std::uint32_t memCount = 0;
        std::uint32_t memCycles[kMemMarks] = {};
        std::uint16_t memOffset[kMemMarks] = {};
    };
    std::unordered_map<std::uint64_t, BlockCost> costs;
    std::uint64_t instructions = 0, cycles = 0;
    Nanos chargedNanos = 0;
    // The block executing now: its cycles are counted up to the memory instruction of its latest
    // device access (the first, before any); the rest when the next block starts.
    BlockCost current{0, 0};
    std::uint32_t currentCounted = 0, currentAccesses = 0;
    std::optional<std::uint32_t> accessPc;  // the latest device access's instruction, if known
    Nanos nextEvent = kNever;
    std::uint32_t blockPc = 0;  // start of the block executing now

    // Addresses in the image's code the loop watches for.
    enum Marker : std::uint8_t {
        kNone = 0,
        kExit,
        kFaultReport,
        kStageFirst,  // stages follow in loop order
    };
    std::vector<std::string> stageNames;
    std::uint32_t codeBase = 0, codeEnd = 0;
    std::vector<std::uint8_t> markers;  // per halfword of code
    std::uint32_t loopStart = 0, waitStage = 0;
    std::uint32_t waitReturn = 0;  // return address of the loop's pad wait, while in it

    // Per iteration: instruction and cycle counts at each stage's entry.
    struct Iteration {
        std::vector<std::uint64_t> stageInstr, stageCycles;
        std::vector<Nanos> stageAt;
        std::uint64_t waitReturnInstr = 0, waitReturnCycles = 0;
        Nanos waitReturnAt = 0;
    };
    std::vector<Iteration> iterations;
    std::vector<std::uint64_t> busyInstr, busyCycles;
    std::vector<Nanos> busyNanos;
    std::vector<std::vector<std::uint64_t>> stageInstr;  // [stage][iteration]
    bool loopReached = false;

    // How the run ends.
    bool stopping = false;
    std::optional<std::string> stopReason;
    std::optional<int> exitStatus;
    std::optional<std::string> faultReported;
    int pendingException = 0;
    std::optional<std::uint32_t> unmappedAddr, unmappedPc;
    bool unmappedWrite = false;
    std::optional<std::uint32_t> lastMemAddr;  // while recovering a fault address
    bool lastMemWrite = false;
    std::uint64_t deviceReads = 0, deviceWrites = 0;

    Impl(Board& b, const ElfFile& e, const ImageOptions& o)
        : board(b), clock(b.clock()), bus(b.bus()), elf(e), options(o) {}

    // ---- counting and the clock ----

    // A direct-mapped cache in front of the map: the loop runs a few hundred blocks over and over.
    struct CacheLine {
        std::uint64_t key = ~0ull;
        BlockCost cost{0, 0};
    };
    static constexpr std::size_t kCacheLines = 4096;
    std::vector<CacheLine> cache = std::vector<CacheLine>(kCacheLines);

    BlockCost cost(std::uint64_t addr, std::uint32_t size) {
        const std::uint64_t key = addr | static_cast<std::uint64_t>(size) << 32;
        CacheLine& line = cache[(addr >> 1) & (kCacheLines - 1)];
        if (line.key == key) return line.cost;
        line.key = key;
        line.cost = slowCost(key, addr, size);
        return line.cost;
    }

    BlockCost slowCost(std::uint64_t key, std::uint64_t addr, std::uint32_t size) {
        auto it = costs.find(key);
        if (it != costs.end()) return it->second;
        std::uint32_t cpsr = 0;
        unicorn().uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
        std::vector<std::uint8_t> bytes(size);
        BlockCost c{0, 0};
        auto memory = [&c](std::uint32_t offset) {
            if (c.memCount < kMemMarks) {
                c.memCycles[c.memCount] = c.cycles;
                c.memOffset[c.memCount] = static_cast<std::uint16_t>(offset);
            }
            ++c.memCount;
        };
        if (size > 0 && unicorn().uc_mem_read(uc, addr, bytes.data(), size) == UC_ERR_OK) {
            if (cpsr & kPsrT) {
                for (std::uint32_t i = 0; i + 1 < size;) {
                    const std::uint16_t hw = le16(&bytes[i]);
                    std::uint32_t insn = hw;
                    std::uint32_t len = 2;
                    if (thumbWide(hw) && i + 3 < size) {
                        insn = static_cast<std::uint32_t>(hw) << 16 | le16(&bytes[i + 2]);
                        len = 4;
                    }
                    ++c.instructions;
                    c.cycles += CycleModel::kPerInstruction + (len == 4 ? extraCycles(insn) : 0);
                    if (len == 4 ? thumbDeviceCandidate32(hw) : thumbDeviceCandidate16(hw)) memory(i);
                    i += len;
                }
            } else {
                for (std::uint32_t i = 0; i + 3 < size; i += 4) {
                    const std::uint32_t insn = le32(&bytes[i]);
                    ++c.instructions;
                    c.cycles += CycleModel::kPerInstruction + extraCycles(insn);
                    if (armDeviceCandidate(insn)) memory(i);
                }
            }
        }
        return costs.emplace(key, c).first->second;
    }

    void finishBlock() {
        cycles += current.cycles - currentCounted;
        currentCounted = current.cycles;
    }

    // A device access of the current block: its instructions up to the access's own memory
    // instruction (the n-th device access taken as the n-th memory instruction, exact where the
    // block touches no RAM before it) are counted before the access.
    void countToAccess() {
        const std::uint32_t n = currentAccesses++;
        accessPc = n < current.memCount && n < kMemMarks ? std::optional<std::uint32_t>(blockPc + current.memOffset[n])
                                                         : std::nullopt;
        if (n == 0 || n >= current.memCount || n >= kMemMarks) return;
        const std::uint32_t upTo = current.memCycles[n];
        if (upTo > currentCounted) {
            cycles += upTo - currentCounted;
            currentCounted = upTo;
        }
    }

    // Turns the cycles counted so far into clock time; due events run.
    void charge() {
        const Nanos total = CycleModel::nanos(cycles);
        const Nanos delta = total - chargedNanos;
        chargedNanos = total;
        if (delta > 0) clock.advance(delta);
    }

    void requestStop(std::string reason) {
        if (!stopReason) stopReason = std::move(reason);
        stopping = true;
        unicorn().uc_emu_stop(uc);
    }

    // Runs fn, turning a StopRun or any error of the board's models into the run's end.
    template <typename F>
    void guarded(F&& fn) {
        try {
            fn();
        } catch (const StopRun& s) {
            requestStop(s.reason);
        } catch (const std::exception& e) {
            requestStop(std::string("simulator error: ") + e.what());
        }
        nextEvent = clock.nextEventTime();
    }

    static void onBlock(uc_engine*, std::uint64_t addr, std::uint32_t size, void* self) {
        Impl& r = *static_cast<Impl*>(self);
        if (r.stopping) return;
        r.finishBlock();
        const BlockCost c = r.cost(addr, size);
        r.blockPc = static_cast<std::uint32_t>(addr);
        const std::uint32_t a = static_cast<std::uint32_t>(addr);
        if (a == r.waitReturn) r.onWaitReturn();
        if (a - r.codeBase < r.codeEnd - r.codeBase) {
            const std::uint8_t m = r.markers[(a - r.codeBase) >> 1];
            if (m != kNone) r.onMarker(m);
        }
        // Counted after the markers: a stage's count starts with its own first block.
        r.instructions += c.instructions;
        r.current = c;
        r.currentAccesses = 0;
        r.currentCounted = c.memCount > 0 ? c.memCycles[0] : c.cycles;
        r.cycles += r.currentCounted;
        // Slices end at the next event even where the image touches no device for a while.
        if (r.clock.now() + (CycleModel::nanos(r.cycles) - r.chargedNanos) >= r.nextEvent)
            r.guarded([&r] { r.charge(); });
    }

    void onMarker(std::uint8_t m) {
        if (m == kExit) {
            std::uint32_t r0 = 0;
            unicorn().uc_reg_read(uc, UC_ARM_REG_R0, &r0);
            if (!exitStatus && !faultReported) exitStatus = static_cast<int>(r0);
            return;
        }
        if (m == kFaultReport) {
            if (!faultReported) faultReported = lastException.empty() ? "exception" : lastException;
            return;
        }
        const std::uint32_t stage = m - kStageFirst;
        guarded([this] { charge(); });
        if (stage == 0) {
            loopReached = true;
            finishIteration();
            iterations.emplace_back();
        }
        if (iterations.empty()) return;
        Iteration& it = iterations.back();
        if (it.stageInstr.size() != stage) return;  // out of order (a stage called from elsewhere)
        it.stageInstr.push_back(instructions);
        it.stageCycles.push_back(cycles);
        it.stageAt.push_back(clock.now());
        if (stage == waitStage) {
            std::uint32_t lr = 0;
            unicorn().uc_reg_read(uc, UC_ARM_REG_LR, &lr);
            waitReturn = lr & ~1u;
        }
    }

    void onWaitReturn() {
        waitReturn = 0;
        if (iterations.empty()) return;
        guarded([this] { charge(); });
        Iteration& it = iterations.back();
        it.waitReturnInstr = instructions;
        it.waitReturnCycles = cycles;
        it.waitReturnAt = clock.now();
    }

    // Closes the latest iteration at the start of the next: its stages, its busy part (all but the
    // pad wait, whose length depends on clock skipping).
    void finishIteration() {
        if (iterations.empty()) return;
        Iteration& it = iterations.back();
        if (it.stageInstr.size() != stageNames.size() || it.waitReturnInstr == 0) return;
        const std::size_t n = stageNames.size();
        if (stageInstr.size() != n + 1) stageInstr.assign(n + 1, {});
        for (std::size_t s = 0; s < n; ++s) {
            const std::uint64_t end = s + 1 < n ? it.stageInstr[s + 1] : it.waitReturnInstr;
            stageInstr[s].push_back(end - it.stageInstr[s]);
        }
        stageInstr[n].push_back(instructions - it.waitReturnInstr);  // after the wait
        const std::uint64_t bi = (it.stageInstr[waitStage] - it.stageInstr[0]) +
                                 (instructions - it.waitReturnInstr);
        const std::uint64_t bc = (it.stageCycles[waitStage] - it.stageCycles[0]) +
                                 (cycles - it.waitReturnCycles);
        const Nanos bn = (it.stageAt[waitStage] - it.stageAt[0]) + (clock.now() - it.waitReturnAt);
        busyInstr.push_back(bi);
        busyCycles.push_back(bc);
        busyNanos.push_back(bn);
        // Only the latest iteration is kept whole.
        iterations.clear();
    }

    // ---- device windows ----

    struct Window {
        Impl* runner;
        std::uint32_t base;
    };
    std::vector<std::unique_ptr<Window>> windows;

    static std::uint64_t onDeviceRead(uc_engine*, std::uint64_t offset, unsigned size, void* w) {
        auto& win = *static_cast<Window*>(w);
        Impl& r = *win.runner;
        if (r.stopping) return 0;
        const std::uint32_t addr = win.base + static_cast<std::uint32_t>(offset);
        std::uint32_t word = 0;
        ++r.deviceReads;
        r.countToAccess();
        r.guarded([&] {
            r.charge();
            word = r.bus.read(addr & ~3u);
        });
        const unsigned shift = (addr & 3u) * 8;
        const std::uint64_t v = word >> shift;
        return size >= 4 ? v : v & ((1ull << (size * 8)) - 1);
    }

    static void onDeviceWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                              void* w) {
        auto& win = *static_cast<Window*>(w);
        Impl& r = *win.runner;
        if (r.stopping) return;
        const std::uint32_t addr = win.base + static_cast<std::uint32_t>(offset);
        // The board's registers are words; a narrower store reaches them in its byte lanes.
        const std::uint32_t word = size >= 4 ? static_cast<std::uint32_t>(value)
                                             : static_cast<std::uint32_t>(value << ((addr & 3u) * 8));
        ++r.deviceWrites;
        r.countToAccess();
        r.guarded([&] {
            r.charge();
            r.bus.write(addr & ~3u, word);
        });
    }

    // ---- exceptions and memory the emulator does not map ----

    std::string lastException;

    static void onInterrupt(uc_engine* uc, std::uint32_t intno, void* self) {
        Impl& r = *static_cast<Impl*>(self);
        r.pendingException = static_cast<int>(intno);
        unicorn().uc_emu_stop(uc);
    }

    static bool onUnmapped(uc_engine*, uc_mem_type type, std::uint64_t addr, int, std::int64_t,
                           void* self) {
        Impl& r = *static_cast<Impl*>(self);
        r.unmappedAddr = static_cast<std::uint32_t>(addr);
        r.unmappedWrite = type == UC_MEM_WRITE_UNMAPPED;
        return false;
    }

    static void onMemTrace(uc_engine*, uc_mem_type type, std::uint64_t addr, int, std::int64_t,
                           void* self) {
        Impl& r = *static_cast<Impl*>(self);
        r.lastMemAddr = static_cast<std::uint32_t>(addr);
        r.lastMemWrite = type == UC_MEM_WRITE;
    }

    std::uint32_t reg(int id) {
        std::uint32_t v = 0;
        unicorn().uc_reg_read(uc, id, &v);
        return v;
    }
    void setReg(int id, std::uint32_t v) { unicorn().uc_reg_write(uc, id, &v); }

    std::uint32_t cp15(std::uint32_t crn, std::uint32_t opc1, std::uint32_t crm, std::uint32_t opc2) {
        uc_arm_cp_reg r{15, 0, 0, crn, crm, opc1, opc2, 0};
        unicorn().uc_reg_read(uc, UC_ARM_REG_CP_REG, &r);
        return static_cast<std::uint32_t>(r.val);
    }
    void setCp15(std::uint32_t crn, std::uint32_t opc1, std::uint32_t crm, std::uint32_t opc2,
                 std::uint32_t v) {
        uc_arm_cp_reg r{15, 0, 0, crn, crm, opc1, opc2, v};
        unicorn().uc_reg_write(uc, UC_ARM_REG_CP_REG, &r);
    }

    // Fault status of a translation by the image's own first-level table: 0x005 for an entry that
    // maps nothing, 0x00D for a section the access may not use (execute-never, for a fetch).
    std::uint32_t faultStatus(std::uint32_t addr) {
        const std::uint32_t ttbr0 = cp15(2, 0, 0, 0) & ~0x3FFFu;
        std::uint32_t entry = 0;
        unicorn().uc_mem_read(uc, ttbr0 + (addr >> 20) * 4, &entry, 4);
        return (entry & 3u) == 0 ? 0x005 : 0x00D;
    }

    // The address a faulting load or store used: the instruction is run once more with a trace
    // of every access, which sees the address before the translation faults.
    std::optional<std::uint32_t> faultAddress(std::uint32_t pc, bool thumb, bool& write) {
        uc_hook h;
        lastMemAddr.reset();
        if (unicorn().uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(onMemTrace),
                        this, 1, 0) != UC_ERR_OK)
            return std::nullopt;
        const auto saved = std::make_tuple(instructions, cycles, pendingException, current, currentCounted);
        unicorn().uc_emu_start(uc, pc | (thumb ? 1u : 0u), 0xFFFFFFFFu, 0, 1);
        std::tie(instructions, cycles, pendingException, current, currentCounted) = saved;
        unicorn().uc_hook_del(uc, h);
        // The same instruction, where the trace saw no access, leaves it unknown.
        setReg(UC_ARM_REG_PC, pc | (thumb ? 1u : 0u));
        write = lastMemWrite;
        return lastMemAddr;
    }

    // What the processor does on an exception, which Unicorn leaves undone: the mode's SPSR and
    // LR, the new mode with interrupts masked, ARM state, and the vector through VBAR.
    void enterException(int intno, std::uint32_t pc, std::uint32_t cpsr, std::uint32_t lr) {
        std::uint32_t mode = kModeUnd, offset = 0x04;
        std::uint32_t mask = kPsrI;
        switch (intno) {
        case kExcpUndefined: mode = kModeUnd; offset = 0x04; break;
        case kExcpSvc: mode = kModeSvc; offset = 0x08; break;
        case kExcpPrefetchAbort: mode = kModeAbt; offset = 0x0C; mask |= kPsrA; break;
        case kExcpDataAbort: mode = kModeAbt; offset = 0x10; mask |= kPsrA; break;
        case kExcpIrq: mode = kModeIrq; offset = 0x18; mask |= kPsrA; break;
        case kExcpFiq: mode = kModeFiq; offset = 0x1C; mask |= kPsrA | kPsrF; break;
        default: mode = kModeUnd; offset = 0x04; break;  // a breakpoint: undefined on this CPU
        }
        std::uint32_t vbar = cp15(12, 0, 0, 0);
        if (cp15(1, 0, 0, 0) & (1u << 13)) vbar = 0xFFFF0000u;
        std::uint32_t next = (cpsr & ~(kModeMask | kPsrT | kPsrJ | kPsrItMask)) | mode | mask;
        setReg(UC_ARM_REG_CPSR, next);
        setReg(UC_ARM_REG_SPSR, cpsr);
        setReg(UC_ARM_REG_LR, lr);
        setReg(UC_ARM_REG_PC, vbar + offset);
        (void)pc;
    }

    std::string where(std::uint32_t pc) { return hex(pc) + " (" + elf.describe(pc) + ")"; }

    // ---- set-up ----

    void check(uc_err e, const char* what) {
        if (e != UC_ERR_OK)
            throw std::runtime_error(std::string("emulator: ") + what + ": " + unicorn().uc_strerror(e));
    }

    void setUp() {
        check(unicorn().uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), "open");
        check(unicorn().uc_ctl(uc, UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1), UC_CPU_ARM_CORTEX_A9), "Cortex-A9 model");
        check(unicorn().uc_mem_map(uc, kDdrBase, kDdrSize, UC_PROT_ALL), "DDR");
        check(unicorn().uc_mem_map(uc, kOcmHighBase, kOcmHighSize, UC_PROT_ALL), "OCM");
        for (const DeviceWindow& w : kDeviceWindows) {
            auto win = std::make_unique<Window>(Window{this, static_cast<std::uint32_t>(w.base)});
            check(unicorn().uc_mmio_map(uc, w.base, w.size, onDeviceRead, win.get(), onDeviceWrite, win.get()),
                  "device window");
            windows.push_back(std::move(win));
        }
        for (const ElfSegment& s : elf.segments()) {
            const std::uint64_t end = static_cast<std::uint64_t>(s.address) + s.memSize;
            const bool inDdr = end <= kDdrBase + kDdrSize;
            const bool inOcm = s.address >= kOcmHighBase && end <= kOcmHighBase + kOcmHighSize;
            if (!inDdr && !inOcm)
                throw ElfError("a loadable segment at " + hex(s.address) +
                               " lies outside the board's RAM (DDR below 1 GB, OCM at 0xFFFC0000)");
            if (!s.bytes.empty()) check(unicorn().uc_mem_write(uc, s.address, s.bytes.data(), s.bytes.size()), "load");
            if (s.executable) {
                if (codeEnd == 0 || s.address < codeBase) codeBase = s.address;
                codeEnd = std::max<std::uint32_t>(codeEnd, static_cast<std::uint32_t>(end));
            }
        }
        markers.assign((codeEnd - codeBase) / 2 + 1, kNone);
        auto mark = [this](const std::string& name, std::uint8_t m) {
            const auto a = elf.address(name);
            if (!a || *a < codeBase || *a >= codeEnd) return false;
            markers[(*a - codeBase) >> 1] = m;
            return true;
        };
        mark("_exit", kExit);
        mark("quad_fault_report", kFaultReport);
        // The loop's stages in the order main calls them; the pad wait is the loop timer's end.
        const char* stages[] = {"timer_start_loop",       "get_user_input",
                                "get_sensors",            "sensor_processing",
                                "control_algorithm",      "actuator_command_processing",
                                "send_actuator_commands", "update_GUI",
                                "timer_end_loop"};
        bool all = true;
        for (const char* s : stages)
            if (!elf.address(s)) all = false;
        if (all) {
            for (const char* s : stages) {
                mark(s, static_cast<std::uint8_t>(kStageFirst + stageNames.size()));
                stageNames.push_back(s);
            }
            waitStage = static_cast<std::uint32_t>(stageNames.size() - 1);
        } else if (mark("timer_start_loop", kStageFirst)) {
            stageNames.push_back("timer_start_loop");
        }

        uc_hook h;
        check(unicorn().uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(onBlock), this, 1, 0), "block hook");
        hooks.push_back(h);
        check(unicorn().uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(onInterrupt), this, 1, 0),
              "interrupt hook");
        hooks.push_back(h);
        check(unicorn().uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(onUnmapped), this, 1, 0),
              "unmapped hook");
        hooks.push_back(h);

        // Decoded by the bus but answered by no device: the run ends with where it happened.
        bus.setUnmappedFatal(true);
        bus.onUnmapped = [this](std::uint32_t addr, bool write) {
            unmappedAddr = addr;
            unmappedWrite = write;
            unmappedPc = accessPc;
        };

        // As a boot loader hands over: SVC mode, interrupts masked.
        setReg(UC_ARM_REG_CPSR, kModeSvc | kPsrI | kPsrF | kPsrA);
        nextEvent = clock.nextEventTime();
        if (options.loopWithin > 0) {
            const Nanos at = static_cast<Nanos>(options.loopWithin * 1e9);
            clock.schedule(at, [this] {
                if (!loopReached) {
                    char t[160];
                    std::snprintf(t, sizeof t, "the image did not reach its control loop (%s) within %g s",
                                  stageNames.empty() ? "no timer_start_loop in its symbols"
                                                     : "timer_start_loop",
                                  options.loopWithin);
                    throw StopRun{t};
                }
            });
            nextEvent = clock.nextEventTime();
        }
    }

    // ---- the loop ----

    bool haltedAt(std::uint32_t pc, bool thumb) {
        if (thumb) {
            std::uint16_t hw = 0;
            return unicorn().uc_mem_read(uc, pc - 2, &hw, 2) == UC_ERR_OK && hw == kWfiThumb;
        }
        std::uint32_t w = 0;
        return unicorn().uc_mem_read(uc, pc - 4, &w, 4) == UC_ERR_OK && w == kWfiArm;
    }

    ImageOutcome run() {
        ImageOutcome out;
        const auto wallStart = Wall::now();
        std::uint32_t pc = elf.entry();
        bool thumb = (pc & 1) != 0;
        pc &= ~1u;
        std::string report;
        for (;;) {
            pendingException = 0;
            unmappedAddr.reset();
            const uc_err err = unicorn().uc_emu_start(uc, pc | (thumb ? 1u : 0u), 0xFFFFFFFFu, 0, 0);
            finishBlock();
            pc = reg(UC_ARM_REG_PC);
            const std::uint32_t cpsr = reg(UC_ARM_REG_CPSR);
            thumb = (cpsr & kPsrT) != 0;
            if (stopping) {
                if (unmappedAddr) {
                    report = std::string("the image ") + (unmappedWrite ? "wrote" : "read") +
                             " address " + hex(*unmappedAddr) + ", which no device of the board decodes, " +
                             (unmappedPc ? "at pc " + where(*unmappedPc)
                                         : "in the block at pc " + where(blockPc));
                    stopReason = std::string("unmapped address ") + hex(*unmappedAddr);
                }
                break;
            }
            if (pendingException != 0 || err == UC_ERR_INSN_INVALID || err == UC_ERR_EXCEPTION) {
                const int intno = pendingException != 0 ? pendingException : kExcpUndefined;
                lastException = exceptionName(intno);
                std::uint32_t lr = 0;
                if (intno == kExcpUndefined) {
                    std::uint16_t first = 0;
                    unicorn().uc_mem_read(uc, pc, &first, 2);
                    lr = pc + (thumb ? (thumbWide(first) ? 4 : 2) : 4);
                } else if (intno == kExcpSvc) {
                    lr = pc;  // already past the svc
                } else if (intno == kExcpDataAbort) {
                    bool write = false;
                    const auto addr = faultAddress(pc, thumb, write);
                    setCp15(6, 0, 0, 0, addr.value_or(0));
                    setCp15(5, 0, 0, 0, (addr ? faultStatus(*addr) : 0u) | (write ? 1u << 11 : 0u));
                    if (!addr)
                        std::fprintf(stderr,
                                     "quad-sim: data abort at pc %s: the emulator does not show the "
                                     "fault address; DFAR reads 0\n",
                                     hex(pc).c_str());
                    lr = pc + 8;
                } else if (intno == kExcpPrefetchAbort) {
                    setCp15(6, 0, 0, 2, pc);
                    setCp15(5, 0, 0, 1, faultStatus(pc));
                    lr = pc + 4;
                } else {
                    lr = pc + 4;
                }
                enterException(intno, pc, cpsr, lr);
                pc = reg(UC_ARM_REG_PC);
                thumb = false;
                continue;
            }
            if (err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED ||
                err == UC_ERR_FETCH_UNMAPPED) {
                const std::uint32_t addr = unmappedAddr.value_or(pc);
                report = std::string("the image ") +
                         (err == UC_ERR_FETCH_UNMAPPED ? "ran code at"
                          : err == UC_ERR_WRITE_UNMAPPED ? "wrote" : "read") +
                         " address " + hex(addr) + ", outside the board's memory, in the block at pc " +
                         where(blockPc);
                stopReason = "unmapped address " + hex(addr);
                break;
            }
            if (err != UC_ERR_OK) {
                report = std::string("emulator error at pc ") + where(pc) + ": " + unicorn().uc_strerror(err);
                stopReason = std::string("emulator error: ") + unicorn().uc_strerror(err);
                break;
            }
            if (haltedAt(pc, thumb)) {
                out.halted = true;
                break;
            }
            // Stopped for no reason of ours: carry on where it left off.
        }
        // The iteration the run ended in is not a whole one (the kill switch's ends in the dump).
        guarded([this] { charge(); });
        const double wall = std::chrono::duration<double>(Wall::now() - wallStart).count();

        out.exitStatus = exitStatus;
        out.fault = faultReported;
        if (out.halted) {
            // On the board the halted CPU waits while the UARTs send what their FIFOs still hold.
            stopping = false;
            guarded([this] { clock.advance(100 * kMs); });
            if (faultReported) {
                out.endReason = "firmware fault: " + *faultReported;
                out.exitCode = 1;
                report = "the image reported an exception (" + *faultReported +
                         ") on its console and stopped";
            } else if (exitStatus) {
                out.endReason = "firmware returned";
                out.exitCode = *exitStatus == 0 ? 0 : 1;
            } else {
                out.endReason = "image halted";
                out.exitCode = 1;
                report = "the image halted (wfi) at pc " + where(pc) + " without calling exit";
            }
        } else {
            out.endReason = stopReason.value_or("stopped");
            out.exitCode = out.endReason == "end time" ? 0 : 1;
            // A run stopped for a failure gives the UARTs the time to send what their FIFOs hold,
            // so the console shows the image's last lines.
            if (out.exitCode != 0) {
                stopping = false;
                guarded([this] { clock.advance(100 * kMs); });
            }
            if (report.empty() && out.exitCode != 0) report = out.endReason;
        }
        out.report = report;
        out.figures = figures(wall);
        return out;
    }

    nlohmann::json figures(double wall) {
        nlohmann::json f;
        f["elf"] = options.path;
        f["cpu_hz"] = CycleModel::kCpuHz;
        f["cycle_model"] = {{"cycles_per_instruction", CycleModel::kPerInstruction},
                            {"vdiv_vsqrt_f32_extra", CycleModel::kDivSqrtF32},
                            {"vdiv_vsqrt_f64_extra", CycleModel::kDivSqrtF64}};
        f["instructions"] = instructions;
        f["cycles"] = cycles;
        f["cpu_time_s"] = static_cast<double>(cycles) / CycleModel::kCpuHz;
        f["device_reads"] = deviceReads;
        f["device_writes"] = deviceWrites;
        f["loop_reached"] = loopReached;
        f["iterations"] = busyInstr.size();
        nlohmann::json it;
        it["busy_instructions"] = spread(busyInstr);
        std::vector<double> cpuUs, virtUs;
        for (auto c : busyCycles) cpuUs.push_back(static_cast<double>(c) / CycleModel::kCpuHz * 1e6);
        for (auto n : busyNanos) virtUs.push_back(static_cast<double>(n) / 1e3);
        it["busy_cpu_us"] = spread(cpuUs);
        it["busy_virtual_us"] = spread(virtUs);
        nlohmann::json stages = nlohmann::json::array();
        for (std::size_t s = 0; s < stageInstr.size(); ++s) {
            const std::string name = s < stageNames.size() ? stageNames[s] : "after the wait";
            stages.push_back({{"stage", s == waitStage ? name + " (pad wait)" : name},
                              {"instructions", spread(stageInstr[s])}});
        }
        it["stages"] = stages;
        f["per_iteration"] = it;

        // main's stack: the lowest word that no longer holds start-up's paint.
        const auto limit = elf.address("__svc_stack_limit"), top = elf.address("__svc_stack_top");
        if (limit && top && *top > *limit) {
            std::vector<std::uint32_t> words((*top - *limit) / 4);
            if (unicorn().uc_mem_read(uc, *limit, words.data(), words.size() * 4) == UC_ERR_OK) {
                std::size_t i = 0;
                while (i < words.size() && words[i] == kStackPaint) ++i;
                f["stack"] = {{"size", *top - *limit}, {"high_water_bytes", (words.size() - i) * 4}};
            }
        }
        const auto heapStart = elf.address("__heap_start"), heapEnd = elf.address("__heap_end");
        const auto heapTop = elf.address("(anonymous namespace)::heap_top");
        if (heapStart && heapEnd && heapTop) {
            std::uint32_t topValue = 0;
            unicorn().uc_mem_read(uc, *heapTop, &topValue, 4);
            f["heap"] = {{"size", *heapEnd - *heapStart},
                         {"used_bytes", topValue == 0 ? 0 : topValue - *heapStart}};
        }
        const double virt = clock.now() / 1e9;
        f["speed"] = {{"wall_s", wall},
                      {"virtual_per_wall", wall > 0 ? virt / wall : 0.0},
                      {"million_instructions_per_wall_s", wall > 0 ? instructions / wall / 1e6 : 0.0}};
        return f;
    }
};

ImageRunner::ImageRunner(Board& board, const ElfFile& elf, const ImageOptions& options)
    : impl_(std::make_unique<Impl>(board, elf, options)) {
    impl_->setUp();
}

ImageRunner::~ImageRunner() {
    if (impl_->uc) unicorn().uc_close(impl_->uc);
    impl_->bus.onUnmapped = nullptr;
}

ImageOutcome ImageRunner::run() { return impl_->run(); }

}  // namespace sim::image
