/*
 * Writes test records as CSV rows, reads them back, and exports a time range from the store,
 * together with a running writer's unstored records, to a CSV file. WriteCsvHeader and WriteCsvRow
 * fix the column order that ReadCsvRecords checks and ParseRow decodes; CsvField and Unquoted add
 * and remove the apostrophe that guards against spreadsheet formulas. Export refuses the store's
 * own files as its target. It then takes the writer's copy and the store's snapshot together,
 * sorts the copy by start time, and merges it into the rows the store's query yields. The result
 * goes through a QSaveFile in chunks, with progress calls between them.
 */
#include "records_csv.h"

#include "record_store.h"
#include "record_writer.h"

#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

namespace {
// start_utc to config_hash, as WriteCsvHeader names them; ParseRow reads them as f[0] to f[13].
constexpr int FIXED_COLUMNS = 14;
// Each block has GRID_CHANNELS columns, so the channel columns end at FIXED_COLUMNS +
// CHANNEL_BLOCKS * GRID_CHANNELS.
constexpr int CHANNEL_BLOCKS = 5; // values, upper, lower, reference, tested
// A channel's state on the grid: 0 tested, 1 switched off (hatched), 2 switched off and dark.
constexpr std::uint8_t CHANNEL_TESTED = 0, CHANNEL_OFF = 1;
constexpr int IDENTITY_COLUMNS = 3; // record_uuid, station_db, local_seq; files written before lack them
// Three names, matching IDENTITY_COLUMNS; ReadCsvRecords drops that many from the header to get
// the older one.
constexpr const char* IDENTITY_HEADER = ",record_uuid,station_db,local_seq";

void Columns(std::ostream& out, const char* name)
{
    // Example: name "value" gives ",value_00", ",value_01" and so on; the longest name used,
    // "reference", fits the buffer easily.
    char text[32];
    for (int k = 0; k < GRID_CHANNELS; ++k) {
        std::snprintf(text, sizeof text, ",%s_%02d", name, k);
        out << text;
    }
}

template <typename Array> void Values(std::ostream& out, const Array& values)
{
    // Each value as a decimal number after a comma, in the array's order.
    for (const auto v : values)
        out << ',' << static_cast<unsigned>(v);
}

std::string Number(double value)
{
    char text[64];
    // 17 significant digits give back the same double when Whole parses it with from_chars.
    std::snprintf(text, sizeof text, "%.17g", value); // the C locale's point, whatever the user's locale
    return text;
}

// Apostrophes, then a character that makes a spreadsheet read a formula.
bool LooksLikeFormula(const std::string& text)
{
    // Example: "''=A1" skips two apostrophes and finds "=", so true; an empty text, or one of
    // apostrophes only, gives false.
    const std::size_t first = text.find_first_not_of('\'');
    return first != std::string::npos && std::string_view("=+-@\t\r").find(text[first]) != std::string_view::npos;
}

// One line of fields; false at the end of the input or on a quote left open.
bool ReadLine(std::istream& in, std::vector<std::string>* fields, bool* broken)
{
    // Starts with one empty field, so an empty line yields a single empty field, which ParseRow
    // refuses by its count.
    fields->assign(1, std::string());
    bool quoted = false, any = false;
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
        any = true;
        std::string& field = fields->back();
        if (quoted) {
            // Inside quotes, a doubled quote is one literal quote, and commas and line breaks are
            // data. Example: a,"b,""c""" gives the fields a and b,"c".
            if (c == '"' && in.peek() == '"')
                field += static_cast<char>(in.get());
            else if (c == '"')
                quoted = false;
            else
                field += static_cast<char>(c);
        } else if (c == '"') {
            // A quote opens quoting anywhere in a field, not only at its start.
            quoted = true;
        } else if (c == ',') {
            fields->emplace_back();
        } else if (c == '\n') {
            return true;
        } else if (c == '\r' && in.peek() == '\n') {
            in.get();
            return true;
        } else {
            field += static_cast<char>(c);
        }
    }
    *broken = quoted;
    return any && !quoted;
}

template <typename T> bool Whole(const std::string& text, T* value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    // The whole text must be a number: "12x" and "" fail, and so does a value outside T's range,
    // which from_chars reports as an error.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string Unquoted(const std::string& field)
{
    // Removes one apostrophe only where CsvField would have added it: "'=SUM(A1)" becomes
    // "=SUM(A1)", "''=1" becomes "'=1", and "'abc" stays as it is.
    return field.size() > 1 && field[0] == '\'' && LooksLikeFormula(field) ? field.substr(1) : field;
}

// xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx in hex.
bool IsUuidText(const std::string& text)
{
    if (text.size() != 36)
        return false;
    // Dashes exactly at 8, 13, 18 and 23, and hex digits of either case elsewhere; the version
    // digit is not checked.
    for (std::size_t k = 0; k < text.size(); ++k) {
        const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
        if (dash != (text[k] == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(text[k]))))
            return false;
    }
    return true;
}

