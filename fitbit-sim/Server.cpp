/*
 * Implements the simulated Fitbit server on httplib. A single GET handler for every path sends
 * each request through Impl::handle, which logs it and applies any fault whose prefix matches. It
 * then routes the request to the index, the authorise page or an API handler, the API ones only
 * after the bearer and rate-limit checks. The day span and the sleep and activity lists built from
 * it are rebuilt when today moves past the last day. Tokens, counts, faults, the log and the span
 * sit in Impl under one mutex, and a condition variable wakes held or delayed requests on release
 * or stop.
 */
#include "fitbit-sim/FitbitSim.h"
#include "fitbit-sim/SimData.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <optional>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

namespace fitbitsim {

namespace {

using data::Json;

constexpr const char* kJsonType = "application/json;charset=UTF-8";
constexpr const char* kAuthHelp = " Visit https://dev.fitbit.com/docs/oauth2 for more information on the Fitbit Web API authorization process.";

// Same length and each byte equal after tolower, so "bearer " matches "Bearer "; bytes go in as
// unsigned char because tolower is undefined for negative values.
bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Percent-encodes every byte outside letters, digits and - . _ ~ as %XX in upper-case hex, e.g. a
// space gives %20 and "/" gives %2F; used for query values and the redirect fragment.
std::string encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Escapes the four characters that matter in element text and double-quoted attributes; single
// quotes pass through unchanged.
std::string htmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Builds Fitbit's error shape {"errors":[{errorType, fieldName, message}],"success":false};
// fieldName is left out when empty.
Json errorBody(const std::string& type, const std::string& message, const std::string& field = {}) {
    Json e = {{"errorType", type}};
    if (!field.empty()) e["fieldName"] = field;
    e["message"] = message;
    return {{"errors", Json::array({e})}, {"success", false}};
}

void sendJson(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), kJsonType);
}

// "yyyy-MM-dd" or "yyyy-MM-ddTHH:mm:ss" as a sortable "yyyy-MM-ddTHH:mm:ss".
std::optional<std::string> listBound(const std::string& text) {
    // A bare day gets T00:00:00 appended, so both accepted forms compare as text in time order.
    if (text.size() == 10) {
        if (!data::parseDay(text)) return std::nullopt;
        return text + "T00:00:00";
    }
    static const std::regex dateTime(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})");
    // The regex checks the digit layout while parseDay checks that the day exists; fractions of a
    // second or a zone suffix fail the length check.
    if (text.size() == 19 && data::parseDay(text.substr(0, 10)) && std::regex_match(text, dateTime)) return text;
    return std::nullopt;
}

// Digits only, at most nine of them, so the value fits a long and stol cannot throw; signs, spaces
// and empty text give nothing.
std::optional<long> integerParam(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return std::stol(text);
}

} // namespace

// First match wins: header names compare in any letter case, parameter names exactly.
std::optional<std::string> LoggedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (equalsNoCase(k, name)) return v;
    return std::nullopt;
}

std::optional<std::string> LoggedRequest::param(const std::string& name) const {
    for (const auto& [k, v] : params)
        if (k == name) return v;
    return std::nullopt;
}

struct Server::Impl {
    Options options;
    // The days with data and the lists made of them, as of the last day they were made for.
    struct Days {
        data::Span span;
        std::shared_ptr<const std::vector<data::Entry>> sleep, activities; // made by start()
    };
    bool followsToday = false; // no fixed last day: the last day is today
    Days days;                 // guarded by m
    httplib::Server http;
    std::thread thread;
    int port = 0;
    bool started = false;

    mutable std::mutex m;
    std::condition_variable wake;
    bool stopping = false;
    std::map<std::string, double> tokens; // token -> expiry, seconds since 1970
    // hour is the hour number since 1970 the count belongs to; -1 makes the first request of a
    // token always start a fresh count.
    struct Count { std::int64_t hour = -1; int used = 0; };
    std::map<std::string, Count> counts;
    bool rateLimit = true;
    int perHour = 150;
    bool deny = false;
    std::map<std::string, Fault> faults;
    bool heldReleased = false; // requests a fault holds go on
    std::vector<LoggedRequest> log;
    // Seeded from the device rather than options.seed, so issued tokens differ between servers and
    // runs while the data stays alike.
    std::mt19937_64 rng{std::random_device{}()};

    static double nowSeconds() {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }

    std::string baseUrl() const { return "http://" + options.host + ":" + std::to_string(port); }

