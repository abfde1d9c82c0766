// The store as the line's outbox: unsent and quarantined records, their marks, the backlog.
#include "record_store.h"

#include "record_store_sql.h"

using namespace record_store_sql;

namespace {
// Steps through rows of FIELDS, id, record_uuid and station_db; SQLITE_DONE when all were read.
int ReadAll(sqlite3_stmt* st, std::vector<TestRecord>* records)
{
    // Appends to `records` without clearing it and returns the last step code, so callers compare
    // it with SQLITE_DONE. Records read before a failing step stay in the vector.
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        TestRecord r;
        // first 0 with identity and station_db asked for: columns 0 to 18 are FIELDS, 19 is id, 20
        // is record_uuid and 21 is the lineage subquery, in the order Unsent and Quarantined
        // select them.
        ReadRecord(st, 0, true, r, true);
        records->push_back(std::move(r));
    }
    return rc;
}
} // namespace

// Only rows still in outbox are returned, so records that MarkForwarded moved to the quarantine
// are left out. The Statement wrapper finalizes the statement on every return path.
bool RecordStore::Unsent(int limit, std::vector<TestRecord>* records, std::string* error)
{
    const std::string sql = std::string("SELECT ") + FIELDS + ", id, record_uuid, " + RECORD_STATION_DB +
                            " FROM outbox JOIN records ON records.id = outbox.local_seq "
                            "ORDER BY outbox.local_seq LIMIT ?";
    Statement st;
    if (!Prepare(&st.s, sql.c_str(), error))
        return false;
    // SQLite reads a negative LIMIT as no limit, so a negative `limit` returns the whole outbox.
    sqlite3_bind_int(st.s, 1, limit);
    return ReadAll(st.s, records) == SQLITE_DONE || Fail(error);
}

bool RecordStore::Quarantined(std::int64_t afterSeq, int limit, std::vector<TestRecord>* records, std::string* error)
{
    const std::string sql = std::string("SELECT ") + FIELDS + ", id, record_uuid, " + RECORD_STATION_DB +
                            " FROM quarantine JOIN records ON records.id = quarantine.local_seq "
                            "WHERE quarantine.local_seq > ? ORDER BY quarantine.local_seq LIMIT ?";
    Statement st;
    if (!Prepare(&st.s, sql.c_str(), error))
        return false;
    // Paging by local_seq: a caller passes the last local_seq it got back as `afterSeq`. For
    // example, quarantined seqs 3, 7 and 9 with afterSeq 0 and limit 2 give 3 and 7, and a second
    // call with afterSeq 7 gives 9.
    sqlite3_bind_int64(st.s, 1, afterSeq);
    sqlite3_bind_int(st.s, 2, limit);
    return ReadAll(st.s, records) == SQLITE_DONE || Fail(error);
}

// The request is the current time in ms, stored as text under one key; INSERT OR REPLACE keeps
// only the latest one, and GetBacklog reads it back as retryAskedMs.
bool RecordStore::RequestQuarantineRetry(std::string* error)
{
    Statement st;
    if (!Prepare(&st.s, "INSERT OR REPLACE INTO store_info (key, value) VALUES ('quarantine_retry', ?)", error))
        return false;
    const std::string now = std::to_string(NowUtcMs());
    sqlite3_bind_text(st.s, 1, now.c_str(), static_cast<int>(now.size()), SQLITE_TRANSIENT);
    return sqlite3_step(st.s) == SQLITE_DONE || Fail(error);
}

