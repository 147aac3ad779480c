///|
// A project with data.bin refuses a data_bin argument shorter than the blob.
fn main {
  let host : @rt.Host = { ..@rt.Host::stub(), env_init: fn(_rt) {  } }
  let m = @boot.Module::new(host~, data_bin=b"\x01")
  println(m.g32())
}
