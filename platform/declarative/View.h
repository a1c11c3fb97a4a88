#pragma once
// Declarative views: a View is an immutable value (shared description) built from primitives
// (text, button, toggle, stacks, list, scroll view, image, picker, menu, date picker, text
// field, text editor, spacer, geometry reader, shapes, navigation view and link) and
// components (types with a body), changed by modifiers that each return a new value.
// A HostingController renders a View into a Node tree, keeps the state of each view identity
// (structural position plus type) between renders, and renders again when that state or an
// observed object changes. Main thread.
#include "platform/declarative/Combine.h"
#include "platform/declarative/State.h"
#include "platform/foundation/Date.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace platform::declarative {

using ui::Color;
using ui::Font;
using ui::FontDesign;
using ui::FontWeight;
using ui::Size;

class View;
class Context;

struct TextRun {
    std::string text;
    std::optional<Font> font;
    std::optional<Color> color;
    bool bold = false;
    bool underline = false;
};

enum class Alignment { center, leading, trailing, top, bottom, topLeading, topTrailing, bottomLeading, bottomTrailing,
                       firstTextBaseline };
enum Edges : unsigned { kTop = 1, kLeading = 2, kBottom = 4, kTrailing = 8, kHorizontal = 10, kVertical = 5, kAll = 15 };
enum class Axis { vertical, horizontal };

inline constexpr double kDefaultPadding = 16; // the platform's standard margin
inline constexpr double kDefaultStackSpacing = 8; // between the children of a stack

struct Shadow {
    Color color;
    double radius = 0, x = 0, y = 0;
};

struct Frame {
    std::optional<double> width, height, minWidth, maxWidth, minHeight, maxHeight;
    Alignment alignment = Alignment::center;
};

struct Stroke {
    Color color;
    double lineWidth = 1;
};

struct AnimationSpec {
    std::string curve = "default";
    double duration = 0.35;
};

// A linear gradient between unit points; empty locations means evenly spaced.
struct Gradient {
    std::vector<Color> colors;
    std::vector<double> locations;
    ui::Point startPoint{0.5, 0};
    ui::Point endPoint{0.5, 1};
};

struct AlertButton {
    std::string label;
    enum class Style { defaultStyle, cancel, destructive } style = Style::defaultStyle;
    std::function<void()> action;
};

struct AlertSpec {
    std::string title;
    std::string message;
    std::vector<AlertButton> buttons;
};

// A button style turns a button's label into what is drawn.
class ButtonStyle {
public:
    virtual ~ButtonStyle() = default;
    virtual View makeBody(const View& label, bool isPressed) const = 0;
};

// A modifier with a body of its own (and state, through the context).
class ViewModifier {
public:
    virtual ~ViewModifier() = default;
    virtual View body(Context& ctx, const View& content) const = 0;
    virtual std::string name() const { return "modifier"; }
};

// A type with a body: the building block of screens.
class Component {
public:
    virtual ~Component() = default;
    virtual View body(Context& ctx) const = 0;
    // The name the screen dump and identities use; defaults to the type name.
    virtual std::string name() const;
};

// A platform view or controller inside declarative content. make*() runs once per identity,
// update*() after every render; the coordinator is made once, with the platform object.
class Representable {
public:
    virtual ~Representable() = default;
    virtual std::shared_ptr<void> makeCoordinator() const { return nullptr; }
    virtual std::shared_ptr<ui::View> makeView(Context&) const { return nullptr; }
    virtual void updateView(ui::View&, Context&) const {}
    virtual std::shared_ptr<ui::ViewController> makeController(Context&) const { return nullptr; }
    virtual void updateController(ui::ViewController&, Context&) const {}
    virtual std::string name() const { return "representable"; }
};

struct SheetSpec {
    Binding<bool> isPresented;
    std::function<View()> content;
    std::function<void()> onDismiss;
};

struct AlertPresentation {
    Binding<bool> isPresented;
    AlertSpec alert;
};

