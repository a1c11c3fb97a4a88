/*
 * Turns a declarative View tree into a tree of rendered Nodes and keeps per-identity state,
 * platform views and presentations in step with it. renderNow runs one RenderPass over the root
 * view at the view's bounds. The pass renders each view under a slash-separated path, and that
 * path names its state slots, platform objects, sheets, alerts and appear actions. After the pass,
 * slots and platform objects that were not visited are dropped, then disappear, appear and
 * afterRender actions run, and reconcilePresentations shows or closes at most one sheet or alert.
 * setNeedsRender coalesces requests into one main-queue block, and a render asked for during a
 * render is queued after it.
 */
#include "platform/declarative/HostingController.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Application.h"

#include <algorithm>
#include <cmath>

namespace platform::declarative {

namespace {
// The hosting controller's root view: what it shows is its rendered tree.
class HostingView : public ui::View {
public:
    using ui::View::View;
    std::string kind() const override { return "hostingView"; }
    // A new size is a new layout: the content is offered it at the next render.
    void setFrame(ui::Rect f) override {
        // Only a change of size counts; moving the origin keeps the rendered tree.
        const bool resized = !(f.size == frame().size);
        ui::View::setFrame(f);
        // setNeedsRender only queues work, so several frame changes during one layout produce a
        // single render.
        if (resized)
            if (auto vc = std::dynamic_pointer_cast<HostingController>(owningController())) vc->setNeedsRender();
    }
    // A hidden host, or one with alpha at or below 0.01, contributes nothing. Otherwise the
    // elements come from the controller's rendered tree.
    void collectElements(ui::Elements& out, int depth) const override {
        if (hidden || alpha <= 0.01) return;
        if (auto vc = owningController()) vc->collectElements(out, depth);
    }
};

// Passed down by value through render, so a modifier affects only its own subtree. Opacity
// multiplies: 0.5 inside 0.5 gives 0.25.
struct Inherited {
    Font font = Font::system(17);
    std::optional<Color> foreground;
    bool disabled = false;
    double opacity = 1;
    std::shared_ptr<const ButtonStyle> buttonStyle;
};

using Environment = std::map<std::type_index, std::shared_ptr<void>>;
} // namespace

// Collects what one render announces. The host's maps (slots_, platform_, appeared_) are reached
// through host, and renderNow applies the collected lists once the tree is built.
struct RenderPass {
    HostingController* host;
    std::vector<std::function<void()>> after;
    std::vector<std::pair<std::string, SheetSpec>> sheets;
    std::map<std::string, Environment> sheetEnvironments; // what the content above each sheet saw
    std::vector<std::pair<std::string, AlertPresentation>> alerts;
    // Paths with an onAppear in this render; they become the host's appeared_ for the next render.
    std::set<std::string> appearedNow;
    // Path to onDisappear for this render; a path present in the previous render but missing here
    // gets its action run.
    std::map<std::string, std::function<void()>> disappearNow;
    std::vector<std::pair<std::string, std::function<void()>>> appearCalls;
    // Keyed by node address and only valid within this pass; contentHeight reads it to size nested
    // columns.
    std::map<const Node*, double> columnSpacing; // the spacing of each rendered VStack

    // A view rendered again at another size (a column's flexible child) replaces what its
    // first render announced instead of adding to it.
    template <class T> static void putOnce(std::vector<std::pair<std::string, T>>& list, std::string key, T value) {
        // Linear search by key, so a view rendered twice keeps the position its first render gave
        // it.
        for (auto& [k, v] : list)
            if (k == key) {
                v = std::move(value);
                return;
            }
        list.emplace_back(std::move(key), std::move(value));
    }

    std::shared_ptr<StateBoxBase> slot(const std::string& key, const std::function<std::shared_ptr<StateBoxBase>()>& make,
                                       bool rendersOnWrite) {
        // operator[] creates the entry on the first use of a key.
        auto& s = host->slots_[key];
        // make runs only the first time a key is seen; later renders reuse the same box, which is
        // how state survives renders.
        if (!s.box) {
            s.box = make();
            if (rendersOnWrite) {
                std::weak_ptr<ui::ViewController> weak = host->weak_from_this();
                // The box captures the host weakly, so state does not keep the host alive.
                s.box->onChange = [weak] {
                    if (auto h = std::static_pointer_cast<HostingController>(weak.lock())) h->setNeedsRender();
                };
            }
        }
        // Unvisited slots are detached and erased by renderNow after the pass.
        s.visited = true;
        return s.box;
    }

