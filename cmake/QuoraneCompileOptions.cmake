# Warnings and sanitizers shared by every target of the project.
add_compile_options(-Wall -Wextra -Werror)

if(QUORANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(QUORANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QUORANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown QUORANE_SANITIZE value '${QUORANE_SANITIZE}'")
endif()

# A static layer library: every source below its folder, compiled as
# position-independent code so that it can be linked into the shared library.
function(quorane_add_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    set_target_properties(${name} PROPERTIES
      POSITION_INDEPENDENT_CODE ON
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
  else()
    # A layer without sources yet still carries its include paths and links.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# A shared library loaded at run time (the system or an engine). Its calls to
# its own functions must bind inside itself: the system and the wake-word
# engine both export Reset and Verify. EXPORTS_DATA (the platform library)
# binds only its functions so: a program that reads its exported data holds
# the one copy (a copy relocation), and the library must reach that copy too.
function(quorane_shared_library_options name)
  cmake_parse_arguments(ARG "EXPORTS_DATA" "" "" ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${QUORANE_OUTPUT_DIR})
  if(ARG_EXPORTS_DATA)
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
  else()
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
  endif()
  # clang links a sanitizer's runtime into executables only; a shared library
  # then leaves the runtime's symbols to the program that loads it.
  if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT QUORANE_SANITIZE STREQUAL ""))
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# A GoogleTest executable from every source of a test folder; each test runs
# in its own process under CTest, with a time limit. LIBRARY_PATH puts a
# folder first on the dynamic loader's search path of the tests.
function(quorane_add_test_folder name)
  cmake_parse_arguments(ARG "" "FOLDER;TIMEOUT;LIBRARY_PATH" "LIBS" ${ARGN})
  if(NOT ARG_FOLDER)
    set(ARG_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  set(extra_properties)
  if(ARG_LIBRARY_PATH)
    list(APPEND extra_properties ENVIRONMENT_MODIFICATION "LD_LIBRARY_PATH=path_list_prepend:${ARG_LIBRARY_PATH}")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_FOLDER}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE quorane_fixtures ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QUORANE_OUTPUT_DIR=${QUORANE_OUTPUT_DIR}"
    ${extra_properties})
endfunction()
