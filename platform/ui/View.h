#pragma once
// Headless views: a retained tree with the state the screens set and a person reads.
// Main thread only (the tree is not locked). Layout and drawing run in passes: a view that
// needs layout or display is served by the window's next pass, which is posted to the main
// run loop (Window::layoutIfNeeded() runs it at once). Views never draw pixels; drawRect()
// is where subclasses add layers and subviews, as on the phone.
#include "platform/ui/Color.h"
#include "platform/ui/Element.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/Layer.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class Window;
class ViewController;

// Aborts when called off the main thread (the UI tree is main-thread only).
void assertMainThread(const char* what);

struct Constraint {
    std::weak_ptr<class View> first;
    std::string firstAttribute; // "left", "right", "top", "bottom", "centerY", "trailing", "leading", ...
    std::string relation = "==";
    std::weak_ptr<class View> second;
    std::string secondAttribute;
    double multiplier = 1;
    double constant = 0;
};

class View : public std::enable_shared_from_this<View> {
public:
    View();
    explicit View(Rect frame);
    virtual ~View();
    virtual std::string kind() const { return "view"; }

    template <class T = View, class... A> static std::shared_ptr<T> make(A&&... args) {
        return std::make_shared<T>(std::forward<A>(args)...);
    }

    Rect frame() const { return frame_; }
    virtual void setFrame(Rect f);
    Rect bounds() const { return Rect(0, 0, frame_.width(), frame_.height()); }

    std::optional<Color> backgroundColor() const { return backgroundColor_; }
    virtual void setBackgroundColor(std::optional<Color> c);
    double alpha = 1;
    bool hidden = false;
    bool userInteractionEnabled = true;
    long tag = 0;
    std::string accessibilityIdentifier;
    std::string accessibilityLabel;
    bool translatesAutoresizingMaskIntoConstraints = true;

    Layer& layer() { return *layer_; }
    const Layer& layer() const { return *layer_; }
    std::shared_ptr<Layer> layerRef() const { return layer_; }

    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    void addSubview(const std::shared_ptr<View>& v);
    void insertSubview(const std::shared_ptr<View>& v, std::size_t index);
    void removeFromSuperview();
    // Depth first, this view included.
    std::shared_ptr<View> viewWithTag(long tag);
    // The window this view is in, or null.
    Window* window() const;
    bool isInWindow() const { return window() != nullptr; }
    // Visible and not fully transparent, up to the window.
    bool isEffectivelyVisible() const;
    bool isEffectivelyInteractive() const;

    const std::vector<Constraint>& constraints() const { return constraints_; }
    void addConstraint(Constraint c) { constraints_.push_back(std::move(c)); }
    void addConstraints(std::vector<Constraint> cs);

    void setNeedsLayout();
    void setNeedsDisplay();
    // Runs layoutSubviews() (when needed) for this view and then its subviews.
    void layoutIfNeeded();
    // Runs drawRect() (when needed) for this view and then its subviews.
    void displayIfNeeded();
    virtual void layoutSubviews() {}
    virtual void drawRect(Rect) {}
    // Called when the view lands in a window or leaves it.
    virtual void didMoveToWindow() {}

    // Objects attached to this view by key (retained), for settings that any view carries.
    const std::any* associated(const std::string& key) const;
    void setAssociated(const std::string& key, std::any value);

    // One-tap gesture recognisers. A person's tap (Driver: "tap" on the view's text or
    // identifier) runs them in the order added, only while userInteractionEnabled is on.
    void addTapGestureRecognizer(std::function<void()> action);
    bool hasTapGestureRecognizers() const { return !tapActions_.empty(); }
    // A person taps the view: false when no recogniser takes the tap.
    bool performTap();

    // The controller whose root view this is (none for other views).
    std::shared_ptr<ViewController> owningController() const { return owner_.lock(); }
    void setOwningController(const std::shared_ptr<ViewController>& vc) { owner_ = vc; }

    // Driver and text dump: what a person sees in and below this view. Hidden or fully
    // transparent views show nothing.
    virtual void collectElements(Elements& out, int depth) const;
    void collectSubviewElements(Elements& out, int depth) const;
    // The first label's text among this view's subviews (rows use it as their caption).
    std::string firstLabelText() const;

protected:
    virtual void windowChanged();
    std::shared_ptr<Layer> layer_;

private:
    Rect frame_;
    std::optional<Color> backgroundColor_;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<View> superview_;
    std::weak_ptr<ViewController> owner_;
    std::vector<Constraint> constraints_;
    std::map<std::string, std::any> associated_;
    std::vector<std::function<void()>> tapActions_;
    bool needsLayout_ = true;
    bool needsDisplay_ = true;
    friend class Window;
};

