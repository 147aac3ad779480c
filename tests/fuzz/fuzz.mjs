// Differential fuzzing of the translator with random valid modules.
//
// Each seed makes a module with binaryen's `wasm-opt -ttf` (from bytes that
// the seed number fixes), which node's WebAssembly engine runs as the
// reference: every exported function in order, with zero arguments, after
// `hangLimitInitializer` when the module has it, then each one with
// parameters once more with edge values, then `hashMemory` and the exported
// globals; a snapshot taken halfway is restored at the end (from its bytes)
// and the second half is made again. The module is translated with corvane (every
// rule, and none), a MoonBit main makes the same calls on one instance, is
// compiled and linked by the MoonBit checker for its wasm target and run;
// the host's log lines, results (by their bits; any NaN is the same NaN)
// and traps (by kind) must be the reference's. Each translation is also made
// on 1, 3 and 16 threads and must give the same bytes.
//
//   node tests/fuzz/fuzz.mjs --corvane build/corvane --work /tmp/fuzz \
//        [--seeds 1-200] [--jobs 4] [--mbcheck-dir build/mbcheck]
//        [--rules SPEC]... (the --ssa-simplify specs to compare; all, none)
//
// With --mutants N, each seed's module is translated, then cut short or has
// bits flipped N times (the sanitizer build's corvane is the one to try): a
// run must end with status 0, or with status 1 after one "error: ..." line
// (for a valid module only "error: strict SSA: ..."); nothing may crash,
// hang or report an internal error.
//
// Needs wasm-opt (`apt-get install binaryen`), wasm-validate (wabt) and the checker's
// npm install (the tests' mbcheck_install writes build/mbcheck). Prints one
// line per seed and a summary; `--wasm FILE` (repeatable) checks given
// modules the same way instead of seeds. Mismatching seeds keep their folder
// (r.wasm, r.wat, expected.txt, got-t<k>.txt) under --work.
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { argLiteral } from "../suite_replay/wast.mjs";

const self = fileURLToPath(import.meta.url);
const here = path.dirname(self);

// Feature sets the translator supports, one per seed in turn.
const PROFILES = [
  [],
  ["--enable-sign-ext", "--enable-mutable-globals", "--enable-nontrapping-float-to-int",
    "--enable-bulk-memory", "--enable-multivalue"],
  ["--enable-sign-ext", "--enable-mutable-globals", "--enable-nontrapping-float-to-int",
    "--enable-bulk-memory", "--enable-multivalue", "--enable-threads"],
];
// And, in turn every third seed, random optimisation passes or fewer
// out-of-bounds accesses (so that more of the code runs before a trap).
const VARIANTS = [[], ["--fuzz-passes"], ["--no-fuzz-oob"], ["--fuzz-passes", "--no-fuzz-oob"]];
const NUM = new Set(["i32", "i64", "f32", "f64"]);
const MOON = { i32: "Int", i64: "Int64", f32: "Float", f64: "Double" };
// Argument bits beside zero: edges of the integer ranges, shift counts,
// and floats at the edges of the conversions (NaNs only quiet: node's
// numbers need not keep other payloads).
const EDGES = {
  i32: [1n, -1n, 2n, 7n, 31n, 32n, 255n, 256n, 65535n, 65536n, 0x7fffffffn, -0x80000000n, -2n, 0x12345678n],
  i64: [1n, -1n, 63n, 64n, 0xffffffffn, 0x100000000n, 0x7fffffffffffffffn, -0x8000000000000000n, -2n, 0x123456789abcdefn],
  f32: [0x80000000n, 0x3f800000n, 0xbf800000n, 0x7f800000n, 0xff800000n, 0x7fc00000n, 0x4f000000n, 0x4f800000n,
    0x5f000000n, 0xcf000000n, 1n, 0x3f000000n, 0x3fc00000n, 0x40200000n, 0x7f7fffffn],
  f64: [0x8000000000000000n, 0x3ff0000000000000n, 0xbff0000000000000n, 0x7ff0000000000000n, 0xfff0000000000000n,
    0x7ff8000000000000n, 0x41e0000000000000n, 0x41f0000000000000n, 0x43e0000000000000n, 0xc1e0000000000000n, 1n,
    0x3fe0000000000000n, 0x3ff8000000000000n, 0x4004000000000000n, 0x41dfffffffc00000n],
};

