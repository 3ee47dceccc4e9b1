// Text of the quad-gs console view.
#include "ground/gs_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ground {

// Formats the figures of a session into strings, without printing anything or keeping state
// between calls. timeStamp and printable make the parts of a console line, statusLine and
// promptStatus lay out the same StatusFigures at two lengths, and progressBar derives share, rate
// and time left from a log dump's counts. Times arrive as Time ticks and are divided by kSeconds
// for display.
std::string timeStamp(Time sinceStart) {
    char buf[32];
    const double s = static_cast<double>(sinceStart) / kSeconds;
    std::snprintf(buf, sizeof buf, "[%8.3f]", s);
    return buf;
}

std::string printable(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::string out;
    // Taken as unsigned so that bytes from 0x80 up compare and print as 80 to FF instead of as
    // negative numbers. Text in UTF-8 is escaped byte by byte: "é" becomes \xC3\xA9. A backslash
    // passes unchanged, so the result cannot be turned back reliably.
    for (unsigned char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

std::string statusLine(const StatusFigures& s) {
    std::string out = "link " + s.link;
    out += " | in " + std::to_string(s.packetsIn);
    out += " | out " + std::to_string(s.packetsOut);
    out += " | bad checksums " + std::to_string(s.checksumFailures);
    // "off" wins over "stale", and "stale" over the rate, so a rate is shown only while
    // measurements are current.
    if (!s.mocapConfigured)
        out += " | mocap off";
    else if (s.mocapStale)
        out += " | mocap stale";
    else
        out += " | mocap " + std::to_string(s.mocapRate) + "/s";
    out += s.gateOpen ? " | gate open" : " | gate closed";
    return out;
}

std::string promptStatus(const StatusFigures& s) {
    std::string out = "link " + s.link + " in " + std::to_string(s.packetsIn) + " out " + std::to_string(s.packetsOut) +
                      " bad " + std::to_string(s.checksumFailures);
    if (!s.mocapConfigured)
        out += " mocap off";
    else if (s.mocapStale)
        out += " mocap stale";
    else
        out += " mocap " + std::to_string(s.mocapRate) + "/s";
    out += s.gateOpen ? " gate open" : " gate closed";
    return out;
}

std::string progressBar(const LogCapture::Progress& p, Time elapsed, int width) {
    // Damaged rows count as done for the bar, the rate and the time left, though the printed row
    // count leaves them out.
    const std::size_t done = p.rows + p.damaged;
    std::string out = "log [";
    if (p.declared && *p.declared > 0) {
        // Capped at 1 because more rows than declared would make `width - filled` negative, and as
        // a string length that is enormous. Rounding down keeps the bar from looking full early:
        // 1234 of 4095 rows at width 24 is 7.2, so 7 marks.
        const double f = std::min(1.0, static_cast<double>(done) / static_cast<double>(*p.declared));
        const int filled = static_cast<int>(std::floor(f * width));
        out += std::string(filled, '#') + std::string(width - filled, '-');
    } else {
        // A declared count of zero shows a full bar and avoids dividing by it; an unknown count
        // shows question marks.
        out += std::string(width, p.declared ? '#' : '?');
    }
    char buf[128];
    if (p.declared)
        std::snprintf(buf, sizeof buf, "] %zu/%zu rows", p.rows, *p.declared);
    else
        std::snprintf(buf, sizeof buf, "] %zu rows", p.rows);
    out += buf;
    const double secs = static_cast<double>(elapsed) / kSeconds;
    if (done > 0 && secs > 0) {
        const double rate = static_cast<double>(done) / secs;
        std::snprintf(buf, sizeof buf, "  %.1f rows/s", rate);
        out += buf;
        // The counts are unsigned, so without this test the difference would wrap once `done`
        // passes the declared count. With 2861 rows to go at 66.7 rows/s, 42.9 is rounded up to 43
        // s.
        if (p.declared && done < *p.declared) {
            std::snprintf(buf, sizeof buf, "  %.0f s left",
                          std::ceil(static_cast<double>(*p.declared - done) / rate));
            out += buf;
        }
    }
    if (p.damaged) out += "  " + std::to_string(p.damaged) + " damaged";
    return out;
}

}  // namespace ground
