// Synthetic single-function modules whose cost inside one function grows
// with blocks, written locals and branch targets.
//
//   node bench/gen/synth.mjs KIND SCALE [LOCAL_SCALE] > out.wat
//
// KIND
//   blocks   B = 2000*SCALE sequential blocks, L = 2000*SCALE written locals
//   brif     N = 1250*SCALE locals, each set inside its own block ... br_if
//   brtable  a loop around a br_table with 1000*SCALE targets, 16 written locals
//   mixed    1000*SCALE written locals, 2000*SCALE blocks and loops with
//            arithmetic, loads and stores
//   nested   1000*SCALE blocks and loops nested in one another (SCALE 4
//            at most: the decoder allows 4096 levels) around a fixed
//            20,000 statements and 20,000 br_if to the outermost block
// SCALE is a positive number (1, 2, 4, ...); LOCAL_SCALE (default SCALE)
// scales the locals of blocks and mixed on their own, so one dimension can
// grow while the other stays. The output depends only on the arguments, so
// a run is reproducible.

const [kind, scaleArg, localScaleArg] = process.argv.slice(2);
const scale = Number(scaleArg ?? "1");
const localScale = Number(localScaleArg ?? scaleArg ?? "1");
if (!kind || !(scale > 0) || !(localScale > 0)) {
  process.stderr.write("usage: node synth.mjs blocks|brif|brtable|mixed|nested SCALE [LOCAL_SCALE]\n");
  process.exit(2);
}

const out = [];
const emit = (s) => out.push(s);

// A small deterministic generator (xorshift32) for the mixed kind.
let seed = 0x9e3779b9;
function rand(n) {
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed % n;
}

function locals(n) {
  const xs = [];
  for (let i = 0; i < n; i++) xs.push("i32");
  return n > 0 ? `(local ${xs.join(" ")})` : "";
}

function head(localCount) {
  emit("(module");
  emit("  (memory (export \"memory\") 1)");
  emit(`  (func (export "run") (param $p i32) (result i32) ${locals(localCount)}`);
}

function tail(result) {
  emit(`    ${result}`);
  emit("  )");
  emit(")");
}

function genBlocks() {
  const B = Math.round(2000 * scale);
  const L = Math.round(2000 * localScale);
  head(L);
  for (let i = 1; i <= L; i++) emit(`    (local.set ${i} (i32.add (local.get 0) (i32.const ${i})))`);
  for (let b = 0; b < B; b++) {
    const x = 1 + (b % L);
    const y = 1 + ((b * 7 + 3) % L);
    emit("    (block");
    emit(`      (local.set ${y} (i32.add (local.get ${x}) (i32.const 1)))`);
    emit(`      (br_if 0 (local.get ${y}))`);
    emit(`      (local.set ${x} (i32.mul (local.get ${y}) (i32.const 3))))`);
  }
  tail("(local.get 1)");
}

function genBrIf() {
  const N = Math.round(1250 * scale);
  head(N);
  for (let i = 1; i <= N; i++) {
    emit("    (block");
    emit(`      (local.set ${i} (i32.add (local.get 0) (i32.const ${i})))`);
    emit("      (br_if 0 (local.get 0)))");
  }
  emit("    (local.get 1)");
  for (let i = 2; i <= N; i++) emit(`    (i32.add (local.get ${i}))`);
  tail("");
}

function genBrTable() {
  const T = Math.round(1000 * scale);
  const L = 16;
  head(L);
  emit("    (loop $top");
  for (let t = T; t >= 0; t--) emit(`    (block $b${t}`);
  const labels = [];
  for (let t = 0; t < T; t++) labels.push(`$b${t}`);
  emit(`      (br_table ${labels.join(" ")} $b${T} (i32.and (local.get 0) (i32.const ${T + 7}))))`);
  for (let t = 0; t <= T; t++) {
    const a = 1 + (t % L);
    const b = 1 + ((t * 5 + 1) % L);
    emit(`      (local.set ${a} (i32.add (local.get ${b}) (i32.const ${t})))`);
    emit(`      (local.set 0 (i32.sub (local.get 0) (i32.const 1)))`);
    emit(`      (br_if $top (local.get 0))${t < T ? ")" : ""}`);
  }
  emit("    )");
  tail("(local.get 1)");
}

function genMixed() {
  const L = Math.round(1000 * localScale);
  const B = Math.round(2000 * scale);
  head(L);
  for (let i = 1; i <= L; i++) emit(`    (local.set ${i} (i32.load offset=${(i % 256) * 4} (local.get 0)))`);
  for (let b = 0; b < B; b++) {
    const x = 1 + rand(L);
    const y = 1 + rand(L);
    const z = 1 + rand(L);
    const loop = b % 3 === 0;
    emit(loop ? "    (loop" : "    (block");
    switch (rand(4)) {
      case 0:
        emit(`      (local.set ${x} (i32.add (local.get ${y}) (i32.mul (local.get ${z}) (i32.const ${b}))))`);
        break;
      case 1:
        emit(`      (i32.store offset=${(b % 128) * 4} (local.get 0) (i32.xor (local.get ${x}) (local.get ${y})))`);
        emit(`      (local.set ${z} (i32.load offset=${(b % 64) * 4} (local.get 0)))`);
        break;
      case 2:
        emit(`      (local.set ${y} (i32.shl (local.get ${x}) (i32.const ${b % 31})))`);
        emit(`      (local.set ${x} (i32.load8_u offset=${b % 512} (local.get ${z})))`);
        break;
      default:
        emit(`      (local.set ${z} (i32.sub (local.get ${z}) (i32.const 1)))`);
        break;
    }
    if (loop) emit(`      (br_if 0 (i32.lt_u (local.tee ${z} (i32.add (local.get ${z}) (i32.const 1))) (i32.const ${b % 5})))`);
    else emit(`      (br_if 0 (local.get ${x}))`);
    emit(`      (local.set ${y} (i32.and (local.get ${y}) (local.get ${x}))))`);
  }
  emit("    (local.get 1)");
  for (let i = 2; i <= Math.min(L, 64); i++) emit(`    (i32.add (local.get ${i}))`);
  tail("");
}

function genNested() {
  const D = Math.round(1000 * scale);
  const S = 20000;
  head(3);
  emit("    (block $out");
  for (let d = 0; d < D; d++) emit(d % 2 === 0 ? "    (block" : "    (loop");
  for (let i = 0; i < S; i++) {
    const x = 1 + (i % 3);
    const y = 1 + ((i + 1) % 3);
    emit(`      (local.set ${x} (i32.add (local.get ${y}) (i32.const ${i})))`);
    emit(`      (br_if $out (i32.eq (local.get ${x}) (local.get 0)))`);
  }
  for (let d = 0; d < D; d++) emit("    )");
  emit("    )");
  tail("(local.get 1)");
}

const kinds = { blocks: genBlocks, brif: genBrIf, brtable: genBrTable, mixed: genMixed, nested: genNested };
if (!kinds[kind]) {
  process.stderr.write(`unknown kind ${kind}\n`);
  process.exit(2);
}
kinds[kind]();
process.stdout.write(out.join("\n") + "\n");
