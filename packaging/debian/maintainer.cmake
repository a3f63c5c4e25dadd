# The maintainer of the Debian packages, "Name <address>": the Maintainer
# field and the changelog's signature. It is taken when the packages are
# packed (cpack.cmake, packaging/install_generated.cmake), from the
# packager's environment:
#   WEXEL_DEB_MAINTAINER, the whole of it;
#   else DEBFULLNAME, with DEBEMAIL or EMAIL (either may be "Name <address>");
#   else the checkout's git identity, user.name and user.email;
#   else, on a machine with no packager identity at all (a fresh one), the
#   project's own, whose address is in the reserved domain .invalid: it
#   names no mailbox and says so, and the field stays well-formed.
# A name without an address is no identity, and an address without a name
# is signed with the project's name.
set(WEXEL_DEB_DEFAULT_MAINTAINER "Wexel developers <packages@wexel.invalid>")

function(wexel_deb_maintainer out source_dir)
  if(NOT "$ENV{WEXEL_DEB_MAINTAINER}" STREQUAL "")
    set(${out} "$ENV{WEXEL_DEB_MAINTAINER}" PARENT_SCOPE)
    return()
  endif()
  set(name "$ENV{DEBFULLNAME}")
  set(mail "$ENV{DEBEMAIL}")
  if(mail STREQUAL "")
    set(mail "$ENV{EMAIL}")
  endif()
  if(mail MATCHES "^(.*[^ ]) *<([^>]+)>$")
    if(name STREQUAL "")
      set(name "${CMAKE_MATCH_1}")
    endif()
    set(mail "${CMAKE_MATCH_2}")
  endif()
  if(mail STREQUAL "")
    execute_process(COMMAND git config user.email WORKING_DIRECTORY "${source_dir}"
                    OUTPUT_VARIABLE mail OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT mail STREQUAL "" AND name STREQUAL "")
      execute_process(COMMAND git config user.name WORKING_DIRECTORY "${source_dir}"
                      OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(mail STREQUAL "")
    set(${out} "${WEXEL_DEB_DEFAULT_MAINTAINER}" PARENT_SCOPE)
  elseif(name STREQUAL "")
    string(REGEX REPLACE " <.*" "" name "${WEXEL_DEB_DEFAULT_MAINTAINER}")
    set(${out} "${name} <${mail}>" PARENT_SCOPE)
  else()
    set(${out} "${name} <${mail}>" PARENT_SCOPE)
  endif()
endfunction()
