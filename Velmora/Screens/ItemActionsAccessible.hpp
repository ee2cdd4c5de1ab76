#pragma once

namespace velmora::screens {

/// Items with actions of their own for screen readers, next to Qt Quick's press, toggle and the
/// like: a transcript card offers "Delete" as an action of the card itself. An item asks for it by
/// declaring `property var accessibleActions` (the actions' names, a list of strings) and
/// `signal accessibleActionTriggered(string name)`, which carries the action asked for; it keeps
/// everything else Qt Quick presents of it (role, name, children, press). Called once Qt Quick has
/// put its own factory in place (once the engine has loaded a window), so that this one is asked
/// first.
void installItemActionsAccessibility();

}  // namespace velmora::screens
