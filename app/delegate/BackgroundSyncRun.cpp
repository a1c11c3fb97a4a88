/*
 * Runs one background sync. The constructor groups the request windows into one chain per kind.
 * start() takes the engine's run hold and hands the first window of every chain to the engine.
 * Each completion then queues the next window of its chain on the main queue, unless that chain's
 * current window failed or the stop flag is set. Progress reports gather, under mutex_, whether
 * anything was written, the refused kinds, each kind's failure reason and the Health store's own
 * failure. endIfDone runs after every step and ends the run once nothing is running or queued: it
 * picks the outcome and end reason, releases the hold and posts onEnd.
 */
#include "app/delegate/BackgroundSyncRun.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace derazidiro {

namespace {
// ACTIVITIES gets its fixed name; every other kind uses the name fitbitTimeSeriesTypeName gives.
std::string kindName(FitbitTimeSeriesType type) {
    if (type == ACTIVITIES) return kActivitiesKindName;
    return fitbitTimeSeriesTypeName(type);
}

// Where the field of a kind stands in the table; kinds no field carries come after every field.
std::size_t tablePosition(FitbitTimeSeriesType type) {
    // Linear scan of the field table; the first field with a matching type gives the position.
    const FieldDefinition* fields = fieldDefinitions();
    for (std::size_t i = 0; i < kFieldCount; ++i)
        if (fields[i].type == type) return i;
    // A kind no field carries sorts after every field. A group made only of such kinds keeps
    // kFieldCount as its position.
    return kFieldCount;
}
} // namespace

// shownFieldNames turns the kinds into field names, which fill the format's single placeholder.
std::string refusedDataNote(const std::set<FitbitTimeSeriesType>& kinds) {
    return platform::stringWithFormat(kRefusedDataNoteFormat, shownFieldNames(kinds));
}

std::string failedFieldsNote(const std::map<FitbitTimeSeriesType, std::string>& failures) {
    // Fields that failed for the same reason are named together, each group at its first field.
    std::map<std::string, std::set<FitbitTimeSeriesType>> byReason;
    // Kinds are gathered under their reason text. Two kinds whose reasons are equal, including two
    // empty reasons, land in one group.
    for (const auto& [kind, reason] : failures) byReason[reason].insert(kind);
    std::vector<std::pair<std::size_t, std::string>> groups;
    for (const auto& [reason, kinds] : byReason) {
        std::size_t first = kFieldCount;
        // A group's position is the smallest table position among its kinds; kinds at positions 3
        // and 0 give the group position 0.
        for (FitbitTimeSeriesType kind : kinds) first = std::min(first, tablePosition(kind));
        const std::string names = shownFieldNames(kinds);
        // An empty reason reads "<names> failed" rather than ending in a bare colon.
        groups.emplace_back(first, reason.empty() ? names + " failed" : names + ": " + reason);
    }
    // Pairs sort by position first, then by text. Groups tied at the same position, such as two
    // groups of untabled kinds at kFieldCount, fall back to their text order.
    std::sort(groups.begin(), groups.end());
    std::string note;
    // "; " goes only between groups; an empty failures map gives an empty note.
    for (const auto& group : groups) note += (note.empty() ? "" : "; ") + group.second;
    return note;
}

platform::Dictionary syncAutoParameters(const std::vector<SyncRequest>& requests) {
    platform::Dictionary parameters;
    for (const auto& request : requests)
        parameters[platform::stringWithFormat(kSyncAutoFieldKeyFormat, request.type())] = kindName(request.type());
    return parameters;
}

BackgroundSyncRun::BackgroundSyncRun(std::shared_ptr<SyncManager> engine, std::vector<SyncRequest> windows,
                                     EndBlock onEnd)
    : engine_(std::move(engine)), windows_(std::move(windows)), onEnd_(std::move(onEnd)) {
    std::map<FitbitTimeSeriesType, std::size_t> chainOfKind;
    // chainOfWindow_ maps each window index to its chain, so a callback that only knows its window
    // can find its chain.
    chainOfWindow_.resize(windows_.size());
    for (std::size_t i = 0; i < windows_.size(); ++i) {
        kindsInRun_.insert(windows_[i].type());
        // emplace returns the existing chain index for a kind already seen; for a new kind it
        // stores chains_.size(), which the next line turns into a fresh chain. Kinds A, B, A give
        // chains {0, 2} and {1}, and chainOfWindow_ [0, 1, 0].
        auto [it, added] = chainOfKind.emplace(windows_[i].type(), chains_.size());
        if (added) chains_.push_back(Chain{});
        chains_[it->second].windows.push_back(i);
        chainOfWindow_[i] = it->second;
    }
}

