///|
// Calling an export whose import the host left as the stub aborts with the
// import's field name.
fn main {
  let host : @rt.Host = { ..@rt.Host::stub(), env_init: fn(_rt) {  } }
  let m = @boot.Module::new(host~)
  println(m.missing(1))
}
