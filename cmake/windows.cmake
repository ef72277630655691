# What the Windows build needs instead of the host's packages. Boost and nlohmann are header-only:
# the cross compiler sees them through a folder of links, never /usr/include as a whole (its C
# library headers would shadow MinGW's).
set(TDR_WIN_INC ${CMAKE_BINARY_DIR}/win-include)
file(MAKE_DIRECTORY ${TDR_WIN_INC})
foreach(lib boost nlohmann)
  if(NOT EXISTS ${TDR_WIN_INC}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${TDR_WIN_INC}/${lib} SYMBOLIC)
  endif()
endforeach()
add_library(tdr_win_headers INTERFACE)
target_include_directories(tdr_win_headers SYSTEM INTERFACE ${TDR_WIN_INC})
add_library(nlohmann_json::nlohmann_json ALIAS tdr_win_headers)
add_library(Boost::headers ALIAS tdr_win_headers)

# MinGW offers localtime_r and gmtime_r once asked for the POSIX thread-safe functions; UTF-16
# file names and Unicode API entry points everywhere.
#
# GCC 12's semaphores default to its atomic wait, which on a platform without a native one
# (Windows) can miss a wake-up: a std::stop_callback destroyed while its callback runs on the
# cancelling thread then waits forever (a cancelled task hung in about one run in eight under
# Wine; a loop of 2,000 cancels hung within the first 500). The POSIX semaphores of winpthreads
# don't lose it.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L UNICODE _UNICODE
                        WIN32_LEAN_AND_MEAN NOMINMAX _GLIBCXX_USE_POSIX_SEMAPHORE=1)

# The tests use Debian's GoogleTest sources, built by the cross compiler.
set(TDR_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
