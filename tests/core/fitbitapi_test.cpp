// The Web API client against the local Fitbit Web API.
#include "core/FitbitApiHelper.h"

#include "TestDates.h"

#include "fitbit-sim/FitbitSim.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"
#include "platform/json/Mapper.h"
#include "platform/net/HttpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "tests/TemporaryFolder.h"

namespace derazidiro {
namespace {

using platform::Date;
using platform::ErrorRef;
using platform::net::OAuthCredential;
using testdates::local;

// What one operation handed to its completion, and how often.
template <class R> struct Outcome {
    // Counts every call, so a duplicate completion shows up as 2.
    int calls = 0;
    // Set on each call; the tests require completions to arrive on the main thread.
    bool onMain = false;
    std::shared_ptr<R> record;
    // The tests check that exactly one of record and error is set on each outcome.
    ErrorRef error;
};

// Each test gets a fresh temporary home, Berlin time, a simulator holding 30 days that end on
// 2024-03-20 with no rate limit, and a token issued by that simulator. Log lines are captured so
// tests can inspect them.
class FitbitApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing_support::temporaryPattern("fitbitapi-test");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        platform::Home::setPath(dir_);
        ::setenv("TZ", "Europe/Berlin", 1);
        fitbitsim::Options options;
        options.days = 30;
        options.lastDay = "2024-03-20";
        options.rateLimit = false;
        sim_ = std::make_unique<fitbitsim::Server>(options);
        ASSERT_TRUE(sim_->start());
        // Requests go to the URL held in DERAZIDIRO_FITBIT_API_BASE, so setting it to the
        // simulator's URL routes them there. RefusedConnection later repoints it to a closed port.
        useBase(sim_->baseUrl());
        token_ = sim_->issueToken();
        credential_ = OAuthCredential::credentialWithOAuthToken(token_, "Bearer");
        // Some tests change the HTTP defaults with setDefaultOptions, so the defaults are saved
        // here and TearDown restores them.
        savedOptions_ = platform::net::HttpClient::defaultOptions();
        // Log lines can come from other threads, so they are appended under logMutex_.
        platform::Log::setCapture([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(line);
        });
    }
    void TearDown() override {
        // Capture is removed before anything else, because its callback points back at this
        // fixture.
        platform::Log::setCapture({});
        platform::Log::clearSecrets();
        platform::net::HttpClient::setDefaultOptions(savedOptions_);
        sim_->stop();
        ::unsetenv("DERAZIDIRO_FITBIT_API_BASE");
        ::unsetenv("TZ");
        std::filesystem::remove_all(dir_);
    }

    void useBase(const std::string& base) { ::setenv("DERAZIDIRO_FITBIT_API_BASE", base.c_str(), 1); }


    // Starts an operation with a completion that records its outcome, then pumps the main run
    // loop until it arrives (and a little more, to catch a second call).
    template <class R, class Start> std::shared_ptr<Outcome<R>> run(Start start) {
        // The outcome sits in a shared_ptr that the callback also holds, so a late second call
        // still writes to live memory after run returns.
        auto outcome = std::make_shared<Outcome<R>>();
        start([outcome](std::shared_ptr<R> record, ErrorRef error) {
            ++outcome->calls;
            outcome->onMain = platform::isMainThread();
            outcome->record = record;
            outcome->error = error;
        });
        // If no completion arrives within 20 s, the expectation fails but run still returns the
        // outcome, with calls at 0.
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return outcome->calls > 0; }, 20));
        platform::RunLoop::main().drain();
        return outcome;
    }

    std::vector<std::string> logLines() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return log_;
    }

    std::unique_ptr<fitbitsim::Server> sim_;
    std::string dir_, token_;
    std::shared_ptr<OAuthCredential> credential_;
    platform::net::HttpClientOptions savedOptions_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// Sorts the pairs by key and then by value, so parameters compare equal whatever order they were
// sent in.
Fields sorted(Fields f) {
    std::sort(f.begin(), f.end());
    return f;
}

