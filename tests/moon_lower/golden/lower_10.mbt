// wasm func #11
///|
pub fn f_11(rt : @rt.Runtime, p_0 : Int) -> Int {
  return p_0
}
