# The real helper under Xvfb, inside scripts/desktop-session (display, tray, session bus, XDG folders).
add_executable(helper-desktop-tool helper_desktop_tool.cpp)
target_link_libraries(helper-desktop-tool PRIVATE velmora_shared velmora_platform_linux Qt6::Gui PkgConfig::HELPER_X11)
velmora_warnings(helper-desktop-tool)

set(helper_integration_cases launch status_file hotkey_modes fn_default no_microphone stalled_sound_server big_window no_display test_paste tray_later grab_conflict banner terminate)
foreach(case IN LISTS helper_integration_cases)
  add_test(NAME helper_integration.${case}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/helper_integration.sh ${case})
  set_tests_properties(helper_integration.${case} PROPERTIES
    LABELS "integration;helper"
    TIMEOUT 300
    # One helper at a time: they share the display, the bus name and the shared folder.
    RESOURCE_LOCK "velmora_helper_desktop;velmora_vmic"
    ENVIRONMENT "HELPER=${VELMORA_HELPER_BUNDLE}/Contents/MacOS/VelmoraMacHelper;TOOL=$<TARGET_FILE:helper-desktop-tool>;KEYBOARD=$<TARGET_FILE:velmora-keyboard>;ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/artifacts")
endforeach()
# It stops the session's sound server for seconds, which the app's audio cases use too.
set_tests_properties(helper_integration.stalled_sound_server PROPERTIES
  RESOURCE_LOCK "velmora_helper_desktop;velmora_vmic;velmora_app_desktop")
