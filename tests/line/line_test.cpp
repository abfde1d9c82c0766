/*
 * Integration tests that run a station's forwarder against a live PostgreSQL line: records are put
 * in the station's local store with Store, the forwarder is started, and each test polls with
 * waitUntil until Synced reports the expected count. Only then does the test query the line
 * through admin or Scalar. The cluster is shared by the whole program through the global
 * environment below. The tests check that fields arrive exactly as stored, the heartbeat row in
 * station_status, what each role may do, crashes of the server or of the station, quarantine of
 * refused records, several stations at once, an unreachable line, old stores, the migrate command
 * and how the station file names the line.
 */
#include "line_fixture.h"

namespace {
// Registering at namespace scope lets gtest run the environment's SetUp before the first test.
// SetUp stores the new PgCluster in `cluster` through the reference it holds, and TearDown deletes
// it after the last test.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PgClusterEnvironment(cluster));
} // namespace

TEST_F(LineTest, RecordsOfEveryBoardKindArriveFieldByField)
{
    auto station = MakeStation();
    std::vector<TestRecord> records;
    int i = 0;
    // Four board kinds with three records each give the 12 records that Synced waits for below; i
    // numbers them 0 to 11 across the kinds.
    for (const char* kind : {"one-to-one", "smart-master", "offline-master", "classic"})
        for (int k = 0; k < 3; ++k)
            records.push_back(MakeRecord(i++, kind));
    // One identity holds an apostrophe, double quotes, braces, a backslash and non-ASCII text, all
    // of which must come back byte for byte.
    records[1].boardIdentity = "it's \"quoted\", {braced} \\ and 中文";
    // Extreme values: every channel at the uint16 maximum, and every failing-channel bit set, so
    // the column must give back 4294967295.
    records[2].values.fill(65535);
    records[2].failingChannels = 0xFFFFFFFFu;
    // A very large double and one with a long shortest form; both are compared after stod further
    // down, so only an exact round trip passes.
    records[3].rangeHigh = 1e300;
    records[3].rangeLow = -0.30000000000000004;
    Store(station->path, records);
    // Board and configuration hash are set before Start, so that the heartbeat checked further
    // down names them.
    station->forwarder->SetBoard("classic", "id-0");
    station->forwarder->SetConfigHash("cfg-0");
    station->forwarder->Start();
    ASSERT_TRUE(waitUntil([&] { return Synced(*station->forwarder, 12); }, DEADLINE));

    const std::string stationDb = StationDb(station->path);
    // Start and end times come back as epoch milliseconds cast to bigint so they compare as
    // integers with startMs and endMs. The JOIN brings in the limits and ranges kept in limit_set,
    // and ORDER BY local_seq lets row n be compared with stored[n].
    pq::Result rows = admin.Exec(
        "SELECT record_uuid, (extract(epoch FROM started_at) * 1000)::bigint, "
        "(extract(epoch FROM ended_at) * 1000)::bigint, station_db, local_seq, station, board_kind, board_identity, "
        "page, cell_column, cell_row, pass, failing_channels, passes, vals, upper_limit, lower_limit, reference, mask, "
        "range_high, range_low, config_hash FROM test_record JOIN limit_set ON limit_set.hash = test_record.limit_set "
        "ORDER BY local_seq");
    ASSERT_TRUE(rows.Ok()) << rows.Error();
    const auto stored = Stored(station->path);
    ASSERT_EQ(rows.Rows(), static_cast<int>(stored.size()));
    // Formats an array as PostgreSQL prints an integer array in text, e.g. values 1, 2, 3 give
    // {1,2,3}, with no spaces.
    auto array = [](const auto& values) {
        std::string text = "{";
        for (std::size_t k = 0; k < values.size(); ++k)
            text += (k ? "," : "") + std::to_string(values[k]);
        return text + "}";
    };
    for (int n = 0; n < rows.Rows(); ++n) {
        const TestRecord& r = stored[static_cast<std::size_t>(n)];
        // Failures name the record's local_seq, so a mismatch can be traced to one record.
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
        // PostgreSQL gives booleans in text form as t or f.
        EXPECT_EQ(rows.Text(n, 11), r.pass ? "t" : "f");
        EXPECT_EQ(rows.Text(n, 12), std::to_string(r.failingChannels));
        EXPECT_EQ(rows.Text(n, 13), std::to_string(r.passes));
        EXPECT_EQ(rows.Text(n, 14), array(r.values));
        EXPECT_EQ(rows.Text(n, 15), array(r.upperLimit));
        EXPECT_EQ(rows.Text(n, 16), array(r.lowerLimit));
        EXPECT_EQ(rows.Text(n, 17), array(r.reference));
        EXPECT_EQ(rows.Text(n, 18), array(r.mask));
        // Doubles are compared as numbers, because the server's text form need not match what
        // std::to_string prints.
        EXPECT_EQ(std::stod(rows.Text(n, 19)), r.rangeHigh);
        EXPECT_EQ(std::stod(rows.Text(n, 20)), r.rangeLow);
        EXPECT_EQ(rows.Text(n, 21), r.configHash);
    }
    // Limits repeated across records are stored once: two sets, and the one with its own range.
    EXPECT_EQ(Scalar("SELECT count(*) FROM limit_set"), 3);
    // The heartbeat names the board, the configuration and the backlog, and carries the station's
    // clock: the same machine's, so no offset to speak of.
    ASSERT_TRUE(waitUntil([&] {
        // This check is polled because the status row may lag behind the records. The row must
        // match the station's database, its board, its configuration, an empty backlog and the
        // synced state all at once.
        return Scalar("SELECT count(*) FROM station_status WHERE station_db = $1 AND board_identity = 'id-0' AND "
                      "config_hash = 'cfg-0' AND backlog = 0 AND state = 'synced' AND abs(clock_offset_s) < 60",
                      {stationDb}) == 1;
    }, DEADLINE));
    // Stopping the forwarder must leave a final state of stopped on the single status row.
    station->forwarder->Stop();
    EXPECT_EQ(Scalar("SELECT count(*) FROM station_status WHERE state = 'stopped'"), 1);
}