// `tested`: the last channel block says 1 for a tested channel, as a configuration file's MASK
// does; files from before it hold the grid's channel states (0 = tested).
bool ParseRow(const std::vector<std::string>& f, bool identity, bool tested, TestRecord* r)
{
    const std::size_t channelsEnd = FIXED_COLUMNS + CHANNEL_BLOCKS * GRID_CHANNELS;
    // The field count must match exactly, so a row with extra or missing columns is refused.
    if (f.size() != channelsEnd + (identity ? IDENTITY_COLUMNS : 0))
        return false;
    // The record keeps its uuid (so the line takes it once, from whichever store); station_db and
    // local_seq are the store's own and are given anew by the one it is brought into.
    if (identity) {
        r->recordUuid = f[channelsEnd];
        // An empty uuid is allowed: a record written before it was stored has none.
        if (!r->recordUuid.empty() && !IsUuidText(r->recordUuid))
            return false;
    }
    // Text fields lose the apostrophe that CsvField put in front of formula-like text.
    r->stationId = Unquoted(f[2]);
    r->boardKind = Unquoted(f[3]);
    r->boardIdentity = Unquoted(f[4]);
    r->configHash = Unquoted(f[13]);
    // The verdict must be exactly PASS or FAIL, and every number must parse whole.
    if (!ParseUtc(f[0], &r->startMs) || !ParseUtc(f[1], &r->endMs) || !Whole(f[5], &r->page) ||
        !Whole(f[6], &r->column) || !Whole(f[7], &r->row) || (f[8] != "PASS" && f[8] != "FAIL") ||
        !Whole(f[10], &r->passes) || !Whole(f[11], &r->rangeHigh) || !Whole(f[12], &r->rangeLow))
        return false;
    r->pass = f[8] == "PASS";
    r->failingChannels = 0;
    // Channel numbers are space-separated, as ChannelList writes them. Example: "3 17" sets bits 3
    // and 17, giving 0x20008; an empty field gives 0.
    std::istringstream channels(f[9]);
    for (std::string k; channels >> k;) {
        int channel = -1;
        if (!Whole(k, &channel) || channel < 0 || channel >= GRID_CHANNELS)
            return false;
        r->failingChannels |= 1u << channel;
    }
    // The four blocks are read in the header's order, with i walking on from column FIXED_COLUMNS;
    // a value above 65535 fails Whole for uint16_t.
    ChannelArray* arrays[] = {&r->values, &r->upperLimit, &r->lowerLimit, &r->reference};
    std::size_t i = FIXED_COLUMNS;
    for (ChannelArray* a : arrays)
        for (auto& v : *a)
            if (!Whole(f[i++], &v))
                return false;
    for (auto& m : r->mask) {
        if (!Whole(f[i++], &m))
            return false;
        // New files write 1 for tested and 0 otherwise, turned here into CHANNEL_TESTED and
        // CHANNEL_OFF; older files hold the grid state as written, including 2.
        if (tested) {
            if (m > 1)
                return false;
            m = m == 1 ? CHANNEL_TESTED : CHANNEL_OFF;
        }
    }
    return true;
}

// Where a save to `path` would land: QSaveFile follows links, even to a file not there yet.
std::filesystem::path SaveTarget(const std::string& path)
{
    QFileInfo file(QString::fromStdString(path));
    // The 128-hop limit ends a cycle of links.
    for (int depth = 0; depth < 128 && file.isSymLink(); ++depth)
        file.setFile(file.symLinkTarget());
    return std::filesystem::path(file.absoluteFilePath().toStdString());
}

// The same file by device and inode when both exist, else by their paths made absolute and free
// of links and dots.
bool SameFile(const std::filesystem::path& target, const std::string& other)
{
    struct stat a {}, b {};
    // Compared by inode, two hard links to one file count as the same file.
    const bool targetThere = ::stat(target.c_str(), &a) == 0, otherThere = ::stat(other.c_str(), &b) == 0;
    if (targetThere && otherThere)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    std::error_code ec1, ec2;
    // weakly_canonical resolves the part of the path that exists, so a file not made yet still
    // compares by its folder.
    const auto x = std::filesystem::weakly_canonical(target, ec1), y = std::filesystem::weakly_canonical(other, ec2);
    return !ec1 && !ec2 && x == y;
}

