#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Runs nginx with its RTMP module in the foreground on 127.0.0.1, for kelda push:
#   scripts/rtmp-server.sh PORT DIR [TLS_PORT CERT_FILE KEY_FILE [TLS_VERSIONS]]
# publishes rtmp://127.0.0.1:PORT/live/STREAM, passes the publisher's metadata on to viewers as
# it is, and records every stream to DIR/record/STREAM.flv (without metadata: the RTMP module
# does not record it). With TLS_PORT, nginx's stream module also takes rtmps:// on TLS_PORT,
# with the PEM certificate (chain) and key given, and passes it on to PORT; TLS_VERSIONS are
# nginx's names ("TLSv1.2 TLSv1.3" unless given; older ones are let in at the lowest security
# level, for a client's refusal to be tried).
# The configuration, logs and recordings live in DIR; nothing system-wide is touched. Stop it
# with Ctrl-C or by its process id (this script becomes nginx).
set -eu
if [ $# -ne 2 ] && [ $# -ne 5 ] && [ $# -ne 6 ]; then
  echo "usage: $0 PORT DIR [TLS_PORT CERT_FILE KEY_FILE [TLS_VERSIONS]]" >&2
  exit 2
fi
port=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
mkdir -p "$dir/record" "$dir/temp"
tls_module=""
tls_front=""
if [ $# -ge 5 ]; then
  absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
  versions=${6:-TLSv1.2 TLSv1.3}
  ciphers=HIGH:!aNULL
  case " $versions " in *" TLSv1 "*|*" TLSv1.1 "*) ciphers=DEFAULT:@SECLEVEL=0 ;; esac
  tls_module="load_module /usr/lib/nginx/modules/ngx_stream_module.so;"
  tls_front="stream {
  server {
    listen 127.0.0.1:$3 ssl;
    ssl_certificate $(absolute "$4");
    ssl_certificate_key $(absolute "$5");
    ssl_protocols $versions;
    ssl_ciphers $ciphers;
    proxy_pass 127.0.0.1:$port;
  }
}"
fi
cat >"$dir/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
$tls_module
daemon off;
master_process off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events {
  worker_connections 64;
}
rtmp {
  server {
    listen 127.0.0.1:$port;
    chunk_size 4096;
    application live {
      live on;
      meta copy;
      record all;
      record_path $dir/record;
    }
  }
}
$tls_front
CONF
exec nginx -p "$dir" -c "$dir/nginx.conf"
