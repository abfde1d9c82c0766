// The views answer from rollups plus the records not yet added plus raw edges; here every answer
// is checked against the same figure worked out from the raw records alone, over records that came
// in batches (moving ranges across them), late, twice, one at a time, with a gap, ahead of the
// clock, while the job is behind and after it caught up, and over ranges whose edges cut buckets.
#include "line_api.h"
#include "line_config.h"
#include "line_rollup.h"
#include "line_schema.h"
#include "line_sql.h"
#include "pg_cluster_environment.h"
#include "test_record.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

using nlohmann::json;

namespace {
PgCluster* cluster = nullptr;

// Registered during static initialization, and gtest runs a global environment's SetUp before the
// first test.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PgClusterEnvironment(cluster));

constexpr const char* BASE = "2026-03-01T00:00:00Z";

// Records seq first..last of a station, one every 433 s from BASE plus `offsetS`; every ninth
// fails on two channels, S2 changes limits from its 150th record. Stamped: they arrived 2 s after
// their start, every 50th of S3 10 minutes before it (its clock runs ahead); otherwise the line
// stamps them as they come.
std::string BatchSql(bool stamped)
{
    // Two variants exist: the stamped one adds received_at and its value at matching positions,
    // and the other leaves the column out of the insert. Record seq starts seq * 433 + $4 seconds
    // after the base time, so with offset 0, seq 1 starts at 433 s. Every ninth record fails; seq
    // 9, for example, has bits 9 and 27 set. The uuid is an md5 of station and seq, so a batch
    // sent again repeats its uuids, and ON CONFLICT DO NOTHING makes it add nothing.
    return std::string(R"SQL(
INSERT INTO test_record (record_uuid, started_at, ended_at, station_db, local_seq, station, board_kind,
                         board_identity, page, cell_column, cell_row, pass, failing_channels, passes, vals,
                         limit_set, config_hash)SQL") + (stamped ? ", received_at" : "") + R"SQL()
SELECT md5($1 || seq)::uuid, t, t + interval '1 s', md5($1)::uuid, seq, $1, CASE WHEN $1 = 'S3' THEN 'ST' ELSE 'MT' END,
       'B', 1 + seq % 2, seq % 3, seq % 2, seq % 9 <> 0,
       CASE WHEN seq % 9 = 0 THEN (1::bigint << (seq % 32)) | (1::bigint << ((seq * 3) % 32)) ELSE 0 END, 1,
       ARRAY(SELECT (100 + 10 * sin(seq * 1.7 + ch) + seq % 5 + ch / 3.0)::real FROM generate_series(1, 32) ch),
       decode(repeat(CASE WHEN $1 = 'S2' AND seq >= 150 THEN 'bb' ELSE 'aa' END, 32), 'hex'), 'c1')SQL" +
           (stamped ? ", CASE WHEN $1 = 'S3' AND seq % 50 = 0 THEN t - interval '10 minutes' ELSE t + interval '2 s' END"
                    : "") +
           R"SQL(
FROM generate_series($2::int, $3::int) seq,
     LATERAL (SELECT timestamptz '2026-03-01T00:00:00Z' + ((seq * 433 + $4::int) * interval '1 s') AS t) x
ON CONFLICT DO NOTHING)SQL";
}

// Creates the partition for the batches and the two limit sets whose keys BatchSql writes, the
// second with wider limits. ON CONFLICT lets this run again on a database already set up.
const char* const SETUP = R"SQL(
SELECT line_ensure_partition('2026-03-01T00:00:00Z');
INSERT INTO limit_set VALUES
  (decode(repeat('aa', 32), 'hex'), array_fill(120::real, ARRAY[32]), array_fill(85::real, ARRAY[32]),
   array_fill(100::real, ARRAY[32]), array_fill(1::smallint, ARRAY[32]), 200, 0),
  (decode(repeat('bb', 32), 'hex'), array_fill(125::real, ARRAY[32]), array_fill(80::real, ARRAY[32]),
   array_fill(100::real, ARRAY[32]), array_fill(1::smallint, ARRAY[32]), 200, 0)
