# The Windows download: one zip (Vestrel-<version>-win32.zip) holding Vestrel.exe, the guide for
# Windows users and the licence, made by `cmake --build --preset mingw --target package`.
if(NOT WIN32)
    return()
endif()

# Texts for Windows users get Windows line ends, so that every editor down to the Notepad of
# Windows XP shows their lines.
set(vestrel_package_texts ${CMAKE_BINARY_DIR}/package-texts)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${vestrel_package_texts}/README.txt
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${vestrel_package_texts}/LICENSE @ONLY NEWLINE_STYLE CRLF)

# Only what is installed in this component goes into the zip, whatever else the build installs.
install(TARGETS Vestrel RUNTIME DESTINATION . COMPONENT windows_download)
install(FILES ${vestrel_package_texts}/README.txt ${vestrel_package_texts}/LICENSE DESTINATION .
        COMPONENT windows_download)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Vestrel)
set(CPACK_PACKAGE_VENDOR "The Vestrel authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Vestrel-${PROJECT_VERSION}-win32)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# Unpacked, the zip gives one folder of that name: the folder the nine image files go into.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The shipped exe carries no symbols.
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL windows_download)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
include(CPack)
