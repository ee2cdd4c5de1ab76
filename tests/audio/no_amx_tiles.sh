#!/usr/bin/env bash
# No code the build ships may execute Intel's AMX tile instructions: ggml's AMX path crashed every
# q8_0 decode on Xeons with AMX, and a build made on such a CPU took it to every machine.
#   no_amx_tiles.sh FRAMEWORKS-FOLDER PROGRAM…
set -euo pipefail
folder=$1
shift
shopt -s nullglob
modules=("$folder"/libggml-cpu-*.so)
libraries=("$folder"/libggml.so "$folder"/libggml-base.so "$folder"/libwhisper.so)
fail=0
# One module per level of vector extensions, down to plain x86-64; none for AMX.
for level in x64 haswell; do
  [[ -f "$folder/libggml-cpu-$level.so" ]] || { echo "FAIL: no compute module libggml-cpu-$level.so in $folder"; fail=1; }
done
for module in "${modules[@]}"; do
  [[ "$module" != *sapphirerapids* ]] || { echo "FAIL: an AMX compute module is shipped: $module"; fail=1; }
done
tiles='\b(ldtilecfg|sttilecfg|tileloadd|tileloaddt1|tilestored|tilerelease|tilezero|tdpb[su][su]d|tdp[a-z0-9]*ps|tcmm[a-z0-9]*ps)\b'
for file in "${modules[@]}" "${libraries[@]}" "$@"; do
  [[ -f "$file" ]] || { echo "FAIL: $file is missing"; fail=1; continue; }
  found=$(objdump -d --no-show-raw-insn "$file" | grep -Ec "$tiles" || true)
  if [[ "$found" != 0 ]]; then
    echo "FAIL: $file holds $found AMX tile instructions:"
    objdump -d --no-show-raw-insn "$file" | grep -E "$tiles" | head -5
    fail=1
  else
    echo "ok: $(basename "$file"): no AMX tile instructions"
  fi
done
echo "${#modules[@]} compute modules checked"
exit $fail
