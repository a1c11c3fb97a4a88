#pragma once
// View state and bindings.
//
// State<T> is a handle to reference-counted storage that a host keeps for one view identity
// (see Context::state). Callbacks capture the handle, never the view: a callback that runs
// after its view left the screen writes into detached storage and nothing else happens.
// Writing attached state asks the host to render again. Main thread.
#include <functional>
#include <memory>
#include <utility>

namespace platform::declarative {

class StateBoxBase {
public:
    virtual ~StateBoxBase() = default;
    // Called after each write while the box belongs to a live view.
    std::function<void()> onChange;
    bool attached() const { return static_cast<bool>(onChange); }
    void detach() { onChange = nullptr; }
};

template <class T> class StateBox : public StateBoxBase {
public:
    explicit StateBox(T v) : value(std::move(v)) {}
    T value;
};

template <class T> class Binding {
public:
    Binding() = default;
    Binding(std::function<T()> get, std::function<void(T)> set) : get_(std::move(get)), set_(std::move(set)) {}
    static Binding constant(T v) {
        return Binding([v] { return v; }, [](T) {});
    }
    T get() const { return get_ ? get_() : T{}; }
    T operator()() const { return get(); }
    void set(T v) const {
        if (set_) set_(std::move(v));
    }
    explicit operator bool() const { return static_cast<bool>(get_); }

private:
    std::function<T()> get_;
    std::function<void(T)> set_;
};

template <class T> class State {
public:
    State() = default;
    explicit State(std::shared_ptr<StateBox<T>> box) : box_(std::move(box)) {}
    const T& get() const { return box_->value; }
    const T& operator()() const { return box_->value; }
    void set(T v) const {
        box_->value = std::move(v);
        if (box_->onChange) box_->onChange();
    }
    // Changes the value in place (for maps and lists) and announces it once.
    template <class F> void update(F&& f) const {
        f(box_->value);
        if (box_->onChange) box_->onChange();
    }
    Binding<T> binding() const {
        auto box = box_;
        return Binding<T>([box] { return box->value; }, [box](T v) { State(box).set(std::move(v)); });
    }
    bool attached() const { return box_ && box_->attached(); }
    const std::shared_ptr<StateBox<T>>& box() const { return box_; }

private:
    std::shared_ptr<StateBox<T>> box_;
};

// A binding to a published member of an observable object, holding the object weakly.
template <class O, class T, class P> Binding<T> bind(const std::shared_ptr<O>& object, P O::*member) {
    std::weak_ptr<O> weak = object;
    return Binding<T>(
        [weak, member] {
            if (auto o = weak.lock()) return T((o.get()->*member).get());
            return T{};
        },
        [weak, member](T v) {
            if (auto o = weak.lock()) (o.get()->*member).set(std::move(v));
        });
}

} // namespace platform::declarative
