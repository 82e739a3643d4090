# Read by ctest once every test executable has listed its cases: the cases that
# take seconds each (real photos, runs killed at random moments, waiting for a
# display that never answers) get the label "slow", so `ctest -LE slow` runs
# the quick set. `make test` runs everything.
set(slow_cases "RealPhotos\\.|RealFiles\\.|^TransformFaults\\.Killed|^Executable\\.ADisplayThatDoesNotAnswer")
get_cmake_property(known VARIABLES)
foreach(list IN LISTS known)
  if(list MATCHES "^test_[a-z_]+_TESTS$")
    foreach(name IN LISTS ${list})
      if(name MATCHES "${slow_cases}")
        set_tests_properties("${name}" PROPERTIES LABELS slow)
      endif()
    endforeach()
  endif()
endforeach()
