# Installing on Linux: the executable with dfu-util beside it (where it looks for the tool
# and the image), a command on the search path, a desktop entry, the icons in the hicolor
# sizes, and the udev rule that lets a normal user write the bootloader.
include(GNUInstallDirs)

if(UNIX AND NOT APPLE)
    set(_zel_app_dir "${CMAKE_INSTALL_LIBEXECDIR}/zel-synth-firmware-updater")

    install(PROGRAMS "$<TARGET_FILE:ZELSynthFirmwareUpdater>"
        DESTINATION "${_zel_app_dir}" RENAME zel-synth-firmware-updater)

    # The link to dfu-util is relative when the tool lies under the prefix (a package for
    # /usr: Debian wants links within /usr relative), absolute otherwise (/usr/local).
    if(ZEL_DFU_UTIL)
        install(CODE "
            set(_zel_dir \"\${CMAKE_INSTALL_PREFIX}/${_zel_app_dir}\")
            set(_zel_tool \"${ZEL_DFU_UTIL}\")
            string(FIND \"\${_zel_tool}\" \"\${CMAKE_INSTALL_PREFIX}/\" _zel_at)
            if(_zel_at EQUAL 0)
                file(RELATIVE_PATH _zel_tool \"\${_zel_dir}\" \"\${_zel_tool}\")
            endif()
            file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${_zel_dir}\")
            file(CREATE_LINK \"\${_zel_tool}\" \"\$ENV{DESTDIR}\${_zel_dir}/dfu-util\" SYMBOLIC)")
    endif()

    install(CODE "
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(CREATE_LINK \"../${_zel_app_dir}/zel-synth-firmware-updater\"
             \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zel-synth-firmware-updater\" SYMBOLIC)")

    install(FILES resources/linux/zel-synth-firmware-updater.desktop
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

    foreach(_zel_size 16 32 48 64 128 256 512)
        install(FILES "resources/icon/hicolor/${_zel_size}x${_zel_size}/zel-synth-firmware-updater.png"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_zel_size}x${_zel_size}/apps")
    endforeach()

    configure_file(resources/linux/70-zel-synth-bootloader.rules.in
        "${CMAKE_BINARY_DIR}/70-zel-synth-bootloader.rules" @ONLY)
    set(ZEL_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule for the bootloader goes, under the prefix")
    install(FILES "${CMAKE_BINARY_DIR}/70-zel-synth-bootloader.rules" DESTINATION "${ZEL_UDEV_RULES_DIR}")
endif()

# The Windows resource script, configured for the Windows build: the version block's
# numbers are the project's version ("1.1.4" gives 1,1,4,0).
set(ZEL_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(ZEL_ICON_ICO "${CMAKE_CURRENT_SOURCE_DIR}/resources/icon/ZelFirmwareUpdater.ico")
set(ZEL_MANIFEST "${CMAKE_CURRENT_SOURCE_DIR}/resources/windows/ZELSynthFirmwareUpdater.manifest")
configure_file(resources/windows/ZELSynthFirmwareUpdater.rc.in "${ZEL_GENERATED_DIR}/ZELSynthFirmwareUpdater.rc" @ONLY)
