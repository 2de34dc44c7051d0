# The desktop's pictures: the panel's QR code (our own encoder, src/desktop/qr_encoder.cpp) as
# PNG (stb_image_write) and the tray icon drawn with stb_truetype. Both stb parts are
# header-only and compiled into our own sources, so the Windows cross build takes them from the
# host's headers like Boost. Linux and Windows build the same sources.
#
# Result: the library zs_desktop_assets and ZS_DESKTOP_ASSETS (ON when it was made). On Linux it
# needs the Debian package libstb-dev; without it the library is not made and the desktop stays
# off. The Linux tests compare the encoder's symbols with libqrcodegencpp's
# (ZS_QRCODEGEN_REFERENCE, a test-only dependency; tests/CMakeLists.txt).
set(ZS_DESKTOP_ASSETS OFF)
set(_zs_assets_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/desktop)
set(_zs_stb_include "")

if(ZS_HOST_HEADERS)
  if(EXISTS ${ZS_HOST_HEADERS}/stb/stb_truetype.h AND EXISTS ${ZS_HOST_HEADERS}/stb/stb_image_write.h)
    # Only the stb folder is linked in, like boost and nlohmann above.
    if(NOT EXISTS ${ZS_THIRD_PARTY_INCLUDE}/stb)
      file(CREATE_LINK ${ZS_HOST_HEADERS}/stb ${ZS_THIRD_PARTY_INCLUDE}/stb SYMBOLIC)
    endif()
    set(_zs_stb_include ${ZS_THIRD_PARTY_INCLUDE}/stb)
  endif()
else()
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(ZS_STB QUIET stb)
    if(ZS_STB_FOUND)
      # Include folders only: the implementations are compiled in, libstb is not linked.
      find_path(ZS_STB_HEADER_DIR stb_truetype.h HINTS ${ZS_STB_INCLUDE_DIRS} PATH_SUFFIXES stb)
      if(ZS_STB_HEADER_DIR AND EXISTS ${ZS_STB_HEADER_DIR}/stb_image_write.h)
        set(_zs_stb_include ${ZS_STB_HEADER_DIR})
      endif()
    endif()
  endif()
endif()

if(_zs_stb_include)
  add_library(zs_desktop_assets STATIC
    ${_zs_assets_dir}/png_encode.cpp
    ${_zs_assets_dir}/qr_encoder.cpp
    ${_zs_assets_dir}/qr_image.cpp
    ${_zs_assets_dir}/qr_image_text.cpp
    ${_zs_assets_dir}/tray_icon.cpp)
  target_include_directories(zs_desktop_assets PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_include_directories(zs_desktop_assets SYSTEM PRIVATE ${_zs_stb_include})
  target_link_libraries(zs_desktop_assets PUBLIC zs_common zs_platform zs_external)
  zs_apply_warnings(zs_desktop_assets)
  set(ZS_DESKTOP_ASSETS ON)
  target_link_libraries(zelvaro_core INTERFACE zs_desktop_assets)

  # A library that takes every source of src/desktop by folder leaves these to this one.
  if(TARGET zs_desktop)
    get_target_property(_zs_desktop_srcs zs_desktop SOURCES)
    list(FILTER _zs_desktop_srcs EXCLUDE REGEX "/src/desktop/(png_encode|qr_[a-z_]*|tray_icon)\\.cpp$")
    set_property(TARGET zs_desktop PROPERTY SOURCES ${_zs_desktop_srcs})
    target_link_libraries(zs_desktop PUBLIC zs_desktop_assets)
  endif()

  # Writes the tray icon and a QR code as PNG files (the pictures under docs/ come from it).
  if(NOT CMAKE_CROSSCOMPILING)
    add_executable(desktop-assets ${CMAKE_CURRENT_SOURCE_DIR}/tools/desktop_assets.cpp)
    target_link_libraries(desktop-assets PRIVATE zs_desktop_assets)
    zs_apply_warnings(desktop-assets)
  endif()
else()
  message(STATUS "Desktop pictures: off (needs libstb-dev)")
endif()
