#!/usr/bin/env bash
# Runs one fuzzer for a bounded time: FUZZER SEED_DIR WORK_DIR.
# The time is QFIX_FUZZ_SECONDS, else 60 s under CI and 10 s otherwise. New
# inputs go to WORK_DIR, never to the seed corpus in the repo; a finding is
# written there as crash-* and makes the run fail.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3
seconds=${QFIX_FUZZ_SECONDS:-$([ "${CI:-}" = true ] && echo 60 || echo 10)}
mkdir -p "$work/corpus"
exec "$fuzzer" -max_total_time="$seconds" -max_len=70000 -timeout=20 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds"
