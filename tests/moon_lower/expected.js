// Prints the result of every "run:" call of a module, one line each, the
// way the MoonBit program prints them.
//   node expected.js <module.wasm> <calls.txt>
const fs = require('fs');
const [wasmPath, callsPath] = process.argv.slice(2);
const instance = new WebAssembly.Instance(new WebAssembly.Module(fs.readFileSync(wasmPath)), {});
for (const line of fs.readFileSync(callsPath, 'utf8').split('\n')) {
  if (!line.trim()) continue;
  const [name, ...args] = line.trim().split(/\s+/);
  console.log(String(instance.exports[name](...args.map(Number))));
}
