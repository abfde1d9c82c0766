/*
 * Serves the line's JSON views from a pool of reader connections. Handle checks the request's
 * parameters against the view's list and sizes its time range to decide whether it is a long view.
 * Acquire then leases a connection, and a Session runs the view's line_sql queries, throwing on
 * any failure. The view turns the rows into JSON, and Release returns the connection to the pool.
 * BadRequest and data refusals become 400. Other database failures and a full pool become 503.
 */
#include "line_api.h"

#include "channel_statistics.h"
#include "line_sql.h"
#include "line_status.h"
#include "test_record.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

using nlohmann::json;

namespace {
constexpr std::int64_t DEFAULT_RANGE_MS = 24LL * 3600 * 1000;
constexpr int CHANNEL_POINTS = 5000; // the newest points of a channel chart
constexpr int HISTOGRAM_BINS = 20;
constexpr int GAP_ROWS = 500;
constexpr int LISTED_DAYS = 7; // an unexpected station that stopped forwarding leaves the tiles after this
// What one view may ask for: a year and a month of a few hundred stations. Beyond, the query's cost
// is unbounded and no page asks for it.
constexpr std::int64_t MAX_RANGE_MS = 400 * 24LL * 3600 * 1000;
constexpr std::size_t MAX_STATIONS = 400;
// Past this a range view shares the few places of the long ones.
constexpr std::int64_t LONG_RANGE_MS = 2 * 24LL * 3600 * 1000;

struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct DatabaseError : std::runtime_error {
    DatabaseError(const std::string& what, bool data) : std::runtime_error(what), dataRefused(data) {}
    bool dataRefused;
};

// Empty pieces are kept: "a\nb\n" gives "a", "b" and "", and an empty text gives one empty string.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type at = 0;
    for (std::string::size_type end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    lines.push_back(text.substr(at));
    return lines;
}

// SQL NULL becomes JSON null. Any other value is parsed with strtod, so numeric columns always
// come out as doubles.
json Number(const pq::Result& r, int row, int column)
{
    if (r.IsNull(row, column))
        return nullptr;
    return std::strtod(r.Text(row, column).c_str(), nullptr);
}
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// JSON has no NaN or infinity, so such values go out as null.
json Finite(double v)
{
    return std::isfinite(v) ? json(v) : json(nullptr);
}

// Parses comma-separated numbers: "1.5,,2" gives 1.5, 0, 2, because an empty item yields 0. A
// character that is neither part of a number nor a comma ends the list after what was already
// read.
std::vector<double> SplitNumbers(const std::string& text)
{
    std::vector<double> out;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        out.push_back(std::strtod(p, &end));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p)
            break;
    }
    return out;
}

// The query's parameters, checked against what the view takes.
class Query {
public:
    // A key outside `allowed` is refused before any query runs, so a misspelt parameter gives 400
    // instead of being ignored.
    Query(const ApiParams& params, const std::vector<std::string>& allowed) : params_(params)
    {
        for (const auto& [key, value] : params)
            if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
                throw BadRequest("unknown parameter: " + key);
    }

    // from/to as ISO 8601; by default the last 24 hours.
    void Range(std::string* fromMs, std::string* toMs) const
    {
        std::int64_t from = 0, to = 0;
        Range(&from, &to);
        *fromMs = std::to_string(from);
        *toMs = std::to_string(to);
    }
    void Range(std::int64_t* fromMs, std::int64_t* toMs) const
    {
        // The end defaults to now and the start to 24 h before the end. So a lone to=T gives the
        // range T−24h to T.
        std::int64_t to = NowUtcMs(), from = 0;
        if (const auto t = One("to"); t && !ParseUtc(*t, &to))
            throw BadRequest("to: not an ISO 8601 time");
        from = to - DEFAULT_RANGE_MS;
        if (const auto f = One("from"); f && !ParseUtc(*f, &from))
            throw BadRequest("from: not an ISO 8601 time");
        if (from >= to)
            throw BadRequest("from must be before to");
        if (to - from > MAX_RANGE_MS)
            throw BadRequest("the range may span at most 400 days");
        *fromMs = from;
        *toMs = to;
    }

