# Build helpers shared by every directory.

set(VPN_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/vpn ${PROJECT_SOURCE_DIR}/vpn/include)
set_property(GLOBAL PROPERTY VPN_LIBRARIES "")

# Adds each listed directory that has a CMakeLists.txt.
function(vpn_add_source_dirs)
  foreach(dir ${ARGN})
    if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# vpn_library(NAME [DEPS targets...] [SUBDIRS dirs...])
# A static library of every .cpp in the current directory (and SUBDIRS).
# Static libraries may name each other in a cycle; CMake repeats them on the
# link line.
function(vpn_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
    list(APPEND srcs ${more})
  endforeach()
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${VPN_INCLUDE_DIRS})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  else()
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${VPN_INCLUDE_DIRS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
    # Libraries that need each other in a cycle of more than two are listed
    # often enough on the link line for every member to be found.
    set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
  endif()
  set_property(GLOBAL APPEND PROPERTY VPN_LIBRARIES ${name})
endfunction()

# Every library of the project, for tests and tools.
function(vpn_all_libraries out)
  get_property(libs GLOBAL PROPERTY VPN_LIBRARIES)
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
