#pragma once
// The rollup job: adds the records that arrived since its last run to the line's sums (migration
// 0003), on a thread and connection of its own as the schema's owner. Several servers may run it;
// an advisory lock lets one of them do the work.
#include "pq.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Steps the sums up to the watermark's horizon, `span` of received_at at a time, adapting the span
// so that a step adds some tens of thousands of records. False with the error if a step fails.
class LineRollupSteps {
public:
    // `going`, when given, is asked between steps: a first run over millions of records takes minutes.
    bool CatchUp(pq::Connection& owner, std::string* error, long long* added = nullptr,
                 const std::function<bool()>& going = nullptr);

private:
    double spanS_ = 60;
};

class LineRollupJob {
public:
    LineRollupJob(std::string ownerConninfo, std::chrono::milliseconds interval);
    ~LineRollupJob();
    LineRollupJob(const LineRollupJob&) = delete;
    LineRollupJob& operator=(const LineRollupJob&) = delete;

    void Start();
    void Stop();

private:
    void Run();
    bool Wait(std::chrono::milliseconds d); // false once stopped

    const std::string conninfo_;
    const std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};
