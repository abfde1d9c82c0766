// A station's log-in against the line, as an attacker would use it: records and heartbeats under other
// stations' names and stores, and the columns that say who wrote them.
#include "line_schema.h"
#include "pg_cluster.h"
#include "pg_cluster_environment.h"

#include <gtest/gtest.h>

#include <map>

namespace {
PgCluster* cluster = nullptr;
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PgClusterEnvironment(cluster));

const std::string STORE_A = "00000000-0000-7000-8000-00000000000a";
const std::string STORE_B = "00000000-0000-7000-8000-00000000000b";

const char* const SETUP = R"SQL(
SELECT line_ensure_partition('2026-03-02T00:00:00Z');
INSERT INTO limit_set VALUES (decode(repeat('aa', 32), 'hex'), array_fill(20::real, ARRAY[32]),
  array_fill(0::real, ARRAY[32]), array_fill(10::real, ARRAY[32]), array_fill(1::smallint, ARRAY[32]), 100, 0);
DELETE FROM line_station;
INSERT INTO line_station VALUES ('A', 'station_a'), ('B', 'station_b');
)SQL";

// One failing record of `station` from store `store`, number `seq`.
const char* const RECORD = R"SQL(
INSERT INTO test_record (record_uuid, started_at, ended_at, station_db, local_seq, station, board_kind,
  board_identity, page, cell_column, cell_row, pass, failing_channels, passes, vals, limit_set, config_hash)
VALUES (gen_random_uuid(), '2026-03-02T07:00:00Z', '2026-03-02T07:00:01Z', $1::uuid, $3::bigint, $2, 'MT', 'B', 1, 0,
  0, false, 1, 1, array_fill(30::real, ARRAY[32]), decode(repeat('aa', 32), 'hex'), 'c1')
ON CONFLICT DO NOTHING)SQL";

// The same, saying station_a inserted it.
const std::string RECORD_BY_A = [] {
    std::string sql = RECORD;
    sql.replace(sql.find("config_hash)"), 12, "config_hash, inserted_by)");
    sql.replace(sql.find("'c1')"), 5, "'c1', 'station_a')");
    return sql;
}();

class LineBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        db = "bind_" + std::to_string(++counter);
        std::string error;
        ASSERT_TRUE(cluster->CreateLineDatabase(db, &error)) << error;
        ASSERT_TRUE(owner.Open(cluster->ConnInfo(db), 10, &error)) << error;
        ASSERT_TRUE(owner.Exec(SETUP).Ok());
        for (const char* role : {"station_a", "station_b", "station_c"})
            ASSERT_TRUE(as[role].Open(cluster->ConnInfo(db, role), 10, &error)) << error;
    }
    std::string Scalar(const char* sql)
    {
        pq::Result r = owner.Exec(sql);
        EXPECT_TRUE(r.Ok()) << r.Error();
        return r.Ok() && r.Rows() ? r.Text(0, 0) : "";
    }

    std::string db;
    pq::Connection owner;
    std::map<std::string, pq::Connection> as;
};
} // namespace

