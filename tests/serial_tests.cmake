# Tests that watch the whole shared engine (every container on it) run alone: the containers
# that other tests make and remove meanwhile are not theirs to sample, and the daemon's sampler
# reads every running container of the engine within its fixed five-second step.
set_tests_properties(MonitoringEngine.SamplesABusyAndAnIdleContainerEverySecondAndRollsThemUp PROPERTIES RUN_SERIAL TRUE)
set_tests_properties(MonitoringDaemon.SamplesEveryRunningContainerAtTheConfiguredInterval PROPERTIES RUN_SERIAL TRUE)
# A fresh daemon's alert event list is empty only while no other test's container exits on the
# shared engine: its seeded rules watch every container.
set_tests_properties(MonitoringDaemon.AlertProceduresAnswerWithTheirCodes PROPERTIES RUN_SERIAL TRUE)
