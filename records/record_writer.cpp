/*
 * Stores test records on a worker thread. Submit queues them, and Run moves the queue into held_
 * in batches and writes them to the store, retrying after a pause while the store fails. While the
 * store fails, records beyond MEMORY_BOUND go to a spill file, and a later successful attempt
 * imports that file back into the store; at shutdown whatever is still held is spilled, and stderr
 * says how to import it. mutex_ guards the queue, the counters and the flags the waits test, while
 * gate_ keeps store and spill changes apart from Unstored's reads; gate_ is always taken before
 * mutex_.
 */
#include "record_writer.h"

#include "records_csv.h"

#include <cstdio>
#include <fstream>
#include <pthread.h>
#include <span>
#include <utility>

RecordWriter::RecordWriter(std::string path, Problem problem, Recovered recovered)
    : path_(std::move(path)), problem_(std::move(problem)), recovered_(std::move(recovered))
{
    // Started in the body, so the members set in the initializer list are in place before Run
    // reads them.
    thread_ = std::thread([this] { Run(); });
    pthread_setname_np(thread_.native_handle(), "records");
}

// stop_ is set under mutex_ so the worker cannot test its wait predicate between the change and
// the notify; join returns after the last write attempt and SpillLeftovers.
RecordWriter::~RecordWriter()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void RecordWriter::Submit(std::vector<TestRecord> records)
{
    // An empty batch wakes nobody.
    if (records.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        for (TestRecord& r : records)
            queue_.push_back(std::move(r));
    }
    wake_.notify_one();
}

std::size_t RecordWriter::Unwritten() const
{
    std::lock_guard lock(mutex_);
    // Spilled records are not counted here; Spilled reports them.
    return queue_.size() + held_.size();
}

std::uint64_t RecordWriter::Spilled() const
{
    std::lock_guard lock(mutex_);
    return spilled_;
}

std::string RecordWriter::SpillPath() const
{
    std::lock_guard lock(mutex_);
    return spillPath_;
}

bool RecordWriter::OverBound() const
{
    // Called with mutex_ held, as a wait predicate in Run. It cuts the wait for the next retry
    // short only while attempts fail, the last spill did not fail, and memory holds more than the
    // bound, so SpillExcess can run between attempts.
    return failing_ && !spillFailing_ && queue_.size() + held_.size() > MEMORY_BOUND;
}

bool RecordWriter::Flush(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    auto stored = [&] { return queue_.empty() && held_.empty() && spilled_ == 0; };
    if (stored())
        return true;
    // attempts_ counts finished attempts. Example: with 5 done, attempt 6 may already be past its
    // move of queue_ into held_, so only attempt 7, which starts after this call, is sure to
    // include what is queued now; hence the wait for 5 + 2. The result is false after the timeout
    // or when that attempt failed.
    const std::uint64_t attempt = attempts_;
    flushRequested_ = true;
    wake_.notify_all();
    // One attempt after this call has seen everything queued now.
    done_.wait_for(lock, timeout, [&] { return attempts_ >= attempt + 2 || stored(); });
    return stored();
}

void RecordWriter::Run()
{
    std::unique_lock lock(mutex_);
    auto nextAttempt = Clock::now();
    for (;;) {
        // Sleeps only when nothing is in memory and no readable spill waits to be brought back; a
        // spill the store could not read no longer keeps the worker busy.
        if (queue_.empty() && held_.empty() && (spilled_ == 0 || spillUnreadable_))
            wake_.wait(lock, [&] { return stop_ || flushRequested_ || !queue_.empty(); });
        // Batch: the first record waits for the ones that follow it within the window; after a
        // failure the next attempt waits its turn, and memory beyond its bound is spilled meanwhile.
        const auto due = failing_ ? nextAttempt : Clock::now() + BATCH_WINDOW;
        // An early wake from OverBound is not an attempt: that pass only spills.
        wake_.wait_until(lock, due, [&] { return stop_ || flushRequested_ || OverBound(); });
        // A reached due time, a stop or a flush request makes this pass an attempt.
        const bool attempt = stop_ || flushRequested_ || Clock::now() >= due;
        if (attempt)
            flushRequested_ = false;
        // Records move to held_ under the lock and the store is written without it, so Submit
        // never waits for the store.
        for (TestRecord& r : queue_)
            held_.push_back(std::move(r));
        queue_.clear();
        // A stop set while writing is seen on the next pass, which makes one more attempt.
        const bool stopping = stop_;
        lock.unlock();
        if (attempt) {
            WriteHeld();
            // Cleared after each attempt so a failed spill is tried again and OverBound may wake
            // the worker once more.
            spillFailing_ = false;
        }
        if (failing_)
            SpillExcess();
        lock.lock();
        if (attempt) {
            // The retry delay counts from the end of the attempt.
            nextAttempt = Clock::now() + RETRY_AFTER;
            ++attempts_;
            done_.notify_all();
        }
        // Records queued during the last attempt give the loop one more pass.
        if (stopping && queue_.empty())
            break;
    }
    lock.unlock();
    // held_ still holds records when the last attempt failed.
    SpillLeftovers();
}

