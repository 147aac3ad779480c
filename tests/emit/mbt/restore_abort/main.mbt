///|
// A snapshot record that does not fit the module is refused before it
// touches the instance.
fn main {
  let host : @rt.Host = { ..@rt.Host::stub(), env_init: fn(_rt) {  } }
  let m = @boot.Module::new(host~)
  let s = m.snapshot()
  m.restore({ ..s, mem_pages: 3 })
  println("restored")
}
