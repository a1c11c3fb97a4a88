#pragma once
// The fields screen (second tab): one static row per field with a switch and a last-synced
// label. Every switch change is written to the field table and saved; a row whose Health
// type the person refused in Apple Health gets an info button, its switch is turned off on
// screen (not in the table) with a shake, and the "Field Disabled" alert explains the way out
// (once per screen; the info button shows it on every tap).
//
// Main thread only: the switch actions, the delayed callbacks (Utils_Delay, main queue) and
// the "UpdateFieldsInfoButton" handler (queued to main) all run there. The field table is read
// and written only through its lock; the rows are drawn from a snapshot of it.
#include "core/FieldState.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/health/HealthObjects.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace derazidiro {

inline constexpr const char* kTapFieldEvent = "TapField";
inline constexpr const char* kTapFieldParameter = "Field";
inline constexpr const char* kFieldDisabledTitle = "Field Disabled";
inline constexpr const char* kFieldDisabledMessageFormat = "The %@ %@ %@";
inline constexpr const char* kFieldDisabledMiddle = "field is currently disabled in Apple Health.";
inline constexpr const char* kFieldDisabledInstructions =
    "Tap \"Enable Permissions\" below for instructions to grant our app permission to use these fields. "
    "Otherwise tap \"Continue\".";
inline constexpr const char* kEnablePermissionsButton = "Enable Permissions";
inline constexpr const char* kContinueButton = "Continue";
inline constexpr const char* kNeverSyncedText = "Never synced";
inline constexpr const char* kFieldsLastSyncFormat = "EEE, MMM dd, yyyy 'at' hh:mm a";
inline constexpr const char* kActiveMinutesName = "Active Minutes";
inline constexpr const char* kRestrictedRowExceptionFormat = "Exception Sender or HealthType is NIL: %@";
inline constexpr const char* kShakeAnimationKey = "shake";

// A delayed callback on the main queue.
class Utils_Delay {
public:
    static void delayCallback(std::function<void()> callback, double totalSeconds);
};

class lmrFieldsViewController : public platform::ui::TableViewController {
public:
    using SwitchRef = std::shared_ptr<platform::ui::Switch>;
    using LabelRef = std::shared_ptr<platform::ui::Label>;
    using ButtonRef = std::shared_ptr<platform::ui::Button>;

    lmrFieldsViewController();
    ~lmrFieldsViewController() override;
    std::string className() const override { return "lmrFieldsViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void populateArrayWithSwitches();
    void setFieldsState();
    platform::health::ObjectType getObjectTypeFor(const SwitchRef& sender) const;
    std::string getFieldNameForHealthObjectType(const platform::health::ObjectType& type) const;
    bool requireWriteRightsForType(const platform::health::ObjectType& type) const;
    void checkForWriteRights(const platform::health::ObjectType& type);
    void fieldsSwitchValueChanged(const SwitchRef& sender);
    void saveSwitchState(const SwitchRef& sender);
    void updateButtonsAt(const SwitchRef& sender);
    void updateButtonsOnCell(const SwitchRef& sender, const platform::health::ObjectType& type);
    void updateRestrictedButtonsOnCell(const SwitchRef& sender, const platform::health::ObjectType& type);
    void updateRowsWithInfoButtons();
    void updateOnlyRestrictedRows();
    void addInfoButtonLeftTo(const SwitchRef& sender);
    ButtonRef createInfoButtonLeftToView(const SwitchRef& sender);
    void removeInfoButtonLeftTo(const SwitchRef& sender);
    static void shakeLayer(platform::ui::Layer& layer);
    void infoButton(platform::ui::Button& sender);
    void displayAlertWithTitle(const std::string& title, const std::string& message, const std::string& buttonTitle,
                               std::function<void()> executionBlock);
    void addObserver();
    void removeObserver();
    void updateFieldsOnView(const platform::Notification& notification);

    // Outlets (the storyboard connects them in loadView).
    SwitchRef stepsSwitch, activeCaloriesSwitch, restingCaloriesSwitch, dietaryCaloriesSwitch, sleepAnalysisSwitch,
        sleepStagesSwitch, distanceSwitch, weightSwitch, bodyFatPercentageSwitch, bodyMassIndexSwitch,
        bodyLeanMassSwitch, restingHeartRateSwitch, flightsClimbedSwitch, activeMinutesSwitch, waterSwitch,
        workoutSwitch;
    LabelRef stepsLastSyncLabel, activeCaloriesLastSyncLabel, restingCaloriesLastSyncLabel,
        dietaryCaloriesLastSyncLabel, sleepAnalysisLastSyncLabel, sleepStagesLastSyncLabel, distanceLastSyncLabel,
        weightLastSyncLabel, bodyFatPercentageLastSyncLabel, bodyMassIndexLastSyncLabel, bodyLeanMassLastSyncLabel,
        restingHeartRateLastSyncLabel, flightsClimbedLastSyncLabel, activeMinutesLastSyncLabel, waterLastSyncLabel,
        workoutLastSyncLabel;

    const std::vector<SwitchRef>& switches() const { return switches_; }
    bool wasAlertPermisionRequiredDisplayed() const { return wasAlertPermisionRequiredDisplayed_; }

private:
    struct Row {
        SwitchRef* toggle;
        LabelRef* label;
        std::string caption;   // what the row shows: its field's shown name
        const char* fieldName; // the field it shows and sets ("" for none)
    };
    std::vector<Row> rows();
    void openPermissionsHelp();

    std::vector<SwitchRef> switches_;
    bool wasAlertPermisionRequiredDisplayed_ = false;
    platform::NotificationCenter::ObserverToken observer_;
};

} // namespace derazidiro
