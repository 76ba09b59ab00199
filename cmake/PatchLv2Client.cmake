# cmake -DORIGINAL=... -DPATCH=... -DOUTPUT=... -DPATCH_PROGRAM=... -P PatchLv2Client.cmake
# Writes ORIGINAL with PATCH applied to OUTPUT (line ends as LF); fails when the patch does not
# apply to this JUCE's file.
file(READ "${ORIGINAL}" text)
string(REPLACE "\r\n" "\n" text "${text}")
file(WRITE "${OUTPUT}.orig" "${text}")
execute_process(COMMAND "${PATCH_PROGRAM}" --batch --quiet -o "${OUTPUT}" "${OUTPUT}.orig" "${PATCH}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "${PATCH} does not apply to ${ORIGINAL}")
endif()
