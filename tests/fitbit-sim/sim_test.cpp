// The simulated Fitbit Web API, spoken to with a plain HTTP client.
#include "fitbit-sim/FitbitSim.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>

namespace {

using nlohmann::json;

// SimTest gives each test a fresh simulator holding 20 days of data that end on 2024-03-20, with
// seed 7. It also gives a token the server issued and an HTTP client bound to the server's port.
// Tests reach the server through get(), which sends the fixture token unless the caller passes
// another bearer.
class SimTest : public ::testing::Test {
protected:
    // start() has to succeed before port() names the port the client connects to; the fatal ASSERT
    // stops the test here if the server cannot start.
    void SetUp() override {
        fitbitsim::Options options;
        options.days = 20;
        // Twenty days ending on 2024-03-20 make the account's span run from 2024-03-01 to
        // 2024-03-20, which later tests rely on for memberSince and for days before the span.
        options.lastDay = "2024-03-20";
        options.seed = 7;
        server = std::make_unique<fitbitsim::Server>(options);
        ASSERT_TRUE(server->start());
        token = server->issueToken();
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        client->set_read_timeout(10, 0);
        client->set_url_encode(false); // targets are sent exactly as written
    }

    // An empty bearer sends no Authorization header at all, rather than an empty one; the
    // missing-token case needs this to get invalid_client.
    httplib::Result get(const std::string& target, const std::string& bearer) {
        httplib::Headers headers;
        if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
        return client->Get(target.c_str(), headers);
    }
    httplib::Result get(const std::string& target) { return get(target, token); }

    // Parses with exceptions, so a body that is not JSON throws; the test that expects text uses
    // the non-throwing parse instead.
    static json body(const httplib::Result& r) { return json::parse(r->body); }

    std::unique_ptr<fitbitsim::Server> server;
    std::unique_ptr<httplib::Client> client;
    std::string token;
};

TEST_F(SimTest, AuthorisePageRedirectsWithATokenThatOpensTheApi) {
    auto r = client->Get("/oauth2/authorize?response_type=token&client_id=ABC&redirect_uri=app%3A%2F%2Fcb"
                         "&scope=activity%20sleep&expires_in=3600&state=xyz");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    const auto location = r->get_header_value("Location");
    // rfind at position 0 is a starts-with check: the decoded redirect URI must come first, with
    // the token data in the fragment after '#'.
    ASSERT_EQ(location.rfind("app://cb#", 0), 0u) << location;
    const auto fragment = location.substr(location.find('#') + 1);
    EXPECT_NE(fragment.find("token_type=Bearer"), std::string::npos);
    EXPECT_NE(fragment.find("expires_in=3600"), std::string::npos);
    EXPECT_NE(fragment.find("user_id=7QK4XW"), std::string::npos);
    // Only "activity" is matched, so this passes whatever separator follows it in the echoed
    // scope.
    EXPECT_NE(fragment.find("scope=activity"), std::string::npos) << fragment;
    EXPECT_NE(fragment.find("state=xyz"), std::string::npos);
    // 13 is the length of "access_token="; the token runs to the next '&', and if it were the last
    // parameter, find would give npos and substr would take the rest.
    auto start = fragment.find("access_token=") + 13;
    auto issued = fragment.substr(start, fragment.find('&', start) - start);
    auto profile = get("/1/user/-/profile.json", issued);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->status, 200);
    // The first day of the 20-day span ending 2024-03-20 is 2024-03-01.
    EXPECT_EQ(body(profile)["user"]["memberSince"], "2024-03-01");

    // With authorisation denied, the redirect carries error=access_denied in place of a token and
    // still echoes the state it was given.
    server->setDenyAuthorization(true);
    r = client->Get("/oauth2/authorize?response_type=token&client_id=ABC&redirect_uri=app%3A%2F%2Fcb&state=s1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Location").rfind("app://cb#error=access_denied", 0), 0u);
    EXPECT_NE(r->get_header_value("Location").find("state=s1"), std::string::npos);
}

TEST_F(SimTest, ApiRefusesMissingWrongAndExpiredTokensWithFitbitsErrorBody) {
    // A token issued with -1 is one the server treats as already expired.
    auto expired = server->issueToken(-1);
    struct Case { std::string bearer; std::string errorType; } cases[] = {
        {"", "invalid_client"}, {"not-a-token", "invalid_token"}, {expired, "expired_token"}};
    for (const auto& c : cases) {
        auto r = get("/1/user/-/profile.json", c.bearer);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401) << c.errorType;
        auto b = body(r);
        EXPECT_EQ(b["success"], false);
        EXPECT_EQ(b["errors"][0]["errorType"], c.errorType);
    }
}

