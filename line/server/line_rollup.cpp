/*
 * Folds new records into the line's sums. LineRollupSteps::CatchUp calls line_rollup_step with a
 * time span again and again, changing the span between calls, until the database reports that it
 * is no longer behind. LineRollupJob loops on its own thread: it reopens the owner connection when
 * needed, checks that it may run the step, takes the advisory lock, catches up, then waits out the
 * interval or a Stop. The advisory lock belongs to the session, so it is held for as long as that
 * connection stays open.
 */
#include "line_rollup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
// The span halves after a step above this count and doubles after one below a quarter of it.
constexpr long long STEP_RECORDS = 50'000; // a step of about a second
// The span ranges from 0.05 seconds to 400 days.
constexpr double MIN_SPAN_S = 0.05, MAX_SPAN_S = 400.0 * 86400;
// Any fixed number: the servers of one line agree on it.
constexpr const char* LOCK = "SELECT pg_try_advisory_lock(7345512601)";
} // namespace

bool LineRollupSteps::CatchUp(pq::Connection& owner, std::string* error, long long* added,
                              const std::function<bool()>& going)
{
    if (added)
        *added = 0;
    for (;;) {
        char span[64];
        // The span is passed as interval text: the starting 60 becomes "60.000000 seconds".
        std::snprintf(span, sizeof span, "%.6f seconds", spanS_);
        const pq::Result r = owner.Exec("SELECT added, behind FROM line_rollup_step($1::interval)", {span});
        if (!r.Ok() || r.Rows() != 1) {
            *error = r.Error();
            return false;
        }
        const long long n = std::atoll(r.Text(0, 0).c_str());
        if (added)
            *added += n;
        // going is asked only after a whole step has committed its result, so stopping never cuts
        // a step short.
        if (r.Text(0, 1) != "t" || (going && !going()))
            return true;
        // Behind: a backlog or a first run over the records already there.
        if (n > STEP_RECORDS)
            spanS_ = std::max(MIN_SPAN_S, spanS_ / 2);
        else if (n < STEP_RECORDS / 4)
            spanS_ = std::min(MAX_SPAN_S, spanS_ * 2);
    }
}

LineRollupJob::LineRollupJob(std::string ownerConninfo, std::chrono::milliseconds interval)
    : conninfo_(std::move(ownerConninfo)), interval_(interval)
{
}

LineRollupJob::~LineRollupJob()
{
    Stop();
}

void LineRollupJob::Start()
{
    thread_ = std::thread([this] { Run(); });
}

void LineRollupJob::Stop()
{
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the mutex so that Wait's predicate cannot miss it between its
        // check and its sleep.
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool LineRollupJob::Wait(std::chrono::milliseconds d)
{
    std::unique_lock lock(mutex_);
    // True when the whole interval passed without a Stop, which makes Run go round again.
    return !wake_.wait_for(lock, d, [this] { return stop_; });
}

void LineRollupJob::Run()
{
    pq::Connection owner;
    LineRollupSteps steps;
    bool locked = false;
    std::string lastError;
    do {
        std::string error;
        if (!owner.IsOpen()) {
            // A fresh session holds no advisory lock, so it has to be taken again.
            locked = false;
            if (!owner.Open(conninfo_, 10, &error))
                owner.Close();
        }
        if (owner.IsOpen() && !locked) {
            // A server that logs in as a reader only leaves the job to one that logs in as the owner.
            const pq::Result may = owner.Exec("SELECT has_function_privilege('line_rollup_step(interval)', 'EXECUTE')");
            // Only an explicit "f" ends the job; a failed query falls through to trying the lock.
            if (may.Ok() && may.Rows() == 1 && may.Text(0, 0) == "f") {
                std::fprintf(stderr, "vorlaine-line: rollups: left to a server that logs in as the schema's owner\n");
                return;
            }
            const pq::Result r = owner.Exec(LOCK);
            // When another server holds the lock, the result is "f" with no error, and the attempt
            // is made again next interval.
            locked = r.Ok() && r.Rows() == 1 && r.Text(0, 0) == "t";
            if (!r.Ok())
                error = r.Error();
        }
        if (locked)
            steps.CatchUp(owner, &error, nullptr, [this] {
                std::lock_guard lock(mutex_);
                return !stop_;
            });
        // Said once per new trouble rather than every few seconds.
        if (!error.empty() && pq::FirstLine(error) != lastError)
            std::fprintf(stderr, "vorlaine-line: rollups: %s\n", pq::FirstLine(error).c_str());
        // Clearing this after a clean round means the same trouble is reported again if it comes
        // back.
        lastError = error.empty() ? "" : pq::FirstLine(error);
    } while (Wait(interval_));
}