void RecordWriter::WriteHeld()
{
    // gate_ keeps Unstored from copying held_ or the spill while they move into the store.
    std::lock_guard gate(gate_);
    std::string error;
    // A store closed after a failure is opened again on each attempt.
    bool ok = store_.IsOpen() || store_.Open(path_, false, &error);
    if (ok && !held_.empty())
        ok = store_.Insert(held_, &error);
    // held_ is cleared only once the whole batch is inserted; on failure it stays for the next
    // attempt.
    if (ok) {
        std::lock_guard lock(mutex_);
        written_ += held_.size();
        held_.clear();
    }
    // The spill is brought back only after the held records are in, and a failure here makes the
    // whole attempt a failure.
    if (ok && spill_ && !spillUnreadable_)
        ok = BringBackSpill(&error);
    if (ok) {
        // recovered_ fires once per run of failures, on the first success after it.
        if (failing_ && recovered_)
            recovered_();
        failing_ = false;
        return;
    }
    store_.Close(); // the next attempt opens afresh (a file made writable again, a new folder)
    // problem_ likewise fires once, on the first failure of a run.
    if (!failing_ && problem_)
        problem_(error);
    failing_ = true;
}

bool RecordWriter::BringBackSpill(std::string* error)
{
    std::int64_t added = 0;
    bool fileBad = false;
    // fileBad separates a spill file that cannot be read from a store that cannot take its
    // records; the latter fails the attempt and keeps the file for the next one.
    if (!ImportRecords(spill_->Path(), store_, &added, error, &fileBad)) {
        if (!fileBad)
            return false;
        // Someone else's change to the file: its records stay there, and the window keeps naming it.
        std::fprintf(stderr, "vorlaine: %s cannot be brought back into %s: %s\n", spill_->Path().c_str(),
                     path_.c_str(), error->c_str());
        // Never cleared here: later attempts skip the import, Run stops waking for it, and
        // spilled_ stays nonzero, so Flush keeps reporting records not stored.
        spillUnreadable_ = true;
        return true;
    }
    written_ += static_cast<std::uint64_t>(added);
    std::string removeError;
    if (!spill_->Remove(&removeError)) // brought in again, it would add nothing
        std::fprintf(stderr, "vorlaine: %s is in the store now but stays: %s\n", spill_->Path().c_str(),
                     removeError.c_str());
    // With the file gone, the next spill starts a new one.
    spill_.reset();
    std::lock_guard lock(mutex_);
    spilled_ = 0;
    spillPath_.clear();
    return true;
}

void RecordWriter::SpillExcess()
{
    std::lock_guard gate(gate_);
    // held_ is oldest first, so the records past the bound, the newest, go to the file and the
    // oldest stay in memory.
    if (held_.size() <= MEMORY_BOUND)
        return;
    std::string error;
    if (!spill_)
        spill_ = SpillFile::CreateInStateFolder(&error);
    if (!spill_ || !spill_->Append(std::span(held_).subspan(MEMORY_BOUND), &error)) {
        // One message per failing spill; spillFailing_ also keeps OverBound from waking the worker
        // until the next attempt clears it.
        if (!spillFailing_)
            std::fprintf(stderr, "vorlaine: test records cannot be spilled (%s); they stay in memory\n",
                         error.c_str());
        spillFailing_ = true;
        return;
    }
    std::lock_guard lock(mutex_);
    held_.resize(MEMORY_BOUND);
    // Rows counts the whole file, across all appends.
    spilled_ = spill_->Rows();
    spillPath_ = spill_->Path();
}

void RecordWriter::SpillLeftovers()
{
    std::lock_guard gate(gate_);
    // Unlike SpillExcess, everything held goes to the file, since memory is lost at exit.
    if (!held_.empty()) {
        std::string error;
        if (!spill_)
            spill_ = SpillFile::CreateInStateFolder(&error);
        if (spill_ && spill_->Append(held_, &error)) {
            std::lock_guard lock(mutex_);
            held_.clear();
            spilled_ = spill_->Rows();
            spillPath_ = spill_->Path();
        } else {
            std::fprintf(stderr, "vorlaine: %zu test records lost: neither %s nor a spill file can be written (%s)\n",
                         held_.size(), path_.c_str(), error.c_str());
        }
    }
    // Also reports a spill made earlier and never brought back.
    if (spill_ && spill_->Rows() > 0)
        std::fprintf(stderr,
                     "vorlaine: %llu test records could not be stored in %s; they are in %s. Bring them in with:\n"
                     "  vorlaine --import-records=%s --records=%s\n",
                     static_cast<unsigned long long>(spill_->Rows()), path_.c_str(), spill_->Path().c_str(),
                     spill_->Path().c_str(), path_.c_str());
}

bool RecordWriter::Unstored(std::int64_t sinceMs, std::int64_t untilMs,
                            const std::function<bool(std::string*)>& startRead, std::vector<TestRecord>* records,
                            std::string* error) const
{
    // Holding gate_ through startRead stops the worker from moving records into the store between
    // this copy and the store's snapshot, so each record appears either in the copy or in the
    // snapshot, never both.
    std::lock_guard gate(gate_);
    // Keeps records starting in [sinceMs, untilMs) and always returns true, so ReadCsvRecords
    // reads the whole spill; matches are appended to records, which is not cleared first.
    auto take = [&](const TestRecord& r) {
        if (r.startMs >= sinceMs && r.startMs < untilMs)
            records->push_back(r);
        return true;
    };
    {
        std::lock_guard lock(mutex_);
        for (const TestRecord& r : held_)
            take(r);
        for (const TestRecord& r : queue_)
            take(r);
    }
    if (spill_ && spill_->Rows() > 0) {
        std::ifstream in(spill_->Path(), std::ios::binary);
        std::string reason = "cannot be opened";
        // A spill that cannot be read fails the export rather than leaving its records out.
        if (!in || !ReadCsvRecords(in, take, &reason)) {
            if (error)
                *error = spill_->Path() + ": " + reason;
            return false;
        }
    }
    return startRead(error);
}
