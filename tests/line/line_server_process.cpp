/*
 * Runs the built line server binary as a child process for the tests, either as a server on a
 * loopback port the kernel picks or as a one-shot command whose output is collected. Spawn merges
 * the child's stdout and stderr into one pipe. Start reads that pipe until the serving address is
 * printed, and Run reads it to end of file. A started server keeps the pipe's read end in out_
 * until Stop sends SIGTERM, reaps the child and closes it. The destructor calls Stop.
 */
#include "line_server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace {
// stdout and stderr into one pipe, whose reading end is returned in `out`.
int Spawn(const std::vector<std::string>& args, int* out)
{
    int fds[2];
    // O_CLOEXEC keeps both ends out of other children. The dup2 actions still give this child its
    // own stdout and stderr.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    std::vector<std::string> all{VORLAINE_LINE_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or read would never see end of file after the child
    // exits.
    close(fds[1]);
    *out = fds[0];
    return pid;
}
} // namespace

bool LineServerProcess::Start(const std::vector<std::string>& args, std::string* error)
{
    std::vector<std::string> all = args;
    // Port 0 lets the kernel choose a free port, which is then learned from the child's output.
    all.push_back("--listen=127.0.0.1:0");
    int out = -1;
    pid_ = Spawn(all, &out);
    if (pid_ < 0) {
        *error = "cannot start " VORLAINE_LINE_BINARY;
        return false;
    }
    // Its lines until it says where it serves, or exits.
    std::string text;
    char buffer[256];
    const std::string marker = "serving http://127.0.0.1:";
    for (;;) {
        const auto at = text.find(marker);
        if (at != std::string::npos && text.find('/', at + marker.size()) != std::string::npos) {
            port_ = std::atoi(text.c_str() + at + marker.size());
            break;
        }
        const ssize_t n = read(out, buffer, sizeof buffer);
        if (n <= 0) {
            *error = "vorlaine-line ended: " + text;
            close(out);
            Stop();
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Kept open: a server writing to a closed pipe would die of it.
    out_ = out;
    return port_ > 0;
}

int LineServerProcess::Run(const std::vector<std::string>& args, std::string* output)
{
    int out = -1;
    const int pid = Spawn(args, &out);
    if (pid < 0)
        return -1;
    // A program that should have ended but serves instead is stopped after a generous while.
    char buffer[256];
    for (;;) {
        pollfd p{out, POLLIN, 0};
        // A minute with no output at all ends the wait. The child is then terminated, and its
        // status is not a normal exit, so -1 is returned.
        if (poll(&p, 1, 60'000) <= 0) {
            output->append("[still running after a minute]");
            kill(pid, SIGTERM);
            break;
        }
        const ssize_t n = read(out, buffer, sizeof buffer);
        if (n <= 0)
            break;
        output->append(buffer, static_cast<std::size_t>(n));
    }
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal, including the SIGTERM above, is reported as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void LineServerProcess::Stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (out_ >= 0)
        close(out_);
    out_ = -1;
}
