# The campaign driver (tools/campaign/, Debian's /usr/bin/python3) flown end to end with short
# flights: repeatable, the same on a Dask cluster of two workers, resumable, and a crashing or
# hanging simulator recorded as such.
target_link_libraries(test_campaign PRIVATE sim_campaign)
foreach(case IN ITEMS
    LocalRunsAreRepeatable ClusterGivesTheLocalResults StoppedCampaignResumesWithEachFlightOnce
    CrashesAndHangsAreRecordedAndTheCampaignGoesOn ABadCriterionStopsBeforeAnyFlight)
  add_test(NAME campaign.${case}
           COMMAND /usr/bin/python3 -m unittest -v driver_test.Driver.test_${case}
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(campaign.${case} PROPERTIES LABELS campaign TIMEOUT 600
    ENVIRONMENT "QUAD_SIM=$<TARGET_FILE:quad-sim>;QUAD_CAMPAIGN_DRAW=$<TARGET_FILE:quad-campaign>;QUAD_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endforeach()

add_test(NAME campaign.FiguresCriteriaAndProgress COMMAND /usr/bin/python3 -m unittest -v units_test
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(campaign.FiguresCriteriaAndProgress PROPERTIES LABELS campaign TIMEOUT 120)