    std::int64_t today() const {
        if (!options.clock) return data::todayUtc();
        // Floors the clock to a day number since 1970, e.g. 86399.9 s is still day 0 and 86400 s
        // is day 1.
        return static_cast<std::int64_t>(std::floor(options.clock() / 86400));
    }

    // Now by the clock that says what today is.
    double clockNow() const { return options.clock ? options.clock() : nowSeconds(); }

    // The seconds since 1970 of a local "yyyy-MM-ddTHH:mm:ss" (the account lives in UTC).
    static std::optional<double> secondsOf(const std::string& dateTime) {
        // Text shorter than 19 characters or with an invalid day gives nothing; the time fields
        // are read by position, e.g. T07:30:15 adds 7*3600 + 30*60 + 15 = 27015 s to the day's
        // midnight.
        auto day = dateTime.size() >= 19 ? data::parseDay(dateTime.substr(0, 10)) : std::nullopt;
        if (!day) return std::nullopt;
        const auto part = [&](std::size_t at) { return std::atoi(dateTime.substr(at, 2).c_str()); };
        return static_cast<double>(*day) * 86400 + part(11) * 3600 + part(14) * 60 + part(17);
    }

    // An account holds nothing from the future: a weigh-in is there from its time on, a night
    // or a workout once it has ended.
    static bool happenedBy(const std::optional<double>& end, double now) { return !end || *end <= now; }
    static Json withoutFutureLogs(const Json& logs, double now) {
        Json out = Json::array();
        for (const auto& log : logs)
            if (happenedBy(secondsOf(log.value("date", "") + "T" + log.value("time", "")), now)) out.push_back(log);
        return out;
    }
    // A night ends at endTime; a workout ends at startTime plus duration in milliseconds, e.g.
    // 1800000 adds 1800 s.
    static bool entryHappenedBy(const data::Entry& e, bool isSleep, double now) {
        if (isSleep) return happenedBy(secondsOf(e.json.value("endTime", "")), now);
        auto start = secondsOf(e.startTime);
        if (start) *start += e.json.value("duration", 0.0) / 1000;
        return happenedBy(start, now);
    }

    // The days as of now: a new day since they were made adds itself, with its lists.
    Days currentDays() {
        std::lock_guard<std::mutex> lock(m);
        if (followsToday) {
            const auto now = today();
            if (now > days.span.last) {
                days.span.last = now;
                if (days.sleep) makeLists();
            }
        }
        return days;
    }

    // Needs m held; it swaps in new shared lists, so copies handed out earlier keep the old ones
    // alive and unchanged.
    void makeLists() {
        days.sleep = std::make_shared<const std::vector<data::Entry>>(data::sleepLogs(days.span));
        days.activities = std::make_shared<const std::vector<data::Entry>>(data::activities(days.span, baseUrl()));
    }

    std::string newToken(double lifetime) {
        std::lock_guard<std::mutex> lock(m);
        // "sim." plus two 64-bit random numbers as 16 hex digits each: 36 characters and the
        // terminator fit the 40-byte buffer.
        char buf[40];
        std::snprintf(buf, sizeof buf, "sim.%016llx%016llx", static_cast<unsigned long long>(rng()),
                      static_cast<unsigned long long>(rng()));
        tokens[buf] = nowSeconds() + lifetime;
        return buf;
    }

    std::optional<Fault> takeFault(const std::string& path) {
        std::lock_guard<std::mutex> lock(m);
        // Picks the longest matching prefix, e.g. with "/1/" and "/1/user/-/sleep" both set, a
        // sleep list request takes the second.
        auto best = faults.end();
        for (auto it = faults.begin(); it != faults.end(); ++it)
            if (path.rfind(it->first, 0) == 0 && (best == faults.end() || it->first.size() > best->first.size())) best = it;
        if (best == faults.end()) return std::nullopt;
        // after lets that many matching requests through untouched, counting down; only then does
        // the fault apply.
        if (best->second.after > 0) {
            --best->second.after;
            return std::nullopt;
        }
        Fault f = best->second;
        // times counts down per use and the fault is removed on reaching 0; a value of 0 or below
        // is never counted down, so it stays until cleared.
        if (best->second.times > 0 && --best->second.times == 0) faults.erase(best);
        return f;
    }

