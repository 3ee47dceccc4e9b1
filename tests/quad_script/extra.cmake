# ./quad itself, run as a user runs it. The flights use build/host-release's quad-sim (./quad test
# builds it first); the lock keeps two of these from building it at once.
foreach(behaviour Help InstallCheck Fly)
  add_test(NAME quad_script.${behaviour}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_quad_script.py -v ${behaviour})
  set_tests_properties(quad_script.${behaviour} PROPERTIES LABELS quad_script
                       RESOURCE_LOCK quad_script_build)
endforeach()
