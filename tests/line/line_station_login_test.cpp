// A station's log-in against the line, as an attacker would use it: records and heartbeats under other
// stations' names and stores, the columns that say who wrote them, and partitions for any month.
#include "line_api.h"
#include "line_schema.h"
#include "pg_cluster.h"
#include "pg_cluster_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

namespace {
PgCluster* cluster = nullptr;
// Registered at static initialization, so gtest runs this environment's setup before any test;
// `cluster` is handed to it and every test below dereferences it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PgClusterEnvironment(cluster));

// Two store ids used as `station_db`. A store belongs to the log-in that first writes under it, so
// once station_a writes under STORE_A, station_b is refused there.
const std::string STORE_A = "00000000-0000-7000-8000-00000000000a";
const std::string STORE_B = "00000000-0000-7000-8000-00000000000b";

// Makes the fixture month's partition and the `limit_set` row whose key is the same
// `decode(repeat(...))` value that RECORD uses. It then rebinds names so A is station_a's, B is
// station_b's, and station_c has no name.
const char* const SETUP = R"SQL(
SELECT line_ensure_partition('2026-03-02T00:00:00Z');
INSERT INTO limit_set VALUES (decode(repeat('aa', 32), 'hex'), array_fill(20::real, ARRAY[32]),
  array_fill(0::real, ARRAY[32]), array_fill(10::real, ARRAY[32]), array_fill(1::smallint, ARRAY[32]), 100, 0);
DELETE FROM line_station;
INSERT INTO line_station VALUES ('A', 'station_a'), ('B', 'station_b');
)SQL";

// One failing record of `station` from store `store`, number `seq`, at $4 when given.
const char* const RECORD = R"SQL(
INSERT INTO test_record (record_uuid, started_at, ended_at, station_db, local_seq, station, board_kind,
  board_identity, page, cell_column, cell_row, pass, failing_channels, passes, vals, limit_set, config_hash)
SELECT gen_random_uuid(), t, t + interval '1 s', $1::uuid, $3::bigint, $2, 'MT', 'B', 1, 0,
  0, false, 1, 1, array_fill(30::real, ARRAY[32]), decode(repeat('aa', 32), 'hex'), 'c1'
FROM (SELECT coalesce($4::timestamptz, '2026-03-02T07:00:00Z') AS t) x
ON CONFLICT DO NOTHING)SQL";

// The same, saying station_a inserted it.
const std::string RECORD_BY_A = [] {
    // Adds `inserted_by` to the column list and 'station_a' to the select list. `find` returning
    // npos would make `replace` throw `std::out_of_range` during static initialization, so both
    // search strings must stay in RECORD exactly.
    std::string sql = RECORD;
    // 12 is the length of "config_hash)". Only the first match, in the column list, is replaced.
    sql.replace(sql.find("config_hash)"), 12, "config_hash, inserted_by)");
    // Replaces only the 4 characters of 'c1', leaving the newline so `FROM` still starts its own
    // line.
    sql.replace(sql.find("'c1'\n"), 4, "'c1', 'station_a'");
    return sql;
}();

// Each test gets a fresh database with an owner connection and one connection per station role, so
// bindings and stores never leak between tests.
class LineStationLogIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static, so database names stay unique across every test of the process.
        static int counter = 0;
        db = "bind_" + std::to_string(++counter);
        std::string error;
        ASSERT_TRUE(cluster->CreateLineDatabase(db, &error)) << error;
        ASSERT_TRUE(owner.Open(cluster->ConnInfo(db), 10, &error)) << error;
        ASSERT_TRUE(owner.Exec(SETUP).Ok());
        // station_c gets a connection too, though SETUP binds it to no name, for the unbound and
        // shared log-in cases.
        for (const char* role : {"station_a", "station_b", "station_c"})
            ASSERT_TRUE(as[role].Open(cluster->ConnInfo(db, role), 10, &error)) << error;
    }
    // Runs a query as the owner and returns the first cell. On failure or no rows it records a
    // non-fatal failure and returns an empty string, so the caller's comparison fails as well.
    std::string Scalar(const char* sql)
    {
        pq::Result r = owner.Exec(sql);
        EXPECT_TRUE(r.Ok()) << r.Error();
        return r.Ok() && r.Rows() ? r.Text(0, 0) : "";
    }

    std::string db;
    pq::Connection owner;
    // `operator[]` default-constructs an unopened connection for an unknown role, so roles must
    // match those opened in SetUp.
    std::map<std::string, pq::Connection> as;
};
} // namespace

