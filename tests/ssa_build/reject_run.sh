#!/usr/bin/env bash
# The real binary on modules that validation refuses: exit status 1, the
# validation's message after "error: ", and no file under the output folder.
# usage: reject_run.sh <corvane> <wat2wasm> <work dir>
set -u
corvane=$1 wat2wasm=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
status=0
check() {  # <name> <wat text> <expected message>
  local name=$1 wat=$2 want=$3
  printf '%s\n' "$wat" > "$work/$name.wat"
  "$wat2wasm" --no-check "$work/$name.wat" -o "$work/$name.wasm" || { echo "wat2wasm failed: $name"; status=1; return; }
  local out rc
  out=$("$corvane" "$work/$name.wasm" "$work/out_$name" 2>&1)
  rc=$?
  if [[ $rc -ne 1 ]]; then echo "$name: exit status $rc, want 1"; status=1; fi
  if ! grep -qxF "error: $want" <<<"$out"; then echo "$name: output was:"; echo "$out"; echo "want: error: $want"; status=1; fi
  if [[ -e "$work/out_$name" ]] && [[ -n "$(find "$work/out_$name" -type f)" ]]; then
    echo "$name: files were written"; status=1
  fi
}
check height '(module (import "m" "f" (func)) (func (export "g") (result i32) i32.const 1 i32.const 2))' \
  'invalid wasm: SSA build failed: E_SSA_BUILD_TYPE_MISMATCH: type mismatch: values remaining on stack at end of function (expected 1 result(s), found 2) (function #1)'
check local '(module (func (export "f") return local.get 3 drop))' \
  'invalid wasm: unknown local 3 (locals = 0) (function #0)'
check absent '(module (func (export "f") i32.const 0 i32.load drop))' \
  'strict SSA: function #0 is not eligible: memory-absent'
exit $status
