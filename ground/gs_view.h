// How quad-gs shows a session: time-stamped console lines, the status line and the log dump's
// progress bar. Pure text, so it reads the same on a terminal, in a pipe and in the transcript.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ground/log_capture.h"
#include "ground/time.h"

namespace ground {

// "[  12.345]": seconds since the session began.
std::string timeStamp(Time sinceStart);

// A text from the aircraft made fit for one console line: the line end dropped, other control
// characters shown as \r, \n, \t or \xNN.
std::string printable(std::string_view text);

struct StatusFigures {
    std::string link;  // "up", "down", ...
    std::uint64_t packetsIn = 0, packetsOut = 0, checksumFailures = 0;
    bool mocapConfigured = false;
    std::size_t mocapRate = 0;  // measurements in the last second
    bool mocapStale = false;
    bool gateOpen = false;
};
// "link up | in 120 | out 45 | bad checksums 0 | mocap 100/s | gate open": packets in and out
std::string statusLine(const StatusFigures& s);
// The same figures for the prompt, short enough to leave room to type on an 80-column terminal:
// "link up in 12 out 40 bad 0 mocap 100/s gate open".
std::string promptStatus(const StatusFigures& s);

// "log [########------------]  1234/4095 rows  66.7 rows/s  43 s left", and the damaged count
// when there is one. `elapsed` is the time since the dump's first packet.
std::string progressBar(const LogCapture::Progress& p, Time elapsed, int width = 24);

}  // namespace ground
