# The Si2183 firmware patch table (799 records of 17 bytes).
#
# The driver ships records that send nothing (driver/silabs/si2183_patch_6_0b1.cpp).
# -DVQX_SI2183_PATCH_IMAGE=<file> names an image of the real records; the
# generator turns it into the table, compiled in place of the shipped one,
# and fails the build for an image of the wrong size or with a record that
# sends more than 16 bytes. Included from driver/CMakeLists.txt between the
# collection of DRIVER_SOURCES and its use.
set(VQX_SI2183_PATCH_IMAGE "" CACHE FILEPATH
  "Image of the Si2183 firmware patch 6_0b1: 799 records of 17 bytes (empty: records that send nothing)")

add_executable(si2183_patch_gen ${PROJECT_SOURCE_DIR}/tools/si2183_patch_gen.cpp)
add_executable(si2183_patch_synth ${PROJECT_SOURCE_DIR}/tools/si2183_patch_synth.cpp)

# Generates `output` (a table named `symbol`) from `image` at build time.
function(vqx_si2183_patch_table image output symbol)
  add_custom_command(OUTPUT ${output}
    COMMAND si2183_patch_gen ${image} ${output} ${symbol}
    DEPENDS si2183_patch_gen ${image}
    COMMENT "Si2183 patch table ${symbol} from ${image}"
    VERBATIM)
endfunction()

if(VQX_SI2183_PATCH_IMAGE)
  get_filename_component(patch_image ${VQX_SI2183_PATCH_IMAGE} ABSOLUTE)
  if(NOT EXISTS ${patch_image})
    message(FATAL_ERROR "VQX_SI2183_PATCH_IMAGE: ${patch_image} does not exist")
  endif()
  set(patch_table ${CMAKE_CURRENT_BINARY_DIR}/si2183_patch_6_0b1.cpp)
  vqx_si2183_patch_table(${patch_image} ${patch_table} Si2183_Patch_6_0b1)
  list(FILTER DRIVER_SOURCES EXCLUDE REGEX "/silabs/si2183_patch_6_0b1\\.cpp$")
  list(APPEND DRIVER_SOURCES ${patch_table})
  message(STATUS "Si2183 firmware patch from ${patch_image}")
endif()

# The generator under test: a synthetic image (no firmware) made at build
# time goes through the same generation step into a table the test links,
# and the test feeds the generator images it must refuse.
set(synthetic_image ${CMAKE_CURRENT_BINARY_DIR}/si2183_patch_synthetic.bin)
set(synthetic_table ${CMAKE_CURRENT_BINARY_DIR}/si2183_patch_synthetic.cpp)
add_custom_command(OUTPUT ${synthetic_image}
  COMMAND si2183_patch_synth ${synthetic_image}
  DEPENDS si2183_patch_synth
  COMMENT "Synthetic Si2183 patch image"
  VERBATIM)
vqx_si2183_patch_table(${synthetic_image} ${synthetic_table} Si2183_Patch_Synthetic)

# Its variant whose record 0 carries bytes, so a failure of the first
# record sent can be shown. Both images and tables are for the tests: the
# paths are kept where every directory sees them.
set(synthetic_full_first_image ${CMAKE_CURRENT_BINARY_DIR}/si2183_patch_synthetic_full_first.bin)
set(synthetic_full_first_table ${CMAKE_CURRENT_BINARY_DIR}/si2183_patch_synthetic_full_first.cpp)
add_custom_command(OUTPUT ${synthetic_full_first_image}
  COMMAND si2183_patch_synth --full-first ${synthetic_full_first_image}
  DEPENDS si2183_patch_synth
  COMMENT "Synthetic Si2183 patch image, record 0 not empty"
  VERBATIM)
vqx_si2183_patch_table(${synthetic_full_first_image} ${synthetic_full_first_table}
  Si2183_Patch_Synthetic_FullFirst)
# One target owns the generated files. Each target that lists one of them
# as a source has its own copy of the rule under make, so two of them could
# write the same file at once; they depend on this target instead, which
# has made every file before they start.
add_custom_target(si2183_patch_synthetic_files
  DEPENDS ${synthetic_image} ${synthetic_full_first_image} ${synthetic_table}
    ${synthetic_full_first_table})
set(VQX_SI2183_SYNTHETIC_IMAGE ${synthetic_image} CACHE INTERNAL "")
set(VQX_SI2183_SYNTHETIC_TABLE ${synthetic_table} CACHE INTERNAL "")
set(VQX_SI2183_SYNTHETIC_FULL_FIRST_IMAGE ${synthetic_full_first_image} CACHE INTERNAL "")
set(VQX_SI2183_SYNTHETIC_FULL_FIRST_TABLE ${synthetic_full_first_table} CACHE INTERNAL "")

find_package(GTest REQUIRED)
include(GoogleTest)
add_executable(si2183_patch_gen_test ${PROJECT_SOURCE_DIR}/tools/si2183_patch_gen_test.cpp
  ${synthetic_table} ${synthetic_full_first_table})
target_include_directories(si2183_patch_gen_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(si2183_patch_gen_test PRIVATE
  VQX_PATCH_GEN="$<TARGET_FILE:si2183_patch_gen>" VQX_PATCH_SYNTHETIC="${synthetic_image}"
  VQX_PATCH_SYNTHETIC_FULL_FIRST="${synthetic_full_first_image}")
target_link_libraries(si2183_patch_gen_test PRIVATE kstub_kernel_headers GTest::gtest GTest::gtest_main)
add_dependencies(si2183_patch_gen_test si2183_patch_gen si2183_patch_synthetic_files)
gtest_discover_tests(si2183_patch_gen_test DISCOVERY_TIMEOUT 60)
