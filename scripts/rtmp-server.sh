#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Runs nginx with its RTMP module in the foreground on 127.0.0.1, for kelda push:
#   scripts/rtmp-server.sh PORT DIR
# publishes rtmp://127.0.0.1:PORT/live/STREAM, passes the publisher's metadata on to viewers as
# it is, and records every stream to DIR/record/STREAM.flv (without metadata: the RTMP module
# does not record it).
# The configuration, logs and recordings live in DIR; nothing system-wide is touched. Stop it
# with Ctrl-C or by its process id (this script becomes nginx).
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 PORT DIR" >&2
  exit 2
fi
port=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
mkdir -p "$dir/record" "$dir/temp"
cat >"$dir/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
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
CONF
exec nginx -p "$dir" -c "$dir/nginx.conf"
