# Fails when a driver source includes anything but its own headers and the
# platform's public kernel headers, or a board source reaches into the
# driver or the platform's internals.
function(check_dir dir allowed_regex what)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.h)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" inc "${line}")
      if(NOT inc MATCHES "${allowed_regex}")
        message(SEND_ERROR "${what}: ${f} includes ${inc}")
      endif()
    endforeach()
  endforeach()
endfunction()

# Driver: quoted includes of its own files, and <kstub/...> kernel headers.
check_dir(driver "^(\"[A-Za-z0-9_/.]+\"|<kstub/(ntdef|ntstatus|wdm|ks|ksmedia|bdasup|bdamedia)\\.h>)" "driver")
# Board: its own headers, the hardware boundary, the C++ library and the
# TOML reader of the radio environment file.
check_dir(board "^(\"[A-Za-z0-9_/.]+\"|<board/[A-Za-z0-9_/.]+>|<kstub/hardware\\.h>|<[a-z_]+>|<[a-z]+\\.h>|<toml\\+\\+/toml\\.h>)" "board")

file(GLOB_RECURSE board_files ${SOURCE_DIR}/board/*.cpp ${SOURCE_DIR}/board/*.h)
foreach(f ${board_files})
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    if(line MATCHES "driver/|platform/")
      message(SEND_ERROR "board: ${f} reaches outside the board: ${line}")
    endif()
  endforeach()
endforeach()