    // pass_ points at a RenderPass on renderNow's stack, so a Context works only while that pass
    // runs.
    Context context(const std::string& path, const Environment& env, ui::Size size) {
        Context c;
        c.pass_ = this;
        c.path_ = path;
        c.environment_ = env;
        c.size_ = size;
        return c;
    }

    // inh and env are copies, so changes made here reach only this view's children; size is the
    // space proposed to the view.
    std::shared_ptr<Node> render(const View& v, const std::string& path, Inherited inh, Environment env,
                                 ui::Size size) {
        const ViewDesc& d = v.desc();
        auto node = std::make_shared<Node>();
        node->kind = d.kind;
        node->path = path;
        node->mods = d.mods;
        if (d.mods.font) inh.font = *d.mods.font;
        if (d.mods.bold) inh.font.bold = true;
        if (d.mods.foreground) inh.foreground = d.mods.foreground;
        if (d.mods.disabled) inh.disabled = true;
        if (d.mods.opacity) inh.opacity *= *d.mods.opacity;
        if (d.mods.buttonStyle) inh.buttonStyle = d.mods.buttonStyle;
        node->font = inh.font;
        node->foreground = inh.foreground;
        node->disabled = inh.disabled;
        node->opacity = inh.opacity;
        // Objects set here replace any outer object of the same type, for this subtree only.
        for (const auto& [type, object] : d.mods.environmentObjects) env[type] = object;
        // An explicit frame overrides the proposal per axis; node->size keeps this size, before
        // padding is taken off.
        if (d.mods.frame) {
            if (d.mods.frame->width) size.width = *d.mods.frame->width;
            if (d.mods.frame->height) size.height = *d.mods.frame->height;
        }
        node->size = size;
        // What the content is offered: the proposal less this view's own padding.
        for (const auto& [edges, points] : d.mods.padding) {
            // Padding of 8 on top and bottom turns a 100-point-tall proposal into 84 for the
            // content.
            if (edges & kTop) size.height -= points;
            if (edges & kBottom) size.height -= points;
            if (edges & kLeading) size.width -= points;
            if (edges & kTrailing) size.width -= points;
        }
        // Clamped so padding larger than the proposal never offers a negative size.
        size.height = std::max(0.0, size.height);
        size.width = std::max(0.0, size.width);
        for (std::size_t i = 0; i < d.mods.sheets.size(); ++i) {
            // Keys look like "0/1#sheet0", which identify the same sheet across renders while its
            // view keeps its path.
            const std::string key = path + "#sheet" + std::to_string(i);
            putOnce(sheets, key, d.mods.sheets[i]);
            sheetEnvironments[key] = env;
        }
        for (std::size_t i = 0; i < d.mods.alerts.size(); ++i)
            putOnce(alerts, path + "#alert" + std::to_string(i), d.mods.alerts[i]);
        if (d.mods.onAppear) {
            appearedNow.insert(path);
            // The action is queued only for a path not present in the previous render. The path is
            // still added to appearedNow, so it fires once per continuous appearance.
            if (!host->appeared_.count(path)) putOnce(appearCalls, path, d.mods.onAppear);
        }
        if (d.mods.onDisappear) disappearNow[path] = d.mods.onDisappear;
        if (d.mods.animation) {
            bool first = false;
            // The slot remembers the last animation value. The first render records nothing, and a
            // later render records an entry only when the value changed. rendersOnWrite is false
            // because writing the box here must not start another render.
            auto box = std::static_pointer_cast<StateBox<std::string>>(slot(
                path + "#animation", [&] {
                    first = true;
                    return std::make_shared<StateBox<std::string>>(d.mods.animationValue);
                },
                false));
            if (!first && box->value != d.mods.animationValue) {
                box->value = d.mods.animationValue;
                ui::AnimationLog::record({platform::Clock::now().timeIntervalSince1970(), d.mods.animation->curve,
                                          d.mods.animation->duration, path});
            }
        }

        // Children get paths such as "0/label", all under their parent's path.
        auto child = [&](const View& c, const std::string& sub, const Inherited& i, ui::Size s) {
            return render(c, path + "/" + sub, i, env, s);
        };
        // The background is rendered before the content, so it comes first among the children.
        if (d.mods.backgroundView) node->children.push_back(child(*d.mods.backgroundView, "bg", inh, size));

        const std::string& k = d.kind;
        if (k == "text") {
            node->text = d.text;
            node->runs = d.runs;
        } else if (k == "button") {
            node->action = d.action;
            // The label is rendered first so its text can be copied onto the button node.
            auto label = child(d.children.at(0), "label", inh, size);
            node->text = label->allText();
            // With a style, the style's body is shown in place of the label, rendered with the
            // style cleared so buttons inside that body are not styled again; the plain label is
            // kept in node->label.
            if (inh.buttonStyle) {
                Inherited plain = inh;
                plain.buttonStyle = nullptr;
                node->label = label;
                node->children.push_back(child(inh.buttonStyle->makeBody(d.children.at(0), false), "style", plain, size));
            } else {
                node->children.push_back(label);
            }
        } else if (k == "toggle") {
            node->flag = d.flag;
            node->children.push_back(child(d.children.at(0), "label", inh, size));
        } else if (k == "component") {
            node->name = d.component->name();
            // State slots requested through this Context are keyed under "path:Name", so two
            // components at the same position but of different names do not share state.
            const std::string cpath = path + ":" + node->name;
            Context ctx = context(cpath, env, size);
            View body = d.component->body(ctx);
            node->children.push_back(render(body, cpath + "/body", inh, env, size));
        } else if (k == "modifier") {
            node->name = d.modifier->name();
            const std::string mpath = path + ":" + node->name;
            Context ctx = context(mpath, env, size);
            View body = d.modifier->body(ctx, d.children.at(0));
            node->children.push_back(render(body, mpath + "/body", inh, env, size));
        } else if (k == "geometry") {
            // The geometry closure receives the proposal after this view's frame and padding were
            // applied.
            node->children.push_back(child(d.geometry(size), "content", inh, size));
        } else if (k == "textField" || k == "textEditor") {
            node->text = d.text;
            node->textBinding = d.textBinding;
        } else if (k == "picker") {
            node->text = d.text;
            node->textBinding = d.textBinding;
            node->options = d.options;
            auto b = d.textBinding;
            node->choose = [b](const std::string& s) { b.set(s); };
        } else if (k == "menu") {
            node->options = d.options;
            auto names = d.options;
            auto actions = d.optionActions;
            // Matches the chosen name against the option list. The first match wins when names
            // repeat, and an option without an action does nothing.
            node->choose = [names, actions](const std::string& s) {
                auto it = std::find(names.begin(), names.end(), s);
                if (it != names.end() && actions[static_cast<std::size_t>(it - names.begin())])
                    actions[static_cast<std::size_t>(it - names.begin())]();
            };
            node->children.push_back(child(d.children.at(0), "label", inh, size));
        } else if (k == "datePicker") {
            node->text = d.text;
            node->dateBinding = d.dateBinding;
            node->minDate = d.minDate;
            node->maxDate = d.maxDate;
            node->dateWithTime = d.dateComponents == DatePickerComponents::dateAndTime;
        } else if (k == "image") {
            node->text = d.imageName;
            node->image = d.systemImage ? ui::Image::systemSymbol(d.imageName) : ui::Image::named(d.imageName, d.bundlePath);
        } else if (k == "navigationLink") {
            node->flag = d.flag;
            node->destination = d.destination;
            auto b = d.flag;
            node->action = [b] { b.set(true); };
            node->children.push_back(child(d.children.at(0), "label", inh, size));
        } else if (k == "navigationView") {
            // Only the first link whose flag is true and which has a destination is pushed, and it
            // is rendered under "pushed" after the content.
            auto content = child(d.children.at(0), "0", inh, size);
            node->children.push_back(content);
            std::vector<const Node*> links;
            content->findAll("navigationLink", links);
            for (const Node* link : links)
                if (link->flag && link->flag.get() && link->destination) {
                    node->flag = link->flag;
                    node->children.push_back(child(link->destination(), "pushed", inh, size));
                    break;
                }
        } else if (k == "gradient") {
            node->gradient = d.gradient;
        } else if (k == "representable") {
            renderPlatform(*node, d, path, env, size);
        } else if (k == "vstack") {
            renderColumn(*node, d, path, inh, env, size);
        } else {
            // A child with an id keeps its identity (and state) when its position changes.
            for (std::size_t i = 0; i < d.children.size(); ++i) {
                const std::string& id = d.children[i].desc().mods.identifier;
                node->children.push_back(child(d.children[i], id.empty() ? std::to_string(i) : "id=" + id, inh, size));
            }
        }
        // Overlay and toolbar items come after the content; isContent leaves them out of height
        // measurement by their path suffixes.
        if (d.mods.overlayView) node->children.push_back(child(*d.mods.overlayView, "overlay", inh, size));
        for (std::size_t i = 0; i < d.mods.trailingItems.size(); ++i)
            node->children.push_back(child(d.mods.trailingItems[i], "toolbar" + std::to_string(i), inh, size));
        return node;
    }

