/*
 * Keeps a station's test records in one SQLite file and manages its schema and identity. Open
 * creates the folder, opens the connection, registers the SQL function uuid7, and sets WAL and
 * full sync for writers. Migrate then brings the file to schema version 1 and reads station_db,
 * and CheckHome, for writers only, records where the file lives and starts a new lineage entry
 * when it has moved. Records are written through Begin, Add for each record and Commit or
 * Rollback, which Insert wraps; each Add puts the record and its outbox mark into the same
 * transaction. Query and Count read records by start time. Failures fill the optional error string
 * from the connection's message through Fail.
 */
#include "record_store.h"

#include "record_store_sql.h"
#include "record_uuid.h"

#include <sqlite3.h>

#include <QDir>
#include <QStandardPaths>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {
using namespace record_store_sql;

// Version 0, the format before the outbox: no schema version, `id` reusable after a delete.
constexpr const char* COLUMNS = R"(
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  station TEXT NOT NULL,
  board_kind TEXT NOT NULL,
  board_identity TEXT NOT NULL,
  page INTEGER NOT NULL,
  col INTEGER NOT NULL,
  row INTEGER NOT NULL,
  pass INTEGER NOT NULL,
  failing INTEGER NOT NULL,
  passes INTEGER NOT NULL,
  vals BLOB NOT NULL,
  upper BLOB NOT NULL,
  lower BLOB NOT NULL,
  reference BLOB NOT NULL,
  mask BLOB NOT NULL,
  range_high REAL NOT NULL,
  range_low REAL NOT NULL,
  config_hash TEXT NOT NULL
)";
// Version 1. AUTOINCREMENT: a local_seq once given is never given again, even after pruning.
std::string SchemaV1()
{
    // Under AUTOINCREMENT, sqlite_sequence holds the highest id ever given, which CheckHome uses
    // as its lineage boundary. Outbox and quarantine rows are keyed by records.id as local_seq.
    // store_lineage is created by CheckHome, not here.
    return std::string("CREATE TABLE records (\n  id INTEGER PRIMARY KEY AUTOINCREMENT,\n  record_uuid TEXT NOT NULL UNIQUE,") +
           COLUMNS + R"();
CREATE INDEX records_start ON records(start_ms);
CREATE TABLE outbox (local_seq INTEGER PRIMARY KEY);
CREATE TABLE quarantine (local_seq INTEGER PRIMARY KEY, reason TEXT NOT NULL, at_ms INTEGER NOT NULL);
CREATE TABLE store_info (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)";
}

// Twenty placeholders: record_uuid first, then the FIELDS columns in order, matching the bind
// indexes in Add. id is left for AUTOINCREMENT to give.
constexpr const char* INSERT = "INSERT INTO records (record_uuid, start_ms, end_ms, station, board_kind, board_identity, "
                               "page, col, row, pass, failing, passes, vals, upper, lower, reference, mask, range_high, "
                               "range_low, config_hash) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// Channel arrays are stored little-endian, whatever the host.
std::string Pack(const ChannelArray& values)
{
    // Two bytes per value, low byte first: 0x1234 is stored as 0x34 then 0x12, which Unpack
    // reverses.
    std::string bytes(values.size() * 2, '\0');
    for (std::size_t k = 0; k < values.size(); ++k) {
        bytes[2 * k] = static_cast<char>(values[k] & 0xFF);
        bytes[2 * k + 1] = static_cast<char>(values[k] >> 8);
    }
    return bytes;
}

// uuid7(ms) in SQL, for the migration of old records.
void Uuid7Function(sqlite3_context* context, int, sqlite3_value** argv)
{
    // The migration calls uuid7(end_ms), so each old record's uuid carries its own end time.
    const std::string uuid = NewUuid7(sqlite3_value_int64(argv[0]));
    sqlite3_result_text(context, uuid.c_str(), static_cast<int>(uuid.size()), SQLITE_TRANSIENT);
}
} // namespace

RecordStore::~RecordStore()
{
    Close();
}

void RecordStore::Close()
{
    // Rollback finalizes the pending insert statements and ends any open transaction before the
    // handle is closed. Clearing stationDb_ and version_ keeps a reopened object from showing the
    // previous file's identity.
    Rollback();
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
    stationDb_.clear();
    version_ = 0;
}

