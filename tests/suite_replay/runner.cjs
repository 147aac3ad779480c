"use strict";
// Runs one linked replay program (MoonBit's linear-memory wasm target) and
// streams what each command did to stdout, one line per event:
//   B <i>          command i began
//   V <type> <x>   a result value (i32/f32 as signed 32-bit bits, i64/f64 as signed 64-bit bits)
//   T <message>    the running command aborted with this message
//   X              the running command exhausted the call stack
//   P <text>       the running command failed otherwise (a MoonBit panic)
//   E              the program ran to its end
// A trap unwinds the whole program, but the instance survives it: its globals
// (the module instances of the replay) keep their state, so the program is
// entered again at the command after the one that trapped.
//   node runner.cjs <program.wasm>
const fs = require("fs");

const mod = new WebAssembly.Module(fs.readFileSync(process.argv[2]));
// Unbuffered, so that a program killed for running too long has reported
// every command up to the one that did not finish.
const emit = (s) => fs.writeSync(1, s + "\n");
let abortMsg = null;
let current = -1;
let startAt = 0;
const imports = {
  spectest: { print_char: () => {} },
  mbcheck: { abort_char: (c) => { abortMsg = (abortMsg ?? "") + String.fromCharCode(c); } },
  replay: {
    start_at: () => startAt,
    begin: (i) => { current = i; emit(`B ${i}`); },
    i32: (v) => emit(`V i32 ${v}`),
    i64: (v) => emit(`V i64 ${v}`),
    f32: (v) => emit(`V f32 ${v}`),
    f64: (v) => emit(`V f64 ${v}`),
  },
};
const inst = new WebAssembly.Instance(mod, imports);
for (;;) {
  try {
    inst.exports._start();
    emit("E");
    break;
  } catch (e) {
    if (abortMsg !== null) emit(`T ${abortMsg.replace(/\n/g, " ")}`);
    else if (e instanceof RangeError) emit("X");
    else emit(`P ${String(e).replace(/\n/g, " ")}`);
    abortMsg = null;
    // A failure before the first command of this entry cannot be stepped over.
    if (current < startAt) break;
    startAt = current + 1;
  }
}
