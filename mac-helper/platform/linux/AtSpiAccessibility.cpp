// Other applications' text fields through AT-SPI (libatspi): the focused accessible of an
// application found by its process identifier, and its Text and EditableText interfaces. Every
// libatspi call runs on one thread of its own; the main thread waits for it only within limits.
#include <atspi/atspi.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "velmora/helper/linux/LinuxHelperPlatform.hpp"

namespace velmora::helper::linux_backend {

namespace {

namespace ax = platform::ax_error;

/// Frees a GError and tells whether there was one.
bool failed(GError*& error) {
    if (!error) return false;
    g_error_free(error);
    error = nullptr;
    return true;
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (!states) return false;
    bool has = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return has;
}

/// The focused descendant of `object` (depth first, through showing children only); a new
/// reference, or null. `budget` (objects) and `deadline` (monotonic µs) bound the walk in large trees.
AtspiAccessible* findFocused(AtspiAccessible* object, int depth, int& budget, gint64 deadline) {
    if (--budget < 0 || depth > 40 || g_get_monotonic_time() > deadline) return nullptr;
    if (hasState(object, ATSPI_STATE_FOCUSED)) return static_cast<AtspiAccessible*>(g_object_ref(object));
    GError* error = nullptr;
    gint count = atspi_accessible_get_child_count(object, &error);
    if (failed(error)) return nullptr;
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
        if (failed(error) || !child) continue;
        AtspiAccessible* found = nullptr;
        if (depth == 0 || hasState(child, ATSPI_STATE_SHOWING)) found = findFocused(child, depth + 1, budget, deadline);
        g_object_unref(child);
        if (found) return found;
    }
    return nullptr;
}

/// The length that an insertion of `text` must announce. Each toolkit reads it in its own units and
/// reads that much whatever the text holds: Qt counts UTF-16 code units; GTK (3 and 4, and the
/// programs that go through ATK) counts bytes.
gint insertLength(AtspiAccessible* object, const std::string& text) {
    GError* error = nullptr;
    gchar* toolkit = nullptr;
    // The application object names the toolkit; Qt's other objects do not.
    if (AtspiAccessible* app = atspi_accessible_get_application(object, &error); !failed(error) && app) {
        toolkit = atspi_accessible_get_toolkit_name(app, &error);
        if (failed(error)) toolkit = nullptr;
        g_object_unref(app);
    }
    bool qt = toolkit && g_ascii_strncasecmp(toolkit, "Qt", 2) == 0;
    g_free(toolkit);
    if (!qt) return gint(text.size());
    glong units = 0;
    if (gunichar2* utf16 = g_utf8_to_utf16(text.c_str(), glong(text.size()), nullptr, &units, nullptr)) g_free(utf16);
    return gint(units);
}

/// Writes "AXSelectedText": replaces the selection, or inserts at the caret. AT-SPI thread.
int insertAtCaret(AtspiAccessible* object, const std::string& text) {
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object);
    AtspiText* textIface = atspi_accessible_get_text_iface(object);
    int result = ax::attributeUnsupported;
    if (editable && textIface && hasState(object, ATSPI_STATE_EDITABLE)) {
        GError* error = nullptr;
        gint caret = atspi_text_get_caret_offset(textIface, &error);
        if (failed(error)) caret = -1;
        // A selection is replaced; without one the text goes in at the caret.
        if (atspi_text_get_n_selections(textIface, &error) > 0 && !failed(error)) {
            AtspiRange* range = atspi_text_get_selection(textIface, 0, &error);
            if (!failed(error) && range) {
                if (range->end_offset > range->start_offset) {
                    atspi_editable_text_delete_text(editable, range->start_offset, range->end_offset, &error);
                    if (failed(error)) caret = -1;
                    else caret = range->start_offset;
                }
                g_free(range);
            }
        } else {
            failed(error);
        }
        if (caret >= 0) {
            gint before = atspi_text_get_character_count(textIface, &error);
            if (failed(error)) before = -1;
            bool ok =
                atspi_editable_text_insert_text(editable, caret, text.c_str(), insertLength(object, text), &error);
            if (failed(error) || !ok) {
                result = ax::cannotComplete;
            } else {
                // The caret goes after the insertion, counted in the toolkit's own offsets.
                gint after = atspi_text_get_character_count(textIface, &error);
                if (!failed(error) && before >= 0 && after >= before) {
                    atspi_text_set_caret_offset(textIface, caret + (after - before), &error);
                    failed(error);
                }
                result = ax::success;
            }
        } else {
            result = ax::cannotComplete;
        }
    }
    if (editable) g_object_unref(editable);
    if (textIface) g_object_unref(textIface);
    return result;
}

