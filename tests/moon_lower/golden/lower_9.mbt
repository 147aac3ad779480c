// wasm func #10
///|
pub fn f_10(rt : @rt.Runtime, p_0 : Int) -> Int {
  let mut rs_0_0 : Int = 0
  let mut rs_0_1 : Int = 0
  b0~: {
    let v_1 = 2
    if p_0 != 0 {
      rs_0_0 = p_0
      rs_0_1 = v_1
      break b0~
    } else {
    }
    rs_0_0 = p_0
    rs_0_1 = v_1
  }
  let v_3 = rs_0_0
  let v_4 = rs_0_1
  let v_6 = v_3 + v_4
  return v_6
}
