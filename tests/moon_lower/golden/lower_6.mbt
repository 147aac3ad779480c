// wasm func #7
///|
pub fn f_7(rt : @rt.Runtime, p_0 : Int) -> Int {
  if p_0 != 0 {
    abort("wasm trap: unreachable")
  } else {
  }
  abort("wasm trap: unreachable")
}
