# Where the embedded page comes from. By default the build makes it from web/
# (npm ci when the installed packages are missing or older than the lock file,
# then the page's own build script); a packager who builds the page separately
# names the finished folder in TOLVIN_WEB_DIST instead. There is no stand-in
# page: without a way to get the real one, configuring stops.
#
# Sets TOLVIN_PAGE_DIR (the folder that is embedded) and TOLVIN_PAGE_STAMP (a
# file that is newer whenever the folder's contents changed); when the page is
# built here, the target tolvin_page builds it.

set(TOLVIN_WEB_DIST "" CACHE PATH
  "Folder of a page built beforehand (the web build's output with index.html); empty builds it from web/")

if(TOLVIN_WEB_DIST)
  get_filename_component(TOLVIN_PAGE_DIR "${TOLVIN_WEB_DIST}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
  if(NOT EXISTS "${TOLVIN_PAGE_DIR}/index.html")
    message(FATAL_ERROR "TOLVIN_WEB_DIST=${TOLVIN_WEB_DIST} holds no index.html: "
      "build the page first (scripts/build-web writes dist/), or leave TOLVIN_WEB_DIST empty to build it here.")
  endif()
  # The web build rewrites index.html every time, so it marks a new page.
  set(TOLVIN_PAGE_STAMP "${TOLVIN_PAGE_DIR}/index.html")
  message(STATUS "Embedding the page built beforehand in ${TOLVIN_PAGE_DIR}")
  set_property(GLOBAL PROPERTY TOLVIN_PAGE_DIR ${TOLVIN_PAGE_DIR})
  return()
endif()

find_program(TOLVIN_NODE node DOC "Node.js, to build the page")
find_program(TOLVIN_NPM npm DOC "npm, to install the page's packages and build it")
set(missing "")
foreach(tool node npm)
  string(TOUPPER ${tool} var)
  if(NOT TOLVIN_${var} OR NOT EXISTS "${TOLVIN_${var}}")
    list(APPEND missing ${tool})
  endif()
endforeach()
if(missing)
  list(JOIN missing " and " missing_text)
  message(FATAL_ERROR "${missing_text} not found: the program's page is built from web/ with Node.js and npm. "
    "Install Node.js 20 with npm, or build the page elsewhere and pass "
    "-DTOLVIN_WEB_DIST=<folder with its index.html>.")
endif()

set(web ${PROJECT_SOURCE_DIR}/web)
set(TOLVIN_PAGE_DIR ${PROJECT_BINARY_DIR}/web/dist)
set(TOLVIN_PAGE_STAMP ${PROJECT_BINARY_DIR}/web/page.stamp)
set_property(GLOBAL PROPERTY TOLVIN_PAGE_DIR ${TOLVIN_PAGE_DIR})
# Checked on every build (a look at two file times), so a deleted
# node_modules is installed again; the stamp changes only when npm ci ran.
set(packages ${PROJECT_BINARY_DIR}/web/packages.stamp)
add_custom_target(tolvin_page_packages
  COMMAND ${CMAKE_COMMAND} -DNPM=${TOLVIN_NPM} -DWEB=${web} -DSTAMP=${packages}
    -P ${CMAKE_CURRENT_LIST_DIR}/page_packages.cmake
  BYPRODUCTS ${packages}
  COMMENT "Checking the page's packages" VERBATIM)

# The page's inputs: its sources and the configuration files beside them.
# node_modules is covered by the lock file above; e2e/ holds only checks.
file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${web}/src/* ${web}/public/*)
file(GLOB page_files CONFIGURE_DEPENDS ${web}/*.html ${web}/*.json ${web}/*.ts ${web}/*.js ${web}/*.mjs)
# Rewritten only when an input appears or goes, so a removal rebuilds too.
set(page_inputs ${PROJECT_BINARY_DIR}/web/inputs.txt)
file(CONFIGURE OUTPUT ${page_inputs} CONTENT "${page_sources};${page_files}")

add_custom_command(OUTPUT ${TOLVIN_PAGE_STAMP}
  COMMAND ${TOLVIN_NPM} run --silent build -- --outDir ${TOLVIN_PAGE_DIR} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${TOLVIN_PAGE_STAMP}
  DEPENDS ${packages} ${page_sources} ${page_files} ${page_inputs}
  WORKING_DIRECTORY ${web}
  COMMENT "Building the page (web/)" VERBATIM)
# The one target that runs the page's build; whatever embeds the page depends
# on it, so the build never runs twice at once.
add_custom_target(tolvin_page DEPENDS ${TOLVIN_PAGE_STAMP})
add_dependencies(tolvin_page tolvin_page_packages)
