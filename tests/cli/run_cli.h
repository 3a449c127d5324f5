// Runs tessaro-cli as a separate process, as a script would, and keeps what it printed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

struct CliResult {
    int status = -1;
    std::string out, err;
};

// Runs `exe` with `args` in the folder `dir`, its output caught in files there, with the locale variables LC_ALL,
// LC_MESSAGES and LANG unset, except those `locale` sets (an empty value is set and empty).
using CliLocale = std::vector<std::pair<std::string, std::string>>;
inline CliResult RunCli(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                        const CliLocale& locale = {}) {
    CliResult r;
    const std::string outFile = dir + "/.stdout", errFile = dir + "/.stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(outFile.c_str(), "w", stdout) || !freopen(errFile.c_str(), "w", stderr)) _exit(126);
        if (::chdir(dir.c_str()) != 0) _exit(126);  // relative names are in the test's folder
        for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(v);
        for (const auto& [name, value] : locale) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    auto slurp = [](const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    r.out = slurp(outFile);
    r.err = slurp(errFile);
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return r;
}
