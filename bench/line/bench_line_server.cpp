// The line server's views over a generated line: 100 stations, records spread over the last 30 days,
// 32 channels each. Prints p50/p95 of each view over the last day (the page's default) and over all
// 30 days, then keeps serving for a page-load measurement when asked, or times the status view while
// slow clients and long views press on the server.
//   bench_line_server [records (1000000)] [repeats (15)] [--serve=SECONDS] [--load=SECONDS [--baseline]]
#include "line_api.h"
#include "line_config.h"
#include "line_http.h"
#include "line_http_server.h"
#include "line_rollup.h"
#include "pg_cluster.h"
#include "test_record.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {
// Must match generate_series(1, 100) in GENERATE and in the station_status rows, whose names ST001
// to ST100 also fill the config.
constexpr int STATIONS = 100;
// Rows per generating statement: each statement covers CHUNK / STATIONS = 1000 sequence numbers
// for all 100 stations.
constexpr int CHUNK = 100'000;

// Generates sequence numbers $1 to $2 for every station. Sequence seq is stamped ($3 - seq) times
// $4 seconds before now, so the last one is stamped now; with $3 = 10000 and $4 = 259.2, seq 1
// lies about 30 days back. About 4% fail, each with one bit set in failing_channels. Received_at
// is 1 s after the end. The station_db, the station name and the limit set key match the rows main
// inserts.
const char* const GENERATE =
    "INSERT INTO test_record (record_uuid, started_at, ended_at, station_db, local_seq, station, board_kind,"
    " board_identity, page, cell_column, cell_row, pass, failing_channels, passes, vals, limit_set, config_hash,"
    " received_at)"
    " SELECT gen_random_uuid(), t, t + interval '1 s', md5('station' || s)::uuid, seq,"
    "  'ST' || lpad(s::text, 3, '0'), 'MT', 'B-' || s, 1 + seq % 2, seq % 8, (seq / 8) % 4, pass,"
    "  CASE WHEN pass THEN 0 ELSE 1::bigint << ((seq * 7 + s) % 32 / (1 + seq % 3)) END, 1,"
    "  ARRAY(SELECT (1000 + 40 * random() + seq % 7)::real FROM generate_series(1, 32) WHERE seq > 0),"
    "  decode(repeat('aa', 32), 'hex'), 'c1', t + interval '2 s'"
    " FROM generate_series(1, 100) AS s, generate_series($1::int, $2::int) AS seq,"
    "  LATERAL (SELECT now() - ($3::int - seq) * $4::float8 * interval '1 s' AS t, random() > 0.04 AS pass) x";