// The store's own files, and the writer's spill file, are never an export's target.
bool IsProtected(const std::string& csvPath, const std::string& storePath, const std::string& spillPath)
{
    const std::filesystem::path target = SaveTarget(csvPath);
    // The empty suffix is the store file itself; the others are its journal files, which a save
    // must not replace either.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        if (SameFile(target, storePath + suffix))
            return true;
    return !spillPath.empty() && SameFile(target, spillPath);
}

ExportResult Export(const std::string& storePath, const RecordWriter* writer, std::int64_t sinceMs,
                    std::int64_t untilMs, const std::string& csvPath, const ExportProgress& progress)
{
    ExportResult result;
    // Checked before anything is read or opened for writing.
    if (IsProtected(csvPath, storePath, writer ? writer->SpillPath() : std::string())) {
        result.error = csvPath + ": this is where the test records are kept; choose another file";
        return result;
    }
    // The store's snapshot starts where the writer's copy is taken, so each record is in one of
    // the two. A store not made yet holds nothing, as an empty range does.
    RecordStore store;
    std::int64_t stored = 0;
    auto startRead = [&](std::string* error) {
        // A missing store leaves stored at 0 and the store closed, so only the writer's records
        // are exported.
        if (!std::filesystem::exists(storePath))
            return true;
        return store.Open(storePath, true, error, 5000) && store.BeginRead(error) &&
               store.Count(sinceMs, untilMs, &stored, error);
    };
    std::vector<TestRecord> unstored;
    // With a writer, Unstored calls startRead while it holds the writer's gate, so the copy and
    // the snapshot are taken together.
    if (!(writer ? writer->Unstored(sinceMs, untilMs, startRead, &unstored, &result.error) : startRead(&result.error)))
        return result;
    // Stable, so records with the same start keep their held-then-queued order.
    std::stable_sort(unstored.begin(), unstored.end(),
                     [](const TestRecord& a, const TestRecord& b) { return a.startMs < b.startMs; });
    // Used only as the progress total.
    const std::int64_t total = stored + static_cast<std::int64_t>(unstored.size());

    // QSaveFile writes to a temporary file and renames it on commit; cancelWriting discards it and
    // leaves any existing file alone.
    QSaveFile file(QString::fromStdString(csvPath));
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = csvPath + ": " + file.errorString().toStdString();
        return result;
    }
    std::ostringstream chunk;
    WriteCsvHeader(chunk);
    // Rows collect in chunk and go to the file every 1000 rows. Example: the 1000th row writes the
    // header and rows 1 to 1000, then calls progress(1000, total); a false result there cancels.
    auto put = [&](const TestRecord& r) {
        WriteCsvRow(chunk, r);
        if (++result.rows % 1000 != 0)
            return true;
        const std::string text = chunk.str();
        file.write(text.data(), static_cast<qint64>(text.size()));
        chunk.str({});
        result.cancelled = progress && !progress(result.rows, total);
        return !result.cancelled;
    };
    auto next = unstored.cbegin();
    bool read = true;
    if (store.IsOpen()) {
        read = store.Query(
            sinceMs, untilMs,
            [&](const TestRecord& r) {
                // Unstored records starting before this store row go first; one with the same
                // start goes after it. Returning false stops the query on cancel.
                for (; next != unstored.cend() && next->startMs < r.startMs; ++next)
                    if (!put(*next))
                        return false;
                return put(r);
            },
            &result.error);
        // The snapshot ends whether the query succeeded or not.
        store.EndRead();
    }
    // What is left starts after every store row, or is every unstored record when the store was
    // not opened.
    for (; read && !result.cancelled && next != unstored.cend(); ++next)
        put(*next);
    if (!read || result.cancelled) {
        file.cancelWriting();
        return result;
    }
    // Fewer than 1000 rows since the last write, or the header alone for an empty range.
    const std::string rest = chunk.str();
    file.write(rest.data(), static_cast<qint64>(rest.size()));
    if (!file.commit()) {
        result.error = csvPath + ": " + file.errorString().toStdString();
        return result;
    }
    // A last call with the final count; its result is ignored, as the file is already in place.
    if (progress)
        progress(result.rows, total);
    result.unstored = static_cast<std::int64_t>(unstored.size());
    result.ok = true;
    return result;
}
} // namespace

