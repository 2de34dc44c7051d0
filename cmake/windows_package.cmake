# The Windows package, ZelvaroServer-<version>-win64.zip in the build folder, made with every
# build (`make windows`). One folder of the same name inside it:
#   ZelvaroServer.exe     the program (windowed, stripped)
#   README.txt            for Windows users (CRLF line ends)
#   static/...            the data files of the resource folder (the panel page, static/desktop)
#   frontend/dist/...     the web front-end as this build placed it beside the program, when it
#                         was built (Node and npm found, cmake/frontend.cmake)
# The resource folder of a packaged program is its own folder, so the data files lie beside it
# and PresentMon.exe goes there too (the README says so).
set(ZS_PACKAGE_NAME ZelvaroServer-${PROJECT_VERSION}-win64)
set(ZS_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/${ZS_PACKAGE_NAME}.zip)
# Packed on every build: whether the front-end is there is seen at packing time, and the zip
# never lags behind the tree.
add_custom_target(zs_windows_package ALL
  COMMAND ${CMAKE_COMMAND}
          -DEXE=$<TARGET_FILE:zelvaro-server>
          -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}
          -DFRONTEND=$<TARGET_FILE_DIR:zelvaro-server>/frontend/dist
          -DSTAGE=${CMAKE_BINARY_DIR}/package
          -DNAME=${ZS_PACKAGE_NAME}
          -DVERSION=${PROJECT_VERSION}
          -DZIP=${ZS_PACKAGE_ZIP}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/make_windows_package.cmake
  BYPRODUCTS ${ZS_PACKAGE_ZIP}
  COMMENT "Packing ${ZS_PACKAGE_NAME}.zip"
  VERBATIM)
add_dependencies(zs_windows_package zelvaro-server)
if(TARGET zs_frontend)
  add_dependencies(zs_windows_package zs_frontend)
endif()
