// Replays one test-suite script against the translated modules: every
// module of the script is translated by corvane into one folder of a common
// project, the project's SIMD import is pointed at the stand-in, and one
// main package makes the script's calls in order and prints each result;
// node compares the printed values with the script's expectations.
//   node replay.mjs <corvane> <script.wast> <work dir> <target: js|wasm> [--shard K/N] [corvane options...]
// A project holds the folders of at most 32 modules; with --shard only the
// batches b with b % N == K are run (the rejected-module checks belong to
// shard 0), so a script of many modules can be spread over several tests.
// Environment: WAST2JSON (default wast2json), MBCHECK and MBCHECK_DIR (see
// tests/support/mbcheck-run.sh).
//
// v128 arguments are written in the literal form the generated code uses for
// v128 constants (`@simd.i32x4_const` of four 32-bit words); v128 results are
// read lane by lane in the script's shape with the `@simd.<shape>_extract_lane*`
// functions. NaN lanes and results follow nan:canonical / nan:arithmetic; on the
// js target an f32 travels as a JS number, so f32 NaN payloads are compared only
// as NaN there. Traps are compared by the runtime's text on js, where the main
// package catches them; on wasm a trap ends the program, so trap commands are
// skipped there. Modules the script expects to be rejected are handed to
// corvane, which must refuse them. Exit status: 0 when nothing failed, 1
// otherwise, 77 when the checking tool is missing.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const [corvane, wast, work, target, ...rest] = process.argv.slice(2);
const [shardK, shardN] = rest[0] === "--shard" ? rest[1].split("/").map(Number) : [0, 1];
const corvaneOpts = rest[0] === "--shard" ? rest.slice(2) : rest;
const BATCH = 32;
const mine = (batch) => batch % shardN === shardK;
if (!corvane || !wast || !work || !["js", "wasm"].includes(target)) {
  console.error("usage: node replay.mjs <corvane> <script.wast> <work dir> <js|wasm> [corvane options...]");
  process.exit(2);
}
const script = path.basename(wast, ".wast");
const run = (cmd, args, opts = {}) => spawnSync(cmd, args, { encoding: "utf8", maxBuffer: 1 << 28, ...opts });

fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(path.join(work, "json"), { recursive: true });
const j2w = run(process.env.WAST2JSON || "wast2json", ["--enable-all", wast, "-o", path.join(work, "json", `${script}.json`)]);
if (j2w.error) { console.log(`skipped: wast2json cannot run (${j2w.error.code})`); process.exit(77); }
if (j2w.status !== 0) { console.log(`FAIL: wast2json\n${j2w.stderr}`); process.exit(1); }
const commands = JSON.parse(fs.readFileSync(path.join(work, "json", `${script}.json`), "utf8")).commands;

// Outcome of every command: pass, fail (with cause and detail) or skip (with reason).
const outcome = new Map();
const skip = (i, reason) => outcome.set(i, { kind: "skip", reason });
const fail = (i, cause, detail) => outcome.set(i, { kind: "fail", cause, detail });
const pass = (i) => outcome.set(i, { kind: "pass" });
const other = (i) => outcome.set(i, { kind: "other" });

// ---- translation: one folder per module of the script --------------------
const modules = [];  // { alias, methods: Map(export -> method), globals, broken }
const byName = new Map();
let current = null;
const translate = (file, alias) => {
  const out = path.join(work, "tmp", alias);
  const r = run(corvane, [path.join(work, "json", file), out, "--mod-name", `cvn/${alias}`, "--inline-data", ...corvaneOpts]);
  return { r, out };
};

