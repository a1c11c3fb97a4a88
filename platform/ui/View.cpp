/*
 * Keeps a headless tree of views and turns it into Element records that a driver reads and acts
 * on. Each view owns its subviews through shared pointers and holds its parent weakly, and it
 * keeps its layer's sublayers in the same order as its subviews. setNeedsLayout and
 * setNeedsDisplay set a flag and ask the view's window for a pass, which then runs layoutIfNeeded
 * and displayIfNeeded down the tree. Each collectElements override reports its view's state, and
 * the callbacks in an Element hold only weak pointers. Those callbacks go through the user-action
 * methods, and the controls among them check operability before any action runs. WebView tags each
 * load with a counter, so an answer that belongs to an earlier load is dropped.
 */
#include "platform/ui/View.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/URL.h"
#include "platform/net/HttpClient.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScreenText.h"
#include "platform/ui/ViewController.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace platform::ui {

// Aborts rather than returning, so a UI call made off the main thread stops the process instead of
// touching the unlocked tree.
void assertMainThread(const char* what) {
    platform::RunLoop::main(); // claims the main thread when nobody has yet
    if (!platform::isMainThread()) {
        std::fprintf(stderr, "platform::ui: %s called off the main thread\n", what);
        std::abort();
    }
}

namespace {
// A handle on a view for the operations of its screen elements: they may outlive the view.
template <class T> std::weak_ptr<T> weakSelf(const T& view) {
    // shared_from_this on a const view yields a pointer to const View, so the const is cast away
    // and the pointer is then narrowed to T. The view must already be owned by a shared_ptr.
    return std::static_pointer_cast<T>(std::const_pointer_cast<View>(view.shared_from_this()));
}
} // namespace

// Indents two spaces per depth level. For example, depth 1, kind "switch", no text, on set to true
// and identifier "wifi" gives "  switch [on] #wifi". Text and button kinds show their quoted text
// even when it is empty.
std::string Element::line() const {
    std::string s(static_cast<std::size_t>(depth) * 2, ' ');
    s += kind;
    if (!text.empty() || kind == "text" || kind == "button") s += " " + quotedScreenText(text);
    if (!icon.empty()) s += " icon=" + icon;
    if (on) s += *on ? " [on]" : " [off]";
    if (date) s += " = " + pickerDateText(*date, dateWithTime);
    if (!enabled) s += " (disabled)";
    if (selected) s += " (selected)";
    if (errorColour) s += " (red)";
    if (!detail.empty()) s += " " + detail;
    if (!identifier.empty()) s += " #" + identifier;
    return s;
}

// ---- View ---------------------------------------------------------------------------

View::View() : layer_(Layer::make()) {}
// Goes through setFrame so that the layer's frame matches and layout is marked.
View::View(Rect frame) : layer_(Layer::make()) { setFrame(frame); }
View::~View() = default;

void View::setFrame(Rect f) {
    frame_ = f;
    layer_->frame = f;
    setNeedsLayout();
}

void View::setBackgroundColor(std::optional<Color> c) {
    backgroundColor_ = c;
    layer_->backgroundColor = c;
}

// Appending is an insert at the current end of the list.
void View::addSubview(const std::shared_ptr<View>& v) { insertSubview(v, subviews_.size()); }

void View::insertSubview(const std::shared_ptr<View>& v, std::size_t index) {
    if (!v || v.get() == this) return;
    // The window is taken before the move so that windowChanged fires only when the window really
    // differs.
    Window* before = v->window();
    // The view leaves its old parent first. When that parent is this view, the index below then
    // counts the list without it.
    if (auto old = v->superview_.lock()) {
        auto& list = old->subviews_;
        list.erase(std::remove(list.begin(), list.end(), v), list.end());
    }
    // An index past the end appends. For example, index 10 with 3 subviews becomes 3.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<long>(index), v);
    v->superview_ = weak_from_this();
    // The layer goes just below the next sibling's layer, so layers follow the subview order.
    std::size_t layerIndex = layer_->sublayers().size();
    if (index + 1 < subviews_.size()) {
        const auto& sibling = subviews_[index + 1]->layer_;
        const auto& list = layer_->sublayers();
        auto at = std::find(list.begin(), list.end(), sibling);
        if (at != list.end()) layerIndex = static_cast<std::size_t>(at - list.begin());
    }
    layer_->insertSublayer(v->layer_, layerIndex);
    // Calls didMoveToWindow down v's subtree only when v's window actually changed.
    if (before != v->window()) v->windowChanged();
    v->setNeedsLayout();
    v->setNeedsDisplay();
    setNeedsLayout();
}

