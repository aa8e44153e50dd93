/*
 * Starts programs in child processes and collects their output, through a pipe or a
 * pseudo-terminal. The parent closes its copy of the child's end, reads until the output ends, and
 * only then waits for the exit status. A child whose chdir or exec fails ends with status 127.
 */
#include "tests/support/run_korvex.h"

#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvex::test {

RunResult RunProgram(const std::vector<std::string>& args, const std::string& workdir) {
    RunResult result;
    int fds[2];
    if (args.empty() || pipe(fds) != 0) {
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // Both streams share one pipe, which keeps their output in the order written.
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) {
            _exit(127);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when exec fails; _exit leaves alone the stdio buffers and exit handlers
        // inherited from the test process.
        _exit(127);
    }
    // While the parent itself holds a write end, read would never report the end of the output.
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    // The pipe is drained before the wait: a child that has filled it blocks until somebody reads.
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    // Unlike waitpid, wait4 also gives the child's resource usage; ru_maxrss is in kilobytes on
    // Linux.
    wait4(pid, &status, 0, &usage);
    result.peakKilobytes = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// peakKilobytes stays 0 here, since waitpid reports no usage. A `columns` of 0 or less passes no
// window size to the terminal.
RunResult RunKorvexOnTerminal(const std::vector<std::string>& args, const std::string& workdir, int columns) {
    RunResult result;
    int master = -1;
    int slave = -1;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    if (openpty(&master, &slave, nullptr, nullptr, columns > 0 ? &size : nullptr) != 0) {
        return result;
    }
    std::vector<std::string> full{KORVEX_BINARY};
    full.insert(full.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        close(master);
        setsid();
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(slave);
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) {
            _exit(127);
        }
        std::vector<char*> argv;
        for (const std::string& a : full) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    char buffer[4096];
    ssize_t n;
    // the read fails (EIO) once the program has ended and closed the terminal's last descriptor
    while ((n = read(master, buffer, sizeof(buffer))) > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

RunResult RunKorvex(const std::vector<std::string>& args, const std::string& workdir) {
    std::vector<std::string> full{KORVEX_BINARY};
    full.insert(full.end(), args.begin(), args.end());
    return RunProgram(full, workdir);
}

}  // namespace korvex::test
