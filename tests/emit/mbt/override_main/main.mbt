// Runs the project generated from tests/fixtures/emit/overrides.wat with
// every defined function overridden and dropped: the embedding program's
// overrides fill the slots, the packed table and table 0 point at them.

///|
fn check(ok : Bool, what : String) -> Unit {
  if !ok {
    abort("check failed: " + what)
  }
}

///|
fn main {
  ignore(data_blob())
  let overrides : @rt.Overrides = {
    ..@rt.Overrides::none(),
    blit: Some(fn(_rt, a, b) { a * b }),
    other_one: Some(fn(_rt) { 77L }),
  }
  let m = @boot.Module::new(overrides~)
  check(m.blit(6, 7) == 42, "override through the export")
  check(m.other_one() == 77L, "second override")
  check(m.table_0_entry() == 1, "ref.func global")
  check(m.rt.func_packed == [0, 1048576, 2097152], "packed entries keep their slots")
  // An indirect call as lowered code makes it: table cell, packed entry,
  // signature table slot.
  let packed = m.rt.func_packed[m.rt.table_get(0, 0)]
  check(packed >> 20 == 1, "signature of table entry 0")
  check((m.rt.fn_sig_1[packed & 1048575])(m.rt, 5, 8) == 40, "call through table 0")
  println("ok")
}
