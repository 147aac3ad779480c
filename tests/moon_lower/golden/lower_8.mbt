// wasm func #9
///|
pub fn f_9(rt : @rt.Runtime, p_0 : Int) -> Int {
  let mut l_0 : Int = p_0
  let mut lp_0_0 : Int = p_0
  let mut rs_1_0 : Int = 0
  l0~: while true {
    let v_1 = lp_0_0
    let v_3 = 1
    let v_4 = v_1 - v_3
    l_0 = v_4
    let v_5 = v_4
    let v_6 = 0
    let v_7 = @rt.b2i(v_4 > v_6)
    if v_7 != 0 {
      lp_0_0 = v_5
      continue l0~
    } else {
    }
    let v_8 = 7
    let v_9 = v_5 + v_8
    rs_1_0 = v_9
    break l0~
  }
  let v_10 = rs_1_0
  return v_10
}