    // A column gives its fixed children the height they ask for and shares what is left
    // (less the spacing) equally among its flexible children (spacers, geometry readers,
    // scroll views, lists, resizable pictures and whatever holds one).
    void renderColumn(Node& node, const ViewDesc& d, const std::string& path, const Inherited& inh,
                      const Environment& env, ui::Size size) {
        const double spacing = d.spacing.value_or(kDefaultStackSpacing);
        columnSpacing[&node] = spacing;
        // Worked case: height 600, spacing 8, a text measuring 20, a flexible spacer and a list.
        // fixed = 20 and shown = 3, so rest = 600 - 20 - 16 = 564, and the spacer and list get 282
        // each.
        const std::size_t n = d.children.size();
        std::vector<std::shared_ptr<Node>> out(n);
        std::vector<bool> flexible(n, false);
        std::vector<std::string> paths(n);
        double fixed = 0;
        int shown = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& id = d.children[i].desc().mods.identifier;
            paths[i] = path + "/" + (id.empty() ? std::to_string(i) : "id=" + id);
            // Plain fillers are drawn once their share is known; anything else renders in
            // order first, so what its render announces (appear actions, sheets) keeps the
            // order of the column.
            const std::string& kind = d.children[i].kind();
            if ((kind == "spacer" || kind == "rectangle" || kind == "capsule" || kind == "roundedRectangle" ||
                 kind == "gradient") &&
                flexibility(d.children[i].desc()) == Flex::flexible) {
                flexible[i] = true;
                ++shown;
                continue;
            }
            // The child is first rendered at the full proposal in order to measure it.
            out[i] = render(d.children[i], paths[i], inh, env, size);
            auto h = intrinsicHeight(*out[i]);
            // No intrinsic height means the child takes what it is offered, so it is treated as
            // flexible.
            if (!h)
                flexible[i] = true;
            else
                fixed += *h;
            // A child of height 0 adds no spacing around it.
            if (!h || *h > 0) ++shown;
        }
        const long flexCount = std::count(flexible.begin(), flexible.end(), true);
        if (flexCount > 0) {
            const double rest = size.height - fixed - spacing * std::max(0, shown - 1);
            const ui::Size share{size.width, std::max(0.0, rest) / static_cast<double>(flexCount)};
            // A child is rendered again only if it was skipped or measured at another height. This
            // second render is why putOnce replaces entries instead of appending them.
            for (std::size_t i = 0; i < n; ++i)
                if (flexible[i] && (!out[i] || out[i]->size.height != share.height))
                    out[i] = render(d.children[i], paths[i], inh, env, share);
        }
        for (auto& c : out) node.children.push_back(c);
    }

