# cmake -DFILE=<library or program> -P CheckNoTestSeams.cmake
# Fails when the file names a QUILLON_TEST_* variable: a build without the
# test seams must not be able to read one.
file(STRINGS "${FILE}" hits REGEX "QUILLON_TEST_[A-Z_]+")
if(hits)
  list(GET hits 0 first)
  message(FATAL_ERROR "${FILE} holds a test seam name (\"${first}\"); build it with VPN_TEST_SEAMS=ON only")
endif()
