# Sourced by the whole-process benchmarks that measure beside nginx: start_nginx LOCATION starts
# nginx with `threads` workers on the server CPUs, on the first free port from a random start,
# with LOCATION as the body of its `location /` block, and sets nginx_port (empty when nginx is
# missing or did not start, with its error in $work/nginx/start.err); stop_nginx ends it.
# Needs work, threads and cpus.bash.
nginx_pid=""
nginx_port=""

# nginx_conf_head DIR WORKERS CONNECTIONS prints the start of a configuration that keeps its pid,
# log and temporary files under DIR, up to the open `http {` block.
nginx_conf_head() {
  local dir="$1" workers="$2" connections="$3"
  cat <<CONF
worker_processes $workers;
daemon off;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections $connections; }
http {
  access_log off;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
CONF
}

stop_nginx() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  nginx_pid=""
}

start_nginx() {
  local location="$1" nginx_bin port
  nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
  nginx_port=""
  [ -x "$nginx_bin" ] || return 0
  mkdir -p "$work/nginx/logs" "$work/nginx/tmp" "$work/nginx/www"
  # nginx's workers run as another user when started by root: the files must be theirs to read.
  chmod a+rx "$work" "$work/nginx" "$work/nginx/www"
  for _ in $(seq 20); do
    port=$(( 20000 + RANDOM % 30000 ))
    { nginx_conf_head "$work/nginx" "$threads" 4096; cat <<CONF
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$port;
    root $work/nginx/www;
    location / { $location }
  }
}
CONF
    } > "$work/nginx/nginx.conf"
    (exec_on_cpus "$server_cpus" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" > /dev/null 2> "$work/nginx/start.err") &
    nginx_pid=$!
    sleep 0.3
    if kill -0 "$nginx_pid" 2>/dev/null; then nginx_port=$port; return 0; fi
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  done
}