    // Until releaseHeld(); false when the server is stopping.
    bool holdUntilReleased() {
        std::unique_lock<std::mutex> lock(m);
        // heldReleased stays true until another holding fault is set, so requests that arrive
        // after releaseHeld() pass straight through.
        wake.wait(lock, [&] { return stopping || heldReleased; });
        return !stopping;
    }

    // False when the server is stopping.
    bool pause(double seconds) {
        std::unique_lock<std::mutex> lock(m);
        // wait_for returns true only if stopping became true, so a full wait gives true and a stop
        // cuts it short with false.
        return !wake.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping; });
    }

    void record(const httplib::Request& req) {
        LoggedRequest entry;
        entry.method = req.method;
        entry.path = req.path;
        // The raw query comes from the target as sent; params holds httplib's decoded values.
        auto q = req.target.find('?');
        if (q != std::string::npos) entry.query = req.target.substr(q + 1);
        for (const auto& [k, v] : req.params) entry.params.emplace_back(k, v);
        for (const auto& [k, v] : req.headers) entry.headers.emplace_back(k, v);
        // The entry is built without the lock; only the append needs it.
        std::lock_guard<std::mutex> lock(m);
        log.push_back(std::move(entry));
    }

    // The bearer check; false (with the answer made) when the request may not go on.
    bool authorise(const httplib::Request& req, httplib::Response& res, std::string& token) {
        auto header = req.get_header_value("Authorization");
        const std::string scheme = "Bearer ";
        // The scheme matches in any letter case and needs at least one character after "Bearer ".
        if (header.size() <= scheme.size() || !equalsNoCase(header.substr(0, scheme.size()), scheme)) {
            sendJson(res, 401, errorBody("invalid_client",
                                         std::string("Invalid authorization header format. The header was not recognized to be a "
                                                     "valid header for any of known implementations or a client identifier was "
                                                     "not specified.") + kAuthHelp));
            return false;
        }
        token = header.substr(scheme.size());
        std::lock_guard<std::mutex> lock(m);
        auto it = tokens.find(token);
        if (it == tokens.end()) {
            sendJson(res, 401, errorBody("invalid_token", "Access token invalid: " + token + "." + kAuthHelp));
            return false;
        }
        // Expiry is judged by the system clock, not Options::clock, so an injected clock does not
        // age tokens; expireToken's 0 is always past.
        if (it->second <= nowSeconds()) {
            sendJson(res, 401, errorBody("expired_token", "Access token expired: " + token + "." + kAuthHelp));
            return false;
        }
        return true;
    }

    // Counts the request against the token's hour; false (with a 429 made) when it is over.
    bool countRequest(const std::string& token, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(m);
        // With limiting off no rate headers are sent either.
        if (!rateLimit) return true;
        auto now = static_cast<std::int64_t>(nowSeconds());
        auto& c = counts[token];
        // Counts run per token per clock hour since 1970; a new hour number restarts the count at
        // 0.
        if (c.hour != now / 3600) c = {now / 3600, 0};
        // Seconds left in the current hour, e.g. 3599 s past the hour gives 1.
        const auto reset = std::to_string(3600 - now % 3600);
        res.set_header("Fitbit-Rate-Limit-Limit", std::to_string(perHour));
        res.set_header("Fitbit-Rate-Limit-Reset", reset);
        // With the default 150, requests 1 to 150 pass showing Remaining 149 down to 0, and the
        // 151st in that hour gets 429.
        if (c.used >= perHour) {
            res.set_header("Fitbit-Rate-Limit-Remaining", "0");
            res.set_header("Retry-After", reset);
            sendJson(res, 429, errorBody("system", "Too Many Requests", "n/a"));
            return false;
        }
        ++c.used;
        res.set_header("Fitbit-Rate-Limit-Remaining", std::to_string(perHour - c.used));
        return true;
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        // Every request is logged first, including those a fault or the auth check turns away.
        record(req);
        auto fault = takeFault(req.path);
        // A held or delayed request answers a bare 503 once the server is stopping, so it does not
        // keep stop() waiting.
        if (fault && fault->hold && !holdUntilReleased()) {
            res.status = 503;
            return;
        }
        if (fault && fault->delaySeconds > 0 && !pause(fault->delaySeconds)) {
            res.status = 503;
            return;
        }
        if (fault && applyFault(*fault, res)) return;
        route(req, res, fault);
        // Fault headers are added after routing, so they also go on the route's own answer or its
        // 401 or 429.
        if (fault)
            for (const auto& [k, v] : fault->headers) res.set_header(k, v);
    }

    // True when the fault replaces the route's answer.
    bool applyFault(const Fault& f, httplib::Response& res) {
        // Headers and status still go out; only the body is withheld.
        if (f.dropConnection) {
            for (const auto& [k, v] : f.headers) res.set_header(k, v);
            res.status = f.status ? f.status : 200;
            // Announces a body and closes the connection instead of sending it.
            res.set_content_provider(64, kJsonType, [](size_t, size_t, httplib::DataSink&) { return false; });
            return true;
        }
        // A fault with neither a status nor a special body leaves the route's answer in place, so
        // its delay, hold, next, repeatNext and headers can act on a normal answer.
        if (f.status == 0 && f.body == Fault::Body::Normal) return false;
        res.status = f.status ? f.status : 200;
        switch (f.body) {
        // Normal with a status set gives Fitbit's generic system error body.
        case Fault::Body::Normal:
            res.set_content(errorBody("system", "An error occurred while processing the request.", "n/a").dump(), kJsonType);
            break;
        case Fault::Body::NonJson:
            res.set_content("<html><body><h1>Service Unavailable</h1></body></html>", "text/html");
            break;
        case Fault::Body::InvalidUtf8:
            res.set_content(std::string("{\"user\":{\"fullName\":\"\xC3\x28\xFF\xFE\"}}"), kJsonType);
            break;
        case Fault::Body::Custom:
            res.set_content(f.customBody, kJsonType);
            break;
        }
        for (const auto& [k, v] : f.headers) res.set_header(k, v);
        return true;
    }

    void route(const httplib::Request& req, httplib::Response& res, const std::optional<Fault>& fault) {
        if (req.path == "/") return index(res);
        if (req.path == "/oauth2/authorize") return authorizePage(req, res);
        // Only paths under /1/ or /1.2/ count as API paths; anything else but the index and the
        // authorise page gets 404 without an auth check.
        const bool api = req.path.rfind("/1/", 0) == 0 || req.path.rfind("/1.2/", 0) == 0;
        if (!api) return notFound(res);
        std::string token;
        // Auth comes before the rate count, so rejected tokens never use up a quota.
        if (!authorise(req, res, token)) return;
        if (!countRequest(token, res)) return;

        static const std::regex seriesPath(R"(^/1/user/-/(.+)/date/([^/]+)/([^/]+)\.json$)");
        std::smatch match;
        if (req.path == "/1/user/-/profile.json")
            return sendJson(res, 200, data::profile(currentDays().span, options.userId));
        if (req.path == "/1.2/user/-/sleep/list.json") return list(req, res, fault, true);
        if (req.path == "/1/user/-/activities/list.json") return list(req, res, fault, false);
        if (std::regex_match(req.path, match, seriesPath)) return dated(res, match[1], match[2], match[3]);
        notFound(res);
    }

    void notFound(httplib::Response& res) {
        sendJson(res, 404, errorBody("not_found", "The API you are requesting could not be found.", "n/a"));
    }

    void dated(httplib::Response& res, const std::string& resource, const std::string& fromText, const std::string& toText) {
        // Heart rate and the two body logs are accepted alongside the resources the data namespace
        // knows as series.
        const bool known = data::isSeriesResource(resource) || resource == "activities/heart" ||
                           resource == "body/log/weight" || resource == "body/log/fat";
        if (!known) return notFound(res);
        auto from = data::parseDay(fromText);
        auto to = data::parseDay(toText);
        if (!from) return sendJson(res, 400, errorBody("validation", "Invalid date:" + fromText, "date"));
        if (!to) return sendJson(res, 400, errorBody("validation", "Invalid date:" + toText, "endDate"));
        if (*to < *from) return sendJson(res, 400, errorBody("validation", "Invalid time range", "endDate"));
        const int maxDays = data::maxRangeDays(resource);
        // The range counts both ends: from equal to to is one day, so a limit of 100 allows to
        // minus from up to 99.
        if (*to - *from + 1 > maxDays)
            return sendJson(res, 400, errorBody("validation",
                                                "The time range must not exceed " + std::to_string(maxDays) + " days",
                                                "endDate"));
        const auto span = currentDays().span;
        Json body;
        if (resource == "activities/heart") body["activities-heart"] = data::heartSeries(span, *from, *to);
        else if (resource == "body/log/weight") body["weight"] = withoutFutureLogs(data::weightLogs(span, *from, *to), clockNow());
        else if (resource == "body/log/fat") body["fat"] = withoutFutureLogs(data::fatLogs(span, *from, *to), clockNow());
        else {
            std::string key = resource;
            // Series keys use dashes, e.g. activities/steps is answered under "activities-steps".
            std::replace(key.begin(), key.end(), '/', '-');
            body[key] = data::series(span, resource, *from, *to, clockNow());
        }
        sendJson(res, 200, body);
    }

    // The sleep list and the activity list: one bound (beforeDate with desc, or afterDate
    // with asc), a limit of 1 to 100 and an offset, answered in pages with `next`.
    void list(const httplib::Request& req, httplib::Response& res, const std::optional<Fault>& fault, bool isSleep) {
        const bool hasBefore = req.has_param("beforeDate"), hasAfter = req.has_param("afterDate");
        // Exactly one bound is allowed; with neither the error names beforeDate, with both it
        // names afterDate.
        if (hasBefore == hasAfter)
            return sendJson(res, 400, errorBody("validation", "Either beforeDate or afterDate should be specified",
                                                hasBefore ? "afterDate" : "beforeDate"));
        const std::string boundName = hasBefore ? "beforeDate" : "afterDate";
        const std::string boundText = req.get_param_value(boundName);
        auto bound = listBound(boundText);
        if (!bound) return sendJson(res, 400, errorBody("validation", "Invalid date:" + boundText, boundName));
        const std::string sort = req.get_param_value("sort");
        // beforeDate must come with desc and afterDate with asc; a missing sort is empty text and
        // fails too.
        const std::string wanted = hasBefore ? "desc" : "asc";
        if (sort != wanted)
            return sendJson(res, 400, errorBody("validation", "The sort order must be " + wanted + " with " + boundName, "sort"));
        // limit is required: a missing one reads as empty text and fails integerParam.
        auto limit = integerParam(req.get_param_value("limit"));
        if (!limit || *limit < 1 || *limit > 100)
            return sendJson(res, 400, errorBody("validation", "Limit must be between 1 and 100", "limit"));
        long offset = 0;
        if (req.has_param("offset")) {
            auto o = integerParam(req.get_param_value("offset"));
            if (!o) return sendJson(res, 400, errorBody("validation", "Invalid offset", "offset"));
            offset = *o;
        }

        // current keeps its shared lists alive for this request even if a new day replaces them
        // meanwhile.
        const auto current = currentDays();
        const auto& all = isSleep ? *current.sleep : *current.activities;
        const double now = clockNow();
        std::vector<const data::Entry*> picked;
        for (const auto& e : all) {
            if (!entryHappenedBy(e, isSleep, now)) continue;
            // Sleep compares by its day at midnight, activities by the first 19 characters of
            // startTime; beforeDate excludes the bound, afterDate includes it.
            std::string key = isSleep ? e.day + "T00:00:00" : e.startTime.substr(0, 19);
            if (hasBefore ? key < *bound : key >= *bound) picked.push_back(&e);
        }
        // With beforeDate the picked entries are served in reverse list order, so offsets count
        // back from the bound.
        if (hasBefore) std::reverse(picked.begin(), picked.end());

        // A capped server serves fewer entries than asked for and pages on from there.
        const long served = options.pageCap > 0 ? std::min<long>(*limit, options.pageCap) : *limit;
        Json items = Json::array();
        // Example: 30 picked, limit 25, pageCap 10: offset 10 serves entries 10 to 19 and next
        // points at offset 20; offset 20 serves 20 to 29 with next empty.
        for (long i = offset; i < static_cast<long>(picked.size()) && i < offset + served; ++i)
            items.push_back(picked[static_cast<size_t>(i)]->json);

        const std::string path = isSleep ? "/1.2/user/-/sleep/list.json" : "/1/user/-/activities/list.json";
        auto page = [&](long at) {
            return baseUrl() + path + "?offset=" + std::to_string(at) + "&limit=" + std::to_string(*limit) +
                   "&sort=" + sort + "&" + boundName + "=" + encode(boundText);
        };
        Json pagination;
        pagination[boundName] = boundText;
        pagination["limit"] = *limit;
        pagination["next"] = offset + served < static_cast<long>(picked.size()) ? page(offset + served) : "";
        pagination["offset"] = offset;
        // previous steps back by the asked limit, not by what was served, and stops at 0.
        pagination["previous"] = offset > 0 ? page(std::max(0L, offset - *limit)) : "";
        pagination["sort"] = sort;
        // The fault's next replaces the computed one, and repeatNext overrides even that with this
        // request's own target.
        if (fault && fault->next) pagination["next"] = *fault->next;
        if (fault && fault->repeatNext) pagination["next"] = baseUrl() + req.target;

        Json body;
        body[isSleep ? "sleep" : "activities"] = items;
        body["pagination"] = pagination;
        sendJson(res, 200, body);
    }

    void authorizePage(const httplib::Request& req, httplib::Response& res) {
        const std::string redirect = req.get_param_value("redirect_uri");
        // With no allowed URI configured, any non-empty redirect_uri is accepted.
        if (redirect.empty() || (!options.allowedRedirectUri.empty() && redirect != options.allowedRedirectUri)) {
            res.status = 400;
            res.set_content("<html><body><h1>Invalid redirect_uri</h1></body></html>", "text/html");
            return;
        }
        const std::string state = req.get_param_value("state");
        std::string fragment;
        bool denied;
        {
            std::lock_guard<std::mutex> lock(m);
            denied = deny;
        }
        // response_type is checked first, so an unsupported type wins over a denial.
        if (req.get_param_value("response_type") != "token") {
            fragment = "error=unsupported_response_type&error_description=" + encode("Only the implicit grant is supported");
        } else if (denied) {
            fragment = "error=access_denied&error_description=" + encode("The user denied the request.");
        } else {
            double lifetime = 86400;
            // expires_in is capped at 31536000 s; 0 or an unreadable value falls back to 86400 s.
            if (auto asked = integerParam(req.get_param_value("expires_in"))) lifetime = std::min<long>(*asked, 31536000);
            if (lifetime <= 0) lifetime = 86400;
            auto token = newToken(lifetime);
            std::string scope = req.get_param_value("scope");
            fragment = "access_token=" + encode(token) + "&user_id=" + encode(options.userId) + "&scope=" + encode(scope) +
                       "&token_type=Bearer&expires_in=" + std::to_string(static_cast<long>(lifetime));
        }
        // state is echoed whenever it is present, on errors too, even when empty.
        if (req.has_param("state")) fragment += "&state=" + encode(state);
        // Tokens and errors alike go back in the fragment of a 302 to the redirect URI.
        res.set_redirect(redirect + "#" + fragment, 302);
    }

    void index(httplib::Response& res) {
        const std::string base = baseUrl();
        const auto span = currentDays().span;
        const std::string first = data::formatDay(span.first), last = data::formatDay(span.last);
        std::string html = "<html><head><title>fitbit-sim</title></head><body><h1>fitbit-sim</h1>";
        html += "<p>Data from " + first + " to " + last + ". API routes need <code>Authorization: Bearer &lt;token&gt;</code>";
        if (!options.accessToken.empty()) html += " (token: <code>" + htmlEscape(options.accessToken) + "</code>)";
        html += ".</p><ul>";
        auto item = [&](const std::string& path) {
            html += "<li><a href=\"" + htmlEscape(path) + "\">" + htmlEscape(path) + "</a></li>";
        };
        item("/oauth2/authorize?response_type=token&client_id=SIM&redirect_uri=http%3A%2F%2Flocalhost%2Fcallback&scope=activity&expires_in=3600&state=demo");
        item("/1/user/-/profile.json");
        for (const char* r : {"activities/steps", "activities/calories", "activities/distance", "activities/heart",
                              "sleep/minutesAsleep", "body/weight", "body/fat", "body/bmi", "foods/log/water",
                              "body/log/weight", "body/log/fat"}) {
            // Each series link covers the last seven days, or fewer when the span is shorter.
            std::string from = data::formatDay(std::max(span.first, span.last - 6));
            item("/1/user/-/" + std::string(r) + "/date/" + from + "/" + last + ".json");
        }
        item("/1.2/user/-/sleep/list.json?afterDate=" + first + "&sort=asc&limit=10&offset=0");
        item("/1/user/-/activities/list.json?afterDate=" + first + "&sort=asc&limit=25&offset=0");
        html += "</ul><p>Base URL: " + htmlEscape(base) + "</p></body></html>";
        res.status = 200;
        res.set_content(html, "text/html; charset=UTF-8");
    }
};