    enum class Flex { fixed, flexible, unknown };
    // unknown means the answer depends on rendering: an explicit height or maxHeight, a component
    // or modifier, or a stack holding one. The column renders such children and measures them.
    static Flex flexibility(const ViewDesc& d) {
        if (d.mods.frame && (d.mods.frame->height || d.mods.frame->maxHeight)) return Flex::unknown;
        const std::string& k = d.kind;
        if (k == "spacer" || k == "geometry" || k == "scroll" || k == "list" || k == "gradient" || k == "rectangle" ||
            k == "capsule" || k == "roundedRectangle" || k == "representable" || k == "navigationView" ||
            k == "textEditor")
            return Flex::flexible;
        if (k == "image") return d.mods.resizable ? Flex::flexible : Flex::fixed;
        if (k == "component" || k == "modifier") return Flex::unknown;
        if (k == "vstack" || k == "hstack" || k == "zstack" || k == "group") {
            Flex f = Flex::fixed;
            for (const auto& c : d.children) {
                // A spacer in a row grows only sideways, so it does not make the row flexible in
                // height.
                if (k == "hstack" && c.kind() == "spacer") continue; // grows sideways only
                Flex cf = flexibility(c.desc());
                if (cf == Flex::flexible) return Flex::flexible;
                if (cf == Flex::unknown) f = Flex::unknown;
            }
            return f;
        }
        return Flex::fixed;
    }

