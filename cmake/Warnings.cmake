# The warnings our own code is held to; third-party headers are included as
# system headers. VIDUZA_WERROR makes them errors: the project's scripts and
# CI turn it on, so nothing lands with a warning, while a packager's or a
# user's build with another compiler or build type (GCC 12 warns falsely
# inside std::string at -O3, for one) still succeeds.
option(VIDUZA_WERROR "Treat warnings as errors" OFF)
add_library(viduza_warnings INTERFACE)
target_compile_options(viduza_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference
    -Wimplicit-fallthrough $<$<BOOL:${VIDUZA_WERROR}>:-Werror>>)
