// Runs the project generated from tests/fixtures/emit/bulk.wat: 70 dropped
// functions registered through byte literals, an element segment of 70
// entries and data segments of several literal pieces.

///|
fn check(ok : Bool, what : String) -> Unit {
  if !ok {
    abort("check failed: " + what)
  }
}

///|
fn main {
  let overrides : @rt.Overrides = {
    ..@rt.Overrides::none(),
    f5: Some(fn(_rt) { 500 }),
    f69: Some(fn(_rt) { 6900 }),
  }
  let m = @boot.Module::new(overrides~, data_bin=data_blob())
  check(m.f5() == 500 && m.f69() == 6900, "overrides")
  for i = 0; i < 70; i = i + 1 {
    check(m.rt.func_packed[i] == i, "packed entry \{i}")
    check(m.rt.table_get(0, 30 + i) == i, "table cell \{30 + i}")
  }
  check(m.rt.table_get(0, 0) == -1 && m.rt.table_get(0, 29) == -1, "cells outside the segment")
  for k = 0; k < 5000; k = k + 1 {
    check(m.rt.mem.load_i8_u(1024 + k) == k * 7 % 251, "active data byte \{k}")
  }
  check(m.rt.mem.load_i8_u(1023) == 0 && m.rt.mem.load_i8_u(6024) == 0, "around the active data")
  let seg = m.rt.data_segs[1]
  check(seg.length() == 3000, "passive length")
  for k = 0; k < 3000; k = k + 1 {
    check(seg[k].to_int() == k * 3 % 251, "passive byte \{k}")
  }
  println("ok")
}