function jsArg(t, b) {
  const dv = new DataView(new ArrayBuffer(8));
  if (t === "i32") return Number(BigInt.asIntN(32, b));
  if (t === "i64") return BigInt.asIntN(64, b);
  if (t === "f32") { dv.setUint32(0, Number(BigInt.asUintN(32, b)), true); return dv.getFloat32(0, true); }
  dv.setBigUint64(0, BigInt.asUintN(64, b), true);
  return dv.getFloat64(0, true);
}

function parseArgs(argv) {
  const o = { seeds: [1, 100], jobs: 4, work: "/tmp/corvane-fuzz", keep: false, extra: [] };
  for (let i = 0; i < argv.length; i++) {
    const v = () => argv[++i];
    switch (argv[i]) {
      case "--corvane": o.corvane = path.resolve(v()); break;
      case "--work": o.work = path.resolve(v()); break;
      case "--seeds": { const [a, b] = v().split("-").map(Number); o.seeds = [a, b ?? a]; break; }
      case "--jobs": o.jobs = Number(v()); break;
      case "--mbcheck": o.mbcheck = path.resolve(v()); break;
      case "--mbcheck-dir": o.mbcheckDir = path.resolve(v()); break;
      case "--keep": o.keep = true; break;
      case "--mutants": o.mutants = Number(v()); break;
      case "--wasm": (o.wasm ??= []).push(path.resolve(v())); break;
      case "--rules": (o.rules ??= []).push(v()); break;
      case "--wasm-opt-arg": o.extra.push(v()); break;
      default: throw new Error(`unknown option ${argv[i]}`);
    }
  }
  o.mbcheck ??= path.resolve(here, "../../../shared/tools/mbcheck/mbcheck.mjs");
  o.mbcheckDir ??= path.resolve(here, "../../build/mbcheck");
  return o;
}

function run(cmd, args, opts = {}) {
  return new Promise((resolve) => {
    const p = spawn(cmd, args, { ...opts, stdio: ["ignore", "pipe", "pipe"] });
    let out = "", err = "";
    let timedOut = false;
    const t = opts.timeout ? setTimeout(() => { timedOut = true; p.kill("SIGKILL"); }, opts.timeout) : null;
    p.stdout.on("data", (d) => { out += d; });
    p.stderr.on("data", (d) => { err += d; });
    p.on("close", (code, signal) => { if (t) clearTimeout(t); resolve({ code, signal, out, err, timedOut }); });
  });
}

// The seed's bytes for wasm-opt: a hash chain, 1000 to 9000 bytes long,
// one seed in four up to 41000.
function seedBytes(seed) {
  const blocks = [];
  let h = crypto.createHash("sha256").update(`corvane-fuzz-${seed}`).digest();
  const len = 1000 + (h.readUInt32LE(0) % (h[4] % 4 === 3 ? 40000 : 8000));
  for (let n = 0; n < len; n += 32) {
    h = crypto.createHash("sha256").update(h).digest();
    blocks.push(h);
  }
  return Buffer.concat(blocks).subarray(0, len);
}

// ---------------------------------------------------------------------------
// Events, printed one a line by both sides:
//   B <i>          command i began
//   L <t> <bits>   the host logged a value
//   V <t> <bits>   a result
//   T <kind> <msg> the command trapped
//   X              the call stack was exhausted
//   P <text>       another failure
//   E              the end

