// The line: records forwarded into a local PostgreSQL of our own (a throw-away cluster with
// durable commits).
//   bench_line rate [records]          forwarding rate of one station's backlog (default 50000)
//   bench_line drain [records]         a backlog piled up while the line was down, drained after it
//                                      came back (default 20000)
//   bench_line line [seconds] [stations]  stations placing 16 sensors every 3 s (default 300 s, 100
//                                      stations): records/s, p99 from a record's end to its row,
//                                      PostgreSQL's CPU share, with the server's rollup job running
#include "line_forwarder.h"
#include "line_rollup.h"
#include "pg_cluster.h"
#include "pq.h"
#include "record_writer.h"

#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// Builds one sensor record that ends at endMs and starts 2.5 s earlier. Position p maps to column
// p % 4 and row p / 4, so positions 0 to 15 fill a 4 by 4 board; only position 5 (column 1, row 1)
// fails. Each channel's value is 1000 plus (endMs + k) mod 97, which keeps it between 1000 and
// 1096, inside the limits of 500 and 2000.
TestRecord MakeRecord(int station, std::int64_t endMs, int position)
{
    TestRecord r;
    r.endMs = endMs;
    r.startMs = endMs - 2500;
    r.stationId = "st-" + std::to_string(station);
    r.boardKind = "offline-master";
    r.boardIdentity = "board-" + std::to_string(station);
    r.page = 1;
    r.column = position % 4;
    r.row = position / 4;
    r.pass = position != 5;
    r.passes = 25;
    for (std::size_t k = 0; k < r.values.size(); ++k) {
        r.values[k] = static_cast<std::uint16_t>(1000 + (endMs + static_cast<std::int64_t>(k)) % 97);
        r.upperLimit[k] = 2000;
        r.lowerLimit[k] = 500;
        r.reference[k] = 900;
        r.mask[k] = 1;
    }
    r.rangeHigh = 1.2;
    r.rangeLow = 0.8;
    r.configHash = "cfg";
    return r;
}

// Each forwarder connects as station_a and takes its store's path as its station name, so every
// store in the line run is told apart. Retries start 200 ms apart and are capped at 1 s, which
// bounds the reconnect wait that Drain reports.
LineOptions Options(const PgCluster& cluster, const std::string& db, const std::string& path)
{
    LineOptions o;
    o.conninfo = cluster.ConnInfo(db, "station_a");
    o.storePath = path;
    o.station = path;
    o.programVersion = "bench";
    o.firstRetry = std::chrono::milliseconds(200);
    o.maxRetry = std::chrono::milliseconds(1000);
    return o;
}

// Writes count records of station 0 in one insert, their end times 1 ms apart and the last 1 ms
// before now: with count 3 they end at now - 3, now - 2 and now - 1 ms. Positions cycle through 0
// to 15. A failure to open or insert ends the program with status 1.
void Fill(const std::string& path, int count)
{
    RecordStore store;
    std::string error;
    std::vector<TestRecord> records;
    const std::int64_t now = NowUtcMs();
    for (int i = 0; i < count; ++i)
        records.push_back(MakeRecord(0, now - count + i, i % 16));
    if (!store.Open(path, false, &error) || !store.Insert(records, &error)) {
        std::fprintf(stderr, "bench_line: %s\n", error.c_str());
        std::exit(1);
    }
}