TEST_F(SimTest, RateLimitCountsDownPerTokenThenAnswers429) {
    // With an allowance of 2, the first two answers report 1 and then 0 remaining, and the third
    // is refused.
    server->setRequestsPerHour(2);
    for (const char* remaining : {"1", "0"}) {
        auto r = get("/1/user/-/profile.json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Fitbit-Rate-Limit-Limit"), "2");
        EXPECT_EQ(r->get_header_value("Fitbit-Rate-Limit-Remaining"), remaining);
    }
    auto r = get("/1/user/-/profile.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 429);
    EXPECT_EQ(r->get_header_value("Fitbit-Rate-Limit-Remaining"), "0");
    // The reset header counts the seconds until the allowance renews, so it must fall within the
    // hour: above 0 and at most 3600.
    const int reset = std::stoi(r->get_header_value("Fitbit-Rate-Limit-Reset"));
    EXPECT_GT(reset, 0);
    EXPECT_LE(reset, 3600);
    // Another token has its own allowance.
    EXPECT_EQ(get("/1/user/-/profile.json", server->issueToken())->status, 200);
    // Turning the limit off lets the exhausted fixture token through again.
    server->setRateLimitEnabled(false);
    EXPECT_EQ(get("/1/user/-/profile.json")->status, 200);
}

TEST_F(SimTest, TimeSeriesAnswerEveryDayUnderTheResourceKeyWithTextValues) {
    // 2024-02-28 to 2024-03-02 is 4 days, counting 29 February. Index 0 lies before the span and
    // answers "0"; index 2 is 2024-03-01, the span's first day, which has steps.
    auto r = get("/1/user/-/activities/steps/date/2024-02-28/2024-03-02.json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    auto values = body(r)["activities-steps"];
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0]["dateTime"], "2024-02-28");
    EXPECT_EQ(values[0]["value"], "0"); // before the span
    EXPECT_TRUE(values[2]["value"].is_string());
    EXPECT_NE(values[2]["value"], "0");

    // The response key is the path with '/' replaced by '-', e.g. foods/log/water gives
    // foods-log-water; a two-day range gives two entries.
    for (const char* path : {"foods/log/water", "sleep/minutesAsleep", "body/weight", "activities/distance"}) {
        std::string key = path;
        std::replace(key.begin(), key.end(), '/', '-');
        auto s = get(std::string("/1/user/-/") + path + "/date/2024-03-10/2024-03-11.json");
        ASSERT_TRUE(s);
        EXPECT_EQ(s->status, 200) << path;
        EXPECT_EQ(body(s)[key].size(), 2u) << path;
    }
    // A heart entry's value is an object rather than text. It holds a resting rate, four standard
    // zones and a custom-zone array.
    auto heart = body(get("/1/user/-/activities/heart/date/2024-03-10/2024-03-10.json"))["activities-heart"][0];
    EXPECT_TRUE(heart["value"]["restingHeartRate"].is_number());
    EXPECT_EQ(heart["value"]["heartRateZones"].size(), 4u);
    EXPECT_TRUE(heart["value"]["customHeartRateZones"].is_array());

    // Log endpoints answer under their own key, "weight" or "fat", not the dashed series key.
    auto weight = body(get("/1/user/-/body/log/weight/date/2024-03-01/2024-03-20.json"))["weight"];
    ASSERT_FALSE(weight.empty());
    EXPECT_TRUE(weight[0]["weight"].is_number());
    EXPECT_TRUE(body(get("/1/user/-/body/log/fat/date/2024-03-01/2024-03-20.json"))["fat"].is_array());

    EXPECT_EQ(get("/1/user/-/body/log/weight/date/2024-01-01/2024-03-01.json")->status, 400); // over 31 days
    EXPECT_EQ(get("/1/user/-/body/weight/date/2024-01-01/2024-03-01.json")->status, 200);
    // A range whose start is after its end is refused; an unknown resource is not found.
    EXPECT_EQ(get("/1/user/-/activities/steps/date/2024-03-02/2024-03-01.json")->status, 400);
    EXPECT_EQ(get("/1/user/-/activities/nonsense/date/2024-03-01/2024-03-02.json")->status, 404);
}

