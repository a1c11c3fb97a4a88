/*
 * Drives the app's custom views through the UI fixture and checks the layers, subviews and
 * animations they leave behind: the gradient and rounded buttons, the layer border-colour
 * accessor, and the image-view helpers for circles, shadows, blur and rotation. ButtonsTest puts a
 * fresh root view controller in the fixture's window, so any view added to it is laid out and
 * drawn whenever driver.settle runs. Some tests call updateGradient or layoutSubviews directly
 * instead, which shows those effects need no window. The gradients helper picks the GradientLayer
 * sublayers out of a layer in order, so a test can count them and check which one is at the front.
 */
#include "app/views/GradientButton.h"
#include "app/views/ImageViewExtension.h"
#include "app/views/LayerXibConfiguration.h"
#include "app/views/RoundedButton.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Font.h"
#include "tests/platform/ui/Fixture.h"

using namespace derazidiro;
using namespace platform::ui;

namespace {
class ButtonsTest : public UITest {
protected:
    // FontManager is reset so no custom font is registered, which is why the label font checked
    // later is the system font. The root controller must be in the window before views are added
    // to it, or settle would not lay them out.
    void SetUp() override {
        UITest::SetUp();
        FontManager::reset();
        root = std::make_shared<ViewController>();
        window->setRootViewController(root);
    }
    void TearDown() override {
        // One test installs a capture lambda that holds a reference to a local vector. Clearing
        // the capture here keeps later logging from writing into that destroyed vector.
        platform::Log::setCapture({});
        UITest::TearDown();
    }
    std::shared_ptr<ViewController> root;
};

// Returns the GradientLayer sublayers in sublayer order and skips every other kind of layer.
// Counting the result shows whether layout replaced the gradient or stacked a new one on top.
std::vector<std::shared_ptr<GradientLayer>> gradients(const Layer& l) {
    std::vector<std::shared_ptr<GradientLayer>> out;
    for (const auto& s : l.sublayers())
        if (auto g = std::dynamic_pointer_cast<GradientLayer>(s)) out.push_back(g);
    return out;
}
} // namespace

// Three settles and an explicit setNeedsLayout give the button several layout passes. The count of
// one afterwards shows that each pass swaps the old gradient for a new one rather than adding
// another.
TEST_F(ButtonsTest, GradientButtonHoldsOneGradientRebuiltAtEachLayout) {
    auto b = std::make_shared<GradientButton>();
    b->setFrame(Rect(0, 0, 300, 60));
    b->setGrandientOne(Color::rgb8(255, 0, 0));
    b->setGrandientTwo(Color::rgb8(0, 255, 0));
    b->setGrandientThree(Color::rgb8(0, 0, 255));
    b->setCornerRadius(12);
    b->setLeftText("Sync");
    b->setRightText("Now");
    root->view()->addSubview(b);
    driver.settle();
    driver.settle();
    b->setNeedsLayout();
    driver.settle();

    auto list = gradients(b->layer());
    ASSERT_EQ(list.size(), 1u);
    // The gradient must be the first sublayer so that the labels, added as subviews later, are
    // drawn above it.
    EXPECT_EQ(b->layer().sublayers().front(), list[0]);
    EXPECT_EQ(list[0]->colors, (std::vector<Color>{Color::rgb8(255, 0, 0), Color::rgb8(0, 255, 0), Color::rgb8(0, 0, 255)}));
    // A start of (0, 0.5) and an end of (1, 0.5) run the colours left to right along the vertical
    // middle.
    EXPECT_EQ(list[0]->startPoint, (Point{0, 0.5}));
    EXPECT_EQ(list[0]->endPoint, (Point{1, 0.5}));
    EXPECT_EQ(list[0]->cornerRadius, 12);
    EXPECT_EQ(list[0]->frame, Rect(0, 0, 300, 60));
    // The background is cleared so the gradient is not covered by a solid fill.
    EXPECT_EQ(b->backgroundColor(), Color::clear());

    b->setCornerRadius(4);
    b->setGrandientTwo(Color::white()); // rebuilt at once
    EXPECT_EQ(gradients(b->layer())[0]->colors[1], Color::white());
    // The corner radius, unlike the colours, only reaches the gradient on the next layout, so the
    // check for 4 comes after settle.
    driver.settle();
    ASSERT_EQ(gradients(b->layer()).size(), 1u);
    EXPECT_EQ(gradients(b->layer())[0]->cornerRadius, 4);
    EXPECT_EQ(b->layer().sublayers().front(), gradients(b->layer())[0]);

    // The labels are made once, by the first drawing, and kept.
    auto left = std::dynamic_pointer_cast<Label>(b->viewWithTag(GradientButton::kLeftLabelTag));
    auto right = std::dynamic_pointer_cast<Label>(b->viewWithTag(GradientButton::kRightLabelTag));
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->text, "Sync");
    EXPECT_EQ(right->textAlignment, TextAlignment::right);
    // The label is inset by 20 on each side of the 300-wide button: 300 − 2 × 20 = 260 wide, at
    // the full height of 60.
    EXPECT_EQ(left->frame(), Rect(20, 0, 260, 60));
    EXPECT_EQ(left->font, Font::system(17)); // no Quicksand registered: the platform default
    // A new text and a redraw do not touch the existing label, and the count of two subviews shows
    // that redrawing adds no more labels.
    b->setLeftText("Later");
    b->setNeedsDisplay();
    driver.settle();
    EXPECT_EQ(left->text, "Sync");
    EXPECT_EQ(b->subviews().size(), 2u);
}