// Export name -> accessor method, read from the boot package: an accessor
// calls the slot that cvn_meta.json names for the export.
const accessors = (out) => {
  const meta = JSON.parse(fs.readFileSync(path.join(out, "cvn_meta.json"), "utf8"));
  const text = fs.readFileSync(path.join(out, "boot", "module.mbt"), "utf8");
  const bySlot = new Map();
  const re = /pub fn Module::(\w+)\(self : Module[^)]*\) -> [^{]*\{\n {2}\(self\.rt\.(fn_sig_\d+)\[(\d+)\]\)/g;
  for (const m of text.matchAll(re)) bySlot.set(`${m[2]}[${m[3]}]`, m[1]);
  const methods = new Map();
  for (const [name, [sig, slot]] of Object.entries(meta.exportsFn || {})) methods.set(name, bySlot.get(`${sig}[${slot}]`));
  return { methods, globals: new Map(Object.entries(meta.exportsGlobal || {})) };
};

commands.forEach((c, i) => {
  if (c.type === "module") {
    const alias = `m${modules.length}`;
    if (!mine(Math.floor(modules.length / BATCH))) {
      const mod = { alias, other: true };
      modules.push(mod);
      current = mod;
      if (c.name) byName.set(c.name, mod);
      other(i);
      return;
    }
    const { r, out } = translate(c.filename, alias);
    const mod = { alias, batch: Math.floor(modules.length / BATCH), broken: r.status !== 0 ? (r.stdout + r.stderr).trim().split("\n").slice(-3).join(" | ") : null };
    if (mod.broken) fail(i, "translator", `corvane refused ${c.filename}: ${mod.broken}`);
    else {
      Object.assign(mod, accessors(out));
      mod.dir = out;
      fs.rmSync(path.join(out, "moon.mod"));
      pass(i);
    }
    modules.push(mod);
    current = mod;
    if (c.name) byName.set(c.name, mod);
  } else if (c.type === "assert_invalid" || c.type === "assert_malformed") {
    if (!mine(0)) { other(i); return; }
    if (c.module_type !== "binary") { skip(i, "text-form module (rejected by the text parser, not a binary)"); return; }
    const { r } = translate(c.filename, `bad${i}`);
    if (r.status === 0) fail(i, "translator", `corvane accepted ${c.filename} (expected: ${c.text})`);
    else pass(i);
  } else if (["assert_return", "assert_trap", "action"].includes(c.type)) {
    c.mod = c.action.module ? byName.get(c.action.module) : current;
  } else {
    skip(i, `command ${c.type} is not replayed`);
  }
});

// ---- the main package -----------------------------------------------------
const hex8 = (n) => "0x" + n.toString(16).padStart(8, "0");
const laneBits = { i8: 8, i16: 16, i32: 32, i64: 64, f32: 32, f64: 64 };
const big = (s, bits) => BigInt.asUintN(bits, BigInt(s));

// The 16 bytes of a v128 value given as lanes; NaN patterns as the canonical NaN.
const v128Words = (v) => {
  const bits = laneBits[v.lane_type];
  let all = 0n;
  v.value.forEach((s, k) => {
    const x = s.startsWith("nan:") ? (bits === 32 ? 0x7fc00000n : 0x7ff8000000000000n) : big(s, bits);
    all |= x << BigInt(k * bits);
  });
  return [0, 1, 2, 3].map((w) => Number((all >> BigInt(32 * w)) & 0xffffffffn));
};
const argText = (a) => {
  switch (a.type) {
    case "i32": return `(${big(a.value, 32)}U).reinterpret_as_int()`;
    case "i64": return `(${big(a.value, 64)}UL).reinterpret_as_int64()`;
    case "f32": return `Float::reinterpret_from_uint(${big(a.value, 32)}U)`;
    case "f64": return `(${big(a.value, 64)}UL).reinterpret_as_double()`;
    case "v128": return `@simd.i32x4_const(${v128Words(a).map(hex8).join(", ")})`;
    default: return null;
  }
};
// A value printed as unsigned decimals: scalars as one number, v128 as its
// lanes in the shape `lanes` ("i8" ... "f64").
const showText = (ty, lanes, x) => {
  switch (ty) {
    case "i32": return `${x}.reinterpret_as_uint().to_string()`;
    case "i64": return `${x}.reinterpret_as_uint64().to_string()`;
    case "f32": return `${x}.reinterpret_as_uint().to_string()`;
    case "f64": return `${x}.reinterpret_as_uint64().to_string()`;
    case "v128": return `show_${lanes}(${x})`;
    default: return null;
  }
};

const calls = [];  // { i, text }
commands.forEach((c, i) => {
  if (!c.mod) return;
  if (c.mod.other) { other(i); return; }
  if (c.mod.broken) { fail(i, "translator", "its module was not translated"); return; }
  if (c.type === "assert_trap" && target === "wasm") { skip(i, "a trap ends a wasm-target program; traps are compared on js"); return; }
  const a = c.action;
  let expr;
  if (a.type === "invoke") {
    const method = c.mod.methods.get(a.field);
    if (!method) { fail(i, "translator", `no accessor for the export "${a.field}"`); return; }
    const args = a.args.map(argText);
    if (args.includes(null)) { skip(i, "an argument type the replay does not build"); return; }
    expr = `${c.mod.alias}.${method}(${args.join(", ")})`;
  } else if (a.type === "get") {
    const g = c.mod.globals.get(a.field);
    if (!g) { fail(i, "translator", `no exported global "${a.field}"`); return; }
    expr = `${c.mod.alias}.rt.${g}`;
  } else { skip(i, `action ${a.type} is not replayed`); return; }
  const expected = c.expected || [];
  let body;
  if (c.type !== "assert_return" || expected.length === 0) body = `ignore(${expr}); "ok"`;
  else if (expected.length === 1) {
    const s = showText(expected[0].type, expected[0].lane_type, "r");
    if (!s) { skip(i, `a result type (${expected[0].type}) the replay does not read`); return; }
    body = `let r = ${expr}; ${s}`;
  } else {
    const names = expected.map((_, k) => `r${k}`);
    const shows = expected.map((e, k) => showText(e.type, e.lane_type, names[k]));
    if (shows.includes(null)) { skip(i, "a result type the replay does not read"); return; }
    body = `let (${names.join(", ")}) = ${expr}; ${shows.join(' + " " + ')}`;
  }
  calls.push({ i, mod: c.mod, text: `  run(${i}, fn() { ${body} })` });
});

// ---- build and run, a batch of modules per project ------------------------
// A project holds the folders of at most 32 modules (the checking tool's
// memory bounds the size of one build) and a main package making their calls.
const guard = target === "js"
  ? '///|\nextern "js" fn catching(f : () -> String) -> String =\n' +
    '  #|(f) => { try { return f() } catch (e) { return (e && e.name === "MoonBitAbort") ? "trap " + e.message : "panic " + String(e).split("\\n")[0] } }\n'
  : "///|\nfn catching(f : () -> String) -> String {\n  f()\n}\n";
let helpers = guard + '\n///|\nfn run(i : Int, f : () -> String) -> Unit {\n  println(i.to_string() + " " + catching(f))\n}\n';
// The lanes of a result, read in the script's shape, as unsigned decimals.
for (const [shape, n, read] of [
  ["i8", 16, "@simd.i8x16_extract_lane_u(v, k)"], ["i16", 8, "@simd.i16x8_extract_lane_u(v, k)"],
  ["i32", 4, "@simd.i32x4_extract_lane(v, k)"], ["i64", 2, "@simd.i64x2_extract_lane(v, k)"],
  ["f32", 4, "@simd.f32x4_extract_lane(v, k).reinterpret_as_uint()"],
  ["f64", 2, "@simd.f64x2_extract_lane(v, k).reinterpret_as_uint64()"]]) {
  helpers += `\n///|\nfn show_${shape}(v : V128) -> String {\n  let mut s = ""\n  for k = 0; k < ${n}; k = k + 1 {\n` +
    `    s = s + (if k > 0 { " " } else { "" }) + ${read}.to_string()\n  }\n  s\n}\n`;
}

// Modules whose rt packages are the same text (it holds no top-level state;
// every instance makes its own Runtime) share the first one, which saves a
// third of the packages of a script of many small modules.
const shareRuntimes = (proj, batch) => {
  const owner = new Map();
  for (const m of batch) {
    const rt = path.join(proj, m.alias, "rt");
    const key = fs.readdirSync(rt).sort().map((f) => `${f}\n${fs.readFileSync(path.join(rt, f), "utf8")}`).join("\n");
    if (!owner.has(key)) { owner.set(key, m.alias); continue; }
    fs.rmSync(rt, { recursive: true });
    for (const pkg of fs.readdirSync(path.join(proj, m.alias))) {
      const file = path.join(proj, m.alias, pkg, "moon.pkg");
      if (!fs.existsSync(file)) continue;
      const text = fs.readFileSync(file, "utf8");
      fs.writeFileSync(file, text.replaceAll(`"cvn/${m.alias}/rt"`, `"cvn/${owner.get(key)}/rt"`));
    }
  }
};

const printed = new Map();
const live = modules.filter((m) => !m.broken && !m.other);
let runStatus = "";
for (const b of [...new Set(live.map((m) => m.batch))]) {
  const batch = live.filter((m) => m.batch === b);
  const inBatch = new Set(batch);
  const mine = calls.filter((c) => inBatch.has(c.mod));
  const proj = path.join(work, `gen${b}`);
  fs.mkdirSync(path.join(proj, "main"), { recursive: true });
  fs.writeFileSync(path.join(proj, "moon.mod"), 'name = "cvn"\nversion = "0.1.0"\n');
  for (const m of batch) fs.renameSync(m.dir, path.join(proj, m.alias));
  shareRuntimes(proj, batch);
  fs.writeFileSync(path.join(proj, "main", "moon.pkg"),
    "import {\n" + batch.map((m) => `  "cvn/${m.alias}/boot" @${m.alias},\n`).join("") +
    '  "moonbitlang/core/simd" @simd,\n}\n\noptions(\n  "is-main": true,\n)\n\nwarnings = "-1-2-10-14-15-37"\n');
  // The calls go into functions of at most 200 each, which keeps every
  // function small for the compiler.
  const parts = [];
  for (let k = 0; k < mine.length; k += 200) parts.push(mine.slice(k, k + 200));
  let main = helpers;
  for (const m of batch) main += `\n///|\nlet ${m.alias} : @${m.alias}.Module = @${m.alias}.Module::new()\n`;
  parts.forEach((p, k) => { main += `\n///|\nfn part_${k}() -> Unit {\n${p.map((c) => c.text).join("\n")}\n}\n`; });
  main += "\n///|\nfn main {\n" + parts.map((_, k) => `  part_${k}()\n`).join("") + (parts.length ? "" : "  ()\n") + "}\n";
  fs.writeFileSync(path.join(proj, "main", "main.mbt"), main);

  // The main package names @simd itself; the rewrite points it at the stand-in too.
  const copy = path.join(work, `checked${b}`);
  const st = run("bash", [path.join(here, "..", "simd_standin", "standin.sh"), proj, copy]);
  if (st.status !== 0) { console.log(`FAIL: stand-in rewrite\n${st.stdout}${st.stderr}`); process.exit(1); }
  const mb = run("bash", [path.join(here, "..", "support", "mbcheck-run.sh"), copy, "--blocks-as-loops", "--run", "main", "-q",
    "--target", target, "--timeout", "600", "-j", "4"]);
  if (mb.status === 77) { console.log(mb.stdout); process.exit(77); }
  const errors = mb.stdout.split("\n").filter((l) => /^\/.*:\d+:\d+: error/.test(l));
  if (errors.length) {
    const where = errors.some((l) => l.includes("/simd_standin/")) ? "stand-in" : errors.some((l) => l.includes("/main/")) ? "comparison" : "translator";
    console.log(`FAIL: the project does not compile (${where})\n${errors.slice(0, 20).join("\n")}`);
    for (const c of mine) fail(c.i, where, "compile error");
  }
  for (const l of mb.stdout.split("\n")) {
    const m = /^(\d+) (.*)$/.exec(l);
    if (m) printed.set(Number(m[1]), m[2]);
  }
  if (mb.status !== 0) runStatus = `the program ended with status ${mb.status}: ${mb.stderr.trim().split("\n")[0]}`;
}

// ---- comparison -----------------------------------------------------------
const isNan = (bits, x) => {
  const expMask = bits === 32 ? 0x7f800000n : 0x7ff0000000000000n;
  const abs = x & ((1n << BigInt(bits - 1)) - 1n);
  return (abs & expMask) === expMask && abs !== expMask;
};
// A NaN pattern of the script against a printed NaN: the quiet bit for
// nan:arithmetic, exactly the quiet bit for nan:canonical (either sign).
const nanOk = (bits, want, got) => {
  if (!isNan(bits, got)) return false;
  if (target === "js" && bits === 32) return true;
  const abs = got & ((1n << BigInt(bits - 1)) - 1n);
  const canon = bits === 32 ? 0x7fc00000n : 0x7ff8000000000000n;
  return want === "nan:canonical" ? abs === canon : (abs & canon) === canon;
};
// One expected scalar or lane against the printed unsigned decimal.
const valueOk = (ty, want, gotText) => {
  if (!/^\d+$/.test(gotText)) return false;
  const got = BigInt(gotText);
  const bits = laneBits[ty];
  if (want.startsWith("nan:")) return nanOk(bits, want, got);
  const w = big(want, bits);
  if (target === "js" && ty === "f32" && isNan(32, w)) return isNan(32, got);
  return got === w;
};
const expectedOk = (expected, out) => {
  const words = out.split(" ");
  let k = 0;
  for (const e of expected) {
    if (e.type === "v128") {
      for (const lane of e.value) if (!valueOk(e.lane_type, lane, words[k++] ?? "")) return false;
    } else if (!valueOk(e.type, e.value, words[k++] ?? "")) return false;
  }
  return k === words.length;
};

for (const c of calls) {
  if (outcome.has(c.i)) continue;
  const cmd = commands[c.i];
  const out = printed.get(c.i);
  const where = `line ${cmd.line} ${cmd.action.field}`;
  if (out === undefined) { fail(c.i, "run", `${where}: no output (${runStatus})`); continue; }
  if (cmd.type === "assert_trap") {
    if (out === `trap wasm trap: ${cmd.text}` || out.startsWith(`trap wasm trap: ${cmd.text}`)) pass(c.i);
    else fail(c.i, "value", `${where}: expected the trap "${cmd.text}", got "${out}"`);
  } else if (out.startsWith("trap ") || out.startsWith("panic ")) {
    fail(c.i, "value", `${where}: ${out}`);
  } else if (cmd.type !== "assert_return" || cmd.expected.length === 0 ? out === "ok" : expectedOk(cmd.expected, out)) {
    pass(c.i);
  } else {
    fail(c.i, "value", `${where}(${cmd.action.args.map((a) => JSON.stringify(a.value)).join(", ")}): expected ${JSON.stringify(cmd.expected.map((e) => e.value))}, got ${out}`);
  }
}

// ---- report ---------------------------------------------------------------
let passed = 0;
const failed = [], skipped = new Map();
commands.forEach((c, i) => {
  const o = outcome.get(i) || { kind: "skip", reason: "not reached" };
  if (o.kind === "other") return;
  if (o.kind === "pass") passed++;
  else if (o.kind === "fail") failed.push(o);
  else skipped.set(o.reason, (skipped.get(o.reason) || 0) + 1);
});
const lines = failed.slice(0, 40).map((f) => `FAIL (${f.cause}): ${f.detail}`);
if (failed.length > 40) lines.push(`... ${failed.length - 40} more failures`);
const causes = {};
for (const f of failed) causes[f.cause] = (causes[f.cause] || 0) + 1;
const counted = commands.filter((_, i) => outcome.get(i)?.kind !== "other").length;
lines.push(`${script} [${target}${shardN > 1 ? ` shard ${shardK}/${shardN}` : ""}]: ${counted} commands, ${passed} passed, ${failed.length} failed` +
  (failed.length ? ` (${Object.entries(causes).map(([k, v]) => `${k}: ${v}`).join(", ")})` : "") +
  `, ${[...skipped.values()].reduce((a, b) => a + b, 0)} skipped`);
for (const [reason, n] of skipped) lines.push(`  skipped ${n}: ${reason}`);
// The same lines stay in the work folder, for reports over many runs.
fs.writeFileSync(path.join(work, "report.txt"), lines.join("\n") + "\n");
console.log(lines.join("\n"));
process.exit(failed.length ? 1 : 0);
