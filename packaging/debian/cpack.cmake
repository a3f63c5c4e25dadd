# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE): the Maintainer
# field is the packager's at packing time, taken as the changelog's
# signature is (maintainer.cmake), so the two always agree.
include("${CPACK_WEXEL_SOURCE_DIR}/packaging/debian/maintainer.cmake")
wexel_deb_maintainer(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_WEXEL_SOURCE_DIR}")
set(CPACK_PACKAGE_CONTACT "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
