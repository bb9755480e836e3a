#!/usr/bin/env bash
# A fuzz campaign: builds the libFuzzer targets (clang, ASan and UBSan; the "fuzz" preset)
# and runs every target, or the ones named, for a given time each, several side by side.
# Each target grows its own corpus in build-fuzz/campaign/<name>/ from the seeds in
# fuzz/corpus/<name>/ and uses fuzz/<name>.dict; what it finds (crashes, hangs, memory
# blow-ups, leaks) is saved into fuzz/regressions/<name>/, where ctest's replays keep it.
#
#   bash fuzz/campaign.sh [-t seconds] [-j jobs] [target ...]
#     -t  seconds per target (default 60)
#     -j  targets at a time (default: the number of cores)
#   FUZZ_FLAGS="-only_ascii=1" adds libFuzzer options to every run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=60
jobs="$(nproc)"
while getopts "t:j:h" opt; do
  case "$opt" in
    t) seconds="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    *) sed -n '2,12p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

cd "$root"
cmake --preset fuzz > /dev/null
cmake --build build-fuzz --target fuzzers -j "$jobs"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

work="build-fuzz/campaign"
mkdir -p "$work"
stamp="$work/.started"
touch "$stamp"

run_one() {
  local name="$1"
  local corpus="$work/$name" log="$work/$name.log" found="fuzz/regressions/$name"
  mkdir -p "$corpus" "$found"
  local dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  # The targets' private folders, removed after the run whatever way it ended.
  local tmp
  tmp="$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}" )/dvfuzz-$name-XXXXXX")"
  # -timeout: an input that takes this long is a hang; -rss_limit_mb and -malloc_limit_mb:
  # a blow-up of memory is a finding too. The seeds are read, never written.
  DV_FUZZ_TMP="$tmp" ASAN_OPTIONS="${ASAN_OPTIONS:-}:allocator_may_return_null=0:detect_leaks=1" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:print_stacktrace=1:halt_on_error=1" \
    "build-fuzz/fuzz/fuzz_$name" "${dict[@]}" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=128 -print_final_stats=1 \
      -artifact_prefix="$found/" ${FUZZ_FLAGS:-} "$corpus" "fuzz/corpus/$name" > "$log" 2>&1 || true
  rm -rf "$tmp"
}

running=0
for name in "${targets[@]}"; do
  if [ ! -x "build-fuzz/fuzz/fuzz_$name" ]; then
    echo "no target '$name'" >&2
    exit 2
  fi
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

printf '%-12s %12s %8s %8s %7s  %s\n' target executions cov ft corpus findings
for name in "${targets[@]}"; do
  log="$work/$name.log"
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  last=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]* ft: [0-9]* corp: [0-9]*' | tail -1 || true)
  cov=$(echo "$last" | awk '{print $2}')
  ft=$(echo "$last" | awk '{print $4}')
  corp=$(echo "$last" | awk '{print $6}')
  new=$(find "fuzz/regressions/$name" -type f -newer "$stamp" 2>/dev/null | wc -l)
  printf '%-12s %12s %8s %8s %7s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$new"
done
echo "logs: $work/<target>.log; new reproducers: fuzz/regressions/<target>/ (replayed by ctest)"
