# The board images in QEMU's Zynq-7000 machine. They come from the zynq preset's build (./quad test
# builds it first); without them or without qemu-system-arm the tests report themselves skipped.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  foreach(check IN ITEMS FirmwareBoot BspCheck)
    add_test(NAME qemu.${check}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/qemu_test.py
                     --build-dir ${CMAKE_SOURCE_DIR}/build/zynq --source-dir ${CMAKE_SOURCE_DIR} ${check})
    set_tests_properties(qemu.${check} PROPERTIES SKIP_RETURN_CODE 77 LABELS "qemu;slow" TIMEOUT 600)
  endforeach()
endif()