ON CONFLICT DO NOTHING)SQL";

// As forwarded: stamped by the line.
void Batch(pq::Connection& c, const std::string& station, int first, int last, int offsetS = 0, bool stamped = false)
{
    // Each SQL text is built once per process; the numbers are passed as text parameters.
    static const std::string stampedSql = BatchSql(true), forwardedSql = BatchSql(false);
    const pq::Result r = c.Exec((stamped ? stampedSql : forwardedSql).c_str(),
                                {station, std::to_string(first), std::to_string(last), std::to_string(offsetS)});
    ASSERT_TRUE(r.Ok()) << r.Error();
}

// With their own arrival times, as the owner may insert them; the rollups are then built again.
void Seed(pq::Connection& owner)
{
    ASSERT_TRUE(owner.Exec(SETUP).Ok());
    // S1 in batches of 40 in time order.
    for (int first = 1; first <= 300; first += 40)
        Batch(owner, "S1", first, std::min(300, first + 39), 0, true);
    // S2 likewise, but 100..119 come last, after their successors.
    Batch(owner, "S2", 1, 99, 91, true);
    // The last batch, 280..319, runs past 300; only S1's loop is capped.
    for (int first = 120; first <= 280; first += 40)
        Batch(owner, "S2", first, first + 39, 91, true);
    Batch(owner, "S2", 100, 119, 91, true);
    // Sent a second time, it adds nothing, since those uuids already exist.
    Batch(owner, "S2", 100, 119, 91, true);
    // S3 one record at a time for a while, a batch sent twice, and 77 never sent.
    for (int seq = 1; seq <= 30; ++seq)
        Batch(owner, "S3", seq, seq, 200, true);
    Batch(owner, "S3", 31, 76, 200, true);
    // The same 46 records again; none may be counted twice.
    Batch(owner, "S3", 31, 76, 200, true);
    // 77 is skipped, leaving a one-record gap that the health view must report.
    Batch(owner, "S3", 78, 250, 200, true);
}

void CatchUp(pq::Connection& owner)
{
    LineRollupSteps steps;
    std::string error;
    // On failure the assertion returns from CatchUp only, and the caller keeps running.
    ASSERT_TRUE(steps.CatchUp(owner, &error)) << error;
}

// Caught up, the sums hold every record, each once.
void ExpectAllAdded(pq::Connection& owner)
{
    // Each rollup table's sum of records must equal the raw row count. A sum above it means a
    // record was added twice; a sum below it means one was missed.
    const pq::Result r = owner.Exec("SELECT (SELECT sum(records) FROM line_count_q), (SELECT sum(records) FROM line_stats_d),"
                                    " (SELECT sum(records) FROM line_cells_h), (SELECT sum(records) FROM line_seq_d),"
                                    " (SELECT count(*) FROM test_record)");
    ASSERT_TRUE(r.Ok()) << r.Error();
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(r.Text(0, c), r.Text(0, 4)) << "column " << c;
}

// The raw figures, as the views computed them before the rollups.
const char* const RANGE = " started_at >= to_timestamp($1::float8 / 1000) AND started_at < to_timestamp($2::float8 / 1000)"
                          " AND ($3::text IS NULL OR station = $3::text) ";
// Moving local time back by the first shift's start puts each record on its production day and
// gives its minutes into that day. width_bucket over the offsets in $6 then numbers the shift from
// 1. With UTC shifts at 06:00, 14:00 and 22:00 the offsets are {0,480,960}: a record at 15:00 is
// 540 minutes in, so shift 2, and one at 03:00 is 1260 minutes into the previous day, so shift 3.
const std::string RAW_YIELD =
    "SELECT station, to_char(s, 'YYYY-MM-DD'), width_bucket((extract(hour FROM s) * 60 + extract(minute FROM s))::int,"
    " $6::int[]), count(*), count(*) FILTER (WHERE pass) FROM (SELECT station, pass, ((started_at AT TIME ZONE $4)"
    " - make_interval(mins => $5::int)) AS s FROM test_record WHERE" + std::string(RANGE) +
    ") r GROUP BY 1, 2, 3 ORDER BY 1, 2, 3";
