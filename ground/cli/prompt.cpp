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

void Prompt::setStatus(const std::string& status) {
    std::string p = status.empty() ? "> " : status + " > ";
    if (p == prompt_) return;
    prompt_ = std::move(p);
    rl_set_prompt(prompt_.c_str());
    rl_redisplay();
}

void Prompt::print(const std::string& line) {
    // Take the prompt and the half-typed line away, print, and put both back.
    char* saved = rl_copy_text(0, rl_end);
    const int point = rl_point;
    rl_set_prompt("");
    rl_replace_line("", 0);
    rl_redisplay();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    rl_set_prompt(prompt_.c_str());
    rl_replace_line(saved, 0);
    rl_point = point;
    rl_redisplay();
    std::free(saved);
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
