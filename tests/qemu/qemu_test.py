# Run alone: ctest --preset host -R '^qemu\.' --output-on-failure  (after cmake --build --preset zynq)
"""Boots the board images in QEMU's Zynq-7000 machine (xilinx-zynq-a9) and checks what they do.

The firmware image must come up on a board with no receiver, no IMU and no programmable logic:
its start-up lines in order on UART1, no fault report, UART0 set to 921600 baud, and then the wait
in the arming gate's first step. The test-only image quad-bsp-check.elf shows what the start-up
code leaves behind (MMU and caches, zeroed statics, static initialisers, VFP, heap bound, console)
and provokes each fault report.

Usage: qemu_test.py --build-dir DIR --source-dir DIR [unittest arguments]
Exits 77 (skipped) when qemu-system-arm, arm-none-eabi-nm or the images are missing.
"""

import argparse
import math
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import json
import unittest

SKIPPED = 77
# Wall-time bound on one emulator run; only a hang guard. The start-up's real duration is printed.
RUN_LIMIT_S = float(os.environ.get("QUAD_QEMU_RUN_LIMIT_S", "90"))

paths = {}


class Symbols:
    """Function and object addresses of an ELF, from arm-none-eabi-nm."""

    def __init__(self, elf):
        out = subprocess.run(["arm-none-eabi-nm", "-C", "-S", "--defined-only", elf],
                             check=True, capture_output=True, text=True).stdout
        self.entries = []
        self.by_name = {}
        for line in out.splitlines():
            parts = line.split(None, 3)
            if len(parts) == 4:
                address, size, _, name = parts
                size = int(size, 16)
            elif len(parts) == 3:
                address, _, name = parts
                size = 0
            else:
                continue
            entry = (int(address, 16), size, name)
            self.entries.append(entry)
            self.by_name.setdefault(self.base_name(name), entry)

    @staticmethod
    def base_name(name):
        """'(anonymous namespace)::recurse(unsigned long) [clone .constprop.0]' -> 'recurse'."""
        name = name.split("(")[0] if not name.startswith("(") else name.split(")::", 1)[1].split("(")[0]
        return name.split("::")[-1]

    def address(self, name):
        return self.by_name[name][0]

    def function_at(self, address):
        """Base name of the sized symbol that contains the address, or None."""
        for start, size, name in self.entries:
            if size and start <= address < start + size:
                return self.base_name(name)
        return None