    // Repeated `station`, each a whole name (commas are part of names); NULL for all stations.
    pq::Param Stations() const
    {
        std::string joined;
        bool any = false;
        const auto [b, e] = params_.equal_range("station");
        // The count includes empty values, which are skipped only afterwards.
        if (static_cast<std::size_t>(std::distance(b, e)) > MAX_STATIONS)
            throw BadRequest("station: at most 400 at once");
        for (auto it = b; it != e; ++it) {
            if (it->second.empty())
                continue;
            if (it->second.size() > 4096 || it->second.find('\n') != std::string::npos)
                throw BadRequest("station: a name without line breaks");
            // Names are joined with '\n' into one parameter: station=A&station=B gives "A\nB".
            // That is why a name holding a newline is refused.
            joined += (any ? "\n" : "") + it->second;
            any = true;
        }
        return any ? pq::Param(joined) : std::nullopt;
    }

    std::optional<std::string> One(const char* key) const
    {
        // A key given twice is an error. An empty value counts as absent.
        if (params_.count(key) > 1)
            throw BadRequest(std::string(key) + ": given more than once");
        const auto it = params_.find(key);
        if (it == params_.end() || it->second.empty())
            return std::nullopt;
        return it->second;
    }

    int Integer(const char* key, int low, int high) const
    {
        const auto v = One(key);
        if (!v)
            throw BadRequest(std::string(key) + ": required");
        char* end = nullptr;
        const long n = std::strtol(v->c_str(), &end, 10);
        // The whole text must be a number within bounds: for the range 0..31, "3x" and "32" are
        // both refused.
        if (end == v->c_str() || *end != '\0' || n < low || n > high)
            throw BadRequest(std::string(key) + ": a whole number from " + std::to_string(low) + " to " +
                             std::to_string(high));
        return static_cast<int>(n);
    }

private:
    const ApiParams& params_;
};

std::string IntArray(const std::vector<int>& v)
{
    // Builds a PostgreSQL array literal; for example {0,480,960}.
    std::string s = "{";
    for (std::size_t i = 0; i < v.size(); ++i)
        s += (i ? "," : "") + std::to_string(v[i]);
    return s + "}";
}

// The split's parameters come first and the station list follows. Views append their own
// parameters after these, so the SQL's placeholders must keep this order.
std::vector<pq::Param> SplitArgs(const RangeSplit& split, const pq::Param& stations)
{
    std::vector<pq::Param> p;
    for (const std::string& s : SplitParams(split))
        p.push_back(s);
    p.push_back(stations);
    return p;
}

class Session {
public:
    explicit Session(pq::Connection& conn) : conn_(conn) {}
    // Every failing statement throws with the first line of its message and the DataRefused
    // verdict, so views never see a failed Result.
    pq::Result Run(const char* sql, const std::vector<pq::Param>& params)
    {
        pq::Result r = conn_.Exec(sql, params);
        if (!r.Ok())
            throw DatabaseError(pq::FirstLine(r.Error()), r.DataRefused());
        return r;
    }

private:
    pq::Connection& conn_;
};

// Appends the time zone, the first shift start and each start's offset from the first. Starts 360,
// 840 and 1320 minutes give "360" and {0,480,960}. Returns the starts as HH:MM, wrapping past a
// day, so 1500 gives "01:00". Needs at least one shift start.
json ShiftParams(const LineConfig& c, std::vector<pq::Param>* params)
{
    std::vector<int> offsets;
    for (int s : c.shiftStarts)
        offsets.push_back(s - c.shiftStarts.front());
    params->push_back(c.timeZone);
    params->push_back(std::to_string(c.shiftStarts.front()));
    params->push_back(IntArray(offsets));
    json starts = json::array();
    for (int s : c.shiftStarts) {
        char hhmm[8];
        std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", s / 60 % 24, s % 60);
        starts.push_back(hhmm);
    }
    return starts;
}

std::string ExpectedText(const LineConfig& c)
{
    // Joined with '\n', the same format Stations() produces for the station filter.
    std::string s;
    for (std::size_t i = 0; i < c.stations.size(); ++i)
        s += (i ? "\n" : "") + c.stations[i];
    return s;
}