void View::removeFromSuperview() {
    auto parent = superview_.lock();
    if (!parent) return;
    Window* before = window();
    // Keeps this view alive: erasing it from the parent's list may drop its last owner while this
    // method still runs.
    auto keep = shared_from_this();
    auto& list = parent->subviews_;
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    superview_.reset();
    layer_->removeFromSuperlayer();
    // Once detached, window() is null unless this view is itself a Window, so a view that was in a
    // window hears that it left.
    if (before) windowChanged();
    parent->setNeedsLayout();
}

// Pre-order: a view hears of the change before its subviews.
void View::windowChanged() {
    didMoveToWindow();
    for (auto& s : subviews_) s->windowChanged();
}

// Depth-first pre-order, first match wins. Tags default to 0, so viewWithTag(0) on a view whose
// tag was never set returns that view.
std::shared_ptr<View> View::viewWithTag(long t) {
    if (tag == t) return shared_from_this();
    for (auto& s : subviews_)
        if (auto v = s->viewWithTag(t)) return v;
    return nullptr;
}

// Climbs to the root of the tree on each call. The root counts as the window only if it is a
// Window, otherwise the result is null.
Window* View::window() const {
    const View* v = this;
    while (true) {
        auto up = v->superview_.lock();
        if (!up) break;
        v = up.get();
    }
    return const_cast<Window*>(dynamic_cast<const Window*>(v));
}

// Any ancestor that is hidden, or whose alpha is at most 0.01 (for example 0.005), makes the view
// invisible.
bool View::isEffectivelyVisible() const {
    for (auto v = shared_from_this(); v; v = v->superview())
        if (v->hidden || v->alpha <= 0.01) return false;
    return true;
}

// A single ancestor with interaction off disables the whole subtree.
bool View::isEffectivelyInteractive() const {
    for (auto v = shared_from_this(); v; v = v->superview())
        if (!v->userInteractionEnabled) return false;
    return true;
}

void View::addConstraints(std::vector<Constraint> cs) {
    for (auto& c : cs) constraints_.push_back(std::move(c));
}

// Outside a window only the flag is set; it is served by the first pass once the view joins a
// window.
void View::setNeedsLayout() {
    needsLayout_ = true;
    if (Window* w = window()) w->scheduleLayoutPass();
}

void View::setNeedsDisplay() {
    needsDisplay_ = true;
    if (Window* w = window()) w->scheduleLayoutPass();
}

// Keeps this view alive, since layoutSubviews may detach it. The flag is cleared before
// layoutSubviews runs, so a layoutSubviews that marks itself again stays marked for the next pass.
void View::layoutIfNeeded() {
    auto keep = shared_from_this();
    if (needsLayout_) {
        needsLayout_ = false;
        layoutSubviews();
    }
    auto subs = subviews_; // layout may add or remove subviews
    for (auto& s : subs) s->layoutIfNeeded();
}

// drawRect gets the bounds, which are the frame's size at origin 0,0.
void View::displayIfNeeded() {
    auto keep = shared_from_this();
    if (needsDisplay_) {
        needsDisplay_ = false;
        drawRect(bounds());
    }
    auto subs = subviews_;
    for (auto& s : subs) s->displayIfNeeded();
}

// Returns a pointer into the map. Setting an empty std::any for the same key erases the entry,
// which makes that pointer invalid.
const std::any* View::associated(const std::string& key) const {
    auto it = associated_.find(key);
    return it == associated_.end() ? nullptr : &it->second;
}

// An empty std::any removes the key instead of storing an empty value.
void View::setAssociated(const std::string& key, std::any value) {
    if (!value.has_value())
        associated_.erase(key);
    else
        associated_[key] = std::move(value);
}

// A hidden or near-transparent view prunes its whole subtree. A plain view adds no element of its
// own, so its subviews report at the same depth.
void View::collectElements(Elements& out, int depth) const {
    if (hidden || alpha <= 0.01) return;
    collectSubviewElements(out, depth);
}

// Empty functions are not kept, so hasTapGestureRecognizers reflects only callable actions.
void View::addTapGestureRecognizer(std::function<void()> action) {
    if (action) tapActions_.push_back(std::move(action));
}

bool View::performTap() {
    assertMainThread("View::performTap");
    if (!userInteractionEnabled || tapActions_.empty()) return false;
    auto keep = shared_from_this();
    // A recogniser added by a running action does not run in this tap; it runs from the next tap
    // onwards.
    auto actions = tapActions_; // an action may add recognisers
    for (auto& action : actions) action();
    return true;
}

