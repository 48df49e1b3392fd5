# Unit tests sit beside the code they test and build into one binary,
# orvelle_unit_tests (src/CMakeLists.txt). Each folder hands its own over
# with orvelle_unit_test_sources(file...), which does nothing unless
# ORVELLE_TESTS is on.
function(orvelle_unit_test_sources)
  if(ORVELLE_TESTS)
    target_sources(orvelle_unit_tests PRIVATE ${ARGN})
  endif()
endfunction()
