# The web front-end (frontend/: TypeScript, built with Vite into frontend/dist), placed beside
# the executable as frontend/dist, where the program looks for it at start. Built only where
# Node and npm are found; without them (or with -DZS_BUILD_FRONTEND=OFF) the program is built and
# runs as before, and "/" is not found.
#
# Each step runs only when its inputs changed: `npm ci` when package.json or the lockfile changed
# since the last install in frontend/node_modules, whichever build folder made it
# (scripts/npm-ci-if-changed keeps their hash in node_modules/.zs-installed, so a second build
# folder does not install again); `vite build` and the copy when a source file is newer than this
# build folder's stamp.
option(ZS_BUILD_FRONTEND "Build the web front-end (needs Node and npm)" ON)
set(ZS_FRONTEND_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/frontend)
set(ZS_FRONTEND_DIST $<TARGET_FILE_DIR:zelvaro-server>/frontend/dist)
set(ZS_FRONTEND_BUILT OFF)
if(ZS_BUILD_FRONTEND AND EXISTS ${ZS_FRONTEND_SOURCE}/package-lock.json)
  find_program(ZS_NODE_PROGRAM node)
  find_program(ZS_NPM_PROGRAM npm)
  if(ZS_NODE_PROGRAM AND ZS_NPM_PROGRAM)
    # Vite 6 and Vitest 3 run on Node 18 or later (Debian 12's own Node is 18.20); an older Node
    # leaves the front-end out rather than failing.
    execute_process(COMMAND ${ZS_NODE_PROGRAM} --version OUTPUT_VARIABLE _node_version
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _node_rc)
    string(REGEX REPLACE "^v" "" _node_version "${_node_version}")
    if(_node_rc EQUAL 0 AND _node_version VERSION_GREATER_EQUAL 18)
      set(ZS_FRONTEND_BUILT ON)
    else()
      message(STATUS "Web front-end: off (Node ${_node_version} found at ${ZS_NODE_PROGRAM}; Vite and Vitest need Node 18 or later; \"/\" will not be served)")
    endif()
  else()
    message(STATUS "Web front-end: off (Node and npm not found; \"/\" will not be served)")
  endif()
endif()

if(ZS_FRONTEND_BUILT)
  set(_fe ${ZS_FRONTEND_SOURCE})
  # Runs at every build; it rewrites the stamp only when it installed, and the build step below
  # runs again only then (Ninja looks at the stamp's time again after the run).
  set(_installed ${_fe}/node_modules/.zs-installed)
  add_custom_target(zs_frontend_deps
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/npm-ci-if-changed --npm ${ZS_NPM_PROGRAM} ${_fe}
    BYPRODUCTS ${_installed}
    COMMENT "Front-end: installed packages up to date?"
    VERBATIM)
  file(GLOB_RECURSE _fe_sources CONFIGURE_DEPENDS ${_fe}/src/*)
  set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/frontend.built)
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${ZS_NPM_PROGRAM} run --silent build
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZS_FRONTEND_DIST}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${_fe}/dist ${ZS_FRONTEND_DIST}
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${_installed} ${_fe_sources} ${_fe}/index.html ${_fe}/vite.config.ts ${_fe}/tsconfig.json
    WORKING_DIRECTORY ${_fe}
    COMMENT "Front-end: vite build, into frontend/dist beside the program"
    VERBATIM)
  add_custom_target(zs_frontend ALL DEPENDS ${_stamp})
  add_dependencies(zs_frontend zs_frontend_deps)
  install(DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/frontend/dist DESTINATION bin/frontend OPTIONAL)
endif()