// One kind per trap condition: the runtime names the operator where the
// engine names the condition.
function trapKind(msg) {
  const m = msg.replace(/^wasm trap: /, "");
  if (/div|rem|trunc|divide by zero|integer overflow|unrepresentable/.test(m)) return "int";
  if (/memory access|out of bounds memory/.test(m)) return "mem";
  if (/table index|out of bounds table/.test(m)) return "table";
  if (/null function|signature mismatch|type mismatch|uninitialized/.test(m)) return "indirect";
  if (/unreachable/.test(m)) return "unreachable";
  if (/unaligned|alignment/.test(m)) return "align";
  return "other";
}

function bits(t, v) {
  if (t === "i32") return String(v | 0);
  if (t === "i64") return String(BigInt.asIntN(64, v));
  const dv = new DataView(new ArrayBuffer(8));
  if (t === "f32") { dv.setFloat32(0, v, true); return String(dv.getInt32(0, true)); }
  dv.setFloat64(0, v, true);
  return String(dv.getBigInt64(0, true));
}

function isNan(t, s) {
  const b = BigInt(s);
  if (t === "f32") return (b & 0x7f800000n) === 0x7f800000n && (b & 0x7fffffn) !== 0n;
  if (t === "f64") return (BigInt.asUintN(64, b) & 0x7ff0000000000000n) === 0x7ff0000000000000n && (b & 0xfffffffffffffn) !== 0n;
  return false;
}

// The line as compared: traps by kind, every NaN alike.
function normal(line) {
  const p = line.split(" ");
  if (p[0] === "T") return `T ${p[1]}`;
  if ((p[0] === "L" || p[0] === "V") && isNan(p[1], p[2])) return `${p[0]} ${p[1]} nan`;
  return line;
}

// ---------------------------------------------------------------------------
// The plan: the module's calls, read from the binary by node.

function plan(wasm) {
  const mod = new WebAssembly.Module(fs.readFileSync(wasm));
  const imports = WebAssembly.Module.imports(mod);
  for (const im of imports) {
    if (im.module !== "fuzzing-support" || !/^log-(i32|i64|f32|f64)$/.test(im.name)) return { skip: `import ${im.module}.${im.name}` };
  }
  const exps = WebAssembly.Module.exports(mod);
  const hang = exps.some((e) => e.name === "hangLimitInitializer" && e.kind === "function");
  const cmds = [{ kind: "new" }];
  const fns = exps.filter((e) => e.kind === "function" && e.name !== "hangLimitInitializer");
  for (const e of fns) {
    const { parameters: ps, results: rs } = e.type;
    if (![...ps, ...rs].every((t) => NUM.has(t))) continue;
    cmds.push({ kind: "call", name: e.name, ps, rs, hang, args: ps.map(() => "0") });
  }
  // Each function with parameters once more, with edge values after the
  // zero calls.
  const h = crypto.createHash("sha256").update(wasm ? fs.readFileSync(wasm) : "").digest();
  let pick = 0;
  for (const c of cmds.filter((c) => c.kind === "call" && c.ps.length)) {
    const args = c.ps.map((t) => String(EDGES[t][h[pick++ % 32] % EDGES[t].length]));
    cmds.push({ ...c, args });
  }
  const hash = fns.find((e) => e.name === "hashMemory");
  if (hash) cmds.push({ kind: "call", name: "hashMemory", ps: [], rs: hash.type.results, hang: false, args: [] });
  for (const e of exps) {
    if (e.kind === "global" && NUM.has(e.type.value)) cmds.push({ kind: "global", name: e.name, t: e.type.value });
  }
  // Halfway a snapshot (through its bytes); at the end it is restored and
  // the second half runs again.
  const half = 1 + Math.floor((cmds.length - 1) / 2);
  const second = cmds.slice(half);
  return { cmds: [...cmds.slice(0, half), { kind: "snapshot" }, ...second, { kind: "restore", replay: half }, ...second], logs: imports.map((im) => im.name.slice(4)) };
}

