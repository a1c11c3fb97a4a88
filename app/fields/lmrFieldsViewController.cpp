/*
 * Backs the fields tab: one static table row per sync field, each with a switch and a last-sync
 * label. loadView builds the cells from rows() and stores each switch and label into the member
 * the row points at. viewDidLoad then gathers the non-null switches into `switches_`, and
 * viewWillAppear fills them from the SyncManager field table. Turning a switch changes the enabled
 * flag of the matching field record under fieldTableMutex() and saves the table. When the Health
 * store reports sharing denied for the switch's type, an info button appears left of the switch,
 * and after a second the switch is turned back off. While the view is shown, a notification
 * observer redraws states and buttons on the main queue.
 */
#include "app/fields/lmrFieldsViewController.h"

#include "app/delegate/AppDelegate.h"
#include "app/help/HelpLinks.h"
#include "core/HealthKitAPI.h"
#include "core/SyncManager.h"
#include "core/lmrHelpers.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Time.h"
#include "platform/health/HealthStore.h"
#include "platform/services/AppAnalytics.h"
#include "platform/ui/Application.h"

namespace derazidiro {

using platform::health::ObjectType;
using platform::ui::Button;
using platform::ui::Label;
using platform::ui::Switch;

namespace {
inline constexpr const char* kExerciseTimeIdentifier = "HKQuantityTypeIdentifierAppleExerciseTime";

// The delegate's own analytics service is used when it has one; otherwise the shared instance.
void logAppEvent(const std::string& name, const platform::Dictionary& parameters) {
    auto delegate = AppDelegate::shared();
    auto analytics = delegate && delegate->services().analytics ? delegate->services().analytics
                                                                : platform::services::AppAnalytics::shared();
    analytics->logEvent(name, parameters);
}

// One field's state, copied under the field table's lock.
struct FieldSnapshot {
    std::string name;
    bool enabled = false;
    bool inError = false;
    std::optional<platform::Date> lastSyncDate;
};

// The table is fetched before the lock and only its records are read under it. Callers then work
// on the copies with the lock released. Null records are skipped.
std::vector<FieldSnapshot> snapshotFields() {
    auto table = SyncManager::sharedInstance()->fields();
    std::lock_guard lock(fieldTableMutex());
    std::vector<FieldSnapshot> out;
    for (const auto& [key, record] : table) {
        if (!record) continue;
        out.push_back({record->name(), record->enabled(), record->inError(), record->lastSyncDate()});
    }
    return out;
}

} // namespace

void Utils_Delay::delayCallback(std::function<void()> callback, double totalSeconds) {
    // An empty callback is dropped rather than queued; otherwise it runs on the main queue after
    // `totalSeconds`.
    if (!callback) return;
    platform::DispatchQueue::main()->after(totalSeconds, std::move(callback));
}

lmrFieldsViewController::lmrFieldsViewController() = default;

lmrFieldsViewController::~lmrFieldsViewController() {
    // The observer is taken down here too, in case the controller goes away while still shown.
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

std::vector<lmrFieldsViewController::Row> lmrFieldsViewController::rows() {
    // A field's row shows the name a person reads and types, and sets the stored one.
    auto field = [](SwitchRef* toggle, LabelRef* label, const char* name) {
        return Row{toggle, label, shownFieldName(name), name};
    };
    // Active Minutes is built by hand with an empty stored name, so setFieldsState never matches
    // it to a field record and leaves its switch and label as loaded.
    return {
        field(&stepsSwitch, &stepsLastSyncLabel, fieldname::kSteps),
        field(&activeCaloriesSwitch, &activeCaloriesLastSyncLabel, fieldname::kActiveCalories),
        field(&restingCaloriesSwitch, &restingCaloriesLastSyncLabel, fieldname::kRestingCalories),
        field(&dietaryCaloriesSwitch, &dietaryCaloriesLastSyncLabel, fieldname::kDietaryCalories),
        field(&sleepAnalysisSwitch, &sleepAnalysisLastSyncLabel, fieldname::kSleepAnalysis),
        field(&sleepStagesSwitch, &sleepStagesLastSyncLabel, fieldname::kSleepStages),
        field(&distanceSwitch, &distanceLastSyncLabel, fieldname::kDistance),
        field(&weightSwitch, &weightLastSyncLabel, fieldname::kWeight),
        field(&bodyFatPercentageSwitch, &bodyFatPercentageLastSyncLabel, fieldname::kBodyFatPercentage),
        field(&bodyMassIndexSwitch, &bodyMassIndexLastSyncLabel, fieldname::kBodyMassIndex),
        field(&bodyLeanMassSwitch, &bodyLeanMassLastSyncLabel, fieldname::kLeanBodyMass),
        field(&restingHeartRateSwitch, &restingHeartRateLastSyncLabel, fieldname::kRestingHeartRate),
        field(&flightsClimbedSwitch, &flightsClimbedLastSyncLabel, fieldname::kFlightsClimbed),
        {&activeMinutesSwitch, &activeMinutesLastSyncLabel, kActiveMinutesName, ""},
        field(&waterSwitch, &waterLastSyncLabel, fieldname::kWater),
        field(&workoutSwitch, &workoutLastSyncLabel, fieldname::kWorkouts),
    };
}

// The storyboard: one section of static rows, each with its caption above the last-synced
// label and the switch on the right.
void lmrFieldsViewController::loadView() {
    TableViewController::loadView();
    platform::ui::TableSection section;
    // Weak captures keep the switch actions from holding the controller alive. shared_from_this()
    // needs the controller to be owned by a shared_ptr before loadView runs.
    std::weak_ptr<lmrFieldsViewController> weak =
        std::static_pointer_cast<lmrFieldsViewController>(shared_from_this());
    for (const Row& row : rows()) {
        auto cell = platform::ui::TableViewCell::make(row.caption);
        // Fixed frames: a 390-point-wide, 64-point row, the caption at y 8 above the smaller
        // detail label at y 34, and a 51 by 31 switch at x 323.
        cell->setFrame(platform::ui::Rect(0, 0, 390, 64));
        cell->contentView()->setFrame(platform::ui::Rect(0, 0, 390, 64));
        cell->textLabel()->setFrame(platform::ui::Rect(16, 8, 250, 24));
        cell->detailTextLabel()->setFrame(platform::ui::Rect(16, 34, 250, 20));
        cell->detailTextLabel()->font = platform::ui::Font::system(12);
        auto toggle = std::make_shared<Switch>(platform::ui::Rect(323, 16, 51, 31));
        cell->contentView()->addSubview(toggle);
        std::weak_ptr<Switch> weakToggle = toggle;
        // The action looks up both the controller and the switch when it fires; if either is gone,
        // nothing happens.
        toggle->addAction(platform::ui::kValueChanged, [weak, weakToggle](platform::ui::Control&) {
            auto self = weak.lock();
            auto sender = weakToggle.lock();
            if (self && sender) self->fieldsSwitchValueChanged(sender);
        });
        *row.toggle = toggle;
        *row.label = cell->detailTextLabel();
        section.cells.push_back(cell);
    }
    tableView()->sections.push_back(std::move(section));
}

void lmrFieldsViewController::viewDidLoad() {
    TableViewController::viewDidLoad();
    // Runs after loadView has filled the switch members; switches still null are left out of
    // `switches_`.
    populateArrayWithSwitches();
    // Reset on every load, so the permission alert from checkForWriteRights shows at most once per
    // loaded view.
    wasAlertPermisionRequiredDisplayed_ = false;
}

void lmrFieldsViewController::viewWillAppear(bool animated) {
    TableViewController::viewWillAppear(animated);
    // State first, then buttons for rows whose Health type is denied, then the observer that keeps
    // both current while shown.
    setFieldsState();
    updateOnlyRestrictedRows();
    addObserver();
}

void lmrFieldsViewController::viewWillDisappear(bool animated) {
    TableViewController::viewWillDisappear(animated);
    // Ends notification-driven updates while the tab is off screen.
    removeObserver();
}

void lmrFieldsViewController::populateArrayWithSwitches() {
    switches_.clear();
    for (const SwitchRef& s : {stepsSwitch, dietaryCaloriesSwitch, waterSwitch, weightSwitch, workoutSwitch,
                               activeCaloriesSwitch, activeMinutesSwitch, restingCaloriesSwitch, sleepAnalysisSwitch,
                               sleepStagesSwitch, flightsClimbedSwitch, bodyLeanMassSwitch, bodyMassIndexSwitch,
                               distanceSwitch, bodyFatPercentageSwitch, restingHeartRateSwitch})
        if (s) switches_.push_back(s);
}

void lmrFieldsViewController::setFieldsState() {
    platform::DateFormatter formatter(kFieldsLastSyncFormat);
    auto all = rows();
    // For each snapshot, the last row whose stored name equals the field's name is used. Rows with
    // an empty stored name are never matched, and a field with no row or no switch is skipped.
    for (const FieldSnapshot& field : snapshotFields()) {
        const Row* row = nullptr;
        for (const Row& r : all)
            if (*r.fieldName && field.name == r.fieldName) row = &r;
        if (!row || !*row->toggle) continue;
        (*row->toggle)->setOn(field.enabled, false);
        const LabelRef& label = *row->label;
        if (!label) continue;
        if (field.lastSyncDate) {
            // A field in error shows its date in red, any other in black. The never-synced branch
            // sets only the text and leaves the colour as it was.
            label->text = platform::stringWithFormat("%@", formatter.stringFromDate(*field.lastSyncDate));
            label->textColor = field.inError ? platform::ui::Color::redColor() : platform::ui::Color::black();
        } else {
            label->text = kNeverSyncedText;
        }
    }
}

ObjectType lmrFieldsViewController::getObjectTypeFor(const SwitchRef& sender) const {
    // A null switch, like any switch not listed below, maps to step count.
    if (!sender) return ObjectType::quantityType(healthtype::kStepCount);
    if (sender == activeCaloriesSwitch) return ObjectType::quantityType(healthtype::kActiveEnergyBurned);
    if (sender == restingCaloriesSwitch) return ObjectType::quantityType(healthtype::kBasalEnergyBurned);
    if (sender == dietaryCaloriesSwitch) return ObjectType::quantityType(healthtype::kDietaryEnergyConsumed);
    // Sleep Analysis and Sleep Stages share one Health category type, so the type alone cannot
    // tell them apart.
    if (sender == sleepAnalysisSwitch || sender == sleepStagesSwitch)
        return ObjectType::categoryType(healthtype::kSleepAnalysis);
    if (sender == distanceSwitch) return ObjectType::quantityType(healthtype::kDistanceWalkingRunning);
    if (sender == weightSwitch) return ObjectType::quantityType(healthtype::kBodyMass);
    if (sender == bodyFatPercentageSwitch) return ObjectType::quantityType(healthtype::kBodyFatPercentage);
    if (sender == bodyMassIndexSwitch) return ObjectType::quantityType(healthtype::kBodyMassIndex);
    if (sender == bodyLeanMassSwitch) return ObjectType::quantityType(healthtype::kLeanBodyMass);
    if (sender == restingHeartRateSwitch)
        return ObjectType::quantityType(lmrHelpers::isIOS11OrHigher() ? healthtype::kRestingHeartRate
                                                                      : healthtype::kHeartRate);
    if (sender == flightsClimbedSwitch) return ObjectType::quantityType(healthtype::kFlightsClimbed);
    if (sender == activeMinutesSwitch) return ObjectType::quantityType(kExerciseTimeIdentifier);
    if (sender == waterSwitch) return ObjectType::quantityType(healthtype::kDietaryWater);
    if (sender == workoutSwitch) return ObjectType::workoutType();
    return ObjectType::quantityType(healthtype::kStepCount);
}

std::string lmrFieldsViewController::getFieldNameForHealthObjectType(const ObjectType& type) const {
    // Both heart rate types map back to Resting Heart Rate, and the sleep type always maps to
    // Sleep Analysis. Exercise time and any other type not listed give an empty name.
    static const std::pair<const char*, const char*> kNames[] = {
        {healthtype::kStepCount, fieldname::kSteps},
        {healthtype::kActiveEnergyBurned, fieldname::kActiveCalories},
        {healthtype::kBasalEnergyBurned, fieldname::kRestingCalories},
        {healthtype::kDietaryEnergyConsumed, fieldname::kDietaryCalories},
        {healthtype::kSleepAnalysis, fieldname::kSleepAnalysis},
        {healthtype::kDistanceWalkingRunning, fieldname::kDistance},
        {healthtype::kBodyMass, fieldname::kWeight},
        {healthtype::kBodyFatPercentage, fieldname::kBodyFatPercentage},
        {healthtype::kBodyMassIndex, fieldname::kBodyMassIndex},
        {healthtype::kLeanBodyMass, fieldname::kLeanBodyMass},
        {healthtype::kRestingHeartRate, fieldname::kRestingHeartRate},
        {healthtype::kHeartRate, fieldname::kRestingHeartRate},
        {healthtype::kFlightsClimbed, fieldname::kFlightsClimbed},
        {healthtype::kDietaryWater, fieldname::kWater},
        {healthtype::kWorkout, fieldname::kWorkouts},
    };
    for (const auto& [identifier, name] : kNames)
        if (type.identifier() == identifier) return name;
    return {};
}

bool lmrFieldsViewController::requireWriteRightsForType(const ObjectType& type) const {
    auto api = SyncManager::sharedInstance()->healthKitAPI();
    // With no API or store, the answer is false, so no info button or alert is shown.
    if (!api || !api->healthStore()) return false;
    return api->healthStore()->authorizationStatusForType(type) == platform::health::AuthorizationStatus::SharingDenied;
}

void lmrFieldsViewController::checkForWriteRights(const ObjectType& type) {
    if (!requireWriteRightsForType(type)) return;
    const std::string name = shownFieldName(getFieldNameForHealthObjectType(type));
    // No alert for a type without a field name (e.g. exercise time), nor after one alert has
    // already shown since the view loaded.
    if (name.empty() || wasAlertPermisionRequiredDisplayed_) return;
    std::weak_ptr<lmrFieldsViewController> weak = std::static_pointer_cast<lmrFieldsViewController>(shared_from_this());
    displayAlertWithTitle(kFieldDisabledTitle,
                          platform::stringWithFormat(kFieldDisabledMessageFormat, name, kFieldDisabledMiddle,
                                                     kFieldDisabledInstructions),
                          kEnablePermissionsButton, [weak] {
                              if (auto self = weak.lock()) self->openPermissionsHelp();
                          });
    // Set after presenting, so later switch-ons skip the alert; the info button in the cell still
    // explains.
    wasAlertPermisionRequiredDisplayed_ = true;
}

void lmrFieldsViewController::fieldsSwitchValueChanged(const SwitchRef& sender) {
    ObjectType type = getObjectTypeFor(sender);
    // The tap is logged with the Health type identifier in both directions, before any check.
    logAppEvent(kTapFieldEvent, {{kTapFieldParameter, type.identifier()}});
    // Only switching on can need a warning or an info button. Switching off still saves and leaves
    // any info button as it is.
    if (sender->isOn()) {
        checkForWriteRights(type);
        updateButtonsAt(sender);
    }
    saveSwitchState(sender);
}

void lmrFieldsViewController::saveSwitchState(const SwitchRef& sender) {
    // Sleep Stages is named directly because its Health type maps back to Sleep Analysis. Without
    // this, its switch would set the Sleep Analysis field instead.
    std::string name = sender == sleepStagesSwitch ? std::string(fieldname::kSleepStages)
                                                   : getFieldNameForHealthObjectType(getObjectTypeFor(sender));
    auto engine = SyncManager::sharedInstance();
    auto table = engine->fields();
    {
        std::lock_guard lock(fieldTableMutex());
        // Every record with that name is set, and none when the name is empty.
        for (const auto& [key, record] : table)
            if (record && record->name() == name) record->setEnabled(sender->isOn());
    }
    // Saved after the lock is released.
    engine->saveFields();
}

void lmrFieldsViewController::updateButtonsAt(const SwitchRef& sender) { updateButtonsOnCell(sender, getObjectTypeFor(sender)); }

void lmrFieldsViewController::updateButtonsOnCell(const SwitchRef& sender, const ObjectType& type) {
    // Adds the button when the store reports sharing denied, and hides it otherwise.
    if (requireWriteRightsForType(type)) addInfoButtonLeftTo(sender);
    else removeInfoButtonLeftTo(sender);
}

void lmrFieldsViewController::updateRestrictedButtonsOnCell(const SwitchRef& sender, const ObjectType& type) {
    // Only ever adds; a button shown earlier stays visible even when rights are now granted.
    if (requireWriteRightsForType(type)) addInfoButtonLeftTo(sender);
}

void lmrFieldsViewController::updateRowsWithInfoButtons() {
    // Steps is handled ahead of the rest.
    if (stepsSwitch) updateButtonsAt(stepsSwitch);
    for (const auto& s : switches_) updateButtonsAt(s);
}

void lmrFieldsViewController::updateOnlyRestrictedRows() {
    if (stepsSwitch) updateRestrictedButtonsOnCell(stepsSwitch, getObjectTypeFor(stepsSwitch));
    for (const auto& s : switches_) {
        // A row taken out of its cell cannot carry a button: it is skipped, the rest go on.
        if (!s || !s->superview()) {
            platform::log(kRestrictedRowExceptionFormat, std::string("switch without a row"));
            continue;
        }
        updateRestrictedButtonsOnCell(s, getObjectTypeFor(s));
    }
}

void lmrFieldsViewController::addInfoButtonLeftTo(const SwitchRef& sender) {
    // A switch not in a view has nowhere to put a button, so nothing happens.
    auto parent = sender ? sender->superview() : nullptr;
    if (!parent) return;
    std::weak_ptr<Switch> weakSwitch = sender;
    bool found = false;
    // An existing button in the cell is reused and shown again. Each one found gets its own
    // delayed switch-off and shake.
    for (const auto& v : parent->subviews()) {
        auto button = std::dynamic_pointer_cast<Button>(v);
        if (!button) continue;
        found = true;
        button->hidden = false;
        std::weak_ptr<Button> weakButton = button;
        // After a second the switch is turned back off, animated, and the button shakes to draw
        // the eye. The weak captures skip either step if the view has gone.
        Utils_Delay::delayCallback(
            [weakSwitch, weakButton] {
                if (auto s = weakSwitch.lock()) s->setOn(false, true);
                if (auto b = weakButton.lock()) shakeLayer(b->layer());
            },
            1.0);
    }
    if (found) return;
    // With no button in the cell yet, one is made and gets the same delayed switch-off and shake.
    std::weak_ptr<Button> weakButton = createInfoButtonLeftToView(sender);
    Utils_Delay::delayCallback(
        [weakSwitch, weakButton] {
            if (auto b = weakButton.lock()) shakeLayer(b->layer());
            if (auto s = weakSwitch.lock()) s->setOn(false, true);
        },
        1.0);
}

lmrFieldsViewController::ButtonRef lmrFieldsViewController::createInfoButtonLeftToView(const SwitchRef& sender) {
    auto parent = sender->superview();
    auto button = std::make_shared<Button>(platform::ui::ButtonType::infoLight);
    button->translatesAutoresizingMaskIntoConstraints = false;
    // Where the constraints put it: centred on the switch, its trailing edge 10 points left.
    platform::ui::Rect s = sender->frame();
    // For the switch from loadView at x 323, a 22-point button gets x 323 − 10 − 22 = 291.
    button->setFrame(platform::ui::Rect(s.x() - 10 - 22, s.y() + (s.height() - 22) / 2, 22, 22));
    std::string caption = parent->firstLabelText();
    // The identifier takes the cell's first label text plus " info".
    button->accessibilityIdentifier = caption + " info";
    std::weak_ptr<lmrFieldsViewController> weak = std::static_pointer_cast<lmrFieldsViewController>(shared_from_this());
    button->addAction(platform::ui::kTouchUpInside, [weak](platform::ui::Control& control) {
        // The control that fires this action is this button, so the cast to Button holds.
        if (auto self = weak.lock()) self->infoButton(static_cast<Button&>(control));
    });
    parent->addSubview(button);
    parent->addConstraints({
        platform::ui::Constraint{button, "centerY", "==", sender, "centerY", 1, 0},
        platform::ui::Constraint{button, "trailing", "==", sender, "leading", 1, -10},
    });
    return button;
}

void lmrFieldsViewController::removeInfoButtonLeftTo(const SwitchRef& sender) {
    auto parent = sender ? sender->superview() : nullptr;
    if (!parent) return;
    // Every button in the cell is hidden, not removed, so addInfoButtonLeftTo can show it again.
    for (const auto& v : parent->subviews())
        if (auto button = std::dynamic_pointer_cast<Button>(v)) button->hidden = true;
}

void lmrFieldsViewController::shakeLayer(platform::ui::Layer& layer) {
    platform::ui::KeyframeAnimation animation;
    animation.keyPath = "position.x";
    // Offsets in points, added to the layer's current x because `additive` is set. Over 0.4
    // seconds the layer moves right 10, left 10, right 10 and back: 0 at 0, 10 at 1/6, −10 at 1/2,
    // 10 at 5/6, 0 at the end.
    animation.values = {0, 10, -10, 10, 0};
    animation.keyTimes = {0, 1.0 / 6.0, 0.5, 5.0 / 6.0, 1};
    animation.duration = 0.4;
    animation.additive = true;
    layer.addAnimation(animation, kShakeAnimationKey);
}

void lmrFieldsViewController::infoButton(Button& sender) {
    auto parent = sender.superview();
    std::shared_ptr<Label> first, other;
    std::shared_ptr<Switch> rowSwitch;
    if (parent) {
        // The first label found is kept in `first`, and any later one overwrites `other`. The
        // switch of the cell is kept for the fallback below.
        for (const auto& v : parent->subviews()) {
            if (auto label = std::dynamic_pointer_cast<Label>(v)) {
                if (!first) first = label;
                else other = label;
            } else if (auto s = std::dynamic_pointer_cast<Switch>(v)) {
                rowSwitch = s;
            }
        }
    }
    std::string caption;
    // With two labels, the higher one on screen is the caption. With the frames from loadView that
    // is the caption label at y 8, not the date at y 34. A cell with no labels falls back to the
    // switch's shown field name.
    if (first && other) caption = (other->frame().y() < first->frame().y() ? other : first)->text;
    else if (first) caption = first->text;
    else if (rowSwitch) caption = shownFieldName(getFieldNameForHealthObjectType(getObjectTypeFor(rowSwitch)));
    std::weak_ptr<lmrFieldsViewController> weak = std::static_pointer_cast<lmrFieldsViewController>(shared_from_this());
    displayAlertWithTitle(kFieldDisabledTitle,
                          platform::stringWithFormat(kFieldDisabledMessageFormat, caption, kFieldDisabledMiddle,
                                                     kFieldDisabledInstructions),
                          kEnablePermissionsButton, [weak] {
                              if (auto self = weak.lock()) self->openPermissionsHelp();
                          });
}

void lmrFieldsViewController::displayAlertWithTitle(const std::string& title, const std::string& message,
                                                    const std::string& buttonTitle,
                                                    std::function<void()> executionBlock) {
    auto alert = std::make_shared<platform::ui::AlertController>(title, message);
    // The action button is added only with a title. The Continue button is always there and just
    // closes the alert.
    if (!buttonTitle.empty())
        alert->addAction({buttonTitle, platform::ui::AlertActionStyle::defaultStyle, std::move(executionBlock)});
    alert->addAction({kContinueButton, platform::ui::AlertActionStyle::cancel, nullptr});
    presentViewController(alert, true);
}

void lmrFieldsViewController::openPermissionsHelp() {
    platform::ui::Application::shared().openURL(helplinks::permissionsVideo());
}

void lmrFieldsViewController::addObserver() {
    // Any earlier observer is removed first, so at most one stays registered.
    removeObserver();
    std::weak_ptr<lmrFieldsViewController> weak = std::static_pointer_cast<lmrFieldsViewController>(shared_from_this());
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        kUpdateFieldsInfoButtonNotification, nullptr, nullptr, [weak](const platform::Notification& n) {
            if (auto self = weak.lock()) self->updateFieldsOnView(n);
        });
}

void lmrFieldsViewController::removeObserver() {
    if (!observer_) return;
    platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    observer_.reset();
}

void lmrFieldsViewController::updateFieldsOnView(const platform::Notification&) {
    std::weak_ptr<lmrFieldsViewController> weak = std::static_pointer_cast<lmrFieldsViewController>(shared_from_this());
    // The redraw runs on the main queue whichever thread posts the notification, and is skipped if
    // the controller is gone by then. Buttons are shown or hidden first, then states are
    // refreshed, then buttons are added for rows still denied.
    platform::DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->updateRowsWithInfoButtons();
        self->setFieldsState();
        self->updateOnlyRestrictedRows();
    });
}

} // namespace derazidiro
