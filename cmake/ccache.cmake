# base_dir makes paths relative to the source root and hash_dir off keeps the build folder out of
# the key, so a clean clone in another folder on the same machine reuses the cache. Headers
# changed while a file compiles keep ccache's own check: skipping it once stored an object under
# the sources of another checkout.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=time_macros
      ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