void View::collectSubviewElements(Elements& out, int depth) const {
    for (const auto& s : subviews_) s->collectElements(out, depth);
}

// Looks only at direct subviews. The first Label wins even when its text is empty.
std::string View::firstLabelText() const {
    for (const auto& s : subviews_)
        if (auto l = std::dynamic_pointer_cast<Label>(s)) return l->text;
    return {};
}

// ---- Label, controls ------------------------------------------------------------------

void Label::collectElements(Elements& out, int depth) const {
    if (hidden || alpha <= 0.01) return;
    Element e;
    e.kind = "text";
    e.text = text;
    e.identifier = accessibilityIdentifier;
    e.depth = depth;
    e.errorColour = isErrorColour(textColor);
    // A tap is offered only when the label has recognisers and interaction is on. The weak pointer
    // keeps the element from holding the label alive.
    if (userInteractionEnabled && hasTapGestureRecognizers()) {
        std::weak_ptr<View> weak = std::const_pointer_cast<View>(shared_from_this());
        e.tap = [weak] {
            if (auto v = weak.lock()) v->performTap();
        };
    }
    out.push_back(std::move(e));
}

void Control::addAction(unsigned events, Action action) { actions_.emplace_back(events, std::move(action)); }

// Matches events by bit mask. For example, an action added for kValueChanged|kEditingChanged (6)
// runs when events is kValueChanged (2). The list is copied so that actions may change actions_
// while it is being iterated.
void Control::sendActions(unsigned events) {
    auto keep = shared_from_this();
    auto list = actions_; // an action may add or remove actions
    for (auto& [mask, action] : list)
        if ((mask & events) && action) action(*this);
}

bool Control::hasActions(unsigned events) const {
    return std::any_of(actions_.begin(), actions_.end(), [&](const auto& a) { return a.first & events; });
}

bool Button::tap() {
    assertMainThread("Button::tap");
    if (!isOperable()) return false;
    sendActions(kTouchUpInside);
    return true;
}

void Button::collectElements(Elements& out, int depth) const {
    if (hidden || alpha <= 0.01) return;
    Element e;
    e.kind = "button";
    const bool symbol = image && image->isSymbol();
    // The caption is chosen in order: title, accessibilityLabel, the symbol's action name, the
    // image description, "info" for an infoLight button, and otherwise empty.
    e.text = !title.empty()                      ? title
             : !accessibilityLabel.empty()        ? accessibilityLabel
             : symbol                             ? symbolAction(image->name())
             : image                              ? image->description()
             : type_ == ButtonType::infoLight     ? std::string("info")
                                                  : std::string();
    if (symbol) e.icon = image->name();
    e.errorColour = isErrorColour(titleColor);
    e.identifier = accessibilityIdentifier;
    e.depth = depth;
    // Enabled reflects the enabled flag and interaction up the tree, but not visibility.
    e.enabled = enabled && isEffectivelyInteractive();
    e.selected = selected;
    auto weak = weakSelf(*this);
    // Tap is offered even to a disabled button; tap() then refuses it and returns false.
    e.tap = [weak] {
        if (auto b = weak.lock()) b->tap();
    };
    out.push_back(std::move(e));
    // Views inside the button report one level deeper.
    collectSubviewElements(out, depth + 1);
}

void Switch::setOn(bool on, bool animated) {
    // A record is written only for an animated change that actually flips the value.
    if (animated && on != on_) AnimationLog::record({platform::Clock::now().timeIntervalSince1970(), "switch", 0.25, on ? "on" : "off"});
    on_ = on;
}

bool Switch::userToggle(bool on) {
    assertMainThread("Switch::userToggle");
    if (!isOperable()) return false;
    // Flipping to the current value succeeds without running any action.
    if (on_ == on) return true;
    on_ = on;
    sendActions(kValueChanged);
    return true;
}

void Switch::collectElements(Elements& out, int depth) const {
    if (hidden || alpha <= 0.01) return;
    Element e;
    e.kind = "switch";
    e.text = accessibilityLabel;
    // Without an accessibilityLabel the switch borrows the caption of the first label beside it,
    // for example the text label in a cell's content view.
    if (e.text.empty())
        if (auto parent = superview()) e.text = parent->firstLabelText();
    e.identifier = accessibilityIdentifier;
    e.depth = depth;
    e.on = on_;
    e.enabled = enabled && isEffectivelyInteractive();
    auto weak = weakSelf(*this);
    e.setOn = [weak](bool v) {
        if (auto s = weak.lock()) s->userToggle(v);
    };
    out.push_back(std::move(e));
}

