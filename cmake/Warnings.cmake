# The project's own warning set, linked PRIVATE into every target we write so that third-party
# headers and consumers are not affected. LUMENOR_WERROR (set by the presets) turns them into errors.
add_library(lumenor_warnings INTERFACE)
target_compile_options(lumenor_warnings INTERFACE
    -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
    -Wnon-virtual-dtor -Woverloaded-virtual -Wpedantic
    -Wno-missing-field-initializers
    $<$<BOOL:${LUMENOR_WERROR}>:-Werror>
    # g++ 12 reports these falsely inside the standard library at -O3 (std::variant, std::string).
    $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized -Wno-error=restrict>)

# Adds a core library with its alias lumenor::<name>.
function(lumenor_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
    add_library(lumenor_${name} STATIC ${ARG_SOURCES})
    add_library(lumenor::${name} ALIAS lumenor_${name})
    target_include_directories(lumenor_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(lumenor_${name} PRIVATE lumenor_warnings)
endfunction()
