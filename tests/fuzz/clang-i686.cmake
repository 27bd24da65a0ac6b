# The fuzz configuration: i686 Linux with clang, every object instrumented for libFuzzer and
# built with AddressSanitizer and UndefinedBehaviorSanitizer (the fuzz targets themselves link
# with -fsanitize=fuzzer). Configure with -DMBTCP_FUZZ=ON.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/linux-i686.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_FLAGS_INIT "-m32 -fsanitize=fuzzer-no-link")
set(CMAKE_CXX_FLAGS_INIT "-m32 -fsanitize=fuzzer-no-link")