// Each failing record is crossed with all 32 channels and kept once per set bit. The order, most
// failures first and then channel number, is the order in which the view is checked.
const std::string RAW_PARETO = "SELECT ch, count(*) FROM test_record CROSS JOIN generate_series(0, 31) ch WHERE" +
                               std::string(RANGE) + " AND NOT pass AND (failing_channels >> ch) & 1 = 1"
                               " GROUP BY ch ORDER BY 2 DESC, 1";
const std::string RAW_TOTALS = "SELECT count(*), count(*) FILTER (WHERE NOT pass) FROM test_record WHERE" + std::string(RANGE);
const std::string RAW_CELLS = "SELECT page, cell_column, cell_row, count(*), count(*) FILTER (WHERE NOT pass)"
                              " FROM test_record WHERE" + std::string(RANGE) + " GROUP BY 1, 2, 3 ORDER BY 1, 2, 3";
// lag gives each record its station's previous values in start order. unnest pads the first
// record's missing prev with NULLs, so its moving range is NULL and avg skips it, while count and
// the mean still include it. ch - 1 turns the 1-based ordinality into a channel counted from 0.
// The last column is true when the station used more than one limit set in range, as S2 does
// across seq 150.
const std::string RAW_CAPABILITY =
    "WITH r AS (SELECT station, vals, lag(vals) OVER (PARTITION BY station ORDER BY started_at) AS prev"
    " FROM test_record WHERE" + std::string(RANGE) + "),"
    " v AS (SELECT r.station, u.ch, u.x::float8 AS x, abs(u.x::float8 - u.p::float8) AS mr FROM r"
    " CROSS JOIN LATERAL unnest(r.vals, r.prev) WITH ORDINALITY AS u(x, p, ch))"
    " SELECT station, ch - 1, count(*), avg(x), stddev_samp(x), avg(mr),"
    "  (SELECT count(DISTINCT limit_set) > 1 FROM test_record t WHERE" + std::string(RANGE) + " AND t.station = v.station)"
    " FROM v GROUP BY station, ch ORDER BY ch, station";
// Gaps are found per station_db in local_seq order within the range, so S3's skipped 77 shows as
// 77..77. A gap whose neighbour lies outside the range is not reported.
const std::string RAW_GAPS =
    "SELECT station, prev + 1, local_seq - 1 FROM (SELECT station, local_seq, lag(local_seq)"
    " OVER (PARTITION BY station_db ORDER BY local_seq) AS prev FROM test_record WHERE" + std::string(RANGE) +
    ") g WHERE local_seq - prev > 1 ORDER BY station, prev";
// Only a lower bound on start applies. $2 is referenced just so the query takes the same three
// parameters as the others, and it is never NULL here. A record counts when it started more than a
// minute after it arrived; each 50th record of S3, stamped ten minutes early, counts as 600 s
// ahead.
const std::string RAW_FUTURE =
    "SELECT station, count(*), max(extract(epoch FROM started_at - received_at)) FROM test_record"
    " WHERE started_at >= to_timestamp($1::float8 / 1000) AND $2::text IS NOT NULL AND ($3::text IS NULL OR station = $3)"
    " AND started_at > received_at + interval '1 minute' GROUP BY station ORDER BY station";

// JSON numbers are compared with doubles parsed from the Postgres text.
double D(const pq::Result& r, int row, int col)
{
    return std::strtod(r.Text(row, col).c_str(), nullptr);
}

