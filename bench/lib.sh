# Shared by bench/run and bench/profile: building the bench tools and making the inputs.
# Sourced with `root` set to the repository; sets `bin` to the folder of the built tools.

bin=${BENCH_BIN:-$root/build/bench/bin}

# Compiles gen, ref and the three floors with cc -O2 when a source is newer than its binary.
BenchBuildTools() {
  mkdir -p "$bin"
  local tool
  for tool in gen ref floor-literal floor-write floor-line; do
    local source=$root/bench/$tool.c
    if [ ! -x "$bin/$tool" ] || [ "$source" -nt "$bin/$tool" ] || [ "$root/bench/floor.h" -nt "$bin/$tool" ]; then
      ${CC:-cc} -O2 -Wall -Wextra -o "$bin/$tool" "$source" || return 1
    fi
  done
}

# The cases: a short name, what the generator makes and how many bytes at BENCH_SCALE 1.
BenchCaseKind() {
  case $1 in
    a | d) echo short ;;
    b) echo long ;;
    c) echo lf ;;
  esac
}
BenchCaseTitle() {
  case $1 in
    a) echo "a: 70-byte lines" ;;
    b) echo "b: 4 KB lines" ;;
    c) echo "c: LF only (one line)" ;;
    d) echo "d: 1 MB (start-up)" ;;
  esac
}
# Bytes of a case; d stays at 1 MB whatever the scale, since it shows the cost of starting.
BenchCaseBytes() {
  local scale=$2
  case $1 in
    d) echo 1000000 ;;
    *) awk -v s="$scale" 'BEGIN { printf "%d\n", 100000000 * s }' ;;
  esac
}

# Writes the input of case $1 at scale $2 to file $3; the same bytes on every machine.
BenchGenerate() {
  "$bin/gen" "$(BenchCaseKind "$1")" "$(BenchCaseBytes "$1" "$2")" >"$3"
}