class Qemu:
    """One run of an image: UART1 on a socket the test reads and writes, UART0 into a file, QMP
    for registers and memory, the GDB stub to change memory before the first instruction."""

    def __init__(self, elf, pokes=()):
        # QEMU's log of accesses to absent devices; off by default, since the arming gate's polling
        # of the absent receiver writes millions of lines a second.
        log = ["-d", "guest_errors", "-D", os.path.join(tempfile.gettempdir(), "quad-qemu-guest-errors.log")] \
            if os.environ.get("QUAD_QEMU_GUEST_ERRORS") else []
        self.dir = tempfile.mkdtemp(prefix="quad-qemu-")
        self.console_path = os.path.join(self.dir, "uart1.sock")
        qmp_path = os.path.join(self.dir, "qmp.sock")
        gdb_path = os.path.join(self.dir, "gdb.sock")
        self.uart0_path = os.path.join(self.dir, "uart0.bin")
        self.started = time.monotonic()
        self.process = subprocess.Popen(
            ["qemu-system-arm", "-M", "xilinx-zynq-a9", "-kernel", elf, "-display", "none",
             "-nodefaults", "-S",
             "-serial", "file:" + self.uart0_path,
             "-chardev", f"socket,id=console,path={self.console_path},server=on,wait=off",
             "-serial", "chardev:console",
             "-qmp", f"unix:{qmp_path},server=on,wait=off",
             "-gdb", f"unix:{gdb_path},server=on,wait=off"] + log,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.console = self._connect(self.console_path)
        self.qmp = self._connect(qmp_path)
        self.qmp_file = self.qmp.makefile("rw")
        self.qmp_file.readline()  # greeting
        self._qmp("qmp_capabilities")
        self.output = bytearray()
        self.output_lock = threading.Lock()
        self.reader = threading.Thread(target=self._read_console, daemon=True)
        self.reader.start()
        gdb = self._connect(gdb_path)
        try:
            self._gdb(gdb, "?")
            for address, data in pokes:
                reply = self._gdb(gdb, f"M{address:x},{len(data):x}:{data.hex()}")
                if reply != "OK":
                    raise RuntimeError(f"GDB stub refused a write at {address:#x}: {reply}")
        finally:
            gdb.close()  # the stub lets the machine run when its client leaves
        self.started = time.monotonic()
        self._qmp("cont")

    def _connect(self, path):
        deadline = time.monotonic() + 20
        while True:
            try:
                s = socket.socket(socket.AF_UNIX)
                s.connect(path)
                return s
            except (FileNotFoundError, ConnectionRefusedError):
                s.close()
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("qemu did not start:\n" + self.process.stdout.read().decode())
                time.sleep(0.02)

    @staticmethod
    def _gdb(sock, body):
        packet = f"${body}#{sum(body.encode()) % 256:02x}".encode()
        sock.sendall(packet)
        reply = b""
        while not re.search(rb"\$([^#]*)#..", reply):
            chunk = sock.recv(4096)
            if not chunk:
                raise RuntimeError("GDB stub closed the connection")
            reply += chunk
        sock.sendall(b"+")
        return re.search(rb"\$([^#]*)#..", reply).group(1).decode()

    def _qmp(self, command, **arguments):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self.qmp_file.write(json.dumps(message) + "\n")
        self.qmp_file.flush()
        while True:
            reply = json.loads(self.qmp_file.readline())
            if "error" in reply:
                raise RuntimeError(f"QMP {command}: {reply['error']}")
            if "return" in reply:
                return reply["return"]

    def _read_console(self):
        while True:
            try:
                chunk = self.console.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            with self.output_lock:
                self.output += chunk

    def text(self):
        with self.output_lock:
            return bytes(self.output).decode("latin-1")

    def lines(self):
        return [line.rstrip("\r") for line in self.text().split("\n")]

    def wait_for(self, pattern, start=0):
        """Waits until the console matches the pattern at or after offset start; returns the match."""
        regex = re.compile(pattern)
        while True:
            match = regex.search(self.text(), start)
            if match:
                return match
            if self.process.poll() is not None:
                raise AssertionError(f"qemu ended while waiting for {pattern!r}")
            if time.monotonic() - self.started > RUN_LIMIT_S:
                raise AssertionError(f"no {pattern!r} within {RUN_LIMIT_S} s; console:\n{self.text()}")
            time.sleep(0.01)

    def send(self, data):
        self.console.sendall(data)

    def elapsed(self):
        return time.monotonic() - self.started

    def hmp(self, command):
        return self._qmp("human-monitor-command", **{"command-line": command})

    def word(self, address):
        return int(self.hmp(f"xp /1wx {address:#x}").split(":")[1], 16)

    def memory(self, address, size):
        """Physical memory as bytes, through QEMU's pmemsave."""
        path = os.path.join(self.dir, "memory.bin")
        self.hmp(f'pmemsave {address:#x} {size:#x} "{path}"')
        with open(path, "rb") as f:
            return f.read()

    def pc(self):
        return int(re.search(r"R15=([0-9a-f]{8})", self.hmp("info registers")).group(1), 16)

    def pc_samples(self, count=8, spacing_s=0.05):
        samples = []
        for _ in range(count):
            samples.append(self.pc())
            time.sleep(spacing_s)
        return samples

    def uart0_bytes(self):
        with open(self.uart0_path, "rb") as f:
            return f.read()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.console.close()
        self.qmp_file.close()
        self.qmp.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def hardware_constant(name):
    """A value from the hardware description header, so the test follows the board's clocks."""
    with open(os.path.join(paths["source"], "system_bsp", "include", "xparameters.h")) as f:
        values = dict(re.findall(r"#define\s+(\w+)\s+(\w+)\s*$", f.read(), re.M))
    value = values[name]
    while not value[0].isdigit():
        value = values[value]
    return int(value, 0)


def divisor_search(clock_hz, baud):
    """(BAUDGEN, BAUDDIV) by the serial ports' rule: BAUDDIV 4 to 254 upwards, truncating 32-bit
    division, the first strictly smallest error wins (so ties keep the smaller BAUDDIV)."""
    best_error, best = 0xFFFFFFFF, None
    for bdiv in range(4, 255):
        cd = clock_hz // (baud * (bdiv + 1))
        if cd == 0:
            continue
        error = abs(baud - clock_hz // (cd * (bdiv + 1)))
        if error < best_error:
            best_error, best = error, (cd, bdiv)
    return best


UART0 = 0xE0000000
UART1 = 0xE0001000
BAUDGEN, BAUDDIV, MODE, CONTROL = 0x18, 0x34, 0x04, 0x00


class BspCheck(unittest.TestCase):
    """The test-only image: what start-up leaves behind, and the fault reports."""

    @classmethod
    def setUpClass(cls):
        cls.elf = paths["bsp_check"]
        cls.symbols = Symbols(cls.elf)

    def boot(self, letter, pokes=()):
        qemu = Qemu(self.elf, pokes)
        self.addCleanup(qemu.close)
        prompt = qemu.wait_for(r"bsp check: send a letter\r\n")
        qemu.send(letter.encode())
        qemu.wait_for(f"bsp check: case {letter}\r\n", prompt.end())
        return qemu, prompt.end()

    def assert_stopped_in(self, qemu, function):
        """The processor reaches the given function (the stop loop) and stays there."""
        while self.symbols.function_at(qemu.pc()) != function:
            self.assertLess(qemu.elapsed(), RUN_LIMIT_S, f"never reached {function}")
            time.sleep(0.01)
        where = {self.symbols.function_at(pc) for pc in qemu.pc_samples()}
        self.assertEqual(where, {function}, "the processor must stop, not run on")

    def test_start_up_leaves_mmu_caches_statics_vfp_heap_and_console_ready(self):
        # Statics the loader would leave dirty on a board: start-up must clear them.
        statics = self.symbols.by_name["zeroed_statics"]
        dirty = b"\xa5" * 8
        pokes = [(statics[0], dirty), (statics[0] + statics[1] - 8, dirty)]
        qemu, _ = self.boot("r", pokes)
        text = qemu.text()
        lines = qemu.lines()

        self.assertIn("sctlr mmu 1 dcache 1 icache 1 branch 1", lines)
        self.assertIn("static init 0x5eed", lines)
        self.assertIn("nonzero static words 0", lines)
        self.assertIn(f"sqrt {math.sqrt(2.0):.9f} atan {math.atan(2.0):.9f}", lines)

        counts = int(re.search(r"usleep 100000 took (\d+) counts", text).group(1))
        counts_per_us = hardware_constant("XPAR_CPU_CORTEXA9_CORE_CLOCK_FREQ_HZ") // 2 // 1000000
        self.assertGreaterEqual(counts, 100000 * counts_per_us, "usleep must wait at least as asked")

        self.assertIn("enabled console kept yes", lines)
        self.assertIn("line ends a\r\nb\r\nc\r\n", text, "LF becomes CR LF, CR LF stays CR LF")

        heap_size = self.symbols.address("__heap_end") - self.symbols.address("__heap_start")
        self.assertIn("heap small inside", lines)
        self.assertIn("heap larger than the heap refused", lines)
        taken, reported_size, inside = re.search(
            r"heap exhausted after (\d+) bytes of (\d+), all inside (\w+)", text).groups()
        self.assertEqual(int(reported_size), heap_size)
        self.assertEqual(inside, "yes")
        block = 64 * 1024
        self.assertLessEqual(int(taken), heap_size)
        self.assertGreaterEqual(int(taken), heap_size - 2 * block, "the whole heap must be usable")
        self.assertIn("heap after release usable", lines)

        # Found off (no boot loader), the console was set up at 115200 8N1 from its 50 MHz clock.
        clock = hardware_constant("XPAR_PS7_UART_1_UART_CLK_FREQ_HZ")
        self.assertEqual((qemu.word(UART1 + BAUDGEN), qemu.word(UART1 + BAUDDIV)),
                         divisor_search(clock, 115200))
        self.assertEqual(qemu.word(UART1 + MODE) & 0x3FF, 0x20)
        control = qemu.word(UART1 + CONTROL)
        self.assertEqual(control & 0x3C, 0x14, "transmitter and receiver enabled")

        # main returned 3: exit stops the processor for good.
        self.assert_stopped_in(qemu, "board_halt")
        self.assertNotIn("case returned", qemu.text())

    def test_each_fault_is_reported_with_its_addresses_and_stops(self):
        guard = (self.symbols.address("__stack_guard_start"), self.symbols.address("__stack_guard_end"))
        source = os.path.join(paths["source"], "tests", "qemu", "image", "bsp_check.cpp")
        with open(source) as f:
            assert_line = next(i for i, line in enumerate(f, 1) if "Xil_AssertNonvoid(" in line)

        def fault_status(fsr):
            return (fsr & 0xF) | ((fsr >> 6) & 0x10)

        TRANSLATION_FAULT_SECTION = 0x5
        WNR = 1 << 11
        cases = [
            # letter, report pattern, checks on the match groups
            ("d", r"EXCEPTION: data abort at pc (\w+), DFAR (\w+), DFSR (\w+)\r\n  lr (\w+)",
             lambda pc, far, fsr, lr: (
                 self.assertEqual(self.symbols.function_at(pc), "read_null_page"),
                 self.assertEqual(far, 0x10),
                 self.assertEqual(fault_status(fsr), TRANSLATION_FAULT_SECTION),
                 self.assertFalse(fsr & WNR, "a read"))),
            ("u", r"EXCEPTION: undefined instruction at pc (\w+)\r\n  lr (\w+)",
             lambda pc, lr: self.assertEqual(pc, self.symbols.address("undefined_instruction"))),
            ("p", r"EXCEPTION: prefetch abort at pc (\w+), IFAR (\w+), IFSR (\w+)\r\n  lr (\w+)",
             lambda pc, far, fsr, lr: (
                 self.assertEqual((pc, far), (0, 0)),
                 self.assertEqual(fault_status(fsr), TRANSLATION_FAULT_SECTION),
                 self.assertEqual(self.symbols.function_at(lr), "call_null", "lr is the call site"))),
            ("s", r"EXCEPTION: data abort at pc (\w+), DFAR (\w+), DFSR (\w+)\r\n  lr (\w+)",
             lambda pc, far, fsr, lr: (
                 self.assertEqual(self.symbols.function_at(pc), "recurse"),
                 self.assertTrue(guard[0] <= far < guard[1], "the overflow lands in the guard"),
                 self.assertEqual(fault_status(fsr), TRANSLATION_FAULT_SECTION),
                 self.assertTrue(fsr & WNR, "a push"))),
            ("a", r"Xil_Assert: (\S+) line (\d+)\r\n",
             lambda file, line: (
                 self.assertTrue(file.endswith("bsp_check.cpp")),
                 self.assertEqual(int(line), assert_line))),
        ]
        for letter, pattern, check in cases:
            with self.subTest(case=letter):
                qemu, after = self.boot(letter)
                report = qemu.wait_for(pattern, after)
                values = [g if not re.fullmatch(r"0x[0-9a-f]+|\d+", g) else int(g, 0)
                          for g in report.groups()]
                check(*values)
                if letter != "a":
                    qemu.wait_for(r"Stopped\.\r\n", report.end())
                self.assert_stopped_in(qemu, "board_halt")
                self.assertNotIn("case returned", qemu.text())
                self.assertEqual(qemu.text().count("EXCEPTION"), 1 if letter != "a" else 0)


class FirmwareBoot(unittest.TestCase):
    """The flight firmware, unchanged, on a board with no receiver, IMU or logic."""

    # Console lines of start-up, in order (the PWM outputs).
    START_UP_LINES = [
        "CPU_1x is set to I2C0",
        "Period initialization starting",
        "Period initialization successful 222222",
        "Pulse initialization successful 100000",
        "In x config mode",
        # No I2C controller on the emulator: the sensor's readings fail, reported once a second.
        "ERROR (get_gam_reading): Sensor read failed (1 in all, 1 since the last report); "
        "previous reading kept",
    ]

    # The arming gate's first step: reading the receiver until the throttle shows life.
    GATE_FIRST_STEP = {"protection_loops", "read_rec_all", "read_rec"}

    def test_boots_through_start_up_into_the_arming_gate(self):
        symbols = Symbols(paths["firmware"])
        with Qemu(paths["firmware"]) as qemu:
            position = 0
            for line in self.START_UP_LINES:
                position = qemu.wait_for(r"(?m)^" + re.escape(line) + r"\r?$", position).end()
            # Start-up is over once the processor settles in the gate.
            while True:
                where = {symbols.function_at(pc) for pc in qemu.pc_samples(count=4, spacing_s=0.02)}
                if where <= self.GATE_FIRST_STEP:
                    break
                self.assertNotIn("board_halt", where, "stopped during start-up:\n" + qemu.text())
                self.assertLess(qemu.elapsed(), RUN_LIMIT_S,
                                f"not in the gate; last seen in {where}; console:\n{qemu.text()}")
            print(f"start-up reached the arming gate after {qemu.elapsed():.2f} s of wall time")
            self.report_memory_use(qemu, symbols)
            where = {symbols.function_at(pc) for pc in qemu.pc_samples(count=10)}
            self.assertLessEqual(where, self.GATE_FIRST_STEP, "the gate waits in its first step")

            # Exactly these lines, nothing before, between or after: no fault report, no
            # assertion, no error, no announcement before the receiver is alive.
            self.assertEqual([line for line in qemu.lines() if line], self.START_UP_LINES)
            self.assertEqual(qemu.uart0_bytes(), b"", "nothing sent on the ground link yet")

            # The ground link at 921600 baud from UART0's 50 MHz clock, 8N1, both directions on.
            clock = hardware_constant("XPAR_PS7_UART_0_UART_CLK_FREQ_HZ")
            self.assertEqual((qemu.word(UART0 + BAUDGEN), qemu.word(UART0 + BAUDDIV)),
                             divisor_search(clock, 921600))
            self.assertEqual(qemu.word(UART0 + MODE) & 0x3FF, 0x20)
            self.assertEqual(qemu.word(UART0 + CONTROL) & 0x3C, 0x14)

    @staticmethod
    def report_memory_use(qemu, symbols):
        """Prints how deep main's stack has been (start-up paints it) and how much heap is taken."""
        limit, top = symbols.address("__svc_stack_limit"), symbols.address("__svc_stack_top")
        stack = qemu.memory(limit, top - limit)
        paint = (0x5A5AA5A5).to_bytes(4, "little")
        untouched = next((i for i in range(0, len(stack), 4) if stack[i:i + 4] != paint), len(stack))
        heap_start = symbols.address("__heap_start")
        heap_top = qemu.word(symbols.address("heap_top"))
        heap_used = heap_top - heap_start if heap_top else 0
        print(f"stack used {len(stack) - untouched} of {len(stack)} bytes; heap taken "
              f"{heap_used} of {symbols.address('__heap_end') - heap_start} bytes")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True, help="the zynq build directory")
    parser.add_argument("--source-dir", required=True)
    args, rest = parser.parse_known_args()
    image_dir = os.path.join(args.build_dir, "system_bsp", "zynq")
    paths.update(source=args.source_dir,
                 firmware=os.path.join(image_dir, "quad-firmware.elf"),
                 bsp_check=os.path.join(image_dir, "quad-bsp-check.elf"))
    missing = [tool for tool in ("qemu-system-arm", "arm-none-eabi-nm") if shutil.which(tool) is None]
    missing += [p for p in (paths["firmware"], paths["bsp_check"]) if not os.path.exists(p)]
    if missing:
        print("SKIPPED: missing " + ", ".join(missing) +
              " (./quad setup installs the tools; cmake --build --preset zynq builds the images)")
        return SKIPPED
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