json Yield(Session& db, const Query& q, const LineConfig& c)
{
    std::int64_t from = 0, to = 0;
    q.Range(&from, &to);
    std::vector<pq::Param> p = SplitArgs(SplitRange(from, to, QUARTER_MS, 0), q.Stations());
    const json starts = ShiftParams(c, &p);
    const pq::Result r = db.Run(line_sql::YIELD, p);
    json rows = json::array();
    for (int i = 0; i < r.Rows(); ++i) {
        const double total = std::strtod(r.Text(i, 3).c_str(), nullptr);
        const double passed = std::strtod(r.Text(i, 4).c_str(), nullptr);
        // Yield is 100·passed/total, and 0 when total is 0; 47 passed of 50 gives 94.
        rows.push_back({{"station", r.Text(i, 0)}, {"date", r.Text(i, 1)}, {"shift", Number(r, i, 2)},
                        {"total", total}, {"passed", passed}, {"yield", total > 0 ? 100.0 * passed / total : 0.0}});
    }
    return {{"shifts", starts}, {"expected", c.stations}, {"rows", rows}};
}

json Status(Session& db, const Query& q, const LineConfig& c)
{
    // Here the expected names, the listed-days window and the station filter come before the shift
    // parameters. The HH:MM labels that ShiftParams returns are not used.
    std::vector<pq::Param> p{ExpectedText(c), std::to_string(LISTED_DAYS), q.Stations()};
    ShiftParams(c, &p);
    return StatusTiles(db.Run(StatusSql(), p), c);
}

json Pareto(Session& db, const Query& q)
{
    std::int64_t from = 0, to = 0;
    q.Range(&from, &to);
    const pq::Param stations = q.Stations(), board = q.One("board");
    std::vector<pq::Param> p = SplitArgs(SplitRange(from, to, QUARTER_MS, DAY_MS), stations);
    // BOARDS runs before the board parameter is appended, so the list of board kinds stays
    // complete while one board is selected.
    const pq::Result boards = db.Run(line_sql::BOARDS, p);
    p.push_back(board);
    const pq::Result pareto = db.Run(line_sql::Pareto(), p);
    const pq::Result totals = db.Run(line_sql::ParetoTotals(), p);
    // The cell map uses an hour-grained split and keeps its own parameter vector.
    std::vector<pq::Param> cp = SplitArgs(SplitRange(from, to, HOUR_MS, DAY_MS), stations);
    cp.push_back(board);
    const pq::Result cells = db.Run(line_sql::CELL_MAP, cp);
    json channels = json::array(), map = json::array(), kinds = json::array();
    for (int i = 0; i < pareto.Rows(); ++i)
        channels.push_back({{"channel", Number(pareto, i, 0)}, {"failures", Number(pareto, i, 1)},
                            {"cumulative_pct", Number(pareto, i, 2)}});
    for (int i = 0; i < cells.Rows(); ++i)
        map.push_back({{"page", Number(cells, i, 0)}, {"column", Number(cells, i, 1)}, {"row", Number(cells, i, 2)},
                       {"total", Number(cells, i, 3)}, {"failed", Number(cells, i, 4)}});
    for (int i = 0; i < boards.Rows(); ++i)
        kinds.push_back(boards.Text(i, 0));
    return {{"records", Number(totals, 0, 0)}, {"failed", Number(totals, 0, 1)}, {"channels", channels},
            {"cells", map}, {"boards", kinds}};
}

