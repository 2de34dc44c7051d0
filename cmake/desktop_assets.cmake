# The desktop's pictures: the panel's QR code (libqrcodegencpp) as PNG (stb_image_write) and
# the tray icon drawn with stb_truetype. Both stb parts are header-only and compiled into our
# own sources, so the Windows cross build takes them from the host's headers like Boost.
#
# Result: the library zs_desktop_assets, and ZS_DESKTOP_ASSETS (ON when it was made) and
# ZS_DESKTOP_QR (ON when it has the QR encoder). On Linux both need their Debian packages
# (libstb-dev, libqrcodegencpp-dev); without them the library is not made and the desktop
# stays off. The Windows cross build has no QR encoder yet (Debian ships it only as a host
# library): there qr_png throws and the tray icon works.
option(ZS_WITH_QR "Make the panel's QR code with libqrcodegencpp" ON)

set(ZS_DESKTOP_ASSETS OFF)
set(ZS_DESKTOP_QR OFF)
set(_zs_assets_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/desktop)
set(_zs_stb_include "")
set(_zs_qr_target "")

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
    if(ZS_WITH_QR)
      pkg_check_modules(ZS_QRCODEGEN QUIET IMPORTED_TARGET qrcodegencpp)
      if(ZS_QRCODEGEN_FOUND)
        set(_zs_qr_target PkgConfig::ZS_QRCODEGEN)
      endif()
    endif()
  endif()
endif()

if(_zs_stb_include AND (_zs_qr_target OR CMAKE_CROSSCOMPILING))
  set(_zs_assets_srcs
    ${_zs_assets_dir}/png_encode.cpp
    ${_zs_assets_dir}/qr_image_text.cpp
    ${_zs_assets_dir}/tray_icon.cpp)
  if(_zs_qr_target)
    list(APPEND _zs_assets_srcs ${_zs_assets_dir}/qr_image.cpp)
    set(ZS_DESKTOP_QR ON)
  else()
    list(APPEND _zs_assets_srcs ${_zs_assets_dir}/qr_image_unavailable.cpp)
  endif()
  add_library(zs_desktop_assets STATIC ${_zs_assets_srcs})
  target_include_directories(zs_desktop_assets PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_include_directories(zs_desktop_assets SYSTEM PRIVATE ${_zs_stb_include})
  target_link_libraries(zs_desktop_assets PUBLIC zs_common zs_platform zs_external)
  if(_zs_qr_target)
    target_link_libraries(zs_desktop_assets PRIVATE ${_zs_qr_target})
  endif()
  zs_apply_warnings(zs_desktop_assets)
  set(ZS_DESKTOP_ASSETS ON)
  target_link_libraries(zelvaro_core INTERFACE zs_desktop_assets)

  # A library that takes every source of src/desktop by folder leaves these to this one.
  if(TARGET zs_desktop)
    get_target_property(_zs_desktop_srcs zs_desktop SOURCES)
    list(FILTER _zs_desktop_srcs EXCLUDE REGEX "/src/desktop/(png_encode|qr_image[a-z_]*|tray_icon)\\.cpp$")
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
  message(STATUS "Desktop pictures: off (needs libstb-dev and libqrcodegencpp-dev)")
endif()
