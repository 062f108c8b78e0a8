# ks_library(name DIRS dir... DEPS lib...)
# A library is every .cpp directly inside its folders; adding a module needs no CMake edit.
function(ks_library name)
  cmake_parse_arguments(A "" "" "DIRS;DEPS" ${ARGN})
  set(srcs)
  foreach(d ${A_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# ks_program(name DEPS lib...): one engine program from its builds/ folder.
function(ks_program name dir)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/builds/${dir}/*.cpp)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/builds/main.cpp ${s})
  # Static libraries refer to each other through the interface records and hooks only,
  # but the group keeps link order from mattering.
  target_link_libraries(${name} PRIVATE -Wl,--start-group ${A_DEPS} -Wl,--end-group)
endfunction()
