// Runs the "run:" calls of a fixture in node's WebAssembly engine and
// prints one result per line, as the generated MoonBit program prints them.
//   node expected.js <module.wasm> <module.wat>
// Arguments are written "i32:<n>" or "i64:<n>"; "js-import: <module>
// <name> <expression>" lines of the .wat give the imports.
const fs = require('fs');
const [wasmPath, watPath] = process.argv.slice(2);
const lines = fs.readFileSync(watPath, 'utf8').split('\n');
const imports = {};
for (const line of lines) {
  const m = line.match(/^(?:;;|\/\/) js-import: (\S+) (\S+) (.*)$/);
  if (!m) continue;
  imports[m[1]] = imports[m[1]] || {};
  imports[m[1]][m[2]] = eval(m[3]);
}
const instance = new WebAssembly.Instance(new WebAssembly.Module(fs.readFileSync(wasmPath)), imports);
for (const line of lines) {
  const m = line.match(/^(?:;;|\/\/) run: (\S+)(.*)$/);
  if (!m) continue;
  const args = m[2].trim().split(/\s+/).filter((a) => a).map((a) => {
    const [type, value] = a.split(':');
    return type === 'i64' ? BigInt(value) : Number(value);
  });
  console.log(String(instance.exports[m[1]](...args)));
}
