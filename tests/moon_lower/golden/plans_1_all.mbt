// wasm func #1
///|
pub fn f_1(rt : @rt.Runtime, p_0 : Int) -> Int {
  let mut l_1 : Int = 0
  l0~: while true {
    let v_2 = l_1
    let v_4 = v_2 + 1
    l_1 = v_4
    if v_4.reinterpret_as_uint() < (10).reinterpret_as_uint() {
      continue l0~
    } else {
    }
    break l0~
  }
  let v_8 = l_1
  rt.mem.store_i32_unchecked(64, v_8)
  return v_8
}
