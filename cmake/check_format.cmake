# Fails when a source file differs from what clang-format makes of it.
file(GLOB_RECURSE files
  ${SOURCE_DIR}/driver/*.cpp ${SOURCE_DIR}/driver/*.h
  ${SOURCE_DIR}/platform/*.cpp ${SOURCE_DIR}/platform/*.h
  ${SOURCE_DIR}/board/*.cpp ${SOURCE_DIR}/board/*.h
  ${SOURCE_DIR}/host/*.cpp ${SOURCE_DIR}/host/*.h
  ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.h
  ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/fuzz/*.cpp ${SOURCE_DIR}/fuzz/*.h)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "files not formatted (run clang-format -i on them):\n${err}")
endif()