    // Decided by path: "/bg" and "/overlay" suffixes and the parent's "toolbarN" children are
    // decoration, not content.
    static bool isContent(const Node& parent, const Node& child) {
        const std::string& p = child.path;
        auto ends = [&p](const std::string& tail) {
            return p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0;
        };
        return !(ends("/bg") || ends("/overlay") || p.rfind(parent.path + "/toolbar", 0) == 0);
    }

    // The height a rendered view asks for, or none when it takes whatever it is offered.
    std::optional<double> intrinsicHeight(const Node& n) const {
        double pad = 0;
        for (const auto& [edges, points] : n.mods.padding) {
            if (edges & kTop) pad += points;
            if (edges & kBottom) pad += points;
        }
        // A fixed frame height wins outright: frame 50 with padding 10 on top gives 60.
        if (n.mods.frame && n.mods.frame->height) return *n.mods.frame->height + pad;
        std::optional<double> content = contentHeight(n);
        // maxHeight caps measured content. Flexible content with a finite maximum takes that
        // maximum; an infinite maximum leaves it flexible.
        if (n.mods.frame && n.mods.frame->maxHeight) {
            const double most = *n.mods.frame->maxHeight;
            if (content)
                content = std::min(*content, most);
            else if (std::isfinite(most))
                content = most;
        }
        if (!content) return std::nullopt;
        return *content + pad;
    }

    std::optional<double> contentHeight(const Node& n) const {
        const std::string& k = n.kind;
        // A line is 1.2 times the font size.
        const double line = n.font.size * 1.2;
        std::vector<const Node*> kids;
        for (const auto& c : n.children)
            if (isContent(n, *c)) kids.push_back(c.get());
        if (k == "empty") return 0.0;
        if (k == "text") {
            // About half an em per character; wraps at the width offered.
            std::size_t chars = 0;
            // UTF-8 continuation bytes (10xxxxxx) are skipped, so each character counts once.
            // Forty characters at 17 points are 340 wide; in a width of 300 that is 2 lines, 40.8
            // tall.
            for (unsigned char ch : n.text)
                if ((ch & 0xC0) != 0x80) ++chars;
            const double width = static_cast<double>(chars) * n.font.size * 0.5;
            double lines = n.size.width > 0 ? std::max(1.0, std::ceil(width / n.size.width)) : 1.0;
            if (n.mods.lineLimit) lines = std::min(lines, static_cast<double>(*n.mods.lineLimit));
            return lines * line;
        }
        if (k == "image") {
            if (n.mods.resizable) return std::nullopt;
            if (n.image && !n.image->isSymbol()) return n.image->size().height;
            return line;
        }
        // Controls have fixed heights; a wheel date picker is 216, other styles 44.
        if (k == "textField") return 34.0;
        if (k == "picker") return 44.0;
        if (k == "datePicker") return n.mods.pickerStyle == "wheel" ? 216.0 : 44.0;
        if (k == "toggle") {
            // A toggle is at least 31 tall, or its label's height if that is more; a flexible
            // label makes the toggle flexible.
            auto h = kids.empty() ? std::optional<double>(0.0) : intrinsicHeight(*kids.front());
            return h ? std::optional<double>(std::max(31.0, *h)) : std::nullopt;
        }
        if (k == "vstack") {
            double sum = 0;
            int shown = 0;
            for (auto* c : kids) {
                auto h = intrinsicHeight(*c);
                if (!h) return std::nullopt;
                sum += *h;
                if (*h > 0) ++shown;
            }
            // Columns rendered in this pass use their own spacing; any other falls back to the
            // default.
            auto it = columnSpacing.find(&n);
            return sum + (it == columnSpacing.end() ? kDefaultStackSpacing : it->second) * std::max(0, shown - 1);
        }
        if (k == "button" || k == "menu" || k == "hstack" || k == "zstack" || k == "group" || k == "component" ||
            k == "modifier") {
            // Rows, overlaps and wrappers are as tall as their tallest content child; one flexible
            // child makes the whole view flexible.
            double most = 0;
            for (auto* c : kids) {
                if (k == "hstack" && c->kind == "spacer") continue;
                auto h = intrinsicHeight(*c);
                if (!h) return std::nullopt;
                most = std::max(most, *h);
            }
            return most;
        }
        // Spacers, scroll views, lists and every other kind take whatever they are offered.
        return std::nullopt;
    }

