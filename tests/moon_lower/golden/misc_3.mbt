// wasm func #3
///|
pub fn f_3(rt : @rt.Runtime) -> Int {
  let mut l_0 : Int = 0
  let (_, _, v_3) = f_2(rt)
  l_0 = v_3
  let _ = f_2(rt)
  return v_3
}
