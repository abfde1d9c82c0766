// The built vorlaine-line against clients that do not play fair: bodies nobody asked for, headers sent
// a byte at a time, and long views asked for all at once. Each test talks HTTP to the real program.
#include "line_schema.h"
#include "line_server_process.h"
#include "pg_cluster.h"
#include "pq.h"
#include "test_record.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {
PgCluster* cluster = nullptr;
LineServerProcess* server = nullptr;

class HardeningEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        cluster = new PgCluster;
        std::string error;
        ASSERT_TRUE(cluster->Create(&error)) << error;
        ASSERT_TRUE(cluster->CreateLineDatabase("hard", &error)) << error;
        server = new LineServerProcess;
        ASSERT_TRUE(server->Start({"--db=" + cluster->ConnInfo("hard", "line_reader"), "--rollup-interval-s=0"}, &error))
            << error;
    }
    void TearDown() override
    {
        delete server;
        delete cluster;
    }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new HardeningEnvironment);

int Connect()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(server->Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // Generous: a server that answers does so in milliseconds.
    timeval patience{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return fd;
}

// The status line of the answer to `request`, sent as it is; empty when none came.
std::string StatusLine(const std::string& request)
{
    const int fd = Connect();
    if (fd < 0)
        return "";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[512];
    while (answer.find("\r\n") == std::string::npos) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

httplib::Result Get(const std::string& path)
{
    httplib::Client client("127.0.0.1", server->Port());
    client.set_read_timeout(20, 0);
    return client.Get(path.c_str());
}
} // namespace

TEST(LineHardening, ARequestBodyIsRefusedBeforeItIsRead)
{
    // Only the headers are sent: a server that waited for the body would answer nothing.
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"300 MB announced", "POST /api/yield HTTP/1.1\r\nHost: x\r\nContent-Length: 300000000\r\n\r\n", "413"},
        {"a GET with a body", "GET /api/status HTTP/1.1\r\nHost: x\r\nContent-Length: 300000000\r\n\r\n", "413"},
        {"chunked", "POST /api/status HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "413"},
        {"a length said twice", "GET /api/status HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n", "413"},
        {"no body but not a GET", "DELETE /api/status HTTP/1.1\r\nHost: x\r\n\r\n", "405"},
        {"a plain GET", "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n", "200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = StatusLine(c.request);
        EXPECT_EQ(line.size() >= 12 ? line.substr(9, 3) : "no answer", c.status) << line;
    }
}

TEST(LineHardening, SlowClientsNeitherBlockOthersNorStay)
{
    // More slow clients than the library's default workers: some send nothing, the others their
    // headers a byte at a time, each byte well within any wait for the next one.
    constexpr int SILENT = 4, TRICKLING = 12;
    std::vector<int> slow;
    for (int i = 0; i < SILENT + TRICKLING; ++i) {
        const int fd = Connect();
        ASSERT_GE(fd, 0);
        slow.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> open{SILENT + TRICKLING};
    std::thread trickle([&] {
        const std::string request = "GET /api/status HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(4000, 'a');
        std::vector<bool> closed(slow.size(), false);
        for (std::size_t sent = 0; !stop && open > 0; sent = (sent + 1) % request.size()) {
            for (std::size_t i = 0; i < slow.size(); ++i) {
                if (closed[i])
                    continue;
                // Whatever the server says to a request it has not had whole ends it: it closes
                // the connection right after.
                pollfd p{slow[i], POLLIN, 0};
                const bool ended = poll(&p, 1, 0) > 0;
                if (ended || (i >= SILENT && send(slow[i], &request[sent], 1, MSG_NOSIGNAL) < 0)) {
                    closed[i] = true;
                    --open;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });

    const auto status = Get("/api/status");
    ASSERT_TRUE(status) << "no answer while slow clients held connections";
    EXPECT_EQ(status->status, 200);

    // And they do not stay: every one of them is closed by the server while still sending.
    for (int i = 0; i < 600 && open > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(open.load(), 0) << "slow clients still connected after a minute";
    stop = true;
    trickle.join();
    for (int fd : slow)
        close(fd);
}

TEST(LineHardening, LongViewsLeaveRoomForStatusAndEndBeforeTheClientGivesUp)
{
    // The day sums of the cell map are locked: a long Pareto waits on them for as long as it may.
    pq::Connection owner;
    std::string error;
    ASSERT_TRUE(owner.Open(cluster->ConnInfo("hard"), 10, &error)) << error;
    ASSERT_TRUE(owner.Exec("BEGIN; LOCK TABLE line_cells_d IN ACCESS EXCLUSIVE MODE").Ok());

    const std::string month = "/api/pareto?from=" + FormatUtc(NowUtcMs() - 30LL * 86400 * 1000);
    constexpr int LONG_VIEWS = 8;
    std::vector<int> statuses(LONG_VIEWS, 0);
    std::vector<std::string> bodies(LONG_VIEWS);
    std::vector<std::thread> heavy;
    for (int i = 0; i < LONG_VIEWS; ++i)
        heavy.emplace_back([&, i] {
            const auto r = Get(month);
            statuses[static_cast<std::size_t>(i)] = r ? r->status : 0;
            bodies[static_cast<std::size_t>(i)] = r ? r->body : "";
        });
    const auto waiting = [&] {
        pq::Result r = owner.Exec("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                                  " AND query LIKE '%line_cells_d%'");
        return r.Ok() ? std::stoi(r.Text(0, 0)) : -1;
    };
    for (int i = 0; i < 200 && waiting() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const auto status = Get("/api/status");
    ASSERT_TRUE(status) << "no status while long views ran";
    EXPECT_EQ(status->status, 200);
    // A short view that needs no locked table.
    const auto day = Get("/api/yield");
    ASSERT_TRUE(day);
    EXPECT_EQ(day->status, 200) << day->body;
    EXPECT_LE(waiting(), 2) << "more long views in the database than their places";

    for (auto& t : heavy)
        t.join();
    int timedOut = 0;
    for (int i = 0; i < LONG_VIEWS; ++i) {
        SCOPED_TRACE(bodies[static_cast<std::size_t>(i)]);
        // None is lost to the client's patience: each says busy, or that it ran out of time.
        EXPECT_EQ(statuses[static_cast<std::size_t>(i)], 503);
        timedOut += bodies[static_cast<std::size_t>(i)].find("statement timeout") != std::string::npos;
    }
    EXPECT_GE(timedOut, 1);
    ASSERT_TRUE(owner.Exec("ROLLBACK").Ok());
    const auto after = Get(month);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST(LineSchemaVersion, AReaderServesAnUpToDateLineAndNoProgramTouchesANewerOne)
{
    // The suite's server logs in as a member of vorlaine_reader only, and serves.
    const auto status = Get("/api/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);

    pq::Connection admin;
    std::string error;
    ASSERT_TRUE(admin.Open(cluster->ConnInfo("postgres"), 10, &error)) << error;
    ASSERT_TRUE(admin.Exec("CREATE DATABASE blank").Ok());
    ASSERT_TRUE(cluster->CreateLineDatabase("newer", &error)) << error;
    pq::Connection newer;
    ASSERT_TRUE(newer.Open(cluster->ConnInfo("newer"), 10, &error)) << error;
    const std::string future = std::to_string(LatestLineMigration() + 1);
    ASSERT_TRUE(newer.Exec("INSERT INTO schema_migrations (version, name) VALUES ($1, 'from a newer program')", {future}).Ok());

    struct Case {
        const char* what;
        std::string conninfo;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a reader on a line not migrated", cluster->ConnInfo("blank", "line_reader"), "vorlaine --line-migrate"},
        {"the owner on a newer schema", cluster->ConnInfo("newer"), "newer than this program knows"},
        {"a reader on a newer schema", cluster->ConnInfo("newer", "line_reader"), "newer than this program knows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        EXPECT_EQ(LineServerProcess::Run({"--db=" + c.conninfo, "--listen=127.0.0.1:0", "--rollup-interval-s=0"}, &output),
                  1);
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
    std::string message;
    EXPECT_EQ(LineMigrateCommand(cluster->ConnInfo("newer"), &message), 1);
    EXPECT_NE(message.find("newer than this program knows"), std::string::npos) << message;
    pq::Result version = newer.Exec("SELECT max(version) FROM schema_migrations");
    ASSERT_TRUE(version.Ok());
    EXPECT_EQ(version.Text(0, 0), future);
}