// Every view over `from`..`to` (and one station or all) against the raw figures.
void ExpectRawAnswers(const std::string& db, const LineConfig& config, const std::string& from, const std::string& to,
                      const std::string& station)
{
    SCOPED_TRACE(from + " .. " + to + " " + station + " " + config.timeZone);
    pq::Connection raw;
    std::string error;
    ASSERT_TRUE(raw.Open(cluster->ConnInfo(db), 10, &error)) << error;
    LineApi api(cluster->ConnInfo(db, "line_reader"), config);
    ApiParams params{{"from", from}, {"to", to}};
    if (!station.empty())
        params.emplace("station", station);
    std::int64_t fromMs = 0, toMs = 0;
    ASSERT_TRUE(ParseUtc(from, &fromMs) && ParseUtc(to, &toMs));
    // An empty station becomes a NULL parameter, which RANGE reads as all stations.
    const pq::Param only = station.empty() ? pq::Param() : pq::Param(station);
    const std::vector<pq::Param> p{std::to_string(fromMs), std::to_string(toMs), only};
    auto view = [&](const char* name) {
        const ApiReply reply = api.Handle(name, params);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return json::parse(reply.body);
    };
    auto rawRun = [&](const std::string& sql, std::vector<pq::Param> args) {
        pq::Result r = raw.Exec(sql.c_str(), args);
        EXPECT_TRUE(r.Ok()) << r.Error();
        return r;
    };

    // Builds a Postgres array literal of each shift start's minutes after the first, e.g.
    // {0,480,960} for 06:00, 14:00 and 22:00.
    std::string offsets = "{";
    for (std::size_t i = 0; i < config.shiftStarts.size(); ++i)
        offsets += (i ? "," : "") + std::to_string(config.shiftStarts[i] - config.shiftStarts[0]);
    const pq::Result yield = rawRun(RAW_YIELD, {p[0], p[1], p[2], config.timeZone,
                                                std::to_string(config.shiftStarts[0]), offsets + "}"});
    const json rows = view("yield")["rows"];
    // Sizes are asserted first, so the loop never indexes past the view's rows.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(yield.Rows()));
    for (int i = 0; i < yield.Rows(); ++i) {
        const json& row = rows[static_cast<std::size_t>(i)];
        EXPECT_EQ(row["station"], yield.Text(i, 0));
        EXPECT_EQ(row["date"], yield.Text(i, 1));
        EXPECT_EQ(row["shift"], D(yield, i, 2));
        EXPECT_EQ(row["total"], D(yield, i, 3));
        EXPECT_EQ(row["passed"], D(yield, i, 4));
    }

    const json pareto = view("pareto");
    const pq::Result channels = rawRun(RAW_PARETO, p), totals = rawRun(RAW_TOTALS, p), cells = rawRun(RAW_CELLS, p);
    EXPECT_EQ(pareto["records"], D(totals, 0, 0));
    EXPECT_EQ(pareto["failed"], D(totals, 0, 1));
    ASSERT_EQ(pareto["channels"].size(), static_cast<std::size_t>(channels.Rows()));
    for (int i = 0; i < channels.Rows(); ++i) {
        EXPECT_EQ(pareto["channels"][static_cast<std::size_t>(i)]["channel"], D(channels, i, 0));
        EXPECT_EQ(pareto["channels"][static_cast<std::size_t>(i)]["failures"], D(channels, i, 1));
    }
    ASSERT_EQ(pareto["cells"].size(), static_cast<std::size_t>(cells.Rows()));
    for (int i = 0; i < cells.Rows(); ++i) {
        const json& c = pareto["cells"][static_cast<std::size_t>(i)];
        EXPECT_EQ(json::array({c["page"], c["column"], c["row"], c["total"], c["failed"]}),
                  json::array({D(cells, i, 0), D(cells, i, 1), D(cells, i, 2), D(cells, i, 3), D(cells, i, 4)}));
    }

    const json capability = view("capability")["rows"];
    const pq::Result cap = rawRun(RAW_CAPABILITY, p);
    ASSERT_EQ(capability.size(), static_cast<std::size_t>(cap.Rows()));
    // Allows a relative tolerance of 1e-9, never below an absolute 1e-9. A NULL raw figure, such
    // as stddev_samp over one value, must come back as a JSON null.
    auto near = [](const json& got, const pq::Result& r, int row, int col) {
        if (r.IsNull(row, col)) {
            EXPECT_TRUE(got.is_null()) << got;
            return;
        }
        ASSERT_TRUE(got.is_number()) << got;
        EXPECT_NEAR(got.get<double>(), D(r, row, col), 1e-9 * std::max(1.0, std::abs(D(r, row, col))));
    };
    for (int i = 0; i < cap.Rows(); ++i) {
        const json& c = capability[static_cast<std::size_t>(i)];
        SCOPED_TRACE(c.dump());
        EXPECT_EQ(c["station"], cap.Text(i, 0));
        EXPECT_EQ(c["channel"], D(cap, i, 1));
        EXPECT_EQ(c["n"], D(cap, i, 2));
        near(c["mean"], cap, i, 3);
        near(c["s"], cap, i, 4);
        near(c["mr_bar"], cap, i, 5);
        // Postgres returns booleans as t or f.
        EXPECT_EQ(c["limits_changed"], cap.Text(i, 6) == "t");
    }

    const json health = view("health");
    const pq::Result gaps = rawRun(RAW_GAPS, p), future = rawRun(RAW_FUTURE, p);
    ASSERT_EQ(health["gaps"].size(), static_cast<std::size_t>(gaps.Rows()));
    for (int i = 0; i < gaps.Rows(); ++i) {
        const json& g = health["gaps"][static_cast<std::size_t>(i)];
        EXPECT_EQ(json::array({g["station"], g["first_missing"], g["last_missing"]}),
                  json::array({gaps.Text(i, 0), D(gaps, i, 1), D(gaps, i, 2)}));
    }
    ASSERT_EQ(health["future"].size(), static_cast<std::size_t>(future.Rows()));
    for (int i = 0; i < future.Rows(); ++i) {
        const json& f = health["future"][static_cast<std::size_t>(i)];
        EXPECT_EQ(f["station"], future.Text(i, 0));
        EXPECT_EQ(f["records"], D(future, i, 1));
        // Seconds ahead must agree to within a microsecond.
        EXPECT_NEAR(f["max_ahead_s"].get<double>(), D(future, i, 2), 1e-6);
    }
}

