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

namespace {
PgCluster* cluster = nullptr;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new PgClusterEnvironment(cluster));

constexpr std::chrono::seconds DEADLINE{30};

TestRecord MakeRecord(int i, const std::string& kind = "classic")
{
    TestRecord r;
    r.startMs = 1'796'000'000'000 + i * 1000LL; // December 2026
    r.endMs = r.startMs + 700;
    r.stationId = "线体-1";
    r.boardKind = kind;
    r.boardIdentity = "id-" + std::to_string(i % 3);
    r.page = 1 + i % 4;
    r.column = i % 8;
    r.row = i % 5;
    r.pass = i % 7 != 0;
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

void Store(const std::string& path, const std::vector<TestRecord>& records)
{
    RecordStore store;
    std::string error;
    ASSERT_TRUE(store.Open(path, false, &error, 30000)) << error; // a loaded machine may keep the forwarder long
    ASSERT_TRUE(store.Insert(records, &error)) << error;
}

std::vector<TestRecord> Stored(const std::string& path)
{
    RecordStore store;
    std::vector<TestRecord> records;
    EXPECT_TRUE(store.Open(path, true, nullptr));
    store.Query(0, INT64_MAX, [&](const TestRecord& r) { records.push_back(r); return true; }, nullptr);
    return records;
}

// SQL run on the store from outside, as another program would.
bool StoreSql(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK && sqlite3_busy_timeout(db, 30000) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

std::string StationDb(const std::string& path)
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

    std::string db;
    pq::Connection admin;
};
} // namespace

TEST_F(LineTest, RecordsOfEveryBoardKindArriveFieldByField)
{
    auto station = MakeStation();
    std::vector<TestRecord> records;
    int i = 0;
    for (const char* kind : {"one-to-one", "smart-master", "offline-master", "classic"})
        for (int k = 0; k < 3; ++k)
            records.push_back(MakeRecord(i++, kind));
    records[1].boardIdentity = "it's \"quoted\", {braced} \\ and 中文";
    records[2].values.fill(65535);
    records[2].failingChannels = 0xFFFFFFFFu;
    records[3].rangeHigh = 1e300;
    records[3].rangeLow = -0.30000000000000004;
    Store(station->path, records);
    station->forwarder->SetBoard("classic", "id-0");
    station->forwarder->SetConfigHash("cfg-0");
    station->forwarder->Start();
    ASSERT_TRUE(waitUntil([&] { return Synced(*station->forwarder, 12); }, DEADLINE));

    const std::string stationDb = StationDb(station->path);
    pq::Result rows = admin.Exec(
        "SELECT record_uuid, (extract(epoch FROM started_at) * 1000)::bigint, "
        "(extract(epoch FROM ended_at) * 1000)::bigint, station_db, local_seq, station, board_kind, board_identity, "
        "page, cell_column, cell_row, pass, failing_channels, passes, vals, upper_limit, lower_limit, reference, mask, "
        "range_high, range_low, config_hash FROM test_record JOIN limit_set ON limit_set.hash = test_record.limit_set "
        "ORDER BY local_seq");
    ASSERT_TRUE(rows.Ok()) << rows.Error();
    const auto stored = Stored(station->path);
    ASSERT_EQ(rows.Rows(), static_cast<int>(stored.size()));
    auto array = [](const auto& values) {
        std::string text = "{";
        for (std::size_t k = 0; k < values.size(); ++k)
            text += (k ? "," : "") + std::to_string(values[k]);
        return text + "}";
    };
    for (int n = 0; n < rows.Rows(); ++n) {
        const TestRecord& r = stored[static_cast<std::size_t>(n)];
        SCOPED_TRACE(r.localSeq);
        EXPECT_EQ(rows.Text(n, 0), r.recordUuid);
        EXPECT_EQ(rows.Text(n, 1), std::to_string(r.startMs));
        EXPECT_EQ(rows.Text(n, 2), std::to_string(r.endMs));
        EXPECT_EQ(rows.Text(n, 3), stationDb);
        EXPECT_EQ(rows.Text(n, 4), std::to_string(r.localSeq));
        EXPECT_EQ(rows.Text(n, 5), r.stationId);
        EXPECT_EQ(rows.Text(n, 6), r.boardKind);
        EXPECT_EQ(rows.Text(n, 7), r.boardIdentity);
        EXPECT_EQ(rows.Text(n, 8), std::to_string(r.page));
        EXPECT_EQ(rows.Text(n, 9), std::to_string(r.column));
        EXPECT_EQ(rows.Text(n, 10), std::to_string(r.row));
        EXPECT_EQ(rows.Text(n, 11), r.pass ? "t" : "f");
        EXPECT_EQ(rows.Text(n, 12), std::to_string(r.failingChannels));
        EXPECT_EQ(rows.Text(n, 13), std::to_string(r.passes));
        EXPECT_EQ(rows.Text(n, 14), array(r.values));
        EXPECT_EQ(rows.Text(n, 15), array(r.upperLimit));
        EXPECT_EQ(rows.Text(n, 16), array(r.lowerLimit));
        EXPECT_EQ(rows.Text(n, 17), array(r.reference));
        EXPECT_EQ(rows.Text(n, 18), array(r.mask));
        EXPECT_EQ(std::stod(rows.Text(n, 19)), r.rangeHigh);
        EXPECT_EQ(std::stod(rows.Text(n, 20)), r.rangeLow);
        EXPECT_EQ(rows.Text(n, 21), r.configHash);
    }
    // Limits repeated across records are stored once: two sets, and the one with its own range.
    EXPECT_EQ(Scalar("SELECT count(*) FROM limit_set"), 3);
    // The heartbeat names the board, the configuration and the backlog.
    ASSERT_TRUE(waitUntil([&] {
        return Scalar("SELECT count(*) FROM station_status WHERE station_db = $1 AND board_identity = 'id-0' AND "
                      "config_hash = 'cfg-0' AND backlog = 0 AND state = 'synced'",
                      {stationDb}) == 1;
    }, DEADLINE));
    station->forwarder->Stop();
    EXPECT_EQ(Scalar("SELECT count(*) FROM station_status WHERE state = 'stopped'"), 1);
}

