# Build step: installs the page's packages with npm ci when web/node_modules is
# missing or older than the lock file (packages installed beforehand, as
# scripts/bootstrap does, are kept). STAMP is touched only when npm ci ran
# or it is missing, so an unchanged set of packages rebuilds nothing.
# cmake -DNPM=<npm> -DWEB=<web folder> -DSTAMP=<file> -P page_packages.cmake
set(installed ${WEB}/node_modules/.package-lock.json)
get_filename_component(stamp_dir ${STAMP} DIRECTORY)
file(MAKE_DIRECTORY ${stamp_dir})
if(NOT EXISTS ${installed} OR ${WEB}/package-lock.json IS_NEWER_THAN ${installed})
  message(STATUS "Installing the page's packages (npm ci)")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${WEB} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci in ${WEB} failed (${rc})")
  endif()
  file(TOUCH ${STAMP})
elseif(NOT EXISTS ${STAMP})
  file(TOUCH ${STAMP})
endif()