LineConfig Config(const std::string& text)
{
    LineConfig c;
    std::string error;
    // A text that fails to parse only marks the test failed and yields a default config.
    EXPECT_TRUE(ParseLineConfig(text, &c, &error)) << error;
    return c;
}

void ExpectRawAnswersOverRanges(const std::string& db)
{
    const LineConfig utc = Config("[line]\ntime_zone = UTC\nshifts = 06:00, 14:00, 22:00\n");
    // India is 5:30 ahead and these shifts change at 06:10 and 18:10: off the quarter hour.
    const LineConfig kolkata = Config("[line]\ntime_zone = Asia/Kolkata\nshifts = 06:10, 18:10\n");
    struct Case {
        const char *from, *to, *station;
    };
    const std::vector<Case> cases = {
        {"2026-02-28T00:00:00Z", "2026-03-04T00:00:00Z", ""},           // whole days
        {"2026-03-01T05:07:31Z", "2026-03-02T19:52:10Z", ""},           // edges inside quarter hours
        {"2026-03-01T05:07:31Z", "2026-03-02T19:52:10Z", "S2"},         // the late batch's station
        {"2026-03-01T10:01:00Z", "2026-03-01T10:09:00Z", ""},           // inside one quarter hour
        {"2026-03-01T08:15:00Z", "2026-03-02T01:45:00Z", "S3"},         // on quarter hours, across a day
        {"2026-03-01T23:59:59.500Z", "2026-03-02T00:00:00.500Z", ""},   // across midnight, no whole bucket
    };
    // Six ranges under two configurations give twelve checks per call. Kolkata's offset moves
    // every local day and shift edge off the UTC quarter hours.
    for (const Case& c : cases)
        for (const LineConfig* config : {&utc, &kolkata})
            ExpectRawAnswers(db, *config, c.from, c.to, c.station);
}
} // namespace

