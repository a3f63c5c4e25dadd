# The files that are made while installing, from templates of the source
# tree, and installed gzipped as Debian wants them (best compression, no
# name or time stamp). An install rule sets WEXEL_SOURCE_DIR, WEXEL_VERSION,
# WEXEL_DEB_VERSION, WEXEL_PACKAGE (wexel or wexel-gui) and WEXEL_GENERATE:
#   man        the package's manual page, naming the files it describes
#              under the prefix installed to;
#   changelog  the package's Debian changelog, signed by the packager of
#              maintainer.cmake (as cpack's Maintainer field is) and dated
#              now (SOURCE_DATE_EPOCH when set).
string(REGEX REPLACE "/+$" "" _prefix "${CMAKE_INSTALL_PREFIX}")
if(WEXEL_GENERATE STREQUAL "man")
  # A path's hyphens are hyphens in the page, not word breaks.
  string(REPLACE "-" "\\-" WEXEL_PREFIX "${_prefix}")
  set(_template "${WEXEL_SOURCE_DIR}/docs/man/${WEXEL_PACKAGE}.1")
  set(_dest "share/man/man1/${WEXEL_PACKAGE}.1")
elseif(WEXEL_GENERATE STREQUAL "changelog")
  include("${WEXEL_SOURCE_DIR}/packaging/debian/maintainer.cmake")
  wexel_deb_maintainer(WEXEL_DEB_MAINTAINER "${WEXEL_SOURCE_DIR}")
  string(TIMESTAMP WEXEL_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(_template "${WEXEL_SOURCE_DIR}/packaging/debian/changelog.in")
  set(_dest "share/doc/${WEXEL_PACKAGE}/changelog.Debian")
else()
  message(FATAL_ERROR "install_generated.cmake: WEXEL_GENERATE is '${WEXEL_GENERATE}'")
endif()
set(_path "$ENV{DESTDIR}${_prefix}/${_dest}")
message(STATUS "Installing: ${_path}.gz")
configure_file("${_template}" "${_path}" @ONLY)
execute_process(COMMAND gzip -9nf "${_path}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "gzip ${_path}: ${_rc}")
endif()
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_prefix}/${_dest}.gz")