TEST_F(SimTest, EachDateRangeIsRefusedOneDayPastTheLongestItsResourceAnswers) {
    // The longest span of each resource ends on 2024-03-01, across 29 February where it is long
    // enough: a day more is refused with Fitbit's words.
    struct Case {
        const char* resource;
        const char* firstDayAnswered;
        const char* firstDayRefused;
        const char* refusal;
    } cases[] = {
        {"activities/heart", "2023-03-02", "2023-03-01", "The time range must not exceed 366 days"},
        {"body/log/weight", "2024-01-31", "2024-01-30", "The time range must not exceed 31 days"},
        {"body/log/fat", "2024-02-01", "2024-01-31", "The time range must not exceed 30 days"},
        {"activities/activityCalories", "2024-02-01", "2024-01-31", "The time range must not exceed 30 days"},
        {"activities/steps", "2021-03-03", "2021-03-02", "The time range must not exceed 1095 days"},
        {"body/weight", "2021-03-03", "2021-03-02", "The time range must not exceed 1095 days"},
    };
    // Each pair straddles the limit by one day, counted inclusively. 2023-03-02 to 2024-03-01 is
    // 366 days, counting 29 February 2024, and 2023-03-01 is 367. 2024-01-31 to 2024-03-01 is 31
    // days (1 + 29 + 1). 2021-03-03 to 2024-03-01 is 1095.
    for (const auto& c : cases) {
        const std::string path = std::string("/1/user/-/") + c.resource + "/date/";
        auto answered = get(path + c.firstDayAnswered + "/2024-03-01.json");
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->status, 200) << c.resource;
        auto refused = get(path + c.firstDayRefused + "/2024-03-01.json");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400) << c.resource;
        EXPECT_EQ(body(refused)["errors"][0]["message"], c.refusal) << c.resource;
    }
}

TEST_F(SimTest, SameSeedGivesTheSameAnswers) {
    fitbitsim::Options options;
    options.days = 20;
    options.lastDay = "2024-03-20";
    options.seed = 7;
    // The twin has the same options as the fixture but its own port and tokens, so only the data
    // is shared.
    fitbitsim::Server twin(options);
    ASSERT_TRUE(twin.start());
    httplib::Client other("127.0.0.1", twin.port());
    const std::string path = "/1.2/user/-/sleep/list.json?afterDate=2024-03-01&sort=asc&limit=100&offset=0";
    auto a = get(path);
    auto b = other.Get(path.c_str(), {{"Authorization", "Bearer " + twin.issueToken()}});
    ASSERT_TRUE(a && b);
    // The bodies match byte for byte even though the two requests carry different tokens.
    EXPECT_EQ(a->body, b->body);
    auto sleep = body(a)["sleep"];
    std::set<std::string> types;
    for (const auto& log : sleep) types.insert(log["type"].get<std::string>());
    // Seed 7 over these nights yields both sleep log types, so the comparison covers both shapes.
    EXPECT_EQ(types, (std::set<std::string>{"classic", "stages"}));
}

TEST_F(SimTest, ActivityListPagesThroughNextWithoutGapsOrRepeats) {
    std::set<long long> seen;
    std::string target = "/1/user/-/activities/list.json?afterDate=2024-03-01&sort=asc&limit=5&offset=0";
    int pages = 0;
    // Follows pagination.next until it is empty. The set catches any logId served twice, and the
    // page cap stops a next link that loops.
    while (!target.empty()) {
        auto r = get(target);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        auto b = body(r);
        for (const auto& a : b["activities"]) EXPECT_TRUE(seen.insert(a["logId"].get<long long>()).second);
        std::string next = b["pagination"]["next"];
        ASSERT_TRUE(next.empty() || next.rfind(server->baseUrl(), 0) == 0) << next;
        // next is an absolute URL, so the server's base URL is stripped to get the target the
        // client sends.
        target = next.empty() ? "" : next.substr(server->baseUrl().size());
        ASSERT_LT(++pages, 100);
    }
    // More than one page proves paging happened; one 100-item page then has to match the count
    // collected, so no entry was skipped.
    EXPECT_GT(pages, 1);
    auto all = body(get("/1/user/-/activities/list.json?afterDate=2024-03-01&sort=asc&limit=100&offset=0"));
    EXPECT_EQ(all["activities"].size(), seen.size());

    // The Web API pairs afterDate with asc and beforeDate with desc, and wants one of them.
    EXPECT_EQ(get("/1/user/-/activities/list.json?afterDate=2024-03-01&sort=desc&limit=25&offset=0")->status, 400);
    EXPECT_EQ(get("/1/user/-/activities/list.json?beforeDate=2024-03-01&sort=asc&limit=25&offset=0")->status, 400);
    EXPECT_EQ(get("/1/user/-/activities/list.json?sort=desc&limit=25&offset=0")->status, 400);
    // The sleep list refuses a limit above 100.
    EXPECT_EQ(get("/1.2/user/-/sleep/list.json?beforeDate=2024-03-21&sort=desc&limit=101&offset=0")->status, 400);
    // beforeDate 2024-03-21 covers every day up to the span's last day, 2024-03-20, so it returns
    // as many entries as the paging did.
    auto before = body(get("/1/user/-/activities/list.json?beforeDate=2024-03-21&sort=desc&limit=100&offset=0"));
    EXPECT_EQ(before["activities"].size(), seen.size());
    EXPECT_EQ(before["pagination"]["beforeDate"], "2024-03-21");
}

