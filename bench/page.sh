#!/bin/bash
# childcgi's page as a shell CGI would write it: bash, with no program but itself.
shopt -u patsub_replacement 2>/dev/null  # bash 5.2 reads & in a replacement as the match
escaped() {
    local v=${1//&/&amp;}
    v=${v//</&lt;} v=${v//>/&gt;} v=${v//\"/&quot;} v=${v//\'/&#39;} v=${v//$'\n'/$'\r\n'}
    printf '%s' "$v"
}
printf 'Content-Type: Text/Html\r\n\r\n<Html>\r\r\n<Head>\r\r\n<Title>Console Child Process CGI</Title>\r\r\n'
printf '</Head>\r\r\n\r\r\n<Body>\r\r\n<Center>Child Process CGI<Center>\r\r\n<BR>\r\r\n\r\r\n<HR>\r\r\n<BR>\r\r\n'
for name in REQUEST_METHOD CONTENT_LENGTH QUERY_STRING SERVER_SOFTWARE SERVER_NAME GATEWAY_INTERFACE \
    SERVER_PORT PATH_TRANSLATED REMOTE_HOST REMOTE_ADDR SCRIPT_NAME HTTP_ACCEPT HTTP_ACCEPT_LANGUAGE \
    CONTENT_TYPE SERVER_ADMIN DOCUMENT_ROOT; do
    value=${!name}
    printf '%s = %s<BR><BR>\r\r\n' "$name" "$(escaped "${value:0:256}")"
done
i=0
for argument in "$0" "$@"; do
    printf 'xCommandLine[%d] = %s<BR><BR>\r\r\n' "$i" "$(escaped "$argument")"
    i=$((i + 1))
done
printf '</Body>\r\r\n\r\r\n</Html>\r\r\n'