std::string RecordStore::LastError() const
{
    return db_ ? sqlite3_errmsg(db_) : "not open";
}

bool RecordStore::Exec(const char* sql, std::string* error)
{
    // sqlite3_exec runs each statement of a multi-statement string in turn and stops at the first
    // error. Its message is allocated by SQLite and must be freed with sqlite3_free.
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (error)
        *error = message ? message : LastError();
    sqlite3_free(message);
    return false;
}

bool RecordStore::Open(const std::string& path, bool readOnly, std::string* error, int busyMs)
{
    Close();
    if (!readOnly) {
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        if (!folder.empty())
            std::filesystem::create_directories(folder, ec);
    }
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // sqlite3_open_v2 can hand back a handle even when it fails, so LastError reads that handle's
    // message before Close frees it.
    if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        if (error)
            *error = LastError();
        Close();
        return false;
    }
    sqlite3_busy_timeout(db_, busyMs);
    // uuid7 must exist before Migrate, whose version 0 conversion calls it.
    sqlite3_create_function(db_, "uuid7", 1, SQLITE_UTF8, nullptr, Uuid7Function, nullptr, nullptr);
    if (!readOnly && !(Exec("PRAGMA journal_mode=WAL", error) && Exec("PRAGMA synchronous=FULL", error))) {
        Close();
        return false;
    }
    // Migrate also runs for readers, to read the version and station_db; only writers record the
    // file's home.
    if (!Migrate(error) || (!readOnly && !CheckHome(path, error))) {
        Close();
        return false;
    }
    return true;
}

std::string& RecordStore::MachineIdPath()
{
    // The path is a static returned by reference, so an assignment changes it for every later
    // HomeOf call.
    static std::string path = "/etc/machine-id";
    return path;
}

std::string RecordStore::HomeOf(const std::string& path)
{
    // A missing machine-id file leaves the machine part empty, giving ":/data/records.sqlite".
    // When canonicalizing fails, the path is used exactly as it was given.
    std::string machine;
    std::ifstream in(MachineIdPath());
    std::getline(in, machine);
    std::error_code ec;
    std::filesystem::path where = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (where.empty())
        where = path;
    return machine + ":" + where.string();
}

// A store knows where it belongs. Opened for writing anywhere else (a copied file, a cloned disk),
// it takes a new station_db for the records it stores from then on: otherwise the copy's records
// would fill the first station's gaps and its heartbeat would be refused as the other station's.
// The records it holds keep the identity they were stored under (store_lineage).
bool RecordStore::CheckHome(const std::string& path, std::string* error)
{
    const std::string home = HomeOf(path);
    std::string stored;
    bool lineage = false;
    // Reads the stored home and whether store_lineage exists. It runs once without the lock and
    // again under it.
    auto read = [&] {
        Statement st;
        if (!Prepare(&st.s,
                     "SELECT (SELECT value FROM store_info WHERE key = 'home'), (SELECT count(*) FROM sqlite_master "
                     "WHERE type = 'table' AND name = 'store_lineage')",
                     error) ||
            sqlite3_step(st.s) != SQLITE_ROW)
            return Fail(error);
        stored = Text(st.s, 0);
        lineage = sqlite3_column_int(st.s, 1) != 0;
        return true;
    };
    if (!read())
        return false;
    if (lineage && stored == home)
        return true;
    // Only a store that needs it takes the write lock, so opening one never waits for a writer.
    if (!Exec("BEGIN IMMEDIATE", error))
        return false;
    auto fail = [&] {
        Exec("ROLLBACK", nullptr);
        return false;
    };
    // Another opener may have done this work between the first read and getting the lock.
    if (!read())
        return fail();
    std::string sql, adopted;
    if (!lineage) // a store from before it knew its home belongs where it is now
        sql = "CREATE TABLE store_lineage (first_seq INTEGER PRIMARY KEY, station_db TEXT NOT NULL); "
              "INSERT INTO store_lineage SELECT 1, value FROM store_info WHERE key = 'station_db';";
    else if (stored != home) {
        // first_seq is the highest id ever given plus one, so stored records keep their old
        // identity through RECORD_STATION_DB. For example, with sqlite_sequence at 40 the row is
        // (41, new): record 40 keeps the old station_db and record 41 gets the new one. COALESCE
        // gives 1 when no record was ever stored.
        adopted = NewUuid7(NowUtcMs());
        sql = "INSERT OR REPLACE INTO store_lineage VALUES ((SELECT COALESCE(MAX(seq), 0) + 1 FROM sqlite_sequence "
              "WHERE name = 'records'), '" + adopted + "'); UPDATE store_info SET value = '" + adopted +
              "' WHERE key = 'station_db';";
    }
    if (!sql.empty() && !Exec(sql.c_str(), error))
        return fail();
    {
        Statement st;
        if (!Prepare(&st.s, "INSERT OR REPLACE INTO store_info (key, value) VALUES ('home', ?)", error))
            return fail();
        // The home is written in the same transaction as the lineage change, so the two are
        // committed together or not at all.
        sqlite3_bind_text(st.s, 1, home.c_str(), static_cast<int>(home.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st.s) != SQLITE_DONE) {
            Fail(error);
            return fail();
        }
    }
    if (!Exec("COMMIT", error))
        return fail();
    // stationDb_ changes only after the commit, so the message still prints the old identity as
    // the one the existing records keep.
    if (!adopted.empty()) {
        std::fprintf(stderr,
                     "vorlaine: %s was made on another machine or at another path; its new records go to the line as "
                     "station_db %s, those it holds keep %s\n",
                     path.c_str(), adopted.c_str(), stationDb_.c_str());
        stationDb_ = adopted;
    }
    return true;
}