// A line whose schema predates the heartbeat with the station's clock still gets the heartbeat.
TEST_F(LineTest, AHeartbeatReachesALineThatTakesNoClock)
{
    // Only the eleven-argument overload is dropped. The ten-argument form stays callable, as the
    // roles test shows, so the forwarder has to fall back to it, and the row is then left with no
    // clock offset.
    ASSERT_TRUE(admin.Exec("DROP FUNCTION line_heartbeat(uuid, text, text, text, text, text, text, bigint,"
                           " timestamptz, bigint, timestamptz)").Ok());
    auto station = MakeStation();
    Store(station->path, {MakeRecord(1)});
    station->forwarder->Start();
    ASSERT_TRUE(waitUntil([&] { return Synced(*station->forwarder, 1); }, DEADLINE));
    ASSERT_TRUE(waitUntil([&] {
        return Scalar("SELECT count(*) FROM station_status WHERE state = 'synced' AND clock_offset_s IS NULL") == 1;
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
    // The test also waits for station_a's status row, so that the row exists before station_b
    // tries to write it.
    ASSERT_TRUE(waitUntil([&] { return Scalar("SELECT count(*) FROM station_status") == 1; }, DEADLINE));
    station->forwarder->Stop();
    const std::string stationDb = StationDb(station->path);

    // These connect under the log-in roles that CreateLineDatabase made: station_b is a station
    // role, line_reader a reader.
    pq::Connection stationB, reader;
    std::string error;
    ASSERT_TRUE(stationB.Open(cluster->ConnInfo(db, "station_b"), 10, &error)) << error;
    ASSERT_TRUE(reader.Open(cluster->ConnInfo(db, "line_reader"), 10, &error)) << error;
    struct Case {
        pq::Connection* as;
        const char* sql;
        bool allowed;
    };
    // Each case runs under one role and says whether the server must accept it. Stations may not
    // read, delete, update or create partitions. The reader may select but may not delete or call
    // the partition function.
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
        // Only success against refusal is compared; the server's error is printed to show why an
        // outcome differed.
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
    // 40 batches of 25 give 1000 records, fed every 10 ms so that the server goes down while
    // records are still arriving.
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
    // Waiting until more than 100 records are forwarded makes the stop land in the middle of the
    // stream.
    ASSERT_TRUE(waitUntil([&] { return station->forwarder->Status().forwarded > 100; }, DEADLINE));
    std::string error;
    // admin is closed before the stop so it holds no connection to a server that is gone; it is
    // opened again once the server is back.
    admin.Close();
    // Immediate mode aborts without a clean shutdown, so the server must recover on the next
    // Start.
    ASSERT_TRUE(cluster->Stop("immediate", &error)) << error;
    ASSERT_TRUE(waitUntil([&] { return station->forwarder->Status().state == LineStatus::State::Unreachable; },
                          DEADLINE));
    ASSERT_TRUE(cluster->Start(&error)) << error;
    feeder.join();
    ASSERT_TRUE(fed);
    ASSERT_TRUE(waitUntil([&] { return Synced(*station->forwarder, BATCHES * PER_BATCH); }, DEADLINE));
    ASSERT_TRUE(admin.Open(cluster->ConnInfo(db), 10, &error)) << error;
    // All 1000 records must be on the line once each, none lost to the crash and none sent twice
    // by the resend.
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
    // Returning false from this hook after the line's commit leaves the records committed on the
    // line but unmarked in the local store, as a station killed at that moment would.
    options.afterLineCommit = [&] {
        killed = true;
        return false;
    };
    {
        // The scope destroys the forwarder once the hook has run, before anything is checked.
        LineForwarder dying(options);
        dying.Start();
        ASSERT_TRUE(waitUntil([&] { return killed.load(); }, DEADLINE));
    }
    const std::string stationDb = StationDb(station.path);
    EXPECT_EQ(Scalar("SELECT count(*) FROM test_record"), 50);
    {
        RecordStore store;
        RecordStore::Backlog backlog;
        // The store is opened again for reading only; all 50 records are still unsent locally
        // although the line already holds them.
        ASSERT_TRUE(store.Open(station.path, true, nullptr) && store.GetBacklog(&backlog, nullptr));
        EXPECT_EQ(backlog.unsent, 50);
    }
    // A fresh forwarder resends all 50; the line must still hold each record exactly once.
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
    // Each case spoils a record so that it breaks one named check on the line, and the quarantine
    // reason must contain that check's name.
    const Case cases[] = {
        {"ends before it starts", [](TestRecord& r) { r.endMs = r.startMs - 1; }, "test_record_ends_after_start"},
        {"negative passes", [](TestRecord& r) { r.passes = -1; }, "test_record_passes_check"},
    };
    auto station = MakeStation();
    std::vector<TestRecord> records;
    for (int i = 0; i < 30; ++i)
        records.push_back(MakeRecord(i));
    // local_seq counts from 1, so records[7] and records[21] are stored as 8 and 22, the numbers
    // looked up further down.
    cases[0].spoil(records[7]);
    cases[1].spoil(records[21]);
    Store(station->path, records);
    station->forwarder->Start();
    // 30 records minus the 2 refused ones leaves 28 on the line.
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
    // Each of the three roles must leave its own status row.
    ASSERT_TRUE(waitUntil([&] { return Scalar("SELECT count(DISTINCT station_role) FROM station_status") == 3; },
                          DEADLINE));
}

TEST_F(LineTest, AnUnreachableLineLetsRecordsPileUpSaysSoAndDrainsWhenItIsBack)
{
    std::string error;
    // The server is stopped before the station starts, so the forwarder's first contact already
    // fails.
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
    // One more record makes 301, stored while the line is known to be down.
    Store(station->path, {MakeRecord(300)});
    EXPECT_FALSE(station->forwarder->Flush(std::chrono::seconds(10))) << "a flush waits in vain on a line that is down";
    // The backlog counts every unsent record, the 300 plus the one just added.
    ASSERT_TRUE(waitUntil([&] { return station->forwarder->Status().backlog == 301; }, DEADLINE));
    const LineStatus status = station->forwarder->Status();
    EXPECT_EQ(status.state, LineStatus::State::Unreachable);
    EXPECT_FALSE(status.reason.empty());
    // The oldest unsent record is the first one stored, so its start time is reported.
    EXPECT_EQ(status.oldestUnsentMs, records[0].startMs);

    ASSERT_TRUE(cluster->Start(&error)) << error;
    ASSERT_TRUE(waitUntil([&] { return Synced(*station->forwarder, 301); }, DEADLINE));
    EXPECT_EQ(station->forwarder->Status().reason, "") << "gone at the first contact";
    // A station closing right after a record: the flush sends it before the forwarder stops.
    Store(station->path, {MakeRecord(301)});
    // With the line back, the flush must return true once the last record is sent, so Stop loses
    // nothing.
    EXPECT_TRUE(station->forwarder->Flush(DEADLINE));
    station->forwarder->Stop();
    ASSERT_TRUE(admin.Open(cluster->ConnInfo(db), 10, &error)) << error;
    // 300 + 1 + 1 records, each exactly once.
    ExpectExactlyOnce(StationDb(station->path), 302);
}

TEST_F(LineTest, AStoreWrittenBeforeTheOutboxIsMigratedAndForwarded)
{
    auto station = MakeStation();
    // Three old records whose start times are given in milliseconds.
    ASSERT_TRUE(WriteOldStore(station->path, {1'796'000'000'000, 1'796'000'001'000, 1'796'000'002'000}));
    station->forwarder->Start();
    ASSERT_TRUE(waitUntil([&] { return Synced(*station->forwarder, 3); }, DEADLINE));
    ExpectExactlyOnce(StationDb(station->path), 3);
    // PostgreSQL arrays count from 1, so vals[6] is values[5], which the old store sets to 105
    // (see the record store test).
    EXPECT_EQ(Scalar("SELECT count(*) FROM test_record WHERE station = 'old-st' AND vals[6] = 105"), 3);
}

TEST_F(LineTest, TheMigrateCommandIsIdempotentAndRefusesAPassword)
{
    std::string message;
    // The fixture's database is already migrated, so running the command again must apply nothing.
    EXPECT_EQ(LineMigrateCommand(cluster->ConnInfo(db), &message), 0) << message;
    EXPECT_NE(message.find("0 applied"), std::string::npos) << message;
    EXPECT_EQ(Scalar("SELECT count(*) FROM schema_migrations"), static_cast<std::int64_t>(LineMigrations().size()));
    // A password in the connection string is refused with exit code 2.
    EXPECT_EQ(LineMigrateCommand(cluster->ConnInfo(db) + " password=secret", &message), 2);
    // FreePort's port was bound and then released, so no server listens there and the command must
    // fail.
    EXPECT_NE(LineMigrateCommand("host=127.0.0.1 port=" + PgCluster::FreePort() + " dbname=x", &message), 0);
}

TEST(LineSettings, TheLineIsReadFromTheStationFile)
{
    struct Case {
        const char* text;
        const char* conninfo;
        bool ok;
    };
    // Cases: an empty file is accepted and names no line; spaces around = and a CRLF ending are
    // trimmed; a line starting with ; is skipped and the key is matched in any case under
    // [Station]; a key under another section is ignored; a password is refused.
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
        // Binary mode keeps the CRLF bytes as written, and trunc makes each case replace the one
        // before.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        std::string conninfo, error;
        EXPECT_EQ(ReadLineSetting(path, &conninfo, &error), c.ok) << c.text;
        EXPECT_EQ(conninfo, c.conninfo) << c.text;
    }
}