namespace {
// Function-local statics are built on first use, so they do not depend on the order of static
// initialisation. The hooks are shared by every image view and never removed.
std::vector<std::function<void(ImageView&)>>& imageViewHooks() {
    static std::vector<std::function<void(ImageView&)>> hooks;
    return hooks;
}
std::optional<Color>& textViewAppearance() {
    static std::optional<Color> c;
    return c;
}
} // namespace

// The base layout runs first, then each hook in the order added.
void ImageView::layoutSubviews() {
    View::layoutSubviews();
    for (auto& h : imageViewHooks()) h(*this);
}

void ImageView::addLayoutHook(std::function<void(ImageView&)> hook) { imageViewHooks().push_back(std::move(hook)); }

void ImageView::collectElements(Elements& out, int depth) const {
    if (hidden || alpha <= 0.01) return;
    // Only a view with an image adds an element; its subviews report one level deeper either way.
    if (image) {
        Element e;
        e.kind = "image";
        e.text = image->description();
        e.identifier = accessibilityIdentifier;
        e.depth = depth;
        out.push_back(std::move(e));
    }
    collectSubviewElements(out, depth + 1);
}

TextView::TextView() {
    // The appearance colour is applied only at construction, so changing it later leaves existing
    // text views as they are.
    if (textViewAppearance()) setBackgroundColor(textViewAppearance());
}

void TextView::setText(const std::string& t) {
    text_ = t;
    caret_ = text_.size();
}

bool TextView::userType(const std::string& t) {
    assertMainThread("TextView::userType");
    // Checks this view's own hidden flag and interaction up the tree, but not ancestors'
    // visibility or alpha.
    if (!editable || hidden || !isEffectivelyInteractive()) return false;
    text_ = t;
    caret_ = text_.size();
    if (auto d = delegate.lock()) d->textViewDidChange(*this);
    return true;
}

void TextView::setAppearanceBackgroundColor(std::optional<Color> c) { textViewAppearance() = c; }
std::optional<Color> TextView::appearanceBackgroundColor() { return textViewAppearance(); }

void TextView::collectElements(Elements& out, int depth) const {
    if (hidden || alpha <= 0.01) return;
    Element e;
    e.kind = "editor";
    e.text = text_;
    e.identifier = accessibilityIdentifier;
    e.depth = depth;
    // For an editor, enabled reflects only the editable flag.
    e.enabled = editable;
    auto weak = weakSelf(*this);
    e.type = [weak](const std::string& t) {
        if (auto v = weak.lock()) v->userType(t);
    };
    out.push_back(std::move(e));
}

bool TextField::userType(const std::string& t) {
    assertMainThread("TextField::userType");
    // Types only into an operable field: enabled, visible and interactive up the tree.
    if (!isOperable()) return false;
    text = t;
    sendActions(kEditingChanged);
    return true;
}

void TextField::collectElements(Elements& out, int depth) const {
    if (hidden || alpha <= 0.01) return;
    Element e;
    e.kind = "field";
    e.text = text;
    // The placeholder shows only while the text is empty.
    e.detail = text.empty() && !placeholder.empty() ? "placeholder " + quotedScreenText(placeholder) : "";
    // Without an identifier the placeholder serves as one, so a driver can address the field by
    // it.
    e.identifier = accessibilityIdentifier.empty() ? placeholder : accessibilityIdentifier;
    e.depth = depth;
    e.enabled = enabled;
    auto weak = weakSelf(*this);
    e.type = [weak](const std::string& t) {
        if (auto v = weak.lock()) v->userType(t);
    };
    out.push_back(std::move(e));
}

// Each call records the address, clears the earlier result and takes a new load number. The
// fetch's answer is checked against that number.
void WebView::loadRequest(const std::string& url) {
    requests_.push_back(url);
    loaded_ = false;
    failure_.clear();
    const unsigned load = ++loads_;
    auto page = platform::URL::parse(url);
    const bool web = page && (page->scheme() == "http" || page->scheme() == "https");
    loading_ = web && platform::Config::getBool(kBrowserLoadsPagesKey, true);
    // A non-web address, or the setting turned off, ends here with loading_ false and no delegate
    // call. The screen text then shows the "not loaded here" note.
    if (!loading_) return;
    if (auto d = delegate.lock()) d->webViewDidStartLoad(*this);
    // The start-load delegate may itself call loadRequest or finishLoading, so the fetch goes
    // ahead only while this load is still current and unfinished.
    if (loads_ == load && loading_) fetch(url, 10, load);
}

