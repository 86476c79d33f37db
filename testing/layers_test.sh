#!/usr/bin/env bash
# The layers, read from the includes and the link lines: the platform layer
# (console/) uses nothing of the project above it; the library (zolunit/)
# nothing of a program; each program only the library, the console and the
# shared command line, never another program; no product source includes
# the test support (testing/) or the benchmarks (bench/), and no program
# links a test or benchmark target. Prints each breach and exits 1.
#   layers_test.sh SOURCE_FOLDER
set -euo pipefail
cd "$1"
programs=(zoldexp zoldemo zolfind zolcheck zolconv)
breaches=0

# Lines `file:line:#include "folder/..."` of the product sources of a folder
# (test sources, named *_test*.cc, may use the test support).
product_includes() {
  find "$1" -name '*.h' -o -name '*.cc' ! -name '*_test*' | sort |
    xargs grep -Hn '^#include "' || true
}

# Every include of folder $1 naming a folder not in the allowed list $2..
allow_only() {
  local folder=$1
  shift
  local allowed
  allowed=$(printf '%s|' "$@")
  while IFS= read -r line; do
    [[ -z $line ]] && continue
    local target=${line#*#include \"}
    target=${target%%/*}
    if [[ ! $target =~ ^(${allowed%|})$ ]]; then
      echo "layer breach: $line"
      breaches=$((breaches + 1))
    fi
  done < <(product_includes "$folder")
}

cli_folder=$(for d in */; do
  d=${d%/}
  [[ " ${programs[*]} console zolunit testing bench examples man cmake " == *" $d "* ]] && continue
  [[ -f $d/CMakeLists.txt ]] && echo "$d"
done)
allow_only console console
allow_only zolunit zolunit console
[[ -n $cli_folder ]] && allow_only "$cli_folder" "$cli_folder" console
for program in "${programs[@]}"; do
  # shellcheck disable=SC2086  # no shared command line folder: nothing added
  allow_only "$program" "$program" zolunit console $cli_folder
done

# No program's link line names a part of another program, the test support
# or the benchmarks.
for program in "${programs[@]}"; do
  others=$(printf '%s\n' "${programs[@]}" | grep -vx "$program" | paste -sd'|')
  if grep -nE "target_link_libraries\(.*(${others}|zol_testing|zol_console_testing|zol_datagen)" \
      "$program/CMakeLists.txt"; then
    echo "layer breach: $program/CMakeLists.txt links another program's part, tests or benchmarks"
    breaches=$((breaches + 1))
  fi
done

if ((breaches)); then
  echo "$breaches layer breach(es)"
  exit 1
fi
