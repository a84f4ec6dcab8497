# The program itself: the embedded page and configuration, the executable and
# its installation. Included from src/CMakeLists.txt after the library.

option(TOLVIN_TEST_AUTOMATION "Let WebDriver attach when started with TOLVIN_AUTOMATION=1 (tests only)" OFF)
option(TOLVIN_DEV_SERVER "Load the page from the development server on port 1420" OFF)

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

# Build-time generator of the asset table; built before the library.
add_executable(tolvin_embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp)
target_include_directories(tolvin_embed_assets PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tolvin_embed_assets PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto PkgConfig::GDK_PIXBUF)

set(TOLVIN_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(TOLVIN_CONFIG_DIR ${PROJECT_SOURCE_DIR}/config)
set(TOLVIN_GENERATOR ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:tolvin_embed_assets>)

# The drawn icons when they exist, else plain placeholders made in the build tree.
file(GLOB TOLVIN_ICON_FILES CONFIGURE_DEPENDS ${TOLVIN_CONFIG_DIR}/icons/*.png)
foreach(size 32 128 256)
  if(EXISTS ${TOLVIN_CONFIG_DIR}/icons/${size}x${size}.png)
    set(TOLVIN_ICON_${size} ${TOLVIN_CONFIG_DIR}/icons/${size}x${size}.png)
  else()
    set(TOLVIN_ICON_${size} ${TOLVIN_GENERATED_DIR}/icons/${size}x${size}.png)
    add_custom_command(OUTPUT ${TOLVIN_ICON_${size}}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLVIN_GENERATED_DIR}/icons
      COMMAND ${TOLVIN_GENERATOR} --placeholder-icon ${size} ${TOLVIN_ICON_${size}}
      DEPENDS tolvin_embed_assets VERBATIM)
  endif()
endforeach()

add_custom_target(tolvin_icons ALL DEPENDS ${TOLVIN_ICON_32} ${TOLVIN_ICON_128} ${TOLVIN_ICON_256})

include(${CMAKE_CURRENT_SOURCE_DIR}/page.cmake)
set(TOLVIN_CONFIG_FILES ${TOLVIN_CONFIG_DIR}/tolvin.json ${TOLVIN_CONFIG_DIR}/capabilities/main.json)
# The page folder is read when this runs, never globbed at configure time: the
# stamp stands for its contents.
add_custom_command(OUTPUT ${TOLVIN_GENERATED_DIR}/embedded_assets.cpp
  COMMAND ${TOLVIN_GENERATOR} --dist ${TOLVIN_PAGE_DIR}
    --out ${TOLVIN_GENERATED_DIR}/embedded_assets.cpp
    --blob config/tolvin.json=${TOLVIN_CONFIG_DIR}/tolvin.json
    --blob config/capabilities/main.json=${TOLVIN_CONFIG_DIR}/capabilities/main.json
    --blob icons/window.png=${TOLVIN_ICON_32}
  DEPENDS tolvin_embed_assets ${TOLVIN_PAGE_STAMP} ${TOLVIN_CONFIG_FILES} ${TOLVIN_ICON_32}
  COMMENT "Embedding the page and the configuration" VERBATIM)
target_sources(tolvin_player_lib PRIVATE ${TOLVIN_GENERATED_DIR}/embedded_assets.cpp)
if(TARGET tolvin_page)
  add_dependencies(tolvin_player_lib tolvin_page)
endif()
target_link_libraries(tolvin_player_lib PUBLIC PkgConfig::GDK_PIXBUF)

target_compile_definitions(tolvin_player_lib PRIVATE
  TOLVIN_BUILD_RESOURCE_DIR="${PROJECT_BINARY_DIR}/share/tolvin-player")
if(TOLVIN_TEST_AUTOMATION)
  target_compile_definitions(tolvin_player_lib PRIVATE TOLVIN_TEST_AUTOMATION=1)
endif()
if(TOLVIN_DEV_SERVER)
  target_compile_definitions(tolvin_player_lib PRIVATE TOLVIN_DEV_SERVER=1)
endif()

add_executable(tolvin-player ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(tolvin-player PRIVATE tolvin_player_lib)

# Installed under the application id, which names the desktop entry for the
# desktop shell (the Wayland app id is the GtkApplication id).
include(GNUInstallDirs)
set(TOLVIN_APP_ID dev.tolvin.player)
install(TARGETS tolvin-player RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TOLVIN_CONFIG_DIR}/${TOLVIN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 32 128 256)
  install(FILES ${TOLVIN_ICON_${size}} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME ${TOLVIN_APP_ID}.png)
endforeach()
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvin-player)
