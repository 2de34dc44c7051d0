# cmake -DEXE=... -DSOURCE_DIR=... -DSTAGE=... -DNAME=... -DVERSION=... -DZIP=... [-DFRONTEND=...] -P this file
# Lays the package out in STAGE/NAME and packs STAGE/NAME into ZIP (see windows_package.cmake).
# FRONTEND: the built web front-end (a folder with index.html), packed as frontend/dist when it
# is there.
cmake_policy(VERSION 3.25)
foreach(_var EXE SOURCE_DIR STAGE NAME VERSION ZIP)
  if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
    message(FATAL_ERROR "make_windows_package: ${_var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
set(_top ${STAGE}/${NAME})
file(MAKE_DIRECTORY ${_top})

file(COPY ${EXE} DESTINATION ${_top})
if(IS_DIRECTORY ${SOURCE_DIR}/static)
  file(COPY ${SOURCE_DIR}/static DESTINATION ${_top})
endif()
if(DEFINED FRONTEND AND EXISTS "${FRONTEND}/index.html")
  file(COPY "${FRONTEND}/" DESTINATION ${_top}/frontend/dist)
endif()

# The README with the version filled in and Windows line ends.
file(READ ${SOURCE_DIR}/packaging/windows/README.txt _readme)
string(REPLACE "@VERSION@" "${VERSION}" _readme "${_readme}")
string(REPLACE "\r\n" "\n" _readme "${_readme}")
string(REPLACE "\n" "\r\n" _readme "${_readme}")
file(WRITE ${_top}/README.txt "${_readme}")

file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip -- ${NAME}
                WORKING_DIRECTORY ${STAGE}
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  file(REMOVE ${ZIP})
  message(FATAL_ERROR "make_windows_package: packing ${ZIP} failed (${_rc})")
endif()
