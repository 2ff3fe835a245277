# Every dependency is a Debian 12 package; scripts/debian-packages.txt lists them.
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS url)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample)

# Asio, Beast and Describe are header-only; these definitions hold for every target that uses them
# (they change the layout of Asio's per-thread state, so no file may be built without them).
# A request on the server nests several coroutine frames and operations at once; a per-thread
# cache of 8 freed blocks per kind, not 2, serves them all without the heap.
add_library(korvel_asio INTERFACE)
target_link_libraries(korvel_asio INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(korvel_asio INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_COROUTINE
  BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=8
  BOOST_BEAST_USE_STD_STRING_VIEW)
# With that cache g++ 12 inlines the coroutine frames' allocation (aligned new in Asio's thread
# cache) but not its matching release, and takes the pair for a mismatch. The sanitizer build
# checks every real allocation and release pair at run time.
target_compile_options(korvel_asio INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)

# Our headers and what they bring, without our libraries: for the code of the modules, which
# takes the program itself from the executable when it is loaded.
add_library(korvel_program_headers INTERFACE)
target_include_directories(korvel_program_headers INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(korvel_program_headers INTERFACE korvel_asio fmt::fmt spdlog::spdlog Boost::headers)
