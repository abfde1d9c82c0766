/*
 * Builds the status view: the STATUS query yields one row per station named in the expected list,
 * in a recent status row or among recent arrivals, with its newest heartbeat, newest arrival,
 * current shift counts and clock-skew counts, and StatusTiles turns those rows into JSON tiles.
 * The shift count adds three parts: quarter-hour rollups from the first whole quarter after the
 * shift's start, records the rollup job has not added yet, and raw records between the shift's
 * start and that first whole quarter. StatusTiles reads columns by their position in the STATUS
 * select list, so the two must change together. It makes two passes: the first finds the most
 * common config and limit set, and the second judges each row against them.
 */
#include "line_status.h"

#include "line_sql.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

using nlohmann::json;

namespace {
// Stamped off against arrival by more than the line allows (CLOCK_AHEAD_S, CLOCK_BEHIND_S); written
// as the partial index of migration 0006 is, so that the index serves it.
#define CLOCK_AHEAD " started_at - received_at > interval '5 minutes' "
#define CLOCK_BEHIND " started_at - received_at < interval '-1 day' "

// Each station's newest heartbeat and arrival come through indexes, its shift from the quarter hours
// since the shift began plus the records before the first of them. A station is judged by when its
// records arrive: its own stamps may be hours off.
const char* const STATUS =
    "WITH cur AS (SELECT " LINE_SHIFTED("now()", "4", "5") " AS shifted),"
    " shift AS (SELECT ((shifted::date + make_interval(mins => $5::int + ($6::int[])["
    LINE_SHIFT_NO("shifted", "6") "])) AT TIME ZONE $4) AS start FROM cur),"
    " edge AS (SELECT start, date_bin('15 minutes', start + interval '15 minutes' - interval '1 microsecond',"
    "   timestamptz '1970-01-01 00:00+00') AS whole FROM shift),"
    " yb AS (SELECT station, sum(records) AS total, sum(records - failed) AS passed FROM line_count_q"
    "   WHERE bucket >= (SELECT whole FROM edge) GROUP BY station),"
    " names AS (SELECT unnest(string_to_array($1::text, E'\\n')) AS station"
    "   UNION SELECT station FROM station_status WHERE updated_at > now() - make_interval(days => $2::int)"
    "   UNION SELECT station FROM line_station_last WHERE started_at > now() - make_interval(days => $2::int)"
    "   UNION SELECT station FROM " LINE_FRESH " WHERE started_at > now() - make_interval(days => $2::int)),"
    " fy AS (SELECT station, count(*) AS total, count(*) FILTER (WHERE pass) AS passed FROM " LINE_FRESH
    "   WHERE started_at >= (SELECT whole FROM edge) GROUP BY station)"
    " SELECT n.station, s.state, extract(epoch FROM now() - s.updated_at), s.backlog,"
    "  extract(epoch FROM s.oldest_unsent) * 1000, s.quarantined, s.config_hash, s.board_kind, s.board_identity,"
    "  extract(epoch FROM lr.received_at) * 1000, extract(epoch FROM now() - lr.received_at), lr.pass, lr.config_hash,"
    "  encode(lr.limit_set, 'hex'), coalesce(yb.total, 0) + coalesce(fy.total, 0) + y.total,"
    "  coalesce(yb.passed, 0) + coalesce(fy.passed, 0) + y.passed,"
    "  extract(epoch FROM (SELECT start FROM shift)) * 1000, extract(epoch FROM s.updated_at) * 1000,"
    "  s.clock_offset_s, ck.ahead, ck.max_ahead, ck.behind, ck.max_behind"
    " FROM names n"
    " LEFT JOIN LATERAL (SELECT * FROM station_status WHERE station = n.station ORDER BY updated_at DESC LIMIT 1) s"
    "   ON true"
    " LEFT JOIN LATERAL (SELECT received_at, pass, config_hash, limit_set FROM test_record WHERE station = n.station"
    "   ORDER BY received_at DESC LIMIT 1) lr ON true"
    " LEFT JOIN yb ON yb.station = n.station"
    " LEFT JOIN fy ON fy.station = n.station"
    " CROSS JOIN LATERAL (SELECT count(*) AS total, count(*) FILTER (WHERE pass) AS passed FROM test_record"
    "   WHERE station = n.station AND started_at >= (SELECT start FROM edge)"
    "   AND started_at < (SELECT whole FROM edge)) y"
    // The last day's arrivals stamped off.
    " CROSS JOIN LATERAL (SELECT count(*) FILTER (WHERE " CLOCK_AHEAD ") AS ahead,"
    "   max(extract(epoch FROM started_at - received_at)) FILTER (WHERE " CLOCK_AHEAD ") AS max_ahead,"
    "   count(*) FILTER (WHERE " CLOCK_BEHIND ") AS behind,"
    "   max(extract(epoch FROM received_at - started_at)) FILTER (WHERE " CLOCK_BEHIND ") AS max_behind"
    "   FROM test_record WHERE station = n.station AND received_at > now() - interval '1 day'"
    "   AND (" CLOCK_AHEAD " OR " CLOCK_BEHIND ")) ck"
    " WHERE $3::text IS NULL OR n.station = ANY (string_to_array($3::text, E'\\n'))"
    " ORDER BY n.station";

// A NULL column becomes JSON null. Any other value is parsed with strtod, so text that is not a
// number yields 0.
json Number(const pq::Result& r, int row, int column)
{
    if (r.IsNull(row, column))
        return nullptr;
    return std::strtod(r.Text(row, column).c_str(), nullptr);
}
json Text(const pq::Result& r, int row, int column)
{
    if (r.IsNull(row, column))
        return nullptr;
    return r.Text(row, column);
}

// The most common non-empty value, the smallest on a tie; what the line takes as its reference.
std::string Mode(const std::vector<std::string>& values)
{
    // std::map visits keys in ascending order, and below only a strictly greater count replaces
    // best, so on a tie the smallest value wins: {"a":2,"b":2} gives "a".
    std::map<std::string, int> counts;
    for (const auto& v : values)
        if (!v.empty())
            ++counts[v];
    // The result stays empty when every value is empty, and then StatusTiles flags no station as
    // differing.
    std::string best;
    int most = 0;
    for (const auto& [v, n] : counts)
        if (n > most) {
            best = v;
            most = n;
        }
    return best;
}
} // namespace

