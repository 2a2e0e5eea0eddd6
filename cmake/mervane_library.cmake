# Folders as libraries, each seeing only what it may use.
#
# mervane_library(<folder> [SOURCES <file>...] [SYSTEM_SOURCES <file>...]
#                 [USES <folder>...])
#
# Makes mervane_<folder> (slashes become underscores). The library's include
# root holds one link, to its own folder, and it sees the roots of the
# libraries it USES (and theirs, since their headers include them). There is
# no root with every folder in it, so an include in the wrong direction
# ("app/log.h" from net/) does not compile.
#
# SYSTEM_SOURCES are the files under platform/<system>/ that implement this
# library's system interface; they alone also see platform/, so the portable
# files of a library cannot reach a system header.

set(MERVANE_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include_roots)
set(MERVANE_PLATFORM_ROOT ${MERVANE_INCLUDE_ROOTS}/platform)
# The folder of this system's layer files.
if(WIN32)
  set(MERVANE_SYSTEM_DIR ${PROJECT_SOURCE_DIR}/platform/win32)
else()
  set(MERVANE_SYSTEM_DIR ${PROJECT_SOURCE_DIR}/platform/posix)
endif()

function(mervane_include_root folder)
  string(REPLACE "/" "_" name ${folder})
  set(link ${MERVANE_INCLUDE_ROOTS}/${name}/${folder})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
endfunction()

function(mervane_library folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;SYSTEM_SOURCES;USES")
  string(REPLACE "/" "_" name ${folder})
  set(target mervane_${name})
  mervane_include_root(${folder})
  set(uses ${arg_USES})
  list(TRANSFORM uses REPLACE "/" "_")
  list(TRANSFORM uses PREPEND mervane_)

  if(NOT arg_SOURCES AND NOT arg_SYSTEM_SOURCES)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${MERVANE_INCLUDE_ROOTS}/${name})
    target_link_libraries(${target} INTERFACE ${uses})
    return()
  endif()

  add_library(${target} STATIC ${arg_SOURCES} ${arg_SYSTEM_SOURCES})
  target_include_directories(${target} PUBLIC ${MERVANE_INCLUDE_ROOTS}/${name})
  target_link_libraries(${target} PUBLIC ${uses})
  if(arg_SYSTEM_SOURCES)
    set_source_files_properties(${arg_SYSTEM_SOURCES} PROPERTIES
      INCLUDE_DIRECTORIES ${MERVANE_PLATFORM_ROOT})
    target_link_libraries(${target} PRIVATE mervane_platform)
  endif()
endfunction()
