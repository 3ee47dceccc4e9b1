// The interactive prompt of quad-gs: GNU readline in its callback mode, driven from the event
// loop, with completion of command names, history, and lines printed above the prompt without
// disturbing what is being typed. The prompt itself carries the status line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ground/net.h"

namespace gs {

class Prompt {
  public:
    // nullopt: end of input (Ctrl-D).
    using LineHandler = std::function<void(std::optional<std::string>)>;

    Prompt(asio::io_context& io, LineHandler onLine, std::vector<std::string> names,
           std::string historyFile);
    ~Prompt();
    Prompt(const Prompt&) = delete;
    Prompt& operator=(const Prompt&) = delete;

    // Shown in front of what is typed; redrawn only when it changes.
    void setStatus(const std::string& status);
    // One line above the prompt.
    void print(const std::string& line);
    // After the terminal changed size (SIGWINCH).
    void resize();

  private:
    static constexpr int kMinTypingRoom = 24;  // columns left for typing after the status
    static std::string fit(const std::string& status);
    void wait();
    static void onReadlineLine(char* line);

    asio::posix::stream_descriptor in_;
    LineHandler onLine_;
    std::string historyFile_;
    std::string prompt_;
    std::string status_;
    bool installed_ = false;
};

// Lines from a pipe on standard input, for a program that feeds quad-gs its commands.
class PipeReader {
  public:
    PipeReader(asio::io_context& io, std::function<void(std::string)> onLine);
    // Whether standard input is a pipe or socket, the only kinds read without a prompt.
    static bool usable();

  private:
    void read();
    asio::posix::stream_descriptor in_;
    std::function<void(std::string)> onLine_;
    std::string pending_;
    std::vector<char> buf_;
};

}  // namespace gs