// Each case sends one operation and checks the single request the simulator saw: its path, its
// parameters or its exact query, and the Authorization, User-Agent and Accept-Language headers.
TEST_F(FitbitApiTest, EachOperationSendsItsRequestLine) {
    using H = FitbitApiHelper;
    auto cred = credential_;
    const Date mar1 = local(2024, 3, 1, 0, 30); // 29 February in UTC: the device's day counts
    const Date mar7 = local(2024, 3, 7, 23, 50);
    // today is the device's current date, in the API's date form, for the sleep case that passes
    // no dates.
    const std::string today = [] {
        platform::DateFormatter f("yyyy-MM-dd");
        f.setTimeZone(platform::TimeZone::current());
        return f.stringFromDate(platform::Clock::now());
    }();
    struct Case {
        std::string what;
        std::function<void()> send;
        std::string path;
        Fields params;     // compared without order
        std::string query; // compared exactly when not empty
    };
    // The sleep cases show how list parameters are built. An after date alone gives asc; a before
    // date gives desc and drops the after date. Limits of 0, -3 and 250 become 100, while 25 and
    // 99 pass through. The offset is 0 in every case, even when 40 is asked. For activities, an
    // end date gives beforeDate with desc and no end gives afterDate with asc; the exact query
    // fixes the parameter order.
    std::vector<Case> cases = {
        {"profile", [&] { run<FitbitApiGetUserProfileResponse>([&](auto c) { H::getFitBitUserProfile(cred, c); }); },
         "/1/user/-/profile.json", {}, ""},
        {"steps series", [&] { run<FitbitApiGetTimeSeriesResponse>([&](auto c) { H::getFitbitTimeSeriesWithCredential(cred, 3, mar1, mar7, c); }); },
         "/1/user/-/activities/steps/date/2024-03-01/2024-03-07.json", {}, ""},
        {"water series", [&] { run<FitbitApiGetTimeSeriesResponse>([&](auto c) { H::getFitbitTimeSeriesWithCredential(cred, 27, mar1, mar7, c); }); },
         "/1/user/-/foods/log/water/date/2024-03-01/2024-03-07.json", {}, ""},
        {"heart rate", [&] { run<FitbitApiGetHeartRateTimeSeriesResponse>([&](auto c) { H::getFitbitHeartRateTimeSeriesWithCredential(cred, mar1, mar7, c); }); },
         "/1/user/-/activities/heart/date/2024-03-01/2024-03-07.json", {}, ""},
        {"fat log", [&] { run<FitbitApiGetFatLogResponse>([&](auto c) { H::getFitbitFatLogWithCredential(cred, 22, mar1, mar7, c); }); },
         "/1/user/-/body/log/fat/date/2024-03-01/2024-03-07.json", {}, ""},
        {"weight log", [&] { run<FitbitApiGetWeightLogResponse>([&](auto c) { H::getFitbitWeightLogWithCredential(cred, 23, mar1, mar7, c); }); },
         "/1/user/-/body/log/weight/date/2024-03-01/2024-03-07.json", {}, ""},
        {"sleep after, limit 0", [&] { run<FitbitApiGetSleepLogListResponse>([&](auto c) { H::getFitbitSleepLogListWithCredential(cred, std::nullopt, mar1, 0, 0, c); }); },
         "/1.2/user/-/sleep/list.json", {{"afterDate", "2024-03-01"}, {"sort", "asc"}, {"limit", "100"}, {"offset", "0"}}, ""},
        {"sleep limit 25, offset 40", [&] { run<FitbitApiGetSleepLogListResponse>([&](auto c) { H::getFitbitSleepLogListWithCredential(cred, std::nullopt, mar1, 25, 40, c); }); },
         "/1.2/user/-/sleep/list.json", {{"afterDate", "2024-03-01"}, {"sort", "asc"}, {"limit", "25"}, {"offset", "0"}}, ""},
        {"sleep limit 100", [&] { run<FitbitApiGetSleepLogListResponse>([&](auto c) { H::getFitbitSleepLogListWithCredential(cred, std::nullopt, mar1, 100, 0, c); }); },
         "/1.2/user/-/sleep/list.json", {{"afterDate", "2024-03-01"}, {"sort", "asc"}, {"limit", "100"}, {"offset", "0"}}, ""},
        {"sleep limit 250, negative", [&] { run<FitbitApiGetSleepLogListResponse>([&](auto c) { H::getFitbitSleepLogListWithCredential(cred, std::nullopt, mar1, -3, 0, c); }); },
         "/1.2/user/-/sleep/list.json", {{"afterDate", "2024-03-01"}, {"sort", "asc"}, {"limit", "100"}, {"offset", "0"}}, ""},
        {"sleep both dates", [&] { run<FitbitApiGetSleepLogListResponse>([&](auto c) { H::getFitbitSleepLogListWithCredential(cred, mar7, mar1, 250, 0, c); }); },
         "/1.2/user/-/sleep/list.json", {{"beforeDate", "2024-03-07"}, {"sort", "desc"}, {"limit", "100"}, {"offset", "0"}}, ""},
        {"sleep no dates", [&] { run<FitbitApiGetSleepLogListResponse>([&](auto c) { H::getFitbitSleepLogListWithCredential(cred, std::nullopt, std::nullopt, 99, 0, c); }); },
         "/1.2/user/-/sleep/list.json", {{"beforeDate", today}, {"sort", "desc"}, {"limit", "99"}, {"offset", "0"}}, ""},
        {"activities with end", [&] { run<FitbitApiGetActivitiesResponse>([&](auto c) { H::getFitbitActivitiesWithCredential(cred, 25, mar1, mar7, c); }); },
         "/1/user/-/activities/list.json", {}, "beforeDate=2024-03-07&sort=desc&limit=25&offset=0"},
        {"activities without end", [&] { run<FitbitApiGetActivitiesResponse>([&](auto c) { H::getFitbitActivitiesWithCredential(cred, 25, mar1, std::nullopt, c); }); },
         "/1/user/-/activities/list.json", {}, "afterDate=2024-03-01&sort=asc&limit=25&offset=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Requests are cleared before each case, so only the one request of that operation is
        // counted.
        sim_->clearRequests();
        c.send();
        auto requests = sim_->requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& r = requests[0];
        EXPECT_EQ(r.path, c.path);
        if (!c.params.empty()) {
            EXPECT_EQ(sorted(r.params), sorted(c.params));
        }
        if (!c.query.empty()) {
            EXPECT_EQ(r.query, c.query);
        }
        // A case that gives neither parameters nor a query expects an empty query string.
        if (c.params.empty() && c.query.empty()) {
            EXPECT_EQ(r.query, "");
        }
        // The header must be the credential's type and the issued token; the other two headers
        // must match the client defaults.
        EXPECT_EQ(r.header("Authorization"), "Bearer " + token_);
        EXPECT_EQ(r.header("User-Agent"), platform::net::HttpClient::defaultUserAgent());
        EXPECT_EQ(r.header("Accept-Language"), platform::net::HttpClient::defaultAcceptLanguage());
    }
}

TEST_F(FitbitApiTest, AnswersDecodeIntoRecords) {
    // Decodes real simulator answers: seven daily step values starting at local midnight on 1
    // March, two heart rate days, the profile's memberSince, and a non-empty sleep list.
    auto steps = run<FitbitApiGetTimeSeriesResponse>([&](auto c) {
        FitbitApiHelper::getFitbitTimeSeriesWithCredential(credential_, 3, local(2024, 3, 1), local(2024, 3, 7), c);
    });
    ASSERT_TRUE(steps->record) << (steps->error ? steps->error->description() : "");
    ASSERT_EQ(steps->record->values().size(), 7u);
    // A day's date string decodes to midnight in the device's zone, not in UTC.
    EXPECT_EQ(steps->record->values()[0]->dateTime(), local(2024, 3, 1, 0, 0));
    EXPECT_TRUE(steps->record->values()[0]->value().has_value());

    auto heart = run<FitbitApiGetHeartRateTimeSeriesResponse>([&](auto c) {
        FitbitApiHelper::getFitbitHeartRateTimeSeriesWithCredential(credential_, local(2024, 3, 1), local(2024, 3, 2), c);
    });
    ASSERT_TRUE(heart->record);
    EXPECT_EQ(heart->record->values().size(), 2u);

    auto profile = run<FitbitApiGetUserProfileResponse>([&](auto c) { FitbitApiHelper::getFitBitUserProfile(credential_, c); });
    ASSERT_TRUE(profile->record && profile->record->user());
    EXPECT_EQ(profile->record->user()->memberSince(), local(2024, 2, 20, 0, 0));

    auto sleep = run<FitbitApiGetSleepLogListResponse>([&](auto c) {
        FitbitApiHelper::getFitbitSleepLogListWithCredential(credential_, std::nullopt, local(2024, 3, 1), 100, 0, c);
    });
    ASSERT_TRUE(sleep->record && sleep->record->sleep());
    EXPECT_FALSE(sleep->record->sleep()->empty());

    // Paging: first page, then every `next` until it is empty, each on the configured base.
    auto page = run<FitbitApiGetActivitiesResponse>([&](auto c) {
        FitbitApiHelper::getFitbitActivitiesWithCredential(credential_, 25, local(2024, 2, 20), std::nullopt, c);
    });
    ASSERT_TRUE(page->record);
    size_t total = page->record->activities().size();
    int pages = 1;
    // Follows next until it is missing or empty. The previous page's pagination is kept so the
    // request can be compared with the exact text it came from.
    while (page->record->pagination()->next().value_or("") != "") {
        auto pagination = page->record->pagination();
        sim_->clearRequests();
        page = run<FitbitApiGetActivitiesResponse>([&](auto c) {
            FitbitApiHelper::getFitbitActivitiesPaginationWithCredential(credential_, pagination, c);
        });
        ASSERT_TRUE(page->record) << (page->error ? page->error->description() : "");
        // Exactly the text of `next`, query included.
        ASSERT_EQ(sim_->requests().size(), 1u);
        // Rebuilds the requested URL from base, path and query and compares it with next, so the
        // client must not reorder or re-encode the query.
        EXPECT_EQ(sim_->baseUrl() + sim_->requests()[0].path + "?" + sim_->requests()[0].query, *pagination->next());
        total += page->record->activities().size();
        // Stops a next that never ends: reaching 20 pages fails the test.
        ASSERT_LT(++pages, 20);
    }
    // From 20 February at 25 per page, the activities span more than one page, so at least one
    // next was followed and the total passes 25.
    EXPECT_GT(pages, 1);
    EXPECT_GT(total, 25u);
}

TEST_F(FitbitApiTest, EveryOutcomeCompletesOnceOnTheMainQueue) {
    // Only the stall waits for the stall bound, and only that case has it short: on a busy
    // machine an answer that comes can take longer than a short bound.
    const auto normal = platform::net::HttpClient::defaultOptions();
    platform::net::HttpClientOptions quick = normal;
    quick.stallTimeout = 0.5;
    const std::string seriesPrefix = "/1/user/-/activities/steps/";
    auto steps = [&](auto c) {
        FitbitApiHelper::getFitbitTimeSeriesWithCredential(credential_, 3, local(2024, 3, 1), local(2024, 3, 2), c);
    };

    struct Case {
        std::string what;
        std::function<void()> arrange;
        std::string domain; // empty: success
        long code = 0;
        long status = 0;    // HTTP status carried by the error; 0: none
    };
    // Each fault is set on the steps series path only. The 429 carries a gateway header to show
    // that headers reach the error, and the stall waits 10 s, far past 0.5 s.
    fitbitsim::Fault nonJson;
    nonJson.body = fitbitsim::Fault::Body::NonJson;
    fitbitsim::Fault badUtf8;
    badUtf8.body = fitbitsim::Fault::Body::InvalidUtf8;
    fitbitsim::Fault gateway;
    gateway.status = 429;
    gateway.headers = {{"x-gateway-error", "ABOVE_RATE_LIMIT"}};
    fitbitsim::Fault stall;
    stall.delaySeconds = 10;
    fitbitsim::Fault drop;
    drop.dropConnection = true;
    fitbitsim::Fault unavailable;
    unavailable.status = 504;

    // HTTP error statuses give code -1011 in the HTTP domain with the response attached. A bad
    // body on a 200 gives the JSON domain's bad-JSON code with no response. A stall gives -1001
    // and a dropped connection gives -1005, both in NSURLErrorDomain.
    std::vector<Case> cases = {
        {"200 record", [] {}, "", 0, 0},
        {"200 non-JSON", [&] { sim_->setFault(seriesPrefix, nonJson); }, platform::json::kErrorDomain, platform::json::kErrorBadJSON, 0},
        {"200 invalid UTF-8", [&] { sim_->setFault(seriesPrefix, badUtf8); }, platform::json::kErrorDomain, platform::json::kErrorBadJSON, 0},
        {"401 wrong token", [&] { sim_->expireToken(token_); }, platform::net::kHttpErrorDomain, -1011, 401},
        {"429 gateway", [&] { sim_->setFault(seriesPrefix, gateway); }, platform::net::kHttpErrorDomain, -1011, 429},
        {"504", [&] { sim_->setFault(seriesPrefix, unavailable); }, platform::net::kHttpErrorDomain, -1011, 504},
        {"stall",
         [&] {
             sim_->setFault(seriesPrefix, stall);
             platform::net::HttpClient::setDefaultOptions(quick);
         },
         "NSURLErrorDomain", -1001, 0},
        {"dropped connection", [&] { sim_->setFault(seriesPrefix, drop); }, "NSURLErrorDomain", -1005, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no faults, the normal options and a fresh token and credential,
        // because the 401 case expires the token it is given.
        sim_->clearFaults();
        platform::net::HttpClient::setDefaultOptions(normal);
        token_ = sim_->issueToken();
        credential_ = OAuthCredential::credentialWithOAuthToken(token_, "Bearer");
        c.arrange();
        auto outcome = run<FitbitApiGetTimeSeriesResponse>(steps);
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_TRUE(outcome->onMain);
        // Success must give a record and no error; every failure must give an error and no record.
        if (c.domain.empty()) {
            EXPECT_TRUE(outcome->record);
            EXPECT_FALSE(outcome->error);
            continue;
        }
        EXPECT_FALSE(outcome->record);
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->error->domain(), c.domain);
        EXPECT_EQ(outcome->error->code(), c.code);
        // An error without a status must carry no response. An error with one must carry the
        // response, its status and a body.
        if (c.status == 0) {
            EXPECT_FALSE(outcome->error->response());
            continue;
        }
        ASSERT_TRUE(outcome->error->response());
        EXPECT_EQ(outcome->error->response()->statusCode, c.status);
        EXPECT_TRUE(outcome->error->body().has_value());
        if (c.status == 429) {
            EXPECT_EQ(outcome->error->response()->valueForHeader("x-gateway-error"), "ABOVE_RATE_LIMIT");
        }
    }
}

TEST_F(FitbitApiTest, RateLimitAnswerCarriesItsHeaders) {
    // With one request allowed per hour, the second profile request is refused with 429. The
    // error's response keeps the rate limit headers: limit 1, remaining 0, and a reset time.
    sim_->setRateLimitEnabled(true);
    sim_->setRequestsPerHour(1);
    auto first = run<FitbitApiGetUserProfileResponse>([&](auto c) { FitbitApiHelper::getFitBitUserProfile(credential_, c); });
    EXPECT_TRUE(first->record);
    auto second = run<FitbitApiGetUserProfileResponse>([&](auto c) { FitbitApiHelper::getFitBitUserProfile(credential_, c); });
    EXPECT_EQ(second->calls, 1);
    ASSERT_TRUE(second->error && second->error->response());
    const auto& response = *second->error->response();
    EXPECT_EQ(response.statusCode, 429);
    EXPECT_EQ(response.valueForHeader("Fitbit-Rate-Limit-Limit"), "1");
    EXPECT_EQ(response.valueForHeader("Fitbit-Rate-Limit-Remaining"), "0");
    EXPECT_TRUE(response.valueForHeader("Fitbit-Rate-Limit-Reset").has_value());
}

TEST_F(FitbitApiTest, RefusedConnectionIsATransportError) {
    // Binds a loopback socket to get an unused port and then closes it, so a connection to that
    // port is refused. The error is -1004 in NSURLErrorDomain and has no HTTP response.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    useBase("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    auto outcome = run<FitbitApiGetUserProfileResponse>([&](auto c) { FitbitApiHelper::getFitBitUserProfile(credential_, c); });
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_TRUE(outcome->onMain);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain(), "NSURLErrorDomain");
    EXPECT_EQ(outcome->error->code(), -1004);
    EXPECT_FALSE(outcome->error->response());
}

