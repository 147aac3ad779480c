// wasm func #0
///|
pub fn f_0(rt : @rt.Runtime, p_0 : Int, p_1 : Int) -> Int {
  let mut l_2 : Int = 0
  let v_4 = p_0 * p_1
  l0~: while true {
    let v_3 = l_2
    let v_5 = v_3 + v_4
    l_2 = v_5
    if v_5.reinterpret_as_uint() < (100).reinterpret_as_uint() {
      continue l0~
    } else {
    }
    break l0~
  }
  let v_8 = l_2
  return v_8
}
