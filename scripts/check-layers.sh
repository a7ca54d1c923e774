#!/usr/bin/env bash
# Checks the layering of src/ by its #include lines and prints every
# offending include with the rule it breaks:
#   src/lib            includes nothing above the foundation;
#   src/platform       includes only the foundation and the platform layer;
#                      Linux backends and test doubles never include each other;
#   src/shell          includes no subsystem, no backend and no double;
#   subsystems         include no src/app, no Linux backend and no test double,
#                      and of the shell only its narrow interfaces;
#   src/app            (the composition root) includes no test double.
# Usage: check-layers.sh [SRC_DIR]; exits 1 when anything breaks a rule.
set -uo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
cd "$src" || exit 2

shell_interfaces='shell/json.h shell/event_sink.h shell/window_host.h'
failures=0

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
      esac
      ;;
  esac
done < <(grep -rnE '^\s*#\s*include\s+"' --include='*.h' --include='*.cpp' --include='*.c' . | sed 's#^\./##')

if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) break the layering"
  exit 1
fi
echo "layering ok"