void BackgroundSyncRun::start() {
    // Collected under the lock but handed over after it is released, since the engine may call
    // back into the run at once.
    std::vector<std::size_t> first;
    // Taken before the run's lock: a completion takes the field table's lock, then the run's.
    std::shared_ptr<SyncManager::RunHold> held;
    if (engine_) held = engine_->holdForRun();
    {
        std::lock_guard lock(mutex_);
        held_ = std::move(held);
        for (auto& chain : chains_) {
            // Each chain holds at least one window, so this index is valid. next becomes 1, which
            // lets the completion recognise this window as its chain's current one.
            first.push_back(chain.windows[chain.next++]);
            // Every first window is counted before any hand-over, so an early completion cannot
            // see running_ reach zero and end the run while other chains still wait.
            ++running_;
        }
    }
    // No windows means no chains. endIfDone then ends with noData and the reason "no field is
    // switched on".
    if (first.empty()) {
        endIfDone();
        return;
    }
    for (std::size_t window : first) {
        // A rate limit met by a window already handed over stops the kinds not yet started.
        if (stop_.load()) {
            std::lock_guard lock(mutex_);
            // The skipped window was counted in running_ above and never runs, so it is uncounted
            // here; its chain's next already points past it.
            --running_;
            continue;
        }
        handOver(window);
    }
    // Covers a run where every first window was skipped, or where all of them completed before
    // this loop finished.
    endIfDone();
}

void BackgroundSyncRun::handOver(std::size_t window) {
    // Both callbacks hold the run, keeping it alive until the engine drops them.
    auto self = shared_from_this();
    engine_->sync(
        windows_[window], [self, window](SyncResultRef result) { self->backgroundSyncProgressHandler(window, result); },
        [self, window] { self->backgroundSyncRequestCompletion(window); });
}

void BackgroundSyncRun::backgroundSyncProgressHandler(std::size_t window, const SyncResultRef& result) {
    // A null report changes nothing and cannot set the stop flag.
    if (!result) return;
    {
        std::lock_guard lock(mutex_);
        // Kept only for the completion's log line.
        latest_ = result;
        // A success that wrote nothing (Sleep Analysis beside the stage request, a window
        // without workouts) is no new data.
        if (result->success()) wrote_ = wrote_ || !result->wroteNothing();
        else if (result->refused()) refused_.insert(result->type());
        else {
            // Only the first store failure is kept; it later decides both the end reason and what
            // the hold's end is told.
            if (storeFailure_.empty() && isHealthStoreFailure(result->error()))
                storeFailure_ = result->error()->localizedDescription();
            const std::string reason = fitbitFailureReason(result->error());
            // emplace keeps a kind's first reason, so a later failure of the same kind leaves the
            // note unchanged.
            failures_.emplace(result->type(), reason);
            // Kinds that kindsFailedWith ties to this one fail with the same reason, but only
            // those switched on in this run are recorded.
            for (FitbitTimeSeriesType kind : kindsFailedWith(result->type()))
                if (kindsInRun_.count(kind)) failures_.emplace(kind, reason);
            // Marks the chain so its completion will not hand over the next window.
            chains_[chainOfWindow_[window]].currentFailed = true;
        }
    }
    // The stop checks run outside the lock and only for a failed report that carries an error. A
    // refused report without an error stops nothing.
    if (result->success() || !result->error()) return;
    const auto& error = result->error();
    if (const auto& response = error->response()) {
        auto gateway = response->valueForHeader(kGatewayErrorHeader);
        if (gateway && *gateway == kAboveRateLimit) {
            platform::log(kGatewayErrorFormat, *gateway);
            stop_.store(true);
        }
        // Checked apart from the header, so a 504 stops the run whether or not a gateway header
        // came with it.
        if (response->statusCode == 504) stop_.store(true);
    } else if (error->code() == 4 || isHealthStoreFailure(error)) {
        stop_.store(true);
    }
}

