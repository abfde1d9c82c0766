#pragma once
// The status view: a tile per station, from its newest heartbeat and its newest arrivals.
#include "line_config.h"
#include "pq.h"

#include <nlohmann/json.hpp>

// A station's clock is off past this ahead of the line, and its records' stamps past this ahead of
// their arrival or past a day behind it (a backlog forwarded after a night offline is not).
constexpr double CLOCK_AHEAD_S = 5 * 60;
constexpr double CLOCK_BEHIND_S = 24 * 3600;

// $1 expected stations, $2 the days a station that forwarded stays listed, $3 the station filter,
// $4..$6 the zone and shifts.
const char* StatusSql();
// The view's JSON from StatusSql's rows.
nlohmann::json StatusTiles(const pq::Result& r, const LineConfig& c);
