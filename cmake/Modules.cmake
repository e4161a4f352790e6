# One static library per module under src/<module>/, namespace orvella::<module>.
# A module without sources yet is an interface library so the layering is
# already in place for the modules that link it.
#
# Every module reuses one precompiled header (cmake/pch.hpp): the standard
# headers most files use are parsed once per build, not once per file.
#
# The modules whose files mostly use the JSON library (engine, the front end,
# tiles, the assistant) reuse a second one that adds it.
#
# Each library is compiled in units of up to ORVELLA_UNITY_BATCH files
# (cmake/unity_groups.py keeps apart the files whose file-local names would
# clash, and compiles on its own a file whose using-directive or macro would
# reach the next one). ORVELLA_UNITY=OFF compiles every file on its own, and
# ORVELLA_PCH=OFF drops the precompiled headers: together they check that each
# file includes what it uses.
option(ORVELLA_PCH "Precompile the headers most files of a module use" ON)
option(ORVELLA_UNITY "Compile the module libraries' files together in units" ON)
set(ORVELLA_UNITY_BATCH 16 CACHE STRING "Most files in one unit of a module library")
find_package(Python3 COMPONENTS Interpreter)
if(ORVELLA_UNITY AND NOT Python3_Interpreter_FOUND)
  message(WARNING "No python3: the module libraries are compiled file by file")
  set(ORVELLA_UNITY OFF)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/unity_groups.py)

add_library(orvella_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
add_library(orvella_pch_json OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
target_link_libraries(orvella_pch_json PRIVATE nlohmann_json::nlohmann_json)
if(ORVELLA_PCH)
  target_precompile_headers(orvella_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.hpp)
  target_precompile_headers(orvella_pch_json PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.hpp <nlohmann/json.hpp>)
endif()
set(ORVELLA_JSON_PCH_MODULES engine cli tiles assistant plugins)

# Reuses the module's precompiled header on a library target.
function(orvella_use_pch target module)
  if(NOT ORVELLA_PCH)
    return()
  endif()
  if(module IN_LIST ORVELLA_JSON_PCH_MODULES)
    target_precompile_headers(${target} REUSE_FROM orvella_pch_json)
  else()
    target_precompile_headers(${target} REUSE_FROM orvella_pch)
  endif()
endfunction()

# Compiles a library's files together in units (see above).
function(orvella_unity target)
  if(NOT ORVELLA_UNITY)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  list(FILTER srcs INCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/.*\\.cpp$")
  list(SORT srcs)
  set(out ${CMAKE_BINARY_DIR}/unity/${target}.cmake)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/unity)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/unity_groups.py ${ORVELLA_UNITY_BATCH}
                          ${CMAKE_SOURCE_DIR}/src ${out} ${srcs} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake/unity_groups.py failed for ${target}")
  endif()
  include(${out})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A type using a file-local type is fine in a file of its own; in a unit,
  # GCC warns as if the file were a header.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

function(orvella_module name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  # wabt's interpreter headers compile only as C++17: its one user, the
  # WebAssembly plugin runtime's src/plugins/runtime/wabt/, is a target of
  # its own (CMakeLists.txt), linked privately into the plugins.
  list(FILTER srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/plugins/runtime/wabt/")
  set(target orvella_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    orvella_use_pch(${target} ${name})
    orvella_unity(${target})
    foreach(dep IN LISTS ARGN)
      target_link_libraries(${target} PUBLIC orvella_${dep})
    endforeach()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    foreach(dep IN LISTS ARGN)
      target_link_libraries(${target} INTERFACE orvella_${dep})
    endforeach()
  endif()
endfunction()

# Embeds a data file into a module: cmake/embed.cmake writes, at build time, a
# source defining `const unsigned char <namespace>::<symbol>[]` (the bytes and
# a trailing zero) and `<symbol>_size`.
function(orvella_embed target namespace symbol file)
  set(out ${CMAKE_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DSYMBOL=${symbol} -DNAMESPACE=${namespace}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
