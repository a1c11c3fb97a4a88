/*
 * Builds view descriptions and reads back rendered nodes. Every modifier copies the ViewDesc,
 * changes the copy and wraps it in a new View, so a View already built keeps its values when
 * another is derived from it. Each primitive makes a desc with a kind string and fills the fields
 * that kind uses; Node's methods and the host compare against these same strings, so a kind
 * renamed here must be renamed there too. The Node half gathers text, finds nodes, and turns the
 * tree into ui::Elements whose actions write through the nodes' bindings, and only when the node
 * is enabled.
 */
#include "platform/declarative/View.h"

#include "platform/ui/Animation.h"
#include "platform/ui/ScreenText.h"

#include <cxxabi.h>

#include <algorithm>
#include <sstream>
#include <cstdlib>

namespace platform::declarative {

namespace {
// Every desc starts here with only its kind set; all other fields keep their defaults until the
// builder fills them.
std::shared_ptr<ViewDesc> makeDesc(std::string kind) {
    auto d = std::make_shared<ViewDesc>();
    d->kind = std::move(kind);
    return d;
}

// __cxa_demangle returns a malloc'd buffer (or null) and sets status 0 on success; on failure the
// raw mangled name is used. Everything up to the last "::" is dropped, so "app::Settings" gives
// "Settings".
std::string demangle(const char* name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string s = status == 0 && out ? out : name;
    // free is given either the buffer or null, and both are allowed.
    std::free(out);
    auto colon = s.rfind("::");
    return colon == std::string::npos ? s : s.substr(colon + 2);
}
} // namespace

// typeid on *this reports the dynamic type, so a subclass calling this gets its own name, not
// Component's.
std::string Component::name() const { return demangle(typeid(*this).name()); }

// A default View is kind "empty"; EmptyView returns exactly this.
View::View() : d_(makeDesc("empty")) {}

// The copy is made before change runs, so Views that shared the old desc keep seeing it unchanged.
// The lambdas below capture by reference; that holds because change runs before with returns.
View View::with(const std::function<void(ViewDesc&)>& change) const {
    auto copy = std::make_shared<ViewDesc>(*d_);
    change(*copy);
    return View(copy);
}

View View::font(Font f) const { return with([&](ViewDesc& d) { d.mods.font = f; }); }
View View::bold() const { return with([](ViewDesc& d) { d.mods.bold = true; }); }
View View::foregroundColor(Color c) const { return with([&](ViewDesc& d) { d.mods.foreground = c; }); }
View View::background(Color c) const { return with([&](ViewDesc& d) { d.mods.background = c; }); }
View View::background(const View& v) const {
    return with([&](ViewDesc& d) { d.mods.backgroundView = std::make_shared<View>(v); });
}
View View::overlay(const View& v, Alignment a) const {
    return with([&](ViewDesc& d) {
        d.mods.overlayView = std::make_shared<View>(v);
        d.mods.overlayAlignment = a;
    });
}
// Appends rather than replaces, so padding(8).padding(4) keeps both entries in order.
View View::padding(unsigned edges, double points) const {
    return with([&](ViewDesc& d) { d.mods.padding.emplace_back(edges, points); });
}
View View::frame(Frame f) const { return with([&](ViewDesc& d) { d.mods.frame = f; }); }
View View::frame(double width, double height) const {
    Frame f;
    f.width = width;
    f.height = height;
    return frame(f);
}
View View::opacity(double o) const { return with([&](ViewDesc& d) { d.mods.opacity = o; }); }
View View::scaleEffect(double s) const { return with([&](ViewDesc& d) { d.mods.scale = s; }); }
View View::shadow(Color c, double radius, double x, double y) const {
    return with([&](ViewDesc& d) { d.mods.shadow = Shadow{c, radius, x, y}; });
}
View View::zIndex(double z) const { return with([&](ViewDesc& d) { d.mods.zIndex = z; }); }
View View::border(Color c, double width) const { return with([&](ViewDesc& d) { d.mods.border = Stroke{c, width}; }); }
View View::fill(Color c) const { return with([&](ViewDesc& d) { d.mods.fill = c; }); }
View View::stroke(Color c, double w) const { return with([&](ViewDesc& d) { d.mods.stroke = Stroke{c, w}; }); }
View View::underline(bool on) const { return with([&](ViewDesc& d) { d.mods.underline = on; }); }
// ORs with what is already set: v.disabled(true).disabled(false) stays disabled, since a later
// call can only add to an earlier one.
View View::disabled(bool v) const { return with([&](ViewDesc& d) { d.mods.disabled = d.mods.disabled || v; }); }
// The reason is recorded only when v is true, and a later disabled(true, reason) overwrites an
// earlier reason.
View View::disabled(bool v, std::string because) const {
    return with([&](ViewDesc& d) {
        d.mods.disabled = d.mods.disabled || v;
        if (v) d.mods.disabledBecause = std::move(because);
    });
}
View View::offset(double x, double y) const { return with([&](ViewDesc& d) { d.mods.offset = ui::Size{x, y}; }); }
View View::animation(AnimationSpec a, std::string value) const {
    return with([&](ViewDesc& d) {
        d.mods.animation = a;
        d.mods.animationValue = value;
    });
}
View View::onTapGesture(std::function<void()> f) const { return with([&](ViewDesc& d) { d.mods.onTap = f; }); }
View View::onAppear(std::function<void()> f) const { return with([&](ViewDesc& d) { d.mods.onAppear = f; }); }
View View::onDisappear(std::function<void()> f) const { return with([&](ViewDesc& d) { d.mods.onDisappear = f; }); }
View View::magnificationGesture(std::function<void(double)> changed, std::function<void()> ended, double minDelta) const {
    return with([&](ViewDesc& d) {
        d.mods.onMagnify = changed;
        d.mods.onMagnifyEnd = ended;
        d.mods.magnifyMinimumDelta = minDelta;
    });
}
// Sheets and alerts accumulate, so one view may carry several, each with its own binding.
View View::sheet(Binding<bool> isPresented, std::function<View()> content, std::function<void()> onDismiss) const {
    return with([&](ViewDesc& d) { d.mods.sheets.push_back(SheetSpec{isPresented, content, onDismiss}); });
}
View View::alert(Binding<bool> isPresented, AlertSpec spec) const {
    return with([&](ViewDesc& d) { d.mods.alerts.push_back(AlertPresentation{isPresented, spec}); });
}
View View::id(std::string identifier) const { return with([&](ViewDesc& d) { d.mods.identifier = identifier; }); }
View View::lineLimit(int n) const { return with([&](ViewDesc& d) { d.mods.lineLimit = n; }); }
View View::minimumScaleFactor(double f) const { return with([&](ViewDesc& d) { d.mods.minimumScaleFactor = f; }); }
View View::multilineTextAlignment(ui::TextAlignment a) const {
    return with([&](ViewDesc& d) { d.mods.multilineTextAlignment = a; });
}
View View::labelsHidden() const { return with([](ViewDesc& d) { d.mods.labelsHidden = true; }); }
View View::pickerStyle(std::string s) const { return with([&](ViewDesc& d) { d.mods.pickerStyle = s; }); }
View View::colorScheme(ui::Appearance a) const { return with([&](ViewDesc& d) { d.mods.colorScheme = a; }); }
// Edge bits are ORed, so two calls with different edges add up instead of the second winning.
View View::ignoresSafeArea(unsigned edges) const { return with([&](ViewDesc& d) { d.mods.ignoresSafeArea |= edges; }); }
View View::navigationBarHidden(bool h) const { return with([&](ViewDesc& d) { d.mods.navigationBarHidden = h; }); }
View View::navigationTitle(std::string t) const { return with([&](ViewDesc& d) { d.mods.navigationTitle = t; }); }
// Each call appends one trailing item; items keep call order.
View View::toolbarTrailing(View item) const { return with([&](ViewDesc& d) { d.mods.trailingItems.push_back(item); }); }
View View::buttonStyle(std::shared_ptr<const ButtonStyle> s) const {
    return with([&](ViewDesc& d) { d.mods.buttonStyle = s; });
}
View View::resizable() const { return with([](ViewDesc& d) { d.mods.resizable = true; }); }
View View::scaledToFit() const { return with([](ViewDesc& d) { d.mods.scaledToFit = true; }); }
View View::accessibilityLabel(std::string label) const {
    return with([&](ViewDesc& d) { d.mods.accessibilityLabel = label; });
}
View View::accessibilitySelected(bool selected) const {
    return with([&](ViewDesc& d) { d.mods.accessibilitySelected = selected; });
}
// Unlike the other modifiers this does not copy: it makes a "modifier" node with this view as its
// only child. Modifiers applied before stay on the child; modifiers applied after land on the
// wrapper.
View View::modifier(std::shared_ptr<const ViewModifier> m) const {
    auto d = makeDesc("modifier");
    d->modifier = std::move(m);
    d->children = {*this};
    return View(d);
}

// ---- primitives ------------------------------------------------------------------------

View EmptyView() { return View(); }

View Text(std::string text) {
    auto d = makeDesc("text");
    d->text = std::move(text);
    return View(d);
}

// The runs are joined with no separator into text, so find and allText see one plain string: runs
// "Hello, " and "world" give "Hello, world".
View Text(std::vector<TextRun> runs) {
    auto d = makeDesc("text");
    for (const auto& r : runs) d->text += r.text;
    d->runs = std::move(runs);
    return View(d);
}

// The title becomes a Text child, so a button's caption is always a child view.
View Button(std::string title, std::function<void()> action) { return Button(Text(std::move(title)), std::move(action)); }

View Button(View label, std::function<void()> action) {
    auto d = makeDesc("button");
    d->children = {std::move(label)};
    d->action = std::move(action);
    return View(d);
}

View Toggle(std::string label, Binding<bool> isOn) { return Toggle(Text(std::move(label)), std::move(isOn)); }

View Toggle(View label, Binding<bool> isOn) {
    auto d = makeDesc("toggle");
    d->children = {std::move(label)};
    d->flag = std::move(isOn);
    return View(d);
}

namespace {
// Shared by all stack-like kinds; spacing stays empty unless a caller passes one, and ZStack,
// Group and List never do.
View stack(const char* kind, std::vector<View> children, Alignment a, std::optional<double> spacing) {
    auto d = makeDesc(kind);
    d->children = std::move(children);
    d->alignment = a;
    d->spacing = spacing;
    return View(d);
}
} // namespace

View VStack(std::vector<View> c, Alignment a, std::optional<double> s) { return stack("vstack", std::move(c), a, s); }
View HStack(std::vector<View> c, Alignment a, std::optional<double> s) { return stack("hstack", std::move(c), a, s); }
View ZStack(std::vector<View> c, Alignment a) { return stack("zstack", std::move(c), a, {}); }
View Group(std::vector<View> c) { return stack("group", std::move(c), Alignment::center, {}); }
// A list is a stack of kind "list" with leading alignment; its rows are its children.
View List(std::vector<View> rows) { return stack("list", std::move(rows), Alignment::leading, {}); }

View ScrollView(View content, Axis axis, bool showsIndicators) {
    auto d = makeDesc("scroll");
    d->children = {std::move(content)};
    d->axis = axis;
    d->showsIndicators = showsIndicators;
    return View(d);
}

View Spacer() { return View(makeDesc("spacer")); }

View Image(std::string name, std::string bundlePath) {
    auto d = makeDesc("image");
    d->imageName = std::move(name);
    d->bundlePath = std::move(bundlePath);
    return View(d);
}

// Same kind "image" as Image, told apart by the systemImage flag and having no bundle path.
View SystemImage(std::string symbol) {
    auto d = makeDesc("image");
    d->imageName = std::move(symbol);
    d->systemImage = true;
    return View(d);
}

// The label goes into text and the selection into textBinding; the choices are plain strings.
View Picker(std::string label, Binding<std::string> selection, std::vector<std::string> options) {
    auto d = makeDesc("picker");
    d->text = std::move(label);
    d->textBinding = std::move(selection);
    d->options = std::move(options);
    return View(d);
}

// Titles and actions are kept in two parallel vectors, so index i of options belongs with index i
// of optionActions.
View Menu(View label, std::vector<std::pair<std::string, std::function<void()>>> items) {
    auto d = makeDesc("menu");
    d->children = {std::move(label)};
    for (auto& [title, action] : items) {
        d->options.push_back(title);
        d->optionActions.push_back(action);
    }
    return View(d);
}

// The parameters take maximum before minimum; both are optional and stored as given.
View DatePicker(std::string label, Binding<platform::Date> date, std::optional<platform::Date> maximum,
                std::optional<platform::Date> minimum, DatePickerComponents components) {
    auto d = makeDesc("datePicker");
    d->dateComponents = components;
    d->text = std::move(label);
    d->dateBinding = std::move(date);
    d->maxDate = maximum;
    d->minDate = minimum;
    return View(d);
}

View TextField(std::string placeholder, Binding<std::string> text) {
    auto d = makeDesc("textField");
    d->text = std::move(placeholder);
    d->textBinding = std::move(text);
    return View(d);
}

View TextEditor(Binding<std::string> text) {
    auto d = makeDesc("textEditor");
    d->textBinding = std::move(text);
    return View(d);
}

View GeometryReader(std::function<View(ui::Size)> content) {
    auto d = makeDesc("geometry");
    d->geometry = std::move(content);
    return View(d);
}

View Rectangle() { return View(makeDesc("rectangle")); }
View Capsule() { return View(makeDesc("capsule")); }
// The corner radius is kept in the spacing field, which a shape has no other use for.
View RoundedRectangle(double cornerRadius) {
    auto d = makeDesc("roundedRectangle");
    d->spacing = cornerRadius;
    return View(d);
}

View LinearGradient(Gradient g) {
    auto d = makeDesc("gradient");
    d->gradient = std::move(g);
    return View(d);
}

View NavigationView(View content) {
    auto d = makeDesc("navigationView");
    d->children = {std::move(content)};
    return View(d);
}

// flag holds isActive, and destination is a function, so the page is built only when it is asked
// for.
View NavigationLink(Binding<bool> isActive, std::function<View()> destination, View label) {
    auto d = makeDesc("navigationLink");
    d->flag = std::move(isActive);
    d->destination = std::move(destination);
    d->children = {std::move(label)};
    return View(d);
}

View Represent(std::shared_ptr<const Representable> r) {
    auto d = makeDesc("representable");
    d->representable = std::move(r);
    return View(d);
}

// Hands curve, duration and note to ui::animate together with the changes.
void withAnimation(AnimationSpec a, const std::function<void()>& changes, const std::string& note) {
    ui::animate(a.curve, a.duration, changes, note);
}

// ---- Node -------------------------------------------------------------------------------

std::string Node::allText() const {
    // Images count here (their text is the name), pieces are joined by one space and empty ones
    // skipped: a button with a symbol and "Save" gives "<symbol> Save".
    if (kind == "text" || kind == "image") return text;
    std::string s;
    for (const auto& c : children) {
        std::string t = c->allText();
        if (t.empty()) continue;
        if (!s.empty()) s += " ";
        s += t;
    }
    return s;
}

// Like allText but images give nothing, so an icon-and-label button yields just the label.
std::string Node::visibleText() const {
    if (kind == "image") return {};
    if (kind == "text") return text;
    std::string s;
    for (const auto& c : children) {
        std::string t = c->visibleText();
        if (t.empty()) continue;
        if (!s.empty()) s += " ";
        s += t;
    }
    return s;
}

// Depth-first; an image that is not a symbol returns empty, so the search goes on to later
// siblings.
std::string Node::firstSymbol() const {
    if (kind == "image") return image && image->isSymbol() ? text : std::string();
    for (const auto& c : children)
        if (auto s = c->firstSymbol(); !s.empty()) return s;
    return {};
}

const Node* Node::find(const std::string& k, const std::string& t) const {
    // An empty k or t matches anything. A non-text node also matches when its joined allText
    // equals t, so find("button", "Save") finds a button whose label text is "Save".
    if ((k.empty() || kind == k) && (t.empty() || text == t || (kind != "text" && allText() == t))) return this;
    for (const auto& c : children)
        if (auto n = c->find(k, t)) return n;
    // The label subtree is searched only after all children have failed.
    if (label)
        if (auto n = label->find(k, t)) return n;
    return nullptr;
}

// Unlike find, this does not look into label.
void Node::findAll(const std::string& k, std::vector<const Node*>& out) const {
    if (kind == k) out.push_back(this);
    for (const auto& c : children) c->findAll(k, out);
}

void Node::collectElements(ui::Elements& out, int depth) const {
    // A node at opacity 0.01 or less is skipped together with its whole subtree.
    if (opacity <= 0.01) return;
    ui::Element e;
    e.depth = depth;
    e.identifier = mods.identifier;
    e.enabled = !disabled;
    if (disabled) e.disabledBecause = mods.disabledBecause;
    // push copies e, so fields set on e after a push do not reach that element.
    auto push = [&] { out.push_back(e); };
    if (kind == "text" || kind == "image") {
        e.kind = kind;
        e.text = text;
        e.errorColour = kind == "text" && ui::isErrorColour(foreground);
        if (mods.scale && *mods.scale != 1.0) {
            std::ostringstream scaled;
            scaled << "(scaled x" << *mods.scale << ")";
            e.detail = scaled.str();
        }
        // Gestures are offered only while enabled; a disabled text is listed without them.
        if (mods.onTap && !disabled) e.tap = mods.onTap;
        if (mods.onMagnify && !disabled) {
            e.magnify = mods.onMagnify;
            e.magnifyEnd = mods.onMagnifyEnd;
        }
        push();
        return;
    }
    if (kind == "button" || kind == "navigationLink") {
        e.kind = kind == "button" ? "button" : "link";
        // A node with a separate label takes its caption from it; otherwise from its own children.
        const Node& caption = label ? *label : *this;
        e.text = caption.visibleText();
        e.icon = caption.firstSymbol();
        // An accessibility label wins; otherwise an icon-only button is named by ui::symbolAction
        // of its symbol.
        if (!mods.accessibilityLabel.empty())
            e.text = mods.accessibilityLabel;
        else if (e.text.empty() && !e.icon.empty())
            e.text = ui::symbolAction(e.icon);
        e.selected = mods.accessibilitySelected;
        if (!disabled && action) e.tap = action;
        push();
        return;
    }
    if (kind == "toggle") {
        e.kind = "switch";
        e.text = visibleText();
        e.on = flag.get();
        if (!disabled) {
            // The binding is copied into the closure so the element works after this node is gone.
            auto b = flag;
            e.setOn = [b](bool v) { b.set(v); };
        }
        push();
        return;
    }
    if (kind == "textField" || kind == "textEditor") {
        e.kind = kind == "textField" ? "field" : "editor";
        e.text = textBinding.get();
        if (kind == "textField") {
            // A field with no identifier is identified by its placeholder, so tests can reach it
            // by that text.
            if (e.identifier.empty()) e.identifier = text;
            if (e.text.empty()) e.detail = "placeholder " + ui::quotedScreenText(text);
        }
        if (!disabled) {
            auto b = textBinding;
            e.type = [b](const std::string& s) { b.set(s); };
        }
        push();
        return;
    }
    if (kind == "picker" || kind == "menu") {
        e.kind = kind;
        e.text = kind == "picker" ? text : visibleText();
        if (kind == "menu") e.icon = firstSymbol();
        if (kind == "picker") e.detail = "= " + ui::quotedScreenText(textBinding.get());
        // A person sees the choices when the menu opens; the screen text has no opening.
        if (!options.empty()) {
            std::string list;
            for (const auto& option : options) list += (list.empty() ? "" : ", ") + ui::quotedScreenText(option);
            // A picker's detail ends up as "= <current> options <a>, <b>", each value quoted; a
            // menu's detail is just the options part.
            e.detail += (e.detail.empty() ? "" : " ") + ("options " + list);
        }
        e.options = options;
        if (!disabled) e.choose = choose;
        push();
        return;
    }
    if (kind == "datePicker") {
        e.kind = "datePicker";
        e.text = text;
        e.date = dateBinding.get();
        e.dateWithTime = dateWithTime;
        e.earliest = minDate;
        e.latest = maxDate;
        if (!disabled) {
            auto b = dateBinding;
            auto lo = minDate, hi = maxDate;
            // The date is first clamped to the maximum and then to the minimum, so when minimum is
            // after maximum the minimum wins.
            e.pickDate = [b, lo, hi](platform::Date d) {
                if (hi && d > *hi) d = *hi;
                if (lo && d < *lo) d = *lo;
                b.set(d);
            };
        }
        push();
        return;
    }
    if (kind == "representable") {
        // A representable adds no element of its own; its controller, or else its view, supplies
        // them.
        if (uiController)
            uiController->collectElements(out, depth);
        else if (uiView)
            uiView->collectElements(out, depth);
        return;
    }
    if (kind == "navigationView") {
        // The bar shows the title of the page on top, unless the page hides the bar.
        if (!children.empty() && !(mods.navigationBarHidden && *mods.navigationBarHidden)) {
            // Searches depth-first for the first node with a title, without entering a nested
            // navigationView, whose bar has its own title.
            std::function<const Node*(const Node&)> titled = [&titled](const Node& n) -> const Node* {
                if (!n.mods.navigationTitle.empty()) return &n;
                for (const auto& c : n.children)
                    if (c->kind != "navigationView")
                        if (auto t = titled(*c)) return t;
                return nullptr;
            };
            // The last child is the page on top, so the title comes from it.
            if (const Node* t = titled(*children.back())) {
                ui::Element title = e;
                title.kind = "title";
                title.text = t->mods.navigationTitle;
                out.push_back(title);
            }
        }
        // With a pushed page, a Back element is listed whose tap sets the link's flag to false,
        // then only the top page; pages below are not collected.
        if (children.size() > 1) {
            e.kind = "back";
            e.text = "Back";
            auto b = flag;
            e.tap = [b] { b.set(false); };
            push();
            children.back()->collectElements(out, depth);
        } else if (!children.empty()) {
            children.front()->collectElements(out, depth);
        }
        return;
    }
    // A plain node with a gesture becomes an "area" only when it has an identifier; without one
    // its gestures are not listed. Its children are collected either way.
    if ((mods.onTap || mods.onMagnify) && !mods.identifier.empty()) {
        e.kind = "area";
        e.text = mods.identifier;
        e.tap = mods.onTap;
        e.magnify = mods.onMagnify;
        e.magnifyEnd = mods.onMagnifyEnd;
        push();
    }
    for (const auto& c : children) c->collectElements(out, depth);
}

} // namespace platform::declarative