// With pageCap 3, a page holds at most 3 items even when 100 are asked for, and next still names
// the following page.
TEST(SimPageCap, CappedListsServeShortPagesThatStillNameTheNextOne) {
    fitbitsim::Options options;
    options.days = 20;
    options.lastDay = "2024-03-20";
    options.pageCap = 3;
    fitbitsim::Server server(options);
    ASSERT_TRUE(server.start());
    const std::string token = server.issueToken();
    httplib::Client client("127.0.0.1", server.port());
    client.set_url_encode(false);
    for (const std::string path : {"/1.2/user/-/sleep/list.json", "/1/user/-/activities/list.json"}) {
        SCOPED_TRACE(path);
        std::string target = path + "?afterDate=2024-03-01&sort=asc&limit=100&offset=0";
        std::set<std::string> seen;
        int pages = 0;
        while (!target.empty()) {
            auto r = client.Get(target.c_str(), {{"Authorization", "Bearer " + token}});
            ASSERT_TRUE(r);
            ASSERT_EQ(r->status, 200) << r->body;
            auto b = json::parse(r->body);
            const auto& items = b[path.find("sleep") != std::string::npos ? "sleep" : "activities"];
            EXPECT_LE(items.size(), 3u);
            // logId is compared as its JSON text, so ids from either list go into one set of
            // strings.
            for (const auto& item : items) EXPECT_TRUE(seen.insert(item["logId"].dump()).second);
            std::string next = b["pagination"]["next"];
            target = next.empty() ? "" : next.substr(server.baseUrl().size());
            ASSERT_LT(++pages, 200);
        }
        // Every entry from the day on, each once: at least a night a day from 1 March.
        EXPECT_GT(pages, 3);
        if (path.find("sleep") != std::string::npos) {
            // 20 days from 1 March give at least 20 nights.
            EXPECT_GE(seen.size(), 20u);
        }
    }

    // A fault may let the first requests under its prefix through.
    fitbitsim::Fault later;
    later.status = 429;
    // after = 1 lets one request pass before the fault applies, and times = 1 applies it once; the
    // profile then answers 200, 429, 200.
    later.after = 1;
    later.times = 1;
    server.setFault("/1/user/-/profile.json", later);
    // The lambda reads status straight from the result, so it assumes each request gets an answer.
    auto get = [&] { return client.Get("/1/user/-/profile.json", {{"Authorization", "Bearer " + token}})->status; };
    EXPECT_EQ(get(), 200);
    EXPECT_EQ(get(), 429);
    EXPECT_EQ(get(), 200);
}