Server::Server(Options options) : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
    // An unreadable lastDay counts as empty: the span then follows today.
    auto last = impl_->options.lastDay.empty() ? std::nullopt : data::parseDay(impl_->options.lastDay);
    impl_->followsToday = !last;
    if (!last) last = impl_->today();
    const int days = std::max(1, impl_->options.days);
    // days below 1 count as 1; e.g. days 30 with last day L gives first day L-29.
    impl_->days.span = {impl_->options.seed, *last - days + 1, *last};
    impl_->days.span.bodyLogDaysOnly = impl_->options.bodyLogDaysOnly;
    impl_->rateLimit = impl_->options.rateLimit;
    impl_->perHour = impl_->options.requestsPerHour;
    if (!impl_->options.accessToken.empty()) impl_->tokens[impl_->options.accessToken] = 4102444800.0; // 2100-01-01
}

Server::~Server() { stop(); }

bool Server::start() {
    auto& impl = *impl_;
    // A second start() does nothing.
    if (impl.started) return true;
    impl.http.set_keep_alive_timeout(1);
    // Handlers reach Impl through a raw pointer; stop(), which the destructor also calls, joins
    // the listener thread before Impl goes.
    Impl* raw = impl_.get();
    // One GET route for every path; all routing happens in Impl::route.
    impl.http.Get(".*", [raw](const httplib::Request& req, httplib::Response& res) { raw->handle(req, res); });
    if (impl.options.port == 0) {
        impl.port = impl.http.bind_to_any_port(impl.options.host);
        if (impl.port <= 0) return false;
    } else {
        if (!impl.http.bind_to_port(impl.options.host, impl.options.port)) return false;
        impl.port = impl.options.port;
    }
    {
        std::lock_guard<std::mutex> lock(impl.m);
        // Taken under m because currentDays may rebuild the lists from a request thread.
        impl.makeLists();
    }
    impl.thread = std::thread([raw] { raw->http.listen_after_bind(); });
    // stop() only takes effect once the accept loop runs, so start() returns after that.
    for (int i = 0; i < 5000 && !impl.http.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl.started = true;
    return true;
}

void Server::stop() {
    auto& impl = *impl_;
    // Does nothing before start() or after an earlier stop().
    if (!impl.started) return;
    {
        std::lock_guard<std::mutex> lock(impl.m);
        // stopping is set before notify so held and delayed requests see it and answer 503 instead
        // of keeping the listener busy.
        impl.stopping = true;
    }
    impl.wake.notify_all();
    impl.http.stop();
    if (impl.thread.joinable()) impl.thread.join();
    impl.started = false;
}

int Server::port() const { return impl_->port; }
std::string Server::baseUrl() const { return impl_->baseUrl(); }

std::string Server::issueToken(double lifetimeSeconds) { return impl_->newToken(lifetimeSeconds); }

void Server::expireToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(impl_->m);
    auto it = impl_->tokens.find(token);
    // 0 is long past, so later use answers expired_token rather than invalid_token; unknown tokens
    // are ignored.
    if (it != impl_->tokens.end()) it->second = 0;
}