    void renderPlatform(Node& node, const ViewDesc& d, const std::string& path, const Environment& env, ui::Size size) {
        const auto& r = d.representable;
        node.name = r->name();
        // Platform objects are keyed by "path:Name" and created only when the key has neither a
        // view nor a controller.
        const std::string key = path + ":" + node.name;
        auto& p = host->platform_[key];
        Context ctx = context(key, env, size);
        if (!p.view && !p.controller) {
            // The coordinator is made before the controller or view, so their factories see it
            // through ctx.
            p.coordinator = r->makeCoordinator();
            ctx.coordinator_ = p.coordinator;
            p.controller = r->makeController(ctx);
            // A view is made only when the representable supplies no controller.
            if (!p.controller) p.view = r->makeView(ctx);
            auto hostView = host->view();
            if (p.controller) {
                host->addChild(p.controller);
                hostView->addSubview(p.controller->view());
                if (host->appearanceState_ == 2) { // joins content already on screen
                    p.controller->beginAppearanceTransition(true, false);
                    p.controller->endAppearanceTransition();
                }
            } else if (p.view) {
                hostView->addSubview(p.view);
            }
        }
        p.visited = true;
        ctx.coordinator_ = p.coordinator;
        // The update runs on every render, including the first, with the current context.
        if (p.controller) r->updateController(*p.controller, ctx);
        if (p.view) r->updateView(*p.view, ctx);
        // An identifier modifier is copied onto the platform view so it can be found by that
        // identifier.
        if (!node.mods.identifier.empty()) {
            if (p.view) p.view->accessibilityIdentifier = node.mods.identifier;
            if (p.controller) p.controller->view()->accessibilityIdentifier = node.mods.identifier;
        }
        node.uiView = p.view;
        node.uiController = p.controller;
    }
};

// ---- Context ------------------------------------------------------------------------------

std::shared_ptr<StateBoxBase> Context::slot(const std::string& key,
                                            const std::function<std::shared_ptr<StateBoxBase>()>& make,
                                            bool rendersOnWrite) {
    // The key is the component path plus the caller's key, such as "0:Counter|count".
    return pass_->slot(path_ + "|" + key, make, rendersOnWrite);
}

void Context::observe(const std::shared_ptr<ObservableObject>& object) {
    if (!object) return;
    std::weak_ptr<ui::ViewController> weak = pass_->host->weak_from_this();
    // observations_ is cleared at the start of each render, so content must call observe on every
    // render to keep being rendered again on changes.
    pass_->host->observations_.push_back(object->objectWillChange().sink([weak](const Void&) {
        // Changes may be announced on any thread; the host is only touched on the main one.
        platform::DispatchQueue::main()->async([weak] {
            if (auto h = std::static_pointer_cast<HostingController>(weak.lock())) h->setNeedsRender();
        });
    }));
}

std::weak_ptr<HostingController> Context::host() const {
    // Returns a weak pointer, so a Context holder cannot keep the host alive.
    return std::static_pointer_cast<HostingController>(pass_->host->shared_from_this());
}

void Context::afterRender(std::function<void()> f) { pass_->after.push_back(std::move(f)); }

// ---- HostingController ----------------------------------------------------------------------

HostingController::HostingController(View root, std::string name) : name_(std::move(name)), root_(std::move(root)) {}

std::shared_ptr<HostingController> HostingController::make(View root, std::string name) {
    return std::make_shared<HostingController>(std::move(root), std::move(name));
}

HostingController::~HostingController() {
    // Boxes are detached first, then subscriptions are released.
    for (auto& [key, s] : slots_)
        if (s.box) s.box->detach();
    observations_.clear();
}

void HostingController::setRootView(View root) {
    root_ = std::move(root);
    setNeedsRender();
}

void HostingController::loadView() {
    // The view gets a default 390 by 844 frame and the first render happens at once, so tree_
    // exists as soon as the view is loaded.
    setView(std::make_shared<HostingView>(ui::Rect(0, 0, 390, 844)));
    renderNow();
}