json Channel(Session& db, const Query& q)
{
    std::string from, to;
    q.Range(&from, &to);
    // Channels are numbered 0 to 31 here, and the SQL receives channel + 1; channel 0 is sent as
    // 1.
    const int channel = q.Integer("channel", 0, 31);
    const pq::Result r = db.Run(line_sql::CHANNEL,
        {from, to, q.Stations(), std::to_string(channel + 1), std::to_string(CHANNEL_POINTS + 1)});
    // One point more than shown tells whether the range holds older ones: the page says so.
    const bool capped = r.Rows() > CHANNEL_POINTS;
    // The query asks for 5001 rows. When all of them come back, the first row is skipped and 5000
    // are shown.
    const int skip = capped ? 1 : 0;
    const int n = r.Rows() - skip;
    std::vector<double> x(static_cast<std::size_t>(n));
    json t = json::array(), vals = json::array(), upper = json::array(), lower = json::array(),
         markers = json::array();
    for (int i = 0; i < n; ++i) {
        const int row = skip + i;
        x[static_cast<std::size_t>(i)] = std::strtod(r.Text(row, 1).c_str(), nullptr);
        t.push_back(Number(r, row, 0));
        vals.push_back(x[static_cast<std::size_t>(i)]);
        upper.push_back(Number(r, row, 2));
        lower.push_back(Number(r, row, 3));
        // Each point is compared with the one before it: column 6 marks changed limits, column 4
        // config, and column 5 board. The first point never gets a marker.
        if (i > 0) {
            json kinds = json::array();
            if (r.Text(row, 6) != r.Text(row - 1, 6))
                kinds.push_back("limits");
            if (r.Text(row, 4) != r.Text(row - 1, 4))
                kinds.push_back("config");
            if (r.Text(row, 5) != r.Text(row - 1, 5))
                kinds.push_back("board");
            if (!kinds.empty())
                markers.push_back({{"index", i}, {"kinds", kinds}});
        }
    }
    json out = {{"channel", channel}, {"n", n}, {"capped", capped}, {"t_ms", t}, {"values", vals},
                {"upper_spec", upper}, {"lower_spec", lower}, {"markers", markers}};
    if (n == 0)
        return out;
    double sum = 0, mrSum = 0;
    // The moving range starts with null so it lines up index for index with the values: 3, 5, 4
    // give null, 2, 1.
    json mr = json::array({nullptr});
    for (std::size_t i = 0; i < x.size(); ++i) {
        sum += x[i];
        if (i > 0) {
            mrSum += std::abs(x[i] - x[i - 1]);
            mr.push_back(std::abs(x[i] - x[i - 1]));
        }
    }
    const double mean = sum / n;
    // The mean moving range divides by n−1 differences: 3, 5, 4 give (2+1)/2 = 1.5. A single point
    // gives 0.
    const ImrLimits lim = ComputeImrLimits(mean, n > 1 ? mrSum / (n - 1) : 0.0);
    out["moving_range"] = mr;
    out["limits"] = {{"center", lim.center}, {"ucl", lim.upper}, {"lcl", lim.lower},
                     {"mr_center", lim.rangeCenter}, {"mr_ucl", lim.rangeUpper}, {"sigma_within", lim.sigmaWithin}};
    out["rules"] = WesternElectricRules(x, lim);

    const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    // The bins are equal-width from min to max. If all values are equal, the width is 1 and every
    // value lands in bin 0. The maximum would index bin 20 and is clamped into bin 19.
    const double width = *hi > *lo ? (*hi - *lo) / HISTOGRAM_BINS : 1.0;
    std::vector<int> bins(HISTOGRAM_BINS, 0);
    for (double v : x)
        ++bins[static_cast<std::size_t>(std::min(HISTOGRAM_BINS - 1, static_cast<int>((v - *lo) / width)))];
    out["histogram"] = {{"low", *lo}, {"width", width}, {"counts", bins}};
    return out;
}

struct Moments {
    double n, mean, s, mrBar;
};
// Mean, overall s and mean moving range from their sums. A variance within rounding of the sums
// is none: constant values give s 0, as the raw figures would.
Moments FromSums(double n, double sx, double sxx, double smr, double nmr)
{
    const double mean = sx / n;
    double s = NaN;
    if (n > 1) {
        // For 1, 2, 3: sx = 6, sxx = 14 and mean = 2, so var = (14−12)/2 = 1 and s = 1. With n ≤
        // 1, s stays NaN and is sent as null.
        const double var = (sxx - sx * mean) / (n - 1);
        s = var <= 1e-12 * sxx / n ? 0.0 : std::sqrt(var);
    }
    // A negative sum of moving ranges is clamped to 0. With no moving ranges, mrBar is NaN.
    return {n, mean, s, nmr > 0 ? std::max(0.0, smr) / nmr : NaN};
}

