cmake_minimum_required(VERSION 3.25)
# The Debian package: made by cpack from the build, unpacked into a scratch root as dpkg would
# install it, and its korvex run on a copy of the example level. Fails with what went wrong.
set(_scratch ${BINARY_DIR}/package_test)
file(REMOVE_RECURSE ${_scratch})
file(MAKE_DIRECTORY ${_scratch}/root ${_scratch}/level)

execute_process(COMMAND cpack -G DEB -B ${_scratch}/deb WORKING_DIRECTORY ${BINARY_DIR}
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
file(GLOB _debs ${_scratch}/deb/*.deb)
if(NOT _rc EQUAL 0 OR NOT _debs)
    message(FATAL_ERROR "cpack -G DEB failed (${_rc}):\n${_out}")
endif()
list(GET _debs 0 _deb)

execute_process(COMMAND dpkg-deb --field ${_deb} Package Version Depends OUTPUT_VARIABLE _fields RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR NOT _fields MATCHES "Package: korvex")
    message(FATAL_ERROR "the package's fields are wrong:\n${_fields}")
endif()
execute_process(COMMAND dpkg-deb -x ${_deb} ${_scratch}/root RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -x failed")
endif()

foreach(_file usr/bin/korvex usr/share/man/man1/korvex.1 usr/share/doc/korvex/README.md
        usr/share/doc/korvex/report.schema.json usr/share/korvex/examples/basez3/maps/demo.map)
    if(NOT EXISTS ${_scratch}/root/${_file})
        message(FATAL_ERROR "the package lacks ${_file}")
    endif()
endforeach()

set(_korvex ${_scratch}/root/usr/bin/korvex)
execute_process(COMMAND ${_korvex} --version OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR NOT _out STREQUAL "${VERSION}\n")
    message(FATAL_ERROR "korvex --version gave ${_rc}: ${_out}")
endif()

# the installed example, copied where the outputs may be written, built by the installed program
file(COPY ${_scratch}/root/usr/share/korvex/examples/basez3 DESTINATION ${_scratch}/level)
execute_process(COMMAND ${_korvex} -fs_basepath ${_scratch}/level -build ${_scratch}/level/basez3/maps/demo.map
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _rc EQUAL 0 OR NOT EXISTS ${_scratch}/level/basez3/maps/demo.bsp)
    message(FATAL_ERROR "the installed korvex did not build the example level (${_rc}):\n${_out}")
endif()
file(REMOVE_RECURSE ${_scratch})