TEST_F(FitbitApiTest, NextPageOffTheConfiguredBaseIsNeverRequested) {
    const auto base = sim_->baseUrl();
    const std::string path = "/1/user/-/activities/list.json?offset=25&limit=25&sort=asc&afterDate=2024-03-01";
    // Picks any port other than the simulator's, so the two can never be equal.
    const std::string otherPort = "http://127.0.0.1:" + std::to_string(sim_->port() == 1 ? 2 : 1) + path;
    // Each next here leaves the configured base: another host, another port, https on the
    // simulator's port, an empty string, and text that is not a URL. Each must fail in the
    // helper's own error domain without sending a request.
    for (const std::string& next : {std::string("http://elsewhere.invalid") + path, otherPort,
                                   "https://127.0.0.1:" + std::to_string(sim_->port()) + path,
                                   std::string(""), std::string("not a url")}) {
        SCOPED_TRACE(next);
        auto pagination = std::make_shared<FitbitActivityPagination>();
        pagination->setNext(next);
        sim_->clearRequests();
        auto outcome = run<FitbitApiGetActivitiesResponse>([&](auto c) {
            FitbitApiHelper::getFitbitActivitiesPaginationWithCredential(credential_, pagination, c);
        });
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_TRUE(outcome->onMain);
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->error->domain(), FitbitApiHelper::kErrorDomain);
        EXPECT_TRUE(sim_->requests().empty());
    }
    // A `next` that repeats the page is still on the base and is requested as given.
    fitbitsim::Fault repeat;
    // repeatNext makes the simulator return a next that points at the same page. The check is on
    // that text: the base plus the first page's own query, offset 0.
    repeat.repeatNext = true;
    sim_->setFault("/1/user/-/activities/list.json", repeat);
    auto first = run<FitbitApiGetActivitiesResponse>([&](auto c) {
        FitbitApiHelper::getFitbitActivitiesWithCredential(credential_, 25, local(2024, 3, 1), std::nullopt, c);
    });
    ASSERT_TRUE(first->record);
    EXPECT_EQ(first->record->pagination()->next(), base + "/1/user/-/activities/list.json?afterDate=2024-03-01&sort=asc&limit=25&offset=0");
}

