# The board images in QEMU's Zynq-7000 machine. They come from the zynq preset's build (./quad test
# builds it first); without them or without qemu-system-arm the tests report themselves skipped.
# Debian's /usr/bin/python3, as every Python tool here: the python3 first on PATH may be another.
if(EXISTS /usr/bin/python3)
  foreach(check IN ITEMS FirmwareBoot BspCheck)
    add_test(NAME qemu.${check}
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/qemu_test.py
                     --build-dir ${CMAKE_SOURCE_DIR}/build/zynq --source-dir ${CMAKE_SOURCE_DIR} ${check})
    set_tests_properties(qemu.${check} PROPERTIES SKIP_RETURN_CODE 77 LABELS "qemu;slow" TIMEOUT 600)
  endforeach()
endif()