TEST_F(LineStationLogIn, AStationWritesRecordsOnlyUnderItsOwnNamesAndStores)
{
    // Seq 1 as station_a binds STORE_A to station_a's log-in before the refused cases run.
    ASSERT_TRUE(as["station_a"].Exec(RECORD, {STORE_A, "A", "1", std::nullopt}).Ok());
    struct Case {
        const char* what;
        const char* role;
        std::string store, station, sql;
        const char* says;
    };
    // Each case pairs a forgery with a fragment of the error it must raise. The last case sends
    // valid name and store but sets `inserted_by` itself.
    const std::vector<Case> cases = {
        {"another station's name", "station_b", STORE_B, "A", RECORD, "may not write station \"A\""},
        {"its own name on another's store", "station_b", STORE_A, "B", RECORD, "belongs to another log-in"},
        {"a log-in bound to no name", "station_c", STORE_B, "B", RECORD, "may not write station \"B\""},
        {"as its group's role", "station_a", STORE_A, "A", RECORD, "row-level security"},
        {"who inserted it", "station_b", STORE_B, "B", RECORD_BY_A, "permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pq::Connection& conn = as[c.role];
        // Only the case whose label mentions "group" switches to the shared group role, where
        // row-level security rather than the binding must refuse it.
        if (std::string(c.what).find("group") != std::string::npos) {
            ASSERT_TRUE(conn.Exec("SET ROLE vorlaine_station").Ok());
        }
        // Numbers the real store has not used yet: a forgery there would drop its next records as copies.
        pq::Result r = conn.Exec(c.sql.c_str(), {c.store, c.station, "2", std::nullopt});
        EXPECT_FALSE(r.Ok());
        EXPECT_NE(r.Error().find(c.says), std::string::npos) << r.Error();
        // Runs after every case, harmless when no role was set, so the next case acts as the plain
        // log-in again.
        conn.Exec("RESET ROLE");
    }
    // Exactly one row, and its `inserted_by` is station_a even though RECORD never sets it.
    EXPECT_EQ(Scalar("SELECT count(*) || ' ' || string_agg(inserted_by, ',') FROM test_record"), "1 station_a");

    // Its own name and store go on as before, a batch sent twice included; the readers see them.
    ASSERT_TRUE(as["station_a"].Exec(RECORD, {STORE_A, "A", "2", std::nullopt}).Ok());
    // The same seq sent again still succeeds through ON CONFLICT DO NOTHING. The count of 2 below
    // is seq 1 and seq 2, not 3.
    ASSERT_TRUE(as["station_a"].Exec(RECORD, {STORE_A, "A", "2", std::nullopt}).Ok());
    pq::Connection reader;
    std::string error;
    ASSERT_TRUE(reader.Open(cluster->ConnInfo(db, "line_reader"), 10, &error)) << error;
    pq::Result seen = reader.Exec("SELECT count(*) FROM test_record WHERE station = 'A'");
    ASSERT_TRUE(seen.Ok()) << seen.Error();
    EXPECT_EQ(seen.Text(0, 0), "2");

    // A line whose stations share one log-in says so, and that log-in writes any name.
    ASSERT_TRUE(owner.Exec("INSERT INTO line_station VALUES ('*', 'station_c')").Ok());
    EXPECT_TRUE(as["station_c"].Exec(RECORD, {STORE_B, "Line 3, A", "1", std::nullopt}).Ok());
}

TEST_F(LineStationLogIn, AHeartbeatShowsOnlyUnderTheStationsOwnNameAndStore)
{
    const char* beat = "SELECT line_heartbeat($1::uuid, $2, $3, 'MT', 'forged', 'c1', '1', 0, NULL, 0)";
    ASSERT_TRUE(as["station_a"].Exec(beat, {STORE_A, "A", "stopped"}).Ok());
    // Another station's name is refused outright with an error.
    pq::Result name = as["station_b"].Exec(beat, {STORE_B, "A", "synced"});
    EXPECT_FALSE(name.Ok());
    EXPECT_NE(name.Error().find("may not write station"), std::string::npos) << name.Error();
    // Another log-in's store is not an error. The call returns false and leaves the row as it was.
    pq::Result store = as["station_b"].Exec(beat, {STORE_A, "B", "synced"});
    ASSERT_TRUE(store.Ok()) << store.Error();
    EXPECT_EQ(store.Text(0, 0), "f");
    // The closed station still shows closed, with its own board.
    EXPECT_EQ(Scalar("SELECT string_agg(station || ' ' || state || ' ' || station_role, ',') FROM station_status"),
              "A stopped station_a");
}

// The station's clock, 3 hours ahead of the line's, is kept as its offset; the heartbeat without a
// clock (a station of an older program) still works and leaves it; the binding holds for both.
TEST_F(LineStationLogIn, AHeartbeatWithTheStationsClockKeepsItsOffset)
{
    const char* withClock = "SELECT line_heartbeat($1::uuid, $2, 'synced', 'MT', 'B', 'c1', '1', 0, NULL, 0,"
                            " $3::timestamptz)";
    const char* without = "SELECT line_heartbeat($1::uuid, $2, 'synced', 'MT', 'B', 'c1', '1', 0, NULL, 0)";
    // Taken from the server's own `now()`, so the only drift measured is the intended 3 hours.
    const std::string ahead = Scalar("SELECT now() + interval '3 hours'");
    pq::Result r = as["station_a"].Exec(withClock, {STORE_A, "A", ahead});
    ASSERT_TRUE(r.Ok()) << r.Error();
    EXPECT_EQ(r.Text(0, 0), "t");
    // Behind the 3 hours by the time the heartbeat took to arrive.
    EXPECT_EQ(Scalar("SELECT clock_offset_s BETWEEN 10200 AND 10800 FROM station_status"), "t");

    // The clockless call must succeed and leave the stored offset; the range check at the end
    // shows it stayed.
    r = as["station_a"].Exec(without, {STORE_A, "A"});
    ASSERT_TRUE(r.Ok()) << r.Error();
    EXPECT_EQ(r.Text(0, 0), "t");
    // The year-2000 clock would give a huge negative offset if either refused call had been
    // stored. The final "1/1" (one row, offset still in range) shows neither was.
    pq::Result store = as["station_b"].Exec(withClock, {STORE_A, "B", "2000-01-01T00:00:00Z"});
    ASSERT_TRUE(store.Ok()) << store.Error();
    EXPECT_EQ(store.Text(0, 0), "f");
    EXPECT_FALSE(as["station_b"].Exec(withClock, {STORE_B, "A", "2000-01-01T00:00:00Z"}).Ok());
    EXPECT_EQ(Scalar("SELECT count(*) FILTER (WHERE clock_offset_s BETWEEN 10200 AND 10800) || '/' || count(*)"
                     " FROM station_status"),
              "1/1");
}

TEST_F(LineStationLogIn, TheOwnerBindsStationsAndAStationCannot)
{
    std::string message;
    // 0 means the binding was made; 1 means it was refused, with the reason in `message`.
    EXPECT_EQ(LineAddStationCommand(cluster->ConnInfo(db), "C 1", "station_c", &message), 0) << message;
    EXPECT_TRUE(as["station_c"].Exec(RECORD, {STORE_B, "C 1", "1", std::nullopt}).Ok());
    EXPECT_EQ(LineAddStationCommand(cluster->ConnInfo(db), "C 2", "line_reader", &message), 1);
    EXPECT_NE(message.find("not a member of vorlaine_station"), std::string::npos) << message;
    // Refused for a role that does not exist; only the return code is checked.
    EXPECT_EQ(LineAddStationCommand(cluster->ConnInfo(db), "C 2", "nobody", &message), 1);
    // Connected as station_b rather than the owner, so even rebinding its own name is denied.
    EXPECT_EQ(LineAddStationCommand(cluster->ConnInfo(db, "station_b"), "A", "station_b", &message), 1);
    EXPECT_NE(message.find("permission denied"), std::string::npos) << message;
    // Only the owner's successful call added a row; A and B keep their bindings.
    EXPECT_EQ(Scalar("SELECT string_agg(station || '=' || role, ',' ORDER BY station) FROM line_station"),
              "A=station_a,B=station_b,C 1=station_c");
}

TEST(LineStationLogInMigration, AnExistingLineKeepsItsStationsWithTheirLastLogIns)
{
    std::string error;
    pq::Connection admin;
    ASSERT_TRUE(admin.Open(cluster->ConnInfo("postgres"), 10, &error)) << error;
    ASSERT_TRUE(cluster->CreateLineDatabase("bind_roles", &error)) << error; // the roles, once
    ASSERT_TRUE(admin.Exec("CREATE DATABASE bind_old").Ok());
    pq::Connection old;
    ASSERT_TRUE(old.Open(cluster->ConnInfo("bind_old"), 10, &error)) << error;
    // The line as the program before the binding left it.
    ASSERT_TRUE(old.Exec("CREATE TABLE schema_migrations (version integer PRIMARY KEY, name text NOT NULL,"
                         " applied_at timestamptz NOT NULL DEFAULT now())").Ok());
    // Builds the older schema by hand, recording each step in `schema_migrations` as the runner
    // would, so `ApplyLineMigrations` then applies only later steps. `break` assumes the list is
    // ordered by number.
    for (const LineMigration& m : LineMigrations()) {
        if (m.number > 3)
            break;
        ASSERT_TRUE(old.Exec(m.sql).Ok()) << m.name;
        ASSERT_TRUE(old.Exec("INSERT INTO schema_migrations (version, name) VALUES ($1, $2)",
                             {std::to_string(m.number), std::string(m.name)}).Ok());
    }
    // Station A moved from station_a's log-in to station_b's; C has records but never a heartbeat.
    ASSERT_TRUE(old.Exec(R"SQL(
INSERT INTO station_status (station_db, station_role, station, state, board_kind, board_identity, config_hash,
  program_version, backlog, oldest_unsent, quarantined, updated_at) VALUES
 ('00000000-0000-7000-8000-000000000001', 'station_a', 'A', 'stopped', 'MT', 'B', 'c', '1', 0, NULL, 0, now() - interval '1 day'),
 ('00000000-0000-7000-8000-000000000002', 'station_b', 'A', 'synced', 'MT', 'B', 'c', '1', 0, NULL, 0, now()),
 ('00000000-0000-7000-8000-000000000003', 'station_c', 'B', 'synced', 'MT', 'B', 'c', '1', 0, NULL, 0, now()))SQL")
                    .Ok());
    // A has two status rows; the most recent one, station_b's, decides its binding. The
    // `line_station_store` row for each store keeps the role seen on it, giving station_a,
    // station_b, station_c in `station_db` order.
    int applied = 0;
    ASSERT_TRUE(ApplyLineMigrations(old, &applied, &error)) << error;
    pq::Result bound = old.Exec("SELECT string_agg(station || '=' || role, ',' ORDER BY station) FROM line_station");
    ASSERT_TRUE(bound.Ok());
    EXPECT_EQ(bound.Text(0, 0), "A=station_b,B=station_c");
    pq::Result stores = old.Exec("SELECT string_agg(role, ',' ORDER BY station_db) FROM line_station_store");
    ASSERT_TRUE(stores.Ok());
    EXPECT_EQ(stores.Text(0, 0), "station_a,station_b,station_c");
}

TEST_F(LineStationLogIn, PartitionsAreMadeOnlyForSensibleMonthsAndNoRecordIsLost)
{
    // A station asks for a partition for every month of three centuries.
    pq::Result asked = as["station_a"].Exec(
        "SELECT count(line_ensure_partition(t)) FROM generate_series(timestamptz '1900-01-01Z', '2200-01-01Z', '1 month') t");
    ASSERT_TRUE(asked.Ok()) << asked.Error();
    // Two years back, this month and two ahead, the default, and the fixture's 2026-03 once it lies older.
    EXPECT_LE(std::stoi(Scalar("SELECT count(*) FROM pg_inherits WHERE inhparent = 'test_record'::regclass")), 24 + 1 + 2 + 2);
    EXPECT_EQ(Scalar("SELECT count(*) FROM pg_inherits WHERE inhparent = 'test_record'::regclass"
                     " AND inhrelid::regclass::text IN ('test_record_1970_01', 'test_record_2100_06')"),
              "0");

    // The two months outside the window must still accept records, into the default partition, and
    // the fixture month into its own.
    for (const char* at : {"1970-01-01T00:00:00Z", "2100-06-01T00:00:00Z", "2026-03-02T07:00:00Z"}) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(as["station_a"].Exec("SELECT line_ensure_partition($1)", {std::string(at)}).Ok());
        // Static, so the loop's three records get seqs 1, 2 and 3 and none is swallowed as a
        // duplicate.
        static int seq = 0;
        pq::Result r = as["station_a"].Exec(RECORD, {STORE_A, "A", std::to_string(++seq), std::string(at)});
        ASSERT_TRUE(r.Ok()) << r.Error();
    }
    // 3 proves neither out-of-window record was dropped.
    EXPECT_EQ(Scalar("SELECT count(*) FROM test_record"), "3");
    LineApi api(cluster->ConnInfo(db, "line_reader"), LineConfig{});
    const ApiReply reply = api.Handle("health", {});
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The two out-of-window records show up as one station with a wrong clock. The earliest lies
    // at the Unix epoch, hence `first_ms` 0.
    const auto clock = nlohmann::json::parse(reply.body)["clock_wrong"];
    ASSERT_EQ(clock.size(), 1u) << clock.dump();
    EXPECT_EQ(clock[0]["station"], "A");
    EXPECT_EQ(clock[0]["records"], 2);
    EXPECT_EQ(clock[0]["first_ms"], 0);
}

