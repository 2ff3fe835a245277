# Sourced by the player benchmarks: one request on a player's control socket, and a field of its
# JSON answer.

# request PORT LINE: the reply line (empty when the player does not answer within 2 s).
request() {
  { exec 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
  printf '%s\n' "$2" >&3
  local line=""
  IFS= read -r -t 2 line <&3 || true
  exec 3<&-
  printf '%s' "$line"
}
# field ANSWER NAME: the value of a top-level scalar field.
field() { sed -n "s/.*\"$2\":\([^,}]*\).*/\1/p" <<<"$1"; }
