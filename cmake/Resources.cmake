# The resources compiled into the program (namespace EmbeddedData): two images of our own
# artwork and three fonts taken from packages, each checked against a recorded checksum.

set(ZEL_ROBOTO_DIR "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF" CACHE PATH
    "Roboto fonts of Debian's fonts-roboto-unhinted")
set(ZEL_EMBEDDED_DIR "${CMAKE_BINARY_DIR}/embedded")
set(ZEL_FONT_PACKAGES_DIR "${CMAKE_BINARY_DIR}/font-packages")
file(MAKE_DIRECTORY "${ZEL_EMBEDDED_DIR}" "${ZEL_FONT_PACKAGES_DIR}")

# Electrolize comes from the npm registry, pinned by version and integrity in the lock file;
# `npm ci` refuses a package whose integrity differs from the recorded one.
set(_zel_font_lock "${CMAKE_CURRENT_SOURCE_DIR}/resources/fonts/package-lock.json")
set(_zel_electrolize "${ZEL_FONT_PACKAGES_DIR}/node_modules/@expo-google-fonts/electrolize/Electrolize_400Regular.ttf")
if(NOT EXISTS "${_zel_electrolize}" OR "${_zel_font_lock}" IS_NEWER_THAN "${_zel_electrolize}")
    find_program(ZEL_NPM npm REQUIRED)
    configure_file("${CMAKE_CURRENT_SOURCE_DIR}/resources/fonts/package.json" "${ZEL_FONT_PACKAGES_DIR}/package.json" COPYONLY)
    configure_file("${_zel_font_lock}" "${ZEL_FONT_PACKAGES_DIR}/package-lock.json" COPYONLY)
    message(STATUS "Installing the Electrolize font package with npm ci")
    execute_process(COMMAND "${ZEL_NPM}" ci --ignore-scripts --no-audit --no-fund
        WORKING_DIRECTORY "${ZEL_FONT_PACKAGES_DIR}"
        RESULT_VARIABLE _zel_npm_result)
    if(NOT _zel_npm_result EQUAL 0)
        message(FATAL_ERROR "npm ci for the Electrolize font failed (${_zel_npm_result})")
    endif()
endif()

function(zel_embed_checked source name expected_sha256)
    if(NOT EXISTS "${source}")
        message(FATAL_ERROR "Resource ${source} is missing (see README: set-up)")
    endif()
    file(SHA256 "${source}" _actual)
    if(NOT _actual STREQUAL expected_sha256)
        message(FATAL_ERROR "Resource ${source} has SHA-256 ${_actual}, expected ${expected_sha256}")
    endif()
    configure_file("${source}" "${ZEL_EMBEDDED_DIR}/${name}" COPYONLY)
endfunction()

zel_embed_checked("${_zel_electrolize}" ElectrolizeRegular.ttf
    bf9937b52ce96023a8e15c0b6ec5ec5edffee79fae3e40cb5de8e53c4aea33e9)
zel_embed_checked("${ZEL_ROBOTO_DIR}/Roboto-Bold.ttf" RobotoBold.ttf
    36f3709dea3e3ce3c6aedc058079e55980825f898f1e901d091c73c40de8bab1)
zel_embed_checked("${ZEL_ROBOTO_DIR}/Roboto-Medium.ttf" RobotoMedium.ttf
    7984aafeaf437899ce89b251d2875fc5048cb7d290152eac070239cca7ff726c)

set(ZEL_IMAGE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/resources/images")

juce_add_binary_data(zel_embedded_data
    NAMESPACE EmbeddedData
    HEADER_NAME EmbeddedData.h
    SOURCES
        "${ZEL_IMAGE_DIR}/ZelFirmwareUpdater_Rounded.png"
        "${ZEL_IMAGE_DIR}/ZelFirmwareUpdater_Square.png"
        "${ZEL_EMBEDDED_DIR}/ElectrolizeRegular.ttf"
        "${ZEL_EMBEDDED_DIR}/RobotoBold.ttf"
        "${ZEL_EMBEDDED_DIR}/RobotoMedium.ttf")
set_target_properties(zel_embedded_data PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
