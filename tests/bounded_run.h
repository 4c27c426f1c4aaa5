#pragma once
// Runs a piece of work in a forked child process under an address-space cap, so a test can
// show that a reader handles a hostile file within bounded memory and time: an allocation
// beyond the cap fails inside the child (and shows as a wrong outcome) instead of taking
// the machine's memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace testsupport {

struct BoundedOutcome {
    bool exited = false;      // the child ran to its end (no signal, no time-out)
    bool threw = false;       // the work threw
    std::string message;      // what() of the exception it threw
    double cpuSeconds = 0;    // user + system time of the child
};

// Runs `work` in a child whose address space may grow by at most `extraBytes` over its size
// at the fork, and which is killed after `cpuLimitSeconds` + 1 s of processor time or 30 s
// of wall time.
inline BoundedOutcome run_bounded(const std::function<void()>& work, unsigned long long extraBytes,
                                  double cpuLimitSeconds)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        close(fds[0]);
        unsigned long long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        const rlim_t cap = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + extraBytes;
        const rlimit as{cap, cap};
        setrlimit(RLIMIT_AS, &as);
        const rlim_t cpu = static_cast<rlim_t>(cpuLimitSeconds) + 1;
        const rlimit cpuLimit{cpu, cpu + 1};
        setrlimit(RLIMIT_CPU, &cpuLimit);
        alarm(30);
        std::string report = "0";
        try {
            work();
        } catch (const std::exception& e) {
            report = std::string("1") + e.what();
        } catch (...) {
            report = "1<not a std::exception>";
        }
        const char* p = report.data();
        std::size_t left = report.size();
        while (left > 0) {
            const ssize_t n = write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    BoundedOutcome out;
    if (wait4(pid, &status, 0, &usage) != pid) return out;
    out.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    out.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !report.empty();
    out.threw = !report.empty() && report[0] == '1';
    if (out.threw) out.message = report.substr(1);
    return out;
}

} // namespace testsupport
