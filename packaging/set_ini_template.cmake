# The template Set.ini of every program folder (Linux and Windows): all six
# keys, CR LF line ends, ASCII (so also code page 936).
function(alarm_set_ini_template output)
    file(CONFIGURE OUTPUT ${output} NEWLINE_STYLE CRLF
         CONTENT "[System]\nCom=COM1\nBps=9600\nSound=1\nLight=1\nWorkTime=5\nShutup=quorrath\n")
endfunction()
