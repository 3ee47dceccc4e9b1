// Capture of the flight-log dump into flight.tsv.
#include "ground/log_capture.h"

#include <charconv>

namespace ground {

std::optional<std::size_t> declaredSampleSize(std::string_view text) {
    constexpr std::string_view key = "# Sample size: ";
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (line.starts_with(key)) {
            line.remove_prefix(key.size());
            std::size_t n = 0;
            auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
            if (ec == std::errc() && p != line.data()) return n;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

void LogCapture::addPacket(std::string_view text, Time at) {
    // The first packet holds the comment block, header and units; every later one is a row.
    if (!progress_.declared) progress_.declared = declaredSampleSize(text);
    if (!text.starts_with('#')) ++progress_.rows;
    append(text, at);
}

void LogCapture::addDamaged(Time at) {
    ++progress_.damaged;
    // The marker must stand on a line of its own even after a text without its line end.
    std::string line = !text_.empty() && text_.back() != '\n' ? "\n" : "";
    line += kDamagedLine;
    append(line, at);
}

void LogCapture::saveTo(std::filesystem::path path) {
    path_ = std::move(path);
    file_.close();
    if (started()) {
        file_.open(path_, std::ios::binary | std::ios::trunc);
        file_ << text_;
        file_.flush();
    }
}

void LogCapture::append(std::string_view text, Time at) {
    if (!firstAt_) {
        firstAt_ = at;
        if (!path_.empty()) file_.open(path_, std::ios::binary | std::ios::trunc);
    }
    lastAt_ = at;
    text_.append(text);
    if (file_.is_open()) {
        file_ << text;
        file_.flush();
    }
    if (listener_) listener_(progress_);
}

}  // namespace ground