// Runs the plan on node's engine, printing the events.
function reference(wasm, planFile) {
  const { cmds } = JSON.parse(fs.readFileSync(planFile, "utf8"));
  let quiet = false;
  const emit = (s) => { if (!quiet) fs.writeSync(1, s + "\n"); };
  const log = (t) => (v) => emit(`L ${t} ${bits(t, v)}`);
  const imports = { "fuzzing-support": { "log-i32": log("i32"), "log-i64": log("i64"), "log-f32": log("f32"), "log-f64": log("f64") } };
  const mod = new WebAssembly.Module(fs.readFileSync(wasm));
  let inst = null;
  const step = (c, i) => {
    emit(`B ${i}`);
    try {
      if (c.kind === "new") { inst = new WebAssembly.Instance(mod, imports); return; }
      if (c.kind === "snapshot") return;
      // The state of the snapshot: a new instance that makes the calls
      // before it again, silently.
      if (c.kind === "restore") {
        quiet = true;
        cmds.slice(0, c.replay).forEach(step);
        quiet = false;
        return;
      }
      if (!inst) throw new Error("no instance");
      if (c.kind === "global") { emit(`V ${c.t} ${bits(c.t, inst.exports[c.name].value)}`); return; }
      if (c.hang) inst.exports.hangLimitInitializer();
      const r = inst.exports[c.name](...c.ps.map((t, k) => jsArg(t, BigInt(c.args[k]))));
      const vals = c.rs.length > 1 ? [...r] : c.rs.length ? [r] : [];
      c.rs.forEach((t, k) => emit(`V ${t} ${bits(t, vals[k])}`));
    } catch (e) {
      if (e instanceof WebAssembly.RuntimeError) emit(`T ${trapKind(e.message)} ${e.message}`);
      else if (e instanceof RangeError) emit("X");
      else emit(`P ${String(e).replace(/\n/g, " ")}`);
    }
  };
  cmds.forEach(step);
  emit("E");
}

// Runs a linked MoonBit program (wasm target), entering it again after each
// trap at the next command, the way the instance survives a trap.
function runner(wasm) {
  const mod = new WebAssembly.Module(fs.readFileSync(wasm));
  const emit = (s) => fs.writeSync(1, s + "\n");
  let abortMsg = null, current = -1, startAt = 0;
  const fz = {
    start_at: () => startAt,
    begin: (i) => { current = i; emit(`B ${i}`); },
  };
  for (const t of NUM) {
    fz[`v_${t}`] = (v) => emit(`V ${t} ${v}`);
    fz[`l_${t}`] = (v) => emit(`L ${t} ${v}`);
  }
  const imports = {
    spectest: { print_char: () => {} },
    mbcheck: { abort_char: (c) => { abortMsg = (abortMsg ?? "") + String.fromCharCode(c); } },
    fz,
  };
  const inst = new WebAssembly.Instance(mod, imports);
  for (;;) {
    try {
      inst.exports._start();
      emit("E");
      break;
    } catch (e) {
      if (abortMsg !== null) emit(`T ${trapKind(abortMsg)} ${abortMsg.replace(/\n/g, " ")}`);
      else if (e instanceof RangeError) emit("X");
      else emit(`P ${String(e).replace(/\n/g, " ")}`);
      abortMsg = null;
      if (current < startAt) break;
      startAt = current + 1;
    }
  }
}

// ---------------------------------------------------------------------------
// The MoonBit main of one translated project (package folder `pkg`).