TEST_F(LineTest, RolesLetStationsOnlyInsertAndWriteTheirOwnStatusAndReadersOnlySelect)
{
    auto station = MakeStation();
    Store(station->path, {MakeRecord(1)});
    station->forwarder->Start();
    ASSERT_TRUE(waitUntil([&] { return Synced(*station->forwarder, 1); }, DEADLINE));
    ASSERT_TRUE(waitUntil([&] { return Scalar("SELECT count(*) FROM station_status") == 1; }, DEADLINE));
    station->forwarder->Stop();
    const std::string stationDb = StationDb(station->path);

    pq::Connection stationB, reader;
    std::string error;
    ASSERT_TRUE(stationB.Open(cluster->ConnInfo(db, "station_b"), 10, &error)) << error;
    ASSERT_TRUE(reader.Open(cluster->ConnInfo(db, "line_reader"), 10, &error)) << error;
    struct Case {
        pq::Connection* as;
        const char* sql;
        bool allowed;
    };
    const Case cases[] = {
        {&stationB, "SELECT count(*) FROM test_record", false},
        {&stationB, "DELETE FROM test_record", false},
        {&stationB, "UPDATE test_record SET pass = false", false},
        {&stationB, "UPDATE station_status SET state = 'x'", false},
        {&stationB, "CREATE TABLE test_record_2030_01 PARTITION OF test_record FOR VALUES FROM ('2030-01-01') TO "
                    "('2030-02-01')", false},
        {&reader, "SELECT count(*) FROM test_record JOIN limit_set ON hash = limit_set", true},
        {&reader, "SELECT count(*) FROM station_status", true},
        {&reader, "DELETE FROM limit_set", false},
        {&reader, "SELECT line_ensure_partition(now())", false},
    };
    for (const Case& c : cases) {
        pq::Result r = c.as->Exec(c.sql);
        EXPECT_EQ(r.Ok(), c.allowed) << c.sql << ": " << r.Error();
    }
    // Another station's status row stays as it is.
    pq::Result r = stationB.Exec("SELECT line_heartbeat($1::uuid, 'x', 'synced', '', '', '', '', 0, NULL, 0)",
                                 {stationDb});
    ASSERT_TRUE(r.Ok()) << r.Error();
    EXPECT_EQ(r.Text(0, 0), "f");
    EXPECT_EQ(Scalar("SELECT count(*) FROM station_status WHERE station = 'station_a'"), 1);
}

