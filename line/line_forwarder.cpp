/*
 * Runs the forwarding thread and the calls other threads make into it. Each cycle of Run opens the
 * store if needed, reads its backlog, connects to the line with backoff and sends a heartbeat when
 * one is due. It then takes a batch from the outbox, or from the quarantine once the outbox is
 * empty, and hands it to SendBatch. SendBatch makes each month's partition, and Transfer first
 * tries the batch as one multi-row transaction, then record by record under savepoints if the line
 * refuses data. The store marks records forwarded or quarantined only after the line commits.
 * Stop, poke and flush flags, the status and the heartbeat fields are shared with the public
 * methods under mutex_.
 */
#include "line_forwarder.h"

#include "line_text.h"
#include "pq.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <pthread.h>
#include <random>
#include <set>
#include <utility>

namespace {
using Clock = std::chrono::steady_clock;
using Refused = std::vector<std::pair<std::int64_t, std::string>>;

// Prepared per session as "limit_set" and used only on the savepoint path; a hash already on the
// line inserts nothing.
constexpr const char* INSERT_LIMIT_SET =
    "INSERT INTO limit_set (hash, upper_limit, lower_limit, reference, mask, range_high, range_low) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT DO NOTHING";
// Prepared as "record"; its seventeen parameters come in RecordParams' order, and a record that is
// already there, such as one resent after a commit the store never marked, inserts nothing.
constexpr const char* INSERT_RECORD =
    "INSERT INTO test_record (record_uuid, started_at, ended_at, station_db, local_seq, station, board_kind, "
    "board_identity, page, cell_column, cell_row, pass, failing_channels, passes, vals, limit_set, config_hash) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17) ON CONFLICT DO NOTHING";
// With the station's wall clock, from which the line keeps the station's clock offset; a line not yet
// migrated to take it gets the heartbeat without.
constexpr const char* HEARTBEAT = "SELECT line_heartbeat($1::uuid, $2, $3, $4, $5, $6, $7, $8::bigint, "
                                  "$9::timestamptz, $10::bigint, $11::timestamptz)";
constexpr const char* HEARTBEAT_NO_CLOCK = "SELECT line_heartbeat($1::uuid, $2, $3, $4, $5, $6, $7, $8::bigint, "
                                           "$9::timestamptz, $10::bigint)";
// SQLSTATE for an undefined function: the line's schema has no function of that signature, and the
// matching feature is switched off for the rest of the thread.
constexpr const char* UNDEFINED_FUNCTION = "42883";
constexpr const char* QUARANTINE_REASON = "SELECT line_quarantine_reason($1::uuid, $2)";

// Builds a PostgreSQL array literal, each element through std::to_string: three values 1, 2, 3
// give "{1,2,3}", and an empty container gives "{}".
template <typename Array> std::string ArrayText(const Array& values)
{
    std::string text = "{";
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (k)
            text += ',';
        text += std::to_string(values[k]);
    }
    return text + "}";
}

// Shortest text that reads back as the same double.
std::string DoubleText(double v)
{
    // to_chars writes no terminator, so the string is just [buffer, end); the shortest round-trip
    // form of a double fits well within 32 characters.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    return std::string(buffer, end);
}

// Month key in UTC, like the timestamps FormatUtc sends: year Y and month M give Y*12+M, so
// December of one year and January of the next differ by one.
int MonthOf(std::int64_t ms)
{
    const QDate d = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).date();
    return d.year() * 12 + d.month();
}

// The limit set's parameters; the first is the hash of the others, as bytea text.
std::vector<pq::Param> LimitSetParams(const TestRecord& r)
{
    // The first slot stays empty until the other six have been hashed.
    std::vector<pq::Param> p = {std::string(), ArrayText(r.upperLimit), ArrayText(r.lowerLimit),
                                ArrayText(r.reference), ArrayText(r.mask), DoubleText(r.rangeHigh),
                                DoubleText(r.rangeLow)};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Each text is followed by a newline, so texts that split differently cannot run together into
    // the same input; a set "{1,2}" then "{3}" hashes as "{1,2}\n{3}\n" and the rest.
    for (std::size_t k = 1; k < p.size(); ++k) {
        hash.addData(QByteArrayView(p[k]->data(), static_cast<qsizetype>(p[k]->size())));
        hash.addData(QByteArrayView("\n", 1));
    }
    // "\x" followed by 64 hex digits is bytea hex input; equal limits always give the same value,
    // which is the limit_set key, the record's limit_set column and what LineSession::limitSets
    // caches.
    p[0] = "\\x" + hash.result().toHex().toStdString();
    return p;
}