struct Modifiers {
    std::optional<Font> font;
    bool bold = false;
    std::optional<Color> foreground;
    std::optional<Color> background;
    std::shared_ptr<View> backgroundView;
    std::shared_ptr<View> overlayView;
    Alignment overlayAlignment = Alignment::center;
    std::vector<std::pair<unsigned, double>> padding; // edges, points
    std::optional<Frame> frame;
    std::optional<double> opacity;
    std::optional<double> scale;
    std::optional<Shadow> shadow;
    std::optional<double> zIndex;
    std::optional<Stroke> border;
    std::optional<Color> fill;        // shapes
    std::optional<Stroke> stroke;     // shapes
    bool underline = false;
    bool disabled = false;
    std::string disabledBecause; // what the control waits for, while disabled
    std::optional<ui::Size> offset;
    std::optional<AnimationSpec> animation;
    std::string animationValue;
    std::function<void()> onTap;
    std::function<void()> onAppear;
    std::function<void()> onDisappear;
    std::function<void(double)> onMagnify;
    std::function<void()> onMagnifyEnd;
    double magnifyMinimumDelta = 0;
    std::vector<SheetSpec> sheets;
    std::vector<AlertPresentation> alerts;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> environmentObjects;
    std::string identifier;
    std::optional<int> lineLimit;
    std::optional<double> minimumScaleFactor;
    std::optional<ui::TextAlignment> multilineTextAlignment;
    bool labelsHidden = false;
    std::string pickerStyle;
    std::optional<ui::Appearance> colorScheme;
    unsigned ignoresSafeArea = 0;
    std::optional<bool> navigationBarHidden;
    std::string navigationTitle;
    std::vector<View> trailingItems;
    std::shared_ptr<const ButtonStyle> buttonStyle;
    bool resizable = false;
    bool scaledToFit = false;
    // What assistive reading (and the screen text) says of the view: a name for an icon, and
    // whether it is the chosen one among its kind.
    std::string accessibilityLabel;
    bool accessibilitySelected = false;
};

// What a date picker shows and lets a person set.
enum class DatePickerComponents { date, dateAndTime };

struct ViewDesc {
    std::string kind = "empty";
    std::string text;
    std::vector<TextRun> runs;
    std::vector<View> children;
    Alignment alignment = Alignment::center;
    std::optional<double> spacing;
    Axis axis = Axis::vertical;
    bool showsIndicators = true;
    std::function<void()> action;
    Binding<bool> flag;                // toggle; navigation link's isActive
    Binding<std::string> textBinding;  // text field, editor, picker selection
    Binding<platform::Date> dateBinding;
    std::optional<platform::Date> minDate, maxDate;
    DatePickerComponents dateComponents = DatePickerComponents::dateAndTime;
    std::vector<std::string> options;
    std::vector<std::function<void()>> optionActions; // menu items
    std::function<View(ui::Size)> geometry;
    std::function<View()> destination; // navigation link
    std::shared_ptr<const Component> component;
    std::shared_ptr<const ViewModifier> modifier;
    std::shared_ptr<const Representable> representable;
    std::optional<Gradient> gradient;
    std::string imageName;
    std::string bundlePath;
    bool systemImage = false;
    Modifiers mods;
};

class View {
public:
    View();
    explicit View(std::shared_ptr<const ViewDesc> d) : d_(std::move(d)) {}
    const ViewDesc& desc() const { return *d_; }
    const std::string& kind() const { return d_->kind; }

