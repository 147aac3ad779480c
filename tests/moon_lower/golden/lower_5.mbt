// wasm func #6
///|
pub fn f_6(rt : @rt.Runtime, p_0 : Int64) -> (Int64, Int) {
  let v_1 = p_0.to_int()
  return (p_0, v_1)
}
