// vorlaine-line: applies the line's schema, then serves its read-only views and page over HTTP.
#include "line_api.h"
#include "line_config.h"
#include "line_http.h"
#include "line_http_server.h"
#include "line_rollup.h"
#include "line_schema.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {
bool Option(const std::string& arg, const char* name, std::string* value)
{
    const std::string prefix = std::string(name) + "=";
    if (arg.rfind(prefix, 0) != 0)
        return false;
    *value = arg.substr(prefix.size());
    return true;
}

int Usage()
{
    std::fprintf(stderr, "usage: vorlaine-line --db=CONNINFO [--config=line.ini] [--listen=ADDR:PORT] [--web=DIR]"
                         " [--rollup-interval-s=2]\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    std::string db, configPath, listen = "127.0.0.1:8080", web, rollupInterval = "2";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!Option(arg, "--db", &db) && !Option(arg, "--config", &configPath) && !Option(arg, "--listen", &listen) &&
            !Option(arg, "--web", &web) && !Option(arg, "--rollup-interval-s", &rollupInterval))
            return Usage();
    }
    // 0: this server leaves the rollups to another; its views stay exact, only slower as they fall behind.
    double rollupS = 0;
    {
        char* end = nullptr;
        rollupS = std::strtod(rollupInterval.c_str(), &end);
        if (end == rollupInterval.c_str() || *end != '\0' || !(rollupS >= 0 && rollupS <= 3600))
            return Usage();
    }
    const auto colon = listen.rfind(':');
    if (db.empty() || colon == std::string::npos)
        return Usage();
    const std::string host = listen.substr(0, colon);
    int port = 0;
    try {
        port = std::stoi(listen.substr(colon + 1));
    } catch (...) {
        return Usage();
    }

    std::string error;
    if (std::string passwordError; pq::ConnInfoHasPassword(db, &passwordError)) {
        std::fprintf(stderr, "vorlaine-line: the password belongs in ~/.pgpass or PGPASSWORD, not on the command line\n");
        return 2;
    }
    LineConfig config;
    if (!configPath.empty() && !LoadLineConfig(configPath, &config, &error)) {
        std::fprintf(stderr, "vorlaine-line: %s\n", error.c_str());
        return 2;
    }
    {
        // A log-in that may only read serves a schema that is up to date; only one that lacks
        // migrations tries to apply them, and says who may when it cannot.
        pq::Connection conn;
        int version = 0, applied = 0;
        if (!conn.Open(db, 10, &error) || !LineSchemaVersion(conn, &version, &error)) {
            std::fprintf(stderr, "vorlaine-line: %s\n", pq::FirstLine(error).c_str());
            return 1;
        }
        if (version > LatestLineMigration()) {
            std::fprintf(stderr, "vorlaine-line: %s\n", NewerSchemaMessage(version).c_str());
            return 1;
        }
        if (version < LatestLineMigration() && !ApplyLineMigrations(conn, &applied, &error)) {
            std::fprintf(stderr,
                         "vorlaine-line: the line's schema is at version %d and this program needs %d; this log-in"
                         " cannot apply the migrations (%s): apply them as the schema's owner, e.g. with"
                         " vorlaine --line-migrate\n",
                         version, LatestLineMigration(), pq::FirstLine(error).c_str());
            return 1;
        }
        if (applied > 0)
            std::printf("vorlaine-line: %d migration(s) applied\n", applied);
    }
    {
        pq::Connection reader;
        if (!OpenReaderConnection(reader, db, &error)) {
            std::fprintf(stderr, "vorlaine-line: %s\n", error.c_str());
            return 1;
        }
        if (!reader.Exec("SELECT now() AT TIME ZONE $1", {config.timeZone}).Ok()) {
            std::fprintf(stderr, "vorlaine-line: unknown time zone %s\n", config.timeZone.c_str());
            return 2;
        }
    }

    // Signals are taken by a thread of their own, so that stopping the server is an ordinary call.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    LineRollupJob rollups(db, std::chrono::milliseconds(static_cast<long long>(rollupS * 1000)));
    if (rollupS > 0)
        rollups.Start();
    LineApi api(db, config);
    LineHttpServer server;
    RouteLine(server, api, FindWebDir(web, argv[0]));
    const int bound = server.Bind(host, port, &error);
    if (bound == 0) {
        std::fprintf(stderr, "vorlaine-line: cannot listen on %s: %s\n", listen.c_str(), error.c_str());
        return 1;
    }
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.Stop();
    });
    // The port bound, so that --listen=ADDR:0 tells where it went.
    std::printf("vorlaine-line: serving http://%s:%d/\n", host.c_str(), bound);
    std::fflush(stdout);
    server.Serve();
    // Stopped otherwise than by a signal (it cannot be, today): wake the signal thread.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    rollups.Stop();
    return 0;
}