function mainSource(pkg, { cmds, logs }, dataBin) {
  const ext = [
    "fn fz_start_at() -> Int = \"fz\" \"start_at\"",
    "fn fz_begin(i : Int) = \"fz\" \"begin\"",
  ];
  const asBits = { i32: (x) => x, i64: (x) => x, f32: (x) => `${x}.reinterpret_as_int()`, f64: (x) => `${x}.reinterpret_as_int64()` };
  const bitsType = { i32: "Int", i64: "Int64", f32: "Int", f64: "Int64" };
  for (const t of NUM) {
    ext.push(`fn fz_v_${t}(v : ${bitsType[t]}) = "fz" "v_${t}"`, `fn fz_l_${t}(v : ${bitsType[t]}) = "fz" "l_${t}"`);
  }
  const host = logs.map((t) => `fuzzing_support_log_${t}: fn(_rt, v) { fz_l_${t}(${asBits[t]("v")}) }`);
  const fns = cmds.map((c, i) => {
    let body;
    const data = dataBin ? ", data_bin=data" : "";
    if (c.kind === "new") body = [`inst.val = Some(@${pkg}.Module::new(host={ ..@${pkg}_rt.Host::stub(), ${host.join(", ")} }${data}))`];
    else if (c.kind === "snapshot") body = [`snap.val = Some(get().snapshot())`];
    else if (c.kind === "restore") {
      body = [`match snap.val {`, `  Some(s) => get().restore(@${pkg}_rt.Snapshot::from_bytes(s.to_bytes()).unwrap())`, `  None => abort("fuzz: no snapshot")`, `}`];
    } else if (c.kind === "global") body = [`fz_v_${c.t}(${asBits[c.t](`get().${c.name}()`)})`];
    else {
      body = c.hang ? [`get().hangLimitInitializer()`] : [];
      const call = `get().${c.name}(${c.ps.map((t, k) => argLiteral({ type: t, value: c.args[k] })).join(", ")})`;
      const rs = c.rs.map((_, k) => `r${k}`);
      body.push(rs.length === 0 ? call : rs.length === 1 ? `let r0 = ${call}` : `let (${rs.join(", ")}) = ${call}`);
      c.rs.forEach((t, k) => body.push(`fz_v_${t}(${asBits[t](`r${k}`)})`));
    }
    return `///|\nfn c_${i}() -> Unit {\n${body.map((l) => `  ${l}\n`).join("")}}\n`;
  });
  return [
    ...ext.map((e) => `///|\n${e}\n`),
    dataBin ? `///|\nlet data : Bytes = b"${[...dataBin].map((b) => `\\x${b.toString(16).padStart(2, "0")}`).join("")}"\n` : "",
    `///|\nlet inst : Ref[@${pkg}.Module?] = { val: None }\n`,
    `///|\nlet snap : Ref[@${pkg}_rt.Snapshot?] = { val: None }\n`,
    `///|\nfn get() -> @${pkg}.Module {\n  match inst.val {\n    Some(m) => m\n    None => abort("fuzz: no instance")\n  }\n}\n`,
    ...fns,
    `///|\nlet cmds : FixedArray[() -> Unit] = [${cmds.map((_, i) => `c_${i}`).join(", ")}]\n`,
    `///|\nfn main {\n  let mut i = fz_start_at()\n  while i < cmds.length() {\n    fz_begin(i)\n    (cmds[i])()\n    i = i + 1\n  }\n}\n`,
  ].join("\n");
}

// Why the export methods of a translated project (named after the exports,
// which wasm-opt makes identifiers) do not have the module's types, or null.
function exportsMismatch(dir, cmds) {
  const boot = fs.readFileSync(path.join(dir, "boot", "module.mbt"), "utf8");
  const sigs = new Map();
  for (const m of boot.matchAll(/pub fn Module::(\w+)\(self : Module((?:, p_\d+ : [^,)]+)*)\) -> (.+) \{/g)) {
    const ps = m[2] ? m[2].split(", ").slice(1).map((p) => p.split(" : ")[1]) : [];
    const rs = m[3] === "Unit" ? [] : m[3].startsWith("(") ? m[3].slice(1, -1).split(", ") : [m[3]];
    sigs.set(m[1], { ps, rs });
  }
  for (const c of cmds) {
    if (c.kind !== "call" && c.kind !== "global") continue;
    const s = sigs.get(c.name);
    if (!s) return `no method for the export ${c.name}`;
    const want = c.kind === "global" ? { ps: [], rs: [MOON[c.t]] } : { ps: c.ps.map((t) => MOON[t]), rs: c.rs.map((t) => MOON[t]) };
    if (JSON.stringify(want) !== JSON.stringify(s)) return `${c.name}: ${JSON.stringify(s)}, the module says ${JSON.stringify(want)}`;
  }
  return null;
}

