#!/usr/bin/env bash
# Writes a MoonBit file whose function data_bin() (or the name given)
# returns the bytes of a file, for a program that builds the module with
# the contents of data.bin:
#   embed-data.sh <data.bin> <out.mbt> [function name]
set -euo pipefail
{
  printf '///|\nfn %s() -> Bytes {\n  b"' "${3:-data_bin}"
  od -An -v -tx1 "$1" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//; s/\([0-9a-f][0-9a-f]\) */\\x\1/g'
  printf '"\n}\n'
} >"$2"