json Capability(Session& db, const Query& q)
{
    std::int64_t from = 0, to = 0;
    q.Range(&from, &to);
    std::vector<pq::Param> p = SplitArgs(SplitRange(from, to, QUARTER_MS, DAY_MS), q.Stations());
    // from and to in ms follow the split and the stations. The limits query and the sums query
    // share this vector.
    p.push_back(std::to_string(from));
    p.push_back(std::to_string(to));
    const pq::Result limits = db.Run(line_sql::CAPABILITY_LIMITS, p);
    struct Spec {
        std::vector<double> upper, lower;
        bool changed = false;
    };
    std::map<std::string, Spec> specs;
    for (int i = 0; i < limits.Rows(); ++i) {
        // The newest limits judge the whole range; a station whose limits changed within it says so.
        if (limits.IsNull(i, 1))
            continue;
        // LIMIT_SET is keyed by column 1's text minus its first two characters. A station whose
        // set does not come back as exactly one row gets no limits.
        const pq::Result set = db.Run(line_sql::LIMIT_SET, {limits.Text(i, 1).substr(2)});
        if (set.Rows() != 1)
            continue;
        // A column 2 value other than "1" flags that the station's limits changed within the
        // range.
        specs[limits.Text(i, 0)] = {SplitNumbers(set.Text(0, 0)), SplitNumbers(set.Text(0, 1)),
                                    limits.Text(i, 2) != "1"};
    }
    const pq::Result r = db.Run(line_sql::CapabilitySums(), p);
    json rows = json::array();
    for (int i = 0; i < r.Rows(); ++i) {
        const std::string station = r.Text(i, 0);
        const auto ch = static_cast<std::size_t>(std::stoi(r.Text(i, 1)));
        const auto sums = FromSums(std::strtod(r.Text(i, 2).c_str(), nullptr), std::strtod(r.Text(i, 3).c_str(), nullptr),
                                   std::strtod(r.Text(i, 4).c_str(), nullptr), std::strtod(r.Text(i, 5).c_str(), nullptr),
                                   std::strtod(r.Text(i, 6).c_str(), nullptr));
        const int n = static_cast<int>(sums.n);
        const double mean = sums.mean, s = sums.s, mrBar = sums.mrBar;
        json row = {{"station", station}, {"channel", ch}, {"n", n}, {"mean", mean}, {"s", Finite(s)},
                    {"mr_bar", Finite(mrBar)}};
        const auto spec = specs.find(station);
        // The channel must index both limit arrays. Otherwise the row carries only its statistics
        // and no usl, lsl, cpk or ppk.
        if (spec != specs.end() && ch < spec->second.upper.size() && ch < spec->second.lower.size()) {
            const double up = spec->second.upper[ch], low = spec->second.lower[ch];
            // Cpk uses the within sigma derived from mrBar, and Ppk uses the overall s. A missing
            // sigma or index gives NaN, which is sent as null.
            const double within = std::isnan(mrBar) ? NaN : ComputeImrLimits(mean, mrBar).sigmaWithin;
            const double cpk = std::isnan(within) ? NaN : CapabilityIndex(mean, within, up, low).value_or(NaN);
            const double ppk = std::isnan(s) ? NaN : CapabilityIndex(mean, s, up, low).value_or(NaN);
            auto interval = [n](double index) {
                if (std::isnan(index))
                    return json(nullptr);
                // The 95% interval uses the row's count. When CapabilityInterval95 gives none, the
                // interval is null.
                const auto ci = CapabilityInterval95(index, n);
                return ci ? json::array({ci->low, ci->high}) : json(nullptr);
            };
            row["usl"] = up;
            row["lsl"] = low;
            row["cpk"] = Finite(cpk);
            row["cpk_ci"] = interval(cpk);
            row["ppk"] = Finite(ppk);
            row["ppk_ci"] = interval(ppk);
            row["limits_changed"] = spec->second.changed;
        }
        rows.push_back(row);
    }
    return {{"rows", rows}, {"min_n", 30}, {"capable", CPK_CAPABLE}, {"good", 1.67}};
}

