#pragma once
// The views' SQL. A range view reads whole buckets from the rollups (migration 0003) plus the
// records the rollup job has not added yet (received at or after its mark), and raw records where
// its range cuts a bucket; RangeSplit says which part comes from where.
#include <cstdint>
#include <string>
#include <vector>

// [from, to) in milliseconds as raw edges, whole fine buckets and whole coarse buckets; an empty
// part is [0, 0).
struct RangeSplit {
    std::int64_t raw[2][2] = {};
    std::int64_t fine[2][2] = {};
    std::int64_t coarse[2] = {};
};
// `coarseMs` 0: fine buckets only.
RangeSplit SplitRange(std::int64_t fromMs, std::int64_t toMs, std::int64_t fineMs, std::int64_t coarseMs);
// $1..$10 of the split, then the stations ($11).
std::vector<std::string> SplitParams(const RangeSplit& s);

constexpr std::int64_t QUARTER_MS = 15LL * 60 * 1000;
constexpr std::int64_t HOUR_MS = 3600LL * 1000;
constexpr std::int64_t DAY_MS = 24 * HOUR_MS;

namespace line_sql {
#define LINE_T(n) " to_timestamp($" n "::float8 / 1000) "
// $1..$4 the raw edges, $5..$8 the fine buckets, $9..$10 the coarse ones, $11 the station names
// separated by newlines or NULL.
#define LINE_RAW                                                                           \
    " ((started_at >= " LINE_T("1") " AND started_at < " LINE_T("2") ") OR (started_at >= " \
    LINE_T("3") " AND started_at < " LINE_T("4") ")) "
#define LINE_FINE \
    " ((bucket >= " LINE_T("5") " AND bucket < " LINE_T("6") ") OR (bucket >= " LINE_T("7") " AND bucket < " LINE_T("8") ")) "
#define LINE_COARSE " (bucket >= " LINE_T("9") " AND bucket < " LINE_T("10") ") "
// The rollups hold the records received before the mark.
#define LINE_MARK " (SELECT mark FROM line_rollup_mark) "
// A record in the whole buckets.
#define LINE_WHOLE                                                                                    \
    " ((started_at >= " LINE_T("5") " AND started_at < " LINE_T("6") ") OR (started_at >= " LINE_T("7") \
    " AND started_at < " LINE_T("8") ") OR (started_at >= " LINE_T("9") " AND started_at < " LINE_T("10") ")) "
// The records not added yet; a function, so that their scan is planned for the mark's value.
#define LINE_FRESH " line_unrolled() "
// Every record a range view reads raw: its edges and the fresh ones in its whole buckets.
#define LINE_UNROLLED " (SELECT * FROM test_record WHERE " LINE_RAW " UNION ALL SELECT * FROM " LINE_FRESH " WHERE " LINE_WHOLE ") r "
#define LINE_STATIONS " ($11::text IS NULL OR station = ANY (string_to_array($11::text, E'\\n'))) "
// $12 the board kind or NULL.
#define LINE_BOARD " ($12::text IS NULL OR board_kind = $12::text) "

// The local time moved back by the first shift's start (minutes), so that a shift's date is the
// date of its start and width_bucket over the starts' offsets numbers the shift from 1.
#define LINE_SHIFTED(ts, zone, first) " ((" ts " AT TIME ZONE $" zone ") - make_interval(mins => $" first "::int)) "
#define LINE_SHIFT_NO(shifted, offsets)                                                        \
    " width_bucket((extract(hour FROM " shifted ") * 60 + extract(minute FROM " shifted "))::int, $" offsets \
    "::int[]) "

// Quarter hours only (the coarse part is empty); $12..$14 the zone and shifts. A bucket whose first and last instant fall in one shift counts
// whole; one that a shift change cuts (a start off the quarter hour) is read raw.
#define Y_SHIFTED(ts) LINE_SHIFTED(ts, "12", "13")
#define Y_SHIFT_NO(s) LINE_SHIFT_NO(s, "14")
inline const char* const YIELD =
    "WITH b AS (SELECT generate_series(" LINE_T("5") ", " LINE_T("6") " - interval '15 minutes', interval '15 minutes')"
    "   AS bucket UNION ALL SELECT generate_series(" LINE_T("7") ", " LINE_T("8") " - interval '15 minutes',"
    "   interval '15 minutes') UNION ALL SELECT generate_series(" LINE_T("9") ", " LINE_T("10")
    "   - interval '15 minutes', interval '15 minutes')),"
    " k AS (SELECT bucket, " Y_SHIFTED("bucket") " AS s0,"
    "   " Y_SHIFTED("(bucket + interval '15 minutes' - interval '1 microsecond')") " AS s1 FROM b),"
    " keys AS (SELECT bucket, to_char(s0, 'YYYY-MM-DD') AS day, " Y_SHIFT_NO("s0") " AS shift,"
    "   s0::date = s1::date AND " Y_SHIFT_NO("s0") " = " Y_SHIFT_NO("s1") " AS whole FROM k),"
    " raw AS (SELECT station, " Y_SHIFTED("started_at") " AS shifted, pass FROM test_record"
    "   WHERE " LINE_RAW " AND " LINE_STATIONS
    "   UNION ALL SELECT r.station, " Y_SHIFTED("r.started_at") ", r.pass FROM keys k"
    "   JOIN test_record r ON NOT k.whole AND r.started_at >= k.bucket AND r.started_at < k.bucket + interval '15 minutes'"
    "   WHERE " LINE_STATIONS "),"
    " x AS (SELECT c.station, k.day, k.shift, sum(c.records) AS records, sum(c.failed) AS failed FROM"
    "   (SELECT station, bucket, records, failed FROM line_count_q WHERE (" LINE_FINE " OR " LINE_COARSE ")"
    "     AND " LINE_STATIONS
    "   UNION ALL SELECT station, date_bin('15 minutes', started_at, timestamptz '1970-01-01 00:00+00'), 1,"
    "     (NOT pass)::int FROM " LINE_FRESH " WHERE " LINE_WHOLE " AND " LINE_STATIONS ") c"
    "   JOIN keys k ON k.bucket = c.bucket AND k.whole GROUP BY 1, 2, 3"
    "   UNION ALL SELECT station, to_char(shifted, 'YYYY-MM-DD'), " Y_SHIFT_NO("shifted") ", count(*),"
    "   count(*) FILTER (WHERE NOT pass) FROM raw GROUP BY 1, 2, 3)"
    " SELECT station, day, shift, sum(records),"
    "  sum(records - failed) FROM x GROUP BY 1, 2, 3 ORDER BY 1, 2, 3";

// Split by quarter hours and days; $12 the board kind.
#define PARETO_STATS                                                                                   \
    "s AS (SELECT records, failed, fails FROM line_stats_q WHERE " LINE_FINE " AND " LINE_STATIONS    \
    "   AND " LINE_BOARD " UNION ALL SELECT records, failed, fails FROM line_stats_d WHERE " LINE_COARSE \
    "   AND " LINE_STATIONS " AND " LINE_BOARD "),"                                                    \
    " raw AS (SELECT pass, failing_channels FROM " LINE_UNROLLED " WHERE " LINE_STATIONS  \
    "   AND " LINE_BOARD ")"
const char* Pareto();
const char* ParetoTotals();
// Split by hours and days.
inline const char* const CELL_MAP =
    "SELECT page, cell_column, cell_row, sum(records), sum(failed) FROM ("
    "  SELECT page, cell_column, cell_row, records, failed FROM line_cells_h WHERE " LINE_FINE " AND " LINE_STATIONS
    "    AND " LINE_BOARD
    "  UNION ALL SELECT page, cell_column, cell_row, records, failed FROM line_cells_d WHERE " LINE_COARSE
    "    AND " LINE_STATIONS " AND " LINE_BOARD
    "  UNION ALL SELECT page, cell_column, cell_row, 1, (NOT pass)::int FROM " LINE_UNROLLED
    "    WHERE " LINE_STATIONS " AND " LINE_BOARD ") x"
    " GROUP BY 1, 2, 3 ORDER BY 1, 2, 3";
// Split by quarter hours and days.
inline const char* const BOARDS =
    "SELECT board_kind FROM line_count_q WHERE " LINE_FINE " AND " LINE_STATIONS
    " UNION SELECT board_kind FROM line_stats_d WHERE " LINE_COARSE " AND " LINE_STATIONS
    " UNION SELECT board_kind FROM " LINE_UNROLLED " WHERE " LINE_STATIONS " ORDER BY 1";

// $1..$3 from, to, stations; $4 the channel, counted from 1 as SQL arrays are.
inline const char* const CHANNEL =
    "SELECT * FROM (SELECT extract(epoch FROM started_at) * 1000 AS t, r.vals[$4::int], l.upper_limit[$4::int],"
    "  l.lower_limit[$4::int], r.config_hash, r.board_identity, encode(r.limit_set, 'hex'), r.station"
    "  FROM test_record r JOIN limit_set l ON l.hash = r.limit_set"
    "  WHERE started_at >= " LINE_T("1") " AND started_at < " LINE_T("2")
    "  AND ($3::text IS NULL OR station = ANY (string_to_array($3::text, E'\\n')))"
    "  ORDER BY started_at DESC LIMIT $5::int) x ORDER BY t";

// Per station and channel: n, Σx, Σx², Σ|MR| and the number of moving ranges, split by quarter
// hours and days; $12, $13 the whole range. The rollups hold every added record's moving range
// against its station's previous added record wherever that lies; the raw edges and the fresh
// records get theirs against the previous record of all, an added record right after a fresh one
// trades its added range for that one, and the range's first record per station gives its own
// back (its previous record is outside the range).
#define CAP_PREVIOUS(row)                                                                          \
    "(SELECT p.vals FROM test_record p WHERE p.station = " row ".station AND p.started_at < " row \
    ".started_at ORDER BY p.started_at DESC LIMIT 1)"
const char* CapabilitySums();
// Each station's newest limits in the range, and how many it used there.
inline const char* const CAPABILITY_LIMITS =
    "WITH ls AS (SELECT station, limit_set FROM line_stats_q WHERE " LINE_FINE " AND " LINE_STATIONS
    "   UNION SELECT station, limit_set FROM line_stats_d WHERE " LINE_COARSE " AND " LINE_STATIONS
    "   UNION SELECT station, limit_set FROM " LINE_UNROLLED " WHERE " LINE_STATIONS "),"
    " n AS (SELECT station, count(*) AS sets FROM ls GROUP BY station)"
    " SELECT n.station, (SELECT t.limit_set FROM test_record t WHERE t.station = n.station"
    "   AND t.started_at >= " LINE_T("12") " AND t.started_at < " LINE_T("13")
    "   ORDER BY t.started_at DESC LIMIT 1), n.sets FROM n";
inline const char* const LIMIT_SET =
    "SELECT array_to_string(upper_limit, ','), array_to_string(lower_limit, ',') FROM limit_set"
    " WHERE hash = decode($1, 'hex')";

// Split by quarter hours and days; $12, $13 the whole range, $14 the most rows. Only a store whose
// records in the range number fewer than its local_seq span has a gap, and only its rows are read.
inline const char* const GAPS =
    "WITH s AS (SELECT station_db, records, min_seq, max_seq FROM line_seq_q WHERE " LINE_FINE " AND " LINE_STATIONS
    "   UNION ALL SELECT station_db, records, min_seq, max_seq FROM line_seq_d WHERE " LINE_COARSE
    "   AND " LINE_STATIONS
    "   UNION ALL SELECT station_db, 1, local_seq, local_seq FROM " LINE_UNROLLED " WHERE " LINE_STATIONS
    "),"
    " d AS (SELECT station_db FROM s GROUP BY station_db HAVING sum(records) <> max(max_seq) - min(min_seq) + 1)"
    " SELECT station, station_db::text, prev + 1, local_seq - 1 FROM ("
    "  SELECT station, station_db, local_seq, lag(local_seq) OVER (PARTITION BY station_db ORDER BY local_seq) AS prev"
    "  FROM test_record WHERE station_db IN (SELECT station_db FROM d) AND started_at >= " LINE_T("12")
    "  AND started_at < " LINE_T("13") " AND " LINE_STATIONS ") g"
    " WHERE local_seq - prev > 1 ORDER BY station, prev LIMIT $14::int";
// Stamped more than a minute after the line received it: the station's clock runs ahead. Split by
// quarter hours and days from the range's start on.
inline const char* const FUTURE =
    "SELECT station, sum(ahead), max(ahead_max) FROM ("
    "  SELECT station, ahead, ahead_max FROM line_seq_q WHERE " LINE_FINE " AND " LINE_STATIONS
    "  UNION ALL SELECT station, ahead, ahead_max FROM line_seq_d WHERE " LINE_COARSE " AND " LINE_STATIONS
    "  UNION ALL SELECT station, 1, extract(epoch FROM started_at - received_at)"
    "  FROM " LINE_UNROLLED " WHERE " LINE_STATIONS " AND started_at > received_at + interval '1 minute') x"
    " GROUP BY station HAVING sum(ahead) > 0 ORDER BY station";
// Records received in [$1, $2) stamped more than 5 minutes ahead of their arrival or more than a day
// behind it, per station (migration 0006); $3 the stations.
inline const char* const CLOCK_SKEW =
    "SELECT * FROM line_clock_skew(" LINE_T("1") ", " LINE_T("2") ")"
    " WHERE $3::text IS NULL OR station = ANY (string_to_array($3::text, E'\\n')) ORDER BY station";
// Records stamped outside the months the line keeps partitions for (migration 0005): a station's
// clock gone wrong, whatever the view's range.
inline const char* const CLOCK_WRONG =
    "SELECT station, count(*), extract(epoch FROM min(started_at)) * 1000, extract(epoch FROM max(started_at)) * 1000"
    " FROM test_record_default WHERE $1::text IS NULL OR station = ANY (string_to_array($1::text, E'\\n'))"
    " GROUP BY station ORDER BY station";
// Station stores seen under more than one station name in the range, or in a status row: a store
// copied to another station, whose records would fill the first one's gaps. Split by quarter hours
// and days; listed when one of their names is among the chosen stations.
inline const char* const SHARED_STORES =
    "SELECT station_db::text, string_agg(station, E'\\n' ORDER BY station) FROM ("
    "  SELECT station_db, station FROM line_seq_q WHERE " LINE_FINE
    "  UNION SELECT station_db, station FROM line_seq_d WHERE " LINE_COARSE
    "  UNION SELECT station_db, station FROM " LINE_UNROLLED
    "  UNION SELECT station_db, station FROM station_status) x"
    " GROUP BY station_db HAVING count(*) > 1 AND bool_or(" LINE_STATIONS ") ORDER BY 1";
inline const char* const QUARANTINE =
    "SELECT station, sum(quarantined), sum(backlog),"
    " (array_agg(quarantine_reason ORDER BY updated_at DESC) FILTER (WHERE quarantine_reason IS NOT NULL))[1]"
    " FROM station_status"
    " WHERE $1::text IS NULL OR station = ANY (string_to_array($1::text, E'\\n')) GROUP BY station ORDER BY station";
} // namespace line_sql