// The order follows INSERT_RECORD's columns; the store's station database is used only when the
// record has none of its own, and pass goes as "t" or "f".
std::vector<pq::Param> RecordParams(const TestRecord& r, const std::string& limitSet, const std::string& stationDb)
{
    return {r.recordUuid,
            FormatUtc(r.startMs),
            FormatUtc(r.endMs),
            r.stationDb.empty() ? stationDb : r.stationDb,
            std::to_string(r.localSeq),
            LineText(r.stationId),
            LineText(r.boardKind),
            LineText(r.boardIdentity),
            std::to_string(r.page),
            std::to_string(r.column),
            std::to_string(r.row),
            std::string(r.pass ? "t" : "f"),
            std::to_string(r.failingChannels),
            std::to_string(r.passes),
            ArrayText(r.values),
            limitSet,
            LineText(r.configHash)};
}
} // namespace

// One connection to the line and what is known to be there already.
struct LineSession {
    pq::Connection conn;
    // Hashes that this connection has seen committed, so they are not sent again; both sets are
    // cleared on every Open, so after a reconnection each hash and month is sent or ensured once
    // more.
    std::set<std::string> limitSets;
    // Months whose partition line_ensure_partition has made or found on this connection.
    std::set<int> months;

    bool Open(const LineOptions& o, std::string* error)
    {
        limitSets.clear();
        months.clear();
        if (!conn.Open(o.conninfo, o.connectTimeoutS, error))
            return false;
        // A table locked by another session, or a server that has stalled, holds a statement for
        // seconds at most; the forwarder takes that as a line that cannot be reached for now.
        pq::Result r = conn.Exec("SELECT set_config('statement_timeout', $1, false), set_config('lock_timeout', $2, false)",
                                 {std::to_string(o.statementTimeout.count()), std::to_string(o.lockTimeout.count())});
        // Both settings are given as bare numbers, which PostgreSQL reads as milliseconds, with 0
        // turning the limit off; the false makes them last for the session. If they fail, the
        // connection is closed so that Run sees the line as down.
        if (!r.Ok()) {
            *error = r.Error();
            conn.Close();
            return false;
        }
        // The statements are prepared on this connection only, so they are prepared again on each
        // Open; if Prepare fails the connection stays open, and Run's lineDown closes it.
        return conn.Prepare("limit_set", INSERT_LIMIT_SET, error) && conn.Prepare("record", INSERT_RECORD, error);
    }
};

namespace {
using Session = LineSession;

// DataRefused comes only from the batch path and leaves everything rolled back with nothing sent;
// LineDown means the connection or the server failed, and the reason is set.
enum class Outcome { Committed, DataRefused, LineDown };

// "INSERT INTO table (columns) VALUES ($1, ..., $n), ($n+1, ...) ON CONFLICT DO NOTHING": the shape
// depends on the row count only, the values all go as parameters.
std::string MultiRowInsert(const char* head, std::size_t columns, std::size_t rows)
{
    // With 2 columns and 2 rows this gives head + " VALUES ($1, $2), ($3, $4) ON CONFLICT DO
    // NOTHING"; zero rows would leave no VALUES at all, which is why callers skip an empty insert.
    std::string sql = head;
    std::size_t n = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        sql += row ? ", (" : " VALUES (";
        for (std::size_t c = 0; c < columns; ++c)
            sql += (c ? ", $" : "$") + std::to_string(++n);
        sql += ')';
    }
    return sql + " ON CONFLICT DO NOTHING";
}

// The column lists must match the parameter counts Transfer passes: 7 here and 17 for records.
constexpr const char* LIMIT_SET_HEAD =
    "INSERT INTO limit_set (hash, upper_limit, lower_limit, reference, mask, range_high, range_low)";
