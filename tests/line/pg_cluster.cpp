/*
 * Runs a disposable PostgreSQL 15 server for tests. Create makes a temporary folder, runs initdb
 * with trust authentication, spawns a watchdog shell and then calls Start, which runs pg_ctl with
 * the socket in that folder and a port picked by FreePort. Every server command goes through Run,
 * which waits for the command to exit and, on failure, adds the last line of the server log to the
 * error. When running as root, AsPostgres prefixes commands with runuser so that the server runs
 * as postgres. CreateLineDatabase gives a new database the line's migrations, the test log-in
 * roles and the station bindings.
 */
#include "pg_cluster.h"

#include "line_schema.h"
#include "pq.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

// Passed to posix_spawnp so that each child inherits this process's environment.
extern char** environ;

namespace {
const std::string BIN = "/usr/lib/postgresql/15/bin/";

bool AsRoot()
{
    return geteuid() == 0;
}

// The command as the unprivileged user when we are root.
std::vector<std::string> AsPostgres(std::vector<std::string> argv)
{
    // runuser -u postgres -- makes the command run as postgres; Run relies on this four-word
    // prefix when it names a failed command.
    if (AsRoot())
        argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
    return argv;
}

// quiet: no stdout, and no stderr either when `silent`.
pid_t Spawn(const std::vector<std::string>& argv, bool quiet, bool detach, bool silent = true)
{
    // The char pointers point into argv's strings, so argv must outlive the spawn call; the null
    // at the end terminates the list as exec requires.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (silent)
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A new session keeps the child, such as the watchdog, out of this process's session and
    // process group.
    if (detach)
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Returns -1 if the spawn fails; the child is not waited for here, which Run does itself.
    return rc == 0 ? pid : -1;
}
} // namespace

std::string PgCluster::FreePort()
{
    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back before the
    // socket is closed. On failure the result is an empty string, which atoi in Create turns into
    // 0.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    std::string port;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = std::to_string(ntohs(a.sin_port));
    if (fd >= 0)
        close(fd);
    return port;
}

bool PgCluster::Run(const std::vector<std::string>& argv, std::string* error) const
{
    const pid_t pid = Spawn(argv, true, false, false);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (error) {
        *error = argv[AsRoot() && argv[0] == "runuser" ? 4 : 0] + " failed";
        std::ifstream log(folder_ + "/log");
        std::string line, tail;
        // Keeps only the last line of the server log as the likely cause.
        while (std::getline(log, line))
            tail = line;
        if (!tail.empty())
            *error += ": " + tail;
    }
    return false;
}

bool PgCluster::Create(std::string* error, const std::vector<std::string>& settings)
{
    // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the folder.
    char folder[] = "/tmp/vorlaine-pg-XXXXXX";
    if (!mkdtemp(folder)) {
        *error = "no temporary folder";
        return false;
    }
    folder_ = folder;
    data_ = folder_ + "/data";
    settings_ = settings;
    if (AsRoot()) {
        const passwd* pw = getpwnam("postgres");
        // As root the folder is handed to postgres, since initdb and the server run as that user
        // and must write there.
        if (!pw || chown(folder, pw->pw_uid, pw->pw_gid) != 0) {
            *error = "no postgres user to run the cluster as";
            return false;
        }
    }
    const std::string port = FreePort();
    port_ = std::atoi(port.c_str());
    if (!Run(AsPostgres({BIN + "initdb", "-D", data_, "-U", "postgres", "-A", "trust", "-E", "UTF8",
                         "--locale=C", "--no-sync"}),
             error))
        return false;
    // Should this process die first, the watchdog stops the cluster and removes the folder.
    const std::string stop = (AsRoot() ? "runuser -u postgres -- " : "") + BIN + "pg_ctl stop -D " + data_ +
                             " -m immediate";
    // The watchdog polls /proc/<pid> each second; once this process is gone it stops the server
    // and deletes the folder. It runs detached so that it outlives this process.
    Spawn({"sh", "-c",
           "while [ -d /proc/" + std::to_string(getpid()) + " ]; do sleep 1; done; " + stop + "; rm -rf " + folder_},
          true, true);
    return Start(error);
}

bool PgCluster::Start(std::string* error)
{
    std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -k " + folder_ +
                          " -c fsync=off -c full_page_writes=off";
    for (const std::string& s : settings_)
        options += " -c " + s;
    // With -w and -t 60, pg_ctl waits up to 60 seconds for the server to accept connections before
    // it reports.
    return Run(AsPostgres({BIN + "pg_ctl", "start", "-D", data_, "-l", folder_ + "/log", "-w", "-t", "60", "-o",
                           options}),
               error);
}

bool PgCluster::Stop(const std::string& mode, std::string* error)
{
    return Run(AsPostgres({BIN + "pg_ctl", "stop", "-D", data_, "-m", mode, "-w"}), error);
}

void PgCluster::Remove()
{
    if (folder_.empty())
        return;
    // The server is stopped only if its postmaster is still alive; a server stopped already is
    // left alone.
    if (PostmasterPid() > 0)
        Stop("immediate", nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    folder_.clear();
}

int PgCluster::PostmasterPid() const
{
    std::ifstream in(data_ + "/postmaster.pid");
    int pid = 0;
    // Signal 0 only checks that the process exists. A missing or unreadable pid file, or a dead
    // process, gives 0.
    return in >> pid && pid > 0 && kill(pid, 0) == 0 ? pid : 0;
}

std::string PgCluster::ConnInfo(const std::string& db, const std::string& user) const
{
    // A host that is a folder path makes libpq connect through the Unix socket in that folder.
    return "host=" + folder_ + " port=" + std::to_string(port_) + " dbname=" + db + " user=" + user;
}

std::string PgCluster::TcpConnInfo(const std::string& db, const std::string& user) const
{
    return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + db + " user=" + user;
}

bool PgCluster::CreateLineDatabase(const std::string& name, std::string* error)
{
    {
        pq::Connection admin;
        if (!admin.Open(ConnInfo("postgres"), 10, error))
            return false;
        // The name is the test's own constant; CREATE DATABASE takes no parameters.
        pq::Result r = admin.Exec(("CREATE DATABASE " + name).c_str());
        if (!r.Ok()) {
            *error = r.Error();
            return false;
        }
    }
    pq::Connection db;
    int applied = 0;
    if (!db.Open(ConnInfo(name), 10, error) || !ApplyLineMigrations(db, &applied, error))
        return false;
    // Roles belong to the whole cluster, so they are made once; a second database would otherwise
    // fail on roles that already exist.
    if (!rolesMade_) {
        pq::Result r = db.Exec("CREATE ROLE station_a LOGIN IN ROLE vorlaine_station; "
                               "CREATE ROLE station_b LOGIN IN ROLE vorlaine_station; "
                               "CREATE ROLE station_c LOGIN IN ROLE vorlaine_station; "
                               "CREATE ROLE line_reader LOGIN IN ROLE vorlaine_reader");
        if (!r.Ok()) {
            *error = r.Error();
            return false;
        }
        rolesMade_ = true;
    }
    // Each test station may write any name: the tests of the binding take these rows away.
    pq::Result r = db.Exec("INSERT INTO line_station (station, role) VALUES ('*', 'station_a'), ('*', 'station_b'),"
                           " ('*', 'station_c')");
    if (!r.Ok())
        *error = r.Error();
    return r.Ok();
}
