#pragma once
// The line's read-only JSON API: each view is one function of its query parameters, answered from
// PostgreSQL through connections that act as the reader role and read only. Independent of HTTP,
// so the server only routes.
#include "line_config.h"
#include "pq.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using ApiParams = std::multimap<std::string, std::string>;

struct ApiReply {
    int status = 200;
    std::string body; // JSON
};

// Opens a connection that acts as vorlaine_reader, in read-only transactions: whatever the log-in
// role may do, the views can only select.
bool OpenReaderConnection(pq::Connection& conn, const std::string& conninfo, std::string* error);

// What the views may take of PostgreSQL at once. Long ranges share a few places, so that however
// many of them are asked for, the status and short views always find a connection and a core.
struct ApiLimits {
    int connections = 16;
    int longViews = 2;
    // A request that finds no place within this is answered 503 at once.
    std::chrono::milliseconds wait{2000};
};

class LineApi {
public:
    LineApi(std::string conninfo, LineConfig config, ApiLimits limits = {});
    LineApi(const LineApi&) = delete;
    LineApi& operator=(const LineApi&) = delete;

    // The view's name ("status", "yield", "pareto", "channel", "capability", "health", "config").
    // Safe to call from many threads at once.
    ApiReply Handle(const std::string& view, const ApiParams& params);

private:
    // Null with `busy` set when no place came free in time.
    std::unique_ptr<pq::Connection> Acquire(bool longView, bool* busy, std::string* error);
    void Release(std::unique_ptr<pq::Connection> conn, bool longView);

    const std::string conninfo_;
    const LineConfig config_;
    const ApiLimits limits_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<pq::Connection>> idle_; // under mutex_
    int leased_ = 0, longLeased_ = 0;                   // under mutex_
};