TEST(LineRollup, ViewsEqualTheRawFiguresBeforeAndAfterTheJobAddsThemUp)
{
    std::string error;
    ASSERT_TRUE(cluster->CreateLineDatabase("batches", &error)) << error;
    pq::Connection owner, station;
    ASSERT_TRUE(owner.Open(cluster->ConnInfo("batches"), 10, &error)) << error;
    ASSERT_TRUE(station.Open(cluster->ConnInfo("batches", "station_a"), 10, &error)) << error;
    // These records carry their own arrival times, so the rollups are rebuilt before the first
    // check. The views must then match both before and after the job catches up.
    Seed(owner);
    ASSERT_TRUE(owner.Exec("SELECT line_rollup_rebuild()").Ok());
    ExpectRawAnswersOverRanges("batches");
    CatchUp(owner);
    ExpectAllAdded(owner);
    ExpectRawAnswersOverRanges("batches");
    // The sums are the job's to write, and the arrival time the line's to stamp.
    for (const char* sql : {"SELECT line_rollup_add(now(), now())", "SELECT line_rollup_redo('S1', now(), now())",
                            "SELECT line_rollup_step('1 hour')", "SELECT line_rollup_rebuild()",
                            "INSERT INTO line_count_q VALUES (now(), 'S9', 'MT', 1000, 0)",
                            "UPDATE line_station_last SET vals = NULL", "UPDATE line_rollup_mark SET mark = now()"}) {
        SCOPED_TRACE(sql);
        EXPECT_FALSE(station.Exec(sql).Ok());
    }
    // station_a may insert vals but not received_at, so it cannot choose a record's arrival time.
    const pq::Result grant = station.Exec("SELECT has_column_privilege('test_record', 'received_at', 'INSERT'),"
                                          " has_column_privilege('test_record', 'vals', 'INSERT')");
    ASSERT_TRUE(grant.Ok()) << grant.Error();
    EXPECT_EQ(grant.Text(0, 0), "f");
    EXPECT_EQ(grant.Text(0, 1), "t");
}

// Records forwarded between the job's runs, a late batch, and a transaction the job runs across.
TEST(LineRollup, ViewsStayExactWhileTheJobIsBehind)
{
    std::string error;
    ASSERT_TRUE(cluster->CreateLineDatabase("deferred", &error)) << error;
    pq::Connection owner, station, slow;
    ASSERT_TRUE(owner.Open(cluster->ConnInfo("deferred"), 10, &error)) << error;
    ASSERT_TRUE(station.Open(cluster->ConnInfo("deferred", "station_a"), 10, &error)) << error;
    // Another session of the same station: a store belongs to one log-in.
    ASSERT_TRUE(slow.Open(cluster->ConnInfo("deferred", "station_a"), 10, &error)) << error;
    ASSERT_TRUE(owner.Exec(SETUP).Ok());

    // These batches are inserted unstamped through the station's own login and checked before any
    // catch-up.
    Batch(station, "S1", 1, 100);
    Batch(station, "S2", 1, 99, 91);
    ExpectRawAnswersOverRanges("deferred");
    CatchUp(owner);

    Batch(station, "S1", 101, 200);
    Batch(station, "S2", 120, 200, 91);
    Batch(station, "S3", 1, 60, 200);
    ExpectRawAnswersOverRanges("deferred");
    CatchUp(owner);
    // Before the records after it were added, and before the job counts its neighbours' ranges again.
    Batch(station, "S2", 100, 119, 91);
    ExpectRawAnswersOverRanges("deferred");
    CatchUp(owner);
    ExpectRawAnswersOverRanges("deferred");
    // A late batch added by a run that stops short of the records that came after it.
    Batch(station, "S2", 221, 240, 91);
    CatchUp(owner);
    Batch(station, "S2", 201, 220, 91);
    // The server's clock between the two batches, used below as the point the step may reach.
    const pq::Result between = owner.Exec("SELECT clock_timestamp()");
    ASSERT_TRUE(between.Ok());
    // Record 240 starts 240·433+91 = 104011 s after the base time and 241 starts 241·433−309 =
    // 104044 s, 33 s later.
    Batch(station, "S2", 241, 260, -309); // 241 in 240's quarter hour
    // The step is given the span from the mark to that clock reading, so it stops before 241..260
    // and must report that it is still behind.
    const pq::Result step =
        owner.Exec("SELECT behind FROM line_rollup_step((SELECT $1::timestamptz - mark FROM line_rollup_mark))",
                   {between.Text(0, 0)});
    ASSERT_TRUE(step.Ok()) << step.Error();
    EXPECT_EQ(step.Text(0, 0), "t");
    ExpectRawAnswersOverRanges("deferred");

    // slow's transaction stays open across a catch-up while S3's later rows are committed and
    // added.
    ASSERT_TRUE(slow.Exec("BEGIN").Ok());
    Batch(slow, "S1", 201, 230);
    Batch(station, "S3", 61, 120, 200);
    CatchUp(owner);
    // Its rows arrived after its start: the mark waits there.
    const pq::Result start = slow.Exec("SELECT now()");
    ASSERT_TRUE(start.Ok()) << start.Error();
    const pq::Result held = owner.Exec("SELECT mark <= $1::timestamptz FROM line_rollup_mark", {start.Text(0, 0)});
    ASSERT_TRUE(held.Ok()) << held.Error();
    EXPECT_EQ(held.Text(0, 0), "t");
    // After the commit, the views must count slow's rows and the next catch-up must add them once.
    ASSERT_TRUE(slow.Exec("COMMIT").Ok());
    ExpectRawAnswersOverRanges("deferred");
    CatchUp(owner);
    ExpectAllAdded(owner);
    ExpectRawAnswersOverRanges("deferred");
}

