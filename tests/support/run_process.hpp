// Runs a program as a real process for the tests, with its standard output and error captured.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.hpp"

namespace lumenor::testing {

struct Outcome {
    int status = -1;  // the exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

inline std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// In a forked child: becomes program with args, or exits with 127.
[[noreturn]] inline void execOrExit(const std::string& program, std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string path = program;
    argv.push_back(path.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
}

// Runs program with args, its stdout and stderr in files (so stderr is not a terminal), in the
// working directory given, else in the caller's own; waits for it to end.
inline Outcome runProcess(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& workingDirectory = {}) {
    TempFolder capture;
    const auto outPath = capture / "out";
    const auto errPath = capture / "err";
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
        execOrExit(program, args);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = drain(::open(outPath.c_str(), O_RDONLY));
    outcome.err = drain(::open(errPath.c_str(), O_RDONLY));
    return outcome;
}

// Runs program with args with its standard output on a pseudo-terminal, as a person at a terminal
// runs it: out holds what the terminal showed (lines end in CR LF there). Standard error goes to
// the terminal too when errorOnTerminal, else to err. Waits for it to end.
inline Outcome runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                             bool errorOnTerminal = false) {
    TempFolder capture;
    const auto errPath = capture / "err";
    int terminal = -1;
    struct winsize size {};
    size.ws_col = 120;
    size.ws_row = 40;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, &size);
    if (child < 0) return {};
    if (child == 0) {
        if (!errorOnTerminal) {
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, 2);
        }
        execOrExit(program, args);
    }
    // The terminal is read until the program's side closes (EIO), so nothing it wrote is lost.
    Outcome outcome;
    char buffer[4096];
    for (;;) {
        const auto n = ::read(terminal, buffer, sizeof buffer);
        if (n > 0) {
            outcome.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!errorOnTerminal) outcome.err = drain(::open(errPath.c_str(), O_RDONLY));
    return outcome;
}

// The lines of a text, without their line feeds.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        result.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

}  // namespace lumenor::testing