TEST_F(LineTest, AnAbruptStopOfTheServerLosesNothingAndDuplicatesNothing)
{
    auto station = MakeStation("station_a", true);
    station->forwarder->Start();
    constexpr int BATCHES = 40, PER_BATCH = 25;
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        for (int b = 0; b < BATCHES; ++b) {
            std::vector<TestRecord> records;
            for (int k = 0; k < PER_BATCH; ++k)
                records.push_back(MakeRecord(b * PER_BATCH + k));
            Store(station->path, records);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        fed = true;
    });
    ASSERT_TRUE(waitUntil([&] { return station->forwarder->Status().forwarded > 100; }, DEADLINE));
    std::string error;
    admin.Close();
    ASSERT_TRUE(cluster->Stop("immediate", &error)) << error;
    ASSERT_TRUE(waitUntil([&] { return station->forwarder->Status().state == LineStatus::State::Unreachable; },
                          DEADLINE));
    ASSERT_TRUE(cluster->Start(&error)) << error;
    feeder.join();
    ASSERT_TRUE(fed);
    ASSERT_TRUE(waitUntil([&] { return Synced(*station->forwarder, BATCHES * PER_BATCH); }, DEADLINE));
    ASSERT_TRUE(admin.Open(cluster->ConnInfo(db), 10, &error)) << error;
    ExpectExactlyOnce(StationDb(station->path), BATCHES * PER_BATCH);
}

TEST_F(LineTest, AStationKilledBetweenTheLinesCommitAndItsMarkResendsWithoutDuplicates)
{
    Station station;
    std::vector<TestRecord> records;
    for (int i = 0; i < 50; ++i)
        records.push_back(MakeRecord(i));
    Store(station.path, records);
    std::atomic<bool> killed{false};
    LineOptions options = Options(station.path);
    options.afterLineCommit = [&] {
        killed = true;
        return false;
    };
    {
        LineForwarder dying(options);
        dying.Start();
        ASSERT_TRUE(waitUntil([&] { return killed.load(); }, DEADLINE));
    }
    const std::string stationDb = StationDb(station.path);
    EXPECT_EQ(Scalar("SELECT count(*) FROM test_record"), 50);
    {
        RecordStore store;
        RecordStore::Backlog backlog;
        ASSERT_TRUE(store.Open(station.path, true, nullptr) && store.GetBacklog(&backlog, nullptr));
        EXPECT_EQ(backlog.unsent, 50);
    }
    LineForwarder again(Options(station.path));
    again.Start();
    ASSERT_TRUE(waitUntil([&] { return Synced(again, 50); }, DEADLINE));
    ExpectExactlyOnce(stationDb, 50);
}

TEST_F(LineTest, ARecordTheLineRefusesIsQuarantinedWithItsReasonAndTheOthersArrive)
{
    struct Case {
        const char* name;
        void (*spoil)(TestRecord&);
        const char* reason;
    };
    const Case cases[] = {
        {"ends before it starts", [](TestRecord& r) { r.endMs = r.startMs - 1; }, "test_record_ends_after_start"},
        {"negative passes", [](TestRecord& r) { r.passes = -1; }, "test_record_passes_check"},
    };
    auto station = MakeStation();
    std::vector<TestRecord> records;
    for (int i = 0; i < 30; ++i)
        records.push_back(MakeRecord(i));
    cases[0].spoil(records[7]);
    cases[1].spoil(records[21]);
    Store(station->path, records);
    station->forwarder->Start();
    ASSERT_TRUE(waitUntil([&] { return Synced(*station->forwarder, 28); }, DEADLINE));
    EXPECT_EQ(station->forwarder->Status().quarantined, 2);
    EXPECT_EQ(Scalar("SELECT count(*) FROM test_record"), 28);
    RecordStore store;
    ASSERT_TRUE(store.Open(station->path, true, nullptr));
    for (const auto& [seq, c] : {std::pair{8, cases[0]}, std::pair{22, cases[1]}}) {
        std::string reason;
        ASSERT_TRUE(store.QuarantineReason(seq, &reason, nullptr));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
        EXPECT_EQ(Scalar("SELECT count(*) FROM test_record WHERE local_seq = $1", {std::to_string(seq)}), 0);
    }
}

