// A module of many mid-sized functions, shaped like compiled Go: each one a
// loop around a br_table dispatch over its cases, with loads, stores, 64-bit
// arithmetic, a direct call and a call through the table.
//
//   node bench/many-funcs.mjs FUNCTIONS [CASES] > out.wat
//
// FUNCTIONS functions (5000 give about 10 MB of code with the default 48
// cases). The output depends only on the arguments.

const [countArg, casesArg] = process.argv.slice(2);
const count = Number(countArg);
const cases = Number(casesArg ?? "48");
if (!(count >= 1) || !(cases >= 2)) {
  process.stderr.write("usage: node many-funcs.mjs FUNCTIONS [CASES] > out.wat\n");
  process.exit(2);
}

const out = [];
out.push("(module");
out.push("  (type $t (func (param i32 i32) (result i32)))");
out.push("  (memory 2)");
out.push(`  (table ${count} funcref)`);
out.push("  (global $g (mut i32) (i32.const 0))");

function caseBody(f, c) {
  const k = (f * 7919 + c * 104729) % 65521;
  const lines = [];
  switch (c % 4) {
    case 0:
      lines.push(`(i32.store (i32.and (i32.add (local.get 0) (i32.const ${k})) (i32.const 65532))`);
      lines.push(`  (i32.add (local.get 1) (local.get 2)))`);
      break;
    case 1:
      lines.push(`(local.set 4 (i64.add (i64.mul (local.get 4) (i64.const ${k + 3})) (i64.extend_i32_u (local.get 3))))`);
      lines.push(`(local.set 3 (i32.xor (local.get 3) (i32.wrap_i64 (i64.shr_u (local.get 4) (i64.const 7)))))`);
      break;
    case 2:
      lines.push(`(local.set 1 (i32.add (local.get 1)`);
      lines.push(`  (i32.load (i32.and (i32.add (local.get 3) (i32.const ${k})) (i32.const 65532)))))`);
      lines.push(`(global.set $g (i32.add (global.get $g) (local.get 1)))`);
      break;
    default:
      if (f > 0) {
        lines.push(`(local.set 3 (call ${f - 1} (local.get 1) (local.get 3)))`);
      } else {
        lines.push(`(local.set 3 (i32.rotl (local.get 3) (i32.const 5)))`);
      }
      lines.push(`(local.set 1 (call_indirect (type $t) (local.get 1) (local.get 2)`);
      lines.push(`  (i32.rem_u (local.get 3) (i32.const ${count}))))`);
  }
  lines.push(`(local.set 2 (i32.add (local.get 2) (i32.const ${(c % 5) + 1})))`);
  lines.push(`(br $top)`);
  return lines;
}

for (let f = 0; f < count; ++f) {
  out.push(`  (func (export "f${f}") (type $t) (local i32 i32 i64)`);
  out.push(`    (local.set 2 (local.get 0))`);
  out.push(`    (block $exit`);
  out.push(`      (loop $top`);
  out.push(`        (br_if $exit (i32.gt_u (local.get 2) (i32.const ${1000 + f})))`);
  // Nested blocks: the innermost holds the br_table, each case follows
  // the end of its block.
  for (let c = cases - 1; c >= 0; --c) out.push(`        (block $c${c}`);
  const targets = [];
  for (let c = 0; c < cases; ++c) targets.push(`$c${c}`);
  out.push(`          (br_table ${targets.join(" ")} $exit (i32.rem_u (local.get 2) (i32.const ${cases + 1})))`);
  for (let c = 0; c < cases; ++c) {
    out.push(`        )`);
    for (const line of caseBody(f, c)) out.push(`        ${line}`);
  }
  out.push(`      )`);
  out.push(`    )`);
  out.push(`    (i32.add (local.get 1) (local.get 3)))`);
}
const elems = [];
for (let f = 0; f < count; ++f) elems.push(`${f}`);
out.push(`  (elem (i32.const 0) func ${elems.join(" ")})`);
out.push(")");
process.stdout.write(out.join("\n") + "\n");