void WebView::fetch(const std::string& address, int redirectsLeft, unsigned load) {
    auto weak = weakSelf(*this);
    const auto from = platform::URL::parse(address);
    platform::net::HttpClient::create()->GET(
        address, {},
        [weak, from, redirectsLeft, load](std::shared_ptr<const platform::HttpResponse> response,
                                          std::optional<std::string>, platform::ErrorRef error) {
            auto self = weak.lock();
            // Drops the answer if the view is gone, a newer load has started, or this load has
            // already ended.
            if (!self || self->loads_ != load || !self->loading_) return;
            const long status = response ? response->statusCode : 0;
            auto location = response ? response->valueForHeader("Location") : std::nullopt;
            // Follows a 3xx answer only when it has a Location header, redirects remain and the
            // original address parsed.
            if (status >= 300 && status <= 399 && location && redirectsLeft > 0 && from) {
                std::string next = *location;
                if (!next.empty() && next[0] == '/' && (next.size() < 2 || next[1] != '/')) {
                    next = from->scheme() + "://" + from->host() +
                           (from->port() ? ":" + std::to_string(*from->port()) : std::string()) + next;
                }
                auto target = platform::URL::parse(next);
                // Only redirects to the same scheme, host and port are followed. Any other answer
                // falls through and ends the load.
                if (target && target->scheme() == from->scheme() && target->host() == from->host() &&
                    target->port() == from->port()) {
                    self->fetch(next, redirectsLeft - 1, load);
                    return;
                }
            }
            // Any response, including an error status or a redirect that was not followed,
            // finishes the load successfully. Only a missing response fails it.
            if (response)
                self->finishLoading(true);
            else
                self->finishLoading(false, error ? error->localizedDescription() : std::string("no answer"));
        });
}

// Does nothing when no load is under way, so a second end or a late answer cannot change the
// result. failure_ falls back to "failed", but the delegate receives the error exactly as given.
void WebView::finishLoading(bool ok, const std::string& error) {
    if (!loading_) return;
    loading_ = false;
    loaded_ = ok;
    failure_ = ok ? std::string() : (error.empty() ? std::string("failed") : error);
    if (auto d = delegate.lock()) {
        if (ok)
            d->webViewDidFinishLoad(*this);
        else
            d->webViewDidFailLoad(*this, error);
    }
}

void WebView::collectElements(Elements& out, int depth) const {
    if (hidden || alpha <= 0.01) return;
    Element e;
    e.kind = "web";
    e.text = currentURL();
    if (loading_)
        e.detail = "(loading)";
    else if (!failure_.empty())
        e.detail = "(failed: " + failure_ + ")";
    else if (loaded_)
        e.detail = "(loaded)";
    else if (!e.text.empty())
        e.detail = "(not loaded here: open this address in a browser)";
    e.depth = depth;
    out.push_back(std::move(e));
}

// ---- Table ----------------------------------------------------------------------------

TableViewCell::TableViewCell()
    : content_(std::make_shared<View>()), textLabel_(std::make_shared<Label>()),
      detailLabel_(std::make_shared<Label>()) {}

// The wiring happens after construction because addSubview records the parent through
// weak_from_this, which is empty inside a constructor.
std::shared_ptr<TableViewCell> TableViewCell::make(const std::string& caption) {
    auto cell = std::make_shared<TableViewCell>();
    cell->addSubview(cell->content_);
    cell->content_->addSubview(cell->textLabel_);
    cell->content_->addSubview(cell->detailLabel_);
    cell->textLabel_->text = caption;
    return cell;
}

// Only static cells are attached here; cells from cellForRow are not added by this layout.
void TableView::layoutSubviews() {
    ScrollView::layoutSubviews();
    for (auto& section : sections)
        for (auto& cell : section.cells)
            if (cell && cell->superview().get() != this) addSubview(cell);
}

// numberOfSections wins. A row function with no static sections counts as one section.
long TableView::sectionCount() const {
    if (numberOfSections) return numberOfSections();
    if (numberOfRowsInSection && sections.empty()) return 1;
    return static_cast<long>(sections.size());
}

long TableView::rowCount(long section) const {
    if (numberOfRowsInSection) return numberOfRowsInSection(section);
    if (section < 0 || section >= static_cast<long>(sections.size())) return 0;
    return static_cast<long>(sections[static_cast<std::size_t>(section)].cells.size());
}

