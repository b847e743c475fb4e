# Joins the page's files into frame.html's slots and writes the one index.html the application embeds.
# Run by the build (see CMakeLists.txt here) with PAGE_FOLDER, OUTPUT and, comma-separated in join order,
# PAGE_STYLES, PAGE_SCREENS and PAGE_SCRIPTS.
file(READ ${PAGE_FOLDER}/frame.html page)
foreach(slot PAGE_STYLES PAGE_SCREENS PAGE_SCRIPTS)
    string(REPLACE "," ";" files "${${slot}}")
    set(joined "")
    foreach(name IN LISTS files)
        file(READ ${PAGE_FOLDER}/${name} content)
        if(NOT joined STREQUAL "")
            string(APPEND joined "\n")
        endif()
        string(APPEND joined "${content}")
    endforeach()
    # Each file ends with its own line feed; the slot's line keeps the frame's.
    string(REGEX REPLACE "\n$" "" joined "${joined}")
    string(FIND "${page}" "@${slot}@" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "frame.html has no slot @${slot}@")
    endif()
    string(REPLACE "@${slot}@" "${joined}" page "${page}")
endforeach()
file(WRITE ${OUTPUT}.part "${page}")
file(RENAME ${OUTPUT}.part ${OUTPUT})
