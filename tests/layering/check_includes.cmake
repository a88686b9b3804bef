# Checks what the sources of the system's own layers really include, as the
# compiler reports it (-M), against an allow list: headers of the repository's
# app/, speech/, components/ and platform/ folders, the compiler's C++ library,
# and the C library and kernel headers. Anything else (MeCab, soxr, uchardet,
# X11, Wayland, Qt, ...) fails, even where it happens to be on the default
# include path.
#
#   cmake -DCXX=... -DFLAGS="-I..|-I.." -DROOT=<repo> -DALLOWED=<file> -DSOURCES="a.cpp|b.h" -P check_includes.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var CXX ROOT ALLOWED SOURCES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_includes: ${var} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" FLAGS "${FLAGS}")
string(REPLACE "|" ";" SOURCES "${SOURCES}")

file(STRINGS ${ALLOWED} allowed_entries)
set(allowed_prefixes)
set(allowed_files)
foreach(entry ${allowed_entries})
  if(entry MATCHES "/$")
    list(APPEND allowed_prefixes ${entry})
  else()
    list(APPEND allowed_files ${entry})
  endif()
endforeach()
foreach(folder app speech components platform)
  list(APPEND allowed_prefixes ${ROOT}/${folder}/)
endforeach()

set(refused)
foreach(source ${SOURCES})
  execute_process(
    COMMAND ${CXX} -x c++ -std=c++20 ${FLAGS} -M ${source}
    OUTPUT_VARIABLE deps
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(NOTICE "does not compile: ${source}\n${errors}")
    list(APPEND refused "${source}: does not compile")
    continue()
  endif()
  string(REPLACE "\\\n" " " deps "${deps}")
  string(REGEX REPLACE "^[^:]*:" "" deps "${deps}")
  separate_arguments(deps UNIX_COMMAND "${deps}")
  list(REMOVE_AT deps 0)  # the source itself
  foreach(header ${deps})
    get_filename_component(header ${header} REALPATH)
    set(ok FALSE)
    if(header IN_LIST allowed_files)
      set(ok TRUE)
    else()
      foreach(prefix ${allowed_prefixes})
        string(FIND "${header}" "${prefix}" at)
        if(at EQUAL 0)
          set(ok TRUE)
          break()
        endif()
      endforeach()
    endif()
    if(NOT ok)
      message(NOTICE "not allowed: ${source}: ${header}")
      list(APPEND refused "${source}: ${header}")
    endif()
  endforeach()
endforeach()

if(refused)
  list(LENGTH refused count)
  message(FATAL_ERROR "Only the standard library, the C library and the repository's own headers may be "
                      "included by app/, speech/ and components/: ${count} findings above.")
endif()