bool RecordStore::MarkForwarded(const std::vector<std::int64_t>& sent,
                                const std::vector<std::pair<std::int64_t, std::string>>& refused,
                                std::string* error)
{
    // With no connection, Exec is skipped and Fail reports "not open"; a failed BEGIN has already
    // filled `error`. BEGIN IMMEDIATE takes the write lock before any row is touched.
    if (!db_ || !Exec("BEGIN IMMEDIATE", error))
        return db_ ? false : Fail(error);
    Statement remove, release, quarantine;
    // The three statements are prepared once and reset for each row. If any prepare fails, `ok` is
    // false, both loops are skipped and the transaction is rolled back.
    bool ok = Prepare(&remove.s, "DELETE FROM outbox WHERE local_seq = ?", error) &&
              Prepare(&release.s, "DELETE FROM quarantine WHERE local_seq = ?", error) &&
              Prepare(&quarantine.s, "INSERT OR REPLACE INTO quarantine (local_seq, reason, at_ms) VALUES (?,?,?)",
                      error);
    // Deleting a local_seq that is not in outbox still ends in SQLITE_DONE, so a quarantined
    // record being retried passes through here.
    auto drop = [&](std::int64_t seq) {
        sqlite3_reset(remove.s);
        sqlite3_bind_int64(remove.s, 1, seq);
        return sqlite3_step(remove.s) == SQLITE_DONE || Fail(error);
    };
    // A sent record also leaves the quarantine, so a record that succeeds on retry is released
    // there.
    for (std::size_t k = 0; ok && k < sent.size(); ++k) {
        ok = drop(sent[k]);
        sqlite3_reset(release.s);
        sqlite3_bind_int64(release.s, 1, sent[k]);
        ok = ok && (sqlite3_step(release.s) == SQLITE_DONE || Fail(error));
    }
    // Every refusal in one call gets the same at_ms.
    const std::int64_t now = NowUtcMs();
    for (std::size_t k = 0; ok && k < refused.size(); ++k) {
        const auto& [seq, reason] = refused[k];
        // INSERT OR REPLACE lets a record that is refused again overwrite its earlier reason and
        // time instead of failing on the primary key.
        ok = drop(seq);
        sqlite3_reset(quarantine.s);
        sqlite3_bind_int64(quarantine.s, 1, seq);
        sqlite3_bind_text(quarantine.s, 2, reason.c_str(), static_cast<int>(reason.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(quarantine.s, 3, now);
        ok = ok && (sqlite3_step(quarantine.s) == SQLITE_DONE || Fail(error));
    }
    // The commit happens only when every step succeeded; otherwise the rollback undoes the rows
    // already changed. ROLLBACK gets no error pointer, so the message of the failing step is kept.
    if (ok && Exec("COMMIT", error))
        return true;
    Exec("ROLLBACK", nullptr);
    return false;
}

// Five scalar subqueries give one row. MIN over an empty outbox and a missing quarantine_retry key
// are NULL, which sqlite3_column_int64 reads as 0, and Text reads a NULL reason as an empty
// string. The stored retry text is converted to an integer by SQLite.
bool RecordStore::GetBacklog(Backlog* backlog, std::string* error)
{
    Statement st;
    if (!Prepare(&st.s,
                 "SELECT (SELECT COUNT(*) FROM outbox), (SELECT MIN(start_ms) FROM outbox JOIN records ON "
                 "records.id = outbox.local_seq), (SELECT COUNT(*) FROM quarantine), (SELECT reason FROM quarantine "
                 "ORDER BY local_seq LIMIT 1), (SELECT value FROM store_info WHERE key = 'quarantine_retry')",
                 error) ||
        sqlite3_step(st.s) != SQLITE_ROW)
        return Fail(error);
    backlog->unsent = sqlite3_column_int64(st.s, 0);
    backlog->oldestStartMs = sqlite3_column_int64(st.s, 1);
    backlog->quarantined = sqlite3_column_int64(st.s, 2);
    backlog->quarantineReason = Text(st.s, 3);
    backlog->retryAskedMs = sqlite3_column_int64(st.s, 4);
    return true;
}

bool RecordStore::QuarantineReason(std::int64_t localSeq, std::string* reason, std::string* error)
{
    Statement st;
    if (!Prepare(&st.s, "SELECT reason FROM quarantine WHERE local_seq = ?", error))
        return false;
    sqlite3_bind_int64(st.s, 1, localSeq);
    const int rc = sqlite3_step(st.s);
    // No row is not an error: the record is not quarantined, and the reason comes back empty with
    // true.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return Fail(error);
    *reason = rc == SQLITE_ROW ? Text(st.s, 0) : std::string();
    return true;
}

bool RecordStore::PruneSent(std::int64_t endedBeforeMs, std::int64_t* removed, std::string* error)
{
    Statement st;
    // Only records in neither outbox nor quarantine, with end_ms strictly before the cutoff, are
    // removed. AUTOINCREMENT keeps their ids from being given again.
    if (!Prepare(&st.s,
                 "DELETE FROM records WHERE end_ms < ? AND id NOT IN (SELECT local_seq FROM outbox) AND "
                 "id NOT IN (SELECT local_seq FROM quarantine)",
                 error))
        return false;
    sqlite3_bind_int64(st.s, 1, endedBeforeMs);
    if (sqlite3_step(st.s) != SQLITE_DONE)
        return Fail(error);
    *removed = sqlite3_changes64(db_);
    return true;
}

