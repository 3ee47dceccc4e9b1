# ./quad log, tested in Debian's Python with its csv module, numpy and pandas: one ctest entry per
# behaviour.
foreach(behaviour Csv Info Phases Slice)
  add_test(NAME log_tool.${behaviour}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_quad_log.py -v ${behaviour})
  set_tests_properties(log_tool.${behaviour} PROPERTIES LABELS log_tool)
endforeach()
