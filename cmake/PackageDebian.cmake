# The Debian packages, made by CPack from the install components (packaging/CMakeLists.txt):
#   vestrel              component vestrel
#   vestrel-handset-sim  component simulator
# Build them from the preset `package` (optimised, no sanitizers, no tests):
#   cmake --preset package && cmake --build --preset package && cpack --preset package

include(GNUInstallDirs)

set(VESTREL_MAINTAINER "The Vestrel authors <vestrel@users.noreply.example>")

# Every package carries the copyright file Debian wants, in the machine-readable format, made
# from the holder and licence that LICENSE names.
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE license_head LIMIT_COUNT 5)
set(VESTREL_COPYRIGHT_HOLDER "")
set(VESTREL_LICENSE "")
foreach(line ${license_head})
    if(line MATCHES "^Copyright (.+)$")
        set(VESTREL_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^SPDX-License-Identifier: (.+)$")
        set(VESTREL_LICENSE "${CMAKE_MATCH_1}")
    endif()
endforeach()
if(NOT VESTREL_COPYRIGHT_HOLDER OR NOT VESTREL_LICENSE STREQUAL "Apache-2.0")
    message(FATAL_ERROR "LICENSE must begin with a Copyright line and name Apache-2.0: "
                        "packaging/deb/copyright.in carries that licence's notice")
endif()
set(deb_dir ${CMAKE_BINARY_DIR}/packaging/deb)
configure_file(${CMAKE_SOURCE_DIR}/packaging/deb/copyright.in ${deb_dir}/copyright @ONLY)

# The change log, compressed without a time stamp.
add_custom_command(OUTPUT ${deb_dir}/changelog.gz
                   COMMAND ${VESTREL_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/packaging/deb/changelog > changelog.gz
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/deb/changelog
                   WORKING_DIRECTORY ${deb_dir})
add_custom_target(vestrel_deb_changelog ALL DEPENDS ${deb_dir}/changelog.gz)

foreach(component vestrel simulator)
    if(component STREQUAL "vestrel")
        set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/vestrel)
    else()
        set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/vestrel-handset-sim)
    endif()
    install(FILES ${deb_dir}/copyright ${deb_dir}/changelog.gz DESTINATION ${doc_dir} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vestrel)
set(CPACK_PACKAGE_VENDOR "The Vestrel authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VESTREL_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL vestrel simulator)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VESTREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the binaries, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_VESTREL_PACKAGE_NAME vestrel)
set(CPACK_DEBIAN_VESTREL_PACKAGE_SUGGESTS "vestrel-handset-sim, bash-completion")
set(CPACK_COMPONENT_VESTREL_DESCRIPTION
    "re-flash a handset's firmware over its USB serial link
A two-page wizard, drawn in the terminal, that re-flashes the complete
firmware of a handset over its USB serial link: it uploads a flash
programmer, writes the partition table and three boot images, reboots
the handset and sends the flash image. Without a terminal it runs
unattended and prints every change as a line.
.
The package includes a udev rule that gives the handset's tty a stable
name and keeps ModemManager away from it, a manual page and bash
completion.")
# udev reads the new rule at once, and forgets it on removal.
set(CPACK_DEBIAN_VESTREL_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/deb/postinst
                                               ${CMAKE_SOURCE_DIR}/packaging/deb/postrm)

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME vestrel-handset-sim)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SUGGESTS vestrel)
set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION
    "simulated handset on a pseudo-terminal, for trying vestrel
handset-sim plays the handset that vestrel flashes, on a pseudo-terminal:
it answers all three of the handset's wire protocols, goes away and comes
back at the reboot, and judges every byte it receives: a run ends with
the verdict that the handset was flashed byte for byte, or an account of
what differed. Named scenarios make it refuse, spoil, delay or go silent.
.
make-images writes a sample image set for it.")

include(CPack)