std::string CsvField(const std::string& text)
{
    // Example: a,b is written as "a,b"; =1+2 is written as "'=1+2" though it has nothing else to
    // quote; and each quote inside a field is doubled.
    const bool formula = LooksLikeFormula(text);
    if (!formula && text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = formula ? "\"'" : "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

void WriteCsvHeader(std::ostream& out)
{
    // ReadCsvRecords builds its expected header by calling this, so changing a column here changes
    // that check with it.
    out << "start_utc,end_utc,station,board_kind,board_identity,page,column,row,verdict,failing_channels,passes,"
           "range_high,range_low,config_hash";
    Columns(out, "value");
    Columns(out, "upper");
    Columns(out, "lower");
    Columns(out, "reference");
    Columns(out, "tested");
    out << IDENTITY_HEADER << "\r\n";
}

void WriteCsvRow(std::ostream& out, const TestRecord& r)
{
    out << FormatUtc(r.startMs) << ',' << FormatUtc(r.endMs) << ',' << CsvField(r.stationId) << ','
        << CsvField(r.boardKind) << ',' << CsvField(r.boardIdentity) << ',' << r.page << ',' << r.column << ','
        << r.row << ',' << (r.pass ? "PASS" : "FAIL") << ',' << ChannelList(r.failingChannels) << ',' << r.passes
        << ',' << Number(r.rangeHigh) << ',' << Number(r.rangeLow) << ',' << CsvField(r.configHash);
    Values(out, r.values);
    Values(out, r.upperLimit);
    Values(out, r.lowerLimit);
    Values(out, r.reference);
    // Only CHANNEL_TESTED writes 1; states 1 and 2 both write 0, and both read back as
    // CHANNEL_OFF.
    for (const std::uint8_t m : r.mask)
        out << (m == CHANNEL_TESTED ? ",1" : ",0");
    out << ',' << CsvField(r.recordUuid) << ',' << CsvField(r.stationDb) << ',';
    // A record not stored yet has localSeq 0 and gets an empty column.
    if (r.localSeq > 0)
        out << r.localSeq;
    out << "\r\n";
}

bool ReadCsvRecords(std::istream& in, const std::function<bool(const TestRecord&)>& each, std::string* error)
{
    // The expected header comes from WriteCsvHeader, split by ReadLine exactly as a file's header
    // would be.
    std::ostringstream headerText;
    WriteCsvHeader(headerText);
    std::istringstream headerIn(headerText.str());
    std::vector<std::string> header, fields;
    bool broken = false;
    ReadLine(headerIn, &header, &broken);
    // Files written before the identity columns have the header without them, and the grid's
    // channel states in columns named mask_00 to mask_31.
    std::vector<std::string> older(header.begin(), header.end() - IDENTITY_COLUMNS);
    // The older header replaces the tested names with mask_00 onward.
    for (std::size_t k = 0; k < GRID_CHANNELS; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "mask_%02zu", k);
        older[older.size() - GRID_CHANNELS + k] = name;
    }
    // An empty file fails here too, since ReadLine finds no header line.
    if (!ReadLine(in, &fields, &broken) || (fields != header && fields != older)) {
        if (error)
            *error = "not a test-record CSV: the header differs";
        return false;
    }
    // A current header means identity columns and a mask in the tested form; an older header means
    // neither.
    const bool identity = fields == header;
    // Rows are counted from 1 after the header, for the error text.
    for (std::int64_t row = 1; ReadLine(in, &fields, &broken); ++row) {
        TestRecord r;
        if (!ParseRow(fields, identity, identity, &r)) {
            if (error)
                *error = "row " + std::to_string(row) + ": not a test record";
            return false;
        }
        // Stopping early at each's request still counts as success.
        if (!each(r))
            return true;
    }
    // A quote left open at the end fails the read, and so does a stream error.
    if (broken && error)
        *error = "a quoted field runs to the end of the file";
    return !broken && !in.bad();
}

ExportResult ExportRecords(const std::string& storePath, std::int64_t sinceMs, std::int64_t untilMs,
                           const std::string& csvPath, const ExportProgress& progress)
{
    // Without a writer, only the store file's records are exported.
    return Export(storePath, nullptr, sinceMs, untilMs, csvPath, progress);
}

ExportResult ExportRecords(const RecordWriter& writer, std::int64_t sinceMs, std::int64_t untilMs,
                           const std::string& csvPath, const ExportProgress& progress)
{
    // Uses the writer's own store path, plus the records in its memory and spill.
    return Export(writer.Path(), &writer, sinceMs, untilMs, csvPath, progress);
}
