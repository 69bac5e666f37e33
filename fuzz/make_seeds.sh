#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Writes the seed corpora of the url, http_status_line and flv_file_reader targets: URL and
# reply texts, and the first 4 KiB of each FLV fixture and sample (header and first tags).
set -eu
cd "$(dirname "$0")"
seeds=corpus

write() { printf '%b' "$2" > "$seeds/$1"; }

mkdir -p "$seeds/url" "$seeds/http_status_line" "$seeds/flv_file_reader"
write url/report 'https://log.kelda.invalid/login?k=1&id=2&s=abc&token=eyJ9'
write url/port_path_query 'http://127.0.0.1:8080/a/b?x=1'
write url/rtmp 'rtmp://h/live/stream'
write url/secure_no_path 'AESTP://h:1935'
write url/ipv6 'http://[::1]:81/p:q?r/s'
write url/sync_request 'http:/h:81:82/p?x=1'
write url/unknown 'ftp://h/x'
write url/query_without_path 'http://[::1]:81\377\000?r::1]/s'

write http_status_line/ok 'HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK'
write http_status_line/no_reason 'HTTP/1.0 204\r\n\r\n'
write http_status_line/not_found 'HTTP/1.1 404 Not Found\r\n'
write http_status_line/lf_only 'HTTP/1.1 301 Moved\nLocation: /\n\n'
write http_status_line/bad 'HTXP/9 twohundred\r\n'

for flv in ../tests/data/flv/*.flv ../samples/*.flv; do
  head -c 4096 "$flv" > "$seeds/flv_file_reader/$(basename "$flv" .flv)"
done