TEST_F(LineBinding, AStationWritesRecordsOnlyUnderItsOwnNamesAndStores)
{
    ASSERT_TRUE(as["station_a"].Exec(RECORD, {STORE_A, "A", "1"}).Ok());
    struct Case {
        const char* what;
        const char* role;
        std::string store, station, sql;
        const char* says;
    };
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
        if (std::string(c.what).find("group") != std::string::npos) {
            ASSERT_TRUE(conn.Exec("SET ROLE vorlaine_station").Ok());
        }
        // Numbers the real store has not used yet: a forgery there would drop its next records as copies.
        pq::Result r = conn.Exec(c.sql.c_str(), {c.store, c.station, "2"});
        EXPECT_FALSE(r.Ok());
        EXPECT_NE(r.Error().find(c.says), std::string::npos) << r.Error();
        conn.Exec("RESET ROLE");
    }
    EXPECT_EQ(Scalar("SELECT count(*) || ' ' || string_agg(inserted_by, ',') FROM test_record"), "1 station_a");

    // Its own name and store go on as before, a batch sent twice included; the readers see them.
    ASSERT_TRUE(as["station_a"].Exec(RECORD, {STORE_A, "A", "2"}).Ok());
    ASSERT_TRUE(as["station_a"].Exec(RECORD, {STORE_A, "A", "2"}).Ok());
    pq::Connection reader;
    std::string error;
    ASSERT_TRUE(reader.Open(cluster->ConnInfo(db, "line_reader"), 10, &error)) << error;
    pq::Result seen = reader.Exec("SELECT count(*) FROM test_record WHERE station = 'A'");
    ASSERT_TRUE(seen.Ok()) << seen.Error();
    EXPECT_EQ(seen.Text(0, 0), "2");

    // A line whose stations share one log-in says so, and that log-in writes any name.
    ASSERT_TRUE(owner.Exec("INSERT INTO line_station VALUES ('*', 'station_c')").Ok());
    EXPECT_TRUE(as["station_c"].Exec(RECORD, {STORE_B, "Line 3, A", "1"}).Ok());
}

TEST_F(LineBinding, AHeartbeatShowsOnlyUnderTheStationsOwnNameAndStore)
{
    const char* beat = "SELECT line_heartbeat($1::uuid, $2, $3, 'MT', 'forged', 'c1', '1', 0, NULL, 0)";
    ASSERT_TRUE(as["station_a"].Exec(beat, {STORE_A, "A", "stopped"}).Ok());
    pq::Result name = as["station_b"].Exec(beat, {STORE_B, "A", "synced"});
    EXPECT_FALSE(name.Ok());
    EXPECT_NE(name.Error().find("may not write station"), std::string::npos) << name.Error();
    pq::Result store = as["station_b"].Exec(beat, {STORE_A, "B", "synced"});
    ASSERT_TRUE(store.Ok()) << store.Error();
    EXPECT_EQ(store.Text(0, 0), "f");
    // The closed station still shows closed, with its own board.
    EXPECT_EQ(Scalar("SELECT string_agg(station || ' ' || state || ' ' || station_role, ',') FROM station_status"),
              "A stopped station_a");
}

TEST_F(LineBinding, TheOwnerBindsStationsAndAStationCannot)
{
    std::string message;
    EXPECT_EQ(LineAddStationCommand(cluster->ConnInfo(db), "C 1", "station_c", &message), 0) << message;
    EXPECT_TRUE(as["station_c"].Exec(RECORD, {STORE_B, "C 1", "1"}).Ok());
    EXPECT_EQ(LineAddStationCommand(cluster->ConnInfo(db), "C 2", "line_reader", &message), 1);
    EXPECT_NE(message.find("not a member of vorlaine_station"), std::string::npos) << message;
    EXPECT_EQ(LineAddStationCommand(cluster->ConnInfo(db), "C 2", "nobody", &message), 1);
    EXPECT_EQ(LineAddStationCommand(cluster->ConnInfo(db, "station_b"), "A", "station_b", &message), 1);
    EXPECT_NE(message.find("permission denied"), std::string::npos) << message;
    EXPECT_EQ(Scalar("SELECT string_agg(station || '=' || role, ',' ORDER BY station) FROM line_station"),
              "A=station_a,B=station_b,C 1=station_c");
}

TEST(LineBindingMigration, AnExistingLineKeepsItsStationsWithTheirLastLogIns)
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
    int applied = 0;
    ASSERT_TRUE(ApplyLineMigrations(old, &applied, &error)) << error;
    pq::Result bound = old.Exec("SELECT string_agg(station || '=' || role, ',' ORDER BY station) FROM line_station");
    ASSERT_TRUE(bound.Ok());
    EXPECT_EQ(bound.Text(0, 0), "A=station_b,B=station_c");
    pq::Result stores = old.Exec("SELECT string_agg(role, ',' ORDER BY station_db) FROM line_station_store");
    ASSERT_TRUE(stores.Ok());
    EXPECT_EQ(stores.Text(0, 0), "station_a,station_b,station_c");
}
