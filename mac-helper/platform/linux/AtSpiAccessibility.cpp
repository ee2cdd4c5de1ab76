// Other applications' text fields through AT-SPI (libatspi): the focused accessible of an
// application found by its process identifier, and its Text and EditableText interfaces.
#include <atspi/atspi.h>

#include "velmora/helper/linux/LinuxHelperPlatform.hpp"

namespace velmora::helper::linux_backend {

namespace {

namespace ax = platform::ax_error;

/// An accessible object, referenced for as long as the element lives.
class AtSpiElement : public platform::AXElement {
public:
    explicit AtSpiElement(AtspiAccessible* object) : object_(object) {}  // takes the reference
    ~AtSpiElement() override { g_object_unref(object_); }
    AtSpiElement(const AtSpiElement&) = delete;
    AtSpiElement& operator=(const AtSpiElement&) = delete;
    AtspiAccessible* object() const { return object_; }

private:
    AtspiAccessible* object_;
};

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
/// reference, or null. `budget` bounds the walk in large trees.
AtspiAccessible* findFocused(AtspiAccessible* object, int depth, int& budget) {
    if (--budget < 0 || depth > 40) return nullptr;
    if (hasState(object, ATSPI_STATE_FOCUSED)) return static_cast<AtspiAccessible*>(g_object_ref(object));
    GError* error = nullptr;
    gint count = atspi_accessible_get_child_count(object, &error);
    if (failed(error)) return nullptr;
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
        if (failed(error) || !child) continue;
        AtspiAccessible* found = nullptr;
        if (depth == 0 || hasState(child, ATSPI_STATE_SHOWING)) found = findFocused(child, depth + 1, budget);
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

class AtSpiAccessibility : public platform::Accessibility {
public:
    AtSpiAccessibility() { available_ = atspi_init() >= 0; }

    FocusedElement focusedElement(std::int32_t pid) override {
        if (!available_) return {nullptr, ax::apiDisabled};
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return {nullptr, ax::apiDisabled};
        GError* error = nullptr;
        gint count = atspi_accessible_get_child_count(desktop, &error);
        if (failed(error)) {
            g_object_unref(desktop);
            return {nullptr, ax::cannotComplete};
        }
        FocusedElement result{nullptr, ax::cannotComplete};  // the application exposes nothing
        for (gint i = 0; i < count && !result.element; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
            if (failed(error) || !app) continue;
            guint appPid = atspi_accessible_get_process_id(app, &error);
            if (!failed(error) && appPid == guint(pid)) {
                int budget = 5000;
                if (AtspiAccessible* focused = findFocused(app, 0, budget))
                    result = {std::make_shared<AtSpiElement>(focused), ax::success};
                else
                    result.error = ax::noValue;
            }
            g_object_unref(app);
        }
        g_object_unref(desktop);
        return result;
    }

    int setSelectedText(platform::AXElement& element, const std::string& text) override {
        auto* object = static_cast<AtSpiElement&>(element).object();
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
                bool ok = atspi_editable_text_insert_text(editable, caret, text.c_str(),
                                                          insertLength(object, text), &error);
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

    Value value(platform::AXElement& element) override {
        auto* object = static_cast<AtSpiElement&>(element).object();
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

    int setValue(platform::AXElement& element, const std::string& text) override {
        auto* object = static_cast<AtSpiElement&>(element).object();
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

private:
    bool available_ = false;
};

}  // namespace

std::unique_ptr<platform::Accessibility> makeAtSpiAccessibility() { return std::make_unique<AtSpiAccessibility>(); }

}  // namespace velmora::helper::linux_backend