TEST_F(FitbitApiTest, MissingDateOrResourceSendsNothing) {
    // Inputs the helper cannot build a request from must fail before sending: a missing start
    // date, kind 24, which has no resource path, a weight log with no start, and activities with
    // neither date.
    sim_->clearRequests();
    std::vector<ErrorRef> errors;
    errors.push_back(run<FitbitApiGetTimeSeriesResponse>([&](auto c) {
        FitbitApiHelper::getFitbitTimeSeriesWithCredential(credential_, 3, std::nullopt, local(2024, 3, 2), c);
    })->error);
    errors.push_back(run<FitbitApiGetTimeSeriesResponse>([&](auto c) {
        FitbitApiHelper::getFitbitTimeSeriesWithCredential(credential_, 24, local(2024, 3, 1), local(2024, 3, 2), c);
    })->error);
    errors.push_back(run<FitbitApiGetWeightLogResponse>([&](auto c) {
        FitbitApiHelper::getFitbitWeightLogWithCredential(credential_, 23, std::nullopt, local(2024, 3, 2), c);
    })->error);
    errors.push_back(run<FitbitApiGetActivitiesResponse>([&](auto c) {
        FitbitApiHelper::getFitbitActivitiesWithCredential(credential_, 25, std::nullopt, std::nullopt, c);
    })->error);
    // Each error is in the helper's domain with a code other than 4 or 6, and the simulator must
    // have seen no request.
    for (const auto& e : errors) {
        ASSERT_TRUE(e);
        EXPECT_EQ(e->domain(), FitbitApiHelper::kErrorDomain);
        EXPECT_NE(e->code(), 4);
        EXPECT_NE(e->code(), 6);
    }
    EXPECT_TRUE(sim_->requests().empty());
}

