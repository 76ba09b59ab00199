# cmake -DORIGINAL=... -DPATCH=... -DOUTPUT=... -DPATCH_PROGRAM=... -P PatchLv2Client.cmake
# Writes ORIGINAL with PATCH applied to OUTPUT (line ends as LF). The patch's first line names the
# SHA-256 of the file it was made for: any other file stops the build, and so does a hunk that
# applies only with an offset or fuzz, since the patched reading of the host's time was checked
# against that file only.
#
# `patch` is judged by its exit status and its hunk lines alone (the lines it begins with
# "Hunk #"): it runs in a folder of its own beside OUTPUT on files named there without a path,
# so that no folder's name reaches what it says. That folder goes on every path: the build
# folder keeps OUTPUT only, and only when the patch applied exactly.
file(STRINGS "${PATCH}" header LIMIT_COUNT 1)
if(NOT header MATCHES "SHA-256 ([0-9a-f]+)$")
    message(FATAL_ERROR "${PATCH}: its first line does not name the SHA-256 of the file it was made for")
endif()
set(expected "${CMAKE_MATCH_1}")
file(SHA256 "${ORIGINAL}" actual)

# (patch runs in its own folder: the patch named as an absolute path)
get_filename_component(patchFile "${PATCH}" ABSOLUTE)
file(REMOVE "${OUTPUT}")
set(work "${OUTPUT}.patching")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
file(READ "${ORIGINAL}" text)
string(REPLACE "\r\n" "\n" text "${text}")
file(WRITE "${work}/original" "${text}")
execute_process(COMMAND "${PATCH_PROGRAM}" --batch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=-
                        -o patched original "${patchFile}"
                WORKING_DIRECTORY "${work}"
                RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
# Its hunk lines: each "Hunk #N ..." that begins a line. A hunk placed exactly says nothing (or,
# verbose, "succeeded at N."); one moved by an offset, applied with fuzz, failed or ignored says so.
string(REGEX MATCHALL "(^|\n)Hunk #[0-9]+ [^\n]*" hunkLines "${said}")
set(hunks "")
set(inexact "")
foreach(line IN LISTS hunkLines)
    string(STRIP "${line}" line)
    string(APPEND hunks "\n  ${line}")
    if(NOT line MATCHES "^Hunk #[0-9]+ succeeded at [0-9]+\\.$")
        set(inexact TRUE)
    endif()
endforeach()

set(todo "The LV2 is built from a patched copy of JUCE's LV2 client, and the patch reads the host's time \
in place of JUCE's own reading: check what JUCE's file changed around the patch's hunks (diff it \
against the file the patch was made for, or look at where the hunks above land), make the patch \
anew against this file (diff -u of the original and a patched copy, as juce_LV2_Client.cpp on \
both header lines), write this file's SHA-256 into the patch's first line, and run the LV2 time \
checks (ctest -R LV2TimeHost) before you build on it.")
if(NOT actual STREQUAL expected)
    file(REMOVE_RECURSE "${work}")
    if(NOT hunks)
        set(hunks "\n  (patch said: ${said})")
    endif()
    message(FATAL_ERROR "${ORIGINAL} is not the file ${PATCH} was made for: its SHA-256 is ${actual}, "
                        "the patch's is ${expected} (another JUCE version, or a changed install). "
                        "Where the patch's hunks land in it:${hunks}\n${todo}")
endif()
if(NOT result EQUAL 0 OR inexact)
    file(REMOVE_RECURSE "${work}")
    message(FATAL_ERROR "${PATCH} does not apply exactly to ${ORIGINAL}, the file it names, "
                        "so the patch itself was changed (patch's status ${result}):${hunks}\n"
                        "(patch said: ${said})\n${todo}")
endif()
file(RENAME "${work}/patched" "${OUTPUT}")
file(REMOVE_RECURSE "${work}")