enum class TextAlignment { natural, left, center, right, justified };

class Label : public View {
public:
    using View::View;
    std::string kind() const override { return "label"; }
    std::string text;
    std::optional<Color> textColor; // none: the platform's label colour
    Font font = Font::system(17);
    TextAlignment textAlignment = TextAlignment::natural;
    int numberOfLines = 1;
    void collectElements(Elements& out, int depth) const override;
};

enum ControlEvent : unsigned { kTouchUpInside = 1, kValueChanged = 2, kEditingChanged = 4 };

class Control : public View {
public:
    using View::View;
    using Action = std::function<void(Control&)>;
    bool enabled = true;
    bool selected = false;
    // Actions run in the order added, on the main thread.
    void addAction(unsigned events, Action action);
    void removeAllActions() { actions_.clear(); }
    void sendActions(unsigned events);
    bool hasActions(unsigned events) const;
    // What a person can operate: enabled, visible and interactive up to the window.
    bool isOperable() const { return enabled && isEffectivelyVisible() && isEffectivelyInteractive(); }

private:
    std::vector<std::pair<unsigned, Action>> actions_;
};

enum class ButtonType { custom, system, infoLight, close };

class Button : public Control {
public:
    explicit Button(ButtonType type = ButtonType::system) : type_(type) {}
    std::string kind() const override { return "button"; }
    ButtonType buttonType() const { return type_; }
    std::string title;
    std::optional<Color> titleColor;
    std::optional<Font> font;
    ImageRef image;
    // A person's tap: touch-up-inside actions when the button is operable. False otherwise.
    bool tap();
    void collectElements(Elements& out, int depth) const override;

private:
    ButtonType type_;
};

class Switch : public Control {
public:
    using Control::Control;
    std::string kind() const override { return "switch"; }
    bool isOn() const { return on_; }
    // Programmatic: no action runs. An animated change of the value leaves a record in the
    // AnimationLog (curve "switch", note "on" or "off").
    void setOn(bool on, bool animated = false);
    // A person's flip: the value changes and value-changed actions run. False when inoperable.
    bool userToggle(bool on);
    std::optional<Color> onTintColor;
    void collectElements(Elements& out, int depth) const override;

private:
    bool on_ = false;
};

enum class ContentMode { scaleToFill, scaleAspectFit, scaleAspectFill, center };

class ImageView : public View {
public:
    using View::View;
    std::string kind() const override { return "imageView"; }
    ImageRef image;
    ContentMode contentMode = ContentMode::scaleToFill;
    // Runs the layout of every image view, then each hook added here (settings that every
    // image view understands hook in this way). Hooks live for the process.
    void layoutSubviews() override;
    static void addLayoutHook(std::function<void(ImageView&)> hook);
    void collectElements(Elements& out, int depth) const override;
};

class TextView;
class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual void textViewDidChange(TextView&) {}
};

class TextView : public View {
public:
    TextView();
    std::string kind() const override { return "textView"; }
    // Programmatic: no delegate call. Moves the caret to the end.
    void setText(const std::string& t);
    const std::string& text() const { return text_; }
    std::size_t caret() const { return caret_; }
    // A person moves the caret (clamped to the text).
    void setCaret(std::size_t position) { caret_ = std::min(position, text_.size()); }
    Font font = Font::system(17);
    std::optional<Color> textColor;
    bool editable = true;
    std::weak_ptr<TextViewDelegate> delegate;
    // A person types: the text becomes `t` and the delegate hears of the change.
    bool userType(const std::string& t);
    // The appearance proxy's background colour, given to every text view made afterwards.
    static void setAppearanceBackgroundColor(std::optional<Color> c);
    static std::optional<Color> appearanceBackgroundColor();
    void collectElements(Elements& out, int depth) const override;

private:
    std::string text_;
    std::size_t caret_ = 0;
};

class TextField : public Control {
public:
    using Control::Control;
    std::string kind() const override { return "textField"; }
    std::string text;
    std::string placeholder;
    Font font = Font::system(17);
    // A person types: editing-changed actions run.
    bool userType(const std::string& t);
    void collectElements(Elements& out, int depth) const override;
};

class WebView;
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual void webViewDidStartLoad(WebView&) {}
    virtual void webViewDidFinishLoad(WebView&) {}
    virtual void webViewDidFailLoad(WebView&, const std::string& error) {}
};