TEST_F(FitbitApiTest, MetaTableAndUnknownKinds) {
    // Each kind's series key is its resource path with slashes turned to dashes, as in
    // foods/log/water and foods-log-water. Kinds 11, 12, 24, 28 and -1 give empty values.
    struct Case { FitbitTimeSeriesType kind; std::string path, key; } cases[] = {
        {0, "activities/calories", "activities-calories"}, {3, "activities/steps", "activities-steps"},
        {13, "sleep/startTime", "sleep-startTime"},          {23, "body/weight", "body-weight"},
        {25, "categories", "categories"},                    {27, "foods/log/water", "foods-log-water"},
        {11, "", ""}, {12, "", ""}, {24, "", ""}, {28, "", ""}, {-1, "", ""},
    };
    for (const auto& c : cases) {
        auto meta = FitbitApiHelper::getMetaForFitbitTimeSeriesType(c.kind);
        EXPECT_EQ(meta->resourcePath(), c.path) << c.kind;
        EXPECT_EQ(meta->jsonSeriesKey(), c.key) << c.kind;
    }
    auto lines = logLines();
    // Unknown kinds are logged; -1 appears as 4294967295, which is -1 read as an unsigned 32-bit
    // value.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Activity type not recognized 24"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Activity type not recognized 4294967295"), lines.end());
}

