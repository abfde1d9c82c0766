#pragma once
// What the store's source files share: the record columns as SQL, and reading a record back from
// a statement. Not for use outside records/.
#include "test_record.h"

#include <sqlite3.h>

#include <string>

namespace record_store_sql {
inline constexpr const char* FIELDS = "start_ms, end_ms, station, board_kind, board_identity, page, col, row, pass, failing, "
                               "passes, vals, upper, lower, reference, mask, range_high, range_low, config_hash";

// A short or missing blob leaves the rest 0.
inline void Unpack(sqlite3_stmt* s, int column, ChannelArray& values)
{
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(s, column));
    const int size = sqlite3_column_bytes(s, column);
    values.fill(0);
    for (int k = 0; bytes && k < GRID_CHANNELS && 2 * k + 1 < size; ++k)
        values[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8);
}

inline std::string Text(sqlite3_stmt* s, int column)
{
    const auto* text = sqlite3_column_text(s, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
                : std::string();
}

struct Statement {
    sqlite3_stmt* s = nullptr;
    ~Statement() { sqlite3_finalize(s); }
};

// A record's station_db on the line: that of the store's identity in force when it was stored.
inline constexpr const char* RECORD_STATION_DB =
    "(SELECT station_db FROM store_lineage WHERE first_seq <= records.id ORDER BY first_seq DESC LIMIT 1)";

// Reads the columns of FIELDS from `first` on; then id and record_uuid when the store has them,
// then the record's station_db when asked for.
inline void ReadRecord(sqlite3_stmt* s, int first, bool identity, TestRecord& r, bool stationDb = false)
{
    const int c = first;
    r.startMs = sqlite3_column_int64(s, c);
    r.endMs = sqlite3_column_int64(s, c + 1);
    r.stationId = Text(s, c + 2);
    r.boardKind = Text(s, c + 3);
    r.boardIdentity = Text(s, c + 4);
    r.page = sqlite3_column_int(s, c + 5);
    r.column = sqlite3_column_int(s, c + 6);
    r.row = sqlite3_column_int(s, c + 7);
    r.pass = sqlite3_column_int(s, c + 8) != 0;
    r.failingChannels = static_cast<std::uint32_t>(sqlite3_column_int64(s, c + 9));
    r.passes = sqlite3_column_int(s, c + 10);
    Unpack(s, c + 11, r.values);
    Unpack(s, c + 12, r.upperLimit);
    Unpack(s, c + 13, r.lowerLimit);
    Unpack(s, c + 14, r.reference);
    r.mask.fill(0);
    const auto* mask = static_cast<const unsigned char*>(sqlite3_column_blob(s, c + 15));
    const int maskSize = sqlite3_column_bytes(s, c + 15);
    for (int k = 0; mask && k < GRID_CHANNELS && k < maskSize; ++k)
        r.mask[static_cast<std::size_t>(k)] = mask[k];
    r.rangeHigh = sqlite3_column_double(s, c + 16);
    r.rangeLow = sqlite3_column_double(s, c + 17);
    r.configHash = Text(s, c + 18);
    if (identity) {
        r.localSeq = sqlite3_column_int64(s, c + 19);
        r.recordUuid = Text(s, c + 20);
    }
    if (stationDb)
        r.stationDb = Text(s, c + 21);
}

} // namespace record_store_sql
