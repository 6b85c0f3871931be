# cmake -DINPUT=TEXT_FILE -DOUTPUT=TEXT_FILE -P to_crlf.cmake
#
# Writes a text file with CR LF line ends, as Notepad and every Windows reader expect.
file(READ ${INPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