void HostingController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // A render still queued runs now, so content is current before it appears.
    if (renderQueued_) renderNow();
}

void HostingController::setNeedsRender() {
    // Only the first request queues a block. The block checks the flag again because
    // viewWillAppear or a direct renderNow may already have rendered.
    if (renderQueued_.exchange(true)) return;
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        auto h = std::static_pointer_cast<HostingController>(weak.lock());
        if (h && h->renderQueued_) h->renderNow();
    });
}

void HostingController::renderNow() {
    ui::assertMainThread("HostingController::renderNow");
    // A nested call only marks renderAgain_; the render that is running queues another when it
    // ends.
    if (rendering_) {
        renderAgain_ = true;
        return;
    }
    // Keeps the host alive through callbacks that might drop its last reference.
    auto keep = shared_from_this();
    rendering_ = true;
    // Cleared before rendering, so a state write during the pass queues a fresh block.
    renderQueued_ = false;
    for (auto& [k, s] : slots_) s.visited = false;
    for (auto& [k, p] : platform_) p.visited = false;
    observations_.clear();

    RenderPass pass{this};
    const ui::Size size = isViewLoaded() ? view()->bounds().size : ui::Size{390, 844};
    // The root path is "0", from which every other key is built.
    tree_ = pass.render(root_, "0", Inherited{}, environment, size);
    ++renders_;

    // State of identities that left the tree is detached; their platform objects go.
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (!it->second.visited) {
            it->second.box->detach();
            it = slots_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = platform_.begin(); it != platform_.end();) {
        if (!it->second.visited) {
            if (it->second.controller) {
                it->second.controller->beginAppearanceTransition(false, false);
                it->second.controller->endAppearanceTransition();
                it->second.controller->view()->removeFromSuperview();
                it->second.controller->removeFromParent();
            }
            if (it->second.view) it->second.view->removeFromSuperview();
            it = platform_.erase(it);
        } else {
            ++it;
        }
    }
    // Collects onDisappear actions of paths present last time and absent now.
    std::vector<std::function<void()>> gone;
    for (auto& [path, f] : disappearActions_)
        if (!pass.disappearNow.count(path)) gone.push_back(f);
    disappearActions_ = std::move(pass.disappearNow);
    appeared_ = std::move(pass.appearedNow);
    // Cleared before the callbacks run, so anything they change triggers a normal new render.
    rendering_ = false;

    // Order: disappear actions, then appear actions in tree order, then afterRender, then
    // presentations.
    for (auto& f : gone) f();
    for (auto& [path, f] : pass.appearCalls) f();
    for (auto& f : pass.after) f();
    sheetEnvironments_ = std::move(pass.sheetEnvironments);
    reconcilePresentations(pass.sheets, pass.alerts);
    if (renderAgain_) {
        renderAgain_ = false;
        setNeedsRender();
    }
}