constexpr const char* RECORD_HEAD =
    "INSERT INTO test_record (record_uuid, started_at, ended_at, station_db, local_seq, station, board_kind, "
    "board_identity, page, cell_column, cell_row, pass, failing_channels, passes, vals, limit_set, config_hash)";

// One line transaction for `records`. Without savepoints the batch goes as two statements and a
// refused record rolls back the lot (DataRefused); with them each record goes alone, a refused
// one is set aside in `refused` and the others go on.
Outcome Transfer(Session& s, const std::vector<const TestRecord*>& records, bool savepoints,
                 const std::string& stationDb, std::vector<std::int64_t>* sent, Refused* refused,
                 std::string* reason)
{
    // A result with no SQLSTATE failed at the connection, so the connection's own message is used;
    // the ROLLBACK is attempted and its result ignored.
    auto down = [&](const pq::Result& r) {
        *reason = r.SqlState().empty() ? s.conn.LastError() : r.Error();
        s.conn.Exec("ROLLBACK");
        return Outcome::LineDown;
    };
    pq::Result r = s.conn.Exec("BEGIN");
    if (!r.Ok())
        return down(r);
    // Hashes inserted in this transaction; they join s.limitSets only after COMMIT, so a
    // rolled-back batch does not leave the cache claiming them.
    std::set<std::string> added;
    if (!savepoints) {
        std::vector<pq::Param> limitParams, recordParams;
        std::size_t limitRows = 0;
        for (const TestRecord* record : records) {
            std::vector<pq::Param> limits = LimitSetParams(*record);
            const std::string hash = *limits[0];
            // Duplicates within the batch collapse: three records sharing one new set give
            // limitRows 1.
            if (!s.limitSets.contains(hash) && added.insert(hash).second) {
                limitParams.insert(limitParams.end(), limits.begin(), limits.end());
                ++limitRows;
            }
            const std::vector<pq::Param> row = RecordParams(*record, hash, stationDb);
            recordParams.insert(recordParams.end(), row.begin(), row.end());
        }
        // Limit sets go in before the records that name them.
        bool ok = limitRows == 0 ||
                  (r = s.conn.Exec(MultiRowInsert(LIMIT_SET_HEAD, 7, limitRows).c_str(), limitParams)).Ok();
        ok = ok && (r = s.conn.Exec(MultiRowInsert(RECORD_HEAD, 17, records.size()).c_str(), recordParams)).Ok();
        if (!ok) {
            // Only a data refusal on a connection that is still open counts as refused. Any failed
            // statement aborts the transaction, so the whole batch is rolled back and SendBatch
            // retries it with savepoints.
            if (!r.DataRefused() || !s.conn.IsOpen())
                return down(r);
            s.conn.Exec("ROLLBACK");
            return Outcome::DataRefused;
        }
        // Filled only once both statements succeed; if COMMIT then fails, the caller takes the
        // line as down and ignores the list.
        for (const TestRecord* record : records)
            sent->push_back(record->localSeq);
    } else {
        for (const TestRecord* record : records) {
            // One savepoint name is reused; RELEASE after each success keeps them from piling up.
            if (!(r = s.conn.Exec("SAVEPOINT record")).Ok())
                return down(r);
            const std::vector<pq::Param> limits = LimitSetParams(*record);
            const std::string& hash = *limits[0];
            // Whether the set is fresh is decided before the insert, and the hash joins `added`
            // only on success, since rolling back to the savepoint also undoes the limit row.
            const bool fresh = !s.limitSets.contains(hash) && !added.contains(hash);
            bool ok = !fresh || (r = s.conn.ExecPrepared("limit_set", limits)).Ok();
            ok = ok && (r = s.conn.ExecPrepared("record", RecordParams(*record, hash, stationDb))).Ok();
            if (ok) {
                if (fresh)
                    added.insert(hash);
                if (!(r = s.conn.Exec("RELEASE SAVEPOINT record")).Ok())
                    return down(r);
                sent->push_back(record->localSeq);
                continue;
            }
            if (!r.DataRefused() || !s.conn.IsOpen())
                return down(r);
            refused->emplace_back(record->localSeq, r.Error());
            // Rolling back to the savepoint clears the aborted state, so the next record can go in
            // the same transaction.
            if (!(r = s.conn.Exec("ROLLBACK TO SAVEPOINT record")).Ok())
                return down(r);
        }
    }
    if (!(r = s.conn.Exec("COMMIT")).Ok())
        return down(r);
    s.limitSets.insert(added.begin(), added.end());
    return Outcome::Committed;
}