function listFiles(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const f = path.join(d, e.name);
      if (e.isDirectory()) walk(f); else out.push(path.relative(dir, f));
    }
  };
  walk(dir);
  return out;
}

function sameTree(a, b) {
  const fa = listFiles(a), fb = listFiles(b);
  if (fa.join("\n") !== fb.join("\n")) return "other files";
  const diff = fa.find((f) => !fs.readFileSync(path.join(a, f)).equals(fs.readFileSync(path.join(b, f))));
  return diff ? `${diff} differs` : null;
}

// The translations compared, by their --ssa-simplify spec.
const rulesOf = (o) => (o.rules ?? ["all", "none"]).map((spec, k) => [`t${k}`, ["--ssa-simplify", spec]]);
// Options of both translations, in turn: small chunks (calls across
// packages), and the data segments in data.bin.
const LAYOUTS = [[], ["--chunk-size", "3"], [], ["--data-threshold", "0"]];

// Writes the seed's module as <dir>/r.wasm (a given one with --wasm);
// false when wasm-opt fails.
async function generate(o, seed, dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const wasm = path.join(dir, "r.wasm");
  if (o.wasm) {
    fs.copyFileSync(o.wasm[seed - 1], wasm);
    return true;
  }
  fs.writeFileSync(path.join(dir, "seed.bin"), seedBytes(seed));
  const profile = [...PROFILES[seed % PROFILES.length], ...VARIANTS[Math.floor(seed / PROFILES.length) % VARIANTS.length]];
  fs.writeFileSync(path.join(dir, "profile.txt"), profile.join(" ") + "\n");
  const gen = await run("wasm-opt", ["-ttf", path.join(dir, "seed.bin"), ...profile, ...o.extra, "-o", wasm]);
  return gen.code === 0;
}

