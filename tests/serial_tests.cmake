# Tests that watch the whole shared engine (every container on it) run alone: the containers
# that other tests make and remove meanwhile are not theirs to sample.
set_tests_properties(MonitoringEngine.SamplesABusyAndAnIdleContainerEverySecondAndRollsThemUp PROPERTIES RUN_SERIAL TRUE)
