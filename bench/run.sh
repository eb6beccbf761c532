#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the benchmark programs of a build directory and prints one table:
#   bench/run.sh [BUILD_DIR]
# The check benchmark needs Dovecot and fetchmail; the soak runs the check run
# of the main window 10,000 times, offscreen; the footprint runs the real
# program under Xvfb. Every figure is measured in this run; it takes a few
# minutes and ends by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$(mktemp)
trap 'rm -f "$out"' EXIT

echo "== check latency, peer and scale (bench_check)"
timeout 1200 "$build/bench/bench_check" | tee -a "$out" | grep -v '^ROW' || true
echo "== long run of the check run, 10,000 checks of three accounts (test_soak_checkrun)"
TARVIL_SOAK_CHECKS=10000 QT_QPA_PLATFORM=offscreen timeout 1500 "$build/test_soak_checkrun" | tee -a "$out" |
  grep -E '^(PASS|FAIL|Totals)' || true
echo "== footprint of the real program under Xvfb (bench_footprint)"
unset QT_QPA_PLATFORM
timeout 600 xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/bench_footprint" | tee -a "$out" | grep -v '^ROW' || true

echo
echo "== Tarvil benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs; times in ms: median (IQR q1-q3, min-max)"
awk -F'\t' '
  $1 == "ROW" { n++; for (i = 2; i <= NF; i++) { cell[n, i] = $i; if (length($i) > w[i]) w[i] = length($i) } cols = NF > cols ? NF : cols }
  END {
    split("group|what|measured|bound / reference|ratio|target|result", head, "|")
    for (i = 2; i <= cols; i++) if (length(head[i - 1]) > w[i]) w[i] = length(head[i - 1])
    line = ""; for (i = 2; i <= cols; i++) line = line sprintf("| %-*s ", w[i], head[i - 1]); print line "|"
    line = ""; for (i = 2; i <= cols; i++) { d = ""; for (k = 0; k < w[i]; k++) d = d "-"; line = line "|-" d "-" } print line "|"
    for (r = 1; r <= n; r++) { line = ""; for (i = 2; i <= cols; i++) line = line sprintf("| %-*s ", w[i], cell[r, i]); print line "|" }
  }' "$out"
grep '^NOTE' "$out" | cut -f2- || true