// Sends a batch: true when the line has committed it, with what was sent and what refused.
bool SendBatch(Session& s, const std::vector<TestRecord>& batch, const std::string& stationDb,
               std::vector<std::int64_t>* sent, Refused* refused, std::string* reason)
{
    // Partitions are ensured month by month before any transaction; badMonths keeps each refused
    // month's error, so the call is made once per month in a batch.
    std::vector<const TestRecord*> todo;
    std::map<int, std::string> badMonths;
    for (const TestRecord& r : batch) {
        const int month = MonthOf(r.startMs);
        if (!s.months.contains(month) && !badMonths.contains(month)) {
            // Outside the batch's transaction: the partition's lock is held only while it is made.
            pq::Result made = s.conn.Exec("SELECT line_ensure_partition($1)", {FormatUtc(r.startMs)});
            if (made.Ok())
                s.months.insert(month);
            else if (made.DataRefused())
                badMonths[month] = made.Error();
            else {
                *reason = made.SqlState().empty() ? s.conn.LastError() : made.Error();
                // Any failure other than a data refusal ends the batch, and Run marks the line
                // down.
                return false;
            }
        }
        if (const auto bad = badMonths.find(month); bad != badMonths.end())
            refused->emplace_back(r.localSeq, bad->second);
        else
            todo.push_back(&r);
    }
    // Every record fell in a refused month: nothing is sent, and returning true lets Run
    // quarantine them all.
    if (todo.empty())
        return true;
    // On a data refusal, both lists go back to how they were before the first attempt, keeping the
    // month refusals, and the batch goes again record by record.
    const std::size_t refusedBefore = refused->size();
    Outcome o = Transfer(s, todo, false, stationDb, sent, refused, reason);
    if (o == Outcome::DataRefused) {
        sent->clear();
        refused->resize(refusedBefore);
        o = Transfer(s, todo, true, stationDb, sent, refused, reason);
    }
    // The savepoint path never returns DataRefused, so false here means only that the line is
    // down.
    return o == Outcome::Committed;
}

// Uniform between half and all of the delay: 800 ms gives 400 to 800 ms. The generator is per
// thread, so no lock is needed.
std::chrono::milliseconds Jittered(std::chrono::milliseconds delay)
{
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::int64_t> half(delay.count() / 2, delay.count());
    return std::chrono::milliseconds(half(random));
}

// StoreUnwritable reports as "pending" because its records stay unsent; Off falls out of the
// switch to "stopped".
const char* StateName(LineStatus::State s)
{
    switch (s) {
    case LineStatus::State::Synced: return "synced";
    case LineStatus::State::Pending:
    case LineStatus::State::StoreUnwritable: return "pending";
    case LineStatus::State::Unreachable: return "unreachable";
    case LineStatus::State::Off: break;
    }
    return "stopped";
}
} // namespace

// The session is made once and outlives every Start and Stop, so Abandon can call Cancel on it
// from another thread.
LineForwarder::LineForwarder(LineOptions options)
    : options_(std::move(options)), session_(std::make_unique<LineSession>())
{
}

LineForwarder::~LineForwarder()
{
    Stop();
}

void LineForwarder::Start()
{
    // Joins any earlier thread first, and the flags are reset before the new thread exists, so it
    // never sees an old stop.
    Stop();
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
        abandon_ = false;
        finished_ = false;
        status_ = LineStatus{};
        status_.state = LineStatus::State::Pending;
    }
    // finished_ is set after Run returns and is signalled for Abandon's wait.
    thread_ = std::thread([this] {
        Run();
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        finishedChanged_.notify_all();
    });
    pthread_setname_np(thread_.native_handle(), "line-forward");
}

void LineForwarder::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // Run checks stop_ only at the top of its loop, so a batch in hand is finished first; the
    // notify only cuts a Wait short.
    wake_.notify_all();
    Join();
}

