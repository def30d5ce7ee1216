# talvo_add_program(NAME [CLI11] [WINDOWS] [INSTALL] SOURCES a.cpp... [LIBS lib...])
# A program of the suite, made into bin/ where it is declared:
#   CLI11    it reads its options with CLI11: left out, saying so, without it
#   WINDOWS  it draws Qt windows (links talvo_gui): left out, saying so, in a
#            build without them
#   INSTALL  `cmake --install` puts it into bin
function(talvo_add_program name)
  cmake_parse_arguments(P "CLI11;WINDOWS;INSTALL" "" "SOURCES;LIBS" ${ARGN})
  if(P_CLI11 AND NOT TARGET CLI11::CLI11)
    message(STATUS "CLI11 not found: ${name} is not built")
    return()
  endif()
  if(P_WINDOWS AND NOT TARGET talvo_gui)
    message(STATUS "No Qt windows in this build: ${name} is not built")
    return()
  endif()
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  if(P_CLI11)
    target_link_libraries(${name} PRIVATE CLI11::CLI11)
  endif()
  if(P_WINDOWS)
    target_link_libraries(${name} PRIVATE talvo_gui)
  endif()
  talvo_qt_plugins(${name})
  if(P_INSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION bin)
  endif()
endfunction()

# Qt linked statically (the Windows build) holds the platform plugins a
# program asks for: besides the default `windows`, every program and test gets
# `offscreen`, so the tests (and a try-out without a desktop) run headless.
function(talvo_qt_plugins target)
  if(WIN32 AND TARGET talvo_gui)
    qt_import_plugins(${target} INCLUDE Qt6::QOffscreenIntegrationPlugin)
  endif()
endfunction()