// At most one presentation. The first sheet whose binding is true wins, and alerts are considered
// only when no sheet is wanted.
void HostingController::reconcilePresentations(const std::vector<std::pair<std::string, SheetSpec>>& sheets,
                                               const std::vector<std::pair<std::string, AlertPresentation>>& alerts) {
    const SheetSpec* wantSheet = nullptr;
    const AlertPresentation* wantAlert = nullptr;
    std::string wantKey;
    for (const auto& [key, s] : sheets)
        if (s.isPresented && s.isPresented.get()) {
            wantSheet = &s;
            wantKey = key;
            break;
        }
    if (!wantSheet)
        for (const auto& [key, a] : alerts)
            if (a.isPresented && a.isPresented.get()) {
                wantAlert = &a;
                wantKey = key;
                break;
            }

    auto current = presented_.lock();
    if (current) {
        // Still on its way up, or being closed by someone else (its onDismissed resets the
        // binding): wait for that to finish.
        if (presentPending_ || current->isBeingDismissed()) return;
        // A controller with no presenter never reached the screen, so it is forgotten and may be
        // presented again.
        if (!current->presentingViewController()) {
            current.reset(); // never made it on screen
            presented_.reset();
        }
    }
    if (current) {
        // The same presentation is still wanted. A sheet gets the current environment and content
        // instead of being presented again.
        if (wantKey == presentedKey_) {
            if (wantSheet)
                if (auto sheetHost = std::dynamic_pointer_cast<HostingController>(current)) {
                    sheetHost->environment = sheetEnvironments_[wantKey];
                    sheetHost->setRootView(wantSheet->content());
                }
            return;
        }
        // The binding went false (or another presentation is wanted): close ours.
        auto onDismiss = presentedOnDismiss_;
        presented_.reset();
        presentedOnDismiss_ = nullptr;
        // Through its presenter: asked of the sheet itself, the platform would only close
        // what the sheet presents on top of it (an alert of its own).
        auto presenter = current->presentingViewController();
        presenter->dismissViewController(true, [onDismiss] {
            if (onDismiss) onDismiss();
        });
    }
    if (!wantSheet && !wantAlert) return;
    // Nothing is presented until the host's view is in a window; a later render tries again.
    if (!isViewLoaded() || !view()->isInWindow()) return;
    if (!current && presentedViewController()) return; // something else is up; the platform would refuse

    std::weak_ptr<ui::ViewController> weakSelf = weak_from_this();
    std::shared_ptr<ui::ViewController> vc;
    if (wantSheet) {
        auto sheetHost = HostingController::make(wantSheet->content(), "Sheet");
        sheetHost->environment = sheetEnvironments_[wantKey];
        auto binding = wantSheet->isPresented;
        auto onDismiss = wantSheet->onDismiss;
        std::weak_ptr<ui::ViewController> weakSheet = sheetHost;
        // Closed by anyone but this host (a person's swipe, a dismissal from inside): the
        // binding goes back to false and onDismiss runs, as when the binding closes it.
        sheetHost->onDismissed = [binding, onDismiss, weakSelf, weakSheet] {
            auto self = std::static_pointer_cast<HostingController>(weakSelf.lock());
            // When this host closed the sheet, presented_ was reset first, so the comparison fails
            // and the binding is left alone.
            if (!self || self->presented_.lock() != weakSheet.lock()) return; // this host closed it
            self->presented_.reset();
            self->presentedOnDismiss_ = nullptr;
            binding.set(false);
            if (onDismiss) onDismiss();
        };
        presentedOnDismiss_ = onDismiss;
        vc = sheetHost;
    } else {
        auto alert = std::make_shared<ui::AlertController>(wantAlert->alert.title, wantAlert->alert.message);
        auto binding = wantAlert->isPresented;
        auto buttons = wantAlert->alert.buttons;
        // An alert with no buttons gets a single OK.
        if (buttons.empty()) buttons.push_back(AlertButton{"OK", AlertButton::Style::defaultStyle, {}});
        for (const auto& b : buttons) {
            auto action = b.action;
            alert->addAction(ui::AlertAction{
                b.label,
                b.style == AlertButton::Style::cancel        ? ui::AlertActionStyle::cancel
                : b.style == AlertButton::Style::destructive ? ui::AlertActionStyle::destructive
                                                             : ui::AlertActionStyle::defaultStyle,
                [binding, action, weakSelf] {
                    // presented_ is cleared before the binding goes false, so the render that
                    // follows does not try to dismiss the alert again.
                    if (auto self = std::static_pointer_cast<HostingController>(weakSelf.lock())) self->presented_.reset();
                    binding.set(false);
                    if (action) action();
                }});
        }
        presentedOnDismiss_ = nullptr;
        vc = alert;
    }
    presented_ = vc;
    presentedKey_ = wantKey;
    // While pending, reconcile does nothing; the completion clears the flag and renders again.
    presentPending_ = true;
    presentViewController(vc, true, [weakSelf] {
        if (auto self = std::static_pointer_cast<HostingController>(weakSelf.lock())) {
            self->presentPending_ = false;
            self->setNeedsRender(); // the content may have changed its mind meanwhile
        }
    });
}

void HostingController::forwardAppearance(bool appearing, bool animated, bool begin) {
    // The controllers are copied first, so the loop does not walk platform_ while a transition
    // callback might change it.
    std::vector<std::shared_ptr<ui::ViewController>> children;
    for (auto& [key, p] : platform_)
        if (p.controller) children.push_back(p.controller);
    for (auto& c : children) {
        if (begin)
            c->beginAppearanceTransition(appearing, animated);
        else
            c->endAppearanceTransition();
    }
}

void HostingController::collectElements(ui::Elements& out, int depth) {
    // Loading the view renders once, so tree_ is available when the host was never shown.
    loadViewIfNeeded();
    if (tree_) tree_->collectElements(out, depth);
}

} // namespace platform::declarative
