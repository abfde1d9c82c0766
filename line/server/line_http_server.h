#pragma once
// The line's HTTP server: the library's request handling on connections this class accepts, so that
// a request's line and headers have one deadline in all. The library only limits each wait for a
// byte, and a client sending a byte now and then would hold a worker for ever.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>

struct HttpLimits {
    // Each connection holds a worker until its request is answered: enough for a few dozen slow
    // clients beside the pages. The views' database work has limits of its own (LineApi).
    int workers = 64;
    // From the connection's arrival to the end of its headers; one request per connection, so this
    // is also all the idle time a connection gets.
    std::chrono::milliseconds headerTimeout{5000};
    // Each wait to send a piece of the answer.
    std::chrono::milliseconds writeTimeout{5000};
};

class LineHttpServer : public httplib::Server {
public:
    explicit LineHttpServer(HttpLimits limits = {}) : limits_(limits) {}
    ~LineHttpServer() override;

    // Port 0: any free one. The port bound, or 0 with a message.
    int Bind(const std::string& host, int port, std::string* error);
    // Accepts and answers until Stop.
    void Serve();
    void Stop() { stopping_ = true; }

private:
    void Answer(int fd, std::chrono::steady_clock::time_point deadline);

    const HttpLimits limits_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
};
