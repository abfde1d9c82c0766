// The forwarder against what goes wrong on a station's floor: text that is not UTF-8, connection
// strings with a password, a locked table, a full disk, a line that refused records, a copied store.
#include "line_fixture.h"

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
        // The health view learns the reason from the station, beside its heartbeat.
        EXPECT_TRUE(waitUntil([&] {
            return Scalar("SELECT count(*) FROM station_status WHERE quarantine_reason LIKE '%spoil_2%'") == 1;
        }, DEADLINE));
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
    // Its own record goes under its new identity; the one it brought belongs to the first station's
    // log-in, so the line refuses that one alone, and it waits in the copy's quarantine.
    ASSERT_TRUE(waitUntil([&] {
        const LineStatus s = second.Status();
        return s.state == LineStatus::State::Synced && s.backlog == 0 && s.forwarded >= 1 && s.quarantined == 1;
    }, DEADLINE));
    EXPECT_EQ(Scalar("SELECT count(*) FROM test_record WHERE station_db = $1 AND local_seq = 4", {copyDb}), 1);
    EXPECT_EQ(Scalar("SELECT count(*) FROM test_record WHERE station_db = $1 AND local_seq = 3", {firstDb}), 0);
    ASSERT_TRUE(waitUntil([&] {
        return Scalar("SELECT count(*) FROM station_status WHERE station_db = $1 AND station_role = 'station_b'",
                      {copyDb}) == 1;
    }, DEADLINE));
    // The first station sends the record the copy could not, and goes on under its own identity:
    // its next record takes number 4 there.
    first->forwarder->Start();
    Store(first->path, {MakeRecord(4)});
    first->forwarder->Wake();
    ASSERT_TRUE(waitUntil([&] { return Synced(*first->forwarder, 2); }, DEADLINE));
    ExpectExactlyOnce(firstDb, 4);
}
