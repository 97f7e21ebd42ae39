# Build settings: fixed when the program is built, never read at run time.
# The defaults are placeholders for development; a release build sets the maker's values.

set(ZEL_SYSEX_MANUFACTURER_ID "00 7F 7F" CACHE STRING
    "Three-byte MIDI manufacturer identifier in the bootloader request: a zero byte, then two bytes below 0x80, as hex (placeholder)")
set(ZEL_BOOTLOADER_USB_ID "1209:0001" CACHE STRING
    "USB vendor:product of the instrument's DFU bootloader, four lowercase hex digits each, as dfu-util prints them (placeholder)")
set(ZEL_COMPANY_NAME "QZ Hardware" CACHE STRING
    "Company name of the executable's version information (placeholder)")
set(ZEL_BOOTLOADER_LAYOUT "" CACHE STRING
    "A DfuSe bootloader's memory layout, as its interface name gives it (\"@Internal Flash/0x08000000/04*016Kg,...\"): the release check (package.sh --firmware) checks the firmware's elements against it; empty for a plain DFU bootloader or an unknown one")

string(STRIP "${ZEL_SYSEX_MANUFACTURER_ID}" _zel_sysex)
if(NOT _zel_sysex MATCHES "^00[ ]+([0-7][0-9A-Fa-f])[ ]+([0-7][0-9A-Fa-f])$")
    message(FATAL_ERROR
        "ZEL_SYSEX_MANUFACTURER_ID='${ZEL_SYSEX_MANUFACTURER_ID}' must be three hex bytes, "
        "a leading 00 and two bytes below 80 (for example \"00 7F 7F\")")
endif()
set(ZEL_SYSEX_ID_1 "0x${CMAKE_MATCH_1}")
set(ZEL_SYSEX_ID_2 "0x${CMAKE_MATCH_2}")

# dfu-util prints the identifiers as lowercase hex ("Device ID 1209:0001"), and the
# probe compares letter case exactly, so uppercase digits are refused here.
if(NOT ZEL_BOOTLOADER_USB_ID MATCHES "^([0-9a-f][0-9a-f][0-9a-f][0-9a-f]):([0-9a-f][0-9a-f][0-9a-f][0-9a-f])$")
    message(FATAL_ERROR
        "ZEL_BOOTLOADER_USB_ID='${ZEL_BOOTLOADER_USB_ID}' must be vendor:product as four lowercase "
        "hex digits each (dfu-util prints them in lowercase), for example \"1209:0001\"")
endif()
set(ZEL_BOOTLOADER_VENDOR "${CMAKE_MATCH_1}")
set(ZEL_BOOTLOADER_PRODUCT "${CMAKE_MATCH_2}")

if(ZEL_COMPANY_NAME STREQUAL "" OR ZEL_COMPANY_NAME MATCHES "[\"\\\\]")
    message(FATAL_ERROR "ZEL_COMPANY_NAME must be non-empty and hold no double quote or backslash")
endif()

if(ZEL_BOOTLOADER_LAYOUT MATCHES "[\"\\]" OR (NOT ZEL_BOOTLOADER_LAYOUT STREQUAL "" AND NOT ZEL_BOOTLOADER_LAYOUT MATCHES "^@"))
    message(FATAL_ERROR "ZEL_BOOTLOADER_LAYOUT must start with @, as the interface name does, and hold no double quote or backslash")
endif()

set(ZEL_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in" "${ZEL_GENERATED_DIR}/BuildSettings.h" @ONLY)
message(STATUS "Build settings: SysEx id ${_zel_sysex}, bootloader ${ZEL_BOOTLOADER_USB_ID}, company '${ZEL_COMPANY_NAME}'")