TEST_F(SimTest, FaultsReplaceAnswersOnTheirRouteOnly) {
    fitbitsim::Fault gateway;
    gateway.status = 429;
    gateway.headers = {{"x-gateway-error", "ABOVE_RATE_LIMIT"}};
    // times = 1: the fault answers one request and is then used up.
    gateway.times = 1;
    server->setFault("/1/user/-/profile.json", gateway);
    auto r = get("/1/user/-/profile.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 429);
    EXPECT_EQ(r->get_header_value("x-gateway-error"), "ABOVE_RATE_LIMIT");
    EXPECT_EQ(get("/1/user/-/profile.json")->status, 200); // used up

    fitbitsim::Fault text;
    text.body = fitbitsim::Fault::Body::NonJson;
    // A fault that sets only a text body keeps status 200. Its prefix covers every route under
    // /1/user/-/activities/, but not body routes.
    server->setFault("/1/user/-/activities/", text);
    r = get("/1/user/-/activities/steps/date/2024-03-01/2024-03-02.json");
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(json::parse(r->body, nullptr, false).is_discarded());
    EXPECT_EQ(get("/1/user/-/body/fat/date/2024-03-01/2024-03-02.json")->status, 200);

    fitbitsim::Fault elsewhere;
    elsewhere.next = "http://elsewhere.invalid/1/user/-/activities/list.json";
    // Both prefixes match activities/list.json; the longer one governs, so its next link is served
    // instead of the text body.
    server->setFault("/1/user/-/activities/list.json", elsewhere); // longer prefix wins
    auto b = body(get("/1/user/-/activities/list.json?afterDate=2024-03-01&sort=asc&limit=1&offset=0"));
    EXPECT_EQ(b["pagination"]["next"], "http://elsewhere.invalid/1/user/-/activities/list.json");

    fitbitsim::Fault repeat;
    repeat.repeatNext = true;
    // The fault set second on the same prefix is the one that governs the answer.
    server->setFault("/1/user/-/activities/list.json", repeat);
    const std::string page = "/1/user/-/activities/list.json?afterDate=2024-03-01&sort=asc&limit=1&offset=0";
    // repeatNext makes next name the page just served, which a client following next would fetch
    // forever.
    EXPECT_EQ(body(get(page))["pagination"]["next"], server->baseUrl() + page);

    fitbitsim::Fault drop;
    drop.dropConnection = true;
    // The "/1.2/" prefix covers the sleep list.
    server->setFault("/1.2/", drop);
    auto dropped = get("/1.2/user/-/sleep/list.json?afterDate=2024-03-01&sort=asc&limit=1&offset=0");
    EXPECT_FALSE(dropped && dropped->body.size() == 64);
}

TEST_F(SimTest, RequestLogKeepsPathQueryAndHeaders) {
    // Clearing first leaves only this test's request in the log.
    server->clearRequests();
    get("/1.2/user/-/sleep/list.json?beforeDate=2024-03-21&sort=desc&limit=7&offset=0");
    auto log = server->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].path, "/1.2/user/-/sleep/list.json");
    EXPECT_EQ(log[0].query, "beforeDate=2024-03-21&sort=desc&limit=7&offset=0");
    EXPECT_EQ(log[0].param("limit"), "7");
    // The header lookup takes the name in lower case and still finds the "Authorization" header
    // the client sent.
    EXPECT_EQ(log[0].header("authorization"), "Bearer " + token);
}

} // namespace