// An owner that cannot see other roles' transactions cannot know the oldest: the mark trails the clock.
TEST(LineRollup, AnOwnerBlindToOtherSessionsKeepsTheMarkAMinuteBack)
{
    std::string error;
    ASSERT_TRUE(cluster->CreateLineDatabase("blind", &error)) << error;
    pq::Connection owner;
    ASSERT_TRUE(owner.Open(cluster->ConnInfo("blind"), 10, &error)) << error;
    // Hands the horizon function to a new role with no grants and checks that its answer lies more
    // than 59 s behind clock_timestamp().
    const pq::Result r = owner.Exec("CREATE ROLE line_blind; ALTER FUNCTION line_rollup_horizon() OWNER TO line_blind;"
                                    " SELECT clock_timestamp() - line_rollup_horizon() > interval '59 s'");
    ASSERT_TRUE(r.Ok()) << r.Error();
    EXPECT_EQ(r.Text(0, 0), "t");
}

TEST(LineRollup, TheJobAddsUpTheRecordsThereBeforeTheMigration)
{
    std::string error;
    ASSERT_TRUE(cluster->CreateLineDatabase("before", &error)) << error;
    pq::Connection owner;
    ASSERT_TRUE(owner.Open(cluster->ConnInfo("before"), 10, &error)) << error;
    // Back to the schema before the rollups, with the records already in it.
    ASSERT_TRUE(owner.Exec("DROP FUNCTION line_unrolled, line_rollup_rebuild, line_rollup_step, line_rollup_horizon, line_rollup_add,"
                           "  line_rollup_redo;"
                           " DROP INDEX test_record_received_at;"
                           " DROP TABLE line_count_q, line_stats_q, line_stats_d, line_cells_h, line_cells_d, line_seq_q,"
                           "  line_seq_d, line_station_last, line_rollup_mark;"
                           " GRANT INSERT ON test_record TO vorlaine_station;"
                           " DELETE FROM schema_migrations WHERE version = 3")
                    .Ok());
    Seed(owner);
    int applied = 0;
    ASSERT_TRUE(ApplyLineMigrations(owner, &applied, &error)) << error;
    // Only the rollup migration was missing, so it is the one applied, and the views must answer
    // from what it built.
    EXPECT_EQ(applied, 1);
    ExpectRawAnswersOverRanges("before");
    CatchUp(owner);
    ExpectAllAdded(owner);
    ExpectRawAnswersOverRanges("before");
}