// Polls every 5 ms until count records are forwarded, then returns the seconds since from, so
// whatever happened between from and this call is included. It returns only once that many have
// been forwarded.
double DrainSeconds(LineForwarder& forwarder, std::int64_t count, Clock::time_point from)
{
    while (forwarder.Status().forwarded < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// CPU seconds of the postmaster and its children (the backends).
double ServerCpuSeconds(int postmaster)
{
    double ticks = 0;
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        // The command name in parentheses may itself hold spaces or parentheses, so fields are
        // taken after the last ')'. A process that exited after the directory was listed leaves
        // the line empty and is skipped here.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // close + 2 skips the ')' and the space after it, so the stream begins at the state field.
        std::istringstream fields(stat.substr(close + 2));
        std::string f[15];
        for (auto& x : f)
            fields >> x;
        // After the name: state, ppid, ... utime is the 12th, stime the 13th.
        if (pid == postmaster || std::atoi(f[1].c_str()) == postmaster)
            ticks += std::atof(f[11].c_str()) + std::atof(f[12].c_str());
    }
    if (proc)
        closedir(proc);
    // /proc counts CPU time in clock ticks, and dividing by ticks per second gives seconds. Only
    // the postmaster and the processes whose parent it is are summed.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void Rate(PgCluster& cluster, const std::string& db, int count)
{
    // The directory and its store are removed when Rate returns; the forwarder is declared after
    // it, so it is destroyed first.
    QTemporaryDir dir;
    const std::string path = dir.filePath("records.sqlite").toStdString();
    Fill(path, count);
    LineForwarder forwarder(Options(cluster, db, path));
    // The clock starts before Start, so connecting to the server is part of the measured time.
    const auto t0 = Clock::now();
    forwarder.Start();
    const double s = DrainSeconds(forwarder, count, t0);
    std::printf("forwarding rate: %d records in %.2f s = %.0f records/s (target 5000)\n", count, s, count / s);
}

void Drain(PgCluster& cluster, const std::string& db, int count)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("records.sqlite").toStdString();
    std::string error;
    // The server is stopped before the forwarder starts, so the whole backlog is written while
    // nothing can be forwarded.
    cluster.Stop("fast", &error);
    LineForwarder forwarder(Options(cluster, db, path));
    forwarder.Start();
    Fill(path, count);
    // Waits until the forwarder has seen the full backlog and reports the server unreachable.
    // Timing starts only after that, at the moment the server is asked to start.
    while (forwarder.Status().backlog < count || forwarder.Status().state != LineStatus::State::Unreachable)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t0 = Clock::now();
    if (!cluster.Start(&error)) {
        std::fprintf(stderr, "bench_line: %s\n", error.c_str());
        std::exit(1);
    }
    // The 1 ms poll catches the first state other than Unreachable, which marks the forwarder's
    // first try that reaches the restarted server.
    while (forwarder.Status().state == LineStatus::State::Unreachable)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto connected = Clock::now();
    const double s = DrainSeconds(forwarder, count, t0);
    const double reconnect = std::chrono::duration<double>(connected - t0).count();
    // The rate once connected leaves out the reconnect wait. For example, 20000 records drained
    // 3.0 s after the restart, 1.0 s of it reconnecting, print 10000 records/s.
    std::printf("backlog after an outage: %d records drained %.2f s after the server was back, of which %.2f s "
                "before the forwarder's next try reached it (retries 1 s apart at most here, up to 60 s by "
                "default): %.0f records/s once connected\n",
                count, s, reconnect, count / (s - reconnect));
}

void Line(PgCluster& cluster, const std::string& db, int seconds, int stations)
{
    // Each station gets one writer and one forwarder on its own file st<s>.sqlite in one temporary
    // directory. The forwarders start before any record is written.
    QTemporaryDir dir;
    std::vector<std::unique_ptr<RecordWriter>> writers;
    std::vector<std::unique_ptr<LineForwarder>> forwarders;
    for (int s = 0; s < stations; ++s) {
        const std::string path = dir.filePath(QString("st%1.sqlite").arg(s)).toStdString();
        writers.push_back(std::make_unique<RecordWriter>(path));
        forwarders.push_back(std::make_unique<LineForwarder>(Options(cluster, db, path)));
        forwarders.back()->Start();
    }
    // The rollup job runs alongside the stations, so its work is part of the PostgreSQL CPU
    // measured.
    LineRollupJob rollups(cluster.ConnInfo(db), std::chrono::seconds(2));
    rollups.Start();
    const int postmaster = cluster.PostmasterPid();
    // CPU is read before the first record and again right after the loop, before anything is
    // stopped, so the figure covers the run only.
    const double cpu0 = ServerCpuSeconds(postmaster);
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::seconds(seconds);
    std::int64_t made = 0;
    // Station s places its 16 sensors at t0 + s * 30 ms + k * 3 s.
    std::vector<Clock::time_point> next(static_cast<std::size_t>(stations));
    for (int s = 0; s < stations; ++s)
        next[static_cast<std::size_t>(s)] = t0 + std::chrono::milliseconds(s * 3000 / stations);
    while (Clock::now() < end) {
        for (int s = 0; s < stations; ++s) {
            auto& at = next[static_cast<std::size_t>(s)];
            // A station that is not yet due is passed over. The loop polls every 5 ms, so a batch
            // can be made up to about 5 ms late, plus the time the loop itself takes.
            if (Clock::now() < at)
                continue;
            std::vector<TestRecord> records;
            // All 16 records of a batch share one end time from the wall clock, which the lag
            // query compares with the time each row was received.
            const std::int64_t now = NowUtcMs();
            for (int p = 0; p < 16; ++p)
                records.push_back(MakeRecord(s, now, p));
            writers[static_cast<std::size_t>(s)]->Submit(std::move(records));
            made += 16;
            // The next time is advanced from the scheduled time, not from now, so lateness does
            // not add up. A station more than 3 s behind makes a batch on each poll until it has
            // caught up.
            at += std::chrono::seconds(3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = ServerCpuSeconds(postmaster) - cpu0;
    rollups.Stop();
    std::int64_t backlog = 0;
    for (auto& f : forwarders) {
        // Waits only until each forwarder has forwarded something or has nothing waiting, then
        // adds up what is still waiting. Backlogs are not waited out.
        while (f->Status().forwarded == 0 && f->Status().backlog > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        backlog += f->Status().backlog;
    }
    for (auto& f : forwarders)
        f->Stop();
    // Writers are flushed only after the forwarders have stopped, so whatever the flush writes is
    // not forwarded.
    for (auto& w : writers)
        w->Flush(std::chrono::seconds(10));

    pq::Connection admin;
    std::string error;
    if (!admin.Open(cluster.ConnInfo(db), 10, &error)) {
        std::fprintf(stderr, "bench_line: %s\n", error.c_str());
        std::exit(1);
    }
    // Lag is each row's received_at minus its ended_at, in milliseconds, over every row in the
    // table. The row count gives the sustained rate.
    pq::Result r = admin.Exec(
        "SELECT count(*), round(percentile_cont(0.5) WITHIN GROUP (ORDER BY lag)), "
        "round(percentile_cont(0.99) WITHIN GROUP (ORDER BY lag)), round(max(lag)) "
        "FROM (SELECT extract(epoch FROM received_at - ended_at) * 1000 AS lag FROM test_record) AS lags");
    // The sustained rate is rows in the table over wall time: 90000 rows in 300 s print 300
    // records/s.
    std::printf("line of %d stations for %d s: %lld records made, %s in the line (backlog at the end %lld), "
                "%.0f records/s sustained\n",
                stations, seconds, static_cast<long long>(made), r.Text(0, 0).c_str(),
                static_cast<long long>(backlog), std::atof(r.Text(0, 0).c_str()) / wall);
    std::printf("  end of record to its row: median %s ms, p99 %s ms, worst %s ms (target p99 < 2000 ms)\n",
                r.Text(0, 1).c_str(), r.Text(0, 2).c_str(), r.Text(0, 3).c_str());
    // Column 0 counts rows received at or after the rollup mark, which the rollups have yet to
    // take in. Column 1 sums the records the rollups hold. The print below shows column 1 first.
    const pq::Result mark = admin.Exec("SELECT (SELECT count(*) FROM test_record WHERE received_at >="
                                       " (SELECT mark FROM line_rollup_mark)), (SELECT sum(records) FROM line_count_q)");
    std::printf("  rollups at the end: %s records added, %s not yet\n", mark.Text(0, 1).c_str(), mark.Text(0, 0).c_str());
    // 30 s of CPU over 300 s is 10% of one core, and on 8 cores 1.25% of the machine.
    std::printf("  PostgreSQL CPU: %.1f s in %.1f s = %.1f%% of one core, %.1f%% of the machine's %ld\n", cpu, wall,
                100 * cpu / wall, 100 * cpu / wall / static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN)),
                sysconf(_SC_NPROCESSORS_ONLN));
}
} // namespace

int main(int argc, char** argv)
{
    // With no argument the rate mode runs. Counts and seconds come from atoi, so an argument that
    // is not a number gives 0.
    const std::string mode = argc > 1 ? argv[1] : "rate";
    PgCluster cluster;
    std::string error;
    // Durable commits, as a line would run.
    if (!cluster.Create(&error, {"fsync=on", "full_page_writes=on", "max_connections=300",
                                 "shared_buffers=128MB"}) ||
        !cluster.CreateLineDatabase("line", &error)) {
        std::fprintf(stderr, "bench_line: %s\n", error.c_str());
        return 1;
    }
    // Every mode uses the same database, line, created once above.
    if (mode == "rate")
        Rate(cluster, "line", argc > 2 ? std::atoi(argv[2]) : 50000);
    else if (mode == "drain")
        Drain(cluster, "line", argc > 2 ? std::atoi(argv[2]) : 20000);
    else if (mode == "line")
        Line(cluster, "line", argc > 2 ? std::atoi(argv[2]) : 300, argc > 3 ? std::atoi(argv[3]) : 100);
    else {
        // An unknown mode ends with status 2, apart from the status 1 of a setup failure.
        std::fprintf(stderr, "usage: bench_line rate|drain|line [...]\n");
        return 2;
    }
    return 0;
}