// Sorts a copy and takes the element at index p times size, capped at the last. Of 15 samples, p
// 0.5 takes index 7 and p 0.95 takes index 14, the slowest. Needs at least one sample.
double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The status view's latency, asked every 100 ms for `seconds`, while 10 clients send their headers a
// byte at a time and 8 others ask for 400-day views in a loop. `baseline`: the library's own server
// and no limits on the views' connections, as the line had before.
int StatusUnderLoad(const std::string& conninfo, const LineConfig& config, int seconds, bool baseline)
{
    using Clock = std::chrono::steady_clock;
    // Baseline passes explicit ApiLimits; the other server uses the API's defaults.
    std::unique_ptr<LineApi> api = baseline ? std::make_unique<LineApi>(conninfo, config, ApiLimits{1000, 1000, {}})
                                            : std::make_unique<LineApi>(conninfo, config);
    std::unique_ptr<httplib::Server> server;
    int port = 0;
    std::string error;
    if (baseline) {
        server = std::make_unique<httplib::Server>();
        RouteLine(*server, *api, LINE_WEB_DIR);
        // Both servers bind to loopback on a port the system picks, and the clients below connect
        // to that port.
        port = server->bind_to_any_port("127.0.0.1");
    } else {
        auto own = std::make_unique<LineHttpServer>();
        RouteLine(*own, *api, LINE_WEB_DIR);
        port = own->Bind("127.0.0.1", 0, &error);
        server = std::move(own);
    }
    // Serving runs on its own thread, because listen_after_bind and Serve block until the server
    // is stopped at the end.
    std::thread serving([&] {
        if (baseline)
            server->listen_after_bind();
        else
            static_cast<LineHttpServer&>(*server).Serve();
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int i = 0; i < 10; ++i)
        load.emplace_back([&] {
            // The request never finishes its headers. A 100000-byte header sent one byte every 500
            // ms would take about 14 hours, so each client holds its connection until the server
            // drops it or the run stops, then reconnects.
            const std::string request = "GET /api/status HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(100000, 'a');
            while (!stop) {
                const int fd = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<std::uint16_t>(port));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                // The byte loop ends on stop or at the first send that fails. MSG_NOSIGNAL turns a
                // write to a closed connection into an error instead of a SIGPIPE that ends the
                // program.
                if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                    for (std::size_t b = 0; !stop && b < request.size() && send(fd, &request[b], 1, MSG_NOSIGNAL) == 1; ++b)
                        std::this_thread::sleep_for(std::chrono::milliseconds(500));
                close(fd);
            }
        });
    // Starts 399 days back, so each long view covers about 400 days.
    const std::string from = FormatUtc(NowUtcMs() - 399LL * 86400 * 1000);
    // Long views answered 200, refused with 503, and any other outcome, including no reply at all.
    std::atomic<int> heavyOk{0}, heavyBusy{0}, heavyOther{0};
    const char* const views[] = {"yield", "capability", "pareto", "health"};
    for (int i = 0; i < 8; ++i)
        load.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(60, 0);
            while (!stop) {
                const auto r = client.Get((std::string("/api/") + views[i % 4] + "?from=" + from).c_str());
                (r && r->status == 200 ? heavyOk : r && r->status == 503 ? heavyBusy : heavyOther)++;
            }
        });
    std::vector<double> ms;
    int failed = 0;
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    // Each sample is one status request's round trip. With the 100 ms pause after it, a fast
    // server is asked about 9 to 10 times a second.
    for (const auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;) {
        const auto start = Clock::now();
        const auto r = client.Get("/api/status");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // A missing reply or any status but 200 counts as failed, yet its time still goes into the
        // percentiles.
        failed += !(r && r->status == 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Load threads end first, and a slow client may sleep up to 500 ms before it sees stop. The
    // server is stopped only after that, and its thread is joined last.
    stop = true;
    for (auto& t : load)
        t.join();
    if (baseline)
        server->stop();
    else
        static_cast<LineHttpServer&>(*server).Stop();
    serving.join();
    // ms is never empty here: the caller passes seconds above 0, so the loop runs at least once.
    std::printf("%s: status under 10 slow clients and 8 long views, %zu asked, %d not answered 200:\n"
                "  p50 %.0f ms, p95 %.0f ms, p99 %.0f ms, worst %.0f ms; long views: %d answered, %d busy, %d other\n",
                baseline ? "baseline" : "vorlaine-line", ms.size(), failed, Percentile(ms, 0.5), Percentile(ms, 0.95),
                Percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()), heavyOk.load(), heavyBusy.load(),
                heavyOther.load());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // Records and repeats come from the first two arguments by position, while the flags are
    // looked for in every argument.
    const int records = argc > 1 ? std::stoi(argv[1]) : 1'000'000;
    const int repeats = argc > 2 ? std::stoi(argv[2]) : 15;
    int serveS = 0, loadS = 0;
    bool baseline = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--serve=", 0) == 0)
            serveS = std::stoi(arg.substr(8));
        if (arg.rfind("--load=", 0) == 0)
            loadS = std::stoi(arg.substr(7));
        baseline = baseline || arg == "--baseline";
    }

    PgCluster cluster;
    std::string error;
    if (!cluster.Create(&error, {"shared_buffers=512MB", "work_mem=64MB", "max_parallel_workers_per_gather=2"}) ||
        !cluster.CreateLineDatabase("bench", &error)) {
        std::fprintf(stderr, "cluster: %s\n", error.c_str());
        return 1;
    }
    pq::Connection owner;
    if (!owner.Open(cluster.ConnInfo("bench"), 10, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Partitions are ensured at three points over the last 31 days before generating. One limit
    // set is added with the key GENERATE uses, plus one status row per station, synced with
    // nothing waiting, under the same station_db and name as the generated records.
    owner.Exec("SELECT line_ensure_partition(now() - interval '31 days'), line_ensure_partition(now() - interval '15 days'),"
               " line_ensure_partition(now());"
               "INSERT INTO limit_set VALUES (decode(repeat('aa', 32), 'hex'), array_fill(1060::real, ARRAY[32]),"
               " array_fill(990::real, ARRAY[32]), array_fill(1020::real, ARRAY[32]), array_fill(1::smallint, ARRAY[32]),"
               " 2000, 0);"
               "INSERT INTO station_status (station_db, station_role, station, state, board_kind, board_identity,"
               " config_hash, program_version, backlog, oldest_unsent, quarantined)"
               " SELECT md5('station' || s)::uuid, 'station_a', 'ST' || lpad(s::text, 3, '0'), 'synced', 'MT', 'B-' || s,"
               " 'c1', '1', 0, NULL, 0 FROM generate_series(1, 100) s");
    // Integer division: 1,000,050 records give 10000 per station and 1,000,000 in all. For 10000
    // per station, the spacing puts each station's records 259.2 s apart over 30 days.
    const int perStation = records / STATIONS;
    const double spacingS = 30.0 * 86400.0 / perStation;
    const auto t0 = std::chrono::steady_clock::now();
    // Each statement covers 1000 sequence numbers, the last one clipped to perStation. 10000 per
    // station takes 10 statements of 100000 rows; 2500 takes three, the last covering 2001 to
    // 2500.
    for (int first = 1; first <= perStation; first += CHUNK / STATIONS) {
        const int last = std::min(perStation, first + CHUNK / STATIONS - 1);
        pq::Result r = owner.Exec(GENERATE, {std::to_string(first), std::to_string(last), std::to_string(perStation),
                                             std::to_string(spacingS)});
        if (!r.Ok()) {
            std::fprintf(stderr, "generate: %s\n", r.Error().c_str());
            return 1;
        }
    }
    // Statistics are refreshed after the bulk insert, so the planner knows the generated data
    // before the rollups and views run.
    owner.Exec("VACUUM ANALYZE");
    std::printf("%d records generated in %.0f s\n", perStation * STATIONS,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    // Each record arrived 2 s after its stamp, as on a line whose stations forward as they test: all
    // behind the rollups' mark, which the rebuild moves back.
    owner.Exec("SELECT line_rollup_rebuild()");
    // As the server's job would, in steps, before the views are timed.
    const auto t1 = std::chrono::steady_clock::now();
    // CatchUp reports how many records it added; a failure ends the program with status 1.
    LineRollupSteps steps;
    long long added = 0;
    if (!steps.CatchUp(owner, &error, &added)) {
        std::fprintf(stderr, "rollups: %s\n", error.c_str());
        return 1;
    }
    owner.Exec("VACUUM ANALYZE");
    std::printf("%lld records added to the rollups in %.0f s\n", added,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count());

    LineConfig config;
    // ST001 to ST100 are the names GENERATE writes; "ST100" and its terminator fit the 8-byte
    // buffer.
    for (int s = 1; s <= STATIONS; ++s) {
        char name[8];
        std::snprintf(name, sizeof name, "ST%03d", s);
        config.stations.push_back(name);
    }
    // Views are timed through the API directly, without HTTP, under the line_reader role.
    LineApi api(cluster.ConnInfo("bench", "line_reader"), config);
    struct Call {
        const char* label;
        std::string view;
        ApiParams params;
    };
    const std::string from30 = FormatUtc(NowUtcMs() - 30LL * 86400 * 1000);
    const std::vector<Call> calls = {
        {"status", "status", {}},
        {"yield 1 day", "yield", {}},
        {"yield 30 days", "yield", {{"from", from30}}},
        {"pareto 1 day", "pareto", {}},
        {"pareto 30 days", "pareto", {{"from", from30}}},
        {"channel 1 day, 1 station", "channel", {{"channel", "5"}, {"station", "ST042"}}},
        {"channel 30 days, 1 station", "channel", {{"channel", "5"}, {"station", "ST042"}, {"from", from30}}},
        {"capability 1 day", "capability", {}},
        {"capability 1 day, 1 station", "capability", {{"station", "ST042"}}},
        {"capability 30 days, 1 station", "capability", {{"station", "ST042"}, {"from", from30}}},
        {"capability 30 days", "capability", {{"from", from30}}},
        {"health 1 day", "health", {}},
        {"health 30 days", "health", {{"from", from30}}},
    };
    std::printf("%-32s %10s %10s %8s\n", "view", "p50 ms", "p95 ms", "bytes");
    for (const Call& c : calls) {
        std::vector<double> ms;
        std::size_t bytes = 0;
        // The 30-day capability view over all stations runs only 3 times, whatever repeats says.
        // With 3 samples, p50 is the middle one and p95 the slowest.
        const int n = c.view == "capability" && c.params.count("station") == 0 && c.params.count("from") ? 3 : repeats;
        for (int i = 0; i < n; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const ApiReply reply = api.Handle(c.view, c.params);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            // Any answer but 200 ends the run after printing the view's status and body.
            if (reply.status != 200) {
                std::fprintf(stderr, "%s: %d %s\n", c.label, reply.status, reply.body.c_str());
                return 1;
            }
            // The bytes column is the size of the last reply's body.
            bytes = reply.body.size();
        }
        std::printf("%-32s %10.1f %10.1f %8zu\n", c.label, Percentile(ms, 0.5), Percentile(ms, 0.95), bytes);
        std::fflush(stdout);
    }

    // Load mode returns from here, so --serve is not reached.
    if (loadS > 0)
        return StatusUnderLoad(cluster.ConnInfo("bench", "line_reader"), config, loadS, baseline);
    // Serving reuses the timed API on the library's server. listen_after_bind blocks until the
    // stopper thread stops the server after serveS seconds.
    if (serveS > 0) {
        httplib::Server server;
        RouteLine(server, api, LINE_WEB_DIR);
        const int port = server.bind_to_any_port("127.0.0.1");
        // Prints the port picked and the 30-day start. The flush lets a process reading the pipe
        // see this line at once.
        std::printf("SERVING http://127.0.0.1:%d/ FROM %s\n", port, from30.c_str());
        std::fflush(stdout);
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::seconds(serveS));
            server.stop();
        });
        server.listen_after_bind();
        stopper.join();
    }
    return 0;
}