TEST_F(LineTest, ThreeStationsForwardIntoOneLineAtOnce)
{
    const char* roles[] = {"station_a", "station_b", "station_c"};
    std::vector<std::unique_ptr<Station>> stations;
    for (const char* role : roles)
        stations.push_back(MakeStation(role));
    for (auto& s : stations)
        s->forwarder->Start();
    std::vector<std::thread> feeders;
    for (auto& s : stations)
        feeders.emplace_back([&s] {
            for (int b = 0; b < 10; ++b) {
                std::vector<TestRecord> records;
                for (int k = 0; k < 60; ++k)
                    records.push_back(MakeRecord(b * 60 + k));
                Store(s->path, records);
            }
        });
    for (auto& t : feeders)
        t.join();
    for (auto& s : stations)
        ASSERT_TRUE(waitUntil([&] { return Synced(*s->forwarder, 600); }, DEADLINE));
    for (auto& s : stations)
        ExpectExactlyOnce(StationDb(s->path), 600);
    ASSERT_TRUE(waitUntil([&] { return Scalar("SELECT count(DISTINCT station_role) FROM station_status") == 3; },
                          DEADLINE));
}

TEST_F(LineTest, AnUnreachableLineLetsRecordsPileUpSaysSoAndDrainsWhenItIsBack)
{
    std::string error;
    admin.Close();
    ASSERT_TRUE(cluster->Stop("fast", &error)) << error;
    auto station = MakeStation("station_a", true);
    std::vector<TestRecord> records;
    for (int i = 0; i < 300; ++i)
        records.push_back(MakeRecord(i));
    Store(station->path, records);
    station->forwarder->Start();
    ASSERT_TRUE(waitUntil([&] { return station->forwarder->Status().state == LineStatus::State::Unreachable; },
                          DEADLINE));
    Store(station->path, {MakeRecord(300)});
    EXPECT_FALSE(station->forwarder->Flush(std::chrono::seconds(10))) << "a flush waits in vain on a line that is down";
    ASSERT_TRUE(waitUntil([&] { return station->forwarder->Status().backlog == 301; }, DEADLINE));
    const LineStatus status = station->forwarder->Status();
    EXPECT_EQ(status.state, LineStatus::State::Unreachable);
    EXPECT_FALSE(status.reason.empty());
    EXPECT_EQ(status.oldestUnsentMs, records[0].startMs);

    ASSERT_TRUE(cluster->Start(&error)) << error;
    ASSERT_TRUE(waitUntil([&] { return Synced(*station->forwarder, 301); }, DEADLINE));
    EXPECT_EQ(station->forwarder->Status().reason, "") << "gone at the first contact";
    // A station closing right after a record: the flush sends it before the forwarder stops.
    Store(station->path, {MakeRecord(301)});
    EXPECT_TRUE(station->forwarder->Flush(DEADLINE));
    station->forwarder->Stop();
    ASSERT_TRUE(admin.Open(cluster->ConnInfo(db), 10, &error)) << error;
    ExpectExactlyOnce(StationDb(station->path), 302);
}

TEST_F(LineTest, AStoreWrittenBeforeTheOutboxIsMigratedAndForwarded)
{
    auto station = MakeStation();
    ASSERT_TRUE(WriteOldStore(station->path, {1'796'000'000'000, 1'796'000'001'000, 1'796'000'002'000}));
    station->forwarder->Start();
    ASSERT_TRUE(waitUntil([&] { return Synced(*station->forwarder, 3); }, DEADLINE));
    ExpectExactlyOnce(StationDb(station->path), 3);
    EXPECT_EQ(Scalar("SELECT count(*) FROM test_record WHERE station = 'old-st' AND vals[6] = 105"), 3);
}

TEST_F(LineTest, TheMigrateCommandIsIdempotentAndRefusesAPassword)
{
    std::string message;
    EXPECT_EQ(LineMigrateCommand(cluster->ConnInfo(db), &message), 0) << message;
    EXPECT_NE(message.find("0 applied"), std::string::npos) << message;
    EXPECT_EQ(Scalar("SELECT count(*) FROM schema_migrations"), static_cast<std::int64_t>(LineMigrations().size()));
    EXPECT_EQ(LineMigrateCommand(cluster->ConnInfo(db) + " password=secret", &message), 2);
    EXPECT_NE(LineMigrateCommand("host=127.0.0.1 port=" + PgCluster::FreePort() + " dbname=x", &message), 0);
}

