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

find_package(GTest REQUIRED)
include(GoogleTest)
add_executable(si2183_patch_gen_test ${PROJECT_SOURCE_DIR}/tools/si2183_patch_gen_test.cpp
  ${synthetic_table})
target_include_directories(si2183_patch_gen_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(si2183_patch_gen_test PRIVATE
  VQX_PATCH_GEN="$<TARGET_FILE:si2183_patch_gen>" VQX_PATCH_SYNTHETIC="${synthetic_image}")
target_link_libraries(si2183_patch_gen_test PRIVATE kstub_kernel_headers GTest::gtest GTest::gtest_main)
add_dependencies(si2183_patch_gen_test si2183_patch_gen)
gtest_discover_tests(si2183_patch_gen_test DISCOVERY_TIMEOUT 60)
