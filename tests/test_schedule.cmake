# Tests that watch the whole shared engine (every container on it) run alone: the containers
# that other tests make and remove meanwhile are not theirs to sample, and the daemon's sampler
# reads every running container of the engine within its fixed five-second step.
set_tests_properties(MonitoringEngine.SamplesABusyAndAnIdleContainerEverySecondAndRollsThemUp PROPERTIES RUN_SERIAL TRUE)
set_tests_properties(MonitoringDaemon.SamplesEveryRunningContainerAtTheConfiguredInterval PROPERTIES RUN_SERIAL TRUE)
# A fresh daemon's alert event list is empty only while no other test's container exits on the
# shared engine: its seeded rules watch every container.
set_tests_properties(MonitoringDaemon.AlertProceduresAnswerWithTheirCodes PROPERTIES RUN_SERIAL TRUE)

# Without timings of an earlier run, ctest orders tests by their label's cost, and the engine
# tests come last: these two each start engines or projects of their own and take as long as the
# longest programs' tests, so they start with the first of them rather than end the run.
set_tests_properties(DemoEngine.StartsOnceWithItsContainerAndComesBackAfterAStop
                     ComposeWrapper.RunsTheDaemonsUpStopStartAndRestartCommands
                     PROPERTIES COST 3.5)
