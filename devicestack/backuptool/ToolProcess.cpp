// SPDX-License-Identifier: GPL-3.0-or-later
#include "ToolProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Pid of the running child, or 0 when there is none. It is volatile sig_atomic_t so the signal
// handler reads a whole value.
volatile sig_atomic_t g_child = 0;

// Signal handler. While a child runs, it forwards the signal to that child. Between runs it does
// nothing, so the signal then does not end this process.
void passOn(int signal)
{
    if (g_child > 0)
        kill(pid_t(g_child), signal);
}

// This process's environment with the given variables set in it.
std::vector<std::string> environmentWith(const std::vector<std::string> &set)
{
    // Inherited variables whose name is also given in set are dropped, then set is appended. A
    // variable given both ways thus appears once, with the given value. Example: with PATH=/bin
    // inherited and set {"PATH=/x"}, only PATH=/x remains, at the end.
    std::vector<std::string> result;
    for (char **entry = environ; entry && *entry; ++entry) {
        const std::string variable(*entry);
        const std::string name = variable.substr(0, variable.find('='));
        bool replaced = false;
        for (const std::string &s : set)
            replaced = replaced || s.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            result.push_back(variable);
    }
    result.insert(result.end(), set.begin(), set.end());
    return result;
}

// Reads until end of file or an error other than EINTR. The text is trimmed only when it passes
// twice the limit, so the costly erase happens rarely. run trims it to kKeptOutput at the end.
void readAll(int fd, std::string &kept)
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        kept.append(buffer, size_t(n));
        if (kept.size() > 2 * ToolProcess::kKeptOutput)
            kept.erase(0, kept.size() - ToolProcess::kKeptOutput);
    }
}

} // namespace

bool ToolProcess::run(const std::string &program, const std::vector<std::string> &arguments,
                      const std::vector<std::string> &environment)
{
    int output[2];
    int failure[2]; // carries errno of a failed exec; closes on a good one
    // Both pipes are close-on-exec, so the program inherits neither write end. That is what makes
    // the failure pipe close when exec succeeds.
    if (pipe2(output, O_CLOEXEC) != 0)
        return m_startError = std::strerror(errno), false;
    if (pipe2(failure, O_CLOEXEC) != 0) {
        m_startError = std::strerror(errno);
        close(output[0]);
        close(output[1]);
        return false;
    }
    // argv and envp are built in the parent, before fork, so the child has only to redirect its
    // streams and exec.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> variables = environmentWith(environment);
    std::vector<char *> envp;
    envp.reserve(variables.size() + 1);
    for (const std::string &v : variables)
        envp.push_back(const_cast<char *>(v.c_str()));
    envp.push_back(nullptr);

    // Taken before fork so the child can tell whether the parent had already ended before
    // PR_SET_PDEATHSIG took effect.
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        m_startError = std::strerror(errno);
        close(output[0]);
        close(output[1]);
        close(failure[0]);
        close(failure[1]);
        return false;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A changed parent means this child was re-parented and would get no SIGTERM, so it ends
        // at once.
        if (getppid() != parent)
            _exit(127);
        // If /dev/null cannot be opened, standard input stays as inherited.
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0)
            dup2(in, STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        execvpe(program.c_str(), argv.data(), envp.data());
        // Reached only when exec failed. errno goes to the parent through the failure pipe, and
        // 127 ends the child.
        const int error = errno;
        ssize_t ignored = write(failure[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    // Set before the handlers are installed, so any signal caught from now on finds the child.
    g_child = child;
    struct sigaction forward = {};
    forward.sa_handler = passOn;
    sigemptyset(&forward.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &forward, nullptr);

    // The parent must close its own write ends, or neither read below would ever see end of file.
    close(output[1]);
    close(failure[1]);
    int execError = 0;
    ssize_t n;
    // Blocks until exec either succeeds, closing the pipe (n is 0), or fails, sending sizeof(int)
    // bytes of errno.
    do {
        n = read(failure[0], &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    close(failure[0]);
    // Output is drained before waitpid, so a child that fills the pipe is never left waiting for a
    // reader.
    readAll(output[0], m_output);
    close(output[0]);
    if (m_output.size() > kKeptOutput)
        m_output.erase(0, m_output.size() - kKeptOutput);

    int status = 0;
    // The child is reaped even after a failed exec, so no zombie remains.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    g_child = 0;
    // A whole errno read means exec failed: started() stays false, startError() holds the reason,
    // and run returns false.
    if (n == ssize_t(sizeof execError)) {
        m_startError = std::strerror(execError);
        return false;
    }
    m_started = true;
    if (WIFEXITED(status)) {
        m_exited = true;
        m_exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        m_signal = WTERMSIG(status);
    }
    return true;
}

// Relies on run having recorded either an exit or a signal. Before any successful run it gives
// "signal 0".
std::string ToolProcess::endDescription() const
{
    if (m_exited)
        return "exit code " + std::to_string(m_exitCode);
    return "signal " + std::to_string(m_signal);
}
