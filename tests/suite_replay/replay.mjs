// Replays the WebAssembly test suite through the whole translation: every
// script is converted with wast2json, every module translated with corvane,
// and the script's commands run, in order, by a generated MoonBit main
// compiled and linked with the MoonBit checker for its wasm target.
//
//   node replay.mjs --corvane BIN --wast2json BIN --suite DIR --work DIR
//                   --mbcheck MBCHECK.MJS --mbcheck-dir DIR
//                   [--simplify all,none] [--shard K/N] [--jobs N]
//                   [--scripts REGEX] [--batch-modules N] [--expected FILE]
//                   [--simd-standin DIR --simd-rewrite SCRIPT]
//                   [--marked-failures]
//
// --marked-failures checks the replay itself: it passes when the failing
// commands are exactly those whose line ends in ";; fails".
// Many modules share one MoonBit project (each translated project's packages
// under its own folder, one moon.mod), so a batch costs one compile and one
// link. The runner (runner.cjs) enters the program again after each trap,
// so traps are checked in place without a program per trap.
//
// Scripts with v128 values run only with --simd-standin (a folder holding a
// MoonBit package that stands in for moonbitlang/core/simd; it is copied
// into each batch as the package `simd`) and --simd-rewrite (a node script
// run as `node SCRIPT <batch dir> <stand-in package name>` once the batch's
// packages, main included, are written; it points their SIMD imports at the
// stand-in).
//
// Writes <work>/report-<option set>.txt (per script counts, failures grouped
// by cause) and .json; exits 1 when a command of the replayed subset
// fails and is not listed as an expected failure, 77 when a tool is missing.
import { spawn, spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { argLiteral, compareResults, moonType, trapMatches, wasmImports } from "./wast.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

function parseArgs(argv) {
  const o = { simplify: "all", shard: [0, 1], jobs: 4, batchModules: 60, scripts: null, expected: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const v = () => argv[++i];
    switch (a) {
      case "--corvane": o.corvane = v(); break;
      case "--wast2json": o.wast2json = v(); break;
      case "--suite": o.suite = v(); break;
      case "--work": o.work = v(); break;
      case "--mbcheck": o.mbcheck = v(); break;
      case "--mbcheck-dir": o.mbcheckDir = v(); break;
      case "--simplify": o.simplify = v(); break;
      case "--shard": o.shard = v().split("/").map(Number); break;
      case "--jobs": o.jobs = Number(v()); break;
      case "--scripts": o.scripts = new RegExp(v()); break;
      case "--batch-modules": o.batchModules = Number(v()); break;
      case "--expected": o.expected = v(); break;
      case "--keep": o.keep = true; break;
      case "--marked-failures": o.marked = true; break;
      case "--simd-standin": o.simdStandin = v(); break;
      case "--simd-rewrite": o.simdRewrite = v(); break;
      default: throw new Error(`unknown option ${a}`);
    }
  }
  return o;
}

const skip = (msg) => { console.log(`skipped: ${msg}`); process.exit(77); };

// ---------------------------------------------------------------------------
// Scripts and their commands

function listScripts(suite, withSimd) {
  const out = [];
  const add = (dir, prefix, threads) => {
    if (!fs.existsSync(dir)) return;
    for (const f of fs.readdirSync(dir).filter((f) => f.endsWith(".wast")).sort()) {
      const file = path.join(dir, f);
      const text = fs.readFileSync(file, "utf8");
      const simd = text.includes("v128");
      if (simd && !withSimd) continue;
      out.push({ label: prefix + f, file, threads, simd });
    }
  };
  add(suite, "", false);
  add(path.join(suite, "proposals", "threads"), "threads/", true);
  return out;
}

// Shards take whole scripts, heaviest first, each to the lightest shard. The
// weight is the script's cost: the projects it compiles first (one set of
// packages each) dominate, its commands add a little.
function shardScripts(scripts, [k, n]) {
  const load = new Array(n).fill(0);
  const mine = new Set();
  const order = [...scripts].sort((a, b) => b.weight - a.weight || (a.label < b.label ? -1 : 1));
  for (const s of order) {
    let best = 0;
    for (let j = 1; j < n; j++) if (load[j] < load[best]) best = j;
    load[best] += s.weight;
    if (best === k) mine.add(s.label);
  }
  return scripts.filter((s) => mine.has(s.label));
}

const SPECTEST_FUNCS = new Set(["print", "print_i32", "print_i64", "print_f32", "print_f64", "print_i32_f32", "print_f64_f64"]);
const SPECTEST_LIMITS = { memory: { min: 1, max: 2 }, shared_memory: { min: 1, max: 2 }, table: { min: 10, max: 20 } };
const SPECTEST_OTHER = new Set(["global_i32", "global_i64", "global_f32", "global_f64", "table", "memory", "shared_memory"]);

// Why a module with these imports cannot be instantiated here, or null.
// Functions and immutable globals of a registered module that is replayed
// are linked (the Host field calls the other instance's export, or takes
// its global's value); its tables, memories and mutable globals would be
// shared with the importer, which the generated runtime does not do.
function importProblem(imps, registered) {
  if (imps === null) return "import section unreadable";
  for (const im of imps) {
    if (im.module !== "spectest") {
      const from = registered.get(im.module);
      if (!from) return `imports from a module that is not registered ("${im.module}")`;
      if (from.skip || taint(from)) return "imports from a module that is not replayed";
      if (im.kind === "func" || (im.kind === "global" && !im.limits.mutable)) continue;
      return `imports a ${im.kind === "global" ? "mutable global" : im.kind} of another module`;
    }
    if (!SPECTEST_FUNCS.has(im.name) && !SPECTEST_OTHER.has(im.name)) return `unknown spectest import "${im.name}"`;
    // The module creates an imported memory or table itself, with the limits
    // it declares: that is spectest's only when the limits are the same.
    const own = SPECTEST_LIMITS[im.name];
    if (own && (im.limits.min !== own.min || im.limits.max !== own.max)) {
      return `imports spectest's ${im.name} with other limits than spectest's`;
    }
  }
  return null;
}

const OUT_OF_SCOPE = {
  assert_invalid: "validation (checked by the conformance run)",
  assert_malformed: "decoding (checked by the conformance run)",
  assert_unlinkable: "linking is not replayed",
  register: "register: nothing of its own to run (the functions and immutable globals of a registered module are linked)",
};

// Reads one converted script into modules and commands. A command is
// { script, line, type, field, mod, ... } with `skip` set to a reason when it
// is not replayed.
// Whether what runs on module m may see state that a module which is not
// replayed changed: m's own, or that of a module m calls into.
function taint(m) {
  return m.tainted || m.links.map((l) => taint(l.from)).find((t) => t) || null;
}

function readScript(script, jsonDir, state) {
  const j = JSON.parse(fs.readFileSync(path.join(jsonDir, "script.json"), "utf8"));
  const names = new Map();
  const registered = new Map();
  let current = null;
  const cmds = [];
  const newModule = (c) => {
    const wasm = path.join(jsonDir, c.filename);
    const bytes = fs.readFileSync(wasm);
    const imps = wasmImports(bytes);
    const m = { id: state.modules.length, wasm, script: script.label, line: c.line, skip: importProblem(imps, registered), tainted: null };
    m.links = (imps || []).filter((im) => im.module !== "spectest").map((im) => ({ ...im, from: registered.get(im.module) }));
    // A module that is not replayed may have changed the modules it imports
    // from (their tables, memories and globals, or through their functions
    // in its start function): what runs on those afterwards is not
    // replayed either.
    if (m.skip) {
      for (const im of imps || []) {
        const from = registered.get(im.module);
        if (from && !from.tainted) from.tainted = "its state is shared with a module that is not replayed";
      }
    }
    // Modules with the same bytes share one translated project.
    const key = crypto.createHash("sha256").update(bytes).digest("hex");
    if (!state.pkgs.has(key)) state.pkgs.set(key, { n: state.pkgs.size, wasm });
    m.pkgNo = state.pkgs.get(key).n;
    m.pkg = `p${m.pkgNo}`;
    state.modules.push(m);
    return m;
  };
  for (const c of j.commands) {
    const base = { script: script.label, line: c.line, type: c.type };
    if (c.type === "module") {
      const m = newModule(c);
      current = m;
      if (c.name) names.set(c.name, m);
      cmds.push({ ...base, kind: "module", mod: m, skip: m.skip });
    } else if (c.type === "assert_uninstantiable") {
      const m = newModule(c);
      cmds.push({ ...base, kind: "uninstantiable", mod: m, text: c.text, skip: m.skip });
    } else if (c.type in OUT_OF_SCOPE) {
      if (c.type === "register") registered.set(c.as, c.name ? names.get(c.name) : current);
      cmds.push({ ...base, skip: OUT_OF_SCOPE[c.type] });
    } else if (["assert_return", "assert_trap", "assert_exhaustion", "action"].includes(c.type)) {
      const a = c.action;
      const m = a.module ? names.get(a.module) : current;
      const cmd = { ...base, kind: c.type, action: a, expected: c.expected || [], text: c.text, mod: m };
      if (!m) cmd.skip = "no module to run it on";
      else if (m.skip) cmd.skip = `its module is not replayed: ${m.skip}`;
      else if (taint(m)) cmd.skip = taint(m);
      else if (a.type !== "invoke" && a.type !== "get") cmd.skip = `action ${a.type}`;
      cmds.push(cmd);
    } else {
      cmds.push({ ...base, skip: `command ${c.type}` });
    }
  }
  return cmds;
}

// ---------------------------------------------------------------------------
// Translated projects

async function pool(items, n, fn) {
  let next = 0;
  const workers = Array.from({ length: Math.min(n, items.length) }, async () => {
    while (next < items.length) await fn(items[next++]);
  });
  await Promise.all(workers);
}

function run(cmd, args, opts = {}) {
  return new Promise((resolve) => {
    const p = spawn(cmd, args, { ...opts, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    p.stdout.on("data", (d) => { out += d; });
    p.stderr.on("data", (d) => { out += d; });
    p.on("close", (code) => resolve({ code, out }));
  });
}

// What the main needs to know of one translated module: its export methods
// by signature cell, the types of its globals, and its Host fields.
function readProject(dir) {
  const meta = JSON.parse(fs.readFileSync(path.join(dir, "cvn_meta.json"), "utf8"));
  const boot = fs.readFileSync(path.join(dir, "boot", "module.mbt"), "utf8");
  const rt = fs.readFileSync(path.join(dir, "rt", "runtime.mbt"), "utf8");
  const methods = new Map();
  const re = /pub fn Module::(\w+)\(self : Module((?:, p_\d+ : [^,)]+)*)\) -> (.+) \{\n\s*\(self\.rt\.(fn_sig_\d+)\[(\d+)\]\)/g;
  for (const m of boot.matchAll(re)) {
    const key = `${m[4]}[${m[5]}]`;
    if (methods.has(key)) continue;
    const params = m[2] ? m[2].split(", ").slice(1).map((p) => p.split(" : ")[1]) : [];
    const ret = m[3] === "Unit" ? [] : m[3].startsWith("(") ? m[3].slice(1, -1).split(", ") : [m[3]];
    methods.set(key, { name: m[1], params, ret });
  }
  const globals = new Map();
  const rtStruct = /pub\(all\) struct Runtime \{([\s\S]*?)\n\}/.exec(rt);
  for (const g of (rtStruct ? rtStruct[1] : "").matchAll(/^\s*(?:mut )?(g_\d+) : (.+)$/gm)) globals.set(g[1], g[2].trim());
  const host = [];
  const hostStruct = /pub\(all\) struct Host \{([\s\S]*?)\n\}/.exec(rt);
  let pending = null;
  for (const line of (hostStruct ? hostStruct[1] : "").split("\n")) {
    const imp = /\/\/ import: "(.*)"\."(.*)"/.exec(line);
    if (imp) { pending = { module: imp[1], name: imp[2] }; continue; }
    const f = /^\s*(\w+) : (.+)$/.exec(line);
    // A field without an import (the placeholder of an empty record) keeps
    // the stub's value.
    if (f && pending) host.push({ field: f[1], type: f[2].trim(), ...pending });
    if (f) pending = null;
  }
  const dataBin = path.join(dir, "data.bin");
  return { meta, methods, globals, host, dataBin: fs.existsSync(dataBin) ? fs.readFileSync(dataBin) : null };
}

// The value of one Host field of the module instance `mod`: { value } or
// { error }. spectest's print functions do nothing, its globals are 666 and
// 666.6; a linked import calls, or reads, the other instance's export.
function hostValue(h, mod, projects, instances) {
  const fn = h.type.startsWith("(");
  const n = fn ? h.type.slice(1, h.type.indexOf(")")).split(",").length - 1 : 0;
  const ps = Array.from({ length: n }, (_, k) => `_p${k}`);
  if (h.module === "spectest") {
    if (fn) return { value: `fn(${["_rt", ...ps].join(", ")}) { () }` };
    const v = { Int: "666", Int64: "666L", Float: "Float::from_double(666.6)", Double: "666.6" }[h.type];
    return v ? { value: v } : { error: `no value for spectest's ${h.name} : ${h.type}` };
  }
  const link = mod.links.find((l) => l.module === h.module && l.name === h.name);
  if (!link) return { error: `no link for the Host field ${h.field}` };
  const from = link.from;
  const p = projects.get(from.pkg)?.project;
  if (!p) return { error: `the module "${h.module}" did not translate` };
  instances.set(from.id, from.pkg);
  if (fn) {
    const e = p.meta.exportsFn?.[h.name];
    const meth = e && p.methods.get(`${e[0]}[${e[1]}]`);
    if (!meth) return { error: `"${h.module}" has no export method for "${h.name}"` };
    return { value: `fn(${["_rt", ...ps].join(", ")}) { get_${from.id}().${meth.name}(${ps.join(", ")}) }` };
  }
  const g = p.meta.exportsGlobal?.[h.name];
  if (!g) return { error: `"${h.module}" exports no global "${h.name}"` };
  return { value: `get_${from.id}().rt.${g}` };
}

function moonBytes(buf) {
  let s = 'b"';
  for (const b of buf) s += `\\x${b.toString(16).padStart(2, "0")}`;
  return s + '"';
}

function reportValue(t, x) {
  switch (t) {
    case "Int": return [`rp_i32(${x})`];
    case "Int64": return [`rp_i64(${x})`];
    case "Float": return [`rp_f32(${x}.reinterpret_as_int())`];
    case "Double": return [`rp_f64(${x}.reinterpret_as_int64())`];
    case "V128":
    case "@simd.V128": // Lane by lane, the way the generated code reads a lane.
      return [0, 1, 2, 3].map((k) => `rp_i32(@simd.i32x4_extract_lane(${x}, ${k}).reinterpret_as_int())`);
    default: return null;
  }
}

const sameType = (moon, scriptType) => moon === moonType(scriptType) || (scriptType === "v128" && moon === "@simd.V128");

// The body of one command's function in the main, or a reason it cannot be
// written (the command then fails).
function commandBody(cmd, p) {
  const m = `get_${cmd.mod.id}()`;
  const a = cmd.action;
  let call, types;
  if (a.type === "get") {
    const g = p.meta.exportsGlobal?.[a.field];
    if (!g || !p.globals.has(g)) return { error: `no exported global "${a.field}"` };
    call = `${m}.rt.${g}`;
    types = [p.globals.get(g)];
  } else {
    const e = p.meta.exportsFn?.[a.field];
    const meth = e && p.methods.get(`${e[0]}[${e[1]}]`);
    if (!meth) return { error: `no export method for "${a.field}"` };
    if (meth.params.length !== a.args.length || meth.params.some((t, k) => !sameType(t, a.args[k].type))) {
      return { error: `"${a.field}" takes (${meth.params.join(", ")}), the script passes (${a.args.map((x) => x.type).join(", ")})` };
    }
    const args = a.args.map(argLiteral);
    if (args.includes(null)) return { error: "an argument cannot be written" };
    call = `${m}.${meth.name}(${args.join(", ")})`;
    types = meth.ret;
  }
  const lines = [];
  if (types.length === 0) lines.push(call);
  else if (types.length === 1) lines.push(`let r0 = ${call}`);
  else lines.push(`let (${types.map((_, k) => `r${k}`).join(", ")}) = ${call}`);
  for (let k = 0; k < types.length; k++) {
    const r = reportValue(types[k], `r${k}`);
    if (!r) return { error: `result type ${types[k]}` };
    lines.push(...r);
  }
  return { lines, simd: lines.some((l) => l.includes("@simd.")) || types.some((t) => t.includes("V128")) };
}

// Writes <dir>/main (moon.pkg, main.mbt) for the batch's commands; returns
// the commands in the main's order (index = position). Instance i of
// package p is `i_<i>`, of type @p<p>.Module.
function writeMain(dir, cmds, projects) {
  const instances = new Map();
  const hosts = [];
  const fns = [];
  const order = [];
  let simd = false;
  for (const cmd of cmds) {
    if (cmd.skip || cmd.result) continue;
    const p = projects.get(cmd.mod.pkg).project;
    const { id, pkg } = cmd.mod;
    let lines;
    if (cmd.kind === "module" || cmd.kind === "uninstantiable") {
      const args = [];
      if (p.host.length) {
        const vals = p.host.map((h) => hostValue(h, cmd.mod, projects, instances));
        const bad = vals.find((v) => v.error);
        if (bad) { cmd.result = { ok: false, cause: "harness could not supply an import", detail: bad.error }; continue; }
        hosts.push(`///|\nfn host_${id}() -> @${pkg}_rt.Host {\n  { ..@${pkg}_rt.Host::stub(), ${p.host.map((h, k) => `${h.field}: ${vals[k].value}`).join(", ")} }\n}\n`);
        args.push(`host=host_${id}()`);
      }
      if (p.dataBin) args.push(`data_bin=data_${pkg}`);
      const make = `@${pkg}.Module::new(${args.join(", ")})`;
      lines = cmd.kind === "module" ? [`i_${id}.val = Some(${make})`] : [`ignore(${make})`];
    } else {
      const b = commandBody(cmd, p);
      if (b.error) { cmd.result = { ok: false, cause: "harness could not write the command", detail: b.error }; continue; }
      lines = b.lines;
      simd ||= b.simd;
    }
    instances.set(id, pkg);
    fns.push(`///| ${cmd.script}:${cmd.line}\nfn c_${order.length}() -> Unit {\n${lines.map((l) => `  ${l}\n`).join("")}}\n`);
    order.push(cmd);
  }
  const pkgs = [...new Set(instances.values())].sort();
  const decls = [];
  for (const [id, pkg] of [...instances].sort((a, b) => a[0] - b[0])) {
    decls.push(`///|\nlet i_${id} : Ref[@${pkg}.Module?] = { val: None }\n`);
    decls.push(`///|\nfn get_${id}() -> @${pkg}.Module {\n  match i_${id}.val {\n    Some(m) => m\n    None => abort("replay: module not instantiated")\n  }\n}\n`);
  }
  for (const pkg of pkgs) {
    const p = projects.get(pkg).project;
    if (p.dataBin) decls.push(`///|\nlet data_${pkg} : Bytes = ${moonBytes(p.dataBin)}\n`);
  }
  const head = `///|
fn rp_start_at() -> Int = "replay" "start_at"

///|
fn rp_begin(i : Int) = "replay" "begin"

///|
fn rp_i32(v : Int) = "replay" "i32"

///|
fn rp_i64(v : Int64) = "replay" "i64"

///|
fn rp_f32(v : Int) = "replay" "f32"

///|
fn rp_f64(v : Int64) = "replay" "f64"
`;
  const tail = `///|
let cmds : FixedArray[() -> Unit] = [${order.map((_, k) => `c_${k}`).join(", ")}]

///|
fn main {
  let mut i = rp_start_at()
  while i < cmds.length() {
    rp_begin(i)
    (cmds[i])()
    i = i + 1
  }
}
`;
  fs.mkdirSync(path.join(dir, "main"), { recursive: true });
  const imports = pkgs.flatMap((n) => [`  "r/${n}/boot" @${n},\n`, `  "r/${n}/rt" @${n}_rt,\n`]);
  if (simd) imports.push(`  "moonbitlang/core/simd" @simd,\n`);
  fs.writeFileSync(path.join(dir, "main", "moon.pkg"),
    `import {\n${imports.join("")}}\n\noptions("is-main": true${simd ? ', "allow-experimental-packages": ["moonbitlang/core/simd"]' : ""})\n\nwarnings = "-1-2-10-14-15-37"\n`);
  fs.writeFileSync(path.join(dir, "main", "main.mbt"), [head, ...decls, ...hosts, ...fns, tail].join("\n"));
  return { order, pkgs };
}

// ---------------------------------------------------------------------------
// Translation: each distinct module once per option set, into <dir>/p<n>

// A digest of the MoonBit files of a project: two translations with the same
// digest compile to the same program.
function projectDigest(dir) {
  const h = crypto.createHash("sha256");
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const f = path.join(d, e.name);
      if (e.isDirectory()) walk(f);
      else if (e.name !== "cvn_meta.json") h.update(path.relative(dir, f) + "\0").update(fs.readFileSync(f)).update("\0");
    }
  };
  walk(dir);
  return h.digest("hex");
}

async function translateAll(o, simplify, pkgs, dir) {
  const out = new Map();
  const flags = simplify === "all" ? [] : ["--ssa-simplify", simplify];
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  await pool(pkgs, 6, async (pk) => {
    const d = path.join(dir, `p${pk.n}`);
    const r = await run(o.corvane, [pk.wasm, d, "--mod-name", `r/p${pk.n}`, ...flags]);
    if (r.code !== 0) { out.set(`p${pk.n}`, { error: r.out.trim().split("\n").pop() }); return; }
    fs.rmSync(path.join(d, "moon.mod"));
    const project = readProject(d);
    out.set(`p${pk.n}`, { dir: d, digest: projectDigest(d), project });
  });
  return out;
}

// ---------------------------------------------------------------------------
// One batch: compile and link, run, compare

// The files of the generated rt package that are the same for every module.
const FIXED_RT_FILES = ["memory.mbt", "ops.mbt"];

// Compiles the fixed rt files once per batch: they move into one package
// `rtfix`, and each rt package that holds them unchanged re-exports its
// public names instead, so the translated code that names them through
// @rt sees the same declarations.
function shareFixedRuntime(batchDir, pkgs) {
  const read = (n, f) => {
    const p = path.join(batchDir, n, "rt", f);
    return fs.existsSync(p) ? fs.readFileSync(p, "utf8") : null;
  };
  const ref = FIXED_RT_FILES.map((f) => read(pkgs[0], f));
  if (ref.includes(null)) return 0;
  const text = ref.join("\n");
  const names = [
    ...[...text.matchAll(/^pub(?:\([a-z]+\))? (?:struct|enum|type) ([A-Z]\w*)/gm)].map((m) => `type ${m[1]}`),
    ...[...text.matchAll(/^pub fn(?:\[[^\]]*\])? ([a-z_]\w*)\(/gm)].map((m) => m[1]),
    ...[...text.matchAll(/^pub (?:const|let) ([A-Za-z_]\w*)/gm)].map((m) => m[1]),
  ];
  const dir = path.join(batchDir, "rtfix");
  fs.mkdirSync(dir, { recursive: true });
  FIXED_RT_FILES.forEach((f, k) => fs.writeFileSync(path.join(dir, f), ref[k]));
  fs.copyFileSync(path.join(batchDir, pkgs[0], "rt", "moon.pkg"), path.join(dir, "moon.pkg"));
  let shared = 0;
  for (const n of pkgs) {
    if (FIXED_RT_FILES.some((f, k) => read(n, f) !== ref[k])) continue;
    const rt = path.join(batchDir, n, "rt");
    for (const f of FIXED_RT_FILES) fs.rmSync(path.join(rt, f));
    fs.writeFileSync(path.join(rt, "rtfix_using.mbt"), `///|\npub using @rtfix { ${names.join(", ")} }\n`);
    const pkg = fs.readFileSync(path.join(rt, "moon.pkg"), "utf8");
    fs.writeFileSync(path.join(rt, "moon.pkg"), /^import \{/m.test(pkg)
      ? pkg.replace(/^import \{\n/m, 'import {\n  "r/rtfix" @rtfix,\n')
      : `import {\n  "r/rtfix" @rtfix,\n}\n\n${pkg}`);
    shared++;
  }
  return shared;
}

// Copies a translated project into a batch; a renamed one has its package
// paths in the moon.pkg files renamed.
function copyProject(t, dest) {
  fs.cpSync(t.dir, dest, { recursive: true });
  if (!t.rename) return;
  for (const e of fs.readdirSync(dest, { withFileTypes: true })) {
    const f = path.join(dest, e.name, "moon.pkg");
    if (e.isDirectory() && fs.existsSync(f)) fs.writeFileSync(f, fs.readFileSync(f, "utf8").replaceAll(t.rename[0], t.rename[1]));
  }
}

async function runBatch(o, batchDir, cmds, projects, log) {
  for (const cmd of cmds) {
    if (cmd.skip || !cmd.mod) continue;
    const t = projects.get(cmd.mod.pkg);
    if (t.error) cmd.result = { ok: false, cause: "translation failed", detail: t.error };
  }
  let order, link;
  let share = true;
  for (let attempt = 0; ; attempt++) {
    fs.rmSync(batchDir, { recursive: true, force: true });
    fs.mkdirSync(batchDir, { recursive: true });
    fs.writeFileSync(path.join(batchDir, "moon.mod"), 'name = "r"\nversion = "0.1.0"\n');
    const w = writeMain(batchDir, cmds, projects);
    order = w.order;
    for (const n of w.pkgs) copyProject(projects.get(n), path.join(batchDir, n));
    const shared = share && w.pkgs.length ? shareFixedRuntime(batchDir, w.pkgs) : 0;
    if (o.simdStandin) {
      fs.cpSync(o.simdStandin, path.join(batchDir, "simd"), { recursive: true });
      const r = spawnSync(process.execPath, [o.simdRewrite, batchDir, "r/simd"], { encoding: "utf8" });
      if (r.status !== 0) throw new Error(`simd rewrite failed: ${r.stdout}${r.stderr}`);
    }
    const t0 = Date.now();
    link = await run(process.execPath, [o.mbcheck, batchDir, "--link", "main", "--out", path.join(batchDir, "main.wasm"),
      "--target", "wasm", "--blocks-as-loops", "-q", "-j", String(o.jobs)], { cwd: o.mbcheckDir });
    log(`  compile+link: ${((Date.now() - t0) / 1000).toFixed(1)}s, ${w.pkgs.length} projects (${shared} sharing rtfix), status ${link.code}`);
    if (link.code === 0) break;
    fs.writeFileSync(path.join(o.work, `mbcheck-${path.basename(path.dirname(batchDir))}-${path.basename(batchDir)}.${attempt}.log`), link.out);
    // Should the fixed rt files ever name something of the rest of rt, they
    // are compiled per module again.
    if (shared && /(^|\/)(rtfix\/|p\d+\/rt\/rtfix_using\.mbt)[^\n]*error\[/m.test(link.out)) { share = false; continue; }
    // A package of a translated module that does not compile fails that
    // module's commands; the rest of the batch is compiled again without it.
    const bad = new Map();
    for (const line of link.out.split("\n")) {
      const e = /^(.*?):\d+:\d+: error\[/.exec(line);
      if (!e) continue;
      const rel = path.relative(batchDir, path.resolve(o.mbcheckDir, e[1]));
      const mm = /^([a-z]\d+)\//.exec(rel);
      if (mm && !bad.has(mm[1])) bad.set(mm[1], `${rel}${line.slice(e[1].length)}`);
    }
    if (bad.size === 0 || attempt >= 2) {
      for (const cmd of order) cmd.result = { ok: false, cause: "replay program did not compile", detail: link.out.trim().split("\n").slice(0, 3).join(" | ") };
      return;
    }
    for (const cmd of order) {
      if (bad.has(cmd.mod.pkg)) cmd.result = { ok: false, cause: "generated MoonBit does not compile", detail: bad.get(cmd.mod.pkg) };
    }
  }
  const t1 = Date.now();
  const r = spawnSync(process.execPath, [path.join(here, "runner.cjs"), path.join(batchDir, "main.wasm")],
    { encoding: "utf8", timeout: 300000, maxBuffer: 1 << 28 });
  log(`  run: ${((Date.now() - t1) / 1000).toFixed(1)}s, ${order.length} commands`);
  const recs = order.map(() => ({ began: false, vals: [], fail: null }));
  let cur = null, ended = false, last = -1;
  for (const line of (r.stdout || "").split("\n")) {
    const sp = line.indexOf(" ");
    const tag = sp < 0 ? line : line.slice(0, sp);
    const rest = sp < 0 ? "" : line.slice(sp + 1);
    if (tag === "B") { last = Number(rest); cur = recs[last]; cur.began = true; }
    else if (tag === "V") cur.vals.push(BigInt(rest.split(" ")[1]));
    else if (tag === "T") cur.fail = { kind: "trap", text: rest };
    else if (tag === "X") cur.fail = { kind: "exhaustion", text: "call stack exhausted" };
    else if (tag === "P") cur.fail = { kind: "panic", text: rest };
    else if (tag === "E") ended = true;
  }
  const stopped = ended ? null : r.error?.code === "ETIMEDOUT" ? "the program timed out" : `the program stopped (${(r.stderr || "").trim().split("\n")[0] || r.status})`;
  if (stopped && last >= 0 && !recs[last].fail) recs[last].fail = { kind: "unfinished", text: stopped };
  order.forEach((cmd, k) => { cmd.result = judge(cmd, recs[k], stopped); });
  if (!o.keep) fs.rmSync(batchDir, { recursive: true, force: true });
}

function describe(rec) {
  if (rec.fail) return rec.fail.kind === "trap" ? `aborted "${rec.fail.text}"` : `${rec.fail.kind} ${rec.fail.text}`;
  return `returned [${rec.vals.join(", ")}]`;
}

function judge(cmd, rec, stopped) {
  if (!rec.began) return { ok: false, cause: "not run", detail: stopped || "never reached" };
  const fail = (cause) => ({ ok: false, cause, detail: describe(rec) });
  switch (cmd.kind) {
    case "module":
      return rec.fail ? fail("instantiation failed") : { ok: true };
    case "action":
      return rec.fail ? fail("unexpected trap") : { ok: true };
    case "assert_return": {
      if (rec.fail) return fail("unexpected trap");
      const d = compareResults(cmd.expected, rec.vals);
      return d ? { ok: false, cause: "wrong result", detail: d } : { ok: true };
    }
    case "assert_exhaustion":
      return rec.fail?.kind === "exhaustion" ? { ok: true } : fail("no call stack exhaustion");
    case "assert_trap":
    case "uninstantiable":
      if (rec.fail?.kind === "trap" && trapMatches(cmd.text, rec.fail.text)) return { ok: true };
      return { ...fail(rec.fail ? "wrong trap" : "no trap"), detail: `${describe(rec)}, expected "${cmd.text}"` };
  }
  return { ok: false, cause: "harness", detail: `unknown kind ${cmd.kind}` };
}

// ---------------------------------------------------------------------------
// Report

async function loadExpected(file) {
  if (!file) return [];
  const mod = await import(path.resolve(file));
  return mod.EXPECTED_FAILURES || [];
}

function report(o, simplify, scripts, cmds, expected, note) {
  const isExpected = (c) => expected.find((e) => e.script === c.script && e.line === c.line && (!e.simplify || e.simplify === simplify));
  const per = new Map(scripts.map((s) => [s.label, { run: 0, passed: 0, failed: 0, expectedFail: 0, skipped: new Map() }]));
  const failures = [];
  const fixed = [];
  for (const c of cmds) {
    const s = per.get(c.script);
    if (c.skip) { s.skipped.set(c.skip, (s.skipped.get(c.skip) || 0) + 1); continue; }
    s.run++;
    const ex = isExpected(c);
    if (c.result?.ok) { s.passed++; if (ex) fixed.push(`${c.script}:${c.line} ${ex.reason}`); continue; }
    if (ex) { s.expectedFail++; continue; }
    s.failed++;
    failures.push(c);
  }
  const lines = [`suite replay, --ssa-simplify ${simplify}, wasm target${note}`, ""];
  lines.push("script                              run  passed  failed  expected-fail  skipped");
  const tot = { run: 0, passed: 0, failed: 0, expectedFail: 0, skipped: 0 };
  const skipTotals = new Map();
  for (const [label, s] of per) {
    const sk = [...s.skipped.values()].reduce((a, b) => a + b, 0);
    lines.push(`${label.padEnd(34)} ${String(s.run).padStart(5)} ${String(s.passed).padStart(7)} ${String(s.failed).padStart(7)} ${String(s.expectedFail).padStart(14)} ${String(sk).padStart(8)}`);
    for (const [r, n] of s.skipped) skipTotals.set(r, (skipTotals.get(r) || 0) + n);
    tot.run += s.run; tot.passed += s.passed; tot.failed += s.failed; tot.expectedFail += s.expectedFail; tot.skipped += sk;
  }
  lines.push(`${"total".padEnd(34)} ${String(tot.run).padStart(5)} ${String(tot.passed).padStart(7)} ${String(tot.failed).padStart(7)} ${String(tot.expectedFail).padStart(14)} ${String(tot.skipped).padStart(8)}`);
  lines.push("", "skipped, by reason:");
  for (const [r, n] of [...skipTotals].sort((a, b) => b[1] - a[1])) lines.push(`  ${String(n).padStart(6)}  ${r}`);
  const groups = new Map();
  for (const c of failures) {
    const k = c.result?.cause || "no result";
    if (!groups.has(k)) groups.set(k, []);
    groups.get(k).push(c);
  }
  lines.push("", `failed: ${failures.length}`);
  for (const [k, list] of groups) {
    lines.push(`  ${k} (${list.length}):`);
    for (const c of list) {
      const what = c.action ? ` ${c.action.type} "${c.action.field}"` : "";
      lines.push(`    ${c.script}:${c.line} ${c.type}${what}: ${c.result?.detail ?? ""}`);
    }
  }
  if (fixed.length) {
    lines.push("", "listed as expected failures but passing now (remove them from the list):");
    for (const f of fixed) lines.push(`  ${f}`);
  }
  const text = lines.join("\n") + "\n";
  fs.writeFileSync(path.join(o.work, `report-${simplify}.txt`), text);
  fs.writeFileSync(path.join(o.work, `report-${simplify}.json`), JSON.stringify({
    simplify,
    scripts: Object.fromEntries([...per].map(([l, s]) => [l, { ...s, skipped: Object.fromEntries(s.skipped) }])),
    failures: failures.map((c) => ({ script: c.script, line: c.line, type: c.type, field: c.action?.field, ...c.result })),
  }, null, 1));
  return { text, failed: failures.length };
}

// ---------------------------------------------------------------------------

// The number of commands whose outcome is not the one their line's marker
// asks for (";; fails" at the end: must fail; none: must pass).
function markedMismatch(scripts, run) {
  const marked = new Set();
  for (const sc of scripts) {
    fs.readFileSync(sc.file, "utf8").split("\n").forEach((l, k) => { if (/;; fails$/.test(l)) marked.add(`${sc.label}:${k + 1}`); });
  }
  let bad = 0;
  for (const c of run.cmds) {
    if (c.skip) continue;
    const want = marked.has(`${c.script}:${c.line}`);
    if (want === !c.result?.ok) continue;
    bad++;
    console.log(`${c.script}:${c.line} (--ssa-simplify ${run.simplify}) ${want ? "passed, but is marked to fail" : "failed, but is not marked"}`);
  }
  return bad;
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  for (const [k, v] of Object.entries({ corvane: o.corvane, wast2json: o.wast2json, mbcheck: o.mbcheck })) {
    if (!v || v.includes("NOTFOUND") || !fs.existsSync(v)) skip(`${k} not found (${v})`);
  }
  if (!o.suite || !fs.existsSync(o.suite)) skip(`test suite not found (${o.suite})`);
  if (!fs.existsSync(path.join(o.mbcheckDir, "node_modules", "@moonbit", "moonc-worker"))) skip(`mbcheck npm packages not installed in ${o.mbcheckDir}`);
  if (!!o.simdStandin !== !!o.simdRewrite) throw new Error("--simd-standin and --simd-rewrite go together");
  fs.mkdirSync(o.work, { recursive: true });
  const logFile = fs.openSync(path.join(o.work, "replay.log"), "w");
  const log = (s) => { fs.writeSync(logFile, s + "\n"); };
  let scripts = listScripts(o.suite, !!o.simdStandin);
  if (o.scripts) scripts = scripts.filter((s) => o.scripts.test(s.label));
  // Every shard reads every script (quick next to compiling), so that the
  // shards can be balanced by what they compile.
  const state = { modules: [], pkgs: new Map() };
  let cmds = [];
  for (const s of scripts) {
    const jsonDir = path.join(o.work, "json", s.label.replace("/", "_"));
    fs.rmSync(jsonDir, { recursive: true, force: true });
    fs.mkdirSync(jsonDir, { recursive: true });
    const conv = spawnSync(o.wast2json, [...(s.threads ? ["--enable-threads"] : []), s.file, "-o", path.join(jsonDir, "script.json")], { encoding: "utf8" });
    if (conv.status !== 0) {
      s.weight = 1;
      cmds.push({ script: s.label, line: 0, type: "script", skip: null, result: { ok: false, cause: "wast2json failed", detail: (conv.stderr || "").split("\n")[0] } });
      continue;
    }
    const seen = state.pkgs.size;
    const own = readScript(s, jsonDir, state);
    const fresh = new Set(own.filter((c) => c.mod && !c.mod.skip && c.mod.pkgNo >= seen).map((c) => c.mod.pkgNo));
    s.weight = fresh.size * 400 + own.length;
    cmds.push(...own);
  }
  scripts = shardScripts(scripts, o.shard);
  const mineScripts = new Set(scripts.map((s) => s.label));
  cmds = cmds.filter((c) => mineScripts.has(c.script));
  const used = new Set(cmds.filter((c) => c.mod && !c.mod.skip).map((c) => c.mod.pkgNo));
  const needed = [...state.pkgs.values()].filter((pk) => used.has(pk.n));
  const expected = await loadExpected(o.expected);
  const configs = o.simplify.split(",");
  const t0 = Date.now();
  const staged = [];
  for (const simplify of configs) staged.push(await translateAll(o, simplify, needed, path.join(o.work, simplify, "projects")));
  log(`${needed.length} distinct modules translated ${configs.length} ways in ${((Date.now() - t0) / 1000).toFixed(1)}s`);
  // Every option set replays the commands on instances of its own. A module
  // that translates to the same MoonBit as under the first option set uses
  // that project (p<n>), so it is compiled once; one that does not gets a
  // project of its own (q<n>, r<n>, ...), its moon.pkg imports renamed.
  const projects = new Map(staged[0]);
  const same = (a, b) => a.error === b.error && a.digest === b.digest;
  const runs = configs.map((simplify, ci) => {
    const clones = new Map();
    const differ = new Set();
    const clone = (m) => {
      if (!m || ci === 0) return m;
      if (!clones.has(m)) {
        const c = { ...m, id: m.id + ci * state.modules.length };
        clones.set(m, c);
        const a = staged[0].get(m.pkg), b = staged[ci].get(m.pkg);
        if (a && b && !same(a, b)) {
          c.pkg = "qrstuvwxyz"[ci - 1] + m.pkgNo;
          projects.set(c.pkg, { ...b, rename: [`"r/${m.pkg}/`, `"r/${c.pkg}/`] });
          differ.add(c.pkg);
        }
        c.links = m.links.map((l) => ({ ...l, from: clone(l.from) }));
      }
      return clones.get(m);
    };
    const own = cmds.map((c) => ({ ...c, mod: clone(c.mod), result: c.result }));
    const mods = new Set(own.filter((c) => c.mod && !c.mod.skip).map((c) => c.mod.pkgNo));
    return { simplify, cmds: own, note: ci === 0 ? "" : `, ${differ.size} of ${mods.size} modules translated differently from --ssa-simplify ${configs[0]}` };
  });
  // Batches take whole scripts, each with the commands of every option set.
  const batches = [];
  for (const sc of scripts) {
    const own = runs.flatMap((r) => r.cmds.filter((c) => c.script === sc.label));
    const last = batches.at(-1);
    const pk = new Set(own.filter((c) => c.mod && !c.mod.skip).map((c) => c.mod.pkg));
    if (!last || last.pkgs.size >= o.batchModules) batches.push({ cmds: own, pkgs: pk });
    else { last.cmds.push(...own); for (const n of pk) last.pkgs.add(n); }
  }
  for (let b = 0; b < batches.length; b++) {
    log(`batch ${b}: ${batches[b].pkgs.size} projects, ${batches[b].cmds.length} commands`);
    await runBatch(o, path.join(o.work, `batch_${b}`), batches[b].cmds, projects, log);
  }
  log(`total ${((Date.now() - t0) / 1000).toFixed(1)}s`);
  let failed = 0;
  for (const r of runs) {
    const rep = report(o, r.simplify, scripts, r.cmds, expected, r.note);
    process.stdout.write(rep.text + "\n");
    failed += o.marked ? markedMismatch(scripts, r) : rep.failed;
  }
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.error(e && e.stack ? e.stack : e); process.exit(2); });
