// Reading the WebAssembly test suite's scripts (as wast2json writes them) and
// the values in them: MoonBit literals for arguments, and the comparison of
// results, traps and NaNs.

// The runtime texts that mean each trap the scripts expect. The runtime names
// the operator where the script names the condition, so one script text
// stands for every operator that can raise it.
const DIV = ["div_s", "div_u", "rem_s", "rem_u"].flatMap((op) => [`i32.${op}`, `i64.${op}`]);
const TRUNC = ["i32", "i64"].flatMap((t) =>
  ["f32", "f64"].flatMap((f) => [`${t}.trunc_${f}_s`, `${t}.trunc_${f}_u`]));
const TRAP_TEXTS = new Map([
  ["integer divide by zero", DIV],
  ["integer overflow", ["i32.div_s", "i64.div_s", ...TRUNC]],
  ["invalid conversion to integer", TRUNC],
  ["out of bounds memory access", ["out of bounds memory access"]],
  ["out of bounds table access", ["out of bounds table access"]],
  ["undefined element", ["out of bounds table access", "undefined element"]],
  ["uninitialized element", ["uninitialized table element"]],
  ["indirect call type mismatch", ["indirect call type mismatch"]],
  ["unreachable", ["unreachable"]],
  ["unaligned atomic", ["unaligned atomic"]],
  ["expected shared memory", ["expected shared memory"]],
]);

// Whether an abort message of the runtime means the trap `text` of a script
// (scripts may add detail after the condition: "uninitialized element 2").
export function trapMatches(text, message) {
  for (const [cond, texts] of TRAP_TEXTS) {
    if (text === cond || text.startsWith(cond + " ")) return texts.some((t) => message === `wasm trap: ${t}`);
  }
  return false;
}

const u32 = (s) => BigInt.asUintN(32, BigInt(s));
const u64 = (s) => BigInt.asUintN(64, BigInt(s));

// MoonBit literals. The smallest integers are written as a difference, the
// way no literal overflows whatever the compiler's rules for negation.
function intLit(v) {
  const n = BigInt.asIntN(32, v);
  return n === -2147483648n ? "(-2147483647 - 1)" : `${n}`;
}
function int64Lit(v) {
  const n = BigInt.asIntN(64, v);
  return n === -9223372036854775808n ? "(-9223372036854775807L - 1L)" : `${n}L`;
}
const hex32 = (v) => "0x" + v.toString(16).padStart(8, "0");

const LANES = { i8: [16, 8], i16: [8, 16], i32: [4, 32], i64: [2, 64], f32: [4, 32], f64: [2, 64] };

// The 128 bits of a v128 value of the script, as one BigInt (lane 0 lowest).
function v128Bits(v) {
  const [n, w] = LANES[v.lane_type];
  let bits = 0n;
  for (let k = n - 1; k >= 0; k--) bits = (bits << BigInt(w)) | BigInt.asUintN(w, BigInt(v.value[k]));
  return bits;
}

// The MoonBit type a script value travels as through the generated code.
export function moonType(t) {
  return { i32: "Int", i64: "Int64", f32: "Float", f64: "Double", funcref: "Int", externref: "Int", v128: "V128" }[t];
}

// The MoonBit expression for an argument of an invoke, or null when the
// value cannot be written.
export function argLiteral(a) {
  switch (a.type) {
    case "i32": return intLit(u32(a.value));
    case "i64": return int64Lit(u64(a.value));
    case "f32": return `Float::reinterpret_from_int(${intLit(u32(a.value))})`;
    case "f64": return `(${int64Lit(u64(a.value))}).reinterpret_as_double()`;
    // References travel as Int: a null is -1, a host reference its number.
    case "funcref":
    case "externref": return a.value === "null" ? "-1" : intLit(u32(a.value));
    case "v128": {
      // The literal form of the generated code's own v128 constants.
      const bits = v128Bits(a);
      const words = [0, 1, 2, 3].map((k) => hex32((bits >> BigInt(32 * k)) & 0xffffffffn));
      return `@simd.i32x4_const(${words.join(", ")})`;
    }
    default: return null;
  }
}

