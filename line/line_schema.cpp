/*
 * Brings the line's PostgreSQL schema up to date from the ordered LineMigrations list and backs
 * two command-line actions. ApplyLineMigrations holds a session advisory lock for the whole run,
 * so that migrators take turns. Each missing migration goes in its own transaction together with
 * its schema_migrations row. LineSchemaVersion reads the highest recorded number, or 0 without the
 * table, and a schema newer than the last known migration is refused.
 */
#include "line_schema.h"

namespace {
// Any fixed number: two programs migrating one database at once take turns.
constexpr const char* LOCK = "SELECT pg_advisory_lock(7310021)";
constexpr const char* UNLOCK = "SELECT pg_advisory_unlock(7310021)";
} // namespace

int LatestLineMigration()
{
    // The last entry's number is taken as the latest.
    return LineMigrations().empty() ? 0 : LineMigrations().back().number;
}

bool LineSchemaVersion(pq::Connection& conn, int* version, std::string* error)
{
    pq::Result r = conn.Exec("SELECT to_regclass('public.schema_migrations') IS NOT NULL");
    // to_regclass is null for a missing table, giving "f"; the second query is then skipped and
    // the "f" reads as version 0.
    if (r.Ok() && r.Text(0, 0) == "t")
        r = conn.Exec("SELECT coalesce(max(version), 0) FROM public.schema_migrations");
    if (!r.Ok()) {
        *error = r.Error();
        return false;
    }
    *version = r.Text(0, 0) == "f" ? 0 : std::stoi(r.Text(0, 0));
    return true;
}

std::string NewerSchemaMessage(int version)
{
    return "the line's schema is at version " + std::to_string(version) + ", newer than this program knows (" +
           std::to_string(LatestLineMigration()) + "): use the program that migrated it";
}

bool ApplyLineMigrations(pq::Connection& conn, int* applied, std::string* error)
{
    *applied = 0;
    auto fail = [&](const pq::Result& r, const std::string& what) {
        if (error)
            *error = what + r.Error();
        return false;
    };
    // A session lock, not a transaction lock: it outlasts each migration's COMMIT and is released
    // at the end on every path after it was taken.
    pq::Result r = conn.Exec(LOCK);
    if (!r.Ok())
        return fail(r, "");
    r = conn.Exec("CREATE TABLE IF NOT EXISTS schema_migrations (version integer PRIMARY KEY, name text NOT NULL, "
                  "applied_at timestamptz NOT NULL DEFAULT now())");
    bool ok = r.Ok() || fail(r, "");
    // Under the lock: a newer program may have migrated since the caller looked.
    if (int version = 0; ok && (ok = LineSchemaVersion(conn, &version, error)) && version > LatestLineMigration()) {
        *error = NewerSchemaMessage(version);
        ok = false;
    }
    // The row check is inside each migration's transaction, so a migration that fails is rolled
    // back with its row and tried again on the next run, while earlier migrations stay committed.
    for (const LineMigration& m : LineMigrations()) {
        if (!ok)
            break;
        const std::string number = std::to_string(m.number);
        r = conn.Exec("BEGIN");
        if (!(ok = r.Ok() || fail(r, "")))
            break;
        r = conn.Exec("SELECT 1 FROM schema_migrations WHERE version = $1", {number});
        if (!(ok = r.Ok() || fail(r, "")))
            break;
        if (r.Rows() == 0) {
            r = conn.Exec(m.sql);
            if (!(ok = r.Ok() || fail(r, std::string(m.name) + ": ")))
                break;
            r = conn.Exec("INSERT INTO schema_migrations (version, name) VALUES ($1, $2)", {number, std::string(m.name)});
            if (!(ok = r.Ok() || fail(r, "")))
                break;
            ++*applied;
        }
        r = conn.Exec("COMMIT");
        ok = r.Ok() || fail(r, "");
    }
    if (!ok)
        conn.Exec("ROLLBACK");
    conn.Exec(UNLOCK);
    return ok;
}

int LineMigrateCommand(const std::string& conninfo, std::string* message)
{
    std::string error = pq::ConnInfoRefusal(conninfo);
    // A refused connection string gives exit code 2, and line failures give 1.
    if (!error.empty()) {
        *message = "vorlaine: " + error;
        return 2;
    }
    pq::Connection conn;
    if (!conn.Open(conninfo, 10, &error)) {
        *message = "vorlaine: cannot connect to the line: " + error;
        return 1;
    }
    int applied = 0, version = 0;
    // Unreadable versions are not reported here, because ApplyLineMigrations reads the version
    // again under the lock.
    if (LineSchemaVersion(conn, &version, &error) && version > LatestLineMigration()) {
        *message = "vorlaine: " + NewerSchemaMessage(version);
        return 1;
    }
    if (!ApplyLineMigrations(conn, &applied, &error)) {
        *message = "vorlaine: the line's schema cannot be brought up to date: " + error;
        return 1;
    }
    const int latest = LatestLineMigration();
    *message = "vorlaine: the line's schema is at version " + std::to_string(latest) + " (" + std::to_string(applied) +
               " applied now)";
    return 0;
}

int LineAddStationCommand(const std::string& conninfo, const std::string& station, const std::string& role,
                          std::string* message)
{
    std::string error;
    pq::Connection conn;
    if (!conn.Open(conninfo, 10, &error)) {
        *message = "vorlaine: cannot connect to the line: " + error;
        return 1;
    }
    int version = 0;
    if (!LineSchemaVersion(conn, &version, &error)) {
        *message = "vorlaine: " + pq::FirstLine(error);
        return 1;
    }
    // Only an exact match is accepted, so both older and newer schemas are turned away.
    if (version != LatestLineMigration()) {
        *message = "vorlaine: the line's schema is not up to date; run vorlaine --line-migrate first";
        return 1;
    }
    // A role that is not a station's would be refused by the line's grants anyway; saying so here
    // catches a misspelt name.
    pq::Result r = conn.Exec("SELECT pg_has_role($1::name, 'vorlaine_station', 'MEMBER')", {role});
    if (r.Ok() && r.Text(0, 0) != "t") {
        *message = "vorlaine: " + role + " is not a member of vorlaine_station";
        return 1;
    }
    // A failing role query skips the insert and is reported below.
    if (r.Ok())
        r = conn.Exec("INSERT INTO line_station (station, role) VALUES ($1, $2) ON CONFLICT DO NOTHING", {station, role});
    if (!r.Ok()) {
        *message = "vorlaine: " + pq::FirstLine(r.Error());
        return 1;
    }
    *message = "vorlaine: log-in " + role + (station == "*" ? " may write every station" : " may write station " + station);
    return 0;
}
