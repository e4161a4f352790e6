# One static library per module under src/<module>/, namespace orvella::<module>.
# A module without sources yet is an interface library so the layering is
# already in place for the modules that link it.
#
# Every module reuses one precompiled header (cmake/pch.hpp): the standard
# headers most files use are parsed once per build, not once per file.
add_library(orvella_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
target_precompile_headers(orvella_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.hpp)

function(orvella_module name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  set(target orvella_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_precompile_headers(${target} REUSE_FROM orvella_pch)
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
