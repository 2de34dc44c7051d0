# Sanitizer builds. ZS_SANITIZE names what every target is compiled and linked with:
#   OFF                 none
#   ON or address       AddressSanitizer + UndefinedBehaviorSanitizer (the "asan" preset)
#   thread              ThreadSanitizer (the "tsan" preset)
#   fuzzer              AddressSanitizer + UndefinedBehaviorSanitizer with libFuzzer's coverage
#                       instrumentation (clang only, the "fuzz" preset); only the fuzz targets
#                       link libFuzzer itself.
set(ZS_SANITIZE OFF CACHE STRING "Sanitizers: OFF, ON/address, thread or fuzzer")
set_property(CACHE ZS_SANITIZE PROPERTY STRINGS OFF ON address thread fuzzer)

string(TOLOWER "${ZS_SANITIZE}" _zs_sanitize)
if(_zs_sanitize STREQUAL "off" OR _zs_sanitize STREQUAL "" OR _zs_sanitize STREQUAL "false" OR _zs_sanitize STREQUAL "0")
  set(ZS_SANITIZE_KIND "")
elseif(_zs_sanitize STREQUAL "on" OR _zs_sanitize STREQUAL "address" OR _zs_sanitize STREQUAL "true" OR _zs_sanitize STREQUAL "1")
  set(ZS_SANITIZE_KIND address)
elseif(_zs_sanitize STREQUAL "thread" OR _zs_sanitize STREQUAL "fuzzer")
  set(ZS_SANITIZE_KIND ${_zs_sanitize})
else()
  message(FATAL_ERROR "ZS_SANITIZE: unknown value '${ZS_SANITIZE}' (OFF, ON, address, thread, fuzzer)")
endif()

if(ZS_SANITIZE_KIND STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ZS_SANITIZE_KIND STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC notes every inlined std::atomic_thread_fence (Asio has them) as not understood by
    # the sanitizer; a race it then misjudges would still be reported.
    add_compile_options(-Wno-tsan)
  endif()
elseif(ZS_SANITIZE_KIND STREQUAL "fuzzer")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZS_SANITIZE=fuzzer needs clang (libFuzzer); configure with the \"fuzz\" preset")
  endif()
  # Undefined behaviour ends the run like a memory error does, so the fuzzer keeps the input.
  # clang 14 cannot emit the function-type check for coroutines ("Cannot represent a difference
  # across sections"), so that one check is left out.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=function)
endif()
