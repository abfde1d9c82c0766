/*
 * Splits a millisecond range into raw edges, fine-bucket parts and a coarse-bucket middle, so
 * queries read whole buckets from the sums and only the edges from records. It also builds the SQL
 * text of the pareto, totals and capability queries, where PerChannel expands one expression into
 * a 32-element array. SplitParams flattens a split in a fixed order to match those queries'
 * parameters. Each statement is built once in a function-local static, so the pointer returned
 * stays valid for the rest of the program.
 */
#include "line_sql.h"

namespace {
// Rounds toward negative infinity, where C++ division truncates toward zero: with a step of 10, -5
// gives q 0 and remainder -5, so the result is -10, while 7 gives 0. step must be positive.
std::int64_t FloorTo(std::int64_t t, std::int64_t step)
{
    const std::int64_t q = t / step;
    return (q - (t % step < 0 ? 1 : 0)) * step;
}
// With a step of 10, 7 gives 10, 20 stays 20, and -5 gives 0.
std::int64_t CeilTo(std::int64_t t, std::int64_t step)
{
    const std::int64_t f = FloorTo(t, step);
    return f == t ? t : f + step;
}
} // namespace

// Example with fine 1000 and coarse 5000: 1250..11300 gives raw 1250..2000 and 11000..11300, fine
// 2000..5000 and 10000..11000, and coarse 5000..10000. 1250..7300 has no whole coarse bucket (5000
// >= 5000), so its fine part is 2000..7000.
RangeSplit SplitRange(std::int64_t fromMs, std::int64_t toMs, std::int64_t fineMs, std::int64_t coarseMs)
{
    RangeSplit s;
    const std::int64_t a = CeilTo(fromMs, fineMs), b = FloorTo(toMs, fineMs);
    // A range holding no whole fine bucket, such as 1250..1900, is read entirely from records.
    if (a >= b) {
        s.raw[0][0] = fromMs;
        s.raw[0][1] = toMs;
        return s;
    }
    s.raw[0][0] = fromMs;
    s.raw[0][1] = a;
    s.raw[1][0] = b;
    s.raw[1][1] = toMs;
    // A coarseMs of 0 or less means there is no coarse level, and the whole inner range stays
    // fine.
    const std::int64_t ca = coarseMs > 0 ? CeilTo(a, coarseMs) : 0, cb = coarseMs > 0 ? FloorTo(b, coarseMs) : 0;
    if (coarseMs <= 0 || ca >= cb) {
        s.fine[0][0] = a;
        s.fine[0][1] = b;
        return s;
    }
    s.fine[0][0] = a;
    s.fine[0][1] = ca;
    s.fine[1][0] = cb;
    s.fine[1][1] = b;
    s.coarse[0] = ca;
    s.coarse[1] = cb;
    return s;
}

// Raw pairs come first, then fine pairs, then the coarse bounds, each pair as from and to; the
// queries' numbered parameters rely on this order.
std::vector<std::string> SplitParams(const RangeSplit& s)
{
    std::vector<std::string> p;
    for (const auto& part : s.raw)
        for (std::int64_t t : part)
            p.push_back(std::to_string(t));
    for (const auto& part : s.fine)
        for (std::int64_t t : part)
            p.push_back(std::to_string(t));
    for (std::int64_t t : s.coarse)
        p.push_back(std::to_string(t));
    return p;
}

namespace {
// ARRAY[e(1), ..., e(32)], `{i}` in `e` standing for the channel counted from 1 and `{c}` from 0:
// one aggregate per channel over the rows rather than 32 unnested rows per row.
std::string PerChannel(const std::string& e)
{
    // For example, "sum(fails[{i}])" gives ARRAY[sum(fails[1]), ..., sum(fails[32])]; {c} is one
    // less, which suits bit shifts over failing_channels.
    std::string out = "ARRAY[";
    for (int i = 1; i <= 32; ++i) {
        std::string one = e;
        // Every occurrence is replaced, not just the first.
        for (std::size_t at; (at = one.find("{i}")) != std::string::npos;)
            one.replace(at, 3, std::to_string(i));
        for (std::size_t at; (at = one.find("{c}")) != std::string::npos;)
            one.replace(at, 3, std::to_string(i - 1));
        out += (i > 1 ? ", " : "") + one;
    }
    return out + "]";
}
} // namespace

