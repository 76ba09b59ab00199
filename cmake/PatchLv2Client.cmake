# cmake -DORIGINAL=... -DPATCH=... -DOUTPUT=... -DPATCH_PROGRAM=... -P PatchLv2Client.cmake
# Writes ORIGINAL with PATCH applied to OUTPUT (line ends as LF). The patch's first line names the
# SHA-256 of the file it was made for: any other file stops the build, and so does a hunk that
# applies only with an offset or fuzz, since the patched reading of the host's time was checked
# against that file only.
file(STRINGS "${PATCH}" header LIMIT_COUNT 1)
if(NOT header MATCHES "SHA-256 ([0-9a-f]+)$")
    message(FATAL_ERROR "${PATCH}: its first line does not name the SHA-256 of the file it was made for")
endif()
set(expected "${CMAKE_MATCH_1}")
file(SHA256 "${ORIGINAL}" actual)

file(REMOVE "${OUTPUT}")
file(READ "${ORIGINAL}" text)
string(REPLACE "\r\n" "\n" text "${text}")
file(WRITE "${OUTPUT}.orig" "${text}")
execute_process(COMMAND "${PATCH_PROGRAM}" --batch --forward --fuzz=0 --reject-file=- -o "${OUTPUT}.new" "${OUTPUT}.orig" "${PATCH}"
                RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
string(REGEX MATCHALL "Hunk #[^\n]*" hunks "${said}")
string(REPLACE ";" "\n  " hunks "${hunks}")

set(todo "The LV2 is built from a patched copy of JUCE's LV2 client, and the patch reads the host's time \
in place of JUCE's own reading: check what JUCE's file changed around the patch's hunks (diff it \
against the file the patch was made for, or look at where the hunks above land), make the patch \
anew against this file (diff -u of the original and a patched copy, as juce_LV2_Client.cpp on \
both header lines), write this file's SHA-256 into the patch's first line, and run the LV2 time \
checks (ctest -R LV2TimeHost) before you build on it.")
if(NOT actual STREQUAL expected)
    file(REMOVE "${OUTPUT}.new")
    if(NOT hunks)
        set(hunks "(patch said: ${said})")
    endif()
    message(FATAL_ERROR "${ORIGINAL} is not the file ${PATCH} was made for: its SHA-256 is ${actual}, "
                        "the patch's is ${expected} (another JUCE version, or a changed install). "
                        "Where the patch's hunks land in it:\n  ${hunks}\n${todo}")
endif()
if(NOT result EQUAL 0 OR said MATCHES "offset|fuzz|FAILED|ignored|Reversed")
    file(REMOVE "${OUTPUT}.new")
    message(FATAL_ERROR "${PATCH} does not apply exactly to ${ORIGINAL}, the file it names, "
                        "so the patch itself was changed:\n  ${hunks}\n(patch said: ${said})\n${todo}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