json Health(Session& db, const Query& q)
{
    std::int64_t from = 0, to = 0;
    q.Range(&from, &to);
    const pq::Param stations = q.Stations();
    std::vector<pq::Param> p = SplitArgs(SplitRange(from, to, QUARTER_MS, DAY_MS), stations);
    p.push_back(std::to_string(from));
    p.push_back(std::to_string(to));
    p.push_back(std::to_string(GAP_ROWS));
    // At most GAP_ROWS rows come back. gaps_truncated is true once that many arrive.
    const pq::Result gaps = db.Run(line_sql::GAPS, p);
    // From the range's start on, with no end: the year 10000 stands for none.
    constexpr std::int64_t NO_END_MS = 253402300800000;
    // Starts at `from` with no upper bound, so records stamped after `to` still count as future.
    const pq::Result future = db.Run(line_sql::FUTURE, SplitArgs(SplitRange(from, NO_END_MS, QUARTER_MS, DAY_MS), stations));
    const pq::Result quarantine = db.Run(line_sql::QUARANTINE, {stations});
    const pq::Result clock = db.Run(line_sql::CLOCK_WRONG, {stations});
    const pq::Result skew = db.Run(line_sql::CLOCK_SKEW, {std::to_string(from), std::to_string(to), stations});
    const pq::Result shared = db.Run(line_sql::SHARED_STORES, SplitArgs(SplitRange(from, to, QUARTER_MS, DAY_MS), stations));
    json g = json::array(), f = json::array(), qu = json::array(), c = json::array(), k = json::array(),
         sh = json::array();
    for (int i = 0; i < gaps.Rows(); ++i)
        g.push_back({{"station", gaps.Text(i, 0)}, {"station_db", gaps.Text(i, 1)}, {"first_missing", Number(gaps, i, 2)},
                     {"last_missing", Number(gaps, i, 3)}});
    for (int i = 0; i < future.Rows(); ++i)
        f.push_back({{"station", future.Text(i, 0)}, {"records", Number(future, i, 1)},
                     {"max_ahead_s", Number(future, i, 2)}});
    for (int i = 0; i < quarantine.Rows(); ++i)
        qu.push_back({{"station", quarantine.Text(i, 0)}, {"quarantined", Number(quarantine, i, 1)},
                      {"backlog", Number(quarantine, i, 2)},
                      {"reason", quarantine.IsNull(i, 3) ? json(nullptr) : json(quarantine.Text(i, 3))}});
    for (int i = 0; i < clock.Rows(); ++i)
        c.push_back({{"station", clock.Text(i, 0)}, {"records", Number(clock, i, 1)}, {"first_ms", Number(clock, i, 2)},
                     {"last_ms", Number(clock, i, 3)}});
    for (int i = 0; i < skew.Rows(); ++i)
        k.push_back({{"station", skew.Text(i, 0)}, {"ahead", Number(skew, i, 1)}, {"max_ahead_s", Number(skew, i, 2)},
                     {"behind", Number(skew, i, 3)}, {"max_behind_s", Number(skew, i, 4)}});
    for (int i = 0; i < shared.Rows(); ++i) {
        json names = json::array();
        // The stations sharing one store arrive as newline-joined text and are split into an
        // array.
        for (const std::string& name : SplitLines(shared.Text(i, 1)))
            names.push_back(name);
        sh.push_back({{"station_db", shared.Text(i, 0)}, {"stations", names}});
    }
    return {{"gaps", g}, {"gaps_truncated", gaps.Rows() >= GAP_ROWS}, {"future", f}, {"quarantine", qu},
            {"clock_wrong", c}, {"clock_skew", k}, {"shared_stores", sh}};
}

json Config(const LineConfig& c)
{
    // Config needs only the shift labels. The parameters ShiftParams appends go to a vector that
    // is thrown away.
    std::vector<pq::Param> unused;
    return {{"stations", c.stations}, {"time_zone", c.timeZone}, {"shifts", ShiftParams(c, &unused)},
            {"offline_after_s", c.offlineAfterS}};
}

ApiReply Error(int status, const std::string& message)
{
    // With the replace handler, invalid UTF-8 in the message is replaced instead of making dump
    // throw.
    return {status, json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace)};
}
} // namespace

bool OpenReaderConnection(pq::Connection& conn, const std::string& conninfo, std::string* error)
{
    if (!conn.Open(conninfo, 10, error))
        return false;
    // Every later statement runs as vorlaine_reader in read-only transactions. If the switch
    // fails, the connection is closed, so it can never reach the pool.
    pq::Result r = conn.Exec("SET SESSION ROLE vorlaine_reader;"
                             " SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY;"
                             // Shorter than a page waits (10 s): a view that cannot finish says so.
                             " SET statement_timeout = '8s';"
                             // The views' queries run in milliseconds; compiling them would take longer.
                             " SET jit = off");
    if (!r.Ok()) {
        *error = "cannot act as vorlaine_reader: " + pq::FirstLine(r.Error());
        conn.Close();
        return false;
    }
    return true;
}

LineApi::LineApi(std::string conninfo, LineConfig config, ApiLimits limits)
    : conninfo_(std::move(conninfo)), config_(std::move(config)), limits_(limits)
{
}

