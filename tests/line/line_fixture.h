/*
 * Builds deterministic test records, reaches a station's SQLite record store directly, and gives
 * every test its own newly created line database on the suite's cluster plus an owner connection
 * to it. MakeRecord derives each field from one index. Store and StoreSql write the store as other
 * programs would, and Stored and StationDb read it back. Options and MakeStation read both cluster
 * and db, so they rely on SetUp having run first. Scalar and ExpectExactlyOnce query that same
 * database through admin.
 */
#pragma once
// The forwarder's suite: records to send, a store to send them from, and a fresh line database
// for each test.
#include "line_forwarder.h"
#include "line_schema.h"
#include "line_settings.h"
#include "line_text.h"
#include "pg_cluster_environment.h"
#include "pq.h"

#include "old_store.h"
#include "wait_until.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <thread>

// The suite's throw-away cluster, made by the environment line_test.cpp registers.
inline PgCluster* cluster = nullptr;

inline constexpr std::chrono::seconds DEADLINE{30};

// Every field depends on i alone, so equal indexes give equal records, and the fields cycle with
// different periods. For i = 14 the identity is id-2, page 3, column 6, row 4 and passes 5, and
// since 14 % 7 == 0 the record fails.
inline TestRecord MakeRecord(int i, const std::string& kind = "classic")
{
    TestRecord r;
    // Starts are one second apart and each record lasts 700 ms, so start times rise strictly with
    // i.
    r.startMs = 1'796'000'000'000 + i * 1000LL; // December 2026
    r.endMs = r.startMs + 700;
    r.stationId = "线体-1";
    r.boardKind = kind;
    r.boardIdentity = "id-" + std::to_string(i % 3);
    r.page = 1 + i % 4;
    r.column = i % 8;
    r.row = i % 5;
    r.pass = i % 7 != 0;
    // The mask is nonzero exactly when the record fails, so pass and failingChannels always agree.
    r.failingChannels = r.pass ? 0 : 0x80000001u;
    r.passes = i % 9;
    for (int k = 0; k < GRID_CHANNELS; ++k) {
        const auto c = static_cast<std::size_t>(k);
        r.values[c] = static_cast<std::uint16_t>(1000 + i + k);
        r.upperLimit[c] = 2000;
        r.lowerLimit[c] = static_cast<std::uint16_t>(500 + i % 2); // two limit sets between them
        r.reference[c] = 900;
        r.mask[c] = k % 5 != 0;
    }
    r.rangeHigh = 1.1;
    r.rangeLow = 0.1;
    r.configHash = "cfg-" + std::to_string(i % 2);
    return r;
}

// An ASSERT failure inside this void helper returns only from the helper, so a caller that must
// stop has to check for a fatal failure itself. The store is opened writable here, unlike in
// Stored.
inline void Store(const std::string& path, const std::vector<TestRecord>& records)
{
    RecordStore store;
    std::string error;
    ASSERT_TRUE(store.Open(path, false, &error, 30000)) << error; // a loaded machine may keep the forwarder long
    ASSERT_TRUE(store.Insert(records, &error)) << error;
}

inline std::vector<TestRecord> Stored(const std::string& path)
{
    RecordStore store;
    std::vector<TestRecord> records;
    EXPECT_TRUE(store.Open(path, true, nullptr));
    // The range 0..INT64_MAX takes in every stored start time, and records are appended in the
    // order Query yields them.
    store.Query(0, INT64_MAX, [&](const TestRecord& r) { records.push_back(r); return true; }, nullptr);
    return records;
}

// SQL run on the store from outside, as another program would.
inline bool StoreSql(const std::string& path, const char* sql)
{
    // The calls short-circuit, so a failed open skips the rest. The 30 s busy timeout makes the
    // statement wait for a lock held elsewhere instead of failing at once with SQLITE_BUSY. SQLite
    // expects sqlite3_close even after a failed open, and it accepts a null handle.
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK && sqlite3_busy_timeout(db, 30000) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

inline std::string StationDb(const std::string& path)
{
    RecordStore store;
    EXPECT_TRUE(store.Open(path, false, nullptr, 30000));
    return store.StationDb();
}

class LineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(cluster, nullptr);
        // The counter is static across the process, so each test gets a database name not used
        // before (line_1, line_2 and so on) and never sees another test's rows.
        static int counter = 0;
        db = "line_" + std::to_string(++counter);
        std::string error;
        ASSERT_TRUE(cluster->CreateLineDatabase(db, &error)) << error;
        ASSERT_TRUE(admin.Open(cluster->ConnInfo(db), 10, &error)) << error;
    }

    // A station with a store of its own, forwarding as `role`.
    struct Station {
        QTemporaryDir dir;
        std::string path = dir.filePath("records.sqlite").toStdString();
        std::unique_ptr<LineForwarder> forwarder;
    };
    std::unique_ptr<Station> MakeStation(const std::string& role = "station_a", bool tcp = false)
    {
        auto s = std::make_unique<Station>();
        s->forwarder = std::make_unique<LineForwarder>(Options(s->path, role, tcp));
        return s;
    }
    // The role serves as both the login and the station name. The short poll, heartbeat and retry
    // intervals keep waits in tests to fractions of a second.
    LineOptions Options(const std::string& path, const std::string& role = "station_a", bool tcp = false)
    {
        LineOptions o;
        o.conninfo = tcp ? cluster->TcpConnInfo(db, role) : cluster->ConnInfo(db, role);
        o.storePath = path;
        o.station = role;
        o.programVersion = "test";
        o.poll = std::chrono::milliseconds(20);
        o.heartbeat = std::chrono::milliseconds(200);
        o.firstRetry = std::chrono::milliseconds(100);
        o.maxRetry = std::chrono::milliseconds(400);
        o.connectTimeoutS = 2;
        return o;
    }

    std::int64_t Scalar(const char* sql, const std::vector<pq::Param>& params = {})
    {
        pq::Result r = admin.Exec(sql, params);
        EXPECT_TRUE(r.Ok()) << r.Error();
        // -1 stands for a failed query, a result that is not exactly one row, or a NULL such as
        // min over no rows.
        return r.Ok() && r.Rows() == 1 && !r.IsNull(0, 0) ? std::stoll(r.Text(0, 0)) : -1;
    }
    // Each record of the station exactly once and its local_seq 1..n without a gap.
    void ExpectExactlyOnce(const std::string& stationDb, std::int64_t n)
    {
        const auto p = std::vector<pq::Param>{stationDb};
        EXPECT_EQ(Scalar("SELECT count(*) FROM test_record WHERE station_db = $1", p), n);
        EXPECT_EQ(Scalar("SELECT count(DISTINCT local_seq) FROM test_record WHERE station_db = $1", p), n);
        EXPECT_EQ(Scalar("SELECT count(DISTINCT record_uuid) FROM test_record WHERE station_db = $1", p), n);
        EXPECT_EQ(Scalar("SELECT min(local_seq) FROM test_record WHERE station_db = $1", p), 1);
        EXPECT_EQ(Scalar("SELECT max(local_seq) FROM test_record WHERE station_db = $1", p), n);
    }
    // Synced after sending at least `sent` records: a status from before the last records were
    // stored says Synced too.
    static bool Synced(const LineForwarder& f, std::int64_t sent)
    {
        const LineStatus s = f.Status();
        return s.state == LineStatus::State::Synced && s.backlog == 0 && s.forwarded >= sent;
    }

    // Named in SetUp; every connection string built here points at it.
    std::string db;
    pq::Connection admin;
};