async function oneSeed(o, seed) {
  const dir = path.join(o.work, `s${seed}`);
  const wasm = path.join(dir, "r.wasm");
  if (!(await generate(o, seed, dir))) return { seed, status: "skip", why: "wasm-opt failed" };
  const val = await run("wasm-validate", ["--enable-threads", wasm]);
  if (val.code !== 0) return { seed, status: "skip", why: "not valid for wabt" };
  // Export types need node's type reflection, which is behind a flag.
  const pl = await run(process.execPath, ["--experimental-wasm-type-reflection", self, "--plan", wasm]);
  if (pl.code !== 0) return { seed, status: "FAIL", why: `plan: ${pl.err.trim()}` };
  const p = JSON.parse(pl.out);
  if (p.skip) return { seed, status: "skip", why: p.skip };
  fs.writeFileSync(path.join(dir, "plan.json"), JSON.stringify(p));
  const ref = await run(process.execPath, [self, "--reference", wasm, path.join(dir, "plan.json")], { timeout: 20000 });
  if (ref.timedOut) return { seed, status: "skip", why: "reference timed out" };
  fs.writeFileSync(path.join(dir, "expected.txt"), ref.out);
  const expected = ref.out.trim().split("\n");

  // The batch: moon.mod "r" with translation k as the packages r/t<k>/...,
  // and a main for each.
  const batch = path.join(dir, "batch");
  fs.mkdirSync(batch);
  fs.writeFileSync(path.join(batch, "moon.mod"), 'name = "r"\nversion = "0.1.0"\n');
  const faults = [];
  for (let [name, flags] of rulesOf(o)) {
    const out = path.join(batch, name);
    const dump = (k) => path.join(dir, `dump-${name}-${k}.txt`);
    flags = [...flags, ...LAYOUTS[seed % LAYOUTS.length]];
    const t = await run(o.corvane, [wasm, out, "--mod-name", `r/${name}`, ...flags, "--dump-ssa", dump("n")], { timeout: 120000 });
    if (t.code !== 0 || t.signal) { faults.push(`corvane (${flags[1]}) failed: ${t.code ?? t.signal} ${(t.out + t.err).trim().split("\n").pop()}`); continue; }
    // The same bytes on 1, 3 and 16 threads: files, SSA dump and summary.
    for (const threads of ["1", "3", "16"]) {
      const again = path.join(dir, `threads-${name}`);
      const t1 = await run(o.corvane, [wasm, again, "--mod-name", `r/${name}`, ...flags, "--dump-ssa", dump(threads)],
        { timeout: 120000, env: { ...process.env, CORVANE_THREADS: threads } });
      const same = t1.code !== 0 ? "failed"
        : sameTree(out, again) ?? (!fs.readFileSync(dump("n")).equals(fs.readFileSync(dump(threads))) ? "SSA dump differs"
          : t.out.replaceAll(out, "OUT") !== t1.out.replaceAll(again, "OUT") ? "summary differs" : null);
      if (same) faults.push(`${threads} threads (${flags[1]}): ${same}`);
      fs.rmSync(dump(threads), { force: true });
      fs.rmSync(again, { recursive: true, force: true });
    }
    fs.rmSync(dump("n"));
    fs.rmSync(path.join(out, "moon.mod"));
    const mismatch = exportsMismatch(out, p.cmds);
    if (mismatch) { faults.push(`exports (${flags[1]}): ${mismatch}`); continue; }
    const main = path.join(batch, `main_${name}`);
    fs.mkdirSync(main);
    fs.writeFileSync(path.join(main, "moon.pkg"),
      `import {\n  "r/${name}/boot" @${name},\n  "r/${name}/rt" @${name}_rt,\n}\n\noptions("is-main": true)\n\nwarnings = "-1-2-10-14-15-37"\n`);
    const bin = path.join(out, "data.bin");
    fs.writeFileSync(path.join(main, "main.mbt"), mainSource(name, p, fs.existsSync(bin) ? fs.readFileSync(bin) : null));
  }
  for (const [name, flags] of rulesOf(o)) {
    if (!fs.existsSync(path.join(batch, `main_${name}`))) continue;
    const prog = path.join(dir, `main_${name}.wasm`);
    const link = await run(process.execPath, [o.mbcheck, batch, "--link", `main_${name}`, "--out", prog, "--target", "wasm",
      "--blocks-as-loops", "-q", "-j", "2", "--only", `main_${name}`],
    { cwd: o.mbcheckDir, timeout: 300000, env: { ...process.env, MBCHECK_CACHE: process.env.MBCHECK_CACHE ?? path.join(o.mbcheckDir, "cache") } });
    if (link.code !== 0) {
      fs.writeFileSync(path.join(dir, `mbcheck-${name}.log`), link.out + link.err);
      faults.push(`MoonBit (${flags[1]}) does not compile: ${(link.out + link.err).split("\n").find((l) => /error/.test(l)) ?? link.code}`);
      continue;
    }
    const r = await run(process.execPath, [self, "--runner", prog], { timeout: 60000 });
    fs.writeFileSync(path.join(dir, `got-${name}.txt`), r.out);
    if (r.timedOut) { faults.push(`${flags[1]}: the program timed out`); continue; }
    const got = r.out.trim().split("\n");
    const n = Math.max(got.length, expected.length);
    for (let k = 0; k < n; k++) {
      if (normal(got[k] ?? "<none>") !== normal(expected[k] ?? "<none>")) {
        faults.push(`${flags[1]}: line ${k + 1}: got "${got[k] ?? "<none>"}", node "${expected[k] ?? "<none>"}"`);
        break;
      }
    }
  }
  if (faults.length === 0) {
    if (!o.keep) fs.rmSync(dir, { recursive: true, force: true });
    return { seed, status: "ok", cmds: p.cmds.length };
  }
  await run("wasm2wat", ["--enable-threads", wasm, "-o", path.join(dir, "r.wat")]);
  return { seed, status: "FAIL", why: faults.join("; ") };
}

