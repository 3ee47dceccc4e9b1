// One quad-gs session: the link to the aircraft, the shared session logic on it, motion capture
// in, commands from the prompt, a script and the command line, the console view, and the log
// dump saved as flight.tsv.
#pragma once

#include <string>
#include <vector>

namespace gs {

// What a script can rely on. When several apply, the first of usage, link, log, command counts.
enum ExitCode : int {
    kExitOk = 0,           // ended as asked; every command acknowledged; a dump that came is whole
    kExitLogDamaged = 1,   // the dump came damaged or incomplete (saved all the same, marked)
    kExitUsage = 2,        // bad option, command, script or output folder; nothing was sent
    kExitLink = 3,         // the link or the motion-capture port could not be opened
    kExitCommandLost = 4,  // a command was never acknowledged
};

struct Options {
    std::string link;                   // serial device or tcp:HOST:PORT
    std::string mocap;                  // udp:HOST:PORT to listen on; empty: none
    double rate = 10;                   // Hz, position updates
    double staleAfter = 0.2;            // s without a measurement: not forwarded
    std::vector<std::string> commands;  // sent once the gate opens
    std::string script;                 // file of timed commands
    std::string outDir;                 // empty: runs/gs-<date-time>, a new folder
    bool force = false;                 // write into an outDir that holds an earlier session
    double maxTime = 0;                 // s; 0: no limit
    double connectTimeout = 10;         // s for a first TCP connection
    double logIdle = 5;                 // s without a dump packet ends the dump
    double statusEvery = 5;             // s between status lines without a prompt; 0: never
    bool gateOpen = false;              // the aircraft is past its gate already
    bool keepRunning = false;           // stay after the dump
    bool showRows = false;              // print every log row as it comes
    enum class PromptMode { Auto, On, Off } prompt = PromptMode::Auto;
    std::string historyFile;            // empty: ~/.quad_gs_history
};

int run(const Options& options);

}  // namespace gs
