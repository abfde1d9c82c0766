#pragma once
// The built vorlaine-line as a child process on a free port of 127.0.0.1, stopped with SIGTERM.
#include <string>
#include <vector>

class LineServerProcess {
public:
    LineServerProcess() = default;
    ~LineServerProcess() { Stop(); }
    LineServerProcess(const LineServerProcess&) = delete;
    LineServerProcess& operator=(const LineServerProcess&) = delete;

    // Starts it with `args` (and --listen) and waits for it to say where it serves. False with what
    // it printed when it exits instead.
    bool Start(const std::vector<std::string>& args, std::string* error);
    // Runs it to its end with `args`: its exit code and everything it printed; -1 when it had to be
    // stopped.
    static int Run(const std::vector<std::string>& args, std::string* output);
    void Stop();
    int Port() const { return port_; }

private:
    int pid_ = -1;
    int port_ = 0;
    int out_ = -1;
};