    View font(Font f) const;
    View bold() const;
    View foregroundColor(Color c) const;
    View background(Color c) const;
    View background(const View& v) const;
    View overlay(const View& v, Alignment a = Alignment::center) const;
    View padding(double points = kDefaultPadding) const { return padding(kAll, points); }
    View padding(unsigned edges, double points = kDefaultPadding) const;
    View frame(Frame f) const;
    View frame(double width, double height) const;
    View opacity(double o) const;
    View scaleEffect(double s) const;
    View shadow(Color c, double radius, double x = 0, double y = 0) const;
    View zIndex(double z) const;
    View border(Color c, double width = 1) const;
    View fill(Color c) const;
    View stroke(Color c, double lineWidth = 1) const;
    View underline(bool on = true) const;
    View disabled(bool d) const;
    // Disabled, saying what the control waits for ("a name"); a person trying it reads that.
    View disabled(bool d, std::string because) const;
    View offset(double x, double y) const;
    View animation(AnimationSpec a, std::string value) const;
    View onTapGesture(std::function<void()> f) const;
    View onAppear(std::function<void()> f) const;
    View onDisappear(std::function<void()> f) const;
    View magnificationGesture(std::function<void(double)> onChanged, std::function<void()> onEnded,
                              double minimumScaleDelta = 0.01) const;
    View sheet(Binding<bool> isPresented, std::function<View()> content, std::function<void()> onDismiss = {}) const;
    View alert(Binding<bool> isPresented, AlertSpec spec) const;
    template <class T> View environmentObject(std::shared_ptr<T> object) const {
        return with([&](ViewDesc& d) {
            d.mods.environmentObjects.emplace_back(std::type_index(typeid(T)), std::static_pointer_cast<void>(object));
        });
    }
    View id(std::string identifier) const;
    View lineLimit(int n) const;
    View minimumScaleFactor(double f) const;
    View multilineTextAlignment(ui::TextAlignment a) const;
    View labelsHidden() const;
    View pickerStyle(std::string style) const;
    View colorScheme(ui::Appearance a) const;
    View ignoresSafeArea(unsigned edges = kAll) const;
    View navigationBarHidden(bool hidden) const;
    View navigationTitle(std::string title) const;
    View toolbarTrailing(View item) const;
    View buttonStyle(std::shared_ptr<const ButtonStyle> style) const;
    View resizable() const;
    View scaledToFit() const;
    View accessibilityLabel(std::string label) const;
    View accessibilitySelected(bool selected) const;
    View modifier(std::shared_ptr<const ViewModifier> m) const;

    View with(const std::function<void(ViewDesc&)>& change) const;

private:
    std::shared_ptr<const ViewDesc> d_;
};

// ---- primitives ------------------------------------------------------------------------

View EmptyView();
View Text(std::string text);
View Text(std::vector<TextRun> runs);
View Button(std::string title, std::function<void()> action);
View Button(View label, std::function<void()> action);
View Toggle(std::string label, Binding<bool> isOn);
View Toggle(View label, Binding<bool> isOn);
View VStack(std::vector<View> children, Alignment a = Alignment::center, std::optional<double> spacing = {});
View HStack(std::vector<View> children, Alignment a = Alignment::center, std::optional<double> spacing = {});
View ZStack(std::vector<View> children, Alignment a = Alignment::center);
View Group(std::vector<View> children);
View List(std::vector<View> rows);
View ScrollView(View content, Axis axis = Axis::vertical, bool showsIndicators = true);
View Spacer();
View Image(std::string name, std::string bundlePath);
View SystemImage(std::string symbol);
View Picker(std::string label, Binding<std::string> selection, std::vector<std::string> options);
View Menu(View label, std::vector<std::pair<std::string, std::function<void()>>> items);
View DatePicker(std::string label, Binding<platform::Date> date, std::optional<platform::Date> maximum = {},
                std::optional<platform::Date> minimum = {},
                DatePickerComponents components = DatePickerComponents::dateAndTime);
View TextField(std::string placeholder, Binding<std::string> text);
View TextEditor(Binding<std::string> text);
View GeometryReader(std::function<View(ui::Size)> content);
View Rectangle();
View Capsule();
View RoundedRectangle(double cornerRadius);
View LinearGradient(Gradient g);
View NavigationView(View content);
View NavigationLink(Binding<bool> isActive, std::function<View()> destination, View label);
View Represent(std::shared_ptr<const Representable> r);

inline View make(std::shared_ptr<const Component> c) {
    auto d = std::make_shared<ViewDesc>();
    d->kind = "component";
    d->component = std::move(c);
    return View(d);
}
template <class C, class... A> View make(A&&... args) {
    return make(std::shared_ptr<const Component>(std::make_shared<const C>(std::forward<A>(args)...)));
}

// Runs `changes` as one animation (recorded in the UI layer's animation log).
void withAnimation(AnimationSpec a, const std::function<void()>& changes, const std::string& note = {});

// ---- render-time context -----------------------------------------------------------------

class HostingController;
struct RenderPass;

