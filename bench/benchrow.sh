# Sourced by bench scripts: bench_row WORK OURS PEER PEER_TIME [GOAL] prints
# one comparison row for bench/run.sh's table (bench/table.py holds the
# format); times in seconds, GOAL the largest our time / peer time that
# meets it.
bench_row() {
  printf '@row\t%s\t%s\t%s\t%s\t%s\ts\n' "$1" "$2" "$3" "$4" "${5:--}"
}
