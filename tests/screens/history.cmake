# The History tab of the real app in the private desktop: a dictation shows up live, Copy and delete.
foreach(case IN ITEMS live_dictation copy_and_delete)
  add_test(NAME screens.history.${case} COMMAND ${CMAKE_CURRENT_LIST_DIR}/history_session.sh ${case})
  # The app's session and the X focus and clipboard, which the helper's desktop cases use too.
  set(locks velmora_app_desktop velmora_helper_desktop)
  set_tests_properties(screens.history.${case} PROPERTIES
    LABELS "integration;app"
    TIMEOUT 600
    RESOURCE_LOCK "${locks}"
    ENVIRONMENT "APP=$<TARGET_FILE:VelmoraiOS>;KEYBOARD=$<TARGET_FILE:velmora-keyboard>;CLIPBOARD_TOOL=$<TARGET_FILE:insertion-tool>")
endforeach()
