# cmake -DGROFF=PATH -DPAGE=MAN_PAGE -DOUTPUT=TEXT_FILE -P man_to_text.cmake
#
# Writes a man page as the plain text a Windows reader opens in Notepad: groff's ASCII
# rendering, as `man` shows it, without the overstrikes that stand for bold and underline,
# with no run of empty lines, and with CR LF line ends.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rHY=0 ${PAGE}
  OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff could not format ${PAGE} (${result}):\n${errors}")
endif()
string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
