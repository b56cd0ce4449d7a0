# GoogleTest built inside the tree from the sources Debian's googletest package
# ships (/usr/src/googletest), for a tree whose target the installed libraries
# do not fit: the 32-bit Linux tree (preset linux-i686) links 32-bit objects,
# and the distribution's libgtest is 64-bit only. A preset points GTest_DIR
# here, so find_package(GTest) lands in this file instead of the system's.
set(MX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for trees that build it themselves")
if(NOT EXISTS ${MX_GTEST_SOURCE_DIR}/CMakeLists.txt)
  set(GTest_FOUND FALSE)
  set(GTest_NOT_FOUND_MESSAGE "no GoogleTest sources in ${MX_GTEST_SOURCE_DIR} (package googletest)")
  return()
endif()
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  # Its own warnings are not ours to fix: SYSTEM keeps them out of our -Werror.
  add_subdirectory(${MX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
foreach(_lib gtest gtest_main)
  if(NOT TARGET GTest::${_lib})
    add_library(GTest::${_lib} ALIAS ${_lib})
  endif()
endforeach()
set(GTest_FOUND TRUE)
