#!/usr/bin/env bash
# Checks the layering of src/ by its #include lines and prints every
# offending include with the rule it breaks:
#   src/lib            includes nothing above the foundation;
#   src/platform       includes only the foundation and the platform layer;
#                      Linux backends and test doubles never include each other;
#   src/shell          includes no subsystem, no backend and no double;
#   subsystems         include no src/app, no Linux backend and no test double,
#                      and of the shell only its narrow interfaces;
#   src/app            (the composition root) includes no test double;
#   between subsystems only what the allow-list below names, and the
#   allow-list itself has no cycle.
# Usage: check-layers.sh [SRC_DIR]; exits 1 when anything breaks a rule.
set -uo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
cd "$src" || exit 2

shell_interfaces='shell/json.h shell/event_sink.h shell/window_host.h'
failures=0

# The subsystem graph. A unit is a subsystem folder, or a part of one that is
# a library of its own (the lesson cache, which the push client holds, apart
# from the lessons logic that drives the push client; the push channel's event
# names and payloads, which their listeners read without the client). Each
# unit may include itself, the foundation, the platform interfaces, the
# shell's narrow interfaces and the units named here; a unit missing here
# includes no other.
unit_of() {  # a path below src/ -> its unit
  case "$1" in
    lessons/cache.* | lessons/record.* | lessons/join_request.*) echo lesson_cache ;;
    push/coordinator_events.*) echo push_events ;;
    *) echo "${1%%/*}" ;;
  esac
}
declare -A allowed=(
  [auth]="features"
  [capture]="diag"
  [consent]="auth overlay push_events"
  [diag]=""
  [features]=""
  [input]="diag"
  [lesson_cache]=""
  [lessons]="auth lesson_cache push"
  [livekit]="capture"
  [overlay]=""
  [plugin]="features"
  [push]="auth lesson_cache push_events"
  [push_events]=""
  [room]="capture consent diag input livekit"
  [tray]="capture"
  [update]=""
)

refuse() {  # file:line, included path, rule
  echo "$1: includes \"$2\" — $3"
  failures=$((failures + 1))
}

while IFS= read -r hit; do
  place=${hit%%:#include*}
  file=${place%%:*}
  included=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$hit")
  layer=${file%%/*}
  case "$layer" in
    lib)
      [[ $included == lib/* ]] || refuse "$place" "$included" "src/lib includes nothing above the foundation"
      ;;
    platform)
      case "$included" in
        lib/*) ;;
        platform/linux/*)
          [[ $file == platform/linux/* ]] || refuse "$place" "$included" "only Linux backends include Linux backends" ;;
        platform/fake/*)
          [[ $file == platform/fake/* ]] || refuse "$place" "$included" "only test doubles include test doubles" ;;
        platform/*) ;;
        *) refuse "$place" "$included" "the platform layer includes no subsystem" ;;
      esac
      ;;
    shell)
      case "$included" in
        lib/* | shell/*) ;;
        platform/linux/* | platform/fake/*)
          refuse "$place" "$included" "the shell uses platform interfaces only" ;;
        platform/*) ;;
        *) refuse "$place" "$included" "the shell includes no subsystem" ;;
      esac
      ;;
    app)
      [[ $included == platform/fake/* ]] && refuse "$place" "$included" "the product includes no test double"
      ;;
    *)
      case "$included" in
        app/*) refuse "$place" "$included" "a subsystem never includes the composition root" ;;
        platform/linux/*) refuse "$place" "$included" "a subsystem uses platform interfaces, not Linux backends" ;;
        platform/fake/*) refuse "$place" "$included" "the product includes no test double" ;;
        shell/*)
          [[ " $shell_interfaces " == *" $included "* ]] ||
            refuse "$place" "$included" "a subsystem reaches the shell only through $shell_interfaces" ;;
        lib/* | platform/*) ;;
        */*)
          [[ -d ${included%%/*} ]] || continue  # a generated header beside the sources
          from=$(unit_of "$file")
          to=$(unit_of "$included")
          if [[ $to != "$from" && " ${allowed[$from]-} " != *" $to "* ]]; then
            if [[ -n ${allowed[$from]-} ]]; then
              refuse "$place" "$included" \
                "of the other subsystems $from includes only: ${allowed[$from]} (the allow-list)"
            else
              refuse "$place" "$included" "$from includes no other subsystem (the allow-list)"
            fi
          fi
          ;;
      esac
      ;;
  esac
done < <(grep -rnE '^\s*#\s*include\s+"' --include='*.h' --include='*.cpp' --include='*.c' . | sed 's#^\./##')

# A cycle in the allow-list is refused as well: every unit reached from a
# unit must not lead back to it.
declare -A seen=()
find_cycle() {  # unit, path so far
  local unit=$1 path=$2 next
  for next in ${allowed[$unit]-}; do
    if [[ " $path " == *" $next "* ]]; then
      echo "allow-list: a cycle between subsystems: ${path// / -> } -> $next"
      failures=$((failures + 1))
    elif [[ -z ${seen[$next]-} ]]; then
      find_cycle "$next" "$path $next"
    fi
  done
  seen[$unit]=done
}
for unit in $(printf '%s\n' "${!allowed[@]}" | sort); do
  [[ -n ${seen[$unit]-} ]] || find_cycle "$unit" "$unit"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures break(s) of the layering"
  exit 1
fi
echo "layering ok"
