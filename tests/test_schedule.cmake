# Tests that watch every container of an engine use an engine of their own (the quiet-docker
# fixture), where no other test makes containers; they hold its lock, so they run one after the
# other, beside everything else. Their cost starts them early: together they take half a minute.
set_tests_properties(MonitoringEngine.SamplesABusyAndAnIdleContainerEverySecondAndRollsThemUp
                     MonitoringDaemon.SamplesEveryRunningContainerAtTheConfiguredInterval
                     MonitoringDaemon.AlertProceduresAnswerWithTheirCodes
                     PROPERTIES RESOURCE_LOCK quiet-engine COST 3.5)

# Without timings of an earlier run, ctest orders tests by their label's cost, and the engine
# tests come last: these two each start engines or projects of their own and take as long as the
# longest programs' tests, so they start with the first of them rather than end the run.
set_tests_properties(DemoEngine.StartsOnceWithItsContainerAndComesBackAfterAStop
                     ComposeWrapper.RunsTheDaemonsUpStopStartAndRestartCommands
                     PROPERTIES COST 3.5)
