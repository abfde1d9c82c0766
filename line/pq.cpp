/*
 * Implements the libpq wrapper. Connection opens with fixed session settings and keeps a cancel
 * handle under a mutex, so another thread may cancel. Exec and ExecPrepared turn a Param vector
 * into libpq's text-value arrays. Each Result owns its PGresult and frees it on destruction or
 * move-assignment. Connection strings are parsed locally before libpq sees them, so a malformed
 * one is refused without libpq echoing it back.
 */
#include "pq.h"

#include <cstring>

namespace pq {
namespace {
// Holds pointers into the Params' own strings, so it is valid only while that vector lives. A
// nullopt becomes a null pointer, which libpq sends as SQL NULL.
struct ParamArrays {
    std::vector<const char*> values;
    explicit ParamArrays(const std::vector<Param>& params)
    {
        values.reserve(params.size());
        for (const Param& p : params)
            values.push_back(p ? p->c_str() : nullptr);
    }
};
} // namespace

Result& Result::operator=(Result&& other) noexcept
{
    if (this != &other) {
        PQclear(result_);
        result_ = other.result_;
        other.result_ = nullptr;
    }
    return *this;
}

bool Result::Ok() const
{
    // A null result counts as a fatal error, so Ok is false. This covers Exec with no connection.
    const ExecStatusType s = result_ ? PQresultStatus(result_) : PGRES_FATAL_ERROR;
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

std::string Result::SqlState() const
{
    const char* state = result_ ? PQresultErrorField(result_, PG_DIAG_SQLSTATE) : nullptr;
    return state ? state : "";
}

std::string Result::Error() const
{
    if (!result_)
        return "no result";
    if (const char* primary = PQresultErrorField(result_, PG_DIAG_MESSAGE_PRIMARY))
        return primary;
    return FirstLine(PQresultErrorMessage(result_));
}

bool Result::DataRefused() const
{
    const std::string state = SqlState();
    // rfind(prefix, 0) is a prefix test. It accepts SQLSTATE class 22 (data exception) and class
    // 23 (integrity constraint violation).
    if (state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0)
        return true;
    // A record of a store that another log-in owns (one a copied store brought along) is that
    // record's refusal: the station's own records go on. A name or a grant the log-in lacks is the
    // line's set-up, and holds everything back until it is mended.
    if (state != "42501" || !result_)
        return false;
    // 42501 is insufficient_privilege. Only such a refusal whose primary message starts with
    // "station store " counts as a refusal of the data.
    const char* primary = PQresultErrorField(result_, PG_DIAG_MESSAGE_PRIMARY);
    return primary && std::string_view(primary).starts_with("station store ");
}

std::string Result::Text(int row, int column) const
{
    const char* v = PQgetvalue(result_, row, column);
    return v ? std::string(v, static_cast<std::size_t>(PQgetlength(result_, row, column))) : std::string();
}

bool Connection::Open(const std::string& conninfo, int connectTimeoutS, std::string* error)
{
    Close();
    // libpq's own complaint about a malformed string quotes it, password and all.
    if (std::string unreadable; !ConnInfoHasPassword(conninfo, &unreadable) && !unreadable.empty()) {
        if (error)
            *error = unreadable;
        return false;
    }
    const std::string timeout = std::to_string(connectTimeoutS);
    // A dead peer is noticed within 20 s instead of the kernel's default of many minutes.
    const char* keys[] = {"connect_timeout", "application_name", "tcp_user_timeout", "client_encoding", "dbname",
                          nullptr};
    const char* values[] = {timeout.c_str(), "vorlaine", "20000", "UTF8", conninfo.c_str(), nullptr};
    // With expand_dbname set to 1, conninfo is given as dbname and read as a whole connection
    // string. Because it is the last entry, its own keys override the timeout, name and encoding
    // set before it.
    conn_ = PQconnectdbParams(keys, values, 1);
    if (IsOpen()) {
        // Notices ("already exists, skipping") are not for the operator's terminal.
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
        std::lock_guard lock(cancelMutex_);
        // The cancel handle is taken once per connection, so Cancel never touches conn_ from
        // another thread.
        cancel_ = PQgetCancel(conn_);
        return true;
    }
    if (error)
        *error = FirstLine(conn_ ? PQerrorMessage(conn_) : "out of memory");
    // PQconnectdbParams returns a PGconn even when it fails. Close frees it and leaves conn_ null.
    Close();
    return false;
}

void Connection::Close()
{
    {
        // Freed under the same mutex Cancel holds, so a concurrent Cancel cannot use a freed
        // handle.
        std::lock_guard lock(cancelMutex_);
        if (cancel_)
            PQfreeCancel(cancel_);
        cancel_ = nullptr;
    }
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
}

Result Connection::Exec(const char* sql)
{
    return Result(conn_ ? PQexec(conn_, sql) : nullptr);
}

Result Connection::Exec(const char* sql, const std::vector<Param>& params)
{
    if (!conn_)
        return Result();
    const ParamArrays a(params);
    // The null types, lengths and formats make every parameter text, and the final 0 asks for text
    // results.
    return Result(PQexecParams(conn_, sql, static_cast<int>(params.size()), nullptr, a.values.data(), nullptr,
                               nullptr, 0));
}

bool Connection::Prepare(const char* name, const char* sql, std::string* error)
{
    Result r(conn_ ? PQprepare(conn_, name, sql, 0, nullptr) : nullptr);
    if (r.Ok())
        return true;
    if (error)
        *error = r.Error();
    return false;
}

Result Connection::ExecPrepared(const char* name, const std::vector<Param>& params)
{
    if (!conn_)
        return Result();
    const ParamArrays a(params);
    return Result(
        PQexecPrepared(conn_, name, static_cast<int>(params.size()), a.values.data(), nullptr, nullptr, 0));
}

std::string Connection::LastError() const
{
    return conn_ ? FirstLine(PQerrorMessage(conn_)) : "not connected";
}

void Connection::Cancel()
{
    std::lock_guard lock(cancelMutex_);
    char message[256];
    // Any error text from PQcancel lands in the buffer and is discarded. The caller learns nothing
    // of the outcome.
    if (cancel_)
        PQcancel(cancel_, message, sizeof message);
}

bool ConnInfoHasPassword(const std::string& conninfo, std::string* error)
{
    char* message = nullptr;
    // PQconninfoParse only parses; it opens no connection. Its message is freed unread because it
    // may quote the string.
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &message);
    if (!options) {
        if (error)
            *error = "the connection string cannot be read (check its quotes, '=' signs and %-escapes)";
        PQfreemem(message);
        return false;
    }
    bool found = false;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        found = found || (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val);
    PQconninfoFree(options);
    return found;
}

std::string ConnInfoRefusal(const std::string& conninfo)
{
    std::string error;
    if (ConnInfoHasPassword(conninfo, &error))
        return "the connection string holds a password; put it in ~/.pgpass or PGPASSWORD instead";
    return error;
}

std::string FirstLine(const std::string& message)
{
    // With no newline, find returns npos and substr keeps the whole message.
    std::string line = message.substr(0, message.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

} // namespace pq
