/*
 * Accepts connections itself and gives each one to a pool of worker threads, which runs httplib's
 * request processing over a DeadlineStream. Reading the request line and headers is bounded by one
 * deadline counted from the connection's arrival. Bind opens the listening socket, and Serve must
 * follow it: Serve polls that socket and queues each accepted one with its deadline until Stop
 * sets the flag. Answer then processes the request and shuts down and closes the socket. listenFd_
 * is shared by Bind, Serve and the destructor, which closes it.
 */
#include "line_http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

// A connection's socket for the library's request handling. Every read waits at most until the
// request's deadline: no route takes a body, so all a request reads is its line and headers.
class DeadlineStream : public httplib::Stream {
public:
    // The deadline is fixed for all reads, while the write timeout starts afresh for each write.
    DeadlineStream(int fd, Clock::time_point deadline, std::chrono::milliseconds writeTimeout)
        : fd_(fd), deadline_(deadline), writeTimeout_(writeTimeout)
    {
    }

    // Bytes already buffered count as readable without polling.
    bool is_readable() const override { return begin_ < end_ || Wait(POLLIN, deadline_); }
    bool is_writable() const override { return Wait(POLLOUT, Clock::now() + writeTimeout_); }

    // When the buffer is empty, one recv refills it, and calls are then served from it: after a
    // recv of 300 bytes, a read of 10 returns 10 and keeps 290 for later calls. It returns -1 once
    // the deadline passes with nothing to read, and 0 when the peer has closed.
    ssize_t read(char* ptr, size_t size) override
    {
        if (begin_ == end_) {
            if (!Wait(POLLIN, deadline_))
                return -1;
            ssize_t n = 0;
            do
                n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            while (n < 0 && errno == EINTR);
            // A close or an error is passed on as is, and the buffer stays empty.
            if (n <= 0)
                return n;
            begin_ = 0;
            end_ = static_cast<size_t>(n);
        }
        const size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_ + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    // One send may take only part of the data; the count returned tells the caller where to go on
    // from.
    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        ssize_t n = 0;
        // With MSG_NOSIGNAL, a peer that has closed yields an error instead of a SIGPIPE to the
        // process.
        do
            n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(true, &ip, &port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(false, &ip, &port); }
    int socket() const override { return fd_; }

private:
    // Past `until` only what is there already: a request that came whole while the connection
    // waited for a worker is still answered.
    bool Wait(short events, Clock::time_point until) const
    {
        for (;;) {
            pollfd p{fd_, events, 0};
            // A deadline already past gives a wait of 0: a deadline 3 ms ago becomes poll(..., 0),
            // which only reports what is ready now.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left)));
            if (r < 0 && errno == EINTR)
                continue;
            // A hang-up or error counts as ready so that the caller's recv or send reports it at
            // once; a timeout or a failed poll gives false.
            return r > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
        }
    }

    // Gives the numeric host and port; if either lookup fails, ip and port are left as they were.
    void Address(bool remote, std::string* ip, int* port) const
    {
        sockaddr_storage a{};
        socklen_t size = sizeof a;
        const int r = remote ? getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &size)
                             : getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        char host[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
        if (r == 0 && getnameinfo(reinterpret_cast<sockaddr*>(&a), size, host, sizeof host, service, sizeof service,
                                  NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            *ip = host;
            *port = std::atoi(service);
        }
    }

    const int fd_;
    const Clock::time_point deadline_;
    const std::chrono::milliseconds writeTimeout_;
    char buffer_[4096];
    size_t begin_ = 0, end_ = 0;
};
} // namespace

// Accepted sockets are closed by Answer, so only the listening one is left here.
LineHttpServer::~LineHttpServer()
{
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

// Tries each address getaddrinfo returns and keeps the first that both binds and listens. Failing
// sockets are closed, and the last failure's message is left in error.
int LineHttpServer::Bind(const std::string& host, int port, std::string* error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int r = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); r != 0) {
        *error = gai_strerror(r);
        return 0;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        const int yes = 1;
        // Lets a restarted server bind the port while connections from a previous one linger in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
            sockaddr_storage bound{};
            socklen_t size = sizeof bound;
            getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
            listenFd_ = fd;
            // The port is read back from the socket, so a request for port 0 reports the port
            // actually chosen.
            return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                               : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        }
        *error = std::strerror(errno);
        ::close(fd);
    }
    return 0;
}

void LineHttpServer::Serve()
{
    // Each connection occupies one of these workers from the moment it is dequeued until Answer
    // returns.
    httplib::ThreadPool pool(static_cast<size_t>(limits_.workers));
    while (!stopping_) {
        // Wakes now and then to see whether it was stopped.
        pollfd p{listenFd_, POLLIN, 0};
        // The 200 ms timeout bounds how long a Stop goes unnoticed when no connections arrive.
        if (::poll(&p, 1, 200) <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors, say: the next poll would wake at once again.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const int yes = 1;
        // Small answers are sent without Nagle's delay.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // The deadline runs from the connection's arrival: a flood of slow connections queued for a
        // worker costs each worker nothing once their time is up.
        const auto deadline = Clock::now() + limits_.headerTimeout;
        // From here the task owns fd, and Answer closes it.
        pool.enqueue([this, fd, deadline] { Answer(fd, deadline); });
    }
    pool.shutdown();
}

void LineHttpServer::Answer(int fd, std::chrono::steady_clock::time_point deadline)
{
    DeadlineStream stream(fd, deadline, limits_.writeTimeout);
    bool closed = false;
    // With close_connection true, the library answers one request and does not wait for another on
    // this socket.
    process_request(stream, true, closed, nullptr);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}
