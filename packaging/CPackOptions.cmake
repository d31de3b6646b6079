# Read by cpack before it builds a package. A Debian package for the root "/" would
# put the driver's files at /Library and /private of the machine: refuse it.
if(CPACK_GENERATOR STREQUAL "DEB" AND
   (CPACK_OBRENTA_DEFAULT_ROOT STREQUAL "" OR CPACK_OBRENTA_DEFAULT_ROOT MATCHES "^/+$"))
  message(FATAL_ERROR
    "The package needs a default root of its own: configure with "
    "-DOBRENTA_DEFAULT_ROOT=/usr/lib/obrenta (the build's is '${CPACK_OBRENTA_DEFAULT_ROOT}').")
endif()
