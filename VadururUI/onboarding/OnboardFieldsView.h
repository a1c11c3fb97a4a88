#pragma once
// The fields page: one switch per offered field, bound to the shared OnboardField, and
// "Continue" to the next page; the logo footer only on pages taller than 400 points. Tells
// the delegate each time it is shown. Reads the Onboarding model from the environment.
// Main thread.
#include "VadururUI/onboarding/OnboardConfiguration.h"
#include "platform/declarative/View.h"

namespace derazidiro {

inline constexpr const char* kContinueTitle = "Continue";

class OnboardFieldsView : public decl::Component {
public:
    decl::View body(decl::Context& ctx) const override;
};

// A switch named by the field (verbatim), redrawn when the field changes.
class OnboardFieldRow : public decl::Component {
public:
    explicit OnboardFieldRow(std::shared_ptr<OnboardField> field) : field(std::move(field)) {}
    decl::View body(decl::Context& ctx) const override;
    std::shared_ptr<OnboardField> field;
};

} // namespace derazidiro