// Waits up to limits_.wait for a slot: total leases below limits_.connections and, for a long
// view, long leases below limits_.longViews. The counts are taken under the lock. An idle
// connection is reused newest first; otherwise a new one is opened outside the lock.
std::unique_ptr<pq::Connection> LineApi::Acquire(bool longView, bool* busy, std::string* error)
{
    *busy = false;
    {
        std::unique_lock lock(mutex_);
        const bool free = freed_.wait_for(lock, limits_.wait, [&] {
            return leased_ < limits_.connections && (!longView || longLeased_ < limits_.longViews);
        });
        if (!free) {
            *busy = true;
            return nullptr;
        }
        ++leased_;
        longLeased_ += longView ? 1 : 0;
        if (!idle_.empty()) {
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            return conn;
        }
    }
    auto conn = std::make_unique<pq::Connection>();
    if (OpenReaderConnection(*conn, conninfo_, error))
        return conn;
    // Opening failed: Release with null undoes the counts taken above and wakes waiters. busy
    // stays false, so the caller reports the error.
    Release(nullptr, longView);
    return nullptr;
}

void LineApi::Release(std::unique_ptr<pq::Connection> conn, bool longView)
{
    {
        std::lock_guard lock(mutex_);
        --leased_;
        longLeased_ -= longView ? 1 : 0;
        // Only a connection that is still open returns to the idle list. A broken one is dropped,
        // and a later Acquire opens a new one.
        if (conn && conn->IsOpen())
            idle_.push_back(std::move(conn));
    }
    // notify_all wakes every waiter because long and short requests wait on different conditions
    // over the same variable.
    freed_.notify_all();
}

ApiReply LineApi::Handle(const std::string& view, const ApiParams& params)
{
    using View = json (*)(Session&, const Query&, const LineConfig&);
    static const std::map<std::string, std::pair<View, std::vector<std::string>>> views = {
        {"status", {[](Session& s, const Query& q, const LineConfig& c) { return Status(s, q, c); }, {"station"}}},
        {"yield", {[](Session& s, const Query& q, const LineConfig& c) { return Yield(s, q, c); }, {"from", "to", "station"}}},
        {"pareto", {[](Session& s, const Query& q, const LineConfig&) { return Pareto(s, q); }, {"from", "to", "station", "board"}}},
        {"channel", {[](Session& s, const Query& q, const LineConfig&) { return Channel(s, q); }, {"from", "to", "station", "channel"}}},
        {"capability", {[](Session& s, const Query& q, const LineConfig&) { return Capability(s, q); }, {"from", "to", "station"}}},
        {"health", {[](Session& s, const Query& q, const LineConfig&) { return Health(s, q); }, {"from", "to", "station"}}},
    };
    try {
        if (view == "config") {
            // Built with an empty allowed list only so that any parameter sent to config is
            // refused.
            const Query none(params, {});
            return {200, Config(config_).dump(-1, ' ', false, json::error_handler_t::replace)};
        }
        const auto it = views.find(view);
        if (it == views.end())
            return Error(404, "no such view: " + view);
        const Query query(params, it->second.second);
        bool longView = false;
        // status has no range and always counts as short. For other views the range is parsed
        // here, so a bad from/to gives 400 before any connection is leased. A 3-day range is long.
        if (view != "status") {
            std::int64_t from = 0, to = 0;
            query.Range(&from, &to);
            longView = to - from > LONG_RANGE_MS;
        }
        std::string error;
        bool busy = false;
        auto conn = Acquire(longView, &busy, &error);
        if (busy)
            return Error(503, longView ? "busy: other long views are running, try again shortly"
                                       : "busy: try again shortly");
        if (!conn)
            return Error(503, "line database: " + pq::FirstLine(error));
        json body;
        try {
            Session session(*conn);
            body = it->second.first(session, query, config_);
        } catch (...) {
            // The connection is handed back before the exception reaches the handlers below.
            // Without this, its lease would never be released.
            Release(std::move(conn), longView);
            throw;
        }
        Release(std::move(conn), longView);
        return {200, body.dump(-1, ' ', false, json::error_handler_t::replace)};
    } catch (const BadRequest& e) {
        return Error(400, e.what());
    } catch (const DatabaseError& e) {
        // A value the server refuses (a time zone it does not know, a number out of range) is the
        // request's fault; anything else is the line's.
        return Error(e.dataRefused ? 400 : 503, e.what());
    }
}
