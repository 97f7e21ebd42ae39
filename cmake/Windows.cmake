# The Windows build: libpng and libjpeg from the cross-built static libraries (Debian's JUCE
# carries no copy of them), a statically linked executable, and our own resource script in
# place of JUCE's generated version block.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

# MinGW renders text with GDI (JUCE has no DirectWrite for it, and says so in a warning).
target_compile_definitions(zel_core PUBLIC JUCE_INCLUDE_PNGLIB_CODE=0 JUCE_INCLUDE_JPEGLIB_CODE=0 JUCE_USE_DIRECTWRITE=0)
target_link_libraries(zel_core PUBLIC PNG::PNG JPEG::JPEG ZLIB::ZLIB)

# No link time in the header: the same sources make the same executable.
target_link_options(ZELSynthFirmwareUpdater PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)

# JUCE's generated resources.rc includes this file instead of its own version block and icon.
target_compile_definitions(ZELSynthFirmwareUpdater PRIVATE
    "JUCE_USER_DEFINED_RC_FILE=\"${ZEL_GENERATED_DIR}/ZELSynthFirmwareUpdater.rc\"")
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} --use-temp-file")
# The resource compiler does not report what it includes: JUCE's script is recompiled
# whenever ours (configured from the version and the build settings), the icon or the
# manifest changes.
get_target_property(_zel_app_sources ZELSynthFirmwareUpdater SOURCES)
list(FILTER _zel_app_sources INCLUDE REGEX "\\.rc$")
if(NOT _zel_app_sources)
    message(FATAL_ERROR "JUCE's resource script for the updater was not found among its sources")
endif()
set_source_files_properties(${_zel_app_sources} PROPERTIES OBJECT_DEPENDS
    "${ZEL_GENERATED_DIR}/ZELSynthFirmwareUpdater.rc;${CMAKE_CURRENT_SOURCE_DIR}/resources/icon/ZelFirmwareUpdater.ico;${CMAKE_CURRENT_SOURCE_DIR}/resources/windows/ZELSynthFirmwareUpdater.manifest")
