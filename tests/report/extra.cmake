# The plotting tools (tools/plot_flight.py, tools/flight_report.py), run as a user runs them: with
# Debian's /usr/bin/python3, and the report in Debian's chromium driven by playwright-core
# (tools/report/node_modules, installed by ./quad setup).
add_test(NAME report.tools
         COMMAND /usr/bin/python3 -m unittest discover -s ${CMAKE_CURRENT_LIST_DIR} -p "*_test.py")
set_tests_properties(report.tools PROPERTIES LABELS report)
# Two flights of the simulator and three pages in the browser: about half a minute.
add_test(NAME report.browser COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/report_browser_test.cjs)
set_tests_properties(report.browser PROPERTIES LABELS "report;slow" TIMEOUT 600
                     ENVIRONMENT "QUAD_SIM=$<TARGET_FILE:quad-sim>")
