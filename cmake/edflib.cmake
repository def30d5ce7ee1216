# EDFlib (Debian's libedf-dev), for the tests only: its writer is the oracle
# whose bytes our EDF+ writer's are compared with, and its reader checks every
# file the tests write. The Windows build has no EDFlib; its tests compare the
# Windows programs' files with the Linux programs' instead.
if(WIN32 OR TARGET EDFlib::EDFlib)
  return()
endif()
find_path(EDFLIB_INCLUDE_DIR edflib.h)
find_library(EDFLIB_LIBRARY NAMES edf)
if(NOT EDFLIB_INCLUDE_DIR OR NOT EDFLIB_LIBRARY)
  message(FATAL_ERROR "EDFlib not found (Debian: libedf-dev)")
endif()
add_library(EDFlib::EDFlib UNKNOWN IMPORTED GLOBAL)
set_target_properties(EDFlib::EDFlib PROPERTIES IMPORTED_LOCATION ${EDFLIB_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES ${EDFLIB_INCLUDE_DIR})