// A web page view. It loads its page as the in-app browser does (HTTP(S) on the HTTP client's
// threads, redirects within the page's own host followed up to ten times, every step on the
// main thread): the page's answer ends the load (webViewDidFinishLoad), a failure to reach it
// ends it with the error (webViewDidFailLoad). With the setting "browser_loads_pages" off, or
// for an address that is not http(s), nothing loads and the screen text shows the address to
// open elsewhere. The screen text never shows a load that cannot end.
class WebView : public View {
public:
    using View::View;
    std::string kind() const override { return "webView"; }
    std::weak_ptr<WebViewDelegate> delegate;
    void loadRequest(const std::string& url);
    const std::vector<std::string>& requests() const { return requests_; }
    std::string currentURL() const { return requests_.empty() ? std::string() : requests_.back(); }
    bool isLoading() const { return loading_; }
    // Ends the load under way (a late answer of an earlier load ends nothing).
    void finishLoading(bool ok, const std::string& error = {});
    void collectElements(Elements& out, int depth) const override;

private:
    void fetch(const std::string& address, int redirectsLeft, unsigned load);
    std::vector<std::string> requests_;
    bool loading_ = false;
    bool loaded_ = false;
    unsigned loads_ = 0; // which load an answer belongs to
    std::string failure_;
};

class ScrollView : public View {
public:
    using View::View;
    std::string kind() const override { return "scrollView"; }
    Point contentOffset;
    Size contentSize; // what scrolls inside the view
    bool showsVerticalScrollIndicator = true;
    bool showsHorizontalScrollIndicator = true;
};

enum class Axis { horizontal, vertical };

class StackView : public View {
public:
    using View::View;
    std::string kind() const override { return "stackView"; }
    Axis axis = Axis::horizontal;
    double spacing = 0;
    void addArrangedSubview(const std::shared_ptr<View>& v) { addSubview(v); }
};

// A blur overlay ("extraLight", "light", "dark", "regular", "prominent").
class VisualEffectView : public View {
public:
    explicit VisualEffectView(std::string blurStyle) : blurStyle(std::move(blurStyle)) {}
    std::string kind() const override { return "visualEffectView"; }
    std::string blurStyle;
};

struct IndexPath {
    long section = 0;
    long row = 0;
    bool operator==(const IndexPath&) const = default;
};

enum class CellAccessory { none, disclosureIndicator, checkmark };

class TableViewCell : public View {
public:
    // Use make(): the content view and labels are wired in after construction.
    static std::shared_ptr<TableViewCell> make(const std::string& caption = {});
    TableViewCell();
    std::string kind() const override { return "tableViewCell"; }
    std::shared_ptr<View> contentView() const { return content_; }
    std::shared_ptr<Label> textLabel() const { return textLabel_; }
    std::shared_ptr<Label> detailTextLabel() const { return detailLabel_; }
    CellAccessory accessory = CellAccessory::none;

private:
    std::shared_ptr<View> content_;
    std::shared_ptr<Label> textLabel_, detailLabel_;
};

struct TableSection {
    std::string header, footer;
    std::vector<std::shared_ptr<TableViewCell>> cells;
};

// A table with static sections, or rows from a data source when the functions are set.
class TableView : public ScrollView {
public:
    using ScrollView::ScrollView;
    std::string kind() const override { return "tableView"; }
    std::vector<TableSection> sections; // static rows
    std::function<long()> numberOfSections;
    std::function<long(long section)> numberOfRowsInSection;
    std::function<std::shared_ptr<TableViewCell>(IndexPath)> cellForRow;
    std::function<void(IndexPath)> didSelectRow;
    std::shared_ptr<View> tableFooterView;

    long sectionCount() const;
    long rowCount(long section) const;
    std::shared_ptr<TableViewCell> cellAt(IndexPath ip) const;
    // A person's tap on a row: it becomes selected and the delegate hears of it.
    bool selectRow(IndexPath ip);
    void deselectRow(IndexPath ip, bool animated);
    std::optional<IndexPath> selectedRow() const { return selected_; }
    void reloadData() { setNeedsLayout(); }
    // Static cells become subviews of the table at layout, as visible cells do.
    void layoutSubviews() override;
    void collectElements(Elements& out, int depth) const override;

private:
    std::optional<IndexPath> selected_;
};

enum class DatePickerMode { date, dateAndTime };

class DatePickerView : public Control {
public:
    using Control::Control;
    std::string kind() const override { return "datePicker"; }
    DatePickerMode mode = DatePickerMode::dateAndTime;
    platform::Date date;
    std::optional<platform::Date> maximumDate, minimumDate;
    // A person picks a day (kept within the range); value-changed actions run.
    bool userPick(platform::Date d);
    void collectElements(Elements& out, int depth) const override;
};

} // namespace platform::ui
