// wasm func #5
///|
pub fn f_5(rt : @rt.Runtime, p_0 : Int) -> Int {
  let mut l_1 : Int = 0
  let mut l_2 : Int = 0
  b0~: {
    l1~: while true {
      let v_5 = l_1
      if v_5.reinterpret_as_uint() >= p_0.reinterpret_as_uint() {
        break b0~
      } else {
      }
      rt.mem.store_i32(@rt.mem_addr(@rt.i32_shl(v_5, 2), 64), v_5 * v_5)
      rt.mem.store_i32_unchecked(1024, v_5)
      let v_13 = v_5 + 1
      l_1 = v_13
      continue l1~
    }
  }
  let v_18 = 0
  l_1 = v_18
  b2~: {
    l3~: while true {
      let v_21 = l_1
      let v_22 = l_2
      if v_21.reinterpret_as_uint() >= p_0.reinterpret_as_uint() {
        break b2~
      } else {
      }
      let v_26 = rt.mem.load_i32(@rt.mem_addr(@rt.i32_shl(v_21, 2), 64))
      let v_27 = v_22 + v_26
      l_2 = v_27
      let v_29 = v_21 + 1
      l_1 = v_29
      continue l3~
    }
  }
  let v_33 = l_2
  let v_35 = rt.mem.load_i8_u_unchecked(1024)
  return v_33 + v_35
}
