///|
// A dropped function whose override the embedding program left out aborts
// with the override's name.
fn main {
  let overrides : @rt.Overrides = { ..@rt.Overrides::none(), blit: Some(fn(_rt, a, b) { a - b }) }
  let m = @boot.Module::new(overrides~)
  println(m.blit(2, 1))
  println(m.other_one())
}
