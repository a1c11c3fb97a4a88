#pragma once
// A local stand-in for the Fitbit Web API, served over plain HTTP on loopback.
//
// Routes: the OAuth implicit-grant authorise page ("/oauth2/authorize", a redirect carrying
// the token in the fragment), the profile, every daily time series, heart rate, the weight
// and fat logs, the sleep list (v1.2) and the activity list with `next` paging, plus an
// index page at "/". Data is generated from a seed over a span of days, so two servers
// with the same options answer alike. API routes demand a bearer token that this server
// issued (401 with Fitbit's error body otherwise) and count requests per token against an
// hourly limit (429 with the Fitbit-Rate-Limit-* headers). Per-route faults and a request
// log let tests provoke and check what a client does.
//
// Thread-safe: the server answers on its own threads; every member may be called from any
// thread while it runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fitbitsim {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;                 // 0: any free port
    int days = 30;                // days with data, ending on lastDay
    std::string lastDay;          // "yyyy-MM-dd"; empty: today (UTC), as the clock goes on
    std::uint32_t seed = 1;
    bool rateLimit = true;
    int requestsPerHour = 150;
    std::string accessToken;      // accepted from the start when not empty
    std::string userId = "7QK4XW";
    // When not empty, the only redirect_uri the authorise page accepts.
    std::string allowedRedirectUri;
    // Most entries a page of the sleep or activity list holds, below the asked limit as a
    // real server may; 0: as many as asked for.
    int pageCap = 0;
    // The body series list only the days that have a log (and some weigh-ins carry no fat
    // reading), so the weight and fat series differ in length; otherwise every day is listed.
    bool bodyLogDaysOnly = false;
    // Seconds since 1970 that say which day is today when lastDay is empty, asked at each
    // request; empty: the system clock.
    std::function<double()> clock;
};

struct Fault {
    enum class Body { Normal, NonJson, InvalidUtf8, Custom };

    int status = 0;                  // 0: the route's own status (200 for a faulty body)
    Fields headers;                  // added to the answer, e.g. {"x-gateway-error", "ABOVE_RATE_LIMIT"}
    double delaySeconds = 0;         // wait before answering
    Body body = Body::Normal;
    std::string customBody;          // for Body::Custom
    bool dropConnection = false;     // close the connection instead of sending the body
    std::optional<std::string> next; // replaces pagination.next of list answers
    bool repeatNext = false;         // pagination.next names the page that was asked for
    int times = -1;                  // requests it applies to; -1: until cleared
    bool hold = false;               // answer only once releaseHeld() was called (or the server stops)
    int after = 0;                   // requests under the prefix answered normally first
};

struct LoggedRequest {
    std::string method;
    std::string path;
    std::string query;  // as sent, still encoded
    Fields params;      // decoded
    Fields headers;

    std::optional<std::string> header(const std::string& name) const; // any letter case
    std::optional<std::string> param(const std::string& name) const;
};

class Server {
public:
    explicit Server(Options options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds (port 0: any free port) and answers on a thread of its own. False when the
    // address cannot be bound.
    bool start();
    void stop();
    int port() const;
    std::string baseUrl() const; // "http://127.0.0.1:<port>"

    // A fresh token valid for that many seconds (negative: already expired).
    std::string issueToken(double lifetimeSeconds = 28800);
    void expireToken(const std::string& token);

    void setRateLimitEnabled(bool on);
    void setRequestsPerHour(int limit);
    void resetRateLimit();
    // The authorise page answers error=access_denied instead of a token.
    void setDenyAuthorization(bool deny);

    // A fault for every request whose path begins with pathPrefix (longest prefix wins).
    void setFault(const std::string& pathPrefix, Fault fault);
    void clearFaults();
    // Lets the requests a fault holds be answered, those waiting now and any later one, until a
    // fault that holds is set again: a test keeps a client's request under way while it does
    // something else.
    void releaseHeld();

    std::vector<LoggedRequest> requests() const;
    void clearRequests();

    // First and last day with data ("yyyy-MM-dd"). Without a fixed last day the data ends
    // today and grows by a day at each midnight (UTC), as a real account's does: a run that
    // crosses midnight finds the new day, however long ago the server started.
    std::string firstDay() const;
    std::string lastDay() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace fitbitsim
