# Suites that are scripts (the real window under Xvfb, the whole program) and
# link additions of the C++ suites.

if(TARGET platform_tests)
  target_link_libraries(platform_tests PRIVATE PkgConfig::BROTLIENC)
endif()