bool RecordStore::Prepare(sqlite3_stmt** statement, const char* sql, std::string* error)
{
    if (db_ && sqlite3_prepare_v2(db_, sql, -1, statement, nullptr) == SQLITE_OK)
        return true;
    return Fail(error);
}

// Reads the schema version and, when writable, brings the file to the current one: under a write
// lock, so that the writer and the forwarder opening the same new file do it once.
bool RecordStore::Migrate(std::string* error)
{
    // Read-only is taken from the connection itself, not from a flag passed in.
    const bool readOnly = sqlite3_db_readonly(db_, "main") == 1;
    auto readVersion = [&](int* version) {
        Statement st;
        if (!Prepare(&st.s, "PRAGMA user_version", error) || sqlite3_step(st.s) != SQLITE_ROW)
            return Fail(error);
        *version = sqlite3_column_int(st.s, 0);
        return true;
    };
    auto readStationDb = [&] {
        Statement st;
        if (!Prepare(&st.s, "SELECT value FROM store_info WHERE key = 'station_db'", error))
            return false;
        if (sqlite3_step(st.s) != SQLITE_ROW)
            return Fail(error);
        stationDb_ = Text(st.s, 0);
        return !stationDb_.empty();
    };
    if (!readVersion(&version_))
        return false;
    if (version_ == SCHEMA_VERSION)
        return readStationDb();
    // Only a store that needs it takes the write lock, so opening one never waits for a writer.
    if (readOnly) {
        // A version 0 file has no store_info, so a read-only open of it succeeds with StationDb()
        // empty.
        if (version_ > SCHEMA_VERSION) {
            if (error)
                *error = "the store was written by a newer program (schema " + std::to_string(version_) + ")";
            return false;
        }
        return version_ == 0 || readStationDb();
    }
    if (!Exec("BEGIN IMMEDIATE", error))
        return false;
    auto fail = [&] {
        Exec("ROLLBACK", nullptr);
        return false;
    };
    int version = 0;
    // The version is read again under the lock. If another opener migrated first, it is now 1 and
    // only the empty transaction is committed.
    if (!readVersion(&version))
        return fail();
    if (version > SCHEMA_VERSION) {
        if (error)
            *error = "the store was written by a newer program (schema " + std::to_string(version) + ")";
        return fail();
    }
    if (version == 0) {
        bool old = false;
        {
            Statement st;
            if (!Prepare(&st.s, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'records'", error))
                return fail();
            old = sqlite3_step(st.s) == SQLITE_ROW;
        }
        // Old records get their identity now, in the order they were stored, and all are unsent.
        const std::string stationDb = NewUuid7(NowUtcMs());
        const std::string sql =
            std::string(old ? "ALTER TABLE records RENAME TO records_v0; DROP INDEX IF EXISTS records_start;" : "") +
            SchemaV1() +
            (old ? std::string("INSERT INTO records (id, record_uuid, ") + FIELDS + ") SELECT id, uuid7(end_ms), " +
                       FIELDS + " FROM records_v0 ORDER BY id; INSERT INTO outbox SELECT id FROM records; "
                                "DROP TABLE records_v0;"
                 : std::string()) +
            "INSERT INTO store_info VALUES ('station_db', '" + stationDb + "'); PRAGMA user_version = 1;";
        if (!Exec(sql.c_str(), error))
            return fail();
    }
    if (!Exec("COMMIT", error))
        return fail();
    version_ = SCHEMA_VERSION;
    return readStationDb();
}

bool RecordStore::Fail(std::string* error) const
{
    if (error)
        *error = LastError();
    return false;
}

bool RecordStore::Insert(const std::vector<TestRecord>& records, std::string* error)
{
    // An empty vector commits an empty transaction and returns true. Any failing Add rolls back
    // every record added before it.
    if (!Begin(error))
        return false;
    for (const TestRecord& r : records) {
        if (!Add(r, error)) {
            Rollback();
            return false;
        }
    }
    if (Commit(error))
        return true;
    Rollback();
    return false;
}

bool RecordStore::Begin(std::string* error)
{
    if (!db_)
        return Fail(error);
    if (!Exec("BEGIN IMMEDIATE", error))
        return false;
    // outbox_ uses last_insert_rowid(), so in Add it must step right after each records insert on
    // this connection.
    if (sqlite3_prepare_v2(db_, INSERT, -1, &insert_, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db_, "INSERT INTO outbox (local_seq) VALUES (last_insert_rowid())", -1, &outbox_,
                           nullptr) == SQLITE_OK)
        return true;
    Fail(error);
    Rollback();
    return false;
}

bool RecordStore::Add(const TestRecord& r, std::string* error)
{
    // Add called outside Begin and Commit fails here with the connection's last message.
    if (!insert_ || !outbox_)
        return Fail(error);
    sqlite3_stmt* s = insert_;
    const std::string vals = Pack(r.values), upper = Pack(r.upperLimit), lower = Pack(r.lowerLimit),
                      reference = Pack(r.reference);
    // A supplied uuid is kept as given. record_uuid is UNIQUE, so storing the same uuid twice
    // makes the step below fail.
    const std::string uuid = r.recordUuid.empty() ? NewUuid7(NowUtcMs()) : r.recordUuid;
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, uuid.c_str(), static_cast<int>(uuid.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 2, r.startMs);
    sqlite3_bind_int64(s, 3, r.endMs);
    sqlite3_bind_text(s, 4, r.stationId.c_str(), static_cast<int>(r.stationId.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 5, r.boardKind.c_str(), static_cast<int>(r.boardKind.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 6, r.boardIdentity.c_str(), static_cast<int>(r.boardIdentity.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 7, r.page);
    sqlite3_bind_int(s, 8, r.column);
    sqlite3_bind_int(s, 9, r.row);
    sqlite3_bind_int(s, 10, r.pass ? 1 : 0);
    sqlite3_bind_int64(s, 11, r.failingChannels);
    sqlite3_bind_int(s, 12, r.passes);
    sqlite3_bind_blob(s, 13, vals.data(), static_cast<int>(vals.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 14, upper.data(), static_cast<int>(upper.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 15, lower.data(), static_cast<int>(lower.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 16, reference.data(), static_cast<int>(reference.size()), SQLITE_TRANSIENT);
    // The mask is stored as raw bytes, one per element, and ReadRecord reads it back one byte per
    // channel.
    sqlite3_bind_blob(s, 17, r.mask.data(), static_cast<int>(r.mask.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(s, 18, r.rangeHigh);
    sqlite3_bind_double(s, 19, r.rangeLow);
    sqlite3_bind_text(s, 20, r.configHash.c_str(), static_cast<int>(r.configHash.size()), SQLITE_TRANSIENT);
    // The transaction is left open after a failure; the caller must call Rollback, as Insert does.
    if (sqlite3_step(s) != SQLITE_DONE)
        return Fail(error);
    sqlite3_reset(outbox_);
    return sqlite3_step(outbox_) == SQLITE_DONE || Fail(error);
}

bool RecordStore::Commit(std::string* error)
{
    // Both statements are finalized whether COMMIT succeeds or not, so after a failed Commit only
    // Rollback is left to end the transaction.
    sqlite3_finalize(insert_);
    sqlite3_finalize(outbox_);
    insert_ = outbox_ = nullptr;
    return Exec("COMMIT", error);
}

void RecordStore::Rollback()
{
    sqlite3_finalize(insert_);
    sqlite3_finalize(outbox_);
    insert_ = outbox_ = nullptr;
    // Autocommit is off only inside a transaction, so this is harmless when none is open. It also
    // ends a read opened by BeginRead.
    if (db_ && !sqlite3_get_autocommit(db_))
        Exec("ROLLBACK", nullptr);
}

bool RecordStore::Contains(const TestRecord& r, bool* found, std::string* error)
{
    Statement st;
    // Matching uses placement columns only, so a record with a different uuid but the same
    // placement counts as found.
    if (!db_ || sqlite3_prepare_v2(db_,
                                   "SELECT 1 FROM records WHERE start_ms = ? AND end_ms = ? AND station = ? AND "
                                   "page = ? AND col = ? AND row = ? LIMIT 1",
                                   -1, &st.s, nullptr) != SQLITE_OK)
        return Fail(error);
    sqlite3_bind_int64(st.s, 1, r.startMs);
    sqlite3_bind_int64(st.s, 2, r.endMs);
    sqlite3_bind_text(st.s, 3, r.stationId.c_str(), static_cast<int>(r.stationId.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st.s, 4, r.page);
    sqlite3_bind_int(st.s, 5, r.column);
    sqlite3_bind_int(st.s, 6, r.row);
    const int rc = sqlite3_step(st.s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return Fail(error);
    *found = rc == SQLITE_ROW;
    return true;
}

bool RecordStore::BeginRead(std::string* error)
{
    // A deferred BEGIN: under WAL, the snapshot is taken at the first read inside it.
    return db_ ? Exec("BEGIN", error) : Fail(error);
}

void RecordStore::EndRead()
{
    if (db_ && !sqlite3_get_autocommit(db_))
        Exec("COMMIT", nullptr);
}

bool RecordStore::Query(std::int64_t sinceMs, std::int64_t untilMs,
                        const std::function<bool(const TestRecord&)>& each, std::string* error)
{
    // A version 0 store yields neither id nor uuid. store_lineage is looked up on every call;
    // without it, each record gets the current stationDb_.
    const bool identity = version_ >= 1;
    // A store no writer of this program has opened yet has one identity for all its records.
    bool lineage = false;
    if (identity) {
        Statement st;
        if (!Prepare(&st.s, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'store_lineage'", error))
            return false;
        lineage = sqlite3_step(st.s) == SQLITE_ROW;
    }
    const std::string sql = std::string("SELECT ") + FIELDS + (identity ? ", id, record_uuid" : "") +
                            (lineage ? std::string(", ") + RECORD_STATION_DB : std::string()) +
                            " FROM records WHERE start_ms >= ? AND start_ms < ? ORDER BY start_ms, id";
    Statement st;
    if (!Prepare(&st.s, sql.c_str(), error))
        return false;
    sqlite3_bind_int64(st.s, 1, sinceMs);
    sqlite3_bind_int64(st.s, 2, untilMs);
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        TestRecord r;
        ReadRecord(st.s, 0, identity, r, lineage);
        if (identity && !lineage)
            r.stationDb = stationDb_;
        // Stopping early still returns true; the Statement wrapper finalizes the statement.
        if (!each(r))
            return true;
    }
    return rc == SQLITE_DONE || Fail(error);
}

bool RecordStore::Count(std::int64_t sinceMs, std::int64_t untilMs, std::int64_t* count, std::string* error)
{
    Statement st;
    if (!db_ ||
        sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM records WHERE start_ms >= ? AND start_ms < ?", -1, &st.s,
                           nullptr) != SQLITE_OK) {
        if (error)
            *error = LastError();
        return false;
    }
    sqlite3_bind_int64(st.s, 1, sinceMs);
    sqlite3_bind_int64(st.s, 2, untilMs);
    if (sqlite3_step(st.s) != SQLITE_ROW) {
        if (error)
            *error = LastError();
        return false;
    }
    *count = sqlite3_column_int64(st.s, 0);
    return true;
}

std::string RecordStore::DefaultPath()
{
    // When Qt has no data location, the path falls back to ~/.local/share under the home folder.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return (base + QStringLiteral("/vorlaine/records.sqlite")).toStdString();
}