void BackgroundSyncRun::backgroundSyncRequestCompletion(std::size_t window) {
    platform::NotificationCenter::defaultCenter().post(kUpdateUINotification);
    // Counts completions from 1, including completions of windows that are not their chain's
    // current one.
    long counter = counter_.fetch_add(1) + 1;
    SyncResultRef latest;
    std::optional<std::size_t> next;
    {
        std::lock_guard lock(mutex_);
        latest = latest_;
        // Guarded so a completion beyond the hand-over count cannot wrap the unsigned count.
        if (running_ > 0) --running_;
        Chain& chain = chains_[chainOfWindow_[window]];
        // Only the window its kind is waiting for moves the kind on.
        bool current = chain.next > 0 && chain.windows[chain.next - 1] == window;
        if (current && !chain.currentFailed && !stop_.load() && chain.next < chain.windows.size()) {
            next = chain.windows[chain.next++];
            // The window about to be handed over starts with a clean failure mark.
            chain.currentFailed = false;
            // running_ may just have reached zero. The pending count stops endIfDone from ending
            // the run while the next hand-over waits on the main queue.
            ++pendingHandOvers_;
        }
    }
    if (latest) platform::log(kCompletedCounterFormat, static_cast<unsigned>(latest->type()), counter);
    else platform::log(kCurrentResultNilLine);
    if (counter == 1) platform::log(kSyncStartedLine);
    // Compares completions with the number of windows, so the line only appears when every window
    // completed once.
    if (counter == static_cast<long>(windows_.size())) platform::log(kSyncEndedLine);

    if (next) {
        auto self = shared_from_this();
        std::size_t w = *next;
        platform::DispatchQueue::main()->async([self, w] {
            // Checked again on the main queue, because a report may have set the stop flag after
            // the completion chose this window.
            bool go = !self->stop_.load();
            {
                std::lock_guard lock(self->mutex_);
                --self->pendingHandOvers_;
                if (go) ++self->running_;
            }
            if (go) self->handOver(w);
            // When the queued window is dropped, this call may be the one that finds nothing left
            // and ends the run.
            self->endIfDone();
        });
        return;
    }
    endIfDone();
}

std::string BackgroundSyncRun::endReason() const {
    std::lock_guard lock(mutex_);
    // Empty until endIfDone has run.
    return endReason_;
}

void BackgroundSyncRun::endIfDone() {
    BackgroundSyncOutcome outcome;
    bool syncedNothing = false;
    std::shared_ptr<SyncManager::RunHold> held;
    {
        std::lock_guard lock(mutex_);
        // ended_ lets only one caller end the run; any running or queued window keeps it open.
        if (ended_ || running_ > 0 || pendingHandOvers_ > 0) return;
        ended_ = true;
        // A stopped run failed whatever it wrote before; a run that wrote nothing and had a
        // window fail failed too, though nothing stopped it.
        if (stop_.load()) outcome = BackgroundSyncOutcome::failed;
        else if (wrote_) outcome = BackgroundSyncOutcome::newData;
        else if (!failures_.empty()) outcome = BackgroundSyncOutcome::failed;
        else outcome = BackgroundSyncOutcome::noData;
        // At most one of the five main clauses adds a part, the first that applies, and the
        // refused-data note may follow it. A stopped run with Steps failed and Water refused gives
        // the failed-fields note, then "; ", then the refused note.
        std::vector<std::string> parts;
        if (!storeFailure_.empty()) parts.push_back(storeFailure_);
        else if (outcome == BackgroundSyncOutcome::failed) parts.push_back(failedFieldsNote(failures_));
        else if (windows_.empty()) parts.push_back("no field is switched on");
        else if (outcome == BackgroundSyncOutcome::noData && refused_.empty()) parts.push_back("nothing new on Fitbit");
        else if (!failures_.empty()) parts.push_back(kSomeFieldsFailed + failedFieldsNote(failures_));
        if (!refused_.empty()) parts.push_back(refusedDataNote(refused_));
        endReason_.clear();
        for (const auto& part : parts) endReason_ += (endReason_.empty() ? "" : "; ") + part;
        // Set only when the Health store itself failed.
        syncedNothing = !storeFailure_.empty();
        // Moving the hold out leaves held_ empty, so end() runs once and outside the lock.
        held = std::move(held_);
    }
    // What the run held reaches the file now; when nothing reached Health it goes back: the
    // next wake-up must not wait an hour for it, nor the first sync pass as done.
    if (held) held->end(syncedNothing);
    // Moved out and cleared; together with ended_ this makes sure onEnd is called at most once.
    auto onEnd = std::move(onEnd_);
    onEnd_ = nullptr;
    if (!onEnd) return;
    // Posted to the main queue whatever thread ended the run.
    platform::DispatchQueue::main()->async([onEnd, outcome] { onEnd(outcome); });
}

} // namespace derazidiro