void LineForwarder::Abandon()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        abandon_ = true;
    }
    wake_.notify_all();
    // A cancel that comes between two statements finds nothing to stop: ask again until the
    // thread has seen the stop.
    std::unique_lock lock(mutex_);
    // The lock is released around Cancel so that the thread can take mutex_ and reach finished_; a
    // cancel is repeated every 50 ms until it has.
    while (!finished_) {
        lock.unlock();
        session_->conn.Cancel();
        lock.lock();
        finishedChanged_.wait_for(lock, std::chrono::milliseconds(50), [&] { return finished_; });
    }
    lock.unlock();
    Join();
}

void LineForwarder::Join()
{
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    // Off is set even when no thread ran.
    status_.state = LineStatus::State::Off;
}

void LineForwarder::Wake()
{
    {
        std::lock_guard lock(mutex_);
        // poked_ is checked by Wait's predicate, so a notify sent while the thread is busy is not
        // lost.
        poked_ = true;
    }
    wake_.notify_all();
}

bool LineForwarder::Flush(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    if (!thread_.joinable() || stop_)
        return false;
    // A ticket: a cycle that read flushAsked_ at 4 or more and then found the outbox empty sets
    // flushDone_ to at least 4, which answers this call. A status that is already Unreachable or
    // StoreUnwritable returns at once.
    const std::uint64_t want = ++flushAsked_;
    poked_ = true;
    wake_.notify_all();
    flushed_.wait_for(lock, timeout, [&] {
        return flushDone_ >= want || status_.state == LineStatus::State::Unreachable ||
               status_.state == LineStatus::State::StoreUnwritable;
    });
    return flushDone_ >= want;
}

LineStatus LineForwarder::Status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

void LineForwarder::SetBoard(std::string kind, std::string identity)
{
    std::lock_guard lock(mutex_);
    heartbeat_.boardKind = std::move(kind);
    heartbeat_.boardIdentity = std::move(identity);
}

void LineForwarder::SetConfigHash(std::string hash)
{
    std::lock_guard lock(mutex_);
    heartbeat_.configHash = std::move(hash);
}

void LineForwarder::SetStationState(std::string state)
{
    std::lock_guard lock(mutex_);
    heartbeat_.stationState = std::move(state);
}

void LineForwarder::Wait(Clock::time_point until)
{
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, until, [&] { return stop_ || poked_; });
    // Cleared after each wait, so a poke during a cycle makes the next Wait return at once, one
    // time only.
    poked_ = false;
}

