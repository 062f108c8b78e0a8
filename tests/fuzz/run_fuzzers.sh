#!/usr/bin/env bash
# Runs every fuzz target for a fixed time on its seeds: the generated game data of a build
# and the kept inputs of corpus/<name>/ (and the regression inputs of the unit tests).
# Fails on any crash, sanitizer report, leak or time-out; what was found is left under
# the artifacts folder, to be kept in corpus/<name>/ once the fault is fixed.
#
#   run_fuzzers.sh <folder of the fuzz_* programs> <build folder with bin/zu1> [seconds] [names...]
set -euo pipefail
fuzzdir=$(cd "$1" && pwd)
game=$(cd "$2" && pwd)
seconds=${3:-10}
shift $(( $# < 3 ? $# : 3 ))
here=$(cd "$(dirname "$0")" && pwd)
stage=$game/gamedata-stage
export KS_BIN_DIR=$game/bin
artifacts=${KS_FUZZ_ARTIFACTS:-$fuzzdir/artifacts}
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The seeds of one target from the generated data, copied into a folder of its own.
seed() {
  local name=$1 dir=$2
  mkdir -p "$dir"
  local pattern=""
  case $name in
    bsp) pattern='*.bsp' ;; mdl) pattern='*.mdl' ;; spr) pattern='*.spr' ;; wav) pattern='*.wav' ;;
    wad2) pattern='*.wad' ;; progs) pattern='progs.dat' ;; loc) pattern='*.loc' ;;
    tga) pattern='*.tga' ;; lmp) pattern='*.lmp' ;;
    cmd) pattern='*.cfg' ; find "$stage" -name '*.rc' -exec cp {} "$dir/" \; ;;
    pack) cp "$game"/bin/zu1/*.pak "$dir/" ;;
    iplog) cp "$game"/bin/zu1/iplog.dat "$dir/" 2>/dev/null || true ;;
    net_packet) cp "$here"/../server/test_net_packets/* "$here"/../server/test_net_ctl_packets/*/* "$dir/" 2>/dev/null || true ;;
    cl_parse) cp "$here"/../client/test_cl_fuzz_inputs/* "$dir/" ;;
    entities)
      # The entity text of every generated map: lump 0 of the map file.
      for map in $(find "$stage" -name '*.bsp'); do
        read -r offset length < <(od -An -t d4 -j4 -N8 "$map")
        dd if="$map" of="$dir/$(basename "$map" .bsp).ent" bs=1 skip="$offset" count="$length" status=none
      done ;;
  esac
  if [ -n "$pattern" ]; then
    find "$stage" -name "$pattern" -exec cp --backup=numbered {} "$dir/" \;
  fi
  if [ -d "$here/corpus/$name" ]; then
    cp "$here/corpus/$name"/* "$dir/"
  fi
}

failed=()
ran=0
for program in "$fuzzdir"/fuzz_*; do
  name=${program##*/fuzz_}
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then
    continue
  fi
  ran=$((ran + 1))
  seed "$name" "$work/seeds-$name"
  mkdir -p "$work/new-$name"
  echo "=== fuzz_$name: $(ls "$work/seeds-$name" | wc -l) seeds, ${seconds}s"
  if ! "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
       -artifact_prefix="$artifacts/$name-" "$work/new-$name" "$work/seeds-$name" > "$work/log-$name" 2>&1; then
    tail -n 60 "$work/log-$name"
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units|^Done' "$work/log-$name" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs in $artifacts)"
  echo "fuzz: $((ran - ${#failed[@]})) passed, ${#failed[@]} failed"
  exit 1
fi
echo "every fuzz target ran ${seconds}s without a finding"
echo "fuzz: $ran passed, 0 failed"