// Bounds are checked against the counts before either source is asked, so cellForRow never sees an
// out-of-range path.
std::shared_ptr<TableViewCell> TableView::cellAt(IndexPath ip) const {
    if (ip.section < 0 || ip.row < 0 || ip.section >= sectionCount() || ip.row >= rowCount(ip.section))
        return nullptr;
    if (cellForRow) return cellForRow(ip);
    if (ip.section < static_cast<long>(sections.size())) {
        const auto& cells = sections[static_cast<std::size_t>(ip.section)].cells;
        if (ip.row < static_cast<long>(cells.size())) return cells[static_cast<std::size_t>(ip.row)];
    }
    return nullptr;
}

bool TableView::selectRow(IndexPath ip) {
    assertMainThread("TableView::selectRow");
    // Needs an existing cell and interaction up the tree; the selection is recorded before
    // didSelectRow runs.
    if (!cellAt(ip) || !isEffectivelyInteractive()) return false;
    selected_ = ip;
    if (didSelectRow) didSelectRow(ip);
    return true;
}

// Clears only a matching selection; the animated flag is ignored.
void TableView::deselectRow(IndexPath ip, bool) {
    if (selected_ && *selected_ == ip) selected_.reset();
}

void TableView::collectElements(Elements& out, int depth) const {
    if (hidden || alpha <= 0.01) return;
    auto weak = weakSelf(*this);
    for (long s = 0; s < sectionCount(); ++s) {
        // Headers come only from static sections.
        if (s < static_cast<long>(sections.size()) && !sections[static_cast<std::size_t>(s)].header.empty())
            out.push_back(Element{.kind = "title", .text = sections[static_cast<std::size_t>(s)].header, .depth = depth});
        for (long r = 0; r < rowCount(s); ++r) {
            auto cell = cellAt({s, r});
            if (!cell || cell->hidden) continue;
            Element e;
            e.kind = "row";
            e.text = cell->textLabel()->text;
            // The caption falls back to the first label in the content view, then the first label
            // directly in the cell.
            if (e.text.empty()) e.text = cell->contentView()->firstLabelText();
            if (e.text.empty()) e.text = cell->firstLabelText();
            e.identifier = cell->accessibilityIdentifier;
            e.depth = depth;
            e.selected = selected_ && *selected_ == IndexPath{s, r};
            e.detail = "[" + std::to_string(s) + "," + std::to_string(r) + "]";
            e.tap = [weak, s, r] {
                if (auto t = weak.lock()) t->selectRow({s, r});
            };
            out.push_back(std::move(e));
            // Controls inside the row (switches, info buttons), without repeating its caption.
            Elements inner;
            // Controls in the row are reported one level deeper. Empty text elements and ones that
            // repeat the row's caption are skipped.
            cell->collectSubviewElements(inner, depth + 1);
            for (auto& i : inner)
                if (!(i.kind == "text" && (i.text == out.back().text || i.text.empty()))) out.push_back(std::move(i));
        }
    }
    // The footer and any subviews that are not cells come after the rows, at the table's own
    // depth.
    if (tableFooterView) tableFooterView->collectElements(out, depth);
    for (const auto& s : subviews())
        if (!std::dynamic_pointer_cast<TableViewCell>(s)) s->collectElements(out, depth);
}

void DatePickerView::collectElements(Elements& out, int depth) const {
    if (hidden || alpha <= 0.01) return;
    Element e;
    e.kind = "datePicker";
    e.text = accessibilityLabel;
    e.identifier = accessibilityIdentifier;
    e.depth = depth;
    e.enabled = enabled;
    e.date = date;
    e.dateWithTime = mode == DatePickerMode::dateAndTime;
    e.earliest = minimumDate;
    e.latest = maximumDate;
    auto weak = weakSelf(*this);
    e.pickDate = [weak](platform::Date d) {
        if (auto p = weak.lock()) p->userPick(d);
    };
    out.push_back(std::move(e));
}

bool DatePickerView::userPick(platform::Date d) {
    if (!isOperable()) return false;
    // Clamps to the maximum first, then the minimum, so when the minimum lies after the maximum
    // the minimum wins. For example, a maximum of the 10th with a pick of the 12th gives the 10th.
    if (maximumDate && d > *maximumDate) d = *maximumDate;
    if (minimumDate && d < *minimumDate) d = *minimumDate;
    date = d;
    sendActions(kValueChanged);
    return true;
}

} // namespace platform::ui