TEST_F(FitbitApiTest, LogLinesNameTheUrlAndNeverTheToken) {
    // A successful request logs the URL it built, the GET and its success, each line with the full
    // URL.
    const std::string url = sim_->baseUrl() + "/1/user/-/activities/steps/date/2024-03-01/2024-03-02.json";
    run<FitbitApiGetTimeSeriesResponse>([&](auto c) {
        FitbitApiHelper::getFitbitTimeSeriesWithCredential(credential_, 3, local(2024, 3, 1), local(2024, 3, 2), c);
    });
    auto lines = logLines();
    for (const std::string& expected :
         {"+[FitbitApiHelper getUrlForResourcePath:andBaseDate:andEndDate:] url:" + url, "GET:" + url, "GET:SUCCESS:" + url})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;

    // A refused token: the answer echoes it and the request carried it; the log shows neither.
    sim_->expireToken(token_);
    run<FitbitApiGetUserProfileResponse>([&](auto c) { FitbitApiHelper::getFitBitUserProfile(credential_, c); });
    lines = logLines();
    // The failure line must carry the error the simulator sent and the URL, with <redacted> where
    // the token was. No captured line may contain the token at all.
    auto failure = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("GET:FAILURE:", 0) == 0; });
    ASSERT_NE(failure, lines.end());
    EXPECT_NE(failure->find("expired_token"), std::string::npos) << *failure;
    EXPECT_NE(failure->find(sim_->baseUrl() + "/1/user/-/profile.json"), std::string::npos);
    EXPECT_NE(failure->find("<redacted>"), std::string::npos);
    EXPECT_NE(failure->find(" COMPLETE ERROR: "), std::string::npos);
    for (const auto& line : lines) EXPECT_EQ(line.find(token_), std::string::npos) << line;
}