void Server::setRateLimitEnabled(bool on) {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->rateLimit = on;
}

void Server::setRequestsPerHour(int limit) {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->perHour = limit;
}

// Every token starts a fresh count on its next request.
void Server::resetRateLimit() {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->counts.clear();
}

void Server::setDenyAuthorization(bool deny) {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->deny = deny;
}

void Server::setFault(const std::string& pathPrefix, Fault fault) {
    std::lock_guard<std::mutex> lock(impl_->m);
    // Setting a holding fault rearms holding: matching requests wait again until the next
    // releaseHeld().
    if (fault.hold) impl_->heldReleased = false;
    impl_->faults[pathPrefix] = std::move(fault);
}

void Server::releaseHeld() {
    {
        std::lock_guard<std::mutex> lock(impl_->m);
        impl_->heldReleased = true;
    }
    impl_->wake.notify_all();
}

void Server::clearFaults() {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->faults.clear();
}

// Returns a copy, so the caller can read it while requests keep arriving.
std::vector<LoggedRequest> Server::requests() const {
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->log;
}

void Server::clearRequests() {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->log.clear();
}

// Through currentDays, so the days returned move on with the clock.
std::string Server::firstDay() const { return data::formatDay(impl_->currentDays().span.first); }
std::string Server::lastDay() const { return data::formatDay(impl_->currentDays().span.last); }

} // namespace fitbitsim