// updateGradient is called on a button that has no frame and no window, so the shadow settings do
// not depend on layout.
TEST_F(ButtonsTest, GradientButtonShadowOnThenOff) {
    auto b = std::make_shared<GradientButton>();
    b->setDropShadow(true);
    b->updateGradient();
    auto& l = b->layer();
    // The alpha is a float constant widened to double, so the comparison matches the float the
    // button stores.
    EXPECT_EQ(l.shadowColor, Color::black(static_cast<double>(0.3f)));
    EXPECT_EQ(l.shadowOffset, (Size{3, 6}));
    EXPECT_EQ(l.shadowOpacity, 1.0);
    EXPECT_EQ(l.shadowRadius, 3);
    // masksToBounds stays false because clipping to the bounds would cut off a shadow drawn
    // outside them.
    EXPECT_FALSE(l.masksToBounds);
    // Turning the shadow off only makes the colour fully transparent. The offset, opacity and
    // radius stay as they were.
    b->setDropShadow(false);
    b->layoutSubviews();
    EXPECT_EQ(l.shadowColor, Color::black(0));
    EXPECT_EQ(l.shadowOffset, (Size{3, 6}));
    EXPECT_EQ(l.shadowOpacity, 1.0);
    EXPECT_EQ(l.shadowRadius, 3);
}

TEST_F(ButtonsTest, GradientButtonTapsLikeAnyButton) {
    auto b = std::make_shared<GradientButton>();
    b->setFrame(Rect(0, 0, 200, 50));
    b->setLeftText("Log In");
    int taps = 0;
    b->addAction(kTouchUpInside, [&](Control&) { ++taps; });
    root->view()->addSubview(b);
    // The driver finds the button by its accessibilityLabel, so the label has to be set before the
    // tap.
    b->accessibilityLabel = "Log In";
    EXPECT_TRUE(driver.tap("Log In"));
    EXPECT_EQ(taps, 1);
}

