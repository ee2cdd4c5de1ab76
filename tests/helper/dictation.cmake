# The helper's dictation owner: unit cases on the sim platform, the real backends on the session's
# virtual microphone, and the real program end to end.
add_executable(velmora_dictation_unit_tests DictationCoordinatorTest.cpp)
target_link_libraries(velmora_dictation_unit_tests PRIVATE velmora_helper_core velmora_platform_sim GTest::gtest_main)
velmora_warnings(velmora_dictation_unit_tests)
velmora_unit_suite(velmora_dictation_unit_tests TEST_PREFIX "dictation." LABELS helper)

add_executable(velmora_dictation_capture_test DictationCaptureTest.cpp)
target_link_libraries(velmora_dictation_capture_test PRIVATE velmora_helper_core velmora_speech_fixtures
  velmora_platform_linux Qt6::Core GTest::gtest)
velmora_warnings(velmora_dictation_capture_test)
add_test(NAME helper_dictation.capture COMMAND velmora_dictation_capture_test)
set_tests_properties(helper_dictation.capture PROPERTIES
  LABELS "integration;helper"
  TIMEOUT 600
  # It writes the session's helper.log, which the helper's own tests read.
  RESOURCE_LOCK "velmora_helper_desktop;velmora_vmic")

add_test(NAME helper_dictation.end_to_end COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/helper_dictation.sh)
set_tests_properties(helper_dictation.end_to_end PROPERTIES
  LABELS "integration;helper"
  TIMEOUT 600
  RESOURCE_LOCK "velmora_helper_desktop;velmora_vmic"
  ENVIRONMENT "HELPER=${VELMORA_HELPER_BUNDLE}/Contents/MacOS/VelmoraMacHelper;TOOL=$<TARGET_FILE:helper-desktop-tool>;ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/artifacts")

# The same with a q8_0 Whisper model in the helper's folder (the type it fetches by default).
add_test(NAME helper_dictation.whisper_q8_0 COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/helper_dictation.sh)
set_tests_properties(helper_dictation.whisper_q8_0 PROPERTIES
  LABELS "integration;helper"
  TIMEOUT 600
  RESOURCE_LOCK "velmora_helper_desktop;velmora_vmic"
  ENVIRONMENT "HELPER=${VELMORA_HELPER_BUNDLE}/Contents/MacOS/VelmoraMacHelper;TOOL=$<TARGET_FILE:helper-desktop-tool>;MAKE_MODEL=$<TARGET_FILE:velmora-make-whisper-model>;ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/artifacts-q8_0")

# The coordinator with the real Whisper engine on a model the test makes.
add_executable(velmora_helper_whisper_tests WhisperDictationTest.cpp)
target_link_libraries(velmora_helper_whisper_tests PRIVATE velmora_helper_core velmora_platform_sim
  velmora_whisper_engine GTest::gtest_main)
target_include_directories(velmora_helper_whisper_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(velmora_helper_whisper_tests PRIVATE
  VELMORA_MAKE_WHISPER_MODEL="$<TARGET_FILE:velmora-make-whisper-model>")
add_dependencies(velmora_helper_whisper_tests velmora-make-whisper-model)
velmora_warnings(velmora_helper_whisper_tests)
# The helper computes with passive OpenMP threads (it starts itself again so, see its main); the
# dictation driver here runs in the test's own process, which is given the same policy. Spinning
# threads that share a core with another case's work took over ten minutes for a second of audio.
gtest_discover_tests(velmora_helper_whisper_tests TEST_PREFIX "whisper." DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS integration TIMEOUT 900 ENVIRONMENT "OMP_WAIT_POLICY=passive")

# The real helper while the session's own sound server is killed, restarted and stalled. They take
# the session's server away from every other case, so they run alone.
foreach(case IN ITEMS restarts recording recording_away)
  add_test(NAME helper_sound_server.${case} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/helper_sound_server.sh ${case})
  set_tests_properties(helper_sound_server.${case} PROPERTIES
    LABELS "integration;helper;sound"
    TIMEOUT 400
    RUN_SERIAL TRUE
    ENVIRONMENT "HELPER=${VELMORA_HELPER_BUNDLE}/Contents/MacOS/VelmoraMacHelper;TOOL=$<TARGET_FILE:insertion-tool>;DESKTOP_TOOL=$<TARGET_FILE:helper-desktop-tool>")
endforeach()