function nanMatches(kind, bits, w) {
  const exp = w === 32 ? 0x7f800000n : 0x7ff0000000000000n;
  const quiet = w === 32 ? 0x00400000n : 0x0008000000000000n;
  const mag = bits & (w === 32 ? 0x7fffffffn : 0x7fffffffffffffffn);
  if (kind === "nan:canonical") return mag === (exp | quiet);
  return (mag & (exp | quiet)) === (exp | quiet);
}

// Compares one scalar of width `w` and kind `t` ("i", "f" or a reference
// type) with the script's text for it: integers and floats by their bits.
function scalarMatches(t, w, expected, got) {
  const g = BigInt.asUintN(w, got);
  if (t === "funcref" || t === "externref") {
    if (expected === undefined) return BigInt.asIntN(32, g) !== -1n;  // any non-null reference
    if (expected === "null") return BigInt.asIntN(32, g) === -1n;
    return g === u32(expected);
  }
  if (t === "f" && typeof expected === "string" && expected.startsWith("nan:")) return nanMatches(expected, g, w);
  return g === BigInt.asUintN(w, BigInt(expected));
}

// Whether the reported values (BigInts, in the runner's order) are the
// script's expected results. Returns null when they are, else a description.
export function compareResults(expected, got) {
  let k = 0;
  const shown = [];
  let ok = true;
  for (const e of expected) {
    if (e.type === "v128") {
      const words = got.slice(k, k + 4);
      k += 4;
      if (words.length < 4) { ok = false; break; }
      let bits = 0n;
      for (let j = 3; j >= 0; j--) bits = (bits << 32n) | BigInt.asUintN(32, words[j]);
      const [n, w] = LANES[e.lane_type];
      const lanes = [];
      for (let j = 0; j < n; j++) {
        const lane = (bits >> BigInt(w * j)) & ((1n << BigInt(w)) - 1n);
        lanes.push(lane);
        if (!scalarMatches(e.lane_type[0], w, e.value[j], lane)) ok = false;
      }
      shown.push(`v128:${e.lane_type}[${lanes.join(" ")}]`);
      continue;
    }
    if (k >= got.length) { ok = false; break; }
    const g = got[k++];
    const w = e.type === "i64" || e.type === "f64" ? 64 : 32;
    const kind = e.type === "i32" || e.type === "i64" ? "i" : e.type[0] === "f" && e.type.length === 3 ? "f" : e.type;
    shown.push(`${e.type}:${BigInt.asUintN(w, g)}`);
    if (!scalarMatches(kind, w, e.value, g)) ok = false;
  }
  if (ok && k === got.length) return null;
  const want = expected.map((e) => `${e.type}:${Array.isArray(e.value) ? `${e.lane_type}[${e.value.join(" ")}]` : e.value}`);
  return `got ${got.length ? shown.join(", ") || got.join(", ") : "nothing"}, expected ${want.join(", ") || "nothing"}`;
}

// The import section of a binary module: [{module, name, kind}] with kind
// "func", "table", "memory", "global" (or "tag") and, for tables and
// memories, limits {min, max}, for globals {mutable}; null when it cannot be
// read.
export function wasmImports(bytes) {
  let p = 8;
  const u = () => {
    let r = 0, s = 0, b;
    do { b = bytes[p++]; r += (b & 0x7f) * 2 ** s; s += 7; } while (b & 0x80);
    return r;
  };
  const name = () => { const n = u(); const t = Buffer.from(bytes.subarray(p, p + n)).toString("utf8"); p += n; return t; };
  const limits = () => { const f = bytes[p++]; const min = u(); return { min, max: f & 1 ? u() : null }; };
  try {
    while (p < bytes.length) {
      const id = bytes[p++];
      const size = u();
      const end = p + size;
      if (id !== 2) { p = end; continue; }
      const out = [];
      for (let n = u(); n > 0; n--) {
        const module = name(), field = name(), kind = bytes[p++];
        let lim = null;
        if (kind === 0) u();
        else if (kind === 1) { p++; lim = limits(); }
        else if (kind === 2) lim = limits();
        else if (kind === 3) { p++; lim = { mutable: bytes[p++] === 1 }; }
        else if (kind === 4) { p++; u(); }
        out.push({ module, name: field, kind: ["func", "table", "memory", "global", "tag"][kind], limits: lim });
      }
      return out;
    }
    return [];
  } catch {
    return null;
  }
}
