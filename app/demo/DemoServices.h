#pragma once
// The outward services of a demo run, on loopback: a recorder that answers tracking hits and
// attribution and counts what it got; for the cloud records a local DynamoDB-compatible
// server with the app's tables and a Cognito stand-in when the setup installed the server,
// else the recorder, where their calls fail (the app logs that and carries on).
// environment() names the settings that point the app at them.
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace derazidiro {

class LocalServices {
public:
    LocalServices();
    ~LocalServices();
    LocalServices(const LocalServices&) = delete;
    LocalServices& operator=(const LocalServices&) = delete;

    // Starts the recorder; says where on `out`. False when no loopback port could be bound.
    bool start(std::ostream& out);
    void stop();
    // Environment variables (name, value) that send the app's outward calls here.
    std::vector<std::pair<std::string, std::string>> environment() const;
    // Requests received so far, by kind ("tracking", "attribution", "cloud", ...).
    std::map<std::string, int> received() const;
    // One line for the demo's summary.
    std::string summary() const;

private:
    void startCloud(std::ostream& out);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace derazidiro