/// Reads "AXValue", the whole text. AT-SPI thread.
platform::Accessibility::Value readText(AtspiAccessible* object) {
    AtspiText* textIface = atspi_accessible_get_text_iface(object);
    if (!textIface) return {ax::success, std::nullopt};  // a value, but not text
    GError* error = nullptr;
    gchar* contents = atspi_text_get_text(textIface, 0, -1, &error);
    g_object_unref(textIface);
    if (failed(error) || !contents) return {ax::cannotComplete, std::nullopt};
    std::string out(contents);
    g_free(contents);
    return {ax::success, out};
}

/// Writes "AXValue". AT-SPI thread.
int writeText(AtspiAccessible* object, const std::string& text) {
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object);
    if (!editable || !hasState(object, ATSPI_STATE_EDITABLE)) {
        if (editable) g_object_unref(editable);
        return ax::attributeUnsupported;
    }
    GError* error = nullptr;
    bool ok = atspi_editable_text_set_text_contents(editable, text.c_str(), &error);
    g_object_unref(editable);
    return failed(error) || !ok ? ax::cannotComplete : ax::success;
}

/// The thread that owns every libatspi call: its own GLib main context, on which the accessibility
/// bus connection is dispatched, so no D-Bus round trip to another application ever runs on the
/// helper's main thread. It follows focus events and remembers the last focused accessible of each
/// application.
class AtSpiThread {
public:
    AtSpiThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        auto started = std::make_shared<std::promise<void>>();
        auto ready = started->get_future();
        thread_ = std::thread([this, started] { run(*started); });
        // Connecting may start the accessibility bus first (D-Bus activation): the program does not
        // wait for that for long; the elements are there once it is done.
        ready.wait_for(std::chrono::seconds(2));
    }
    ~AtSpiThread() {
        // Quit from inside the loop (a quit before the loop runs would be lost). A call to another
        // application may still be under way: the program does not wait for it past a second.
        auto finished = std::make_shared<std::promise<void>>();
        auto done = finished->get_future();
        std::atomic_store(&finished_, finished);
        post([this] { g_main_loop_quit(loop_); });
        if (done.wait_for(std::chrono::seconds(1)) == std::future_status::ready) {
            thread_.join();
            g_main_loop_unref(loop_);
            g_main_context_unref(context_);
        } else {
            thread_.detach();  // its loop and context stay allocated; the process is ending
        }
    }
    AtSpiThread(const AtSpiThread&) = delete;
    AtSpiThread& operator=(const AtSpiThread&) = delete;

    bool available() const { return available_; }

    /// Runs `work` on the thread.
    void post(std::function<void()> work) {
        auto* boxed = new std::function<void()>(std::move(work));
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    /// Runs `work` on the thread and waits for its answer at most `timeout`; `fallback` when late
    /// (the work still runs).
    template <typename T>
    T call(std::function<T()> work, std::chrono::milliseconds timeout, T fallback) {
        auto answer = std::make_shared<std::promise<T>>();
        auto future = answer->get_future();
        post([answer, work = std::move(work)] { answer->set_value(work()); });
        if (future.wait_for(timeout) != std::future_status::ready) return fallback;
        return future.get();
    }

    /// The last accessible that gained the focus in the application with this pid (a new reference),
    /// or null. Any thread.
    AtspiAccessible* lastFocused(std::int32_t pid) {
        std::lock_guard lock(mutex_);
        auto it = focused_.find(pid);
        return it == focused_.end() ? nullptr : static_cast<AtspiAccessible*>(g_object_ref(it->second));
    }

    /// Drops a reference on the thread (the last one touches libatspi's caches).
    void release(AtspiAccessible* object) {
        if (object) post([object] { g_object_unref(object); });
    }

private:
    void run(std::promise<void>& started) {
        g_main_context_push_thread_default(context_);
        bool ok = atspi_init() >= 0;
        if (ok) {
            atspi_set_main_context(context_);
            atspi_set_timeout(1000, 5000);  // no single call to another application waits longer
            listener_ = atspi_event_listener_new(
                [](AtspiEvent* event, void* self) { static_cast<AtSpiThread*>(self)->focusEvent(event); }, this,
                nullptr);
            GError* error = nullptr;
            atspi_event_listener_register(listener_, "object:state-changed:focused", &error);
            failed(error);
        }
        available_ = ok;
        started.set_value();
        g_main_loop_run(loop_);
        {
            std::lock_guard lock(mutex_);
            for (auto& [pid, object] : focused_) g_object_unref(object);
            focused_.clear();
        }
        if (listener_) g_object_unref(listener_);
        g_main_context_pop_thread_default(context_);
        if (auto finished = std::atomic_load(&finished_)) finished->set_value();
    }

    void focusEvent(AtspiEvent* event) {
        if (event->detail1 != 1 || !event->source) {
            g_boxed_free(ATSPI_TYPE_EVENT, event);
            return;
        }
        GError* error = nullptr;
        guint pid = atspi_accessible_get_process_id(event->source, &error);
        if (!failed(error) && pid > 0) {
            std::lock_guard lock(mutex_);
            auto& slot = focused_[std::int32_t(pid)];
            if (slot) g_object_unref(slot);
            slot = static_cast<AtspiAccessible*>(g_object_ref(event->source));
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
    std::atomic<bool> available_{false};
    AtspiEventListener* listener_ = nullptr;
    std::mutex mutex_;
    std::map<std::int32_t, AtspiAccessible*> focused_;  // one reference each
    std::shared_ptr<std::promise<void>> finished_;      // set when the loop has ended
};

/// A focused element: the accessible itself, or a search for it that is still under way on the
/// AT-SPI thread. Operations on it run on that thread after the search.
class AtSpiElement : public platform::AXElement {
public:
    struct Shared {
        std::mutex mutex;
        AtspiAccessible* object = nullptr;  // one reference
        bool searched = false;
    };
    AtSpiElement(const std::shared_ptr<AtSpiThread>& thread, std::shared_ptr<Shared> shared)
        : thread_(thread), shared_(std::move(shared)) {}
    ~AtSpiElement() override {
        // Whatever the search finds, its reference goes on the AT-SPI thread. An element can outlive
        // the thread (a step of an insertion still pending when the program ends holds one): then the
        // thread and its main context are gone, and so is everything the reference pointed into.
        if (auto thread = thread_.lock()) {
            thread->post([shared = shared_] {
                std::lock_guard lock(shared->mutex);
                if (shared->object) g_object_unref(shared->object);
                shared->object = nullptr;
            });
        }
    }
    AtSpiElement(const AtSpiElement&) = delete;
    AtSpiElement& operator=(const AtSpiElement&) = delete;

    const std::shared_ptr<Shared>& shared() const { return shared_; }

    /// AT-SPI thread: the accessible (no new reference), or null when the search found none or the
    /// element is gone.
    static AtspiAccessible* object(const std::shared_ptr<Shared>& shared) {
        std::lock_guard lock(shared->mutex);
        return shared->object;
    }

private:
    std::weak_ptr<AtSpiThread> thread_;
    std::shared_ptr<Shared> shared_;
};

/// How long a press waits for a search before it goes on with the search still running, and how
/// long the search itself may walk.
constexpr auto kSearchWait = std::chrono::milliseconds(30);
constexpr gint64 kSearchBudgetUs = 3 * G_USEC_PER_SEC;
/// How long an insertion waits for the target application to take a write.
constexpr auto kWriteWait = std::chrono::milliseconds(2500);

struct SearchResult {
    AtspiAccessible* object = nullptr;  // one reference
    int error = ax::success;
};

/// AT-SPI thread: the focused accessible of the application with this pid, by walking its tree.
SearchResult searchFocused(std::int32_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return {nullptr, ax::apiDisabled};
    GError* error = nullptr;
    gint count = atspi_accessible_get_child_count(desktop, &error);
    if (failed(error)) {
        g_object_unref(desktop);
        return {nullptr, ax::cannotComplete};
    }
    SearchResult result{nullptr, ax::cannotComplete};  // the application exposes nothing
    const gint64 deadline = g_get_monotonic_time() + kSearchBudgetUs;
    for (gint i = 0; i < count && !result.object && g_get_monotonic_time() < deadline; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
        if (failed(error) || !app) continue;
        guint appPid = atspi_accessible_get_process_id(app, &error);
        if (!failed(error) && appPid == guint(pid)) {
            int budget = 20000;
            if (AtspiAccessible* focused = findFocused(app, 0, budget, deadline))
                result = {focused, ax::success};
            else
                result.error = ax::noValue;
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return result;
}

class AtSpiAccessibility : public platform::Accessibility {
public:
    FocusedElement focusedElement(std::int32_t pid) override {
        if (!thread_->available()) return {nullptr, ax::apiDisabled};
        // The helper's own windows (banner, overlay, menu) take no dictation, and a call from the
        // AT-SPI thread into this very process would have to be answered by it while it waits.
        if (pid == std::int32_t(getpid())) return {nullptr, ax::cannotComplete};
        auto shared = std::make_shared<AtSpiElement::Shared>();
        // Focus events told us already: no round trip at all. This also finds the element while a
        // key grab has taken the focused state away from it.
        if (AtspiAccessible* known = thread_->lastFocused(pid)) {
            shared->object = known;
            shared->searched = true;
            return {std::make_shared<AtSpiElement>(thread_, shared), ax::success};
        }
        // Otherwise search on the AT-SPI thread; a big tree keeps searching while the press goes on.
        auto done = std::make_shared<std::promise<int>>();
        auto answer = done->get_future();
        thread_->post([shared, done, pid] {
            auto found = searchFocused(pid);
            {
                std::lock_guard lock(shared->mutex);
                shared->object = found.object;
                shared->searched = true;
            }
            done->set_value(found.error);
        });
        if (answer.wait_for(kSearchWait) == std::future_status::ready) {
            int error = answer.get();
            if (error != ax::success) return {nullptr, error};
        }
        return {std::make_shared<AtSpiElement>(thread_, shared), ax::success};
    }

    int setSelectedText(platform::AXElement& element, const std::string& text) override {
        auto shared = static_cast<AtSpiElement&>(element).shared();
        return thread_->call<int>(
            [shared, text] {
                AtspiAccessible* object = AtSpiElement::object(shared);
                return object ? insertAtCaret(object, text) : ax::noValue;
            },
            kWriteWait, ax::cannotComplete);
    }

    Value value(platform::AXElement& element) override {
        auto shared = static_cast<AtSpiElement&>(element).shared();
        return thread_->call<Value>(
            [shared]() -> Value {
                AtspiAccessible* object = AtSpiElement::object(shared);
                return object ? readText(object) : Value{ax::noValue, std::nullopt};
            },
            kWriteWait, Value{ax::cannotComplete, std::nullopt});
    }

    int setValue(platform::AXElement& element, const std::string& text) override {
        auto shared = static_cast<AtSpiElement&>(element).shared();
        return thread_->call<int>(
            [shared, text] {
                AtspiAccessible* object = AtSpiElement::object(shared);
                return object ? writeText(object, text) : ax::noValue;
            },
            kWriteWait, ax::cannotComplete);
    }

private:
    // Owned here alone; the elements handed out watch it, and may outlive it.
    std::shared_ptr<AtSpiThread> thread_ = std::make_shared<AtSpiThread>();
};

}  // namespace

std::unique_ptr<platform::Accessibility> makeAtSpiAccessibility() { return std::make_unique<AtSpiAccessibility>(); }

}  // namespace velmora::helper::linux_backend
