# The Windows package, ZelvaroServer-<version>-win64.zip in the build folder, made with every
# build (`make windows`). One folder of the same name inside it:
#   ZelvaroServer.exe     the program (windowed, stripped)
#   README.txt            for Windows users (CRLF line ends)
#   static/...            the data files of the resource folder (the panel page, static/desktop)
#   frontend/dist/...     the web front-end, when frontend/dist of the source tree has been built
# The resource folder of a packaged program is its own folder, so the data files lie beside it
# and PresentMon.exe goes there too (the README says so).
set(ZS_PACKAGE_NAME ZelvaroServer-${PROJECT_VERSION}-win64)
set(ZS_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/${ZS_PACKAGE_NAME}.zip)
set(ZS_PACKAGE_README ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows/README.txt)
# CONFIGURE_DEPENDS: a front-end built (or changed) after configuring is picked up by the next
# build.
file(GLOB_RECURSE ZS_FRONTEND_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/frontend/dist/*)

add_custom_command(OUTPUT ${ZS_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND}
          -DEXE=$<TARGET_FILE:zelvaro-server>
          -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}
          -DSTAGE=${CMAKE_BINARY_DIR}/package
          -DNAME=${ZS_PACKAGE_NAME}
          -DVERSION=${PROJECT_VERSION}
          -DZIP=${ZS_PACKAGE_ZIP}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/make_windows_package.cmake
  DEPENDS zelvaro-server ${ZS_STATIC_FILES} ${ZS_FRONTEND_FILES} ${ZS_PACKAGE_README}
          ${CMAKE_CURRENT_SOURCE_DIR}/cmake/make_windows_package.cmake
  COMMENT "Packing ${ZS_PACKAGE_NAME}.zip"
  VERBATIM)
add_custom_target(zs_windows_package ALL DEPENDS ${ZS_PACKAGE_ZIP})