// The parameters $1..$6 are the ones listed in line_status.h.
const char* StatusSql()
{
    return STATUS;
}

json StatusTiles(const pq::Result& r, const LineConfig& c)
{
    std::vector<std::string> configs, limits;
    for (int i = 0; i < r.Rows(); ++i) {
        // The config comes from the newest heartbeat (column 6), else from the newest record
        // (column 12), else is empty; Mode skips empty values and config_differs treats them as
        // matching.
        configs.push_back(r.IsNull(i, 6) ? (r.IsNull(i, 12) ? "" : r.Text(i, 12)) : r.Text(i, 6));
        limits.push_back(r.IsNull(i, 13) ? "" : r.Text(i, 13));
    }
    const std::string refConfig = Mode(configs), refLimits = Mode(limits);
    json tiles = json::array();
    for (int i = 0; i < r.Rows(); ++i) {
        // A station with no status row gets NULLs from the LEFT JOIN LATERAL and is judged
        // offline.
        const bool heartbeat = !r.IsNull(i, 2);
        const double heartbeatAge = heartbeat ? std::strtod(r.Text(i, 2).c_str(), nullptr) : 0.0;
        // With no arrival at all, the age is 1e300, so a station that has a heartbeat but never
        // forwarded is idle.
        const double arrivalAge = r.IsNull(i, 10) ? 1e300 : std::strtod(r.Text(i, 10).c_str(), nullptr);
        const std::string hbState = heartbeat ? r.Text(i, 1) : "";
        std::string state;
        // Worked example with offlineAfterS 60: a heartbeat 30 s old and an arrival 100 s old give
        // running, because 100 is at most 120; an arrival 150 s old gives idle; a heartbeat 70 s
        // old gives offline whatever the arrivals.
        if (!heartbeat || heartbeatAge > c.offlineAfterS || hbState == "stopped")
            state = "offline";
        else if (hbState == "e-stop" || hbState == "estop")
            state = "e-stop";
        else
            state = arrivalAge <= 2.0 * c.offlineAfterS ? "running" : "idle";
        // The SQL sums the rollup count, the fresh count and the raw-edge count for the current
        // shift.
        const double total = r.IsNull(i, 14) ? 0 : std::strtod(r.Text(i, 14).c_str(), nullptr);
        const double passed = r.IsNull(i, 15) ? 0 : std::strtod(r.Text(i, 15).c_str(), nullptr);
        const json lastHeartbeat = Number(r, i, 17), lastArrival = Number(r, i, 9);
        json lastSeen = lastHeartbeat;
        // last_seen is the later of the heartbeat and the arrival, and either one may be null.
        if (lastSeen.is_null() || (!lastArrival.is_null() && lastArrival.get<double>() > lastSeen.get<double>()))
            lastSeen = lastArrival;
        const json offset = Number(r, i, 18);
        // Columns 19 and 21 come from aggregate counts in a CROSS JOIN LATERAL, so they are 0
        // rather than NULL when no arrival was stamped off.
        const double ahead = std::strtod(r.Text(i, 19).c_str(), nullptr);
        const double behind = std::strtod(r.Text(i, 21).c_str(), nullptr);
        // The heartbeat offset is checked in both directions: an offset of -400 s exceeds the 300
        // s CLOCK_AHEAD_S and marks the clock off.
        const bool clockOff = (!offset.is_null() && std::fabs(offset.get<double>()) > CLOCK_AHEAD_S) || ahead > 0 ||
                              behind > 0;
        tiles.push_back({
            {"station", r.Text(i, 0)},
            {"state", state},
            {"sync", Text(r, i, 1)},
            {"last_seen_ms", lastSeen},
            {"last_pass", r.IsNull(i, 11) ? json(nullptr) : json(r.Text(i, 11) == "t")},
            {"shift_total", total},
            {"shift_passed", passed},
            {"shift_yield", total > 0 ? json(100.0 * passed / total) : json(nullptr)},
            {"backlog", Number(r, i, 3)},
            {"oldest_unsent_ms", Number(r, i, 4)},
            {"quarantined", Number(r, i, 5)},
            {"board_kind", Text(r, i, 7)},
            {"board_identity", Text(r, i, 8)},
            {"expected", std::find(c.stations.begin(), c.stations.end(), r.Text(i, 0)) != c.stations.end()},
            {"config_differs", !configs[static_cast<std::size_t>(i)].empty() && configs[static_cast<std::size_t>(i)] != refConfig},
            {"limits_differ", !limits[static_cast<std::size_t>(i)].empty() && limits[static_cast<std::size_t>(i)] != refLimits},
            // The station's clock less the line's at its last heartbeat; null from a station that does not send it.
            {"clock_offset_s", offset},
            // The last day's arrivals stamped over 5 minutes ahead, or over a day behind.
            {"clock_ahead", ahead},
            {"clock_max_ahead_s", Number(r, i, 20)},
            {"clock_behind", behind},
            {"clock_max_behind_s", Number(r, i, 22)},
            {"clock_off", clockOff},
        });
    }
    // STATUS computes the shift start from now(), which is fixed for the transaction, so every row
    // carries the same value and the first row's value is used; with no rows it is null.
    return {{"tiles", tiles}, {"shift_start_ms", r.Rows() ? Number(r, 0, 16) : json(nullptr)},
            {"reference_config", refConfig}};
}
