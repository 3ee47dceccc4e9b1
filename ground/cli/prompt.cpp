// Readline in callback mode on the event loop, and the pipe reader.
#include "ground/cli/prompt.h"

#include <readline/history.h>
#include <readline/readline.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gs {

namespace {

Prompt* g_prompt = nullptr;  // readline's callbacks are plain functions
std::vector<std::string> g_names;

char* nameGenerator(const char* text, int state) {
    static std::size_t index;
    static std::size_t length;
    if (state == 0) {
        index = 0;
        length = std::strlen(text);
    }
    while (index < g_names.size()) {
        const std::string& n = g_names[index++];
        if (n.compare(0, length, text) == 0) return strdup(n.c_str());
    }
    return nullptr;
}

char** complete(const char* text, int start, int) {
    rl_attempted_completion_over = 1;  // never fall back to file names
    if (start != 0) return nullptr;    // only the command name is completed
    return rl_completion_matches(text, nameGenerator);
}

}  // namespace

Prompt::Prompt(asio::io_context& io, LineHandler onLine, std::vector<std::string> names,
               std::string historyFile)
    : in_(io, ::dup(STDIN_FILENO)), onLine_(std::move(onLine)), historyFile_(std::move(historyFile)) {
    g_prompt = this;
    g_names = std::move(names);
    rl_readline_name = "quad-gs";
    // Ctrl-C reaches the program's own handler: quitting mid-flight asks first.
    rl_catch_signals = 0;
    // A resize is reported by the program (resize()): readline's own handler would only run while
    // it reads a key in this callback mode.
    rl_catch_sigwinch = 0;
    rl_attempted_completion_function = complete;
    using_history();
    if (!historyFile_.empty()) read_history(historyFile_.c_str());
    prompt_ = "> ";
    rl_callback_handler_install(prompt_.c_str(), &Prompt::onReadlineLine);
    installed_ = true;
    wait();
}

Prompt::~Prompt() {
    asio::error_code ec;
    in_.cancel(ec);
    if (installed_) rl_callback_handler_remove();
    // Leave the cursor on a fresh line for the shell.
    std::fputc('\n', rl_outstream ? rl_outstream : stdout);
    std::fflush(stdout);
    if (!historyFile_.empty()) write_history(historyFile_.c_str());
    g_prompt = nullptr;
}

void Prompt::wait() {
    in_.async_wait(asio::posix::stream_descriptor::wait_read, [this](asio::error_code ec) {
        if (ec) return;
        rl_callback_read_char();
        if (g_prompt == this) wait();
    });
}

void Prompt::onReadlineLine(char* line) {
    Prompt* self = g_prompt;
    if (!self) {
        std::free(line);
        return;
    }
    if (!line) {
        // Readline has taken its handler down at the end of input; put it back so the session
        // can go on if quitting is refused.
        rl_callback_handler_remove();
        rl_callback_handler_install(self->prompt_.c_str(), &Prompt::onReadlineLine);
        self->onLine_(std::nullopt);
        return;
    }
    std::string text(line);
    std::free(line);
    if (!text.empty()) {
        HIST_ENTRY* last = history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
        if (!last || text != last->line) add_history(text.c_str());
    }
    self->onLine_(std::move(text));
}

std::string Prompt::fit(const std::string& status) {
    if (status.empty()) return "> ";
    int rows = 0, cols = 0;
    rl_get_screen_size(&rows, &cols);
    // Keep room to type on the prompt's own screen line; a narrow terminal gets the status's start.
    const std::size_t room = cols > kMinTypingRoom + 8 ? static_cast<std::size_t>(cols - kMinTypingRoom) : 8;
    std::string p = status + " > ";
    if (p.size() > room) p = status.substr(0, room - 6) + "... > ";
    return p;
}

void Prompt::setStatus(const std::string& status) {
    status_ = status;
    // A search or an argument being typed shows readline's own prompt; the status waits for it.
    if (RL_ISSTATE(RL_STATE_ISEARCH | RL_STATE_NSEARCH | RL_STATE_SEARCH | RL_STATE_NUMERICARG |
                   RL_STATE_COMPLETING))
        return;
    std::string p = fit(status);
    if (p == prompt_) return;
    prompt_ = std::move(p);
    // The prompt's length changes, and with it where the typed text wraps: clear every screen line
    // readline drew and draw them again, rather than let it patch the old picture.
    rl_clear_visible_line();
    rl_set_prompt(prompt_.c_str());
    rl_forced_update_display();
}

void Prompt::print(const std::string& line) {
    // Clear every screen line of the prompt and the text typed so far (it may wrap over several),
    // print the line where they began, and draw them again below it. Readline keeps the text and
    // the cursor's place in it.
    rl_clear_visible_line();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    rl_forced_update_display();
}

void Prompt::resize() {
    // The terminal reflows what is on it; readline learns the new width and draws its lines again.
    rl_resize_terminal();
    const std::string p = fit(status_);
    if (p != prompt_) setStatus(status_);
}

PipeReader::PipeReader(asio::io_context& io, std::function<void(std::string)> onLine)
    : in_(io, ::dup(STDIN_FILENO)), onLine_(std::move(onLine)), buf_(4096) {
    read();
}

bool PipeReader::usable() {
    struct stat st{};
    if (fstat(STDIN_FILENO, &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

void PipeReader::read() {
    in_.async_read_some(asio::buffer(buf_), [this](asio::error_code ec, std::size_t n) {
        if (ec) return;  // the end of the pipe ends the input, not the session
        pending_.append(buf_.data(), n);
        std::size_t nl;
        while ((nl = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            onLine_(std::move(line));
        }
        read();
    });
}

}  // namespace gs