// Only the top-left and bottom-right flags are set here, and the mask path is expected to round
// exactly those two corners.
TEST_F(ButtonsTest, RoundedButtonRoundsEveryCornerEverSet) {
    auto b = std::make_shared<RoundedButton>();
    b->setFrame(Rect(0, 0, 100, 40));
    b->setTopLeft(true);
    b->setBottomRigth(true);
    b->setCornerRadius(8);
    b->setFillColor(Color::rgb8(1, 2, 3));
    b->setIndex(7);
    root->view()->addSubview(b);
    driver.settle();
    // The corners come from a ShapeLayer mask, and that mask is given the full bounds as its
    // frame.
    auto mask = std::dynamic_pointer_cast<ShapeLayer>(b->layer().mask);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->path, (RoundedRectPath{Rect(0, 0, 100, 40), kCornerTopLeft | kCornerBottomRight, Size{8, 18}}));
    EXPECT_EQ(mask->frame, Rect(0, 0, 100, 40));
    EXPECT_EQ(b->backgroundColor(), Color::rgb8(1, 2, 3));

    b->setTopRigth(false); // still added
    b->setNeedsDisplay();
    driver.settle();
    // Each redraw builds a new mask layer instead of editing the old one, hence the pointer
    // inequality.
    auto again = std::dynamic_pointer_cast<ShapeLayer>(b->layer().mask);
    EXPECT_NE(again, mask);
    EXPECT_EQ(again->path->corners, unsigned(kCornerTopLeft | kCornerTopRight | kCornerBottomRight));
    // The getter follows the last value set, while the corner set that was drawn still holds
    // top-right.
    EXPECT_FALSE(b->topRigth());
}

TEST_F(ButtonsTest, BorderUIColorIsAViewOfTheBorderColour) {
    Layer l;
    // The accessor reads as false while no border colour is set. After a set it returns the
    // layer's borderColor.
    EXPECT_FALSE(borderUIColor(l));
    setBorderUIColor(l, Color::rgb8(8, 21, 99));
    EXPECT_EQ(l.borderColor, Color::rgb8(8, 21, 99));
    EXPECT_EQ(borderUIColor(l), Color::rgb8(8, 21, 99));
}

// The circle radius is half the width, not the height: 80 wide gives 40, and after the resize 50
// wide gives 25. The height of 120 plays no part.
TEST_F(ButtonsTest, CircleImageViewIsRoundedAfterEachLayout) {
    auto v = std::make_shared<ImageView>(Rect(0, 0, 80, 120));
    root->view()->addSubview(v);
    imageview::setCircle(*v, true);
    // setCircle applies the radius at once, before any layout, and later layout passes apply it
    // again at the new width.
    EXPECT_EQ(v->layer().cornerRadius, 40);
    EXPECT_TRUE(v->layer().masksToBounds);
    v->setFrame(Rect(0, 0, 50, 120));
    driver.settle();
    EXPECT_EQ(v->layer().cornerRadius, 25);
    // Circle mode is switched off first so that the next layout keeps the explicit radius.
    imageview::setCircle(*v, false);
    imageview::setCornerRadius(*v, 6.3);
    // The radius is kept as a float, so 6.3 comes back as the float nearest 6.3 widened to double.
    EXPECT_DOUBLE_EQ(imageview::cornerRadius(*v), static_cast<double>(6.3f));
    v->setNeedsLayout();
    driver.settle();
    EXPECT_DOUBLE_EQ(v->layer().cornerRadius, static_cast<double>(6.3f));
}

// Every log line is captured so the test can check that a view without a superview gives exactly
// one warning and no container.
TEST_F(ButtonsTest, ShadowContainerNeedsAParentAndIsMadeOnce) {
    std::vector<std::string> logged;
    platform::Log::setCapture([&](const std::string& m) { logged.push_back(m); });
    auto loose = std::make_shared<ImageView>(Rect(0, 0, 40, 40));
    imageview::setShadowColor(*loose, Color::black());
    imageview::setShadowRadius(*loose, 4);
    EXPECT_EQ(imageview::shadowContainer(*loose), nullptr);
    EXPECT_EQ(logged, (std::vector<std::string>{imageview::kNoParentWarning}));

    auto parent = std::make_shared<View>(Rect(0, 0, 200, 200));
    auto other = std::make_shared<View>();
    parent->addSubview(other);
    auto v = std::make_shared<ImageView>(Rect(10, 20, 40, 40));
    parent->addSubview(v);
    imageview::setShadowXOffset(*v, 2);
    imageview::setShadowYOffset(*v, 3);
    imageview::setShadowColor(*v, Color::black(0.5));
    // A colour alone is not enough to make the container; it is made only once a shadow radius is
    // set as well.
    EXPECT_EQ(imageview::shadowContainer(*v), nullptr); // no radius yet
    imageview::setShadowRadius(*v, 4);
    auto container = imageview::shadowContainer(*v);
    ASSERT_TRUE(container);
    // The container is inserted at the front of the parent's subviews, behind the sibling added
    // before it, so it sits under the image.
    EXPECT_EQ(parent->subviews().front(), container);
    EXPECT_EQ(container->frame(), v->frame());
    EXPECT_EQ(container->layer().shadowOffset, (Size{2, 3}));
    EXPECT_EQ(container->layer().shadowRadius, 4);
    EXPECT_EQ(container->layer().shadowOpacity, 1.0);
    // Touches are not taken by the container, so they pass through to the views beneath it.
    EXPECT_FALSE(container->userInteractionEnabled);
    EXPECT_EQ(parent->constraints().size(), 4u);
    // Later shadow setters update the same container, and the loop below shows that the parent
    // holds it only once.
    imageview::setShadowRadius(*v, 6);
    imageview::setShadowColor(*v, Color::redColor());
    EXPECT_EQ(imageview::shadowContainer(*v), container);
    EXPECT_EQ(container->layer().shadowRadius, 6);
    EXPECT_EQ(container->layer().shadowColor, Color::redColor());
    std::size_t containers = 0;
    for (auto& s : parent->subviews()) containers += s == container;
    EXPECT_EQ(containers, 1u);
}

