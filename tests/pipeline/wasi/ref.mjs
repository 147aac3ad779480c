// Runs a WASI program with node's WASI preview1 and ends with its exit
// status; standard input, output and error are node's own.
//   node ref.mjs <program.wasm> <arguments...>
import { WASI } from 'node:wasi';
import { readFileSync } from 'node:fs';
const [file, ...args] = process.argv.slice(2);
const wasi = new WASI({ version: 'preview1', args: ['wasi_prog', ...args], env: {}, returnOnExit: true });
const module = await WebAssembly.compile(readFileSync(file));
const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
process.exitCode = wasi.start(instance);