TEST_F(LineStationLogIn, AMonthThatEntersTheWindowTakesItsRecordsFromTheDefaultPartition)
{
    // Kept in the default partition while its month lay ahead; the owner's insert stands for that.
    const std::string next = Scalar("SELECT date_trunc('month', now()) + interval '1 month' + interval '1 day'");
    // The partition name is derived in UTC, as `YYYY_MM`, to compare with where the row ends up.
    pq::Result part = owner.Exec("SELECT format('test_record_%s', to_char($1::timestamptz AT TIME ZONE 'UTC', 'YYYY_MM'))",
                                 {next});
    ASSERT_TRUE(part.Ok());
    const std::string name = part.Text(0, 0);
    ASSERT_TRUE(as["station_a"].Exec(RECORD, {STORE_A, "A", "1", next}).Ok());
    // With no partition for the month, the row lands in the default one.
    EXPECT_EQ(Scalar("SELECT tableoid::regclass::text FROM test_record"), "test_record_default");
    ASSERT_TRUE(as["station_a"].Exec("SELECT line_ensure_partition($1)", {next}).Ok());
    // After `line_ensure_partition` the row sits in the new month's table. The window count of 1
    // shows it was moved, neither copied nor lost.
    EXPECT_EQ(Scalar("SELECT tableoid::regclass::text || ' ' || count(*) OVER () FROM test_record"), name + " 1");
}