namespace line_sql {
// Adds up each channel's failures from the sums and from failing raw records whose
// failing_channels has bit c set. Channels come out numbered from 0, and those with no failures
// are dropped. Each row gives the count and the cumulative percentage, ordered by count and then
// channel so that ties stay stable: counts 6, 3 and 1 give 60, 90 and 100.
const char* Pareto()
{
    static const std::string sql =
        "WITH " PARETO_STATS ","
        " f AS (SELECT " + PerChannel("sum(fails[{i}])") + " AS n FROM s"
        "   UNION ALL SELECT " + PerChannel("count(*) FILTER (WHERE NOT pass AND (failing_channels >> {c}) & 1 = 1)") +
        "   FROM raw),"
        " t AS (SELECT u.ch - 1 AS ch, sum(u.n) AS n FROM f CROSS JOIN LATERAL unnest(f.n) WITH ORDINALITY AS u(n, ch)"
        "   GROUP BY 1 HAVING sum(u.n) > 0)"
        " SELECT ch, n, 100.0 * sum(n) OVER (ORDER BY n DESC, ch) / sum(n) OVER () FROM t ORDER BY n DESC, ch";
    return sql.c_str();
}

// coalesce makes an empty range return 0 and 0 rather than nulls.
const char* ParetoTotals()
{
    static const std::string sql =
        "WITH " PARETO_STATS
        " SELECT coalesce(sum(records), 0), coalesce(sum(failed), 0) FROM (SELECT records, failed FROM s"
        "   UNION ALL SELECT count(*), count(*) FILTER (WHERE NOT pass) FROM raw) x";
    return sql.c_str();
}

// Per station and channel: record count, sum, sum of squares, and the sum and count of absolute
// moving ranges, taken from the sums and from records. Rows with n = 0 only correct moving ranges:
// w = 1 adds a range and w = -1 removes one. Stations whose total count is 0 are dropped, and
// channels come out numbered from 0.
const char* CapabilitySums()
{
    static const std::string sql =
        "WITH s AS (SELECT station, records, nmr, sx, sxx, smr FROM line_stats_q WHERE " LINE_FINE " AND " LINE_STATIONS
        "   UNION ALL SELECT station, records, nmr, sx, sxx, smr FROM line_stats_d WHERE " LINE_COARSE
        "   AND " LINE_STATIONS "),"
        " r AS (SELECT station, started_at, vals, lag(vals) OVER w AS prev, row_number() OVER w AS k FROM test_record"
        "   WHERE " LINE_RAW " AND " LINE_STATIONS
        "   WINDOW w AS (PARTITION BY station, started_at >= " LINE_T("3") " ORDER BY started_at)),"
        // Not added yet, up to the range's end: in the whole buckets, or the previous record of an added one there.
        " fr AS (SELECT station, started_at, vals FROM " LINE_FRESH " WHERE started_at < " LINE_T("13")
        "   AND " LINE_STATIONS "),"
        " nx AS (SELECT n.station, n.vals, f.vals AS prev, (SELECT p.vals FROM test_record p WHERE p.station = n.station"
        "     AND p.started_at < n.started_at AND p.received_at < " LINE_MARK " ORDER BY p.started_at DESC LIMIT 1) AS added"
        "   FROM fr f CROSS JOIN LATERAL (SELECT t.station, t.started_at, t.vals, t.received_at FROM test_record t"
        "     WHERE t.station = f.station AND t.started_at > f.started_at ORDER BY t.started_at LIMIT 1) n"
        "   WHERE n.received_at < " LINE_MARK " AND n.started_at < " LINE_T("13") " AND"
        "   ((n.started_at >= " LINE_T("5") " AND n.started_at < " LINE_T("6") ") OR (n.started_at >= " LINE_T("7")
        "   AND n.started_at < " LINE_T("8") ") OR (n.started_at >= " LINE_T("9") " AND n.started_at < " LINE_T("10") "))),"
        // Every station that ever forwarded: those without records in the range drop out below.
        " st AS (SELECT station FROM line_station_last WHERE " LINE_STATIONS " UNION SELECT station FROM fr),"
        " v AS (SELECT station, vals, 1 AS n, 1 AS w, CASE WHEN k = 1 THEN " CAP_PREVIOUS("r") " ELSE prev END AS prev"
        "   FROM r"
        "   UNION ALL SELECT station, vals, 1, 1, " CAP_PREVIOUS("f") " FROM fr f WHERE " LINE_WHOLE
        "   UNION ALL SELECT station, vals, 0, 1, prev FROM nx"
        "   UNION ALL SELECT station, vals, 0, -1, added FROM nx"
        "   UNION ALL SELECT st.station, f.vals, 0, -1, " CAP_PREVIOUS("f") " FROM st CROSS JOIN LATERAL"
        "   (SELECT t.station, t.started_at, t.vals FROM test_record t WHERE t.station = st.station"
        "     AND t.started_at >= " LINE_T("12") " AND t.started_at < " LINE_T("13") " ORDER BY t.started_at LIMIT 1) f),"
        " b AS (SELECT station, sum(n) AS records, sum(w) FILTER (WHERE prev IS NOT NULL) AS nmr, " +
        PerChannel("sum(vals[{i}]::float8) FILTER (WHERE n > 0)") + " AS sx, " +
        PerChannel("sum(vals[{i}]::float8 * vals[{i}]::float8) FILTER (WHERE n > 0)") + " AS sxx, " +
        PerChannel("sum(w * abs(vals[{i}]::float8 - prev[{i}]::float8))") + " AS smr FROM v GROUP BY station),"
        " t AS (SELECT station, sum(records) AS n, sum(nmr) AS nmr, " + PerChannel("sum(sx[{i}])") + " AS sx, " +
        PerChannel("sum(sxx[{i}])") + " AS sxx, " + PerChannel("sum(smr[{i}])") +
        " AS smr FROM (SELECT * FROM s UNION ALL SELECT * FROM b) x GROUP BY station)"
        " SELECT station, u.ch - 1, n, u.x, u.xx, coalesce(u.mr, 0), coalesce(nmr, 0) FROM t"
        " CROSS JOIN LATERAL unnest(t.sx, t.sxx, t.smr) WITH ORDINALITY AS u(x, xx, mr, ch) WHERE n > 0"
        " ORDER BY u.ch, station";
    return sql.c_str();
}
} // namespace line_sql