TEST(LineSettings, TheLineIsReadFromTheStationFile)
{
    struct Case {
        const char* text;
        const char* conninfo;
        bool ok;
    };
    const Case cases[] = {
        {"", "", true},
        {"line = host=db1 dbname=line\r\n", "host=db1 dbname=line", true},
        {"; line=host=x\n[Station]\nLINE=host=db2\n", "host=db2", true},
        {"[other]\nline=host=x\n", "", true},
        {"line=host=db password=secret\n", "", false},
    };
    QTemporaryDir dir;
    const std::string path = dir.filePath("station.ini").toStdString();
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        std::string conninfo, error;
        EXPECT_EQ(ReadLineSetting(path, &conninfo, &error), c.ok) << c.text;
        EXPECT_EQ(conninfo, c.conninfo) << c.text;
    }
}

TEST(LineText, InvalidBytesBecomeEscapesAndValidTextPassesUnchanged)
{
    struct Case {
        std::string bytes;
        const char* text;
    };
    const Case cases[] = {
        {"ID-0042 中文 \\x41", "ID-0042 中文 \\x41"},
        {"\xFF\xFF\xFF\xFF", "\\xFF\\xFF\\xFF\\xFF"},                       // an erased id field
        {"\xD6\xD0\xCE\xC4-7", "\\xD6\\xD0\\xCE\\xC4-7"},                   // GBK
        {"ab\xE4\xB8", "ab\\xE4\\xB8"},                                     // cut short
        {"\xC0\x80", "\\xC0\\x80"},                                         // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                                // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},                       // past U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                           // U+1F600
        {std::string("a\0b", 3), "a\\x00b"},
        {"\xE4\xB8\xAD\xFF\xE6\x96\x87", "中\\xFF文"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LineText(c.bytes), c.text) << c.text;
}

TEST_F(LineTest, TextThatIsNotUtf8ArrivesEscapedInRecordsAndHeartbeat)
{
    auto station = MakeStation();
    std::vector<TestRecord> records = {MakeRecord(0), MakeRecord(1), MakeRecord(2)};
    records[0].boardIdentity = "\xFF\xFF\xFF\xFF";
    records[1].boardIdentity = "\xD6\xD0\xCE\xC4";
    records[1].stationId = "\xB9\xA4\xCE\xBB";
    records[2].configHash = "cfg-\xFE";
    Store(station->path, records);
    station->forwarder->SetBoard("classic", "\xFF\xFF\xFF\xFF");
    station->forwarder->SetConfigHash("\xC0");
    station->forwarder->Start();
    ASSERT_TRUE(waitUntil([&] { return Synced(*station->forwarder, 3); }, DEADLINE));
    EXPECT_EQ(station->forwarder->Status().quarantined, 0);
    EXPECT_EQ(Scalar("SELECT count(*) FROM test_record WHERE local_seq = 1 AND board_identity = '\\xFF\\xFF\\xFF\\xFF'"), 1);
    // 工位 in GBK: its last two bytes happen to be valid UTF-8 (λ) and stay as they are.
    EXPECT_EQ(Scalar("SELECT count(*) FROM test_record WHERE local_seq = 2 AND board_identity = '\\xD6\\xD0\\xCE\\xC4' "
                     "AND station = '\\xB9\\xA4λ'"), 1);
    EXPECT_EQ(Scalar("SELECT count(*) FROM test_record WHERE local_seq = 3 AND config_hash = 'cfg-\\xFE'"), 1);
    ASSERT_TRUE(waitUntil([&] {
        return Scalar("SELECT count(*) FROM station_status WHERE board_identity = '\\xFF\\xFF\\xFF\\xFF' AND "
                      "config_hash = '\\xC0'") == 1;
    }, DEADLINE));
    // The store keeps the bytes as the board gave them.
    EXPECT_EQ(Stored(station->path)[0].boardIdentity, "\xFF\xFF\xFF\xFF");
}

TEST_F(LineTest, AHeartbeatRefusedForItsDataStopsNoRecord)
{
    ASSERT_TRUE(admin.Exec("ALTER TABLE station_status ADD CONSTRAINT no_bad_board CHECK (board_kind <> 'bad')").Ok());
    auto station = MakeStation();
    station->forwarder->SetBoard("bad", "id-0");
    station->forwarder->Start();
    ASSERT_TRUE(waitUntil([&] { return station->forwarder->Status().state == LineStatus::State::Synced; }, DEADLINE));
    for (int i = 0; i < 3; ++i) {
        Store(station->path, {MakeRecord(i)});
        station->forwarder->Wake();
        ASSERT_TRUE(waitUntil([&] { return Synced(*station->forwarder, i + 1); }, DEADLINE)) << i;
    }
    ExpectExactlyOnce(StationDb(station->path), 3);
    EXPECT_EQ(Scalar("SELECT count(*) FROM station_status"), 0);
}

TEST(LineConnInfo, APasswordOrAMalformedStringIsRefusedWithoutQuotingIt)
{
    struct Case {
        const char* conninfo;
        const char* refusal; // empty: accepted
    };
    const Case cases[] = {
        {"host=db1 dbname=line user=station_042", ""},
        {"postgresql://station_042@db1/line", ""},
        {"host=db1 password=s3cr3t", "holds a password"},
        {"host=db1 PASSWORD=s3cr3t", "cannot be read"},
        {"postgresql://station_042:s3cr3t@db1/line", "holds a password"},
        {"postgresql://station_042:s3cr3t@db1/line?sslmode=require", "holds a password"},
        {"host=db1 password=s3cr3t tail-of-s3cr3t", "cannot be read"},
        {"host=db1 password='s3cr3t", "cannot be read"},
        {"postgresql://station_042:s3%zzcr3t@db1/line", "cannot be read"},
    };
    QTemporaryDir dir;
    const std::string ini = dir.filePath("station.ini").toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conninfo);
        const std::string refusal = pq::ConnInfoRefusal(c.conninfo);
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        EXPECT_EQ(refusal.empty(), *c.refusal == '\0');
        if (refusal.empty())
            continue;
        std::string message, error, conninfo;
        EXPECT_EQ(LineMigrateCommand(c.conninfo, &message), 2);
        std::ofstream(ini, std::ios::trunc) << "line=" << c.conninfo << "\n";
        EXPECT_FALSE(ReadLineSetting(ini, &conninfo, &error));
        pq::Connection conn;
        std::string openError; // a string that can be read goes no further here: no host to look up
        if (refusal.find("cannot be read") != std::string::npos) {
            EXPECT_FALSE(conn.Open(c.conninfo, 1, &openError));
        }
        for (const std::string& shown : {refusal, message, error, openError})
            EXPECT_EQ(shown.find("cr3t"), std::string::npos) << shown;
    }
}