namespace {

TEST(SimBodyLogDays, BodySeriesListOnlyTheDaysWithALog) {
    fitbitsim::Options options;
    options.days = 40;
    options.lastDay = "2024-03-20";
    // bodyLogDaysOnly makes the body series list only the days that have a log entry, rather than
    // every day in the range.
    options.bodyLogDaysOnly = true;
    fitbitsim::Server server(options);
    ASSERT_TRUE(server.start());
    const std::string token = server.issueToken();
    httplib::Client client("127.0.0.1", server.port());
    auto days = [&](const std::string& path, const std::string& key) {
        auto r = client.Get(path.c_str(), {{"Authorization", "Bearer " + token}});
        std::set<std::string> out;
        if (!r || r->status != 200) {
            ADD_FAILURE() << path;
            return out;
        }
        const json answer = json::parse(r->body);
        // Series entries carry dateTime and log entries carry date, so one helper can collect the
        // days of either.
        for (const auto& entry : answer[key]) out.insert(entry.contains("dateTime") ? entry["dateTime"] : entry["date"]);
        return out;
    };
    // 40 days ending 2024-03-20 start on 2024-02-10, so 2024-02-20 to 2024-03-20 is 30 days, all
    // inside the span.
    const auto weight = days("/1/user/-/body/weight/date/2024-02-20/2024-03-20.json", "body-weight");
    const auto bmi = days("/1/user/-/body/bmi/date/2024-02-20/2024-03-20.json", "body-bmi");
    const auto fat = days("/1/user/-/body/fat/date/2024-02-20/2024-03-20.json", "body-fat");
    // The series follow the logs: weigh-ins for weight and BMI, fat readings for fat.
    EXPECT_EQ(weight, days("/1/user/-/body/log/weight/date/2024-02-20/2024-03-20.json", "weight"));
    EXPECT_EQ(fat, days("/1/user/-/body/log/fat/date/2024-02-20/2024-03-20.json", "fat"));
    EXPECT_EQ(bmi, weight);
    // Not every day has a weigh-in, not every weigh-in a fat reading.
    EXPECT_LT(weight.size(), 30u);
    EXPECT_LT(fat.size(), weight.size());
    EXPECT_FALSE(fat.empty());
    // std::includes needs sorted ranges, which std::set provides: every fat day must also be a
    // weigh-in day.
    EXPECT_TRUE(std::includes(weight.begin(), weight.end(), fat.begin(), fat.end()));
}

// A server without a fixed last day, on a clock the test moves across midnight (UTC).
TEST(SimToday, WithoutAFixedLastDayTheNewDayComesAtMidnight) {
    // The clock is a shared atomic, so the copy the lambda captures sees each move the test makes.
    auto now = std::make_shared<std::atomic<double>>(1710979140); // 2024-03-20 23:59:00 UTC
    fitbitsim::Options options;
    // With no lastDay the last day follows the clock. Five days ending 2024-03-20 start on
    // 2024-03-16.
    options.days = 5;
    options.seed = 3; // an account that weighs in on the 21st, at 07:14:21
    options.clock = [now] { return now->load(); };
    fitbitsim::Server server(options);
    ASSERT_TRUE(server.start());
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(10, 0);
    const httplib::Headers auth{{"Authorization", "Bearer " + server.issueToken()}};
    auto answer = [&](const std::string& path) {
        auto r = client.Get(path.c_str(), auth);
        EXPECT_TRUE(r && r->status == 200) << path;
        return r ? json::parse(r->body) : json();
    };
    // 2024-03-19 to 2024-03-21 ends one day past today, so its third entry is tomorrow.
    const std::string steps = "/1/user/-/activities/steps/date/2024-03-19/2024-03-21.json";
    const std::string nights = "/1.2/user/-/sleep/list.json?afterDate=2024-03-21&sort=asc&limit=10&offset=0";

    EXPECT_EQ(server.firstDay(), "2024-03-16");
    EXPECT_EQ(server.lastDay(), "2024-03-20");
    const auto before = answer(steps)["activities-steps"];
    ASSERT_EQ(before.size(), 3u);
    // Index 2 is 2024-03-21, after the last day, so it answers "0".
    EXPECT_EQ(before[2]["value"], "0") << "tomorrow has no data yet";
    EXPECT_TRUE(answer(nights)["sleep"].empty());

    *now = now->load() + 120; // 2024-03-21 00:01:00 UTC
    EXPECT_EQ(server.firstDay(), "2024-03-16") << "the account keeps its first day";
    // Two minutes later the clock is past midnight, so 2024-03-21 becomes the last day while the
    // first day stays.
    EXPECT_EQ(server.lastDay(), "2024-03-21");
    const auto after = answer(steps)["activities-steps"];
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[0]) << "earlier days keep their data";
    EXPECT_EQ(after[1], before[1]);
    EXPECT_NE(after[2]["value"], "0") << "the new day has data";
    // Nothing from the future: the night of the 21st is still going on, and no weigh-in of
    // the day has happened yet.
    EXPECT_TRUE(answer(nights)["sleep"].empty());
    const std::string weighIns = "/1/user/-/body/log/weight/date/2024-03-16/2024-03-21.json";
    const auto logged = answer(weighIns)["weight"];
    for (const auto& log : logged) EXPECT_NE(log["date"], "2024-03-21") << log.dump();
    // Nor a reading of it in the body series, which would give the day a lean mass that no
    // weight or fat log has yet.
    const std::string fatSeries = "/1/user/-/body/fat/date/2024-03-21/2024-03-21.json";
    // Before the 07:14:21 weigh-in the new day's fat series answers "0".
    EXPECT_EQ(answer(fatSeries)["body-fat"][0]["value"], "0");

    *now = now->load() + 12 * 3600; // noon
    const auto sleep = answer(nights)["sleep"];
    ASSERT_FALSE(sleep.empty()) << "the night has ended";
    EXPECT_EQ(sleep[0]["dateOfSleep"], "2024-03-21");
    const auto weighedIn = answer(weighIns)["weight"];
    ASSERT_FALSE(weighedIn.empty());
    EXPECT_EQ(weighedIn.back()["date"], "2024-03-21") << "the morning's weigh-in is there";
    EXPECT_EQ(weighedIn.back()["time"], "07:14:21");
    EXPECT_NE(answer(fatSeries)["body-fat"][0]["value"], "0");
    // memberSince follows the account's first day, 2024-03-16, not the clock.
    EXPECT_EQ(answer("/1/user/-/profile.json")["user"]["memberSince"], "2024-03-16");
}

} // namespace
