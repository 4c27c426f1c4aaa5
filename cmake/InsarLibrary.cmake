# insar_library(NAME DEPS...): one static library from every .cpp in the calling
# folder; headers are included as "<folder>/<name>.h" from the source root. Window
# forms (.ui) and resource files (.qrc) of the folder are compiled into it.
function(insar_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/detail/*.cpp)
  file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.icc
       ${CMAKE_CURRENT_SOURCE_DIR}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  if(srcs)
    add_library(${name} STATIC ${srcs} ${hdrs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# Every test runs in a time zone 14 h east of UTC without summer time, so that a date
# taken in the machine's local time instead of UTC is a day off for every pass after
# 10:00 UTC (the generated stacks' default is 13:51). The zone was 10 h 40 min west of
# UTC in 1970, where date axes count from, so both signs of offset are met. It is set
# before the test starts: the toolkit reads it once.
set(INSAR_TEST_TIME_ZONE "TZ=set:Pacific/Kiritimati")

# insar_tests(FOLDER DEPS...): one GoogleTest executable per tests/<FOLDER>/*_test.cpp.
function(insar_tests folder)
  insar_test_executables(${folder} test_main ${ARGN})
endfunction()

# insar_widget_tests(FOLDER DEPS...): the same with the QApplication main of the window
# tests, on Qt's offscreen platform.
function(insar_widget_tests folder)
  insar_test_executables(${folder} widget_test_main ${ARGN})
endfunction()

# One executable per tests/<FOLDER>/*_test.cpp (not *_xvfb_test.cpp, see
# insar_xvfb_tests), linked with MAIN and DEPS, its tests discovered for ctest.
function(insar_test_executables folder main)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  list(FILTER tests EXCLUDE REGEX "_xvfb_test\\.cpp$")
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(exe ${folder}_${base})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${main} ${ARGN})
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                                    ENVIRONMENT_MODIFICATION "${INSAR_TEST_TIME_ZONE}")
  endforeach()
endfunction()

# insar_xvfb_tests(FOLDER DEPS...): one executable per tests/<FOLDER>/*_xvfb_test.cpp
# with the QApplication main, run whole as one test on a virtual X server (xvfb-run,
# Mesa's OpenGL), for what the offscreen platform cannot do (the QML map needs an
# OpenGL context). The X platform is forced, so an offscreen variable of the caller's
# environment does not leak in; the tests take the X servers one after the other.
function(insar_xvfb_tests folder)
  find_program(XVFB_RUN xvfb-run REQUIRED)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_xvfb_test.cpp)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(exe ${folder}_${base})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE widget_test_main ${ARGN})
    add_test(NAME ${exe} COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${exe}>)
    set_tests_properties(${exe} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb"
                         ENVIRONMENT_MODIFICATION "${INSAR_TEST_TIME_ZONE}" RESOURCE_LOCK xvfb TIMEOUT 300)
  endforeach()
endfunction()