TEST(LineStationLogInMigration, AnExistingLinesPartitionsOutsideTheWindowFoldIntoTheDefaultOne)
{
    std::string error;
    pq::Connection admin;
    ASSERT_TRUE(admin.Open(cluster->ConnInfo("postgres"), 10, &error)) << error;
    ASSERT_TRUE(admin.Exec("CREATE DATABASE part_old").Ok());
    pq::Connection old;
    ASSERT_TRUE(old.Open(cluster->ConnInfo("part_old"), 10, &error)) << error;
    ASSERT_TRUE(old.Exec("CREATE TABLE schema_migrations (version integer PRIMARY KEY, name text NOT NULL,"
                         " applied_at timestamptz NOT NULL DEFAULT now())").Ok());
    // Steps up to 4 rebuild the schema whose partition function had no bounds, so it makes any
    // month asked for.
    for (const LineMigration& m : LineMigrations()) {
        if (m.number > 4)
            break;
        ASSERT_TRUE(old.Exec(m.sql).Ok()) << m.name;
        ASSERT_TRUE(old.Exec("INSERT INTO schema_migrations (version, name) VALUES ($1, $2)",
                             {std::to_string(m.number), std::string(m.name)}).Ok());
    }
    // As the unbounded function made them: one far ahead with a record, one long ago and empty.
    ASSERT_TRUE(old.Exec(R"SQL(
SELECT line_ensure_partition('2090-01-15Z'), line_ensure_partition('1901-01-15Z'), line_ensure_partition(now());
INSERT INTO limit_set VALUES (decode(repeat('aa', 32), 'hex'), array_fill(20::real, ARRAY[32]),
  array_fill(0::real, ARRAY[32]), array_fill(10::real, ARRAY[32]), array_fill(1::smallint, ARRAY[32]), 100, 0);
INSERT INTO test_record (record_uuid, started_at, ended_at, station_db, local_seq, station, board_kind, board_identity,
  page, cell_column, cell_row, pass, failing_channels, passes, vals, limit_set, config_hash)
SELECT gen_random_uuid(), t, t, gen_random_uuid(), 1, 'A', 'MT', 'B', 1, 0, 0, true, 0, 1,
  array_fill(1::real, ARRAY[32]), decode(repeat('aa', 32), 'hex'), 'c1'
FROM (VALUES (timestamptz '2090-01-15Z'), (now())) v(t))SQL")
                    .Ok());
    int applied = 0;
    // The migration must move the far-future record into the default partition and drop the empty
    // old partition.
    ASSERT_TRUE(ApplyLineMigrations(old, &applied, &error)) << error;
    pq::Result r = old.Exec("SELECT string_agg(tableoid::regclass::text, ',' ORDER BY started_at),"
                            " (SELECT count(*) FROM pg_inherits WHERE inhparent = 'test_record'::regclass)"
                            " FROM test_record");
    ASSERT_TRUE(r.Ok()) << r.Error();
    // Rows are ordered by `started_at`, so the text after the first comma is the far-future
    // record's table.
    EXPECT_EQ(r.Text(0, 0).substr(r.Text(0, 0).find(',') + 1), "test_record_default");
    EXPECT_EQ(r.Text(0, 1), "2"); // this month's and the default
}