TEST_F(ButtonsTest, BlurAlphaIsClampedAndStylesMap) {
    auto v = std::make_shared<ImageView>(Rect(0, 0, 40, 40));
    // Alpha is clamped into 0…1, so 1.7 becomes 1 and −3 becomes 0. Setting it also creates the
    // effect view, whose default style is "regular".
    imageview::setBlurAlpha(*v, 1.7);
    EXPECT_EQ(imageview::blurAlpha(*v), 1);
    ASSERT_TRUE(imageview::effectView(*v));
    EXPECT_EQ(imageview::effectView(*v)->alpha, 1);
    EXPECT_EQ(imageview::effectView(*v)->blurStyle, "regular");
    imageview::setBlurAlpha(*v, -3);
    EXPECT_EQ(imageview::effectView(*v)->alpha, 0);

    struct Case {
        const char* style;
        const char* mapped;
    };
    // Styles that are not recognised, such as "sepia", map to "regular". Each style change reuses
    // the one overlay rather than adding another.
    for (const Case c : {Case{"extraLight", "extraLight"}, Case{"dark", "dark"}, Case{"prominent", "prominent"},
                         Case{"sepia", "regular"}}) {
        imageview::setBlurStyle(*v, c.style);
        EXPECT_EQ(imageview::getBlurEffectStyle(*v), c.mapped);
        EXPECT_EQ(imageview::effectView(*v)->blurStyle, c.mapped);
    }
    std::size_t overlays = 0;
    for (auto& s : v->subviews()) overlays += std::dynamic_pointer_cast<VisualEffectView>(s) != nullptr;
    EXPECT_EQ(overlays, 1u);
    // changeBlurEffectStyle passes "light" straight through to the effect view.
    imageview::changeBlurEffectStyle(*v, "light");
    EXPECT_EQ(imageview::effectView(*v)->blurStyle, "light");
}

TEST_F(ButtonsTest, RotationIsAnEndlessCumulativeAnimation) {
    auto v = std::make_shared<ImageView>();
    // The rotation is stored under a fixed key, which is how rotating and stopRotate find it
    // again.
    imageview::startRotate(*v, 1.5, false);
    auto spin = v->layer().animationForKey(imageview::kRotationAnimationKey);
    ASSERT_TRUE(spin);
    EXPECT_EQ(spin->keyPath, "transform.rotation.z");
    // The target is one full turn of −2π radians. Being cumulative, each repeat starts where the
    // last one ended, and a repeat count of float max keeps it going with no end.
    EXPECT_NEAR(spin->toValue, -2 * 3.14159265, 1e-6);
    EXPECT_EQ(spin->repeatCount, std::numeric_limits<float>::max());
    EXPECT_TRUE(spin->cumulative);
    EXPECT_TRUE(imageview::rotating(*v));
    imageview::stopRotate(*v);
    EXPECT_FALSE(v->layer().animationForKey(imageview::kRotationAnimationKey));
    EXPECT_FALSE(imageview::rotating(*v));
}
