/*
 * Wires the line's routes onto an httplib server and answers every one through Send. A pre-routing
 * handler refuses any request that carries a body or uses a method other than GET or HEAD.
 * /api/<view> hands the view name and query parameters to LineApi::Handle, and a fixed table maps
 * page paths to files under the web folder, which are read from disk on each request. Send sets
 * the shared headers and, for a 200, tags the body so that a matching If-None-Match is answered
 * 304 without it. FindWebDir chooses that folder when none is given.
 */
#include "line_http.h"

#include "line_api.h"

#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
// One page that may be served: the path a client asks for, the file it maps to, and the
// Content-Type it is sent with.
struct PageFile {
    const char* path; // as requested
    const char* file; // under the web folder
    const char* type;
};
// Only these are served: a request names an entry, never a file.
constexpr PageFile PAGE_FILES[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/i18n.js", "i18n.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
    {"/uPlot.iife.min.js", "uPlot.iife.min.js", "text/javascript; charset=utf-8"},
    {"/uPlot.min.css", "uPlot.min.css", "text/css; charset=utf-8"},
};

// The tag is the body's 64-bit FNV-1a hash in 16 hex digits inside quotes, as an ETag must be, so
// an unchanged body always gets the same tag.
std::string ETag(const std::string& body)
{
    std::uint64_t h = 1469598103934665603ULL; // FNV-1a
    for (unsigned char c : body) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    // The quote, 16 digits, the quote and the terminating NUL take 19 bytes, which fits in 24.
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(h));
    return text;
}

void Send(const httplib::Request& req, httplib::Response& res, int status, const std::string& body, const char* type)
{
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'");
    // Other statuses carry no ETag and never become 304, so a failure is never revalidated as
    // current.
    if (status != 200) {
        res.status = status;
        res.set_content(body, type);
        return;
    }
    const std::string tag = ETag(body);
    res.set_header("ETag", tag);
    // This is a plain string comparison, so a list of tags or a weak tag does not match and the
    // full body is sent.
    if (req.get_header_value("If-None-Match") == tag) {
        res.status = 304;
        return;
    }
    res.status = 200;
    res.set_content(body, type);
}
} // namespace

void RouteLine(httplib::Server& server, LineApi& api, const std::string& webDir)
{
    // A connection holds one of the library's few threads for as long as it stays open: every
    // request gets its own, so polling pages cannot starve the others.
    server.set_keep_alive_max_count(1);
    server.set_read_timeout(10, 0);
    // No route takes a body: one is refused before a byte of it is read, and the library's own
    // limit stays as a second guard.
    server.set_payload_max_length(0);
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        const std::string length = req.get_header_value("Content-Length");
        // A body counts as present on any Transfer-Encoding, on more than one Content-Length, or
        // on a length that is neither absent nor "0".
        if (req.has_header("Transfer-Encoding") || req.get_header_value_count("Content-Length") > 1 ||
            (!length.empty() && length != "0")) {
            res.status = 413;
            res.set_content("no request body is taken", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The body test comes first, so a POST with a body is answered 413 rather than 405.
        if (req.method != "GET" && req.method != "HEAD") {
            res.status = 405;
            res.set_content("only GET", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Only lowercase letters match, so the view name passed on holds no slashes, dots or digits;
    // Handle answers names it does not know.
    server.Get(R"(/api/([a-z]+))", [&api](const httplib::Request& req, httplib::Response& res) {
        const ApiReply reply = api.Handle(req.matches[1].str(), req.params);
        Send(req, res, reply.status, reply.body, "application/json; charset=utf-8");
    });
    for (const PageFile& f : PAGE_FILES) {
        // The path is built once here, but the file is opened anew on each request, so a file
        // replaced on disk is served without a restart.
        const std::string file = (std::filesystem::path(webDir) / f.file).string();
        const char* type = f.type;
        server.Get(f.path, [file, type](const httplib::Request& req, httplib::Response& res) {
            std::ifstream in(file, std::ios::binary);
            // A listed page whose file is missing gets "not installed", while an unlisted path
            // falls through to the error handler's "not found".
            if (!in) {
                Send(req, res, 404, "not installed", "text/plain; charset=utf-8");
                return;
            }
            std::ostringstream body;
            body << in.rdbuf();
            Send(req, res, 200, body.str(), type);
        });
    }
    // Only empty bodies are filled, so the 413 and 405 texts and Send's own bodies are kept; any
    // status other than 404 gets "refused".
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty())
            res.set_content(res.status == 404 ? "not found" : "refused", "text/plain; charset=utf-8");
    });
}

// A given folder is returned unchecked. Otherwise the executable's directory, or argv0's when
// /proc/self/exe can't be resolved, is tried with web/ and then the share folder beside it. The
// first candidate holding index.html wins, and if none does, dir/web is returned so that pages
// answer "not installed".
std::string FindWebDir(const std::string& given, const std::string& argv0)
{
    namespace fs = std::filesystem;
    if (!given.empty())
        return given;
    std::error_code ec;
    const fs::path exe = fs::canonical("/proc/self/exe", ec);
    const fs::path dir = ec ? fs::path(argv0).parent_path() : exe.parent_path();
    for (const fs::path& candidate : {dir / "web", dir / ".." / "share" / "vorlaine" / "web"})
        if (fs::exists(candidate / "index.html", ec))
            return candidate.string();
    return (dir / "web").string();
}