TEST_F(FitbitApiTest, SmallLetterBearerStillAuthorises) {
    // A lower-case bearer type still sends the header with Bearer capitalised and gets a record. A
    // mac type sends no Authorization header and gets no record.
    for (const auto& [type, header] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"bearer", "Bearer " + token_}, {"mac", std::nullopt}}) {
        sim_->clearRequests();
        auto credential = OAuthCredential::credentialWithOAuthToken(token_, type);
        auto outcome = run<FitbitApiGetUserProfileResponse>([&](auto c) { FitbitApiHelper::getFitBitUserProfile(credential, c); });
        ASSERT_EQ(sim_->requests().size(), 1u);
        EXPECT_EQ(sim_->requests()[0].header("Authorization"), header);
        EXPECT_EQ(outcome->record != nullptr, header.has_value());
    }
}

} // namespace
} // namespace derazidiro

namespace derazidiro {
namespace {

TEST_F(FitbitApiTest, RequestsEndAtTheirOverallDeadline) {
    // No byte moves for 10 s: well inside the stall time-out, past the one-second deadline.
    ::setenv("DERAZIDIRO_FITBIT_API_TIMEOUT", "1", 1);
    // DERAZIDIRO_FITBIT_API_TIMEOUT sets the overall deadline in seconds and is removed right
    // after the run. The error code matches the stall case's -1001.
    fitbitsim::Fault slow;
    slow.delaySeconds = 10;
    sim_->setFault("/1/user/-/profile.json", slow);
    auto outcome = run<FitbitApiGetUserProfileResponse>([&](auto c) { FitbitApiHelper::getFitBitUserProfile(credential_, c); });
    ::unsetenv("DERAZIDIRO_FITBIT_API_TIMEOUT");
    EXPECT_EQ(outcome->calls, 1);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain(), "NSURLErrorDomain");
    EXPECT_EQ(outcome->error->code(), -1001);
}

// The body is 100000 two-byte characters, 200000 bytes, plus the 13 bytes of the JSON wrapper,
// 200013 in all. The failure line must stay under 8192 bytes, end by stating 200013 bytes, and
// remain valid UTF-8.
TEST_F(FitbitApiTest, FailureLinesShowAtMostAFewKilobytesOfTheBody) {
    fitbitsim::Fault huge;
    huge.status = 500;
    huge.body = fitbitsim::Fault::Body::Custom;
    // Two-byte characters, so that the cut must fall between them.
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "\xC3\xA9";
    huge.customBody = "{\"errors\":\"" + text + "\"}";
    sim_->setFault("/1/user/-/profile.json", huge);
    run<FitbitApiGetUserProfileResponse>([&](auto c) { FitbitApiHelper::getFitBitUserProfile(credential_, c); });
    auto lines = logLines();
    auto failure = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("GET:FAILURE:", 0) == 0; });
    ASSERT_NE(failure, lines.end());
    EXPECT_LT(failure->size(), 8192u);
    EXPECT_NE(failure->find("... (" + std::to_string(huge.customBody.size()) + " bytes in all)"), std::string::npos);
    EXPECT_TRUE(platform::json::isValidUTF8(*failure));
}

TEST_F(FitbitApiTest, TokensEchoedInJsonEscapesAreMaskedToo) {
    // The server sends the token back with every character escaped, and with some of them.
    std::string escaped, halfEscaped;
    for (size_t i = 0; i < token_.size(); ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(token_[i]));
        escaped += buf;
        halfEscaped += i % 2 ? std::string(buf) : std::string(1, token_[i]);
    }
    fitbitsim::Fault echo;
    echo.status = 401;
    echo.body = fitbitsim::Fault::Body::Custom;
    echo.customBody = "{\"errors\":[{\"message\":\"Access token invalid: " + escaped + " or " + halfEscaped + "\"}]}";
    sim_->setFault("/1/user/-/profile.json", echo);
    run<FitbitApiGetUserProfileResponse>([&](auto c) { FitbitApiHelper::getFitBitUserProfile(credential_, c); });
    auto lines = logLines();
    auto failure = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("GET:FAILURE:", 0) == 0; });
    ASSERT_NE(failure, lines.end());
    EXPECT_NE(failure->find("Access token invalid: <redacted> or <redacted>"), std::string::npos) << *failure;
}

} // namespace
} // namespace derazidiro