// A mutant of the module: cut at a random byte, or one to four bits flipped.
function mutant(bytes, seed, k) {
  const h = crypto.createHash("sha256").update(`mutant-${seed}-${k}`).digest();
  const at = (j) => h.readUInt32LE(4 * j) % bytes.length;
  if (h[31] % 4 === 0) return bytes.subarray(0, at(0));
  const out = Buffer.from(bytes);
  for (let j = 0; j <= h[30] % 4; j++) out[at(j + 1)] ^= 1 << (h[29 - j] % 8);
  return out;
}

async function mutants(o, seed) {
  const dir = path.join(o.work, `m${seed}`);
  const wasm = path.join(dir, "r.wasm");
  if (!(await generate(o, seed, dir))) return { seed, status: "skip", why: "wasm-opt failed" };
  const bytes = fs.readFileSync(wasm);
  const faults = [];
  let invalid = 0;
  // The module itself first, then its mutants.
  for (let k = -1; k < o.mutants; k++) {
    const m = path.join(dir, `mut${k}.wasm`);
    fs.writeFileSync(m, k < 0 ? bytes : mutant(bytes, seed, k));
    // Valid when wabt and node's engine both say so (each lets some
    // invalid bodies through).
    const valid = WebAssembly.validate(fs.readFileSync(m)) && (await run("wasm-validate", ["--enable-threads", m])).code === 0;
    // A run that times out is tried once more, as a busy machine can be slow.
    let t = await run(o.corvane, [m, path.join(dir, "out")], { timeout: 120000 });
    if (t.timedOut) t = await run(o.corvane, [m, path.join(dir, "out")], { timeout: 300000 });
    const last = (t.out + t.err).trim().split("\n").pop();
    // The translator checks less than a full validator does (the
    // conformance run lists the kinds it lets through), so an invalid
    // module may translate; a valid one may be refused only as outside the
    // supported shapes.
    const clean = !/Sanitizer|runtime error|internal error/.test(t.out + t.err) && !t.timedOut;
    const fine = clean && (t.code === 0 ? true : t.code === 1 && /^error: ./.test(last) && (!valid || /^error: strict SSA: /.test(last)));
    if (!valid) invalid++;
    if (!fine) faults.push(`mut${k} (${valid ? "valid" : "invalid"}): ${t.timedOut ? "timed out" : `status ${t.code ?? t.signal}`}: ${last}`);
    else fs.rmSync(m);
  }
  if (faults.length === 0) fs.rmSync(dir, { recursive: true, force: true });
  return { seed, status: faults.length ? "FAIL" : "ok", why: faults.length ? faults.join("; ") : `${invalid}/${o.mutants} invalid` };
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  if (!o.corvane) throw new Error("--corvane is needed");
  fs.mkdirSync(o.work, { recursive: true });
  const seeds = [];
  if (o.wasm) o.seeds = [1, o.wasm.length];
  for (let s = o.seeds[0]; s <= o.seeds[1]; s++) seeds.push(s);
  const counts = { ok: 0, skip: 0, FAIL: 0 };
  let next = 0;
  await Promise.all(Array.from({ length: Math.min(o.jobs, seeds.length) }, async () => {
    while (next < seeds.length) {
      const seed = seeds[next++];
      let r;
      try { r = await (o.mutants ? mutants(o, seed) : oneSeed(o, seed)); } catch (e) { r = { seed, status: "FAIL", why: `driver: ${e.stack}` }; }
      counts[r.status]++;
      console.log(`seed ${r.seed}: ${r.status}${r.why ? ` (${r.why})` : ""}`);
    }
  }));
  console.log(`${counts.ok} passed, ${counts.FAIL} failed, ${counts.skip} skipped`);
  process.exit(counts.FAIL ? 1 : 0);
}

const argv = process.argv.slice(2);
if (argv[0] === "--plan") console.log(JSON.stringify(plan(argv[1])));
else if (argv[0] === "--reference") reference(argv[1], argv[2]);
else if (argv[0] === "--runner") runner(argv[1]);
else await main();
