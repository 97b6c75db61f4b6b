#!/bin/sh
here=$(dirname "$0")
unix() {
  p=$(printf '%s' "$1" | tr '\\' '/')
  case "$p" in
    [Cc]:*) printf '%s' "$WINEPREFIX/drive_c${p#??}" ;;
    [Zz]:*) printf '%s' "${p#??}" ;;
    *) printf '%s' "$p" ;;
  esac
}
printf '%s\n' "$@" > "$here/args"
printf '%s\n' "$WINEPREFIX" > "$here/prefix"
editor=$(unix "$1")
[ -f "$editor" ] || exit 3
src=""
log=""
for a in "$@"; do
  case "$a" in
    /compile:*) src=$(unix "${a#/compile:}") ;;
    /log:*) log=$(unix "${a#/log:}") ;;
  esac
done
ex5="${src%.mq5}.ex5"
case "$(cat "$here/mode" 2>/dev/null)" in
  ok) printf 'compiled' > "$ex5"; cp "$here/log.bin" "$log"; exit 1 ;;
  stale) cp "$here/log.bin" "$log"; exit 1 ;;
  sleep) sleep 60 ;;
esac
exit 0