// A table locked by another session: the station's statements give up after their timeouts, and
// closing cancels the one in flight instead of waiting for the lock.
TEST_F(LineTest, ALockedTableHoldsTheForwarderOnlyUntilItsTimeouts)
{
    struct Case {
        std::chrono::milliseconds lockTimeout, statementTimeout;
        const char* reason;
    };
    const Case cases[] = {
        {std::chrono::milliseconds(300), std::chrono::minutes(10), "lock timeout"},
        {std::chrono::milliseconds(0), std::chrono::milliseconds(300), "statement timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Station station;
        Store(station.path, {MakeRecord(0)});
        ASSERT_TRUE(admin.Exec("BEGIN").Ok());
        ASSERT_TRUE(admin.Exec("LOCK TABLE test_record IN ACCESS EXCLUSIVE MODE").Ok());
        LineOptions options = Options(station.path);
        options.lockTimeout = c.lockTimeout;
        options.statementTimeout = c.statementTimeout;
        options.firstRetry = options.maxRetry = std::chrono::hours(1); // one try while locked
        LineForwarder forwarder(options);
        forwarder.Start();
        ASSERT_TRUE(waitUntil([&] { return forwarder.Status().state == LineStatus::State::Unreachable; }, DEADLINE));
        EXPECT_NE(forwarder.Status().reason.find(c.reason), std::string::npos) << forwarder.Status().reason;
        EXPECT_EQ(forwarder.Status().backlog, 1);
        ASSERT_TRUE(admin.Exec("ROLLBACK").Ok());
        forwarder.Stop();
    }
}

TEST_F(LineTest, ClosingCancelsAStatementThatWaitsForALock)
{
    Station station;
    Store(station.path, {MakeRecord(0)});
    LineOptions options = Options(station.path);
    options.lockTimeout = options.statementTimeout = std::chrono::hours(1); // only the cancel ends the wait
    LineForwarder forwarder(options);
    pq::Connection locker; // after the forwarder: should the test fail, the lock goes first
    std::string error;
    ASSERT_TRUE(locker.Open(cluster->ConnInfo(db), 10, &error)) << error;
    ASSERT_TRUE(locker.Exec("BEGIN").Ok());
    ASSERT_TRUE(locker.Exec("LOCK TABLE test_record IN ACCESS EXCLUSIVE MODE").Ok());
    forwarder.Start();
    ASSERT_TRUE(waitUntil([&] {
        return Scalar("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'") == 1;
    }, DEADLINE));
    EXPECT_FALSE(forwarder.Flush(std::chrono::milliseconds(100)));
    auto closed = std::async(std::launch::async, [&] { forwarder.Abandon(); });
    const bool abandoned = closed.wait_for(DEADLINE) == std::future_status::ready;
    EXPECT_TRUE(abandoned) << "closing waited for the lock";
    EXPECT_EQ(Scalar("SELECT count(*) FROM pg_locks WHERE relation = 'test_record'::regclass AND granted"), 1)
        << "the lock was still held when closing was done";
    ASSERT_TRUE(locker.Exec("ROLLBACK").Ok());
    closed.wait();
    EXPECT_EQ(Scalar("SELECT count(*) FROM test_record"), 0);
    RecordStore store;
    RecordStore::Backlog backlog;
    ASSERT_TRUE(store.Open(station.path, true, nullptr) && store.GetBacklog(&backlog, nullptr));
    EXPECT_EQ(backlog.unsent, 1) << "the record waits in the outbox";
}

// The line took the batch, the store cannot mark it: the batch is not sent again and again, and
// the status says why.
TEST_F(LineTest, AStoreThatCannotTakeTheMarksHoldsTheOutboxBack)
{
    Station station;
    Store(station.path, {MakeRecord(0), MakeRecord(1)});
    std::atomic<int> commits{0};
    LineOptions options = Options(station.path);
    options.firstRetry = options.maxRetry = std::chrono::hours(1);
    options.afterLineCommit = [&] {
        // As a full disk would: the outbox can no longer be written.
        if (++commits == 1) {
            EXPECT_TRUE(StoreSql(station.path,
                                 "CREATE TRIGGER disk_full BEFORE DELETE ON outbox BEGIN SELECT RAISE(ABORT, 'database or "
                                 "disk is full'); END"));
        }
        return true;
    };
    {
        LineForwarder forwarder(options);
        forwarder.Start();
        ASSERT_TRUE(waitUntil([&] { return forwarder.Status().state == LineStatus::State::StoreUnwritable; },
                              DEADLINE));
        EXPECT_NE(forwarder.Status().reason.find("disk is full"), std::string::npos) << forwarder.Status().reason;
        EXPECT_FALSE(forwarder.Flush(DEADLINE));
        // Each new record is a look at the outbox; none of them sends the batch again.
        for (int i = 2; i < 5; ++i) {
            Store(station.path, {MakeRecord(i)});
            forwarder.Wake();
            ASSERT_TRUE(waitUntil([&] { return forwarder.Status().backlog == i + 1; }, DEADLINE));
        }
        EXPECT_EQ(commits, 1);
        EXPECT_EQ(forwarder.Status().state, LineStatus::State::StoreUnwritable);
    }
    ASSERT_TRUE(StoreSql(station.path, "DROP TRIGGER disk_full"));
    LineForwarder again(Options(station.path));
    again.Start();
    ASSERT_TRUE(waitUntil([&] { return Synced(again, 5); }, DEADLINE));
    ExpectExactlyOnce(StationDb(station.path), 5);
}

// A record refused once is tried again when the line may have changed: at every start, and at
// once when the store asks for it (as --line-migrate does); the reason is that of its last try.
TEST_F(LineTest, QuarantinedRecordsAreTriedAgainAtStartAndWhenAsked)
{
    auto spoil = [&](const std::string& name, const std::string& check) {
        return admin.Exec(("ALTER TABLE test_record ADD CONSTRAINT " + name + " CHECK (" + check + ")").c_str()).Ok();
    };
    auto mend = [&](const std::string& name) {
        return admin.Exec(("ALTER TABLE test_record DROP CONSTRAINT " + name).c_str()).Ok();
    };
    auto quarantined = [](const LineForwarder& f, std::int64_t n, const char* reason) {
        const LineStatus s = f.Status();
        return s.backlog == 0 && s.quarantined == n && s.quarantineReason.find(reason) != std::string::npos;
    };
    Station station;
    std::vector<TestRecord> records;
    for (int i = 0; i < 10; ++i)
        records.push_back(MakeRecord(i));
    Store(station.path, records);
    ASSERT_TRUE(spoil("spoil_1", "passes <> 3"));
    {
        LineForwarder first(Options(station.path));
        first.Start();
        ASSERT_TRUE(waitUntil([&] { return quarantined(first, 1, "spoil_1"); }, DEADLINE));
    }
    ASSERT_TRUE(mend("spoil_1"));
    ASSERT_TRUE(spoil("spoil_2", "passes <> 3 OR page <> 4"));
    {
        LineForwarder second(Options(station.path));
        second.Start(); // tried again, refused again, with the new reason
        ASSERT_TRUE(waitUntil([&] { return quarantined(second, 1, "spoil_2"); }, DEADLINE));
        EXPECT_EQ(Scalar("SELECT count(*) FROM test_record"), 9);
    }
    ASSERT_TRUE(mend("spoil_2"));
    {
        LineForwarder third(Options(station.path));
        third.Start();
        ASSERT_TRUE(waitUntil([&] { return Synced(third, 1) && third.Status().quarantined == 0; }, DEADLINE));
        ExpectExactlyOnce(StationDb(station.path), 10);

        // Refused while running, then the line is fixed and the store asks for a retry.
        ASSERT_TRUE(spoil("spoil_3", "cell_column <> 5 OR cell_row <> 3")); // record 13 only
        Store(station.path, {MakeRecord(13)});
        third.Wake();
        ASSERT_TRUE(waitUntil([&] { return quarantined(third, 1, "spoil_3"); }, DEADLINE));
        ASSERT_TRUE(mend("spoil_3"));
        RecordStore store;
        ASSERT_TRUE(store.Open(station.path, false, nullptr, 30000));
        ASSERT_TRUE(store.RequestQuarantineRetry(nullptr));
        ASSERT_TRUE(waitUntil([&] { return third.Status().quarantined == 0; }, DEADLINE));
        ExpectExactlyOnce(StationDb(station.path), 11);
    }
}

// A store file copied to another place (another PC, or another path) takes an identity of its
// own for what it records there: the records it brought keep theirs and arrive once.
TEST_F(LineTest, ACopiedStoreForwardsItsNewRecordsUnderANewIdentity)
{
    auto first = MakeStation();
    std::vector<TestRecord> records;
    for (int i = 0; i < 4; ++i)
        records.push_back(MakeRecord(i));
    Store(first->path, {records[0], records[1]});
    first->forwarder->Start();
    ASSERT_TRUE(waitUntil([&] { return Synced(*first->forwarder, 2); }, DEADLINE));
    first->forwarder->Stop();
    Store(first->path, {records[2]}); // unsent when the copy is made
    const std::string firstDb = StationDb(first->path);

    QTemporaryDir copyDir;
    const std::string copy = copyDir.filePath("records.sqlite").toStdString();
    std::filesystem::copy_file(first->path, copy);
    const std::string copyDb = StationDb(copy);
    EXPECT_NE(copyDb, firstDb);
    EXPECT_EQ(StationDb(copy), copyDb) << "taken once";
    EXPECT_EQ(StationDb(first->path), firstDb) << "the original keeps its own";

    Store(copy, {records[3]});
    LineForwarder second(Options(copy, "station_b"));
    second.Start();
    ASSERT_TRUE(waitUntil([&] { return Synced(second, 2); }, DEADLINE));
    // The record the copy brought unsent goes once under the first station's identity.
    ExpectExactlyOnce(firstDb, 3);
    EXPECT_EQ(Scalar("SELECT count(*) FROM test_record WHERE station_db = $1 AND local_seq = 4", {copyDb}), 1);
    ASSERT_TRUE(waitUntil([&] {
        return Scalar("SELECT count(*) FROM station_status WHERE station_db = $1 AND station_role = 'station_b'",
                      {copyDb}) == 1;
    }, DEADLINE));
    // The first station goes on under its own identity, and its next record takes number 4 there.
    first->forwarder->Start();
    Store(first->path, {MakeRecord(4)});
    first->forwarder->Wake();
    ASSERT_TRUE(waitUntil([&] { return Synced(*first->forwarder, 2); }, DEADLINE));
    ExpectExactlyOnce(firstDb, 4);
}