void LineForwarder::Publish(const LineStatus& status)
{
    {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    // Wakes a waiting Flush so that it rereads the state.
    flushed_.notify_all(); // a flush waits in vain once the line is down
}

void LineForwarder::Run()
{
    RecordStore store;
    Session& session = *session_;
    LineStatus status;
    status.state = LineStatus::State::Pending;
    auto retryDelay = options_.firstRetry;
    auto nextConnect = Clock::now();
    auto nextHeartbeat = Clock::now();
    auto nextPrune = Clock::now();
    // The store could not mark a batch the line took: sending it again at once would only repeat
    // that, so the outbox waits as it does for a line that cannot be reached.
    auto storeDelay = options_.firstRetry;
    bool storeFailing = false;
    auto storeRetry = Clock::now();
    // The quarantine is tried again from the start of the store, in batches after `quarantineAfter`.
    auto nextQuarantineRetry = Clock::now();
    // The quarantine is read after this localSeq; a pass starts from 0.
    std::int64_t quarantineAfter = -1; // -1: no retry under way
    // The store's retryAskedMs as last seen; a change starts a quarantine pass at once. It is
    // empty before the first read, when the pass is already due.
    std::optional<std::int64_t> retryAsked;
    std::string error;
    auto stopping = [&] {
        std::lock_guard lock(mutex_);
        return stop_;
    };
    bool lineTakesClock = true; // until the line says it has no such heartbeat
    bool lineTakesReason = true;
    // heartbeat_ is copied under the lock so no network call holds mutex_. The station's state
    // replaces the forwarder's unless it is empty or the forwarder says "stopped": "running"
    // beside "pending" sends "running".
    auto sendHeartbeat = [&](const char* state) {
        Heartbeat h;
        {
            std::lock_guard lock(mutex_);
            h = heartbeat_;
        }
        const pq::Param oldest =
            status.backlog > 0 ? pq::Param(FormatUtc(status.oldestUnsentMs)) : pq::Param(std::nullopt);
        std::vector<pq::Param> params{
            store.StationDb(), LineText(options_.station),
            LineText(h.stationState.empty() || std::string(state) == "stopped" ? std::string(state) : h.stationState),
            LineText(h.boardKind), LineText(h.boardIdentity), LineText(h.configHash),
            LineText(options_.programVersion), std::to_string(status.backlog), oldest,
            std::to_string(status.quarantined)};
        if (lineTakesClock) {
            params.push_back(FormatUtc(NowUtcMs()));
            pq::Result r = session.conn.Exec(HEARTBEAT, params);
            // On SQLSTATE 42883 the clock is dropped for good, and the ten-parameter form goes in
            // the same call.
            if (r.Ok() || r.SqlState() != UNDEFINED_FUNCTION)
                return r;
            lineTakesClock = false;
            params.pop_back();
        }
        return session.conn.Exec(HEARTBEAT_NO_CLOCK, params);
    };
    // The quarantine's oldest reason goes beside the heartbeat, for the health view; a line that
    // does not take it yet, or refuses it, holds nothing back.
    auto heartbeat = [&](const char* state) {
        pq::Result r = sendHeartbeat(state);
        // Sent only after a heartbeat has gone through; any refusal other than 42883 is ignored.
        if (r.Ok() && lineTakesReason) {
            const pq::Param reason =
                status.quarantined > 0 ? pq::Param(LineText(status.quarantineReason)) : pq::Param(std::nullopt);
            const pq::Result q = session.conn.Exec(QUARANTINE_REASON, {store.StationDb(), reason});
            if (!q.Ok() && q.SqlState() == UNDEFINED_FUNCTION)
                lineTakesReason = false;
        }
        return r;
    };
    // With firstRetry 500 and maxRetry 60000, the waits are 250 to 500 ms, then 500 to 1000 ms,
    // doubling up to 30 to 60 s; a successful Open puts the delay back to firstRetry.
    auto lineDown = [&](const std::string& reason) {
        session.conn.Close();
        status.state = LineStatus::State::Unreachable;
        status.reason = reason;
        nextConnect = Clock::now() + Jittered(retryDelay);
        retryDelay = std::min(retryDelay * 2, options_.maxRetry);
    };

    while (!stopping()) {
        // If the store cannot be opened or relaxed, it is closed and tried again every tenth of
        // maxRetry, 6 s by default.
        if (!store.IsOpen() && !(store.Open(options_.storePath, false, &error, 5000) && store.RelaxSync(&error))) {
            store.Close();
            status.reason = options_.storePath + ": " + error;
            Publish(status);
            Wait(Clock::now() + options_.maxRetry / 10);
            continue;
        }
        std::uint64_t flushAsked = 0; // flush requests this cycle's look at the outbox answers
        {
            std::lock_guard lock(mutex_);
            // Read before the backlog, so a flush request counts only if the outbox was looked at
            // after it was made.
            flushAsked = flushAsked_;
        }
        RecordStore::Backlog backlog;
        if (!store.GetBacklog(&backlog, &error)) {
            status.reason = options_.storePath + ": " + error;
            // Closing the store makes the next cycle open it again.
            store.Close();
            Publish(status);
            Wait(Clock::now() + options_.poll);
            continue;
        }
        status.backlog = backlog.unsent;
        status.oldestUnsentMs = backlog.oldestStartMs;
        status.quarantined = backlog.quarantined;
        status.quarantineReason = backlog.quarantineReason;
        if (retryAsked && *retryAsked != backlog.retryAskedMs)
            nextQuarantineRetry = Clock::now();
        retryAsked = backlog.retryAskedMs;

        if (!session.conn.IsOpen()) {
            // A Wake before nextConnect only repeats this wait.
            if (Clock::now() < nextConnect) {
                Publish(status);
                Wait(nextConnect);
                continue;
            }
            if (!session.Open(options_, &error)) {
                lineDown(error);
                Publish(status);
                continue;
            }
            retryDelay = options_.firstRetry;
            status.reason.clear();
        }
        const bool storeWaits = storeFailing && Clock::now() < storeRetry;
        status.state = storeFailing              ? LineStatus::State::StoreUnwritable
                       : backlog.unsent > 0 ? LineStatus::State::Pending
                                            : LineStatus::State::Synced;
        Publish(status);

        if (Clock::now() >= nextHeartbeat) {
            pq::Result r = heartbeat(StateName(status.state));
            // A heartbeat refused for its data says nothing about the line: the records go on.
            if (!r.Ok() && !(r.DataRefused() && session.conn.IsOpen())) {
                lineDown(r.SqlState().empty() ? session.conn.LastError() : r.Error());
                Publish(status);
                continue;
            }
            nextHeartbeat = Clock::now() + options_.heartbeat;
        }
        if (options_.pruneSentAfter.count() > 0 && Clock::now() >= nextPrune) {
            std::int64_t removed = 0;
            // The result is ignored; pruning is tried again an hour later either way.
            store.PruneSent(NowUtcMs() - options_.pruneSentAfter.count(), &removed, &error);
            nextPrune = Clock::now() + std::chrono::hours(1);
        }
        if (Clock::now() >= nextQuarantineRetry) {
            nextQuarantineRetry = Clock::now() + options_.quarantineRetry;
            // A pass starts only when something is quarantined.
            if (backlog.quarantined > 0)
                quarantineAfter = 0;
        }

        std::vector<TestRecord> batch;
        // An empty outbox answers every flush request counted before this cycle read it.
        if (backlog.unsent == 0) {
            {
                std::lock_guard lock(mutex_);
                flushDone_ = std::max(flushDone_, flushAsked);
            }
            flushed_.notify_all();
        }
        // The outbox first; the quarantine when it is empty.
        bool read = true;
        const bool retrying = backlog.unsent == 0 && quarantineAfter >= 0;
        if (!storeWaits && backlog.unsent > 0)
            read = store.Unsent(options_.batchSize, &batch, &error);
        else if (!storeWaits && retrying) {
            read = store.Quarantined(quarantineAfter, options_.batchSize, &batch, &error);
            // An empty quarantine read ends the pass.
            if (read && batch.empty())
                quarantineAfter = -1;
        }
        if (!read || batch.empty()) {
            // Sleeps until the next poll, heartbeat or store retry, whichever comes first.
            Wait(std::min({Clock::now() + options_.poll, nextHeartbeat, storeWaits ? storeRetry : Clock::time_point::max()}));
            continue;
        }
        std::vector<std::int64_t> sent;
        Refused refused;
        if (!SendBatch(session, batch, store.StationDb(), &sent, &refused, &error)) {
            lineDown(error);
            Publish(status);
            continue;
        }
        // Returning false leaves Run at once, skipping the mark, the last heartbeat and the close
        // below.
        if (options_.afterLineCommit && !options_.afterLineCommit())
            return;
        // Should this fail, the records stay unsent and their resend inserts nothing.
        if (store.MarkForwarded(sent, refused, &error)) {
            status.forwarded += static_cast<std::int64_t>(sent.size());
            if (retrying)
                quarantineAfter = batch.back().localSeq;
            if (storeFailing)
                status.reason.clear();
            storeFailing = false;
            storeDelay = options_.firstRetry;
        } else {
            status.state = LineStatus::State::StoreUnwritable;
            status.reason = options_.storePath + ": " + error;
            storeFailing = true;
            // Until storeRetry, cycles read no batch but still send heartbeats.
            storeRetry = Clock::now() + Jittered(storeDelay);
            storeDelay = std::min(storeDelay * 2, options_.maxRetry);
            Publish(status);
        }
    }
    bool abandoned = false;
    {
        std::lock_guard lock(mutex_);
        abandoned = abandon_;
    }
    // An abandoned thread sends nothing more, so that it stops at once.
    if (session.conn.IsOpen() && !abandoned)
        heartbeat(StateName(LineStatus::State::Off));
    session.conn.Close();
}
