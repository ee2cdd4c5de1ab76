#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {

/// Keeps an observation alive; dropping it (or calling cancel) stops the callbacks.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (cancel_) std::exchange(cancel_, nullptr)();
    }

private:
    std::function<void()> cancel_;
};

/// A published field of an observable object: every set tells each observer the new value.
/// Used on one thread (the main thread for everything the screens bind to).
template <class T>
class Published {
public:
    using Observer = std::function<void(const T&)>;

    Published() = default;
    explicit Published(T initial) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T value) {
        value_ = std::move(value);
        notify();
    }

    /// Changes the value in place, then tells the observers once.
    template <class F>
    void modify(F&& f) {
        f(value_);
        notify();
    }

    [[nodiscard]] Subscription observe(Observer observer) {
        auto id = observers_->next++;
        observers_->entries.emplace(id, std::move(observer));
        std::weak_ptr<Observers> weak = observers_;
        return Subscription([weak, id] {
            if (auto o = weak.lock()) o->entries.erase(id);
        });
    }

private:
    struct Observers {
        std::uint64_t next = 1;
        std::map<std::uint64_t, Observer> entries;
    };

    void notify() {
        // Copy first: an observer may subscribe or cancel while being told.
        std::vector<Observer> current;
        current.reserve(observers_->entries.size());
        for (auto& [id, o] : observers_->entries) current.push_back(o);
        for (auto& o : current) o(value_);
    }

    T value_{};
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
};

}  // namespace velmora
