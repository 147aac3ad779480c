// wasm func #2
///|
pub fn f_2(rt : @rt.Runtime, p_0 : Int) -> Int {
  let mut l_1 : Int = 0
  let mut l_2 : Int = 0
  b0~: {
    l1~: while true {
      let v_5 = l_1
      let v_6 = l_2
      let v_7 = @rt.b2i(v_5 >= p_0)
      if v_7 != 0 {
        break b0~
      } else {
      }
      let v_8 = 1
      let v_9 = v_5 + v_8
      l_1 = v_9
      let v_10 = v_6 + v_9
      l_2 = v_10
      continue l1~
    }
  }
  let v_14 = l_2
  return v_14
}
