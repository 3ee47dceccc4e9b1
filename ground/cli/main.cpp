// quad-gs: the ground station for a real link to the aircraft (a serial radio, or the simulator
// over TCP).
#include <CLI/CLI.hpp>
#include <cmath>
#include <csignal>
#include <cstdio>

#include "ground/cli/app.h"

namespace {

// A number option: finite and within [min, max] (above min when `aboveMin`); CLI11's own range
// checks let NaN through, and a huge time would overflow the nanosecond clock.
CLI::Validator number(double min, double max, bool aboveMin, const char* unit) {
    // The lambda copies the bounds and the pointer `unit`, since CLI11 runs it during parsing,
    // after number() has returned; the text behind `unit` must live that long, as a string literal
    // does. An empty result accepts the value, any other is the error shown.
    return CLI::Validator(
        [=](const std::string& text) -> std::string {
            char buf[160];
            // The message is built first because three returns below share it; snprintf cuts an
            // overlong argument to fit buf. With bounds 0 and 1e6, `aboveMin` set and unit "s",
            // the input "0" gives: must be a number above 0 and at most 1000000 s, not "0".
            std::snprintf(buf, sizeof buf, "must be a number %s %.10g %s %.10g %s, not \"%s\"",
                          aboveMin ? "above" : "from", min, aboveMin ? "and at most" : "to", max,
                          unit, text.c_str());
            double v = 0;
            try {
                std::size_t used = 0;
                v = std::stod(text, &used);
                // stod stops at the first character it can't use, so "10s" yields 10 with 2 of 3
                // characters used and is refused here. Text with no number at all, or one too
                // large for a double, throws instead and gets the same message.
                if (used != text.size()) return buf;
            } catch (const std::exception&) {
                return buf;
            }
            // Written as negated comparisons so that NaN, which compares false with everything,
            // counts as too low.
            const bool low = aboveMin ? !(v > min) : !(v >= min);
            if (!std::isfinite(v) || low || v > max) return buf;
            return "";
        },
        "NUMBER");
}

}  // namespace

// Binds each option to a field of `o` or a local flag, lets the parse fill them in, settles the
// prompt mode and hands `o` to gs::run, whose result becomes the exit code. Both usage checks
// return before run is called, which keeps the promise that bad usage sends nothing.
int main(int argc, char** argv) {
    CLI::App app{
        "quad-gs: ground station of the aircraft. Answers its ready announcement, forwards motion\n"
        "capture as position updates, sends commands typed, scripted or given here, shows their\n"
        "acknowledgements and responses, and saves the log dump as flight.tsv.\n"
        "Exit codes: 0 done; 1 log dump damaged or incomplete; 2 bad usage (nothing sent);\n"
        "3 link or motion-capture port could not be opened; 4 a command was never acknowledged."};
    // Options left out on the command line keep the values gs::Options starts with, so the
    // defaults quoted in the help texts must agree with that struct.
    gs::Options o;
    bool prompt = false, noPrompt = false;
    app.add_option("link", o.link, "serial device of the radio (e.g. /dev/ttyUSB0), opened raw at 921600 baud "
                                   "8N1, or tcp:HOST:PORT of a simulator")
        ->required();
    app.add_option("--mocap", o.mocap,
                   "listen for motion capture on udp:HOST:PORT (or udp:PORT), one datagram per measurement: "
                   "\"t x y alt roll pitch yaw\"");
    app.add_option("--rate", o.rate, "position updates per second (default 10)")->check(number(0.1, 100, false, "per second"));
    app.add_option("--stale", o.staleAfter,
                   "seconds without a measurement after which none is forwarded (default 0.2)")
        ->check(number(0.001, 60, false, "s"));
    app.add_option("-c,--command", o.commands,
                   "a command sent once the arming gate opens, e.g. \"setyaw 0.5\" (repeatable)");
    app.add_option("--script", o.script,
                   "file of timed commands, lines \"SECONDS COMMAND [VALUE]\", seconds from the gate's opening");
    app.add_option("--out", o.outDir, "output folder for flight.tsv, session.txt, session.json "
                                      "(default runs/gs-<date-time>)");
    app.add_option("--max-time", o.maxTime, "end the session after this many seconds (default: no limit)")
        ->check(number(0, 1e6, true, "s"));
    app.add_option("--connect-timeout", o.connectTimeout,
                   "seconds to wait for the link to come up at the start (default 10)")
        ->check(number(0, 1e6, true, "s"));
    app.add_option("--log-idle", o.logIdle,
                   "seconds without a packet that end an unfinished log dump (default 5)")
        ->check(number(0, 1e6, true, "s"));
    // The lower bound is inclusive here, unlike the other limits in seconds that start above 0,
    // because 0 is a meaningful value: no status lines.
    app.add_option("--status-every", o.statusEvery,
                   "seconds between status lines when there is no prompt; 0: none (default 5)")
        ->check(number(0, 1e6, false, "s"));
    app.add_flag("--gate-open", o.gateOpen,
                 "the aircraft is past its arming gate already (quad-gs started again mid-flight): "
                 "forward and command at once");
    app.add_flag("--force", o.force, "write into an --out folder that holds an earlier session");
    app.add_flag("--keep-running", o.keepRunning, "stay after the log dump instead of ending");
    app.add_flag("--show-rows", o.showRows, "print every log row as it arrives");
    app.add_flag("--prompt", prompt, "use the interactive prompt even if the terminal check says no");
    app.add_flag("--no-prompt", noPrompt, "no prompt and no commands from standard input");
    app.add_option("--history", o.historyFile, "prompt history file (default ~/.quad_gs_history)");
    // A closed pipe on standard output must not kill the session mid-flight.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // --help also arrives as an exception, of a class derived from ParseError, so this handler
        // must stay ahead of the next one. exit() prints the help and returns 0.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "quad-gs: error: %s\nRun quad-gs --help for the options.\n", e.what());
        // CLI11 has exit codes of its own; returning kExitUsage keeps to the codes listed in the
        // help.
        return gs::kExitUsage;
    }
    if (prompt && noPrompt) {
        std::fprintf(stderr, "quad-gs: error: --prompt and --no-prompt exclude each other\n");
        return gs::kExitUsage;
    }
    // Both flags together were refused above, so the order of these tests doesn't matter; with
    // neither given the mode is Auto.
    o.prompt = prompt ? gs::Options::PromptMode::On
                      : noPrompt ? gs::Options::PromptMode::Off : gs::Options::PromptMode::Auto;
    try {
        return gs::run(o);
    } catch (const std::exception& e) {
        // Nothing given may end the session with an uncaught exception.
        std::fprintf(stderr, "quad-gs: error: %s\n", e.what());
        return gs::kExitLink;
    }
}
