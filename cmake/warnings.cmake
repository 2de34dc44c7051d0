# The project's warning set, applied to each of its own targets (libraries, the executables, the
# tests, benchmarks and fuzz targets). Headers of other libraries come in as system headers
# (SYSTEM include folders), so their warnings are not ours and are not shown.
#
# ZS_WARNINGS_AS_ERRORS makes every warning of our own code an error. CI turns it on (the
# Makefile and scripts/run-fuzzers pass it when CI is "true"); it is off by default, so that a
# newer compiler's new warning does not stop a user's build.
option(ZS_WARNINGS_AS_ERRORS "Treat warnings in the project's own code as errors" OFF)

function(zs_apply_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
  set_property(TARGET ${target} PROPERTY COMPILE_WARNING_AS_ERROR ${ZS_WARNINGS_AS_ERRORS})
endfunction()