class Context {
public:
    // State kept for this view identity; `initial` is used on the first render only.
    template <class T> State<T> state(const std::string& key, T initial) {
        auto box = slot(key + "|" + typeid(T).name(), [&] { return std::make_shared<StateBox<T>>(std::move(initial)); },
                        true);
        return State<T>(std::static_pointer_cast<StateBox<T>>(box));
    }
    // The environment object of type T installed above this view; null when none is.
    template <class T> std::shared_ptr<T> environmentObject() const {
        auto it = environment_.find(std::type_index(typeid(T)));
        return it == environment_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }
    // Renders again whenever the object announces a change.
    void observe(const std::shared_ptr<ObservableObject>& object);
    // Runs `f` after this render when `value` differs from the value at the previous render.
    template <class T> void onChange(const std::string& key, const T& value, std::function<void(const T&)> f) {
        bool first = false;
        auto box = std::static_pointer_cast<StateBox<T>>(slot(
            "onChange:" + key + "|" + typeid(T).name(),
            [&] {
                first = true;
                return std::make_shared<StateBox<T>>(value);
            },
            false));
        if (!first && !(box->value == value)) {
            box->value = value;
            afterRender([f, value] { f(value); });
        }
    }
    // An object made once for this identity (coordinators, helpers).
    template <class T> std::shared_ptr<T> persistent(const std::string& key, const std::function<std::shared_ptr<T>()>& make) {
        auto box = std::static_pointer_cast<StateBox<std::shared_ptr<T>>>(slot(
            "object:" + key + "|" + typeid(T).name(),
            [&] { return std::make_shared<StateBox<std::shared_ptr<T>>>(make()); }, false));
        return box->value;
    }
    // The coordinator of the representable being made or updated.
    template <class T> std::shared_ptr<T> coordinator() const { return std::static_pointer_cast<T>(coordinator_); }
    ui::Size size() const { return size_; }
    std::weak_ptr<HostingController> host() const;
    void afterRender(std::function<void()> f);

private:
    friend struct RenderPass;
    std::shared_ptr<StateBoxBase> slot(const std::string& key, const std::function<std::shared_ptr<StateBoxBase>()>& make,
                                       bool rendersOnWrite);
    RenderPass* pass_ = nullptr;
    std::string path_;
    std::map<std::type_index, std::shared_ptr<void>> environment_;
    std::shared_ptr<void> coordinator_;
    ui::Size size_;
};

// ---- rendered tree ------------------------------------------------------------------------

struct Node {
    std::string kind;
    std::string text;
    std::vector<TextRun> runs;
    std::string path;
    Modifiers mods;
    Font font = Font::system(17);          // effective (inherited) font
    std::optional<Color> foreground;       // effective text colour
    bool disabled = false;                 // effective
    double opacity = 1;                    // effective (product of the ancestors')
    ui::Size size;                         // the size proposed to it
    std::vector<std::shared_ptr<Node>> children;
    std::shared_ptr<Node> label;           // a styled button's label, as written
    std::function<void()> action;
    Binding<bool> flag;
    Binding<std::string> textBinding;
    Binding<platform::Date> dateBinding;
    std::optional<platform::Date> minDate, maxDate;
    bool dateWithTime = true;
    std::vector<std::string> options;
    std::function<void(const std::string&)> choose;
    std::shared_ptr<ui::View> uiView;
    std::shared_ptr<ui::ViewController> uiController;
    ui::ImageRef image;
    std::optional<Gradient> gradient;
    std::function<View()> destination; // navigation link
    std::string name; // component or representable name

    // All text below this node, joined (a button's caption), symbols' names included.
    std::string allText() const;
    // The text a person reads below this node, joined: pictures and symbols left out.
    std::string visibleText() const;
    // The first system symbol below this node (a button's icon), or empty.
    std::string firstSymbol() const;
    // Depth first: the first node whose kind matches (any kind when empty) and whose
    // text equals `text` (any text when empty).
    const Node* find(const std::string& kind, const std::string& text = {}) const;
    void findAll(const std::string& kind, std::vector<const Node*>& out) const;
    // What a person sees and can operate.
    void collectElements(ui::Elements& out, int depth) const;
};

} // namespace platform::declarative
