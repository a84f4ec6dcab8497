# Suites that are scripts (the real window under Xvfb, the whole program) and
# link additions of the C++ suites.

if(TARGET platform_tests)
  target_link_libraries(platform_tests PRIVATE PkgConfig::BROTLIENC)
  get_property(page_dir GLOBAL PROPERTY TOLVIN_PAGE_DIR)
  target_compile_definitions(platform_tests PRIVATE TOLVIN_PAGE_DIR="${page_dir}")
endif()

# The real window and the whole program, each on a private session bus and
# X server. One at a time: they share the single-instance name and displays.
if(TARGET tolvin-player AND TOLVIN_TEST_AUTOMATION)
  set(TOLVIN_GUI_RUN timeout -k 10 240 dbus-run-session -- ${CMAKE_CURRENT_SOURCE_DIR}/gui/headless)
  set(TOLVIN_GUI_ENV "ASAN_OPTIONS=detect_leaks=0" "TOLVIN_ARTIFACTS=${PROJECT_SOURCE_DIR}/test-artifacts")
  add_test(NAME gui.window
    COMMAND ${TOLVIN_GUI_RUN} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/gui/window_test.py $<TARGET_FILE:tolvin-player>)
  set_tests_properties(gui.window PROPERTIES TIMEOUT 270 RESOURCE_LOCK tolvin_gui ENVIRONMENT "${TOLVIN_GUI_ENV}")
  add_test(NAME gui.end_to_end
    COMMAND ${TOLVIN_GUI_RUN} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/gui/e2e_test.py $<TARGET_FILE:tolvin-player>)
  set_tests_properties(gui.end_to_end PROPERTIES TIMEOUT 270 RESOURCE_LOCK tolvin_gui ENVIRONMENT "${TOLVIN_GUI_ENV}")
  add_test(NAME gui.events
    COMMAND ${TOLVIN_GUI_RUN} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/gui/events_test.py $<TARGET_FILE:tolvin-player>)
  set_tests_properties(gui.events PROPERTIES TIMEOUT 270 RESOURCE_LOCK tolvin_gui ENVIRONMENT "${TOLVIN_GUI_ENV}")
  add_test(NAME gui.lifecycle
    COMMAND ${TOLVIN_GUI_RUN} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/gui/lifecycle_test.py $<TARGET_FILE:tolvin-player>)
  set_tests_properties(gui.lifecycle PROPERTIES TIMEOUT 270 RESOURCE_LOCK tolvin_gui ENVIRONMENT "${TOLVIN_GUI_ENV}")
endif()

# Packaging: a staged install as distributions make it, and configuring
# without the tools that build the page.
add_test(NAME packaging.install
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check-install ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR})
add_test(NAME packaging.configure
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check-configure ${CMAKE_COMMAND} ${PROJECT_SOURCE_DIR})
set_tests_properties(packaging.install packaging.configure PROPERTIES TIMEOUT 240)