TEST(LineRollup, OneOfTwoServersRunsTheJobAndItKeepsUp)
{
    std::string error;
    ASSERT_TRUE(cluster->CreateLineDatabase("job", &error)) << error;
    pq::Connection owner, station;
    ASSERT_TRUE(owner.Open(cluster->ConnInfo("job"), 10, &error)) << error;
    ASSERT_TRUE(station.Open(cluster->ConnInfo("job", "station_a"), 10, &error)) << error;
    ASSERT_TRUE(owner.Exec(SETUP).Ok());
    // Two jobs run as the owner and one as line_reader, each every 100 ms on the same database.
    LineRollupJob a(cluster->ConnInfo("job"), std::chrono::milliseconds(100)),
        b(cluster->ConnInfo("job"), std::chrono::milliseconds(100)),
        reader(cluster->ConnInfo("job", "line_reader"), std::chrono::milliseconds(100));
    a.Start();
    b.Start();
    reader.Start();
    Batch(station, "S1", 1, 150);
    Batch(station, "S2", 1, 150, 91);
    // On a query error the error text is returned instead, so the wait below never sees "0" and
    // the expectation prints the error.
    auto pending = [&] {
        const pq::Result r = owner.Exec("SELECT count(*) FROM test_record WHERE received_at >= (SELECT mark FROM line_rollup_mark)");
        return r.Ok() ? r.Text(0, 0) : r.Error();
    };
    // The loop waits up to 100 times 100 ms, ten seconds in all.
    for (int i = 0; i < 100 && pending() != "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pending(), "0");
    // Exactly one advisory lock is granted while all three jobs run, so only one of them holds it.
    const pq::Result holders = owner.Exec("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted");
    ASSERT_TRUE(holders.Ok()) << holders.Error();
    EXPECT_EQ(holders.Text(0, 0), "1");
    a.Stop();
    b.Stop();
    reader.Stop();
    ExpectAllAdded(owner);
    ExpectRawAnswersOverRanges("job");
}

TEST(LineRollup, SplitRangeCoversTheRangeOnce)
{
    // Each case is a range with its fine and coarse steps, and coarse 0 means the coarse part's
    // alignment is not checked. From 1 to QUARTER_MS-1 holds no whole quarter, so only raw parts
    // can be non-empty.
    struct Case {
        std::int64_t from, to, fine, coarse;
    };
    const std::vector<Case> cases = {
        {0, 3 * DAY_MS, QUARTER_MS, DAY_MS},       {7, 3 * DAY_MS - 7, QUARTER_MS, DAY_MS},
        {-DAY_MS - 5, 5, QUARTER_MS, DAY_MS},      {1, QUARTER_MS - 1, QUARTER_MS, DAY_MS},
        {HOUR_MS + 1, 5 * HOUR_MS, HOUR_MS, 0},    {DAY_MS - 1, DAY_MS + QUARTER_MS + 1, QUARTER_MS, DAY_MS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        const RangeSplit s = SplitRange(c.from, c.to, c.fine, c.coarse);
        std::vector<std::pair<std::int64_t, std::int64_t>> parts;
        // Empty parts are skipped. A non-empty part must run forward and, when it has a step,
        // start and end on multiples of that step.
        auto add = [&](const std::int64_t* part, std::int64_t step) {
            if (part[0] == part[1])
                return;
            EXPECT_LT(part[0], part[1]);
            if (step) {
                EXPECT_EQ(part[0] % step, 0);
                EXPECT_EQ(part[1] % step, 0);
            }
            parts.emplace_back(part[0], part[1]);
        };
        add(s.raw[0], 0);
        add(s.raw[1], 0);
        add(s.fine[0], c.fine);
        add(s.fine[1], c.fine);
        add(s.coarse, c.coarse);
        // Sorted by start, the parts must begin at from, end at to and meet end to start, so the
        // range is covered once with no gap or overlap.
        std::sort(parts.begin(), parts.end());
        ASSERT_FALSE(parts.empty());
        EXPECT_EQ(parts.front().first, c.from);
        EXPECT_EQ(parts.back().second, c.to);
        for (std::size_t i = 1; i < parts.size(); ++i)
            EXPECT_EQ(parts[i].first, parts[i - 1].second);
    }
}
