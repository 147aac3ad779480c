// wasm func #1
///|
pub fn f_1(rt : @rt.Runtime, p_0 : Int, p_1 : Int) -> Int {
  let v_2 = p_0 + p_1
  return v_2
}
